// Opens and closes of the files in one directory, in the order in which the
// kernel saw them (inotify). The events queue up while the log exists and
// are read by take(), so no thread of the log's own runs beside the code
// under test.
#ifndef CORVEX_TESTS_FILE_ACCESS_LOG_H
#define CORVEX_TESTS_FILE_ACCESS_LOG_H

#include <string>
#include <vector>

namespace cvxtest {

struct FileAccess {
    enum Kind { open, close } kind;
    std::string name;  // relative to the watched directory
};

class FileAccessLog {
public:
    explicit FileAccessLog(const std::string &dir);
    ~FileAccessLog();
    FileAccessLog(const FileAccessLog &) = delete;
    FileAccessLog &operator=(const FileAccessLog &) = delete;

    // The events since the last call; throws when the kernel's queue
    // overflowed and events were lost.
    std::vector<FileAccess> take();

private:
    int fd_;
};

// Checks that every open is followed by the close of the same file before
// anything else is opened, that is, that no two file accesses overlapped.
// Returns an empty string when they did not, otherwise what went wrong.
std::string overlap_in(const std::vector<FileAccess> &events);

} // namespace cvxtest

#endif
