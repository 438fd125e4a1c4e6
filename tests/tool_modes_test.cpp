// corvex-dpk's three modes: what each writes where, with named files and
// with the standard streams, and writes that fail.
#include "support/table_rows.h"
#include "support/tool_files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using cvxtest::read_file;
using cvxtest::run_tool;
using cvxtest::ToolFiles;
using cvxtest::ToolIo;
using cvxtest::write_file;

// What a successful run leaves: `out` on standard output and, when `file`
// is set, `file_is` in that file. Every text may hold the placeholders of
// ToolFiles::expand; `stdin_file` is fed as a file or, with `pipe`, through
// a pipe, which with `first_piece` delivers that many bytes first and the
// rest only once the program waits for more.
struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string stdin_file;
    bool pipe;
    std::string out;
    std::string file = "";
    std::string file_is = "";
    std::size_t first_piece = 0;
};

const Case kCases[] = {
    {"Encrypt", {"-m", "encrypt", "-i", "{dir}/plain", "-o", "{dir}/out"}, "", false, "", "{dir}/out", "{enc}"},
    {"EncryptStdinFile", {"-m", "encrypt", "-o", "{dir}/out"}, "{dir}/plain", false, "", "{dir}/out", "{enc}"},
    {"EncryptStdinPipe", {"--mode", "Encrypt", "--output", "{dir}/out"}, "{dir}/plain", true, "", "{dir}/out", "{enc}"},
    {"EncryptStdinPipeInPieces", {"-m", "encrypt", "-o", "{dir}/out"}, "{dir}/plain", true, "", "{dir}/out", "{enc}", 777},
    {"EncryptIgnoresOperands", {"-m", "encrypt", "{dir}/enc", "-o", "{dir}/out", "{dir}/damaged"}, "{dir}/plain", false, "",
     "{dir}/out", "{enc}"},
    {"EncryptLastInputAndOutputWin",
     {"-m", "encrypt", "-i", "{dir}/missing", "-o", "{dir}/none/x", "-i", "{dir}/plain", "-o", "{dir}/out"}, "",
     false, "", "{dir}/out", "{enc}"},
    {"EncryptReplacesTheOutput", {"-m", "encrypt", "-i", "{dir}/plain", "-o", "{dir}/damaged"}, "", false, "",
     "{dir}/damaged", "{enc}"},
    {"Decrypt", {"-m", "decrypt", "-i", "{dir}/enc", "-o", "{dir}/out"}, "", false, "", "{dir}/out", "{plain}"},
    {"DecryptSeekableStdin", {"-m", "DECRYPT", "-i", "/dev/stdin", "-o", "{dir}/out"}, "{dir}/enc", false, "", "{dir}/out",
     "{plain}"},
    {"DecryptToStdout", {"-m", "decrypt", "-i", "{dir}/enc"}, "", false, "{plain}"},
    {"DecryptToStdoutFromSeekableStdin", {"-m", "decrypt", "-i", "/dev/stdin"}, "{dir}/enc", false, "{plain}"},
    {"DecryptReplacesTheOutput", {"-m", "decrypt", "-i", "{dir}/enc", "-o", "{dir}/short"}, "", false, "",
     "{dir}/short", "{plain}"},
    {"DecryptEmptyToStdout", {"-m", "decrypt", "-i", "{dir}/empty.enc"}, "", false, ""},
    {"DecryptLastInputWins", {"-m", "decrypt", "-i", "{dir}/damaged", "-i", "{dir}/enc"}, "", false, "{plain}"},
    {"Verify", {"-m", "verify", "-i", "{dir}/enc"}, "", false, "{passed}"},
    {"VerifyEmptyPlaintext", {"-m", "verify", "-i", "{dir}/empty.enc"}, "", false, "{passed}"},
    {"VerifyStdinFile", {"-m", "verify"}, "{dir}/enc", false, "{passed}"},
    {"VerifyStdinPipe", {"-m", "verify"}, "{dir}/enc", true, "{passed}"},
    {"VerifyStdinPipeInPieces", {"-m", "verify"}, "{dir}/enc", true, "{passed}", "", "", 777},
    {"VerifyIgnoresOperands", {"-m", "verify", "{dir}/damaged"}, "{dir}/enc", false, "{passed}"},
    {"VerifyLastInputWins", {"-m", "verify", "-i", "{dir}/damaged", "-i", "{dir}/enc"}, "", false, "{passed}"},
};

class ToolMode : public testing::TestWithParam<Case> {};

TEST_P(ToolMode, WritesWhereItShould)
{
    const Case &c = GetParam();
#ifdef CVX_TEST_EMULATED
    if (c.first_piece != 0)
        GTEST_SKIP() << "under qemu-user, /proc/PID/syscall shows the emulator's own calls by this machine's "
                        "numbers, so the reader's wait in read() cannot be seen";
#endif
    const ToolFiles files;
    ToolIo io;
    io.stdin_first_piece = c.first_piece;
    if (c.pipe)
        io.stdin_pipe = read_file(files.expand(c.stdin_file));
    else if (!c.stdin_file.empty())
        io.stdin_path = c.stdin_file;

    const auto run = files.run(c.args, io);
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == files.expand(c.out)) << "stdout differs: " << run.out.size() << " bytes";
    if (!c.file.empty())
        files.expect_file(c.file, c.file_is);
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ToolMode, testing::ValuesIn(kCases), cvxtest::RowName());

// Standard input is read where it stands: a file from the offset that the
// caller left (a header of 6 bytes read ahead), a socket as a pipe is.
struct StdinCase {
    const char *name;
    std::vector<std::string> args;
    const char *feeds;  // after the header, or through the socket
    bool socket;
    std::string out;
    std::string file_is = "";
};

const StdinCase kStdinCases[] = {
    {"EncryptFromTheOffset", {"-m", "encrypt", "-o", "{dir}/out"}, "{plain}", false, "", "{enc}"},
    {"VerifyFromTheOffset", {"-m", "verify"}, "{enc}", false, "{passed}"},
    {"EncryptFromASocket", {"-m", "encrypt", "-o", "{dir}/out"}, "{plain}", true, "", "{enc}"},
    {"VerifyFromASocket", {"-m", "verify"}, "{enc}", true, "{passed}"},
};

void PrintTo(const StdinCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolStdin : public testing::TestWithParam<StdinCase> {};

TEST_P(ToolStdin, IsReadWhereItStands)
{
    const StdinCase &c = GetParam();
    const ToolFiles files;
    // Longer than what replaces it: an output that is not emptied shows.
    write_file(files.path("out"), std::string(files.encrypted.size() + 100, 'x'));
    ToolIo io;
    if (c.socket) {
        io.stdin_pipe = files.expand(c.feeds);
        io.stdin_socket = true;
    } else {
        write_file(files.path("stdin"), "header" + files.expand(c.feeds));
        io.stdin_path = files.path("stdin");
        io.stdin_offset = 6;
    }
    const auto run = files.run(c.args, io);
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == files.expand(c.out)) << "stdout differs: " << run.out.size() << " bytes";
    if (!c.file_is.empty())
        files.expect_file("{dir}/out", c.file_is);
}

INSTANTIATE_TEST_SUITE_P(Table, ToolStdin, testing::ValuesIn(kStdinCases), cvxtest::RowName());

TEST(ToolDecryptToStdout, AppendsWhereTheShellAppends)
{
    const ToolFiles files;
    write_file(files.path("log"), "kept\n");
    ToolIo io;
    io.stdout_path = files.path("log");
    io.stdout_append = true;
    for (int i = 0; i < 2; ++i) {
        const auto run = run_tool({"-m", "decrypt", "-i", files.path("enc")}, io);
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(read_file(files.path("log")) == "kept\n" + files.plain + files.plain);
}

TEST(ToolDecryptToStdout, RefusesToAppendToItsOwnInput)
{
    const ToolFiles files;
    ToolIo io;
    io.stdout_path = files.path("enc");
    io.stdout_append = true;
    const auto run = run_tool({"-m", "decrypt", "-i", files.path("enc")}, io);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Exception: input and output are the same file: /dev/stdout.\n");
    EXPECT_TRUE(read_file(files.path("enc")) == files.encrypted);
}

// `corvex-dpk -m encrypt -o f < f`, and the same through the name of
// standard input: the output would be emptied under the input.
TEST(ToolEncryptFromStdin, RefusesAnOutputThatIsItsInput)
{
    const ToolFiles files;
    ToolIo io;
    io.stdin_path = files.path("plain");
    for (const std::string &out : {files.path("plain"), std::string("/dev/stdin")}) {
        SCOPED_TRACE(out);
        const auto run = run_tool({"-m", "encrypt", "-o", out}, io);
        EXPECT_EQ(run.status, 255) << run;
        EXPECT_EQ(run.err, "Exception: input and output are the same file: " + out + ".\n");
        EXPECT_TRUE(read_file(files.path("plain")) == files.plain);
    }
}

TEST(ToolDecryptToStdout, AClosedStandardOutputIsAnError)
{
    const ToolFiles files;
    ToolIo io;
    io.stdout_closed = true;
    const auto run = run_tool({"-m", "decrypt", "-i", files.path("enc")}, io);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Exception: error while writing output file: /dev/stdout: Bad file descriptor.\n");
}

TEST(ToolOutput, AFullDeviceIsAnError)
{
    const ToolFiles files;
    write_file(files.path("small"), "a few bytes");
    write_file(files.path("small.enc"), cvxtest::encrypt("a few bytes"));
    const std::string flush_failed = "error while writing output file: /dev/full: No space left on device";
    struct Row {
        std::vector<std::string> args;
        std::string stdout_path;
        std::string message;
    };
    // Small outputs stay buffered until the final flush; larger ones meet the
    // full device at a block write already.
    const Row rows[] = {
        {{"-m", "encrypt", "-i", "{dir}/small", "-o", "/dev/full"}, "", flush_failed},
        {{"-m", "encrypt", "-i", "{dir}/plain", "-o", "/dev/full"}, "",
         "error while writing 512 output bytes: No space left on device"},
        {{"-m", "decrypt", "-i", "{dir}/small.enc", "-o", "/dev/full"}, "", flush_failed},
        {{"-m", "decrypt", "-i", "{dir}/enc", "-o", "/dev/full"}, "", flush_failed},
        {{"-m", "decrypt", "-i", "{dir}/small.enc"}, "/dev/full",
         "error while writing output file: /dev/stdout: No space left on device"},
        {{"-m", "decrypt", "-i", "{dir}/enc"}, "/dev/full",
         "error while writing output file: /dev/stdout: No space left on device"},
        // A verification line or help text that never arrived must not pass for a success.
        {{"-m", "verify", "-i", "{dir}/enc"}, "/dev/full",
         "error while writing output file: /dev/stdout: No space left on device"},
        {{"-m", "verify", "-i", "{dir}/damaged"}, "/dev/full",
         "error while writing output file: /dev/stdout: No space left on device"},
        {{"-h"}, "/dev/full", "error while writing output file: /dev/stdout: No space left on device"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args.back() + " > " + row.stdout_path);
        ToolIo io;
        io.stdout_path = row.stdout_path;
        const auto run = files.run(row.args, io);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Exception: " + row.message + ".\n");
    }
}

// The output's close reports an error after it was done (the wrapper of
// support/fail_close.cpp preloaded), as a network file system reports a
// write that never reached the server: every output of the tool, a named
// file or standard output, ends the run with 255, and a decrypt into a named
// file leaves it empty. Standard output is never truncated: what reached it
// cannot be called back.
TEST(ToolOutput, AFailedCloseIsAnError)
{
    const ToolFiles files;
    struct Row {
        std::vector<std::string> args;
        bool to_stdout;
        std::string name;     // in the message
        std::string file_is;  // left in {dir}/out
    };
    const Row rows[] = {
        {{"-m", "decrypt", "-i", "{dir}/enc", "-o", "{dir}/out"}, false, "{dir}/out", ""},
        {{"-m", "encrypt", "-i", "{dir}/plain", "-o", "{dir}/out"}, false, "{dir}/out", "{enc}"},
        {{"-m", "decrypt", "-i", "{dir}/enc"}, true, "/dev/stdout", "{plain}"},
        // A verification line or help text that may not have arrived is no answer.
        {{"-m", "verify", "-i", "{dir}/enc"}, true, "/dev/stdout", "{passed}"},
        {{"-h"}, true, "/dev/stdout", "{help}"},
    };
    for (const auto &row : rows) {
        std::string command;
        for (const auto &arg : row.args)
            command += " " + arg;
        SCOPED_TRACE(command + (row.to_stdout ? " > out" : ""));
        write_file(files.path("out"), "");
        ToolIo io;
        io.argv0 = "corvex-dpk";
        io.env = {{"LD_PRELOAD", CVX_FAIL_CLOSE_PATH},
                  {"CVX_FAIL_CLOSE", files.path("out")},
                  cvxtest::sanitizer_behind_preload()};
        if (row.to_stdout)
            io.stdout_path = "{dir}/out";
        const auto run = files.run(row.args, io);
        EXPECT_EQ(run.status, 255) << run;
        EXPECT_EQ(run.err, files.expand("Exception: error while writing output file: " + row.name +
                                        ": Input/output error.\n"));
        files.expect_file("{dir}/out", row.file_is);
    }
}

} // namespace
