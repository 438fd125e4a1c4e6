// Closes of one file that fail. Linked into a test program, or preloaded
// into the tool (LD_PRELOAD), it wraps
// - close and fclose: every close of the file that CVX_FAIL_CLOSE names
//   closes it, then answers with EIO, as a network file system reports a
//   write that never reached the server;
// - fcntl: a duplicate of the file that CVX_FAIL_DUPLICATE names is refused
//   with EMFILE, as in a process with no descriptor to spare; one of the
//   file that CVX_FAIL_LATE_DUPLICATE names only once the descriptor has
//   written to it, as when another thread took the last descriptor during
//   the writing.
#include "same_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the real close answered, or EIO after it succeeded.
template <typename Real, typename Handle>
int closed(Real real, Handle handle, bool fail, int failed)
{
    const int result = real(handle);
    if (result != 0 || !fail)
        return result;
    errno = EIO;
    return failed;
}

} // namespace

extern "C" int close(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "close"));
    return closed(real, fd, cvxtest::named_by("CVX_FAIL_CLOSE", fd), -1);
}

extern "C" int fclose(std::FILE *stream)
{
    static const auto real = reinterpret_cast<int (*)(std::FILE *)>(::dlsym(RTLD_NEXT, "fclose"));
    return closed(real, stream, cvxtest::named_by("CVX_FAIL_CLOSE", ::fileno(stream)), EOF);
}

extern "C" int fcntl(int fd, int cmd, ...)
{
    static const auto real = reinterpret_cast<int (*)(int, int, ...)>(::dlsym(RTLD_NEXT, cvxtest::offset_call("fcntl", "fcntl64")));
    // Every command takes one argument at most, an int or a pointer, passed
    // on the same way; the C library reads it so too.
    va_list args;
    va_start(args, cmd);
    void *const arg = va_arg(args, void *);
    va_end(args);
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) &&
        (cvxtest::named_by("CVX_FAIL_DUPLICATE", fd) ||
         (cvxtest::named_by("CVX_FAIL_LATE_DUPLICATE", fd) && ::lseek(fd, 0, SEEK_CUR) > 0))) {
        errno = EMFILE;
        return -1;
    }
    return real(fd, cmd, arg);
}
