// How signals end a run: a write past the file-size limit fails as an
// error, and a decrypt into a named file that is stopped by SIGHUP, SIGINT
// or SIGTERM leaves none of what it wrote there.
#ifndef CORVEX_DPK_TOOL_SIGNALS_H
#define CORVEX_DPK_TOOL_SIGNALS_H

#include <csignal>
#include <string>

namespace cvxtool {

// Ignores SIGXFSZ, so that a write past RLIMIT_FSIZE fails with EFBIG and
// the run ends through its error path (a decrypt's output emptied, status
// 255) rather than killed with clear bytes left behind.
void let_writes_fail_past_the_size_limit();

// Ends the run as `sig` itself would have, its default action, so that the
// status shows it; for a handler of `sig`, which it unblocks.
// Async-signal-safe.
void end_by_default(int sig);

// While it lives, SIGHUP, SIGINT and SIGTERM first empty the output file
// that the operation opens, where `path` leads or wherever it was moved
// since, if the run has written to it, then end the run as they would have.
// The descriptors open at its start are noted, so that none of them is
// taken for the output. A signal ignored at start stays ignored. `path` must
// outlive the object.
class EmptyOutputOnSignal {
public:
    explicit EmptyOutputOnSignal(const std::string &path);
    ~EmptyOutputOnSignal();
    EmptyOutputOnSignal(const EmptyOutputOnSignal &) = delete;
    EmptyOutputOnSignal &operator=(const EmptyOutputOnSignal &) = delete;

private:
    struct sigaction before_[3];
    bool installed_[3] = {false, false, false};
};

} // namespace cvxtool

#endif
