/*
 * Bounds waits on children, pipes and threads by a share of the test time limit set at build time.
 * Waits on a child or a thread poll through wait_until, while write_within keeps a deadline of its
 * own around a non-blocking descriptor. A child that overruns is killed and reaped, but a thread
 * cannot be, so its overrun ends the whole program.
 */
#include "deadline.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvxtest {

std::chrono::seconds time_limit()
{
    return std::chrono::seconds(CVX_TEST_TIME_LIMIT_SECONDS);
}

std::chrono::milliseconds patience()
{
    // Converted before the division to keep the fraction: a limit of 12 s gives 2400 ms, not 2 s.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time_limit()) / 5;
}

int wait_child(pid_t pid, bool &killed, std::chrono::milliseconds limit)
{
    int wstatus = 0;
    pid_t got = 0;
    killed = !wait_until(
        [&] {
            got = ::waitpid(pid, &wstatus, WNOHANG);
            // Zero means the child still runs; a real error also ends the polling and is thrown
            // below.
            return got != 0 && !(got < 0 && errno == EINTR);
        },
        limit);
    if (killed) {
        ::kill(pid, SIGKILL);
        while ((got = ::waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
        }
    }
    if (got != pid)
        throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    return wstatus;
}

bool write_within(int fd, const char *data, std::size_t length, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int flags = ::fcntl(fd, F_GETFL);
    // A full pipe then answers EAGAIN instead of blocking past the deadline.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    while (length != 0) {
        const ssize_t put = ::write(fd, data, length);
        if (put > 0) {
            data += put;
            length -= static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put == 0 || errno != EAGAIN)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            break;
        }
        // The result is not needed: the next write shows whether there is room, an error or still
        // nothing.
        pollfd room = {fd, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(left.count()));
    }
    // Restoring the flags may change errno, which tells the caller why the write stopped.
    const int saved = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = saved;
    return length == 0;
}

void abandon(const std::string &what)
{
    std::fprintf(stderr, "FAIL: %s did not end within %lld s; the test program ends here\n", what.c_str(),
                 static_cast<long long>(patience().count() / 1000));
    std::fflush(nullptr);
    std::abort();
}

void BoundedThread::join(const std::string &what)
{
    if (!wait_until([this] { return ended(); }))
        abandon(what);
    thread_.join();
}

} // namespace cvxtest
