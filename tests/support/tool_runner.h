// Runs the corvex-dpk program as a child process with the standard streams
// that a shell would give it, and collects what it wrote and its status.
#ifndef CORVEX_TESTS_TOOL_RUNNER_H
#define CORVEX_TESTS_TOOL_RUNNER_H

#include "test_data.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace cvxtest {

struct ToolIo {
    // Standard input: this file, or, when `stdin_pipe` is set, a pipe that
    // delivers these bytes and then ends.
    std::string stdin_path = "/dev/null";
    std::optional<std::string> stdin_pipe;
    // When not 0, the pipe delivers this many bytes first, and the rest only
    // once the program waits in read() for more (see write_in_pieces).
    std::size_t stdin_first_piece = 0;
    // The pipe of `stdin_pipe` is a stream socket instead.
    bool stdin_socket = false;
    // Standard input, a file, starts at this offset, as a `dd bs=6 count=1`
    // run ahead of the program in the same redirection leaves it.
    long stdin_offset = 0;
    // Standard output: captured when empty, otherwise this file, opened as
    // `>` would, or as `>>` with `stdout_append`.
    std::string stdout_path;
    bool stdout_append = false;
    // Standard input, output or error closed, as `<&-`, `>&-` or `2>&-`
    // leave them; nothing is captured from a closed one.
    bool stdin_closed = false;
    bool stdout_closed = false;
    bool stderr_closed = false;
    // When not -1, standard error is this descriptor (a terminal's, say),
    // not captured.
    int stderr_fd = -1;
    // When set, the program runs in a mount namespace of its own whose /dev
    // holds the datagram socket bound at this path as /dev/log, beside
    // stdin, stdout, stderr, fd, null and full. Before the program starts,
    // one datagram `kLogReady` is sent there through /dev/log, showing that
    // the path leads to the socket. See private_dev_unavailable().
    std::string dev_log;
    // Run through this command, the program's path and arguments appended
    // (for instance stdbuf -oL).
    std::vector<std::string> wrapper;
    // The program name passed as argv[0]; the program's path when empty.
    std::string argv0;
    // Set in the environment of the test process, replacing what it holds.
    std::vector<std::pair<std::string, std::string>> env;
    // Signals ignored when the program starts, as a shell leaves SIGINT
    // ignored for a background job.
    std::vector<int> ignored_signals;
    // The file-size limit (RLIMIT_FSIZE) in bytes; 0 keeps the runner's own.
    unsigned long long max_file_bytes = 0;
    // Standard output a pipe whose reader has gone, as `| head -c0` leaves.
    bool stdout_broken_pipe = false;
    // When not 0, descriptors 3 up to this one are inherited open (on
    // /dev/null), as a shell that leaves its own open hands them on.
    int inherited_up_to = 0;
};

struct ToolRun {
    int status = -1;  // exit status; -1 when the program did not exit
    int signal = 0;   // the signal that ended it, or 0
    std::string out;
    std::string err;
};

std::ostream &operator<<(std::ostream &os, const ToolRun &run);

const std::string &tool_path();

// The ASAN_OPTIONS entry that lets the address sanitizer's runtime start
// behind a library preloaded into the tool (a probe, stdbuf's): it wants to
// come first, and refuses to run otherwise. Keeps what the test run set.
std::pair<std::string, std::string> sanitizer_behind_preload();

extern const char kLogReady[];

// Why ToolIo::dev_log cannot work here (no right to make a mount
// namespace, say), or "" when it can.
std::string private_dev_unavailable();

// A datagram socket bound in a fresh directory, as a system log daemon's
// /dev/log; removed with the object.
class LogSocket {
public:
    LogSocket();
    ~LogSocket();
    LogSocket(const LogSocket &) = delete;
    LogSocket &operator=(const LogSocket &) = delete;
    const std::string &path() const { return path_; }
    // The datagrams that arrived since the last call, without waiting.
    std::vector<std::string> received();

private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
};

// A started run of the program.
struct ToolChild {
    pid_t pid = -1;
    // Holds the captured output until the run is collected.
    std::unique_ptr<TempDir> capture;
    std::string out_file, err_file;  // empty when not captured
    // What went wrong in delivering a `stdin_pipe` in pieces, or "".
    std::string stdin_failed;
};

// Starts the program with `args` after argv[0]; returns once the bytes of a
// `stdin_pipe` are delivered. Whoever spawns collects the run, with
// wait_tool() or a wait of its own. wait_tool() kills a program that has
// not ended within patience() (deadline.h); its run says so.
ToolChild spawn_tool(const std::vector<std::string> &args, const ToolIo &io = ToolIo());
ToolRun wait_tool(ToolChild &child);

// Spawns the program and waits for its run.
ToolRun run_tool(const std::vector<std::string> &args, const ToolIo &io = ToolIo());

} // namespace cvxtest

#endif
