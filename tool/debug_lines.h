// What --debug adds on standard error: lines through the host's cx_dprintf,
// which shows them while the debug flag is set. They are written only once
// --debug was given, so that a configuration's "debug = true" leaves the
// tool's standard error as it was.
#ifndef CORVEX_DPK_TOOL_DEBUG_LINES_H
#define CORVEX_DPK_TOOL_DEBUG_LINES_H

#include "corvexd.h"

#include <string>
#include <sys/types.h>

namespace cvxtool {

void enable_debug_lines();

// Writes "corvex-dpk: ", the formatted text and a line break.
void debug_line(const char *format, ...) CX_PRINTF(1, 2);

// One side of the operation, for its size line: a file named on the command
// line, measured by its name once the run is over, or a standard descriptor
// as the shell set it up, measured from where it stood at the start.
class Side {
public:
    Side(const char *role, const std::string &name) : role_(role), name_(name) {}
    Side(const char *role, int fd, const char *name);
    ~Side();
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;
    const char *role() const { return role_; }
    const std::string &name() const { return name_; }
    // "N bytes", or why the size cannot be told.
    std::string size() const;

private:
    const char *role_;
    std::string name_;
    // A duplicate of the descriptor, for a regular file only: the run closes
    // standard output when it is done with it.
    int fd_ = -1;
    bool descriptor_ = false;
    bool reads_ = false;
    // Where the file stood, and whether writes go to its end (O_APPEND).
    off_t start_ = -1;
    bool append_ = false;
};

// Writes the size line of each side as the operation ends, by return or by
// exception.
class SizeLines {
public:
    SizeLines(const Side &input, const Side *output) : input_(input), output_(output) {}
    ~SizeLines();
    SizeLines(const SizeLines &) = delete;
    SizeLines &operator=(const SizeLines &) = delete;

private:
    const Side &input_;
    const Side *output_;
};

} // namespace cvxtool

#endif
