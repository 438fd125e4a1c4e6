#include "pipe_pieces.h"

#include "deadline.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cvxtest {

namespace {

// A descriptor of the helpers moved above the standard ones, which a test
// may have closed to see where stray writes to them land.
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Whether the pipe holds no unread byte: the read that took the last ones
// has taken all there were.
bool drained(int fd)
{
    int left = 0;
    return ::ioctl(fd, FIONREAD, &left) == 0 && left == 0;
}

// Whether the pipe has no reader left.
bool abandoned(int fd)
{
    pollfd state = {fd, POLLOUT, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0;
}

// Whether `task` sleeps in the system call `number`: the kernel names the
// system call a blocked task is in, and "running" for one that is not
// blocked.
bool sleeps_in(pid_t task, long number)
{
    std::ifstream syscall("/proc/" + std::to_string(task) + "/syscall");
    long in = -1;
    return static_cast<bool>(syscall >> in) && in == number;
}

bool sleeps_in_read(pid_t task)
{
    return sleeps_in(task, SYS_read);
}

} // namespace

bool wait_until_sleeping_in(pid_t task, long number)
{
    return wait_until([task, number] { return sleeps_in(task, number); });
}

std::string read_in_pieces(const std::string &path, pid_t writer, const std::function<std::string()> &between,
                           std::string &data)
{
    const int fd = above_standard(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0)
        return "the FIFO could not be opened for reading";
    std::string failed;
    // Read before a writer opened it, a FIFO ends at once.
    if (!wait_until_sleeping_in(writer, SYS_write))
        failed = "the writer did not wait in write() with the FIFO full";
    else if (between)
        failed = between();
    // Without a writer the read ends at once; a writer that never closes
    // the FIFO cannot hold the reader.
    const auto deadline = std::chrono::steady_clock::now() + patience();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            data.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0 || (errno != EINTR && errno != EAGAIN))
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (failed.empty())
                failed = "the FIFO did not reach its end within " + std::to_string(patience().count() / 1000) + " s";
            break;
        }
        pollfd more = {fd, POLLIN, 0};
        ::poll(&more, 1, static_cast<int>(left.count()));
    }
    ::close(fd);
    return failed;
}

int open_fifo_for_writing(const std::string &path)
{
    int fd = -1;
    // Without a reader a non-blocking open fails with ENXIO.
    const bool opened = wait_until([&] {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 || errno != ENXIO;
    });
    fd = above_standard(fd);
    if (!opened || fd < 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        std::fprintf(stderr, "no reader opened the FIFO %s: %s\n", path.c_str(), std::strerror(errno));
        std::abort();
    }
    return fd;
}

std::string write_in_pieces(int fd, const std::string &data, std::size_t first, pid_t reader,
                            const std::function<std::string()> &between)
{
    // A reader that stopped early must fail its test, not kill the process:
    // the write that it no longer reads fails with EPIPE on this thread.
    sigset_t pipe_signal, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    std::string failed;
    if (!write_within(fd, data.data(), first))
        failed = "the first piece could not be written";
    else if (!wait_until([fd] { return drained(fd); }))
        failed = "the reader did not take the first piece";
    else if (!wait_until([fd, reader] { return abandoned(fd) || sleeps_in_read(reader); }) || abandoned(fd))
        failed = "the reader did not wait in read() for more after the first piece";
    else if (between)
        failed = between();
    if (!write_within(fd, data.data() + first, data.size() - first) && failed.empty())
        failed = "the rest could not be written";
    ::close(fd);
    // A SIGPIPE that became pending is consumed here, not delivered later.
    const timespec now = {0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return failed;
}

} // namespace cvxtest
