// corvex-dpk started with standard descriptors closed, with and without a
// system log socket, and with a line-buffered or unbuffered standard
// output: the outcome is the same in every setting, nothing meant for one
// standard stream reaches another descriptor, and a write that failed is
// never a success.
#include "support/table_rows.h"
#include "support/tool_files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using cvxtest::ToolFiles;
using cvxtest::ToolIo;

const std::string kStdoutFailed = "Exception: error while writing output file: /dev/stdout: Bad file descriptor.\n";

std::string cannot_open(const char *what, const std::string &name)
{
    return "Exception: error while opening " + std::string(what) + " file: " + name + ": No such file or directory.\n";
}

// `closed` lists the descriptors closed at start ("0", "12", ...). Without
// a closed standard error, `err` is what it must hold exactly. Every text
// may hold the placeholders of ToolFiles::expand; `file_is` may also be
// kAbsent.
struct Row {
    const char *name;
    const char *closed;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out = "";
    std::string file = "";
    std::string file_is = "";
};

const Row kRows[] = {
    {"DecryptToClosedStdout", "1", {"-m", "decrypt", "-i", "{dir}/enc"}, 255, kStdoutFailed},
    {"VerifyToClosedStdout", "1", {"-m", "verify", "-i", "{dir}/enc"}, 255, kStdoutFailed},
    {"FailedVerifyToClosedStdout", "1", {"-m", "verify", "-i", "{dir}/damaged"}, 255, kStdoutFailed},
    {"HelpToClosedStdout", "1", {"-h"}, 255, kStdoutFailed},
    {"AllClosedDecryptToStdout", "012", {"-m", "decrypt", "-i", "{dir}/enc"}, 255, ""},
    {"AllClosedVerify", "012", {"-m", "verify", "-i", "{dir}/enc"}, 255, ""},
    // The names of a closed descriptor lead nowhere, whichever way spelt.
    {"DecryptIntoClosedStdoutByName", "1", {"-m", "decrypt", "-i", "{dir}/enc", "-o", "/dev/stdout"}, 255,
     cannot_open("output", "/dev/stdout")},
    {"EncryptIntoClosedStdoutByFdName", "1", {"-m", "encrypt", "-i", "{dir}/plain", "-o", "/dev/fd/1"}, 255,
     cannot_open("output", "/dev/fd/1")},
    {"DecryptIntoClosedStdoutByProcName", "1", {"-m", "decrypt", "-i", "{dir}/enc", "-o", "/proc/self/fd/1"}, 255,
     cannot_open("output", "/proc/self/fd/1")},
    {"EncryptFromClosedStdin", "0", {"-m", "encrypt", "-o", "{dir}/out"}, 255, cannot_open("input", "/dev/stdin"),
     "", "{dir}/out", cvxtest::kAbsent},
    {"VerifyClosedStdin", "0", {"-m", "verify"}, 1, "", "{failed}"},
    {"DecryptFromClosedStdinToStdout", "0", {"-m", "decrypt", "-i", "/dev/stdin"}, 255,
     cannot_open("input", "/dev/stdin")},
    {"DecryptFromClosedStdinToFile", "0", {"-m", "decrypt", "-i", "/proc/self/fd/0", "-o", "{dir}/out"}, 255,
     cannot_open("input", "/proc/self/fd/0"), "", "{dir}/out", cvxtest::kAbsent},
    {"ClosedStdinIsNotTakenForAConfiguration", "0", {"-c", "/dev/stdin", "-m", "verify", "-i", "{dir}/enc"}, 0, "", "{passed}"},
    {"DamagedWithClosedStderr", "2", {"-m", "decrypt", "-i", "{dir}/damaged", "-o", "{dir}/out"}, 255, "", "",
     "{dir}/out", ""},
    {"DecryptIntoClosedStderrByName", "2", {"-m", "decrypt", "-i", "{dir}/enc", "-o", "/dev/stderr"}, 255, ""},
    // Closed descriptors that the operation does not need change nothing.
    {"DecryptToFileWithOutputsClosed", "12", {"-m", "decrypt", "-i", "{dir}/enc", "-o", "{dir}/out"}, 0, "", "",
     "{dir}/out", "{plain}"},
    {"EncryptWithStdinClosed", "0", {"-m", "encrypt", "-i", "{dir}/plain", "-o", "{dir}/out"}, 0, "", "",
     "{dir}/out", "{enc}"},
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

// Whether the program finds a system log socket at /dev/log.
struct LogSetting {
    const char *name;
    bool with_log;
};

void PrintTo(const LogSetting &setting, std::ostream *os)
{
    *os << setting.name;
}

class ToolClosedDescriptors : public testing::TestWithParam<std::tuple<Row, LogSetting>> {};

TEST_P(ToolClosedDescriptors, EndTheSameWithOrWithoutALogSocket)
{
    const Row &row = std::get<0>(GetParam());
    const bool with_log = std::get<1>(GetParam()).with_log;
    if (with_log) {
        const std::string why = cvxtest::private_dev_unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    const ToolFiles files;
    const std::string closed = row.closed;
    ToolIo io;
    io.stdin_closed = closed.find('0') != std::string::npos;
    io.stdout_closed = closed.find('1') != std::string::npos;
    io.stderr_closed = closed.find('2') != std::string::npos;
    cvxtest::LogSocket log;
    if (with_log)
        io.dev_log = log.path();

    const auto run = files.run(row.args, io);
    EXPECT_EQ(run.status, row.status) << run;
    EXPECT_EQ(run.err, files.expand(row.err));
    EXPECT_TRUE(run.out == files.expand(row.out)) << "stdout differs: " << run.out.size() << " bytes";
    if (!row.file.empty())
        files.expect_file(row.file, row.file_is);
    if (with_log) {
        // The tool itself logs nothing: any other datagram is clear bytes or
        // a message that went astray.
        const auto got = log.received();
        ASSERT_FALSE(got.empty()) << "the runner's datagram is missing";
        EXPECT_EQ(got.front(), cvxtest::kLogReady);
        for (std::size_t i = 1; i < got.size(); ++i)
            ADD_FAILURE() << "the log received " << got[i].size() << " bytes: " << got[i].substr(0, 60);
    }
}

const LogSetting kLogSettings[] = {{"WithoutLogSocket", false}, {"WithLogSocket", true}};

INSTANTIATE_TEST_SUITE_P(Table, ToolClosedDescriptors,
                         testing::Combine(testing::ValuesIn(kRows), testing::ValuesIn(kLogSettings)),
                         cvxtest::RowName());

// stdbuf's library, preloaded, sets the buffering.
std::vector<std::pair<std::string, std::string>> stdbuf_env()
{
    return {cvxtest::sanitizer_behind_preload()};
}

TEST(ToolBufferedStdout, AFailedWriteIsAnErrorInEveryBufferingMode)
{
#ifdef CVX_TOOL_FOREIGN
    GTEST_SKIP() << "stdbuf is the build machine's: its library cannot be preloaded into a tool of another architecture";
#endif
    const ToolFiles files;
    cvxtest::write_file(files.path("small.enc"), cvxtest::encrypt("a few bytes"));
    const std::string full = "Exception: error while writing output file: /dev/stdout: No space left on device.\n";
    struct Case {
        std::vector<std::string> args;
        int status;  // into a file that takes the bytes
        std::string out;
    };
    const Case cases[] = {
        {{"-m", "verify", "-i", "{dir}/enc"}, 0, "{passed}"},
        {{"-m", "verify", "-i", "{dir}/damaged"}, 1, "{failed}"},
        {{"-h"}, 0, ""},
        {{"-m", "decrypt", "-i", "{dir}/small.enc"}, 0, "a few bytes"},
        {{"-m", "decrypt", "-i", "{dir}/enc"}, 0, "{plain}"},
    };
    for (const char *buffering : {"-oL", "-o0", "-oFull"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(buffering) + " " + c.args.back());
            ToolIo io;
            if (std::string(buffering) != "-oFull")
                io.wrapper = {"/usr/bin/stdbuf", buffering};
            io.env = stdbuf_env();
            const auto taken = files.run(c.args, io);
            EXPECT_EQ(taken.status, c.status) << taken;
            EXPECT_EQ(taken.err, "");
            if (!c.out.empty()) {
                EXPECT_TRUE(taken.out == files.expand(c.out)) << "stdout differs: " << taken.out.size() << " bytes";
            }

            io.stdout_path = "/dev/full";
            const auto refused = files.run(c.args, io);
            EXPECT_EQ(refused.status, 255) << refused;
            EXPECT_EQ(refused.err, full);
        }
    }
}

} // namespace
