// The stand-in host library: exception formatting, configuration, debug
// output, file test.
#include "corvexd.h"

#include "support/deadline.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

TEST(CxException, FormatsItsMessageAndCutsWhatDoesNotFit)
{
    // Both arguments are substituted printf-style, and the whole text is compared, so any added
    // prefix or suffix would show.
    const cxException e("error while opening input file: %s: %s", "a/b", "No such file or directory");
    EXPECT_STREQ(e.what(), "error while opening input file: a/b: No such file or directory");

    // The message holds at most 1023 characters: of these 5000, the first 1023 are kept and the
    // rest is dropped without an error.
    const std::string huge(5000, 'x');
    const cxException cut("%s", huge.c_str());
    EXPECT_EQ(std::string(cut.what()), huge.substr(0, 1023));

    // Catching by the standard base class shows that a handler knowing nothing of cxException
    // still gets the formatted text.
    try {
        throw cxException("%d apples", 3);
    } catch (const std::exception &caught) {
        EXPECT_STREQ(caught.what(), "3 apples");
    }
}

TEST(CxFileExists, TellsExistingFromMissing)
{
    cvxtest::TempDir dir;
    cvxtest::write_file(dir.file("f"), "x");
    // Any existing path counts, a directory as much as a file. A path that goes through a regular
    // file, and the empty path, answer 0 like a missing one.
    EXPECT_EQ(cx_file_exists(dir.file("f")), 1);
    EXPECT_EQ(cx_file_exists(dir.path()), 1);
    EXPECT_EQ(cx_file_exists(dir.file("missing")), 0);
    EXPECT_EQ(cx_file_exists(dir.file("f/below-a-file")), 0);
    EXPECT_EQ(cx_file_exists(""), 0);
}

// The configuration is a process-wide singleton, so these run in order in one
// test: before Create, then after.
TEST(CxGlobalConfig, SingletonLoadAndDebugOutput)
{
    // This holds only while nothing in the process has called Create, so this test must run before
    // the others here that do.
    ASSERT_EQ(cxGlobalConfig::instance, nullptr);
    try {
        cxGlobalConfig::GetInstance();
        FAIL() << "GetInstance without an instance must throw";
    } catch (const cxException &e) {
        EXPECT_STREQ(e.what(), "static cxGlobalConfig& cxGlobalConfig::GetInstance(): instance not found");
    }
    // Unlike GetInstance, cx_dprintf must tolerate a missing instance: it prints nothing and does
    // not throw.
    testing::internal::CaptureStderr();
    cx_dprintf("%s", "dropped without an instance\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    cxGlobalConfig *config = cxGlobalConfig::Create();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(cxGlobalConfig::Create(), config);
    EXPECT_EQ(&cxGlobalConfig::GetInstance(), config);
    EXPECT_EQ(config->flags & cxGlobalConfig::FLAG_DEBUG, 0u);

    testing::internal::CaptureStderr();
    cx_dprintf("%s", "dropped without the debug flag\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    cvxtest::TempDir dir;
    EXPECT_FALSE(config->Load(dir.file("missing.conf"), false));

    // Blanks around the key and the value are accepted, and the unknown key "other" fails the load
    // only when the second argument is true.
    cvxtest::write_file(dir.file("off.conf"), "# comment\n  debug = false  \nother = 1\n");
    EXPECT_TRUE(config->Load(dir.file("off.conf"), false));
    EXPECT_FALSE(config->Load(dir.file("off.conf"), true)) << "strict refuses unknown keys";
    EXPECT_EQ(config->flags & cxGlobalConfig::FLAG_DEBUG, 0u);

    cvxtest::write_file(dir.file("bad.conf"), "debug = maybe\nno equals sign\n");
    EXPECT_FALSE(config->Load(dir.file("bad.conf"), false));
    EXPECT_EQ(config->flags & cxGlobalConfig::FLAG_DEBUG, 0u);

    // 0x10 stands for any bit other than debug. Loading "debug=true" ORs in 0x01, giving 0x11; a
    // plain assignment would lose the 0x10.
    config->flags = 0x10;
    cvxtest::write_file(dir.file("on.conf"), "debug=true # trailing comment\n");
    EXPECT_TRUE(config->Load(dir.file("on.conf"), false));
    EXPECT_EQ(config->flags, 0x11u) << "other flag bits are kept";
    EXPECT_TRUE(config->Load(dir.file("off.conf"), false));
    EXPECT_EQ(config->flags & cxGlobalConfig::FLAG_DEBUG, 1u) << "false does not undo a flag set before";

    testing::internal::CaptureStderr();
    // The last argument contains "%s" and must come out literally: arguments are data and are not
    // formatted a second time.
    cx_dprintf("cvx: %s: %s\n", "p", "%s is not a format here");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cvx: p: %s is not a format here\n");
    // The instance outlives this test, so the flags are cleared for the tests that follow.
    config->flags = 0;
}

// Only a regular file of at most 1 MiB is read: a FIFO without a writer, a
// device without end or a directory is not, and --debug tells why.
TEST(CxGlobalConfig, LoadReadsOnlyASmallRegularFile)
{
    cxGlobalConfig *config = cxGlobalConfig::Create();
    cvxtest::TempDir dir;
    const std::string fifo = dir.file("fifo"), big = dir.file("big.conf"), fits = dir.file("fits.conf");
    // The link checks that the type test applies to what a path leads to, not to the link itself.
    const std::string to_fifo = dir.file("to-fifo.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), to_fifo.c_str()), 0);
    const std::string on = "debug = true\n";
    // The setting takes 13 bytes, '#' and the last newline 2 more. With 1048576 - 15 fillers the
    // first file is exactly 1048576 bytes; the second has one filler more and is 1048577. The
    // setting comes first in both, so a loader that read only the start of the larger file would
    // set the flag and be caught.
    const std::size_t bound = std::size_t(1) << 20;
    cvxtest::write_file(fits, on + "#" + std::string(bound - on.size() - 2, 'x') + "\n");
    cvxtest::write_file(big, on + "#" + std::string(bound - on.size() - 1, 'x') + "\n");
    struct Case {
        std::string path;
        const char *why;
    };
    const Case refused[] = {
        {fifo, "not a regular file"},
        {to_fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.path(), "not a regular file"},
        {big, "larger than 1 MiB"},
        {dir.file("missing"), "No such file or directory"},
    };
    // Each path is loaded twice: with flags at 0, to see that a refusal sets nothing, then with
    // debug on, since the reason is printed only then.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        config->flags = 0;
        EXPECT_FALSE(config->Load(c.path, false));
        EXPECT_EQ(config->flags, 0u);
        config->flags = cxGlobalConfig::FLAG_DEBUG;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(config->Load(c.path, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "cxGlobalConfig: " + c.path + ": not loaded: " + c.why + "\n");
    }
    config->flags = 0;
    EXPECT_TRUE(config->Load(fits, false)) << "exactly 1 MiB";
    // The flag proves that the file was parsed, not merely accepted.
    EXPECT_EQ(config->flags, cxGlobalConfig::FLAG_DEBUG);
    config->flags = 0;
}

// What is not a regular file is not even opened: opening a device can act
// on it (a serial line, a watchdog, a tape), opening a FIFO for reading
// releases a writer that waits for a reader.
TEST(CxGlobalConfig, LoadOpensNothingButARegularFile)
{
#ifdef CVX_TEST_EMULATED
    GTEST_SKIP() << "under qemu-user, /proc/PID/syscall shows the emulator's own calls by this machine's "
                    "numbers, so the writer's wait in open() cannot be seen";
#endif
    cxGlobalConfig *config = cxGlobalConfig::Create();
    cvxtest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 0 means that the writer has not yet published its thread id, and the wait below does not
    // count it as waiting.
    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> released{false};
    std::thread writer([&] {
        writer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        // Opening a FIFO for writing alone blocks until some reader opens it, so "released" turns
        // true only after such an open.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        released = true;
        if (fd >= 0)
            ::close(fd);
    });
    // The writer waits in its open(), as the kernel tells.
    const auto waits_in_open = [&] {
        // The first field is the number of the system call the thread is blocked in. For a running
        // thread the file holds a word instead, so the extraction fails and the poll goes on.
        std::ifstream call("/proc/self/task/" + std::to_string(writer_tid.load()) + "/syscall");
        long number = -1;
        return writer_tid != 0 && static_cast<bool>(call >> number) && number == SYS_openat;
    };
    // Not an ASSERT: returning early would destroy a joinable std::thread, which terminates the
    // program.
    EXPECT_TRUE(cvxtest::wait_until(waits_in_open)) << "the writer never waited in its open()";
    EXPECT_FALSE(config->Load(fifo, false));
    // An open by Load would have released it by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(released) << "Load opened the FIFO";
    // With O_NONBLOCK this open returns at once even without a writer, and it frees the waiting
    // one. It must come before the join, which would otherwise hang, and the descriptor stays open
    // until after it so that a late writer still finds a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        ::close(reader);
    config->flags = 0;
}

TEST(CxTerm, ColourStringsAreDistinctEscapes)
{
    const std::string green = cxTerm::Color::GREEN, red = cxTerm::Color::RED, reset = cxTerm::Attr::RESET;
    // Each string must begin with the escape character, or a terminal would show it as plain text.
    for (const auto &s : {green, red, reset}) {
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0], '\033');
    }
    EXPECT_NE(green, red);
    EXPECT_NE(green, reset);
}

} // namespace
