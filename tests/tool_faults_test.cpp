// corvex-dpk against damaged files and a kill: every damaged variant of a
// small file is rejected with nothing written, and an encryption killed
// midway leaves a file that the tool rejects.
#include "corvex-dpk.h"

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

// A writer changes the file between the tool's verifying and deciphering
// passes: into a file the output is left empty; to standard output the bytes
// already written cannot be called back, and the status says they are not
// to be trusted.
TEST(ToolInputChange, AFileChangedBetweenThePassesEndsWith255)
{
    TempDir dir;
    const std::string plain = cvxtest::pattern(200000, 27);
    const std::string enc = dir.file("enc"), out = dir.file("out");
    write_file(dir.file("new"), encrypt(cvxtest::pattern(plain.size(), 28)));
    ToolIo io;
    io.env = {{"LD_PRELOAD", CVX_CHANGE_ON_REWIND_PATH},
              {"CVX_CHANGE_ON_REWIND", enc},
              {"CVX_CHANGE_TO", dir.file("new")},
              cvxtest::sanitizer_behind_preload()};

    write_file(enc, encrypt(plain));
    const auto to_file = run_tool({"-m", "decrypt", "-i", enc, "-o", out}, io);
    EXPECT_EQ(to_file.status, 255) << to_file;
    EXPECT_EQ(to_file.err, "Exception: input changed while it was being deciphered.\n");
    EXPECT_EQ(read_file(out), "");

    write_file(enc, encrypt(plain));
    const auto to_stdout = run_tool({"-m", "decrypt", "-i", enc}, io);
    EXPECT_EQ(to_stdout.status, 255) << to_stdout;
    EXPECT_EQ(to_stdout.err, "Exception: input changed while it was being deciphered.\n");
    EXPECT_LE(to_stdout.out.size(), plain.size());
}

} // namespace
