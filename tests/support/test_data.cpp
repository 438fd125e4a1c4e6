#include "test_data.h"

#include "corvex-dpk.h"
#include "corvexd.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace cvxtest {

std::string pattern(std::size_t length, std::uint32_t seed)
{
    std::string out(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string encrypt(const std::string &plain)
{
    std::istringstream in(plain);
    std::ostringstream out;
    CorvexDataManager::EncryptStream(in, out);
    return out.str();
}

std::string decrypt(const std::string &file)
{
    std::istringstream in(file);
    std::ostringstream out;
    CorvexDataManager::DecryptStream(in, out);
    return out.str();
}

std::string sha1(const std::string &data)
{
    sha1_ctx ctx;
    std::uint8_t digest[20];
    sha1_init(&ctx);
    sha1_write(&ctx, data.data(), data.size());
    sha1_result(&ctx, digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "cvx-test-XXXXXX").string();
    if (::mkdtemp(&tmpl[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace cvxtest
