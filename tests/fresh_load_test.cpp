// A load into a fresh string stream writes while it verifies, in one read of
// the file; a file that fails must leave the stream exactly as fresh as it
// was, and any other stream takes the two-pass way with its usual result.
#include "corvex-dpk.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using cvxtest::encrypt;
using cvxtest::error_of;
using cvxtest::pattern;
using cvxtest::TempDir;
using cvxtest::write_file;

// More than one read of the library's buffer, so that the failures below
// come after much of the clear content has been written.
const std::string &plain()
{
    static const std::string bytes = pattern(200000, 21);
    return bytes;
}

// What a load threw, or "" when it returned.
std::string load_error(const std::string &path, std::stringstream &out)
{
    return error_of([&] { CorvexDataManager::LoadEncryptedFile(path, out); });
}

TEST(FreshLoad, AFailedLoadLeavesTheStreamFresh)
{
    TempDir dir;
    const std::string file = encrypt(plain());
    std::string last_bit = file;
    last_bit.back() = static_cast<char>(last_bit.back() ^ 0x80);
    std::string early_bit = file;
    early_bit[3] = static_cast<char>(early_bit[3] ^ 1);
    struct Case {
        const char *name;
        std::string content;
        std::string error;
    };
    const Case cases[] = {
        {"trailer bit flipped", last_bit, "verification failed"},
        {"ciphertext bit flipped", early_bit, "verification failed"},
        {"one byte short", file.substr(0, file.size() - 1), "verification failed"},
        {"one byte appended", file + "x", "verification failed"},
        {"shorter than a trailer", file.substr(0, 19), "verification failed"},
    };
    write_file(dir.file("good"), file);
    const std::ios::openmode modes[] = {std::ios::in | std::ios::out, std::ios::out,
                                        std::ios::in | std::ios::out | std::ios::app};
    for (const std::ios::openmode mode : modes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            write_file(dir.file("bad"), c.content);
            std::stringstream out(mode);
            EXPECT_EQ(load_error(dir.file("bad"), out), c.error);
            EXPECT_TRUE(out.good());
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(out.tellp(), std::streampos(0));
            // The stream serves as if nothing had happened.
            CorvexDataManager::LoadEncryptedFile(dir.file("good"), out);
            EXPECT_EQ(out.str(), plain());
        }
    }
    std::stringstream out;
    EXPECT_EQ(load_error(dir.path(), out), "error while opening input file: " + dir.path() + ": Is a directory");
    EXPECT_TRUE(out.good());
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(out.tellg(), std::streampos(0));
}

TEST(FreshLoad, OtherStreamsKeepTheirContentOnFailureAndGetTheBytesAtTheirPutPosition)
{
    TempDir dir;
    const std::string file = encrypt(plain());
    write_file(dir.file("big"), file);
    write_file(dir.file("damaged"), file.substr(0, file.size() - 1));

    // Put position at 0 over old content, which a load writes over (see the
    // appending table of file_ops_test): a failed one leaves it all.
    std::stringstream over("before");
    EXPECT_EQ(load_error(dir.file("damaged"), over), "verification failed");
    EXPECT_EQ(over.str(), "before");
    EXPECT_EQ(over.tellp(), std::streampos(0));

    // A stream that writes elsewhere: nothing reaches either buffer on
    // failure, and the bytes go where it writes.
    std::stringstream redirected("own");
    std::stringbuf target;
    redirected.std::ios::rdbuf(&target);
    EXPECT_EQ(load_error(dir.file("damaged"), redirected), "verification failed");
    EXPECT_EQ(target.str(), "");
    CorvexDataManager::LoadEncryptedFile(dir.file("big"), redirected);
    EXPECT_EQ(target.str(), plain());
    EXPECT_EQ(redirected.str(), "own");

    std::stringstream tied, other;
    tied.tie(&other);
    CorvexDataManager::LoadEncryptedFile(dir.file("big"), tied);
    EXPECT_EQ(tied.str(), plain());

    std::stringstream throwing;
    throwing.exceptions(std::ios::badbit);
    EXPECT_EQ(load_error(dir.file("damaged"), throwing), "verification failed");
    CorvexDataManager::LoadEncryptedFile(dir.file("big"), throwing);
    EXPECT_EQ(throwing.str(), plain());
}

} // namespace
