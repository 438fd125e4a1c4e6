// The progress line of a long run, shown on standard error while it is a
// terminal and erased before anything else is written there.
#ifndef CORVEX_DPK_TOOL_PROGRESS_H
#define CORVEX_DPK_TOOL_PROGRESS_H

#include <string>

namespace cvxtool {

// What the one operation reads: verify and encrypt read the input once,
// decrypt twice (it verifies, then deciphers).
enum class Readings { verify, encrypt, decrypt };

// Shows the progress of the operation that runs while the object lives,
// when standard error is a terminal and `input` (a path, or empty for
// descriptor 0 itself) is a regular file with at least kLongRun bytes to
// read (descriptor 0 from where it stands), and the operation's `output` (a
// path, empty for descriptor 1 itself, or null for none) is not that
// terminal, and no alarm came pending, nor SIGALRM blocked, through exec;
// does nothing else at all (one terminal test) otherwise. The line fits
// the terminal's width and is not drawn while the run is a job in the
// background. It is redrawn by a timer signal whose handler makes only
// async-signal-safe calls, so the program keeps its single thread; it
// installs the handler with SA_RESTART, and the operation's reads and
// writes retry EINTR besides.
class Progress {
public:
    static constexpr long long kLongRun = 64LL << 20;

    Progress(const std::string &input, const std::string *output, Readings readings);
    ~Progress() { finish(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Stops the timer and erases the line; the tool calls it before it
    // writes anything once the operation is over.
    void finish();
};

// Erases a shown line and keeps it from being drawn again; for a handler of
// a signal that ends the run. While the line is shown, SIGHUP, SIGINT,
// SIGTERM and SIGPIPE left to their default action erase it before they end
// the run; a handler of the run's own for one of them calls this first.
// Async-signal-safe.
void erase_progress_from_signal();

} // namespace cvxtool

#endif
