// A file system whose close reports an error after it has done its work, as
// a network file system reports a write that never reached the server.
// Linked into a test program, or preloaded into the tool (LD_PRELOAD), it
// wraps close: every close of a descriptor of the file that CVX_FAIL_CLOSE
// names closes it, then answers -1 with EIO.
#include "same_file.h"

#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const Close real = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    const char *target = std::getenv("CVX_FAIL_CLOSE");
    const int saved = errno;
    const bool fail = target != nullptr && cvxtest::same_file(fd, target);
    errno = saved;
    const int result = real(fd);
    if (result != 0 || !fail)
        return result;
    errno = EIO;
    return -1;
}
