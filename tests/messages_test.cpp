// The library's messages: formatted as printf does, and, when longer than
// the host's exception holds, shortened in the middle of their longest
// argument so that they keep their end, the cause.
#include "corvex-dpk.h"

#include "io_errors.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Messages, ALongMessageKeepsItsStartAndItsEnd)
{
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123";
    const std::string long_one(40, 'L');
    const struct {
        const char *name;
        std::string got, expected;
    } rows[] = {
        {"a message that fits", cvx::message(100, "open %s: %s", alphabet.c_str(), "cause"),
         "open " + alphabet + ": cause"},
        {"exactly the limit", cvx::message(42, "open %s: %s", alphabet.c_str(), "cause"), "open " + alphabet + ": cause"},
        // 42 bytes into 30: 12 and the cut's 3 go from the argument's middle.
        {"one over", cvx::message(30, "open %s: %s", alphabet.c_str(), "cause"), "open abcdefgh...xyz0123: cause"},
        {"the longest argument gives", cvx::message(30, "%s and %s: %s", "short", long_one.c_str(), "end"),
         "short and LLLLLL...LLLLLL: end"},
        {"numbers and the format stay", cvx::message(30, "%lu bytes of %s: %s", 512UL, long_one.c_str(), "end"),
         "512 bytes of LLLLL...LLLL: end"},
        // Shortened to the cut alone, the longest is not enough; the next
        // one gives the rest.
        {"two arguments give", cvx::message(20, "%s|%s|%s", long_one.c_str(), alphabet.c_str(), "end"),
         "...|abcde...0123|end"},
        {"no argument to give", cvx::message(10, "a format longer than %s", "x"), "a fo...n x"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.expected);
    }
}

TEST(Messages, NoCharacterIsCutInTwo)
{
    std::string wide;
    for (int i = 0; i < 30; ++i)
        wide += "\xc3\xa9";  // e with an acute accent, two bytes
    const std::string got = cvx::message(41, "%s: cause", wide.c_str());
    EXPECT_LE(got.size(), 41u);
    EXPECT_EQ(got.substr(got.size() - 7), ": cause");
    const std::size_t cut = got.find("...");
    ASSERT_NE(cut, std::string::npos);
    // Both sides of the cut hold whole characters.
    EXPECT_EQ(cut % 2, 0u);
    EXPECT_EQ((got.size() - 7 - cut - 3) % 2, 0u);
    EXPECT_EQ(got.find_first_not_of("\xc3\xa9"), cut);
}

// A path far longer than the host's exception holds: the message is cut in
// the path's middle and still ends with the cause.
TEST(Messages, ALongPathKeepsTheCauseOfItsFailure)
{
    cvxtest::TempDir dir;
    std::string path = dir.file("missing");
    while (path.size() < 1500)
        path += "/" + std::string(200, 'd');
    const std::string message = cvxtest::error_of([&] { CorvexDataManager::EncryptFile(path, dir.file("out")); });
    const std::string start = "error while opening input file: " + dir.file("missing");
    const std::string end = "dddd: No such file or directory";
    EXPECT_EQ(message.size(), cvx::kMessageLimit);
    EXPECT_EQ(message.substr(0, start.size()), start);
    EXPECT_EQ(message.substr(message.size() - end.size()), end);
    EXPECT_NE(message.find("..."), std::string::npos);
}

} // namespace
