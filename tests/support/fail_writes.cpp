// Writes and truncations of one file that fail. Linked into a test program
// (whose exported definitions the library's calls reach), it wraps
// - ftruncate: one of the file that CVX_FAIL_TRUNCATE names fails with EIO;
//   each one of the file that CVX_INTERRUPT_TRUNCATE names is interrupted
//   once (EINTR) before it goes through, as on a network file system;
// - write: one to the file that CVX_WRITE_NOTHING names takes no byte and
//   reports no error, returning 0.
#include "same_file.h"

#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

} // namespace

extern "C" int ftruncate(int fd, off_t length)
{
    static const auto real = reinterpret_cast<int (*)(int, off_t)>(::dlsym(RTLD_NEXT, cvxtest::offset_call("ftruncate", "ftruncate64")));
    static thread_local bool interrupted = false;
    if (cvxtest::named_by("CVX_FAIL_TRUNCATE", fd)) {
        errno = EIO;
        return -1;
    }
    if (cvxtest::named_by("CVX_INTERRUPT_TRUNCATE", fd)) {
        interrupted = !interrupted;
        if (interrupted) {
            errno = EINTR;
            return -1;
        }
    }
    return real(fd, length);
}

extern "C" ssize_t write(int fd, const void *data, size_t length)
{
    static const auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(::dlsym(RTLD_NEXT, "write"));
    if (length != 0 && cvxtest::named_by("CVX_WRITE_NOTHING", fd))
        return 0;
    return real(fd, data, length);
}
