// For the wrappers of C library calls that act on one named file only.
#ifndef CORVEX_TESTS_SAME_FILE_H
#define CORVEX_TESTS_SAME_FILE_H

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/types.h>

namespace cvxtest {

// Whether the open descriptor `fd` is the file that `path` names now.
inline bool same_file(int fd, const char *path)
{
    struct stat open_st, path_st;
    return ::fstat(fd, &open_st) == 0 && ::stat(path, &path_st) == 0 && open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

// The C library's own name of a call that takes a file offset. Built with
// 64-bit offsets on a 32-bit system, the headers bind `lseek` to lseek64, a
// wrapper's definition included, so the next one is found by that name: the
// 32-bit one would take the offset's upper half for its next argument.
inline const char *offset_call(const char *name, const char *wide_name)
{
    return sizeof(off_t) > sizeof(long) ? wide_name : name;
}

// Whether `fd` is the file that the environment variable `variable` names;
// errno is left as it was, for the wrapped call's caller.
inline bool named_by(const char *variable, int fd)
{
    const char *target = std::getenv(variable);
    const int saved = errno;
    const bool named = target != nullptr && fd >= 0 && same_file(fd, target);
    errno = saved;
    return named;
}

} // namespace cvxtest

#endif
