// corvex-dpk's command line: the help text, the option rules and every way a
// run can fail, each checked on standard output, standard error and status.
#include "support/table_rows.h"
#include "support/tool_files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cvxtest::run_tool;
using cvxtest::ToolFiles;
using cvxtest::ToolIo;

// Follows a getopt diagnostic in the option rows, stands alone for -? and ends kNoMode, so a
// change of this wording shows up in three kinds of expected text.
const std::string kUsage = "Try `--help' for more information.\n";
// Built from kUsage and itself copied into kCases. Namespace-scope objects of one source file that
// need run-time initialization are set up in the order of their definitions, so kUsage, kNoMode
// and kCases must keep this order.
const std::string kNoMode = "No mode set, or mode is invalid.\n" + kUsage;

// Runs the tool once for each pairing of three program names and two spellings of the option, six
// runs in all. The expected text is built from the same argv0, so a help text with a fixed name,
// or with the path stripped off, would fail.
TEST(ToolHelp, IsTheFixedTextWithTheProgramNameAsInvoked)
{
    // The list holds C strings; taking each as a std::string is what lets the trace below join it
    // with +. The last name has a blank in its path and another base name.
    for (const std::string argv0 : {"corvex-dpk", "./bin/corvex-dpk", "/opt/x y/other-name"}) {
        for (const char *option : {"-h", "--help"}) {
            SCOPED_TRACE(argv0 + " " + option);
            ToolIo io;
            io.argv0 = argv0;
            const auto run = run_tool({option}, io);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, cvxtest::help_text(argv0));
            // Help that was asked for belongs on standard output alone, with status 0.
            EXPECT_EQ(run.err, "");
        }
    }
}

// The program is run with argv[0] "corvex-dpk", which getopt's diagnostics
// start with. Every text may hold the placeholders of ToolFiles::expand. A
// row's stdin names a file, fed as a file or, with `pipe`, through a pipe.
struct Case {
    const char *name;
    std::vector<std::string> args;
    // 0 for success or help, 1 for a usage error, a missing file name or a failed check, 255 where
    // the text on standard error starts with "Exception:".
    int status;
    // Compared whole, as is `err`: an empty text means that the stream must stay empty, not that
    // it goes unchecked.
    std::string out;
    std::string err;
    // Left empty, the run keeps the standard input that ToolIo sets up by default. A row with
    // `pipe` must name a file here, as its contents are read before the run.
    std::string stdin_file = "";
    bool pipe = false;
    // A file that the run must not create.
    std::string absent = "";
};

// Rows are filled by position, so one that sets a late field must spell out those before it.
// ModeNamesAreWhole, for one, gives "{dir}/plain", false, "{dir}/out": standard input from the
// plain file, no pipe, and no output file left behind.
const Case kCases[] = {
    // The help text ends the run at once, whatever follows it.
    {"HelpStopsParsing", {"-h", "-x", "--bogus", "-m"}, 0, "{help}", ""},
    {"HelpBeforeTheModeIsTested", {"-m", "bogus", "-h", "-c", "{dir}/plain"}, 0, "{help}", ""},
    {"LongHelpAfterOtherOptions", {"-m", "verify", "-i", "{dir}/enc", "--help"}, 0, "{help}", ""},
    // Usage failures: getopt's own diagnostic first, except for -?.
    {"QuestionMarkOption", {"-?"}, 1, "", kUsage},
    {"QuestionMarkAfterAMode", {"-m", "verify", "-?"}, 1, "", kUsage, "{dir}/enc"},
    {"UnknownShortOption", {"-x"}, 1, "", "corvex-dpk: invalid option -- 'x'\n" + kUsage},
    {"UnknownOptionBeforeHelp", {"-x", "-h"}, 1, "", "corvex-dpk: invalid option -- 'x'\n" + kUsage},
    {"UnknownLongOption", {"--bogus", "-m", "verify"}, 1, "", "corvex-dpk: unrecognized option '--bogus'\n" + kUsage},
    {"MissingShortArgument", {"-m"}, 1, "", "corvex-dpk: option requires an argument -- 'm'\n" + kUsage},
    {"MissingLongArgument", {"-m", "verify", "--input"}, 1, "",
     "corvex-dpk: option '--input' requires an argument\n" + kUsage},
    {"ArgumentlessLongOptionGivenOne", {"--debug=1", "-m", "verify"}, 1, "",
     "corvex-dpk: option '--debug' doesn't allow an argument\n" + kUsage},
    // No valid mode after all options.
    {"NoArguments", {}, 1, "", kNoMode},
    {"OperandsDoNotSetAMode", {"verify", "{dir}/enc"}, 1, "", kNoMode},
    {"ModeNamesAreWhole", {"-m", "enc", "-o", "{dir}/out"}, 1, "", kNoMode, "{dir}/plain", false, "{dir}/out"},
    {"ModeNamesHaveNoBlanks", {"-m", "verify "}, 1, "", kNoMode},
    {"EmptyModeName", {"--mode="}, 1, "", kNoMode},
    {"LastModeWinsEvenIfInvalid", {"-m", "encrypt", "-o", "{dir}/out", "-m", "bogus"}, 1, "", kNoMode, "{dir}/plain",
     false, "{dir}/out"},
    // Mode names in any case, the last one counting.
    {"LastValidModeWins", {"-m", "bogus", "-m", "verify"}, 0, "{passed}", "", "{dir}/enc"},
    {"UpperCaseMode", {"-m", "VERIFY", "-i", "{dir}/enc"}, 0, "{passed}", ""},
    {"MixedCaseLongMode", {"--mode=Verify", "--input={dir}/enc"}, 0, "{passed}", ""},
    {"AbbreviatedLongOptions", {"--mo", "verify", "--in", "{dir}/enc"}, 0, "{passed}", ""},
    // Missing file names.
    {"DecryptWithoutInput", {"-m", "decrypt", "-o", "{dir}/out"}, 1, "", "Input filename can not be empty.\n",
     "{dir}/enc", false, "{dir}/out"},
    {"DecryptWithEmptyInput", {"-m", "decrypt", "-i", ""}, 1, "", "Input filename can not be empty.\n", "{dir}/enc"},
    {"EncryptWithoutOutputOpensNothing", {"-m", "encrypt", "-i", "{dir}/missing"}, 1, "",
     "Output filename can not be empty.\n"},
    {"EncryptWithEmptyOutput", {"-m", "ENCRYPT", "-o", ""}, 1, "", "Output filename can not be empty.\n", "{dir}/plain"},
    // A failed check is an answer, not an exception.
    {"VerifyDamaged", {"-m", "verify", "-i", "{dir}/damaged"}, 1, "{failed}", ""},
    {"VerifyShort", {"-m", "verify", "-i", "{dir}/short"}, 1, "{failed}", ""},
    {"VerifyMissing", {"-m", "verify", "-i", "{dir}/missing"}, 1, "{failed}", ""},
    {"VerifyDirectory", {"-m", "verify", "-i", "{dir}"}, 1, "{failed}", ""},
    {"VerifyPlainFromStdin", {"-m", "verify"}, 1, "{failed}", "", "{dir}/plain"},
    {"VerifyEmptyStdin", {"-m", "verify"}, 1, "{failed}", ""},
    {"VerifyIgnoresOutput", {"-m", "verify", "-i", "{dir}/damaged", "-o", "{dir}/out"}, 1, "{failed}", "", "", false,
     "{dir}/out"},
    // The operation throws.
    {"DecryptDamaged", {"-m", "decrypt", "-i", "{dir}/damaged", "-o", "{dir}/out"}, 255, "",
     "Exception: verification failed.\n"},
    {"DecryptDamagedToStdout", {"-m", "decrypt", "-i", "{dir}/damaged"}, 255, "",
     "Exception: verification failed.\n"},
    {"DecryptShortToStdout", {"-m", "decrypt", "-i", "{dir}/short"}, 255, "", "Exception: verification failed.\n"},
    {"DecryptMissing", {"-m", "decrypt", "-i", "{dir}/missing", "-o", "{dir}/out"}, 255, "",
     "Exception: error while opening input file: {dir}/missing: No such file or directory.\n", "", false,
     "{dir}/out"},
    {"DecryptMissingToStdout", {"-m", "decrypt", "-i", "{dir}/missing"}, 255, "",
     "Exception: error while opening input file: {dir}/missing: No such file or directory.\n"},
    {"EncryptMissing", {"-m", "encrypt", "-i", "{dir}/missing", "-o", "{dir}/out"}, 255, "",
     "Exception: error while opening input file: {dir}/missing: No such file or directory.\n", "", false,
     "{dir}/out"},
    // A directory as input, named or as standard input: nothing is created.
    {"EncryptDirectory", {"-m", "encrypt", "-i", "{dir}", "-o", "{dir}/out"}, 255, "",
     "Exception: error while opening input file: {dir}: Is a directory.\n", "", false, "{dir}/out"},
    {"EncryptDirectoryFromStdin", {"-m", "encrypt", "-o", "{dir}/out"}, 255, "",
     "Exception: error while opening input file: /dev/stdin: Is a directory.\n", "{dir}", false, "{dir}/out"},
    {"EncryptIntoMissingDirectory", {"-m", "encrypt", "-i", "{dir}/plain", "-o", "{dir}/none/out"}, 255, "",
     "Exception: error while opening output file: {dir}/none/out: No such file or directory.\n"},
    {"DecryptIntoMissingDirectory", {"-m", "decrypt", "-i", "{dir}/enc", "-o", "{dir}/none/out"}, 255, "",
     "Exception: error while opening output file: {dir}/none/out: No such file or directory.\n"},
    {"EncryptOntoItsInput", {"-m", "encrypt", "-i", "{dir}/plain", "-o", "{dir}/./plain"}, 255, "",
     "Exception: input and output are the same file: {dir}/./plain.\n"},
    {"DecryptPipe", {"-m", "decrypt", "-i", "/dev/stdin"}, 255, "",
     "Exception: error while rewinding input: Illegal seek.\n", "{dir}/enc", true},
};

// Empty, since a row needs no shared set-up; it gives the suite its name and its parameter type.
class ToolCommandLine : public testing::TestWithParam<Case> {};

// Runs one row of kCases. The checks are EXPECTs, so a wrong status still lets the outputs and
// files be compared, and one failure shows the whole picture.
TEST_P(ToolCommandLine, OutputsAndStatus)
{
    const Case &c = GetParam();
    // Made anew for each row. The run, the expected texts and the file checks all go through this
    // one object, so that {dir} means the same directory in each.
    const ToolFiles files;
    ToolIo io;
    io.argv0 = "corvex-dpk";
    // Tested first, so a piped row never sets stdin_path. The name is expanded here because
    // read_file needs a real path, while stdin_path is handed on with its placeholders to
    // files.run.
    if (c.pipe)
        io.stdin_pipe = cvxtest::read_file(files.expand(c.stdin_file));
    else if (!c.stdin_file.empty())
        io.stdin_path = c.stdin_file;

    const auto run = files.run(c.args, io);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, files.expand(c.out));
    EXPECT_EQ(run.err, files.expand(c.err));
    if (!c.absent.empty())
        files.expect_file(c.absent, cvxtest::kAbsent);
    // Checked after every row, failed runs included. It matters most for EncryptOntoItsInput,
    // whose output "{dir}/./plain" is the input under another spelling: opening it for writing
    // with truncation would destroy the data.
    files.expect_file("{dir}/plain", "{plain}");
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Makes one test of each row, so a new row in kCases needs no other change. googletest wants the
// generated names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ToolCommandLine, testing::ValuesIn(kCases), cvxtest::RowName());

} // namespace
