// A disk that stalls midway, so that a signal finds the writer there.
// Preloaded into the tool (LD_PRELOAD), it wraps write: once the file that
// CVX_PAUSE_OUTPUT names holds at least CVX_PAUSE_AFTER bytes, the next
// write to it first creates the file that CVX_PAUSED names, then waits until
// the file that CVX_RESUME names exists, and then goes on.
#include "same_file.h"

#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void *data, size_t length)
{
    static const auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(::dlsym(RTLD_NEXT, "write"));
    static bool paused = false;
    const char *target = std::getenv("CVX_PAUSE_OUTPUT");
    const char *after = std::getenv("CVX_PAUSE_AFTER");
    const char *mark = std::getenv("CVX_PAUSED");
    const char *resume = std::getenv("CVX_RESUME");
    struct stat st;
    if (!paused && target != nullptr && after != nullptr && mark != nullptr && resume != nullptr &&
        cvxtest::same_file(fd, target) && ::fstat(fd, &st) == 0 &&
        static_cast<unsigned long long>(st.st_size) >= std::strtoull(after, nullptr, 10)) {
        paused = true;
        const int made = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (made >= 0)
            ::close(made);
        const timespec tick = {0, 1000000};
        while (::access(resume, F_OK) != 0)
            ::nanosleep(&tick, nullptr);
    }
    return real(fd, data, length);
}
