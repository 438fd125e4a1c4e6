#include "kill_midway.h"

#include "deadline.h"
#include "pipe_pieces.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvxtest {

int feed_then_kill(pid_t child, const std::string &fifo, const std::string &out, const std::string &plain)
{
    const int fd = open_fifo_for_writing(fifo);
    // A sanitizer build on a loaded two-core machine needs half a minute to
    // take it all; the deadlines, far beyond, only keep a broken child from
    // hanging the test.
    if (!write_within(fd, plain.data(), plain.size(), time_limit() / 3)) {
        const int err = errno;
        ::close(fd);
        bool killed = false;
        wait_child(child, killed, std::chrono::milliseconds(0));
        throw std::runtime_error("write " + fifo + ": " + std::strerror(err));
    }
    // What is left in the pipe and in the child's buffers is far below the
    // limit. A child that ended on its own is returned as it ended.
    const auto deadline = std::chrono::steady_clock::now() + time_limit() / 3;
    std::error_code ec;
    int status = 0;
    while (std::filesystem::file_size(out, ec) < plain.size() - kLeftInFlight &&
           std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            ::close(fd);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int killed = ::kill(child, SIGKILL);
    const pid_t waited = ::waitpid(child, &status, 0);
    ::close(fd);
    if (killed != 0 || waited != child)
        throw std::runtime_error(std::string("kill or wait: ") + std::strerror(errno));
    return status;
}

} // namespace cvxtest
