#include "tool_runner.h"

#include "test_data.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace cvxtest {

namespace {

constexpr rlim_t kMaxFileBytes = rlim_t(256) << 20;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// In the child, between fork and exec: only async-signal-safe calls.
void redirect(const char *path, int flags, int fd)
{
    const int opened = ::open(path, flags, 0666);
    if (opened < 0 || ::dup2(opened, fd) < 0)
        ::_exit(126);
    if (opened != fd)
        ::close(opened);
}

void feed(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // The program may stop reading early; what it read is its business.
        if (n < 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

std::ostream &operator<<(std::ostream &os, const ToolRun &run)
{
    return os << "status " << run.status << ", stdout \"" << run.out << "\", stderr \"" << run.err << "\"";
}

const std::string &tool_path()
{
    static const std::string path = CVX_TOOL_PATH;
    return path;
}

ToolRun run_tool(const std::vector<std::string> &args, const ToolIo &io)
{
    TempDir capture;
    const std::string out_file = io.stdout_path.empty() ? capture.file("stdout") : io.stdout_path;
    const std::string err_file = capture.file("stderr");
    const int out_flags = O_WRONLY | O_CREAT | (io.stdout_append ? O_APPEND : O_TRUNC);

    std::vector<std::string> argv_text;
    argv_text.push_back(io.argv0.empty() ? tool_path() : io.argv0);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_text)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto &kv : io.env)
            replaced = replaced || entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
        if (!replaced)
            env_text.push_back(entry);
    }
    for (const auto &kv : io.env)
        env_text.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    for (auto &e : env_text)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    if (io.stdin_pipe && ::pipe(pipe_fds) != 0)
        fail("pipe");
    // A program that stops reading must not kill the test with SIGPIPE; the
    // child gets the default action back before exec.
    std::signal(SIGPIPE, SIG_IGN);

    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        // A run that writes without end (output appended to its own input)
        // must fail its test, not fill the disk.
        const rlimit max_file = {kMaxFileBytes, kMaxFileBytes};
        ::setrlimit(RLIMIT_FSIZE, &max_file);
        if (io.stdin_pipe) {
            ::dup2(pipe_fds[0], 0);
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        } else {
            redirect(io.stdin_path.c_str(), O_RDONLY, 0);
        }
        if (io.stdout_closed)
            ::close(1);
        else
            redirect(out_file.c_str(), out_flags, 1);
        redirect(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
        ::execve(tool_path().c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (io.stdin_pipe) {
        ::close(pipe_fds[0]);
        feed(pipe_fds[1], *io.stdin_pipe);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");

    ToolRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (io.stdout_path.empty() && !io.stdout_closed)
        run.out = read_file(out_file);
    run.err = read_file(err_file);
    return run;
}

} // namespace cvxtest
