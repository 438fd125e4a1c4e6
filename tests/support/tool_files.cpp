#include "tool_files.h"

#include "corvexd.h"

namespace cvxtest {

ToolFiles::ToolFiles() : plain(pattern(70000, 7) + std::string("\r\n\n\0\n", 5)), encrypted(encrypt(plain))
{
    write_file(path("plain"), plain);
    write_file(path("enc"), encrypted);
    std::string damaged = encrypted;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
    write_file(path("damaged"), damaged);
    write_file(path("short"), encrypted.substr(0, 19));
    write_file(path("empty.enc"), encrypt(""));
}

std::string ToolFiles::expand(std::string text) const
{
    const std::string key = "{dir}";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + dir.path().size()))
        text.replace(at, key.size(), dir.path());
    return text;
}

std::string verification_line(bool passed)
{
    return std::string("File verification: ") + (passed ? cxTerm::Color::GREEN : cxTerm::Color::RED) +
           (passed ? "passed" : "failed") + cxTerm::Attr::RESET + "\n";
}

} // namespace cvxtest
