// Keeps descriptors 0, 1 and 2 of a run that started with some of them
// closed from being taken over by the system log, an input or an output.
#ifndef CORVEX_DPK_TOOL_STANDARD_FDS_H
#define CORVEX_DPK_TOOL_STANDARD_FDS_H

#include <string>

namespace cvxtool {

// Occupies each closed standard descriptor with one on which every read and
// write fails with EBADF, as on a closed one. Must run before anything opens
// a descriptor; false when one could not be occupied.
bool occupy_closed_standard_fds();

// Whether standard descriptor `fd` (0, 1 or 2) was closed at start.
bool was_closed(int fd);

// Whether `path` (/dev/stdin, /dev/fd/1, /proc/self/fd/2, ...) names one of
// the descriptors that were closed at start. Opening it would reopen the
// stand-in rather than fail as the closed descriptor's name did.
bool names_closed_standard_fd(const std::string &path);

} // namespace cvxtool

#endif
