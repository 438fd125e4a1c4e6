// The operations on paths: round trips, opening errors and what each failure
// leaves on disk.
#include "corvex-dpk.h"
#include "corvexd.h"

#include "file_streams.h"
#include "sizes.h"
#include "support/child_run.h"
#include "support/deadline.h"
#include "support/fail_allocations.h"
#include "support/fault_streams.h"
#include "support/pipe_pieces.h"
#include "support/sanitizers.h"
#include "support/table_rows.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using cvxtest::encrypt;
using cvxtest::file_exists;
using cvxtest::pattern;
using cvxtest::read_file;
using cvxtest::TempDir;
using cvxtest::write_file;
namespace fs = std::filesystem;

constexpr std::size_t kTrailer = cvx::format::trailer;
constexpr std::size_t kBlock = cvx::format::keystream;
constexpr std::size_t kReadRun = cvx::tuning::read_run;
constexpr std::size_t kDecipherRun = cvx::tuning::decipher_run;

void expect_throws(const std::function<void()> &call, const std::string &message)
{
    EXPECT_EQ(cvxtest::error_of(call), message);
}

TEST(FileOps, RoundTripAtEveryInterestingLength)
{
    TempDir dir;
    // Around the trailer, a keystream block, the file that fills one read
    // run and the first one past it, and past the deciphering run.
    for (std::size_t n : {std::size_t(0), std::size_t(1), kTrailer - 1, kTrailer, kTrailer + 1, kBlock, kBlock + 1,
                          kReadRun - kTrailer, kReadRun - kTrailer + 1, kReadRun, std::size_t(300000),
                          kDecipherRun + 1}) {
        SCOPED_TRACE(n);
        const std::string plain = pattern(n, static_cast<std::uint32_t>(n) + 1);
        write_file(dir.file("plain"), plain);
        CorvexDataManager::EncryptFile(dir.file("plain"), dir.file("enc"));
        EXPECT_EQ(read_file(dir.file("enc")), encrypt(plain));
        EXPECT_TRUE(CorvexDataManager::VerifyFile(dir.file("enc")));
        CorvexDataManager::DecryptFile(dir.file("enc"), dir.file("dec"));
        EXPECT_EQ(read_file(dir.file("dec")), plain);
        std::stringstream loaded;
        CorvexDataManager::LoadEncryptedFile(dir.file("enc"), loaded);
        EXPECT_EQ(loaded.str(), plain);
    }
}

// A file of over 4 GiB, sparse but for its trailer, is verified and
// deciphered through to its end: with a 32-bit size_t and long (i386) too,
// sizes and offsets of files are 64 bits. An offset of 32 bits would refuse it at the
// open; a size or position cut to 32 bits would digest a few KiB of it, or
// take its trailer from the wrong place, and the check would fail.
TEST(FileOps, AFileOverFourGiBIsReadToItsEnd)
{
#ifdef CVX_TEST_EMULATED
    GTEST_SKIP() << "digesting and deciphering 4 GiB under qemu-user takes minutes";
#endif
    static_assert(sizeof(off_t) == 8, "file offsets of 64 bits");
    const off_t body = (off_t{1} << 32) + 4096 + 7;
    // The trailer: the SHA-1 of the zeros before it.
    sha1_ctx ctx;
    sha1_init(&ctx);
    const std::vector<unsigned char> zeros(1 << 20, 0);
    for (off_t left = body; left > 0;) {
        const std::size_t piece = left < off_t(zeros.size()) ? static_cast<std::size_t>(left) : zeros.size();
        sha1_write(&ctx, zeros.data(), piece);
        left -= off_t(piece);
    }
    std::uint8_t trailer[cvx::format::trailer];
    sha1_result(&ctx, trailer);

    TempDir dir;
    const std::string big = dir.file("big");
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const bool written = ::pwrite(fd, trailer, sizeof trailer, body) == static_cast<ssize_t>(sizeof trailer);
    ::close(fd);
    ASSERT_TRUE(written);
    // Both passes: the one that verifies, and the one that deciphers.
    EXPECT_NO_THROW(CorvexDataManager::DecryptFile(big, "/dev/null"));
}

TEST(FileOps, ExistingOutputIsReplacedWhole)
{
    TempDir dir;
    write_file(dir.file("plain"), "short");
    write_file(dir.file("enc"), std::string(10000, 'o'));
    CorvexDataManager::EncryptFile(dir.file("plain"), dir.file("enc"));
    EXPECT_EQ(fs::file_size(dir.file("enc")), 25u);
    write_file(dir.file("dec"), std::string(10000, 'o'));
    CorvexDataManager::DecryptFile(dir.file("enc"), dir.file("dec"));
    EXPECT_EQ(read_file(dir.file("dec")), "short");
}

TEST(FileOps, MissingInputThrowsAndCreatesNothing)
{
    TempDir dir;
    const std::string missing = dir.file("missing");
    const std::string msg = "error while opening input file: " + missing + ": No such file or directory";
    expect_throws([&] { CorvexDataManager::EncryptFile(missing, dir.file("out")); }, msg);
    expect_throws([&] { CorvexDataManager::DecryptFile(missing, dir.file("out")); }, msg);
    std::stringstream out("untouched");
    expect_throws([&] { CorvexDataManager::LoadEncryptedFile(missing, out); }, msg);
    EXPECT_EQ(out.str(), "untouched");
    EXPECT_FALSE(file_exists(dir.file("out")));
    EXPECT_FALSE(CorvexDataManager::VerifyFile(missing));

    expect_throws([&] { CorvexDataManager::EncryptFile("", dir.file("out")); },
                  "error while opening input file: : No such file or directory");
    EXPECT_FALSE(CorvexDataManager::VerifyFile(""));
}

TEST(FileOps, UnopenableOutputThrowsBeforeReading)
{
    TempDir dir;
    write_file(dir.file("plain"), "data");
    CorvexDataManager::EncryptFile(dir.file("plain"), dir.file("enc"));
    struct Case {
        std::string out, cause;
    };
    fs::create_directory(dir.file("subdir"));
    const Case cases[] = {
        {dir.file("no/such/dir/out"), "No such file or directory"},
        {dir.file("subdir"), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const auto &c : cases) {
        const std::string msg = "error while opening output file: " + c.out + ": " + c.cause;
        expect_throws([&] { CorvexDataManager::EncryptFile(dir.file("plain"), c.out); }, msg);
        expect_throws([&] { CorvexDataManager::DecryptFile(dir.file("enc"), c.out); }, msg);
    }
    EXPECT_FALSE(file_exists(dir.file("no")));
}

// An input that opens but cannot be read is refused at the open, before
// the output is even opened: an existing output keeps what it held, and a
// missing one is not created.
TEST(FileOps, AnInputThatCannotBeReadLeavesTheOutputAsItWas)
{
    TempDir dir;
    const struct {
        std::string path, cause;
    } inputs[] = {
        {dir.path(), "Is a directory"},
        {"/proc/self/mem", "Input/output error"},
        {dir.file("missing"), "No such file or directory"},
    };
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.path);
        const std::string msg = "error while opening input file: " + input.path + ": " + input.cause;
        for (const bool existing : {true, false}) {
            const std::string out = dir.file(existing ? "out" : "new");
            if (existing)
                write_file(out, "old text");
            expect_throws([&] { CorvexDataManager::EncryptFile(input.path, out); }, msg);
            expect_throws([&] { CorvexDataManager::DecryptFile(input.path, out); }, msg);
            if (existing)
                EXPECT_EQ(read_file(out), "old text");
            else
                EXPECT_FALSE(file_exists(out));
        }
        std::stringstream loaded("kept");
        expect_throws([&] { CorvexDataManager::LoadEncryptedFile(input.path, loaded); }, msg);
        EXPECT_EQ(loaded.str(), "kept");
        EXPECT_FALSE(CorvexDataManager::VerifyFile(input.path));
    }
}

// Memory that runs out at any allocation of a path operation, in turn from
// the first to the last, fails the operation before its output changes:
// the output keeps its text. A file of one read run and one deciphered in
// a second pass (support/fail_allocations.cpp).
TEST(FileOps, RunningOutOfMemoryLeavesTheOutputAsItWas)
{
    TempDir dir;
    const std::string out = dir.file("out");
    for (const std::size_t length : {std::size_t(100), kDecipherRun + kReadRun + 3}) {
        const std::string plain = pattern(length);
        const std::string encrypted = encrypt(plain);
        const std::string plain_path = dir.file("plain"), encrypted_path = dir.file("encrypted");
        write_file(plain_path, plain);
        write_file(encrypted_path, encrypted);
        const struct {
            const char *name;
            void (*run)(const std::string &, const std::string &);
            const std::string &in_path, &expected;
        } operations[] = {
            {"EncryptFile", CorvexDataManager::EncryptFile, plain_path, encrypted},
            {"DecryptFile", CorvexDataManager::DecryptFile, encrypted_path, plain},
        };
        for (const auto &operation : operations) {
            for (std::size_t allowed = 0;; ++allowed) {
                SCOPED_TRACE(std::string(operation.name) + " of " + std::to_string(length) +
                             " bytes, allocations allowed: " + std::to_string(allowed));
                write_file(out, "old text");
                bool out_of_memory = false;
                cvxtest::fail_allocation_after(allowed);
                try {
                    operation.run(operation.in_path, out);
                } catch (const std::exception &) {
                    // std::bad_alloc, or the host's own "sha1: no memory".
                    out_of_memory = true;
                } catch (...) {
                    cvxtest::allocation_failed();
                    throw;
                }
                const bool failed = cvxtest::allocation_failed();
                EXPECT_EQ(out_of_memory, failed);
                if (!failed) {
                    EXPECT_TRUE(read_file(out) == operation.expected);
                    break;
                }
                ASSERT_EQ(read_file(out), "old text");
            }
        }
    }
}

// A full device, and a file whose writes take nothing and report nothing
// (support/fail_writes.cpp), which would be tried again for ever.
TEST(FileOps, AWriteThatDoesNotReachTheDiskIsAnError)
{
    TempDir dir;
    const struct {
        std::string out;
        const char *cause;
        const char *variable; // the wrapper's, or nullptr
    } outputs[] = {
        {"/dev/full", "No space left on device", nullptr},
        {dir.file("out"), "Input/output error", "CVX_WRITE_NOTHING"},
    };
    for (const auto &output : outputs) {
        const std::string flush_failed = "error while writing output file: " + output.out + ": " + output.cause;
        struct Case {
            std::size_t plain;
            std::string encrypt_error;
        };
        // Small outputs stay buffered until the final flush; larger ones
        // meet the refusal at a block write already.
        const Case cases[] = {
            {0, flush_failed},
            {10, flush_failed},
            {100000, "error while writing 512 output bytes: " + std::string(output.cause)},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(output.out + ", " + std::to_string(c.plain));
            write_file(dir.file("plain"), pattern(c.plain));
            CorvexDataManager::EncryptFile(dir.file("plain"), dir.file("enc"));
            if (output.variable != nullptr)
                ::setenv(output.variable, output.out.c_str(), 1);
            expect_throws([&] { CorvexDataManager::EncryptFile(dir.file("plain"), output.out); }, c.encrypt_error);
            if (c.plain > 0)
                expect_throws([&] { CorvexDataManager::DecryptFile(dir.file("enc"), output.out); }, flush_failed);
            if (output.variable != nullptr)
                ::unsetenv(output.variable);
        }
    }
}

// The close of the output fails (the wrappers of support/fail_close.cpp):
// it reports an error after it was done, as a network file system reports a
// write that never reached the server; or no descriptor is left to keep the
// file reachable across it, which is found out at the open, before the
// output is emptied. Both operations report it, and the decrypt leaves no
// clear bytes behind. Descriptors that run out only while the file is
// written fail neither.
TEST(FileOps, AFailedCloseOfTheOutputIsAnError)
{
    TempDir dir;
    const std::string out = dir.file("out");
    // What the output holds after each operation: "old" what it held
    // before, "" nothing, "result" what the operation makes.
    const struct {
        const char *variable;
        const char *error; // "" for none
        const char *decrypt_leaves, *encrypt_leaves;
    } faults[] = {
        {"CVX_FAIL_CLOSE", "error while writing output file: {out}: Input/output error", "", "result"},
        {"CVX_FAIL_DUPLICATE", "error while opening output file: {out}: Too many open files", "old", "old"},
        {"CVX_FAIL_LATE_DUPLICATE", "", "result", "result"},
    };
    for (const auto &fault : faults) {
        // Small outputs reach the file only at the close; larger ones before.
        for (const std::size_t n : {std::size_t{10}, std::size_t{300000}}) {
            SCOPED_TRACE(std::string(fault.variable) + ", " + std::to_string(n));
            std::string error = fault.error;
            if (!error.empty())
                error.replace(error.find("{out}"), 5, out);
            const std::string plain = pattern(n, 8);
            write_file(dir.file("plain"), plain);
            write_file(dir.file("enc"), encrypt(plain));
            const auto leaves = [](const std::string &what, const std::string &result) {
                return what == "old" ? std::string("old text") : what == "result" ? result : std::string();
            };
            const auto with_fault = [&](const std::function<void()> &call) {
                write_file(out, "old text");
                ::setenv(fault.variable, out.c_str(), 1);
                const std::string got = cvxtest::error_of(call);
                ::unsetenv(fault.variable);
                return got;
            };
            EXPECT_EQ(with_fault([&] { CorvexDataManager::DecryptFile(dir.file("enc"), out); }), error);
            EXPECT_TRUE(read_file(out) == leaves(fault.decrypt_leaves, plain)) << "no clear bytes after a failure";
            EXPECT_EQ(with_fault([&] { CorvexDataManager::EncryptFile(dir.file("plain"), out); }), error);
            EXPECT_TRUE(read_file(out) == leaves(fault.encrypt_leaves, encrypt(plain))) << "what was enciphered stays";
        }
    }
}

// Emptying the output (support/fail_writes.cpp), at the start and after a
// failed decrypt (its close fails here): an interrupted truncation is tried
// again; one that fails is reported, at the start before anything of the
// output changed, after a failure beside the failure itself.
TEST(FileOps, EmptyingTheOutputIsCheckedAndRetried)
{
    TempDir dir;
    const std::string out = dir.file("out");
    const std::string plain = pattern(300000, 10);
    write_file(dir.file("plain"), plain);
    write_file(dir.file("enc"), encrypt(plain));
    const std::string close_failed = "error while writing output file: " + out + ": Input/output error";
    const struct {
        const char *name;
        const char *truncation;  // how ftruncate of the output fails
        bool close_fails;
        std::string before;      // what the output holds before
        std::string decrypt_error, decrypt_leaves;
    } rows[] = {
        {"interrupted at the start", "CVX_INTERRUPT_TRUNCATE", false, "old text", "", plain},
        {"interrupted after a failure", "CVX_INTERRUPT_TRUNCATE", true, "", close_failed, ""},
        {"failing at the start", "CVX_FAIL_TRUNCATE", false, "old text",
         "error while opening output file: " + out + ": Input/output error", "old text"},
        {"failing after a failure", "CVX_FAIL_TRUNCATE", true, "",
         close_failed + "; the output could not be emptied: Input/output error", plain},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        write_file(out, row.before);
        ::setenv(row.truncation, out.c_str(), 1);
        if (row.close_fails)
            ::setenv("CVX_FAIL_CLOSE", out.c_str(), 1);
        const std::string error = cvxtest::error_of([&] { CorvexDataManager::DecryptFile(dir.file("enc"), out); });
        ::unsetenv(row.truncation);
        ::unsetenv("CVX_FAIL_CLOSE");
        EXPECT_EQ(error, row.decrypt_error);
        EXPECT_TRUE(read_file(out) == row.decrypt_leaves) << read_file(out).size() << " bytes left";
    }
}

// A terminal whose other end hangs up while the operation waits for its
// first bytes cannot be read: the operation fails as for an input that
// cannot be opened, and an output it created is removed again, while one
// that held text keeps it. So does an output that cannot be held by its
// second descriptor (support/fail_close.cpp).
TEST(FileOps, AnInputOrOutputThatFailsBeforeTheOutputChangesLeavesNoNewOutput)
{
    using namespace std::chrono_literals;
    TempDir dir;
    const std::string out = dir.file("out");
    write_file(dir.file("plain"), "plain text");
    write_file(dir.file("enc"), encrypt("plain text"));
    const struct {
        const char *name;
        void (*run)(const std::string &, const std::string &);
        std::string in_path;
    } operations[] = {
        {"EncryptFile", CorvexDataManager::EncryptFile, dir.file("plain")},
        {"DecryptFile", CorvexDataManager::DecryptFile, dir.file("enc")},
    };
    for (const auto &operation : operations) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(operation.name) + (existing ? " into a file with text" : " into a new file"));
            const auto prepare = [&] {
                if (existing)
                    write_file(out, "old text");
                else
                    ::unlink(out.c_str());
            };
            const auto expect_left = [&] {
                if (existing)
                    EXPECT_EQ(read_file(out), "old text");
                else
                    EXPECT_FALSE(file_exists(out));
            };

            prepare();
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master, 0) << std::strerror(errno);
            ASSERT_EQ(::grantpt(master), 0);
            ASSERT_EQ(::unlockpt(master), 0);
            const std::string terminal = ::ptsname(master);
            cvxtest::BoundedThread hang_up([master] {
                std::this_thread::sleep_for(500ms);
                ::close(master);
            });
            const std::string error = cvxtest::error_of([&] { operation.run(terminal, out); });
            hang_up.join("the hang-up of the terminal");
            EXPECT_EQ(error, "error while opening input file: " + terminal + ": Input/output error");
            expect_left();

            prepare();
            // Named by path, so that the wrapper finds the file once it is made.
            ::setenv("CVX_FAIL_DUPLICATE", out.c_str(), 1);
            const std::string held = cvxtest::error_of([&] { operation.run(operation.in_path, out); });
            ::unsetenv("CVX_FAIL_DUPLICATE");
            EXPECT_EQ(held, "error while opening output file: " + out + ": Too many open files");
            expect_left();
        }
    }
}

// Exactly one or two descriptors to spare: the output cannot be opened, or
// not held by its second descriptor. Run in a child, which alone carries the
// limit; each line says what one operation threw and what the output held
// after it.
TEST(FileOps, AnOutputThatCannotBeHeldIsLeftAsItWas)
{
#ifdef CVX_TEST_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own (the undefined-behaviour checks open a "
                    "pipe to test memory), which no descriptor limit can leave it";
#endif
    TempDir dir;
    const std::string out = dir.file("out");
    write_file(dir.file("plain"), "plain text");
    write_file(dir.file("enc"), encrypt("plain text"));
    const cvxtest::ChildRun run = cvxtest::run_in_child([&] {
        for (const int spare : {1, 2}) {
            write_file(out, "old text");
            rlimit old;
            ::getrlimit(RLIMIT_NOFILE, &old);
            const rlimit limit{256, old.rlim_max};
            ::setrlimit(RLIMIT_NOFILE, &limit);
            // Every descriptor below the limit taken, then `spare` given back.
            std::vector<int> taken;
            for (int fd; (fd = ::fcntl(2, F_DUPFD_CLOEXEC, 0)) >= 0;)
                taken.push_back(fd);
            for (int i = 0; i < spare; ++i) {
                ::close(taken.back());
                taken.pop_back();
            }
            const std::string encrypted = cvxtest::error_of([&] { CorvexDataManager::EncryptFile(dir.file("plain"), out); });
            const std::string decrypted = cvxtest::error_of([&] { CorvexDataManager::DecryptFile(dir.file("enc"), out); });
            for (const int fd : taken)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &old);
            std::fprintf(stderr, "%s; %s; %s\n", encrypted.c_str(), decrypted.c_str(), read_file(out).c_str());
        }
        return 0;
    });
    EXPECT_EQ(run.status, 0) << run;
    const std::string line = "error while opening output file: " + out + ": Too many open files";
    EXPECT_EQ(run.err, line + "; " + line + "; old text\n" + line + "; " + line + "; old text\n");
}

// A regular file that takes only part of the last writes (a file-size limit
// here, a full disk elsewhere): the deciphered output must still be left
// empty, not cut short. Run in a child, which alone carries the limit.
TEST(FileOps, AFailedLastWriteOfADecryptStillLeavesAnEmptyOutput)
{
    TempDir dir;
    for (const std::size_t n : {std::size_t{1000}, cvx::tuning::read_run + 5000}) {
        SCOPED_TRACE(n);
        write_file(dir.file("enc"), encrypt(pattern(n, 9)));
        write_file(dir.file("dec"), "");
        // The limit binds regular files only, not the pipe of the child's
        // standard error.
        const cvxtest::ChildRun run = cvxtest::run_in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const std::string error = cvxtest::error_of(
                [&] { CorvexDataManager::DecryptFile(dir.file("enc"), dir.file("dec")); });
            return std::fputs(error.c_str(), stderr) >= 0 ? 0 : 1;
        });
        ASSERT_EQ(run.status, 0) << run;
        EXPECT_EQ(run.err, "error while writing output file: " + dir.file("dec") + ": File too large");
        EXPECT_EQ(read_file(dir.file("dec")).size(), 0u) << "no cut-short plaintext";
    }
}

TEST(FileOps, InputAndOutputNamingOneFileAreRefusedBeforeTruncation)
{
    TempDir dir;
    const std::string plain = pattern(3000, 1);
    write_file(dir.file("f"), plain);
    fs::create_symlink(dir.file("f"), dir.file("link"));
    fs::create_hard_link(dir.file("f"), dir.file("hard"));
    for (const std::string &other : {dir.file("f"), dir.file("link"), dir.file("hard"), dir.path() + "/./f"}) {
        expect_throws([&] { CorvexDataManager::EncryptFile(dir.file("f"), other); },
                      "input and output are the same file: " + other);
        expect_throws([&] { CorvexDataManager::DecryptFile(other, dir.file("f")); },
                      "input and output are the same file: " + dir.file("f"));
    }
    EXPECT_EQ(read_file(dir.file("f")), plain);

    // Devices are not regular files and are not refused.
    CorvexDataManager::EncryptFile("/dev/null", "/dev/null");
}

// In a child: moves it into a mount namespace of its own, through a user
// namespace where it lacks the right to make one directly; "" or why it
// cannot.
std::string enter_mount_namespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const int err = errno;
        const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
        const auto put = [](const char *path, const std::string &text) {
            std::ofstream out(path);
            return static_cast<bool>(out << text << std::flush);
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + uid + " 1") || !put("/proc/self/gid_map", "0 " + gid + " 1"))
            return std::string("cannot make a mount namespace: ") + std::strerror(err);
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    return "";
}

// In a child: two files with one inode number, on two fresh tmpfs mounts,
// each the first file made there; writes to standard error what each path
// operation from one to the other did.
int copy_between_twin_inodes(const std::string &dir)
{
    const std::string a = dir + "/a", b = dir + "/b";
    std::string why = enter_mount_namespace();
    for (const std::string &mount_point : {a, b})
        if (why.empty() && ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
            why = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return cvxtest::kChildCannotRun;
    }
    const std::string plain = pattern(3000, 8);
    write_file(a + "/f", plain);
    write_file(b + "/f", "old content");
    struct stat in_a, in_b;
    if (::stat((a + "/f").c_str(), &in_a) != 0 || ::stat((b + "/f").c_str(), &in_b) != 0 ||
        in_a.st_ino != in_b.st_ino || in_a.st_dev == in_b.st_dev) {
        std::fprintf(stderr, "the first files of two fresh tmpfs mounts got inode numbers %lu and %lu\n",
                     static_cast<unsigned long>(in_a.st_ino), static_cast<unsigned long>(in_b.st_ino));
        return cvxtest::kChildCannotRun;
    }
    const auto outcome = [](const std::string &error, bool written) {
        return !error.empty() ? error : written ? std::string("written") : std::string("wrong bytes written");
    };
    const std::string encrypted = cvxtest::error_of([&] { CorvexDataManager::EncryptFile(a + "/f", b + "/f"); });
    std::fprintf(stderr, "EncryptFile: %s\n", outcome(encrypted, read_file(b + "/f") == encrypt(plain)).c_str());
    write_file(a + "/f", "old content");
    const std::string decrypted = cvxtest::error_of([&] { CorvexDataManager::DecryptFile(b + "/f", a + "/f"); });
    std::fprintf(stderr, "DecryptFile: %s\n", outcome(decrypted, read_file(a + "/f") == plain).c_str());
    return 0;
}

// An inode number names a file only on its own device.
TEST(FileOps, FilesWithOneInodeNumberOnTwoDevicesAreTwoFiles)
{
    TempDir dir;
    fs::create_directory(dir.file("a"));
    fs::create_directory(dir.file("b"));
    const cvxtest::ChildRun run = cvxtest::run_in_child([&] { return copy_between_twin_inodes(dir.path()); });
    if (run.status == cvxtest::kChildCannotRun)
        GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.err, "EncryptFile: written\nDecryptFile: written\n");
}

// In a child: an overlay whose upper directory holds a plain file and an
// encrypted one, and whose lower one a plain file that is copied up; the
// merged view shows each under another device number, the first two with
// the same inode number, the copied-up one with the lower file's. Writes to standard error what each path
// operation between the two names of one file did, and what the tool's
// check of standard output said of it, then whether the files survived.
int write_between_overlay_views(const std::string &dir)
{
    const std::string upper = dir + "/upper", merged = dir + "/merged";
    const std::string plain = pattern(3000, 11);
    // Made before the mount, so that the merged view finds them.
    write_file(upper + "/p.txt", plain);
    write_file(upper + "/d.cvx", encrypt(plain));
    write_file(dir + "/lower/c.txt", plain);
    std::string why = enter_mount_namespace();
    const std::string options = "lowerdir=" + dir + "/lower,upperdir=" + upper + ",workdir=" + dir + "/work";
    if (why.empty() && ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
        why = "cannot mount an overlay: " + std::string(std::strerror(errno));
    struct stat in_upper, in_merged;
    if (why.empty() && (::stat((upper + "/p.txt").c_str(), &in_upper) != 0 ||
                        ::stat((merged + "/p.txt").c_str(), &in_merged) != 0 || in_upper.st_ino != in_merged.st_ino ||
                        in_upper.st_dev == in_merged.st_dev))
        why = "the overlay does not show its upper files under their inode numbers and a device of its own";
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return cvxtest::kChildCannotRun;
    }
    const auto report = [](const char *what, const std::string &error) {
        std::fprintf(stderr, "%s: %s\n", what, error.empty() ? "written" : error.c_str());
    };
    // Opened for writing, the lower file is copied up; the merged view goes
    // on showing the lower file's inode number.
    const int copied_up = ::open((merged + "/c.txt").c_str(), O_WRONLY | O_CLOEXEC);
    if (copied_up < 0 || ::close(copied_up) != 0) {
        std::fprintf(stderr, "cannot copy a lower file up: %s\n", std::strerror(errno));
        return 1;
    }
    report("EncryptFile of a copied-up file",
           cvxtest::error_of([&] { CorvexDataManager::EncryptFile(upper + "/c.txt", merged + "/c.txt"); }));
    report("EncryptFile", cvxtest::error_of([&] { CorvexDataManager::EncryptFile(upper + "/p.txt", merged + "/p.txt"); }));
    report("EncryptFile back",
           cvxtest::error_of([&] { CorvexDataManager::EncryptFile(merged + "/p.txt", upper + "/p.txt"); }));
    report("DecryptFile", cvxtest::error_of([&] { CorvexDataManager::DecryptFile(upper + "/d.cvx", merged + "/d.cvx"); }));
    // As the tool deciphers into standard output opened by `>>`.
    report("to standard output", cvxtest::error_of([&] {
               cvx::InputFile in;
               in.open(upper + "/d.cvx");
               const int appending = ::open((merged + "/d.cvx").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
               cvx::OutputFile out;
               try {
                   out.adopt(appending, "/dev/stdout", in);
               } catch (...) {
                   ::close(appending);
                   throw;
               }
           }));
    const bool kept = read_file(upper + "/p.txt") == plain && read_file(upper + "/d.cvx") == encrypt(plain) &&
                      read_file(upper + "/c.txt") == plain;
    std::fprintf(stderr, "%s\n", kept ? "both files kept" : "a file was changed");
    return 0;
}

// One file seen through a stacking file system under two device numbers.
TEST(FileOps, OneFileUnderTwoDeviceNumbersIsStillOneFile)
{
    TempDir dir;
    for (const char *sub : {"lower", "upper", "work", "merged"})
        fs::create_directory(dir.file(sub));
    const cvxtest::ChildRun run = cvxtest::run_in_child([&] { return write_between_overlay_views(dir.path()); });
    if (run.status == cvxtest::kChildCannotRun)
        GTEST_SKIP() << run.err;
    EXPECT_EQ(run.status, 0) << run;
    const std::string same = "input and output are the same file: ";
    EXPECT_EQ(run.err, "EncryptFile of a copied-up file: " + same + dir.file("merged/c.txt") +
                           "\nEncryptFile: " + same + dir.file("merged/p.txt") + "\nEncryptFile back: " + same +
                           dir.file("upper/p.txt") + "\nDecryptFile: " + same + dir.file("merged/d.cvx") +
                           "\nto standard output: " + same + "/dev/stdout\nboth files kept\n");
}

// The judgement itself, on what fstat says of two regular files.
TEST(FileOps, TwoStatsAreOneFileWhenDeviceAndInodeOrEverythingElseAgree)
{
    struct stat base = {};
    base.st_mode = S_IFREG | 0644;
    base.st_dev = 41;
    base.st_ino = 1000;
    base.st_size = 3000;
    base.st_mtim = {1700000000, 123456789};
    base.st_ctim = {1700000001, 987654321};
    const struct {
        const char *name;
        void (*change)(struct stat &);
        bool one;
    } rows[] = {
        {"the same stat", [](struct stat &) {}, true},
        {"the same device and inode, other times", [](struct stat &st) { st.st_ctim.tv_nsec += 1; st.st_size = 1; }, true},
        {"another inode on the same device", [](struct stat &st) { st.st_ino += 1; }, false},
        {"another device, all else the same", [](struct stat &st) { st.st_dev = 42; }, true},
        {"another device and size", [](struct stat &st) { st.st_dev = 42; st.st_size += 1; }, false},
        {"another device and change time", [](struct stat &st) { st.st_dev = 42; st.st_ctim.tv_nsec -= 1; }, false},
        {"another device and modification time", [](struct stat &st) { st.st_dev = 42; st.st_mtim.tv_sec += 1; }, false},
        // A file copied up from an overlay's lower layer shows the lower
        // file's inode number in the merged view.
        {"another device and inode", [](struct stat &st) { st.st_dev = 42; st.st_ino += 1; }, true},
        {"another device and owner", [](struct stat &st) { st.st_dev = 42; st.st_uid += 1; }, false},
        {"another device and group", [](struct stat &st) { st.st_dev = 42; st.st_gid += 1; }, false},
        {"another device and permissions", [](struct stat &st) { st.st_dev = 42; st.st_mode = S_IFREG | 0600; }, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        struct stat other = base;
        row.change(other);
        EXPECT_EQ(cvx::one_file(base, other), row.one);
        EXPECT_EQ(cvx::one_file(other, base), row.one);
    }
}

TEST(FileOps, APipeCanBeEncipheredAndVerifiedButNotDeciphered)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = pattern(50000, 2);
    const std::string file = encrypt(plain);
    // The writer's open waits for a reader: an operation that never opens
    // the FIFO ends the test at the join.
    auto feed = [&](const std::string &data) {
        return std::make_unique<cvxtest::BoundedThread>([&fifo, data] {
            std::ofstream w(fifo, std::ios::binary);
            w.write(data.data(), static_cast<std::streamsize>(data.size()));
        });
    };

    auto t = feed(plain);
    CorvexDataManager::EncryptFile(fifo, dir.file("enc"));
    t->join("the FIFO's writer for EncryptFile");
    EXPECT_EQ(read_file(dir.file("enc")), file);

    t = feed(file);
    EXPECT_TRUE(CorvexDataManager::VerifyFile(fifo));
    t->join("the FIFO's writer for VerifyFile");

    t = feed(file);
    expect_throws([&] { CorvexDataManager::DecryptFile(fifo, dir.file("dec")); },
                  "error while rewinding input: Illegal seek");
    t->join("the FIFO's writer for DecryptFile");
    EXPECT_EQ(read_file(dir.file("dec")), "");

    // The load refuses what is not a regular file before it could block.
    std::stringstream loaded;
    expect_throws([&] { CorvexDataManager::LoadEncryptedFile(fifo, loaded); },
                  "error while opening input file: " + fifo + ": not a regular file");
    EXPECT_EQ(loaded.str(), "");
}

// A handler of SIGUSR1 installed without SA_RESTART, so that a read() it
// interrupts fails with EINTR instead of going on; the disposition that was
// there comes back with the object.
class InterruptingSignal {
public:
    InterruptingSignal()
    {
        caught_ = 0;
        struct sigaction action = {};
        action.sa_handler = [](int) { ++caught_; };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed_ = ::sigaction(SIGUSR1, &action, &old_) == 0;
    }
    ~InterruptingSignal()
    {
        if (installed_)
            ::sigaction(SIGUSR1, &old_, nullptr);
    }
    InterruptingSignal(const InterruptingSignal &) = delete;
    InterruptingSignal &operator=(const InterruptingSignal &) = delete;
    bool installed() const { return installed_; }
    // Sends the signal to `thread` and waits until its handler has run there,
    // which is after the interrupted call returned; "" or what went wrong.
    static std::string interrupt(pthread_t thread)
    {
        const int before = caught_;
        if (::pthread_kill(thread, SIGUSR1) != 0)
            return "the signal could not be sent";
        if (!cvxtest::wait_until([before] { return caught_ != before; }))
            return "the signal's handler did not run";
        return "";
    }

private:
    static std::atomic<int> caught_;
    struct sigaction old_ = {};
    bool installed_ = false;
};

std::atomic<int> InterruptingSignal::caught_{0};

// How the bytes of a FIFO arrive: the first 777 of them, then, once the
// reader waits in read() for more, the rest, with or without a signal that
// interrupts that read in between.
struct Delivery {
    const char *name;
    bool interrupted;
};

void PrintTo(const Delivery &delivery, std::ostream *os)
{
    *os << delivery.name;
}

// A path operation that reads a FIFO to its end: what it is fed, and its
// check of the result.
struct FifoReader {
    const char *name;
    std::string (*input)(const std::string &plain);
    void (*read_and_check)(const std::string &fifo, const std::string &plain, const TempDir &dir);
};

void PrintTo(const FifoReader &reader, std::ostream *os)
{
    *os << reader.name;
}

const FifoReader kFifoReaders[] = {
    {"EncryptFile", [](const std::string &plain) { return plain; },
     [](const std::string &fifo, const std::string &plain, const TempDir &dir) {
         CorvexDataManager::EncryptFile(fifo, dir.file("enc"));
         EXPECT_TRUE(read_file(dir.file("enc")) == encrypt(plain)) << "every byte enciphered, then the trailer";
     }},
    {"VerifyFile", [](const std::string &plain) { return encrypt(plain); },
     [](const std::string &fifo, const std::string &, const TempDir &) {
         EXPECT_TRUE(CorvexDataManager::VerifyFile(fifo)) << "every byte hashed, the trailer last";
     }},
};

// A pause in the input, or a signal in that pause, is not its end.
class FifoInPieces : public testing::TestWithParam<std::tuple<Delivery, FifoReader>> {};

#ifdef CVX_TEST_EMULATED
// Why the tests that wait for a thread to sleep in a call skip there.
constexpr const char *kCallsUnseen = "under qemu-user, /proc/PID/syscall shows the emulator's own calls by "
                                     "this machine's numbers, so a wait in read() or write() cannot be seen";
#endif

TEST_P(FifoInPieces, EveryByteIsRead)
{
#ifdef CVX_TEST_EMULATED
    GTEST_SKIP() << kCallsUnseen;
#endif
    const bool interrupted = std::get<0>(GetParam()).interrupted;
    const FifoReader &reader = std::get<1>(GetParam());
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = pattern(50000, 3);
    InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());

    const pid_t reading_task = static_cast<pid_t>(::syscall(SYS_gettid));
    const pthread_t reading_thread = ::pthread_self();
    std::string writer_failed;
    std::thread writer([&] {
        const int fd = cvxtest::open_fifo_for_writing(fifo);
        std::function<std::string()> between;
        if (interrupted)
            between = [reading_thread] { return InterruptingSignal::interrupt(reading_thread); };
        writer_failed = cvxtest::write_in_pieces(fd, reader.input(plain), 777, reading_task, between);
    });
    // Caught, so that the writer is joined whatever the reading did. Its
    // every wait is bounded, and may still run when the join begins: a
    // bounded join could end the program before its message.
    const std::string error = cvxtest::error_of([&] { reader.read_and_check(fifo, plain, dir); });
    writer.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(writer_failed, "");
}

const Delivery kDeliveries[] = {{"WithAPause", false}, {"InterruptedInThePause", true}};

INSTANTIATE_TEST_SUITE_P(Table, FifoInPieces,
                         testing::Combine(testing::ValuesIn(kDeliveries), testing::ValuesIn(kFifoReaders)),
                         cvxtest::RowName());

// A path operation that writes into a FIFO more than it holds: what it
// reads, and what the FIFO must deliver.
struct FifoWriter {
    const char *name;
    void (*write)(const std::string &fifo, const TempDir &dir);
    std::string (*expected)(const std::string &plain);
};

void PrintTo(const FifoWriter &writer, std::ostream *os)
{
    *os << writer.name;
}

const FifoWriter kFifoWriters[] = {
    {"EncryptFile", [](const std::string &fifo, const TempDir &dir) { CorvexDataManager::EncryptFile(dir.file("plain"), fifo); },
     [](const std::string &plain) { return encrypt(plain); }},
    {"DecryptFile", [](const std::string &fifo, const TempDir &dir) { CorvexDataManager::DecryptFile(dir.file("enc"), fifo); },
     [](const std::string &plain) { return plain; }},
};

// A reader that takes its time, or a signal while the writer waits for it
// with the FIFO full, is no failed write: the write is made again.
class FifoOutInPieces : public testing::TestWithParam<std::tuple<Delivery, FifoWriter>> {};

TEST_P(FifoOutInPieces, EveryByteIsWritten)
{
#ifdef CVX_TEST_EMULATED
    GTEST_SKIP() << kCallsUnseen;
#endif
    const bool interrupted = std::get<0>(GetParam()).interrupted;
    const FifoWriter &writer = std::get<1>(GetParam());
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = pattern(3 << 20, 12);
    write_file(dir.file("plain"), plain);
    write_file(dir.file("enc"), encrypt(plain));
    InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());

    const pid_t writing_task = static_cast<pid_t>(::syscall(SYS_gettid));
    const pthread_t writing_thread = ::pthread_self();
    std::string reader_failed, delivered;
    std::thread reader([&] {
        std::function<std::string()> between;
        // Twice: a write that took part of its bytes returns their count,
        // and the next one, with the FIFO still full, fails with EINTR.
        if (interrupted) {
            between = [writing_task, writing_thread] {
                std::string failed = InterruptingSignal::interrupt(writing_thread);
                if (failed.empty() && !cvxtest::wait_until_sleeping_in(writing_task, SYS_write))
                    failed = "the writer did not wait in write() again";
                return failed.empty() ? InterruptingSignal::interrupt(writing_thread) : failed;
            };
        }
        reader_failed = cvxtest::read_in_pieces(fifo, writing_task, between, delivered);
    });
    const std::string error = cvxtest::error_of([&] { writer.write(fifo, dir); });
    // Every wait of the reader's is bounded, and may still run when the join
    // begins: a bounded join could end the program before its message.
    reader.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(reader_failed, "");
    EXPECT_TRUE(delivered == writer.expected(plain)) << delivered.size() << " bytes delivered";
}

INSTANTIATE_TEST_SUITE_P(Table, FifoOutInPieces,
                         testing::Combine(testing::ValuesIn(kDeliveries), testing::ValuesIn(kFifoWriters)),
                         cvxtest::RowName());

// The descriptors open now, and whether each is close-on-exec.
std::map<int, bool> open_descriptors()
{
    std::map<int, bool> open;
    for (int fd = 0; fd < 1024; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            open[fd] = (flags & FD_CLOEXEC) != 0;
    }
    return open;
}

// What is wrong with the descriptors opened since `before`, other than
// `own`: "" when each sits above 2 and is close-on-exec and there are at
// least `expected` of them.
std::string descriptor_faults(const std::map<int, bool> &before, int own, std::size_t expected)
{
    std::string faults;
    std::size_t found = 0;
    for (const auto &fd : open_descriptors()) {
        if (before.count(fd.first) != 0 || fd.first == own)
            continue;
        ++found;
        if (fd.first <= 2)
            faults += "descriptor " + std::to_string(fd.first) + " is a standard one; ";
        if (!fd.second)
            faults += "descriptor " + std::to_string(fd.first) + " is not close-on-exec; ";
    }
    if (found < expected)
        faults += std::to_string(found) + " descriptors found, " + std::to_string(expected) + " expected; ";
    return faults;
}

// While an operation waits on a FIFO, every descriptor it opened is
// close-on-exec and none is a standard one; with those closed, as a host
// may run, another thread's write to standard output fails instead of
// landing in a file. Returns what was wrong.
std::string check_descriptors_while_waiting(const std::string &dir, bool standard_closed)
{
    const std::string fifo = dir + "/fifo", plain = pattern(3 << 20, 13);
    std::string faults;
    const auto stray_write = [&faults, standard_closed] {
        if (standard_closed && (::write(1, "LOG LINE\n", 9) >= 0 || errno != EBADF))
            faults += "a write to standard output did not fail as on a closed descriptor; ";
    };
    const pid_t task = static_cast<pid_t>(::syscall(SYS_gettid));
    // Encrypting from the FIFO: the input, and both descriptors of the
    // output, while it waits for the rest of the input.
    std::map<int, bool> before = open_descriptors();
    std::thread feeder([&] {
        const int fd = cvxtest::open_fifo_for_writing(fifo);
        const std::string failed = cvxtest::write_in_pieces(fd, plain, 1000, task, [&] {
            faults += descriptor_faults(before, fd, 3);
            stray_write();
            return std::string();
        });
        faults += failed;
    });
    faults += cvxtest::error_of([&] { CorvexDataManager::EncryptFile(fifo, dir + "/enc"); });
    // Every wait of the feeder's is bounded, and may still run when the
    // join begins: a bounded join could end the program before its message.
    feeder.join();
    if (read_file(dir + "/enc") != encrypt(plain))
        faults += "the encrypted file is not what the input makes; ";
    // Deciphering into the FIFO: the input, and the output while it waits
    // for the reader, whose own descriptor is counted too.
    before = open_descriptors();
    std::string delivered;
    std::thread drainer([&] {
        faults += cvxtest::read_in_pieces(fifo, task, [&] {
            faults += descriptor_faults(before, -1, 3);
            stray_write();
            return std::string();
        }, delivered);
    });
    faults += cvxtest::error_of([&] { CorvexDataManager::DecryptFile(dir + "/enc", fifo); });
    // Bounded in its every wait, as the feeder is.
    drainer.join();
    if (delivered != plain)
        faults += "the FIFO delivered " + std::to_string(delivered.size()) + " bytes, not the plaintext; ";
    return faults;
}

TEST(FileOps, TheLibrarysDescriptorsAreNeitherStandardNorInherited)
{
#ifdef CVX_TEST_EMULATED
    GTEST_SKIP() << kCallsUnseen;
#endif
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // In a child, which alone closes its standard descriptors; the report
    // goes where standard error went, on a descriptor above.
    const cvxtest::ChildRun run = cvxtest::run_in_child([&] {
        std::string faults = check_descriptors_while_waiting(dir.path(), false);
        const int report = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
        for (int fd = 0; fd <= 2; ++fd)
            ::close(fd);
        faults += check_descriptors_while_waiting(dir.path(), true);
        return ::write(report, faults.data(), faults.size()) == static_cast<ssize_t>(faults.size()) ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.err, "");
}

// A writer changes the file between the verifying and the deciphering pass:
// what was deciphered from it is not to be trusted, and the output is left
// empty, as after a failed verification.
TEST(FileOps, AnInputChangedBetweenThePassesLeavesAnEmptyOutput)
{
    TempDir dir;
    const std::string plain = pattern(200000, 5);
    const std::string file = encrypt(plain);
    const struct {
        const char *name;
        std::string content;
    } changes[] = {
        {"truncated", file.substr(0, 1000)},
        {"appended to", file + file},
        {"rewritten", encrypt(pattern(plain.size(), 6))},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        write_file(dir.file("enc"), file);
        write_file(dir.file("new"), change.content);
        ::setenv("CVX_CHANGE_ON_REWIND", dir.file("enc").c_str(), 1);
        ::setenv("CVX_CHANGE_TO", dir.file("new").c_str(), 1);
        expect_throws([&] { CorvexDataManager::DecryptFile(dir.file("enc"), dir.file("dec")); },
                      "input changed while it was being deciphered");
        EXPECT_EQ(std::getenv("CVX_CHANGE_ON_REWIND"), nullptr) << "the file was changed at the rewind";
        EXPECT_EQ(read_file(dir.file("dec")), "");
    }
    ::unsetenv("CVX_CHANGE_ON_REWIND");
}

// Loads into one stream, through either entry point: each adds its clear
// bytes at the put position, over what the stream held there.
struct AppendRow {
    const char *name;
    std::string initial;
    bool at_end;  // put position after `initial`, otherwise at 0
    std::vector<std::string> files;
};

void PrintTo(const AppendRow &row, std::ostream *os)
{
    *os << row.name;
}

struct EntryPoint {
    const char *name;
    // Loads `path` into `out`; true on success.
    bool (*load)(const std::string &path, std::stringstream &out);
};

void PrintTo(const EntryPoint &entry, std::ostream *os)
{
    *os << entry.name;
}

const EntryPoint kEntryPoints[] = {
    {"LoadEncryptedFile",
     [](const std::string &path, std::stringstream &out) {
         return cvxtest::error_of([&] { CorvexDataManager::LoadEncryptedFile(path, out); }).empty();
     }},
    {"CVX_LoadData", [](const std::string &path, std::stringstream &out) { return CVX_LoadData("plugin", path, out) == 1; }},
};

// The clear content of each file the rows name; "large" takes more than a
// read run.
const std::map<std::string, std::string> &clear_contents()
{
    static const std::map<std::string, std::string> contents = {
        {"first", "first,"}, {"second", "second"}, {"empty", ""}, {"ab", "ab"}, {"large", pattern(200000, 21)}};
    return contents;
}

const AppendRow kAppendRows[] = {
    {"IntoAFreshStreamOneAfterAnother", "", false, {"first", "empty", "second"}},
    {"ALargeFileThenASmallOne", "", false, {"large", "first"}},
    {"AfterTheTextAtTheEnd", "kept:", true, {"first", "second"}},
    {"OverTheTextAtPositionZero", "before", false, {"ab"}},
    {"PastTheTextAtPositionZero", "before", false, {"large", "ab"}},
};

class LoadAppends : public testing::TestWithParam<std::tuple<AppendRow, EntryPoint>> {};

TEST_P(LoadAppends, AtThePutPosition)
{
    const AppendRow &row = std::get<0>(GetParam());
    const EntryPoint &entry = std::get<1>(GetParam());
    TempDir dir;
    std::stringstream out(row.initial);
    if (row.at_end)
        out.seekp(0, std::ios::end);
    std::string expected = row.initial;
    std::size_t at = row.at_end ? row.initial.size() : 0;
    for (const std::string &name : row.files) {
        SCOPED_TRACE(name);
        const std::string &clear = clear_contents().at(name);
        write_file(dir.file(name), encrypt(clear));
        EXPECT_TRUE(entry.load(dir.file(name), out));
        expected.replace(at, std::min(clear.size(), expected.size() - at), clear);
        at += clear.size();
    }
    EXPECT_TRUE(out.str() == expected) << out.str().size() << " bytes, expected " << expected.size();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(out.tellp(), std::streampos(static_cast<std::streamoff>(at)));
}

INSTANTIATE_TEST_SUITE_P(Table, LoadAppends,
                         testing::Combine(testing::ValuesIn(kAppendRows), testing::ValuesIn(kEntryPoints)),
                         cvxtest::RowName());

TEST(FileOps, LoadRefusesAStreamThatIsNotGood)
{
    TempDir dir;
    write_file(dir.file("a"), encrypt("first,"));
    // Nothing could be added to such a stream; the refusal comes before the
    // file is opened, so a missing one gives the same message.
    for (const std::ios::iostate state :
         {std::ios::badbit, std::ios::failbit, std::ios::eofbit, std::ios::eofbit | std::ios::failbit}) {
        for (const std::string &path : {dir.file("a"), dir.file("missing")}) {
            SCOPED_TRACE(path);
            std::stringstream failed("text");
            failed.setstate(state);
            expect_throws([&] { CorvexDataManager::LoadEncryptedFile(path, failed); },
                          "error while writing the clear bytes of " + path + " to the output stream");
            EXPECT_EQ(failed.str(), "text");
            EXPECT_EQ(failed.rdstate(), state);
        }
    }
}

// A string stream fails when it cannot grow; such a load lost clear bytes and
// must not pass for a success.
TEST(FileOps, LoadIntoAStreamThatFailsOnTheWayIsAnError)
{
    TempDir dir;
    const std::string plain = pattern(300000, 4);
    write_file(dir.file("a"), encrypt(plain));
    // A caller's mask that names the refusal's state changes nothing: the
    // failure is still the library's own exception, and the mask is kept.
    for (const std::ios::iostate mask : {std::ios::goodbit, std::ios::badbit, std::ios::badbit | std::ios::failbit}) {
        for (std::size_t limit : {0, 1, 70000}) {
            SCOPED_TRACE(std::to_string(limit) + " bytes taken, mask " + std::to_string(mask));
            cvxtest::RefusingWriteBuf full(limit);
            std::stringstream out;
            out.std::ios::rdbuf(&full);
            out.exceptions(mask);
            expect_throws([&] { CorvexDataManager::LoadEncryptedFile(dir.file("a"), out); },
                          "error while writing the clear bytes of " + dir.file("a") + " to the output stream");
            EXPECT_EQ(full.written(), plain.substr(0, limit));
            EXPECT_TRUE(out.fail()) << "the failure is not cleared";
            EXPECT_EQ(out.exceptions(), mask);
            std::stringstream loaded;
            loaded.std::ios::rdbuf(&full);
            EXPECT_EQ(CVX_LoadData("plugin", dir.file("a"), loaded), 0);
        }
    }
}

} // namespace
