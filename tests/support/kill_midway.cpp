#include "kill_midway.h"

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
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0)
        throw std::runtime_error("open " + fifo + ": " + std::strerror(errno));
    for (std::size_t at = 0; at < plain.size();) {
        const ssize_t put = ::write(fd, plain.data() + at, plain.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ::close(fd);
            throw std::runtime_error("write " + fifo + ": " + std::strerror(errno));
        }
        at += static_cast<std::size_t>(put);
    }
    // What is left in the pipe and in the child's buffers is far below the
    // limit. A sanitizer build on a loaded two-core machine needs half a
    // minute to get there; the deadline, far beyond, only keeps a broken
    // child from hanging the test, and a child that ended on its own is
    // returned as it ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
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
