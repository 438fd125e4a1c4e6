// Feeds a pipe or FIFO in two pieces, with the reader caught waiting for
// more in between: what a slow writer or a network source does to a reader;
// and drains one with its writer caught waiting, as a slow reader does.
#ifndef CORVEX_TESTS_PIPE_PIECES_H
#define CORVEX_TESTS_PIPE_PIECES_H

#include <cstddef>
#include <functional>
#include <string>

#include <sys/types.h>

namespace cvxtest {

// Opens the FIFO at `path` for writing once a reader has opened it, without
// blocking on an open that nobody meets; aborts the process, rather than let
// the reader hang, when none comes.
int open_fifo_for_writing(const std::string &path);

// Writes the first `first` bytes of `data` into `fd`, the write end of a
// pipe or FIFO; waits until the reader has taken them all and `reader` (a
// process or thread id) sleeps in read() for more; calls `between` (which
// may interrupt the reader, and returns "" or what went wrong); writes the
// rest and closes `fd`. Every wait is bounded: when one runs out the rest is
// written all the same, so that the reader cannot hang. Returns "", or
// which step went wrong.
std::string write_in_pieces(int fd, const std::string &data, std::size_t first, pid_t reader,
                            const std::function<std::string()> &between = {});

// Waits until `task` (a process or thread id) sleeps in the system call
// `number` (SYS_read, SYS_write); false when the patience runs out.
bool wait_until_sleeping_in(pid_t task, long number);

// Opens the FIFO at `path` for reading, without waiting for a writer; once
// `writer` (a process or thread id) sleeps in write() on it, with the pipe
// full, calls `between` (as write_in_pieces does), then reads the FIFO to
// its end, for at most patience(), into `data`. Returns "", or which step
// went wrong.
std::string read_in_pieces(const std::string &path, pid_t writer, const std::function<std::string()> &between,
                           std::string &data);

} // namespace cvxtest

#endif
