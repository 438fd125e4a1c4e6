/*
 * Supplies tests with repeatable input, in-memory encryption and hashing, damaged copies of a
 * file, and scratch files on disk. The data helpers pass whole contents as strings that may hold
 * null bytes, so the output of one can go straight into another, as from pattern() through
 * encrypt() to damaged_variants(). The file helpers throw when reading or writing fails.
 */
#include "test_data.h"

#include "corvex-dpk.h"
#include "corvexd.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace cvxtest {

std::string pattern(std::size_t length, std::uint32_t seed)
{
    std::string out(length, '\0');
    // The same seed gives the same bytes on every run. Seed 0 starts at x = 1; the three shifts
    // make it 270369, whose top byte, 0, is the first output.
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

std::vector<Damaged> damaged_variants(const std::string &file, Damage kind)
{
    std::vector<Damaged> out;
    switch (kind) {
    case Damage::bit_flip:
        for (std::size_t bit = 0; bit < file.size() * 8; ++bit) {
            std::string bad = file;
            // Bit 10 is in byte 1, with mask 1 << 2. Each variant is a full copy, so a 1000-byte
            // file yields 8000 of them, 8 MB in all; keep inputs small.
            bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
            out.push_back({"bit " + std::to_string(bit) + " flipped", std::move(bad)});
        }
        break;
    case Damage::cut:
        // Stops short of the full length, which would be undamaged.
        for (std::size_t len = 0; len < file.size(); ++len)
            out.push_back({"cut to " + std::to_string(len), file.substr(0, len)});
        break;
    case Damage::append:
        for (int byte = 0; byte < 256; ++byte)
            out.push_back({"byte " + std::to_string(byte) + " appended", file + static_cast<char>(byte)});
        out.push_back({"file appended to itself", file + file});
        break;
    }
    return out;
}

std::vector<Damaged> damaged_variants(const std::string &file)
{
    std::vector<Damaged> all;
    for (const Damage kind : {Damage::bit_flip, Damage::cut, Damage::append}) {
        auto some = damaged_variants(file, kind);
        all.insert(all.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    return all;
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
    // Flushing brings out buffered write errors while they can still be reported; a failed open
    // ends here too.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    std::error_code ec;
    // The link itself is examined, so a dangling symlink counts as existing. So does a path whose
    // status cannot be determined.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "cvx-test-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, hence the mutable string.
    if (::mkdtemp(&tmpl[0]) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace cvxtest
