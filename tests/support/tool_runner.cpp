/*
 * Starts the tool in a forked child and collects its outcome. spawn_tool() builds the argument
 * list, environment and paths in the parent, forks, and lets the child rearrange its descriptors
 * before it executes the program; wait_tool() then reaps it and reads the captured output. Output
 * is captured in files, not pipes, so the parent has nothing to drain while it feeds standard
 * input. A child that fails in its own setup exits with 125 or 126, and with 127 when the program
 * cannot be executed. LogSocket and the private /dev let a test receive what is sent to /dev/log.
 */
#include "tool_runner.h"

#include "deadline.h"
#include "pipe_pieces.h"
#include "test_data.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace cvxtest {

namespace {

// 256 MiB; the cast comes first so that the shift is done in rlim_t.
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
    // If fd was closed beforehand, open() can return fd itself; closing it then would undo the
    // redirection.
    if (opened != fd)
        ::close(opened);
}

// The paths a private /dev is made of, prepared before the fork.
struct PrivateDev {
    PrivateDev(const TempDir &dir, const std::string &log_socket)
        : real_dev(dir.file("real-dev")), real_null(real_dev + "/null"), real_full(real_dev + "/full"),
          log(log_socket)
    {
        if (::mkdir(real_dev.c_str(), 0700) != 0)
            fail("mkdir " + real_dev);
    }
    const std::string real_dev, real_null, real_full, log;
};

bool bind_file(const char *from, const char *to)
{
    // A bind mount needs an existing target, so an empty file is made first to serve as the mount
    // point.
    const int made = ::open(to, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made < 0)
        return false;
    ::close(made);
    return ::mount(from, to, nullptr, MS_BIND, nullptr) == 0;
}

// In the child: moves it into a mount namespace of its own with a /dev in
// which /dev/log is the test's socket, and sends kLogReady there. Returns 0
// or the errno of the step that failed.
int enter_private_dev(const PrivateDev &dev)
{
    // The order matters. Mounts are made private before any is added, so that none propagates back
    // to the host's namespace, and the real /dev is bound aside before the tmpfs covers it,
    // because null and full are taken from there. The chain stops at the first failure, which
    // leaves that step's errno for the return below.
    const bool made = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mount("/dev", dev.real_dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
                      ::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") == 0 &&
                      ::symlink("/proc/self/fd/0", "/dev/stdin") == 0 &&
                      ::symlink("/proc/self/fd/1", "/dev/stdout") == 0 &&
                      ::symlink("/proc/self/fd/2", "/dev/stderr") == 0 && ::symlink("/proc/self/fd", "/dev/fd") == 0 &&
                      bind_file(dev.real_null.c_str(), "/dev/null") && bind_file(dev.real_full.c_str(), "/dev/full") &&
                      bind_file(dev.log.c_str(), "/dev/log");
    if (!made)
        return errno;
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return errno;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    // The terminating NUL is not sent, so the datagram equals kLogReady when compared as a string.
    const ssize_t sent = ::sendto(sock, kLogReady, std::strlen(kLogReady), 0, reinterpret_cast<sockaddr *>(&addr),
                                  sizeof addr);
    // Saved at once, since close() may change errno.
    const int err = errno;
    ::close(sock);
    return sent < 0 ? err : 0;
}

// The program may stop reading early; what it read is its business. One
// that neither reads nor ends is killed by the wait for its end.
void feed(int fd, const std::string &data)
{
    write_within(fd, data.data(), data.size());
    ::close(fd);
}

} // namespace

std::ostream &operator<<(std::ostream &os, const ToolRun &run)
{
    // A run ended by SIGKILL prints as "killed by signal 9, status -1, ...".
    if (run.signal != 0)
        os << "killed by signal " << run.signal << ", ";
    return os << "status " << run.status << ", stdout \"" << run.out << "\", stderr \"" << run.err << "\"";
}

const std::string &tool_path()
{
    static const std::string path = CVX_TOOL_PATH;
    return path;
}

std::pair<std::string, std::string> sanitizer_behind_preload()
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Options are separated by colons; this one goes last, after whatever the variable already
    // held.
    return {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

const char kLogReady[] = "<14>corvex-test: /dev/log leads to the test's socket";

LogSocket::LogSocket()
{
    // mkdtemp() writes the chosen name over the six X's, so it needs a writable string.
    std::string tmpl = "/tmp/cvx-log-XXXXXX";
    if (::mkdtemp(&tmpl[0]) == nullptr)
        fail("mkdtemp");
    dir_ = tmpl;
    path_ = dir_ + "/log";
    // Non-blocking, so that received() ends when the queue is empty instead of waiting.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        fail("socket");
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        fail("bind " + path_);
}

// The bound name outlives the descriptor, and rmdir() takes only an empty directory, so the
// socket's file is unlinked first.
LogSocket::~LogSocket()
{
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

std::vector<std::string> LogSocket::received()
{
    std::vector<std::string> all;
    std::string buffer(1 << 16, '\0');
    ssize_t n;
    // Zero counts as success: an empty datagram gives an empty entry and does not end the loop. A
    // datagram over 65536 bytes is cut to the buffer.
    while ((n = ::recv(fd_, &buffer[0], buffer.size(), 0)) >= 0)
        all.push_back(buffer.substr(0, static_cast<std::size_t>(n)));
    return all;
}

std::string private_dev_unavailable()
{
    // The trial runs once per process, and later calls return its stored answer.
    static const std::string why = [] {
        TempDir dir;
        LogSocket log;
        const PrivateDev dev(dir, log.path());
        const pid_t pid = ::fork();
        if (pid < 0)
            fail("fork");
        // The errno travels as the exit status, which holds 8 bits: EPERM, 1 on Linux, exits with
        // 1 and is turned back into its message below.
        if (pid == 0)
            ::_exit(enter_private_dev(dev) & 0xff);
        bool killed = false;
        const int wstatus = wait_child(pid, killed);
        if (killed)
            return std::string("the trial child did not end");
        if (!WIFEXITED(wstatus))
            return std::string("the trial child did not exit");
        if (WEXITSTATUS(wstatus) != 0)
            return std::string("cannot give a child a /dev of its own: ") + std::strerror(WEXITSTATUS(wstatus));
        // Exit status 0 shows only that the datagram was sent; this checks that it reached this
        // socket. It was queued before the child exited, so no waiting is needed.
        const auto got = log.received();
        if (got.size() != 1 || got[0] != kLogReady)
            return std::string("a datagram sent to /dev/log in the child's namespace did not arrive");
        return std::string();
    }();
    return why;
}

ToolChild spawn_tool(const std::vector<std::string> &args, const ToolIo &io)
{
    ToolChild child;
    child.capture = std::make_unique<TempDir>();
    const TempDir &capture = *child.capture;
    const std::string out_file = io.stdout_path.empty() ? capture.file("stdout") : io.stdout_path;
    const std::string err_file = capture.file("stderr");
    if (io.stdout_path.empty() && !io.stdout_closed)
        child.out_file = out_file;
    if (!io.stderr_closed && io.stderr_fd < 0)
        child.err_file = err_file;
    const int out_flags = O_WRONLY | O_CREAT | (io.stdout_append ? O_APPEND : O_TRUNC);

    std::vector<std::string> argv_text = io.wrapper;
#ifdef CVX_TOOL_EMULATOR
    // A tool of another architecture runs under qemu-user, which gives it
    // the name it is invoked by (-0); a wrapper of this machine's cannot
    // start it.
    if (!io.wrapper.empty())
        throw std::logic_error("a wrapper cannot start a tool of another architecture");
    argv_text = {CVX_TOOL_EMULATOR, "-0", io.argv0.empty() ? tool_path() : io.argv0, tool_path()};
#else
    // With a wrapper the tool's path becomes an argument of it, and argv0 has no effect:
    // {"stdbuf", "-oL"} gives stdbuf -oL, the tool's path, then args.
    if (!io.wrapper.empty())
        argv_text.push_back(tool_path());
    else
        argv_text.push_back(io.argv0.empty() ? tool_path() : io.argv0);
#endif
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into argv_text, which must not change or go away before the exec. The
    // same holds for envp and env_text.
    std::vector<char *> argv;
    for (auto &a : argv_text)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The comparison includes the "=", so setting PATH does not drop an entry such as
        // PATH_X=1.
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

#ifdef CVX_TOOL_EMULATOR
    const std::string program = CVX_TOOL_EMULATOR;
#else
    // execve() does not search PATH, so a wrapper's first word has to be a usable path.
    const std::string program = io.wrapper.empty() ? tool_path() : io.wrapper.front();
#endif
    // Made before the fork, because it allocates strings and reports a failed mkdir by throwing.
    std::optional<PrivateDev> private_dev;
    if (!io.dev_log.empty())
        private_dev.emplace(capture, io.dev_log);

    int pipe_fds[2] = {-1, -1};
    if (io.stdin_pipe && (io.stdin_socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, pipe_fds) : ::pipe(pipe_fds)) != 0)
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
        const rlim_t max_bytes = io.max_file_bytes != 0 ? io.max_file_bytes : kMaxFileBytes;
        // Soft and hard limit are equal, so an unprivileged program cannot raise its own.
        const rlimit max_file = {max_bytes, max_bytes};
        ::setrlimit(RLIMIT_FSIZE, &max_file);
        // Ignored signals stay ignored across exec. This follows the SIGPIPE reset, so a caller
        // can list SIGPIPE here too.
        for (const int sig : io.ignored_signals)
            ::signal(sig, SIG_IGN);
        // Both original ends are closed in the child; a write end left open there would keep the
        // program from ever seeing end of input.
        if (io.stdin_pipe) {
            ::dup2(pipe_fds[0], 0);
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        } else {
            redirect(io.stdin_path.c_str(), O_RDONLY, 0);
            // The offset belongs to the open file and survives exec: with 6, the program starts
            // reading at the seventh byte.
            if (io.stdin_offset != 0 && ::lseek(0, io.stdin_offset, SEEK_SET) != io.stdin_offset)
                ::_exit(126);
        }
        redirect(out_file.c_str(), out_flags, 1);
        int broken[2];
        // The pipe replaces the file just opened as standard output. With its read end closed, the
        // program's first write raises SIGPIPE or fails with EPIPE.
        if (io.stdout_broken_pipe && (::pipe(broken) != 0 || ::dup2(broken[1], 1) < 0 || ::close(broken[0]) != 0 ||
                                   ::close(broken[1]) != 0))
            ::_exit(126);
        if (io.stderr_fd >= 0)
            ::dup2(io.stderr_fd, 2);
        else
            redirect(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
        // Done after the redirections, so their paths are resolved in the real /dev; descriptors
        // already open are not affected by the new mounts.
        if (private_dev && enter_private_dev(*private_dev) != 0)
            ::_exit(125);
        if (io.inherited_up_to != 0) {
            // The descriptor may itself fall inside the range, so the loop skips it. With a limit
            // of 5 and null at 3, copies go to 4 and 5.
            const int null = ::open("/dev/null", O_RDONLY);
            for (int fd = 3; fd <= io.inherited_up_to; ++fd)
                if (fd != null && ::dup2(null, fd) != fd)
                    ::_exit(126);
        }
        // Streams are closed last, because open() returns the lowest free number and would
        // otherwise put a later file on 0, 1 or 2.
        if (io.stdin_closed)
            ::close(0);
        if (io.stdout_closed)
            ::close(1);
        if (io.stderr_closed)
            ::close(2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    child.pid = pid;
    // The parent drops its read end, so that once the child is gone writing fails instead of
    // filling a pipe no one reads.
    if (io.stdin_pipe) {
        ::close(pipe_fds[0]);
        if (io.stdin_first_piece != 0)
            child.stdin_failed = write_in_pieces(pipe_fds[1], *io.stdin_pipe, io.stdin_first_piece, pid);
        else
            feed(pipe_fds[1], *io.stdin_pipe);
    }
    return child;
}

ToolRun wait_tool(ToolChild &child)
{
    bool killed = false;
    const int wstatus = wait_child(child.pid, killed);

    ToolRun run;
    // Just one of the two is set by the ending: a normal exit leaves signal at 0, a fatal signal
    // leaves status at -1.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    if (!child.out_file.empty())
        run.out = read_file(child.out_file);
    if (!child.err_file.empty())
        run.err = read_file(child.err_file);
    // Delivery trouble and a timeout are added to err, so a test that compares standard error
    // fails and shows the reason.
    if (!child.stdin_failed.empty())
        run.err += "[standard input: " + child.stdin_failed + "]";
    if (killed)
        run.err += "[killed after " + std::to_string(patience().count() / 1000) + " s]";
    return run;
}

ToolRun run_tool(const std::vector<std::string> &args, const ToolIo &io)
{
    // The capture directory is removed when child goes out of scope, after wait_tool() has copied
    // the output into the result.
    ToolChild child = spawn_tool(args, io);
    return wait_tool(child);
}

} // namespace cvxtest
