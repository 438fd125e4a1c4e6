// A disk that stalls midway, so that a signal finds the writer there.
// Preloaded into the tool (LD_PRELOAD), it wraps write: once the file that
// CVX_PAUSE_OUTPUT names holds at least CVX_PAUSE_AFTER bytes, the next
// write to it first creates the file that CVX_PAUSED names, then waits until
// the file that CVX_RESUME names exists, and then goes on; one that never
// comes ends the process when the test's time limit has passed.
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
        // No longer than the test may run: a test that ended without a
        // word to go on leaves no writer paused behind it.
        const timespec tick = {0, 1000000};
        long ticks_left = CVX_TEST_TIME_LIMIT_SECONDS * 1000L;
        while (::access(resume, F_OK) != 0) {
            if (ticks_left-- == 0) {
                static const char message[] = "pause_output: the word to go on never came; the writer ends here\n";
                real(2, message, sizeof message - 1);
                ::_exit(125);
            }
            ::nanosleep(&tick, nullptr);
        }
    }
    return real(fd, data, length);
}
