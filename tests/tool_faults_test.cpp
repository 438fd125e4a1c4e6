// corvex-dpk against damaged files and signals: every damaged variant of a
// small file is rejected with nothing written, an encryption killed midway
// leaves a file that the tool rejects, and a decryption stopped by a signal
// or a file-size limit leaves no clear bytes behind.
#include "corvex-dpk.h"

#include "sizes.h"
#include "support/deadline.h"
#include "support/kill_midway.h"
#include "support/table_rows.h"
#include "support/tool_files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using cvxtest::Damage;
using cvxtest::encrypt;
using cvxtest::read_file;
using cvxtest::run_tool;
using cvxtest::TempDir;
using cvxtest::ToolIo;
using cvxtest::verification_line;
using cvxtest::write_file;

struct DamageRow {
    const char *name;
    Damage damage;
};

void PrintTo(const DamageRow &row, std::ostream *os)
{
    *os << row.name;
}

// Every variant of the file of a 12-byte plaintext that one kind of damage
// makes.
class ToolTampering : public testing::TestWithParam<DamageRow> {};

TEST_P(ToolTampering, EveryVariantIsRejectedWithNothingWritten)
{
    TempDir dir;
    const std::string bad = dir.file("bad"), out = dir.file("out");
    for (const auto &variant : cvxtest::damaged_variants(encrypt("flow-record\n"), GetParam().damage)) {
        SCOPED_TRACE(variant.what);
        write_file(bad, variant.bytes);
        const auto verify = run_tool({"-m", "verify", "-i", bad});
        ASSERT_EQ(verify.status, 1) << verify;
        ASSERT_EQ(verify.out, verification_line(false));
        ASSERT_EQ(verify.err, "");

        write_file(out, "old content");
        const auto to_file = run_tool({"-m", "decrypt", "-i", bad, "-o", out});
        ASSERT_EQ(to_file.status, 255) << to_file;
        ASSERT_EQ(to_file.err, "Exception: verification failed.\n");
        ASSERT_EQ(read_file(out), "");

        const auto to_stdout = run_tool({"-m", "decrypt", "-i", bad});
        ASSERT_EQ(to_stdout.status, 255) << to_stdout;
        ASSERT_EQ(to_stdout.out, "");
        ASSERT_EQ(to_stdout.err, "Exception: verification failed.\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Every, ToolTampering,
                         testing::Values(DamageRow{"BitFlips", Damage::bit_flip}, DamageRow{"Cuts", Damage::cut},
                                         DamageRow{"Appends", Damage::append}),
                         cvxtest::RowName());

TEST(ToolKill, AnEncryptionKilledMidwayLeavesAFileThatTheToolRejects)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo"), out = dir.file("out");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = cvxtest::pattern(16 << 20, 26);

    auto child = cvxtest::spawn_tool({"-m", "encrypt", "-i", fifo, "-o", out});
    const int status = cvxtest::feed_then_kill(child.pid, fifo, out, plain);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    const std::string left = read_file(out);
    EXPECT_GE(left.size(), plain.size() - cvxtest::kLeftInFlight);
    EXPECT_TRUE(left == encrypt(plain).substr(0, left.size())) << "enciphered blocks, no trailer";
    const auto verify = run_tool({"-m", "verify", "-i", out});
    EXPECT_EQ(verify.status, 1) << verify;
    EXPECT_EQ(verify.out, verification_line(false));
    const auto decrypt = run_tool({"-m", "decrypt", "-i", out, "-o", dir.file("dec")});
    EXPECT_EQ(decrypt.status, 255) << decrypt;
    EXPECT_EQ(decrypt.err, "Exception: verification failed.\n");
    EXPECT_EQ(read_file(dir.file("dec")), "");
}

// Where the signal meets a decrypt of a 3 MiB file into {dir}/out, which
// held "old content" before.
enum class Stage {
    midway,       // 1 MiB of clear bytes has reached the file, which stalls
                  // there (support/pause_output.cpp preloaded)
    to_stdout,    // as midway, into standard output, the file {dir}/out
                  // opened as `>` opens it
    crowded,      // as midway, with descriptors 3 to 299 inherited, so that
                  // the run's own lie above them
    moved_midway, // as midway, and then the output is renamed and another
                  // file put in its place
    before_open,  // the input, a FIFO, is still being opened
    judging,      // the input, a FIFO, is open and its first bytes awaited:
                  // the output is open but not yet emptied
    verifying,    // the input, a FIFO, has sent 1 KiB of its bytes and
                  // waits, in the pass that verifies before anything is
                  // deciphered; the output is emptied
    size_limit,   // the file-size limit is 2,048,000 bytes: the kernel's SIGXFSZ
    broken_pipe,  // into standard output, a pipe without a reader: SIGPIPE
};

enum class Left { empty, old_content, whole_plaintext, start_of_plaintext };

struct SignalRow {
    const char *name;
    Stage stage;
    int sent;      // sent by the test; 0 for none
    int ignored;   // a signal ignored when the program starts, or 0
    int ends_by;   // the signal that ends the run, or 0
    int status;    // the exit status otherwise
    std::string err;  // {out} stands for the output's name
    Left left;
};

void PrintTo(const SignalRow &row, std::ostream *os)
{
    *os << row.name;
}

const SignalRow kSignalRows[] = {
    {"TermMidway", Stage::midway, SIGTERM, 0, SIGTERM, -1, "", Left::empty},
    {"IntMidway", Stage::midway, SIGINT, 0, SIGINT, -1, "", Left::empty},
    {"HupMidway", Stage::midway, SIGHUP, 0, SIGHUP, -1, "", Left::empty},
    {"TermToStandardOutput", Stage::to_stdout, SIGTERM, 0, SIGTERM, -1, "", Left::start_of_plaintext},
    {"TermAboveInheritedDescriptors", Stage::crowded, SIGTERM, 0, SIGTERM, -1, "", Left::empty},
    {"TermAfterTheOutputWasMoved", Stage::moved_midway, SIGTERM, 0, SIGTERM, -1, "", Left::empty},
    {"IgnoredIntStaysIgnored", Stage::midway, SIGINT, SIGINT, 0, 0, "", Left::whole_plaintext},
    {"TermBeforeTheOutputIsOpen", Stage::before_open, SIGTERM, 0, SIGTERM, -1, "", Left::old_content},
    {"TermBeforeTheOutputIsEmptied", Stage::judging, SIGTERM, 0, SIGTERM, -1, "", Left::old_content},
    {"IntWhileVerifying", Stage::verifying, SIGINT, 0, SIGINT, -1, "", Left::empty},
    {"FileSizeLimit", Stage::size_limit, 0, 0, 0, 255,
     "Exception: error while writing output file: {out}: File too large.\n", Left::empty},
    {"BrokenPipe", Stage::broken_pipe, 0, 0, SIGPIPE, -1, "", Left::old_content},
    {"IgnoredPipeFailsTheWrite", Stage::broken_pipe, 0, SIGPIPE, 0, 255,
     "Exception: error while writing output file: /dev/stdout: Broken pipe.\n", Left::old_content},
};

// Whether `pid` sleeps in the system call `call`: the kernel names the one
// a blocked task is in.
bool sleeps_in(pid_t pid, long call)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall >> number) && number == call;
}

// Waits until `ready` holds, within the tests' patience; false when the
// child ended or the time ran out first.
template <typename Ready>
bool wait_for(pid_t child, Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + cvxtest::patience();
    while (!ready()) {
        // Looked at, not reaped: the caller still collects its status.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0 ||
            std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ToolSignal : public testing::TestWithParam<SignalRow> {};

TEST_P(ToolSignal, ADecryptEndsWithoutClearBytesLeft)
{
    const SignalRow &row = GetParam();
#ifdef CVX_TEST_EMULATED
    if (row.stage == Stage::before_open || row.stage == Stage::judging || row.stage == Stage::verifying)
        GTEST_SKIP() << "under qemu-user, /proc/PID/syscall shows the emulator's own calls by this machine's "
                        "numbers, so the tool's wait in open() or read() cannot be seen";
#endif
    TempDir dir;
    const std::string enc = dir.file("enc"), out = dir.file("out"), fifo = dir.file("fifo");
    const std::string plain = cvxtest::pattern(3 << 20, 28);
    write_file(enc, encrypt(plain));
    write_file(out, "old content");
    ToolIo io;
    if (row.ignored != 0)
        io.ignored_signals = {row.ignored};
    std::vector<std::string> args = {"-c", dir.file("missing"), "-m", "decrypt", "-i", enc, "-o", out};
    switch (row.stage) {
    case Stage::midway:
    case Stage::to_stdout:
    case Stage::crowded:
    case Stage::moved_midway:
        io.env = {{"LD_PRELOAD", CVX_PAUSE_OUTPUT_PATH},
                  {"CVX_PAUSE_OUTPUT", out},
                  {"CVX_PAUSE_AFTER", std::to_string(1 << 20)},
                  {"CVX_PAUSED", dir.file("paused")},
                  {"CVX_RESUME", dir.file("resume")},
                  cvxtest::sanitizer_behind_preload()};
        break;
    case Stage::before_open:
    case Stage::judging:
    case Stage::verifying:
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        args[5] = fifo;
        break;
    case Stage::size_limit:
        io.max_file_bytes = 2048000;
        break;
    case Stage::broken_pipe:
        args.resize(6);
        io.stdout_broken_pipe = true;
        break;
    }

    if (row.stage == Stage::crowded)
        io.inherited_up_to = 299;
    if (row.stage == Stage::to_stdout) {
        args.resize(6);
        io.stdout_path = out;
    }
    auto child = cvxtest::spawn_tool(args, io);
    // A run that a failed assertion leaves waiting is not left behind.
    bool collected = false;
    const std::unique_ptr<pid_t, std::function<void(pid_t *)>> reaper(&child.pid, [&](pid_t *pid) {
        if (!collected) {
            ::kill(*pid, SIGKILL);
            ::waitpid(*pid, nullptr, 0);
        }
    });
    // The FIFO's writer: opened once the run opens it for reading, held
    // until the run is over.
    int writer = -1;
    // Seen there three times in a row: not a passing call of the loader.
    const auto stays_in = [&](long call) {
        int seen = 0;
        return wait_for(child.pid, [&] {
            seen = sleeps_in(child.pid, call) ? seen + 1 : 0;
            return seen == 3;
        });
    };
    if (row.stage == Stage::judging || row.stage == Stage::verifying) {
        // Without blocking: a run that never opens it fails the test.
        ASSERT_TRUE(wait_for(child.pid, [&] {
            writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        }));
    }
    if (row.stage == Stage::verifying) {
        const std::string some = encrypt(plain).substr(0, 1024);
        ASSERT_EQ(::write(writer, some.data(), some.size()), static_cast<ssize_t>(some.size()));
    }
    // Where the run's output is at the end.
    std::string written = out;
    if (row.stage == Stage::midway || row.stage == Stage::to_stdout || row.stage == Stage::crowded ||
        row.stage == Stage::moved_midway) {
        ASSERT_TRUE(wait_for(child.pid, [&] { return cvxtest::file_exists(dir.file("paused")); }));
        struct stat st;
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_GE(st.st_size, 1 << 20) << "clear bytes have reached the file";
    }
    if (row.stage == Stage::moved_midway) {
        written = dir.file("moved");
        ASSERT_EQ(::rename(out.c_str(), written.c_str()), 0);
        write_file(out, "another file");
    } else if (row.stage == Stage::before_open) {
        ASSERT_TRUE(stays_in(SYS_openat));
    } else if (row.stage == Stage::judging) {
        ASSERT_TRUE(stays_in(SYS_read));
        EXPECT_EQ(read_file(out), "old content");
    } else if (row.stage == Stage::verifying) {
        // Emptied once the first bytes were read; the next wait is the
        // verifying pass's.
        ASSERT_TRUE(wait_for(child.pid, [&] { return read_file(out).empty(); }));
        ASSERT_TRUE(stays_in(SYS_read));
    }
    if (row.sent != 0) {
        ASSERT_EQ(::kill(child.pid, row.sent), 0);
    }
    write_file(dir.file("resume"), "");
    const auto run = cvxtest::wait_tool(child);
    collected = true;
    if (writer >= 0)
        ::close(writer);

    EXPECT_EQ(run.signal, row.ends_by) << run;
    EXPECT_EQ(run.status, row.status) << run;
    std::string err = row.err;
    if (const auto at = err.find("{out}"); at != std::string::npos)
        err.replace(at, 5, out);
    EXPECT_EQ(run.err, err);
    if (row.stage == Stage::moved_midway) {
        EXPECT_EQ(read_file(out), "another file") << "a file the run never opened is left alone";
    }
    const std::string left = read_file(written);
    switch (row.left) {
    case Left::empty:
        EXPECT_EQ(left.size(), 0u);
        break;
    case Left::old_content:
        EXPECT_EQ(left, "old content");
        break;
    case Left::whole_plaintext:
        EXPECT_TRUE(left == plain) << left.size() << " bytes";
        break;
    case Left::start_of_plaintext:
        // What reached standard output cannot be called back.
        EXPECT_GE(left.size(), std::size_t(1) << 20);
        EXPECT_TRUE(left == plain.substr(0, left.size())) << left.size() << " bytes";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ToolSignal, testing::ValuesIn(kSignalRows), cvxtest::RowName());

// A writer changes the last of three deciphering runs between the tool's
// verifying and deciphering passes: into a file the output is left empty;
// to standard output or a FIFO, which cannot be called back, the reader has
// received exactly the runs proven before the change, and the status says
// the rest is missing.
TEST(ToolInputChange, AFileChangedBetweenThePassesEndsWith255)
{
    constexpr std::size_t kRun = cvx::tuning::decipher_run;
    TempDir dir;
    const std::string plain = cvxtest::pattern(3 * kRun - 100, 27);
    const std::string enc = dir.file("enc"), out = dir.file("out"), fifo = dir.file("fifo");
    std::string changed = encrypt(plain);
    changed[2 * kRun + 10] = static_cast<char>(changed[2 * kRun + 10] ^ 1);
    write_file(dir.file("new"), changed);
    ToolIo io;
    io.env = {{"LD_PRELOAD", CVX_CHANGE_ON_REWIND_PATH},
              {"CVX_CHANGE_ON_REWIND", enc},
              {"CVX_CHANGE_TO", dir.file("new")},
              cvxtest::sanitizer_behind_preload()};
    const std::string message = "Exception: input changed while it was being deciphered.\n";

    write_file(enc, encrypt(plain));
    const auto to_file = run_tool({"-m", "decrypt", "-i", enc, "-o", out}, io);
    EXPECT_EQ(to_file.status, 255) << to_file;
    EXPECT_EQ(to_file.err, message);
    EXPECT_EQ(read_file(out), "");

    write_file(enc, encrypt(plain));
    const auto to_stdout = run_tool({"-m", "decrypt", "-i", enc}, io);
    EXPECT_EQ(to_stdout.status, 255) << to_stdout;
    EXPECT_EQ(to_stdout.err, message);
    EXPECT_TRUE(to_stdout.out == plain.substr(0, 2 * kRun)) << to_stdout.out.size() << " bytes";

    write_file(enc, encrypt(plain));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string through_fifo;
    cvxtest::BoundedThread reader([&] { through_fifo = read_file(fifo); });
    const auto to_fifo = run_tool({"-m", "decrypt", "-i", enc, "-o", fifo}, io);
    reader.join("the FIFO's reader");
    EXPECT_EQ(to_fifo.status, 255) << to_fifo;
    EXPECT_EQ(to_fifo.err, message);
    EXPECT_TRUE(through_fifo == plain.substr(0, 2 * kRun)) << through_fifo.size() << " bytes";
}

} // namespace
