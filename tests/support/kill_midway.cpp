#include "kill_midway.h"

#include "deadline.h"
#include "pipe_pieces.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvxtest {

int feed_then_kill(pid_t child, const std::string &fifo, const std::string &out, const std::string &plain)
{
    const int fd = open_fifo_for_writing(fifo);
    // A sanitizer build on a loaded two-core machine needs half a minute to
    // take it all; one deadline for the feed and the output, far beyond,
    // only keeps a broken child from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + time_limit() / 3;
    const auto left = [&deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    bool killed = false;
    if (!write_within(fd, plain.data(), plain.size(), left())) {
        const int err = errno;
        ::close(fd);
        wait_child(child, killed, std::chrono::milliseconds(0));
        throw std::runtime_error("write " + fifo + ": " + std::strerror(err));
    }
    // What is left in the pipe and in the child's buffers is far below the
    // limit. A child that ended on its own is returned as it ended; one
    // whose output falls short is killed all the same, which the caller
    // sees in the output's size.
    std::error_code ec;
    int status = 0;
    bool ended = false;
    wait_until(
        [&] {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            return ended || std::filesystem::file_size(out, ec) >= plain.size() - kLeftInFlight;
        },
        std::max(left(), std::chrono::milliseconds(0)));
    if (!ended)
        status = wait_child(child, killed, std::chrono::milliseconds(0));
    ::close(fd);
    return status;
}

} // namespace cvxtest
