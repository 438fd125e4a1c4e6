// How corvex-dpk sets up the host: the system log, the configuration
// instance, --debug and the configuration file. The host's side cannot be
// seen from outside (the tool writes no debug output of its own), so the
// program runs with a probe preloaded that logs each host call and the flag
// word at exit, and can make the host fail.
#include "support/table_rows.h"
#include "support/tool_files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using cvxtest::read_file;
using cvxtest::ToolFiles;
using cvxtest::ToolIo;
using cvxtest::ToolRun;
using cvxtest::write_file;

struct ProbedRun {
    ToolRun run;
    std::vector<std::string> calls;
};

ProbedRun run_probed(const ToolFiles &files, const std::vector<std::string> &args, const std::string &fault = "",
                     const std::string &flags = "", bool stdin_closed = false)
{
    ToolIo io;
    io.stdin_closed = stdin_closed;
    io.argv0 = "corvex-dpk";
    io.stdin_path = files.path("enc");
    const std::string log = files.path("probe.log");
    write_file(log, "");
    io.env = {{"LD_PRELOAD", CVX_HOST_PROBE_PATH}, {"CVX_PROBE_LOG", log}};
    io.env.push_back(cvxtest::sanitizer_behind_preload());
    if (!fault.empty())
        io.env.emplace_back("CVX_PROBE_FAULT", fault);
    if (!flags.empty())
        io.env.emplace_back("CVX_PROBE_FLAGS", flags);
    ProbedRun probed{files.run(args, io), {}};
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
        probed.calls.push_back(line);
    return probed;
}

void write_configs(const ToolFiles &files)
{
    write_file(files.path("debug.conf"), "# turns debugging on\ndebug = true\n");
    write_file(files.path("quiet.conf"), "debug = false\n");
    write_file(files.path("broken.conf"), "debug = maybe\nno key here\n\xff\xfe\n");
    // A link to itself: whether something is there cannot be told.
    std::filesystem::create_symlink("loop.conf", files.path("loop.conf"));
    // A FIFO that no one writes: reading it would wait for ever.
    ASSERT_EQ(::mkfifo(files.path("fifo.conf").c_str(), 0600), 0);
}

// What --debug adds after the configuration's line to a verify of standard
// input (the runs' standard input is "enc").
const std::string kVerifyStdinDebug = "corvex-dpk: mode verify, input (none), output (none)\n"
                                      "corvex-dpk: input /dev/stdin: {enc_bytes} bytes\n"
                                      "corvex-dpk: exit status 0\n";

const std::string kNoInstance =
    "Exception: static cxGlobalConfig& cxGlobalConfig::GetInstance(): instance not found.\n";

// `calls` are the host calls after openlog and Create, ending with the
// flag word (or its absence) at exit. Every text may hold the placeholders
// of ToolFiles::expand.
struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> calls;
    int status;
    std::string out;
    std::string err = "";
    std::string fault = "";
    std::string flags = "";
    bool stdin_closed = false;
};

const Case kCases[] = {
    {"MissingConfigIsSkipped", {"-c", "{dir}/missing", "-m", "verify"},
     {"cx_file_exists {dir}/missing 0", "exit: flags 0"}, 0, "{passed}"},
    {"ConfigInMissingDirectory", {"-m", "verify", "--config", "{dir}/none/x.conf"},
     {"cx_file_exists {dir}/none/x.conf 0", "exit: flags 0"}, 0, "{passed}"},
    {"ConfigBelowAFile", {"-m", "verify", "-c", "{dir}/plain/x.conf"},
     {"cx_file_exists {dir}/plain/x.conf 0", "exit: flags 0"}, 0, "{passed}"},
    {"UndecidableConfigIsSkipped", {"-c", "{dir}/loop.conf", "-m", "verify"},
     {"cx_file_exists {dir}/loop.conf -1", "exit: flags 0"}, 0, "{passed}"},
    // Its "debug = true" sets the flag; the tool's debug lines come with
    // --debug only.
    {"ExistingConfigIsLoaded", {"-c", "{dir}/debug.conf", "-m", "verify"},
     {"cx_file_exists {dir}/debug.conf 1", "GetInstance", "Load {dir}/debug.conf 0", "exit: flags 1"}, 0, "{passed}"},
    {"LastConfigWins", {"-c", "{dir}/debug.conf", "-m", "verify", "-c", "{dir}/quiet.conf"},
     {"cx_file_exists {dir}/quiet.conf 1", "GetInstance", "Load {dir}/quiet.conf 0", "exit: flags 0"}, 0, "{passed}"},
    {"ConfigWithErrorsDoesNotFailTheRun", {"-c", "{dir}/broken.conf", "-m", "verify"},
     {"cx_file_exists {dir}/broken.conf 1", "GetInstance", "Load {dir}/broken.conf 0", "exit: flags 0"}, 0, "{passed}"},
    {"UnreadableConfigDoesNotFailTheRun", {"-c", "{dir}", "-m", "verify"},
     {"cx_file_exists {dir} 1", "GetInstance", "Load {dir} 0", "exit: flags 0"}, 0, "{passed}"},
    // Only a regular file is read: a FIFO would block, /dev/zero never end.
    {"FifoConfigIsNotRead", {"-d", "-c", "{dir}/fifo.conf", "-m", "verify"},
     {"GetInstance", "cx_file_exists {dir}/fifo.conf 1", "GetInstance", "Load {dir}/fifo.conf 0", "exit: flags 1"}, 0,
     "{passed}",
     "cxGlobalConfig: {dir}/fifo.conf: not loaded: not a regular file\n"
     "corvex-dpk: configuration {dir}/fifo.conf: the host library reported a failure\n" +
         kVerifyStdinDebug},
    {"DeviceConfigIsNotRead", {"-d", "-c", "/dev/zero", "-m", "verify"},
     {"GetInstance", "cx_file_exists /dev/zero 1", "GetInstance", "Load /dev/zero 0", "exit: flags 1"}, 0, "{passed}",
     "cxGlobalConfig: /dev/zero: not loaded: not a regular file\n"
     "corvex-dpk: configuration /dev/zero: the host library reported a failure\n" +
         kVerifyStdinDebug},
    {"DebugOption", {"-d", "-m", "verify", "-c", "{dir}/missing"},
     {"GetInstance", "cx_file_exists {dir}/missing 0", "exit: flags 1"}, 0, "{passed}",
     "corvex-dpk: configuration {dir}/missing: not loaded: nothing there\n" + kVerifyStdinDebug},
    {"DebugLeavesOtherFlags", {"--debug", "-m", "verify", "-d", "-c", "{dir}/missing"},
     {"GetInstance", "GetInstance", "cx_file_exists {dir}/missing 0", "exit: flags 257"}, 0, "{passed}",
     "corvex-dpk: configuration {dir}/missing: not loaded: nothing there\n" + kVerifyStdinDebug, "", "256"},
    {"ConfigKeepsTheDebugOption", {"-d", "-c", "{dir}/quiet.conf", "-m", "verify"},
     {"GetInstance", "cx_file_exists {dir}/quiet.conf 1", "GetInstance", "Load {dir}/quiet.conf 0", "exit: flags 1"},
     0, "{passed}", "corvex-dpk: configuration {dir}/quiet.conf: loaded\n" + kVerifyStdinDebug},
    {"UndecidableConfigWithDebug", {"-d", "-c", "{dir}/loop.conf", "-m", "verify"},
     {"GetInstance", "cx_file_exists {dir}/loop.conf -1", "exit: flags 1"}, 0, "{passed}",
     "corvex-dpk: configuration {dir}/loop.conf: not loaded: whether anything is there cannot be told\n" +
         kVerifyStdinDebug},

    {"ConfigLoadedBeforeTheNameTests", {"-c", "{dir}/debug.conf", "-m", "encrypt", "-i", "{dir}/plain"},
     {"cx_file_exists {dir}/debug.conf 1", "GetInstance", "Load {dir}/debug.conf 0", "exit: flags 1"}, 1, "",
     "Output filename can not be empty.\n"},
    {"NoConfigWithoutAMode", {"-c", "{dir}/debug.conf"}, {"exit: flags 0"}, 1, "",
     "No mode set, or mode is invalid.\nTry `--help' for more information.\n"},
    {"NoConfigAfterAUsageFailure", {"-c", "{dir}/debug.conf", "-m", "verify", "-?"}, {"exit: flags 0"}, 1, "",
     "Try `--help' for more information.\n"},
    // Closed at start, standard input is held by a stand-in for the root
    // directory: its name leads to no configuration.
    {"ClosedStdinIsNoConfiguration", {"-c", "/dev/stdin", "-m", "verify", "-i", "{dir}/enc"}, {"exit: flags 0"}, 0,
     "{passed}", "", "", "", true},
    // Failures of the host before the operation end the run as its
    // exceptions do.
    {"NoInstanceForDebug", {"-m", "verify", "-d", "-c", "{dir}/missing"}, {"GetInstance", "exit: no instance"}, 255,
     "", kNoInstance, "no-instance"},
    {"NoInstanceForLoad", {"-m", "verify", "-c", "{dir}/debug.conf"},
     {"cx_file_exists {dir}/debug.conf 1", "GetInstance", "exit: no instance"}, 255, "", kNoInstance, "no-instance"},
    {"NoInstanceNeeded", {"-m", "verify", "-c", "{dir}/missing"},
     {"cx_file_exists {dir}/missing 0", "exit: no instance"}, 0, "{passed}", "", "no-instance"},
    {"CreateThrows", {"-m", "verify", "-c", "{dir}/debug.conf"}, {"exit: no instance"}, 255, "",
     "Exception: probe: Create refused.\n", "create-throws"},
    {"LoadThrows", {"-m", "verify", "-c", "{dir}/debug.conf"},
     {"cx_file_exists {dir}/debug.conf 1", "GetInstance", "Load {dir}/debug.conf 0", "exit: flags 0"}, 255, "",
     "Exception: probe: Load refused.\n", "load-throws"},
};

class ToolHost : public testing::TestWithParam<Case> {};

TEST_P(ToolHost, CallsAndOutcome)
{
    const Case &c = GetParam();
    const ToolFiles files;
    write_configs(files);
    const auto probed = run_probed(files, c.args, c.fault, c.flags, c.stdin_closed);

    std::vector<std::string> expected = {"openlog corvex-dpk 41 24", "Create"};
    for (const auto &call : files.expand(c.calls))
        expected.push_back(call);
    EXPECT_EQ(probed.calls, expected);
    EXPECT_EQ(probed.run.status, c.status);
    EXPECT_EQ(probed.run.out, files.expand(c.out));
    EXPECT_EQ(probed.run.err, files.expand(c.err));
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ToolHost, testing::ValuesIn(kCases), cvxtest::RowName());

// What --debug writes after the configuration's line: the mode and names,
// the size of each side once the operation is over, the exit status. The
// files: "small" holds 11 bytes, "small.enc" their 31-byte file, "bad.enc"
// that file damaged; a file given as standard input holds a 6-byte header
// ahead of where the input stands.
struct DebugCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string stdin_file = "";
    bool stdout_appended = false;
};

const DebugCase kDebugCases[] = {
    {"Encrypt", {"-m", "encrypt", "-i", "{dir}/small", "-o", "{dir}/out"}, 0,
     "corvex-dpk: mode encrypt, input {dir}/small, output {dir}/out\n"
     "corvex-dpk: input {dir}/small: 11 bytes\n"
     "corvex-dpk: output {dir}/out: 31 bytes\n"
     "corvex-dpk: exit status 0\n"},
    {"EncryptStdinFromWhereItStands", {"-m", "encrypt", "-o", "{dir}/out"}, 0,
     "corvex-dpk: mode encrypt, input (none), output {dir}/out\n"
     "corvex-dpk: input /dev/stdin: 11 bytes\n"
     "corvex-dpk: output {dir}/out: 31 bytes\n"
     "corvex-dpk: exit status 0\n",
     "small"},
    {"DecryptAppendedToStdout", {"-m", "decrypt", "-i", "{dir}/small.enc"}, 0,
     "corvex-dpk: mode decrypt, input {dir}/small.enc, output (none)\n"
     "corvex-dpk: input {dir}/small.enc: 31 bytes\n"
     "corvex-dpk: output /dev/stdout: 11 bytes\n"
     "corvex-dpk: exit status 0\n",
     "", true},
    {"DecryptDamaged", {"-m", "decrypt", "-i", "{dir}/bad.enc", "-o", "{dir}/out"}, 255,
     "corvex-dpk: mode decrypt, input {dir}/bad.enc, output {dir}/out\n"
     "corvex-dpk: input {dir}/bad.enc: 31 bytes\n"
     "corvex-dpk: output {dir}/out: 0 bytes\n"
     "Exception: verification failed.\n"
     "corvex-dpk: exit status 255\n"},
    {"VerifyStdinFromWhereItStands", {"-m", "verify"}, 0,
     "corvex-dpk: mode verify, input (none), output (none)\n"
     "corvex-dpk: input /dev/stdin: 31 bytes\n"
     "corvex-dpk: exit status 0\n",
     "small.enc"},
    {"VerifyMissing", {"-m", "verify", "-i", "{dir}/missing"}, 1,
     "corvex-dpk: mode verify, input {dir}/missing, output (none)\n"
     "corvex-dpk: input {dir}/missing: size not known: No such file or directory\n"
     "corvex-dpk: exit status 1\n"},
    {"DecryptWithoutInput", {"-m", "decrypt", "-o", "{dir}/out"}, 1,
     "corvex-dpk: mode decrypt, input (none), output {dir}/out\n"
     "Input filename can not be empty.\n"
     "corvex-dpk: exit status 1\n"},
};

void PrintTo(const DebugCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolDebug : public testing::TestWithParam<DebugCase> {};

TEST_P(ToolDebug, TellsWhatTheRunDid)
{
    const DebugCase &c = GetParam();
    const ToolFiles files;
    write_file(files.path("small"), "a few bytes");
    const std::string enc = cvxtest::encrypt("a few bytes");
    write_file(files.path("small.enc"), enc);
    write_file(files.path("bad.enc"), std::string(enc).replace(3, 1, 1, static_cast<char>(enc[3] ^ 1)));
    ToolIo io;
    if (!c.stdin_file.empty()) {
        write_file(files.path("stdin"), "header" + read_file(files.path(c.stdin_file)));
        io.stdin_path = files.path("stdin");
        io.stdin_offset = 6;
    }
    if (c.stdout_appended) {
        write_file(files.path("log"), "kept\n");
        io.stdout_path = files.path("log");
        io.stdout_append = true;
    }
    std::vector<std::string> args = {"-d", "-c", "{dir}/missing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = files.run(args, io);
    EXPECT_EQ(run.status, c.status) << run;
    EXPECT_EQ(run.err,
              files.expand("corvex-dpk: configuration {dir}/missing: not loaded: nothing there\n" + c.err));
}

INSTANTIATE_TEST_SUITE_P(Table, ToolDebug, testing::ValuesIn(kDebugCases), cvxtest::RowName());

TEST(ToolHostDefaults, TheDefaultConfigIsTriedAndHelpLoadsNone)
{
    const ToolFiles files;
    write_configs(files);
    const auto verify = run_probed(files, {"-m", "verify"});
    ASSERT_GE(verify.calls.size(), 3u);
    EXPECT_EQ(verify.calls[2].rfind("cx_file_exists /etc/corvexd.conf ", 0), 0u) << verify.calls[2];
    EXPECT_EQ(verify.run.status, 0);

    const auto help = run_probed(files, {"-c", "{dir}/debug.conf", "-h", "-m", "verify", "-d"});
    EXPECT_EQ(help.calls, (std::vector<std::string>{"openlog corvex-dpk 41 24", "Create", "exit: flags 0"}));
    EXPECT_EQ(help.run.status, 0);
    EXPECT_EQ(help.run.err, "");
}

} // namespace
