/*
 * Runs a function in a forked child and gathers the child's standard error and exit status into
 * one ChildRun. The parent first drains the pipe until end of file or the deadline, then reaps the
 * child through wait_child with the time that is left, so both waits share one patience().
 * Draining comes first because a child that fills the pipe blocks in its write and would not exit.
 */
#include "child_run.h"

#include "deadline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvxtest {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

std::ostream &operator<<(std::ostream &os, const ChildRun &run)
{
    return os << "status " << run.status << ", stderr \"" << run.err << "\"";
}

ChildRun run_in_child(const std::function<int()> &body)
{
    int report[2];
    if (::pipe(report) != 0)
        fail("pipe");
    // Empties the stdio buffers before the fork; otherwise the child inherits pending output and
    // its own fflush writes it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        ::close(report[0]);
        // Also the status when dup2 fails, in which case `body` is not run.
        int status = 126;
        if (::dup2(report[1], STDERR_FILENO) >= 0) {
            try {
                status = body();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "the child's body threw: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "the child's body threw\n");
            }
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(report[1]);

    ChildRun run;
    const auto deadline = std::chrono::steady_clock::now() + patience();
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready = {report[0], POLLIN, 0};
        // Once the time is used up, poll is skipped and 0 stands for a timeout; a negative count
        // would make poll wait without end.
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file comes when the last copy of the write end is closed, those inherited by the
        // child's own children included.
        if (got <= 0)
            break;
        run.err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    // A child that closed its standard error has not ended with it.
    bool killed_later = false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int wstatus = wait_child(pid, killed_later, std::max(left, std::chrono::milliseconds(0)));
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (killed || killed_later)
        run.err += "[killed after " + std::to_string(patience().count() / 1000) + " s]";
    return run;
}

} // namespace cvxtest
