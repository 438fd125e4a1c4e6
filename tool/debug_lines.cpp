/*
 * Prints debug lines and measures how many bytes a run read and wrote. A Side on a descriptor
 * notes its starting offset when built, and the SizeLines destructor later asks each Side for its
 * size. One flag gates it all and must be set before such a Side is built, or that Side reports no
 * size.
 */
#include "debug_lines.h"

#include "io_errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvxtool {

namespace {

bool g_enabled = false;

std::string bytes(long long count)
{
    return std::to_string(count) + " bytes";
}

} // namespace

void enable_debug_lines()
{
    g_enabled = true;
}

void debug_line(const char *format, ...)
{
    if (!g_enabled)
        return;
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The measuring pass consumes ap, so the writing pass needs its own copy.
    va_copy(again, ap);
    const int length = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    // A 13-character text gets 14 bytes; an empty or failed format leaves just the terminator.
    std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    cx_dprintf("corvex-dpk: %s\n", text.data());
}

Side::Side(const char *role, int fd, const char *name) : role_(role), name_(name), descriptor_(true), reads_(fd == STDIN_FILENO)
{
    struct stat st;
    if (!g_enabled || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const int flags = ::fcntl(fd, F_GETFL);
    append_ = flags >= 0 && (flags & O_APPEND) != 0;
    // Appended writes land at the end, wherever the offset stands.
    start_ = append_ ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
    // The duplicate shares its file offset with the original, so size() sees how far the run moved
    // it. The minimum of 3 keeps it off the standard descriptor numbers.
    if (start_ >= 0)
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

Side::~Side()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string Side::size() const
{
    struct stat st;
    if (!descriptor_) {
        if (::stat(name_.c_str(), &st) != 0)
            return std::string("size not known: ") + cvx::error_text(errno, ENOENT);
        return S_ISREG(st.st_mode) ? bytes(st.st_size) : "size not known: not a regular file";
    }
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return "size not known: not a regular file";
    // Standard input is read from where it stood to its end; standard output
    // is measured by what was written from where it stood.
    if (reads_)
        return bytes(st.st_size - start_);
    // Appending 40 bytes to a 100-byte file gives 140 - 100 = 40.
    const off_t end = append_ ? st.st_size : ::lseek(fd_, 0, SEEK_CUR);
    return bytes(end - start_);
}

// Holds only references to the Sides, so they must be declared before it and outlive it.
SizeLines::~SizeLines()
{
    if (!g_enabled)
        return;
    debug_line("%s %s: %s", input_.role(), input_.name().c_str(), input_.size().c_str());
    if (output_ != nullptr)
        debug_line("%s %s: %s", output_->role(), output_->name().c_str(), output_->size().c_str());
}

} // namespace cvxtool
