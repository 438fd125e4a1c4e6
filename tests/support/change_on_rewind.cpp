// A writer that changes a file between two passes over it. Linked into a
// test program, or preloaded into the tool (LD_PRELOAD), it wraps lseek: at
// the first seek to an absolute position on the file that
// CVX_CHANGE_ON_REWIND names, that file's content is replaced by the content
// of the file CVX_CHANGE_TO names, and the variable is cleared, so that it
// happens once per setting.
#include "same_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using Lseek = off_t (*)(int, off_t, int);

void replace_content(const char *target, const char *source)
{
    std::string content;
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(in, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(got));
        ::close(in);
    }
    const int out = ::open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0)
        std::abort();
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t put = ::write(out, content.data() + done, content.size() - done);
        if (put <= 0)
            std::abort();
        done += static_cast<std::size_t>(put);
    }
    ::close(out);
}

} // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    static const Lseek real = reinterpret_cast<Lseek>(::dlsym(RTLD_NEXT, cvxtest::offset_call("lseek", "lseek64")));
    const char *target = std::getenv("CVX_CHANGE_ON_REWIND");
    if (target != nullptr && whence == SEEK_SET && cvxtest::same_file(fd, target)) {
        const int saved = errno;
        const char *source = std::getenv("CVX_CHANGE_TO");
        replace_content(target, source != nullptr ? source : "/dev/null");
        ::unsetenv("CVX_CHANGE_ON_REWIND");
        errno = saved;
    }
    return real(fd, offset, whence);
}
