// The plugin entry point: results, appending, the debug line, and one load at
// a time.
#include "corvex-dpk.h"
#include "corvexd.h"

#include "support/file_access_log.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

using cvxtest::encrypt;
using cvxtest::pattern;
using cvxtest::TempDir;
using cvxtest::write_file;

class Loader : public testing::Test {
protected:
    void SetUp() override
    {
        cxGlobalConfig::Create();
        cxGlobalConfig::GetInstance().flags |= cxGlobalConfig::FLAG_DEBUG;
    }
    void TearDown() override { cxGlobalConfig::GetInstance().flags &= ~std::uint32_t(cxGlobalConfig::FLAG_DEBUG); }

    // Runs one load; returns its result and what it wrote to the debug output.
    static int load(const std::string &tag, const std::string &path, std::stringstream &out, std::string &debug)
    {
        testing::internal::CaptureStderr();
        const int result = CVX_LoadData(tag, path, out);
        debug = testing::internal::GetCapturedStderr();
        return result;
    }

    TempDir dir;
};

TEST_F(Loader, LoadsAppendsAndIgnoresTheTag)
{
    const std::string a = pattern(5000, 1), b = pattern(700, 2);
    write_file(dir.file("a"), encrypt(a));
    write_file(dir.file("b"), encrypt(b));
    write_file(dir.file("empty"), encrypt(""));
    std::string debug;
    for (const char *tag : {"plugin", "", "other"}) {
        std::stringstream out;
        EXPECT_EQ(load(tag, dir.file("a"), out, debug), 1);
        EXPECT_EQ(load(tag, dir.file("empty"), out, debug), 1);
        EXPECT_EQ(load(tag, dir.file("b"), out, debug), 1);
        EXPECT_EQ(out.str(), a + b);
        EXPECT_EQ(debug, "");
    }
    std::stringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(load("plugin", dir.file("a"), failed, debug), 1) << "the output is not tested";
}

TEST_F(Loader, FailuresAnswerZeroWithOneDebugLineAndLeaveTheStream)
{
    const std::string file = encrypt(pattern(1000));
    write_file(dir.file("short"), file.substr(0, 19));
    write_file(dir.file("damaged"), file.substr(0, 500) + "x" + file.substr(501));
    struct Case {
        std::string path, line;
    };
    const Case cases[] = {
        {dir.file("missing"), "cvx: " + dir.file("missing") + ": error while opening input file: " +
                                  dir.file("missing") + ": No such file or directory\n"},
        {"", "cvx: : error while opening input file: : No such file or directory\n"},
        {dir.file("short"), "cvx: " + dir.file("short") + ": verification failed\n"},
        {dir.file("damaged"), "cvx: " + dir.file("damaged") + ": verification failed\n"},
        {dir.path(), "cvx: " + dir.path() + ": error while reading input: Is a directory\n"},
    };
    for (const auto &c : cases) {
        std::stringstream out("before");
        out.seekp(0, std::ios::end);
        std::string debug;
        EXPECT_EQ(load("plugin", c.path, out, debug), 0);
        EXPECT_EQ(debug, c.line);
        EXPECT_EQ(out.str(), "before");
    }
}

TEST_F(Loader, APipeIsNoEmptyFile)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = encrypt(pattern(100));
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << file; });
    std::stringstream out;
    std::string debug;
    EXPECT_EQ(load("plugin", fifo, out, debug), 0);
    writer.join();
    EXPECT_EQ(debug, "cvx: " + fifo + ": error while rewinding input: Illegal seek\n");
    EXPECT_EQ(out.str(), "");
}

// A load that blocks on a FIFO holds the lock; a second load must not end
// before the first one does.
TEST_F(Loader, LoadsRunOneAtATime)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = pattern(4000, 3);
    write_file(dir.file("valid"), encrypt(plain));
    cvxtest::FileAccessLog log(dir.path());

    std::atomic<bool> first_done{false}, second_done{false};
    int first_result = -1, second_result = -1;
    std::stringstream first_out, second_out;
    std::thread first([&] {
        first_result = CVX_LoadData("one", fifo, first_out);
        first_done = true;
    });
    // Opening the FIFO for writing returns only once the first load has opened
    // it for reading, inside the lock.
    std::ofstream writer(fifo, std::ios::binary);
    std::atomic<bool> second_started{false};
    std::thread second([&] {
        second_started = true;
        second_result = CVX_LoadData("two", dir.file("valid"), second_out);
        second_done = true;
    });
    while (!second_started)
        std::this_thread::yield();
    // Unlocked, the second load would end within this time; locked out, it
    // cannot end at all while the first one waits for its input.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_done.load()) << "the second load ran while the first held the lock";
    EXPECT_FALSE(first_done.load());
    writer << encrypt("x");
    writer.close();
    first.join();
    second.join();
    EXPECT_EQ(first_result, 0) << "a FIFO cannot be rewound";
    EXPECT_EQ(second_result, 1);
    EXPECT_EQ(second_out.str(), plain);

    // In the kernel's order of events: the second load opened its file only
    // after the FIFO was closed.
    const auto events = log.take();
    const auto valid_opened = std::find_if(events.begin(), events.end(), [](const cvxtest::FileAccess &e) {
        return e.name == "valid" && e.kind == cvxtest::FileAccess::open;
    });
    ASSERT_NE(valid_opened, events.end());
    EXPECT_TRUE(std::none_of(valid_opened, events.end(), [](const cvxtest::FileAccess &e) { return e.name == "fifo"; }))
        << "the second load opened its file before the first had closed the FIFO";
}

} // namespace
