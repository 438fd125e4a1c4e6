/*
 * Gives tests one set of sample files and one placeholder notation for naming them. Constructing a
 * ToolFiles writes the files to its temporary directory; run() expands a row's arguments and
 * redirections before starting the program, and expect_file() expands what a row says a file holds
 * and compares. The expected contents come from the same strings that were written to disk.
 */
#include "tool_files.h"

#include "corvexd.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace cvxtest {

const char kAbsent[] = "(absent)";

// Members are initialised in declaration order, so plain exists before encrypted is computed from
// it. The explicit length 5 keeps the NUL and the newline after it; without it the tail would stop
// after three bytes.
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

std::string ToolFiles::expand(const std::string &text) const
{
    std::string out;
    std::size_t at = 0;
    // Inserted text is not scanned again, so braces in the binary contents are left alone. For
    // "{dir}/x", open is 0, close is 4 and at becomes 5, which leaves "/x" for the final append. A
    // brace without a partner ends the loop and is copied as it stands.
    for (std::size_t open; (open = text.find('{', at)) != std::string::npos;) {
        const std::size_t close = text.find('}', open);
        if (close == std::string::npos)
            break;
        const std::string token = text.substr(open, close + 1 - open);
        out.append(text, at, open - at);
        if (token == "{dir}")
            out += dir.path();
        else if (token == "{plain}")
            out += plain;
        else if (token == "{enc}")
            out += encrypted;
        else if (token == "{enc_bytes}")
            out += std::to_string(encrypted.size());
        else if (token == "{passed}" || token == "{failed}")
            out += verification_line(token == "{passed}");
        else if (token == "{help}")
            out += help_text("corvex-dpk");
        else
            throw std::invalid_argument("unknown placeholder " + token + " in \"" + text + "\"");
        at = close + 1;
    }
    return out.append(text, at, std::string::npos);
}

std::vector<std::string> ToolFiles::expand(const std::vector<std::string> &texts) const
{
    std::vector<std::string> out;
    for (const auto &text : texts)
        out.push_back(expand(text));
    return out;
}

ToolRun ToolFiles::run(const std::vector<std::string> &args, ToolIo io) const
{
    // io is a copy, so the caller's stays unexpanded. An empty stdout_path stays empty and still
    // means capture.
    io.stdin_path = expand(io.stdin_path);
    io.stdout_path = expand(io.stdout_path);
    return run_tool(expand(args), io);
}

void ToolFiles::expect_file(const std::string &file, const std::string &content) const
{
    const std::string name = expand(file);
    if (content == kAbsent) {
        EXPECT_FALSE(file_exists(name)) << name << " must not be there";
        return;
    }
    ASSERT_TRUE(file_exists(name)) << name << " is missing";
    const std::string expected = expand(content);
    const std::string got = read_file(name);
    // Compared as a whole, not printed: the contents are binary.
    EXPECT_TRUE(got == expected) << name << " differs: " << got.size() << " bytes, expected " << expected.size();
}

std::string verification_line(bool passed)
{
    return std::string("File verification: ") + (passed ? cxTerm::Color::GREEN : cxTerm::Color::RED) +
           (passed ? "passed" : "failed") + cxTerm::Attr::RESET + "\n";
}

std::string help_text(const std::string &program)
{
    // The spaces before some line ends are part of the compared text; trimming them changes what
    // the tests expect.
    return std::string(CVX_PRODUCT_NAME) + "/" + CVX_PROJECT_VERSION + "\n"
           "\n"
           "Usage: \n" +
           program + " -m, --mode <mode> [options...]\n"
                     "\n"
                     "  -m, --mode encrypt\n"
                     "    [-i, --input <filename>] -o, --output <filename>\n"
                     "  -m, --mode decrypt \n"
                     "    -i, --input <filename> [-o, --output <filename>]\n"
                     "  -m, --mode verify \n"
                     "    [-i, --input <filename>]\n";
}

} // namespace cvxtest
