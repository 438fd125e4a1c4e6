// The data files that the corvex-dpk tests run the program on, and the one
// way a table row names them and what the program writes.
#ifndef CORVEX_TESTS_TOOL_FILES_H
#define CORVEX_TESTS_TOOL_FILES_H

#include "test_data.h"
#include "tool_runner.h"

#include <string>
#include <vector>

namespace cvxtest {

struct ToolFiles {
    ToolFiles();

    // Replaces each placeholder in `text`, in one pass:
    //   {dir}     the directory of the files
    //   {plain}   the content of "plain", {enc} that of "enc", {enc_bytes}
    //             its size in decimal
    //   {passed}  the verification line of a passed check, {failed} of a
    //             failed one
    //   {help}    the help text of a program invoked as "corvex-dpk"
    // Any other {token} is a mistake in the row and throws.
    std::string expand(const std::string &text) const;
    std::vector<std::string> expand(const std::vector<std::string> &texts) const;

    // Runs the program with placeholders expanded in `args` and in the file
    // names of `io`.
    ToolRun run(const std::vector<std::string> &args, ToolIo io = ToolIo()) const;

    // Expects the file a row names to hold `content` (expanded), or, for
    // kAbsent, not to exist.
    void expect_file(const std::string &file, const std::string &content) const;

    TempDir dir;
    // Every byte value, line ends included, and longer than the stream
    // buffers and a pipe's capacity.
    const std::string plain;
    const std::string encrypted;
    // In the directory: "plain", "enc" (its encrypted data file), "damaged"
    // (one bit flipped), "short" (under 20 bytes), "empty.enc" (the file of
    // an empty plaintext); "missing" is not there.
    std::string path(const std::string &name) const { return dir.file(name); }
};

// In a row's expected file content: the run must leave no file there.
extern const char kAbsent[];

// The verification line for a passed or failed check.
std::string verification_line(bool passed);

// The help text of a program invoked as `program`.
std::string help_text(const std::string &program);

} // namespace cvxtest

#endif
