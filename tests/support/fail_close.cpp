// A file system whose close reports an error after it has done its work, as
// a network file system reports a write that never reached the server.
// Linked into a test program, or preloaded into the tool (LD_PRELOAD), it
// wraps close and fclose: every close of the file that CVX_FAIL_CLOSE names
// closes it, then answers with EIO.
#include "same_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

namespace {

bool must_fail(int fd)
{
    const char *target = std::getenv("CVX_FAIL_CLOSE");
    const int saved = errno;
    const bool fail = target != nullptr && fd >= 0 && cvxtest::same_file(fd, target);
    errno = saved;
    return fail;
}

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
    return closed(real, fd, must_fail(fd), -1);
}

extern "C" int fclose(std::FILE *stream)
{
    static const auto real = reinterpret_cast<int (*)(std::FILE *)>(::dlsym(RTLD_NEXT, "fclose"));
    return closed(real, stream, must_fail(::fileno(stream)), EOF);
}
