// For the wrappers of C library calls that act on one named file only.
#ifndef CORVEX_TESTS_SAME_FILE_H
#define CORVEX_TESTS_SAME_FILE_H

#include <sys/stat.h>

namespace cvxtest {

// Whether the open descriptor `fd` is the file that `path` names now.
inline bool same_file(int fd, const char *path)
{
    struct stat open_st, path_st;
    return ::fstat(fd, &open_st) == 0 && ::stat(path, &path_st) == 0 && open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

} // namespace cvxtest

#endif
