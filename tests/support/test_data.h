// Helpers shared by the library tests: plaintexts, files, digests.
#ifndef CORVEX_TESTS_TEST_DATA_H
#define CORVEX_TESTS_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace cvxtest {

// Deterministic bytes of every value, not a repeating short pattern.
std::string pattern(std::size_t length, std::uint32_t seed = 1);

std::string encrypt(const std::string &plain);
std::string decrypt(const std::string &file);
std::string sha1(const std::string &data);

// Runs `call` and returns the message it threw, or "" when it returned.
template <typename Call>
std::string error_of(Call call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// The damage that a valid file can take.
enum class Damage { bit_flip, cut, append };

// A damaged copy of a file, with what was done to it.
struct Damaged {
    std::string what;
    std::string bytes;
};

// Every file that one kind of damage makes of `file`: each single bit
// flipped; each shorter length; each byte value appended, and the file
// appended to itself.
std::vector<Damaged> damaged_variants(const std::string &file, Damage kind);
// All three kinds, in that order.
std::vector<Damaged> damaged_variants(const std::string &file);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool file_exists(const std::string &path);

// A fresh directory under the system's temporary one, removed with the
// object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace cvxtest

#endif
