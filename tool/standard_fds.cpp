#include "standard_fds.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvxtool {

namespace {

// The stand-ins' file, set when at least one descriptor was closed.
bool g_any_closed = false;
bool g_closed[3] = {false, false, false};
struct stat g_stand_in;

} // namespace

bool occupy_closed_standard_fds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // A path-only descriptor of the root directory: reads and writes on
        // it fail with EBADF, and reopening it by name gives a directory,
        // which can be neither written nor read as data.
        const int stand_in = ::open("/", O_PATH | O_CLOEXEC);
        if (stand_in < 0)
            return false;
        // The lower ones are open by now, so the lowest free one is `fd`.
        if (stand_in != fd) {
            const bool moved = ::dup3(stand_in, fd, O_CLOEXEC) == fd;
            ::close(stand_in);
            if (!moved)
                return false;
        }
        if (!g_any_closed && ::fstat(fd, &g_stand_in) != 0)
            return false;
        g_any_closed = true;
        g_closed[fd] = true;
    }
    return true;
}

bool was_closed(int fd)
{
    return fd >= 0 && fd <= 2 && g_closed[fd];
}

bool names_closed_standard_fd(const std::string &path)
{
    if (!g_any_closed)
        return false;
    // Such names are symbolic links that resolve to a stand-in, the root;
    // the root named as itself is no such name.
    struct stat link, target;
    return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0 &&
           target.st_dev == g_stand_in.st_dev && target.st_ino == g_stand_in.st_ino;
}

} // namespace cvxtool
