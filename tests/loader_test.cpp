// The plugin entry point: results, appending, the debug line, and one load at
// a time.
#include "corvex-dpk.h"
#include "corvexd.h"

#include "support/child_run.h"
#include "support/deadline.h"
#include "support/file_access_log.h"
#include "support/gate_buf.h"
#include "support/sanitizers.h"
#include "support/table_rows.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Appending through both entry points is the table in file_ops_test.
TEST_F(Loader, LoadsWhateverTheTag)
{
    const std::string a = pattern(5000, 1), b = pattern(700, 2);
    write_file(dir.file("a"), encrypt(a));
    write_file(dir.file("b"), encrypt(b));
    std::string debug;
    for (const char *tag : {"plugin", "", "other"}) {
        SCOPED_TRACE(tag);
        std::stringstream out;
        EXPECT_EQ(load(tag, dir.file("a"), out, debug), 1);
        EXPECT_EQ(out.str(), a);
        EXPECT_EQ(debug, "");
    }
    // A plugin's natural reload: read the content out, empty the stream,
    // load again. The stream is at its end, and nothing could be added.
    std::stringstream content;
    EXPECT_EQ(load("plugin", dir.file("b"), content, debug), 1);
    std::string word;
    while (content >> word) {
    }
    content.str("");
    EXPECT_EQ(load("plugin", dir.file("a"), content, debug), 0) << "a load that added nothing must not pass for a success";
    EXPECT_EQ(debug, "cvx: " + dir.file("a") + ": error while writing the clear bytes of " + dir.file("a") +
                         " to the output stream\n");
    EXPECT_EQ(content.str(), "");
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
        {dir.path(), "cvx: " + dir.path() + ": error while opening input file: " + dir.path() +
                         ": Is a directory\n"},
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

// The file of an empty plaintext: its trailer is the digest of no bytes,
// which is what a file with no bytes before its trailer must match.
const std::string &empty_plaintext_file()
{
    static const std::string file = encrypt("");
    return file;
}

// A file too short to hold a trailer.
struct ShortFile {
    const char *name;
    std::string bytes;
};

void PrintTo(const ShortFile &row, std::ostream *os)
{
    *os << row.name;
}

const ShortFile kShortFiles[] = {
    {"Empty", ""},
    {"NineteenBytesOfATrailer", empty_plaintext_file().substr(0, 19)},
};

// The stream loaded into: a fresh one, or one that holds text.
struct LoadTarget {
    const char *name;
    const char *text;
};

void PrintTo(const LoadTarget &row, std::ostream *os)
{
    *os << row.name;
}

const LoadTarget kLoadTargets[] = {{"IntoAFreshStream", ""}, {"IntoAStreamWithText", "kept"}};

// Right after a valid file of an empty plaintext, on the same thread, a
// short file: whatever the valid one left in a buffer that is used again
// must not pass for the short one's trailer.
class ShortAfterValid : public testing::TestWithParam<std::tuple<ShortFile, LoadTarget>> {};

TEST_P(ShortAfterValid, IsNoFile)
{
    const std::string &bytes = std::get<0>(GetParam()).bytes;
    const std::string text = std::get<1>(GetParam()).text;
    TempDir dir;
    write_file(dir.file("valid"), empty_plaintext_file());
    write_file(dir.file("short"), bytes);

    std::stringstream valid_out(text, std::ios::in | std::ios::out | std::ios::ate);
    ASSERT_EQ(CVX_LoadData("plugin", dir.file("valid"), valid_out), 1);
    std::stringstream out(text, std::ios::in | std::ios::out | std::ios::ate);
    EXPECT_EQ(CVX_LoadData("plugin", dir.file("short"), out), 0);
    EXPECT_EQ(out.str(), text);
    EXPECT_TRUE(out.good());

    std::istringstream valid_in(empty_plaintext_file());
    ASSERT_TRUE(CorvexDataManager::VerifyStream(valid_in));
    std::istringstream in(bytes);
    EXPECT_FALSE(CorvexDataManager::VerifyStream(in));
}

INSTANTIATE_TEST_SUITE_P(Table, ShortAfterValid,
                         testing::Combine(testing::ValuesIn(kShortFiles), testing::ValuesIn(kLoadTargets)),
                         cvxtest::RowName());

// A sanitizer's shadow memory takes up terabytes of address space, so that
// no address-space limit can leave a load a little room
// (CVX_TEST_UNDER_SANITIZER).

// Room left to a load in memory, and a file that needs several times more.
constexpr std::size_t kHeadroom = std::size_t(8) << 20;
constexpr std::size_t kLargePlain = 4 * kHeadroom;

// In a child: loads `path` into a stream that holds `text` (a fresh one when
// empty) with only kHeadroom bytes of address space left, and writes to
// standard error the debug line and then the answer and what became of the
// stream.
int load_with_little_memory(const std::string &path, const std::string &text)
{
    cxGlobalConfig::Create();
    cxGlobalConfig::GetInstance().flags |= cxGlobalConfig::FLAG_DEBUG;
    std::stringstream out(text, std::ios::in | std::ios::out | std::ios::ate);
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit = {used + kHeadroom, used + kHeadroom};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::fprintf(stderr, "cannot limit the address space: %s\n", std::strerror(errno));
        return cvxtest::kChildCannotRun;
    }
    // Under valgrind, say, the limit does not bind the program's own mappings.
    void *const probe = ::mmap(nullptr, 2 * kHeadroom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe != MAP_FAILED) {
        ::munmap(probe, 2 * kHeadroom);
        std::fprintf(stderr, "an address-space limit does not limit the mappings of this process here\n");
        return cvxtest::kChildCannotRun;
    }
    int answer = -1;
    try {
        answer = CVX_LoadData("plugin", path, out);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "an exception escaped CVX_LoadData: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "an exception escaped CVX_LoadData\n");
        return 1;
    }
    const bool kept = out.good() && out.str() == text;
    std::fprintf(stderr, "answer %d, %s\n", answer, kept ? "the stream as it was" : "the stream changed");
    return 0;
}

// Where the memory runs out: in the growth of a fresh stream, midway through
// the clear bytes it takes as they come, or, for a stream with text, in the
// buffer that holds them until they are verified.
struct MemoryRow {
    const char *name;
    const char *text;
    std::string (*message)(const std::string &path);
};

void PrintTo(const MemoryRow &row, std::ostream *os)
{
    *os << row.name;
}

const MemoryRow kMemoryRows[] = {
    {"FreshStreamGrowsOutOfMemory", "",
     [](const std::string &path) { return "error while writing the clear bytes of " + path + " to the output stream"; }},
    {"StreamWithTextHasNoRoomForTheClearBytes", "kept", [](const std::string &) { return std::string("std::bad_alloc"); }},
};

// Memory running out during a load is one more failure: the answer is 0,
// the stream is left as it was, and no exception escapes to the plugin.
class LoadOutOfMemory : public testing::TestWithParam<MemoryRow> {};

TEST_P(LoadOutOfMemory, AnswersZero)
{
#ifdef CVX_TEST_UNDER_SANITIZER
    GTEST_SKIP() << "an address-space limit cannot work under a sanitizer, whose shadow memory takes up "
                    "terabytes of address space";
#endif
#ifdef CVX_TEST_EMULATED
    GTEST_SKIP() << "an address-space limit cannot work under qemu-user, which reserves the program's "
                    "address space in its own at the start";
#endif
    const MemoryRow &row = GetParam();
    TempDir dir;
    const std::string path = dir.file("large");
    {
        std::ofstream plain(dir.file("plain"));
    }
    ASSERT_EQ(::truncate(dir.file("plain").c_str(), static_cast<off_t>(kLargePlain)), 0);
    CorvexDataManager::EncryptFile(dir.file("plain"), path);

    const cvxtest::ChildRun run = cvxtest::run_in_child([&] { return load_with_little_memory(path, row.text); });
    if (run.status == cvxtest::kChildCannotRun)
        GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.err, "cvx: " + path + ": " + row.message(path) + "\nanswer 0, the stream as it was\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LoadOutOfMemory, testing::ValuesIn(kMemoryRows), cvxtest::RowName());

// Runs `call` on a thread of its own and ends the test program with a
// failure, rather than hang it, when the call does not return in time. The
// thread is joined, not left to end on its own: still ending when the
// process exits, it would leave its thread-local data (a SCOPED_TRACE's) to
// the leak check.
template <typename Call>
void within_seconds(Call call, const char *what)
{
    cvxtest::BoundedThread(call).join(what);
}

// A FIFO without a writer blocks an open, /dev/zero never ends: either would
// hold the lock, and every other load of the process with it.
TEST_F(Loader, WhatIsNotARegularFileIsRefusedWithoutBlocking)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = pattern(3000, 4);
    write_file(dir.file("valid"), encrypt(plain));
    ::symlink(fifo.c_str(), dir.file("to-fifo").c_str());
    ::symlink(dir.file("valid").c_str(), dir.file("to-valid").c_str());

    std::atomic<bool> stop{false};
    std::atomic<int> valid_loads{0}, wrong_loads{0};
    cvxtest::BoundedThread beside([&] {
        while (!stop) {
            std::stringstream out;
            const bool ok = CVX_LoadData("beside", dir.file("valid"), out) == 1 && out.str() == plain;
            ++(ok ? valid_loads : wrong_loads);
        }
    });
    within_seconds(
        [&] {
            for (const std::string &path : {fifo, std::string("/dev/zero"), dir.file("to-fifo")}) {
                std::stringstream out("before");
                std::string debug;
                EXPECT_EQ(load("plugin", path, out, debug), 0);
                EXPECT_EQ(debug,
                          "cvx: " + path + ": error while opening input file: " + path + ": not a regular file\n");
                EXPECT_EQ(out.str(), "before");
            }
            std::stringstream out;
            EXPECT_EQ(CVX_LoadData("plugin", dir.file("to-valid"), out), 1) << "a link to a regular file is one";
            EXPECT_EQ(out.str(), plain);
        },
        "a load of a FIFO or a device");
    EXPECT_TRUE(cvxtest::wait_until([&] { return valid_loads != 0; })) << "no load beside them succeeded";
    stop = true;
    beside.join("the loads beside them");
    EXPECT_EQ(wrong_loads, 0);
}

// Files of /proc are regular files whose size says 0: a load reads no more
// than the size it was opened with, and a byte to see that there is more, so
// pagemap, which yields gigabytes (and only in 8-byte reads), cannot hold the
// lock while memory runs out.
TEST_F(Loader, AFileThatYieldsMoreThanItsSizeIsNotReadOn)
{
    const struct {
        const char *path;
        const char *message;
    } files[] = {
        {"/proc/self/status", "input changed while it was being deciphered"},
        {"/proc/self/pagemap", "input changed while it was being deciphered"},
    };
    within_seconds(
        [&] {
            for (const auto &file : files) {
                for (const char *initial : {"", "before"}) {
                    SCOPED_TRACE(std::string(file.path) + " into \"" + initial + "\"");
                    std::stringstream out(initial, std::ios::in | std::ios::out | std::ios::ate);
                    std::string debug;
                    EXPECT_EQ(load("plugin", file.path, out, debug), 0);
                    EXPECT_EQ(debug, std::string("cvx: ") + file.path + ": " + file.message + "\n");
                    EXPECT_EQ(out.str(), initial);
                }
            }
        },
        "a load of a file that yields more than its size");
}

// A load that waits inside the lock; a second load must not end before the
// first one does.
TEST_F(Loader, LoadsRunOneAtATime)
{
    const std::string first_plain = pattern(4000, 3), second_plain = pattern(3000, 5);
    write_file(dir.file("first"), encrypt(first_plain));
    write_file(dir.file("second"), encrypt(second_plain));
    cvxtest::FileAccessLog log(dir.path());

    cvxtest::GateBuf gate;
    std::stringstream first_out;
    first_out.std::ios::rdbuf(&gate);
    std::atomic<int> first_result{-1}, second_result{-1};
    cvxtest::BoundedThread first([&] { first_result = CVX_LoadData("one", dir.file("first"), first_out); });
    if (!gate.wait_reached(first)) {
        gate.open();
        first.join("the first load");
        FAIL() << "the first load never wrote to its stream; it answered " << first_result;
    }
    std::stringstream second_out;
    std::atomic<bool> second_started{false};
    cvxtest::BoundedThread second([&] {
        second_started = true;
        second_result = CVX_LoadData("two", dir.file("second"), second_out);
    });
    EXPECT_TRUE(cvxtest::wait_until([&] { return second_started.load(); })) << "the second thread never started";
    // Unlocked, the second load would end within this time; locked out, it
    // cannot end at all while the first one waits at its output.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second.ended()) << "the second load ran while the first held the lock";
    EXPECT_FALSE(first.ended());
    gate.open();
    first.join("the first load, its gate open");
    second.join("the second load, after the first");
    EXPECT_EQ(first_result, 1);
    EXPECT_EQ(gate.str(), first_plain);
    EXPECT_EQ(second_result, 1);
    EXPECT_EQ(second_out.str(), second_plain);

    // In the kernel's order of events: the second load opened its file only
    // after the first had closed its own.
    const auto events = log.take();
    const auto second_opened = std::find_if(events.begin(), events.end(), [](const cvxtest::FileAccess &e) {
        return e.name == "second" && e.kind == cvxtest::FileAccess::open;
    });
    ASSERT_NE(second_opened, events.end());
    EXPECT_TRUE(std::none_of(second_opened, events.end(), [](const cvxtest::FileAccess &e) { return e.name == "first"; }))
        << "the second load opened its file before the first had closed its own";
}

// A daemon forks a worker while one of its threads waits inside a load: the
// worker has no such thread, and its loads must not wait for it. Meanwhile
// the held load goes on in the parent.
TEST_F(Loader, AChildForkedDuringALoadLoadsAtOnce)
{
    const std::string held_plain = pattern(4000, 6), child_plain = pattern(3000, 7);
    write_file(dir.file("held"), encrypt(held_plain));
    write_file(dir.file("child"), encrypt(child_plain));
    cvxtest::GateBuf gate;
    std::stringstream held_out;
    held_out.std::ios::rdbuf(&gate);
    std::atomic<int> held_result{-1};
    cvxtest::BoundedThread held([&] { held_result = CVX_LoadData("held", dir.file("held"), held_out); });
    if (!gate.wait_reached(held)) {
        gate.open();
        held.join("the load to be held");
        FAIL() << "the load to be held never wrote to its stream; it answered " << held_result;
    }

    // 0: loaded with the right content; 1: the load failed; 2: wrong content.
    const cvxtest::ChildRun run = cvxtest::run_in_child([&] {
        std::stringstream out;
        if (CVX_LoadData("child", dir.file("child"), out) != 1)
            return 1;
        return out.str() == child_plain ? 0 : 2;
    });
    gate.open();
    held.join("the held load, its gate open");
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(held_result, 1);
    EXPECT_EQ(gate.str(), held_plain);
}

} // namespace
