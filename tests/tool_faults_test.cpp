// corvex-dpk against damaged files and a kill: every damaged variant of a
// small file is rejected with nothing written, and an encryption killed
// midway leaves a file that the tool rejects.
#include "corvex-dpk.h"

#include "sizes.h"
#include "support/deadline.h"
#include "support/kill_midway.h"
#include "support/table_rows.h"
#include "support/tool_files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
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
