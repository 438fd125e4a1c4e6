// Runs the corvex-dpk program as a child process with the standard streams
// that a shell would give it, and collects what it wrote and its status.
#ifndef CORVEX_TESTS_TOOL_RUNNER_H
#define CORVEX_TESTS_TOOL_RUNNER_H

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace cvxtest {

struct ToolIo {
    // Standard input: this file, or, when `stdin_pipe` is set, a pipe that
    // delivers these bytes and then ends.
    std::string stdin_path = "/dev/null";
    std::optional<std::string> stdin_pipe;
    // Standard output: captured when empty, otherwise this file, opened as
    // `>` would, or as `>>` with `stdout_append`.
    std::string stdout_path;
    bool stdout_append = false;
    // Standard output closed, as `>&-` leaves it.
    bool stdout_closed = false;
    // The program name passed as argv[0]; the program's path when empty.
    std::string argv0;
    // Set in the environment of the test process, replacing what it holds.
    std::vector<std::pair<std::string, std::string>> env;
};

struct ToolRun {
    int status = -1;  // exit status; -1 when the program did not exit
    std::string out;
    std::string err;
};

std::ostream &operator<<(std::ostream &os, const ToolRun &run);

const std::string &tool_path();

// Runs the program with `args` after argv[0].
ToolRun run_tool(const std::vector<std::string> &args, const ToolIo &io = ToolIo());

} // namespace cvxtest

#endif
