/*
 * Probes a path with stat, following links.
 */
#include "corvexd.h"

#include <cerrno>
#include <sys/stat.h>

int cx_file_exists(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return 1;
    // -1 means undetermined, yet tests true.
    return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
}
