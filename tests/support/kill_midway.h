// Kills a process midway through enciphering a large input.
#ifndef CORVEX_TESTS_KILL_MIDWAY_H
#define CORVEX_TESTS_KILL_MIDWAY_H

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace cvxtest {

// `child` enciphers the FIFO `fifo` into `out`. Writes `plain` into the FIFO
// and keeps it open, so that the child can never reach the end of its input;
// waits until all but at most `kLeftInFlight` bytes have reached `out`, then
// kills the child with SIGKILL. Returns its wait status, that of its own end
// if it ended first; throws when a step fails.
constexpr std::size_t kLeftInFlight = 1 << 20;
int feed_then_kill(pid_t child, const std::string &fifo, const std::string &out, const std::string &plain);

} // namespace cvxtest

#endif
