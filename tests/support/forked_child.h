// Waiting for a forked child that may hang, without hanging the test.
#ifndef CORVEX_TESTS_FORKED_CHILD_H
#define CORVEX_TESTS_FORKED_CHILD_H

#include <cerrno>
#include <csignal>
#include <optional>

#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>

namespace cvxtest {

// The wait status of `child`, or nothing, the child killed and collected,
// when it has not ended within `seconds`.
inline std::optional<int> wait_within(pid_t child, int seconds)
{
    const timespec tick = {0, 10 * 1000 * 1000};
    for (int ticks = 0; ticks < seconds * 100; ++ticks) {
        int status = 0;
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child)
            return status;
        if (got < 0 && errno != EINTR)
            break;
        ::nanosleep(&tick, nullptr);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

// What a child reports of a load through its exit status.
enum LoadReport { kLoaded = 0, kLoadFailed = 1, kWrongContent = 2 };

} // namespace cvxtest

#endif
