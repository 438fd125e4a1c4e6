#include "file_streams.h"

#include "corvexd.h"
#include "io_errors.h"

#include <cerrno>
#include <sys/stat.h>

namespace cvx {

std::ifstream open_input(const std::string &path)
{
    errno = 0;
    std::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open())
        throw cxException("error while opening input file: %s: %s", path.c_str(), error_text(errno, ENOENT));
    return in;
}

std::ofstream open_output(const std::string &path, OutputBuffer &buffer)
{
    std::ofstream out;
    // A file stream takes a buffer only before it opens.
    out.rdbuf()->pubsetbuf(buffer.get(), OutputBuffer::size);
    errno = 0;
    out.open(path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    if (!out.is_open())
        throw cxException("error while opening output file: %s: %s", path.c_str(), error_text(errno, ENOENT));
    return out;
}

void refuse_same_file(const std::string &in_path, const std::string &out_path)
{
    struct stat in_st, out_st;
    if (::stat(in_path.c_str(), &in_st) != 0 || ::stat(out_path.c_str(), &out_st) != 0)
        return;
    // Devices and pipes (/dev/stdout) are not truncated away, so they pass.
    if (S_ISREG(in_st.st_mode) && S_ISREG(out_st.st_mode) && in_st.st_dev == out_st.st_dev &&
        in_st.st_ino == out_st.st_ino)
        throw cxException("input and output are the same file: %s", out_path.c_str());
}

namespace {

// Ends the writing to `out` with `finish` (a close or a flush) and reports
// any write that failed on the way, the final one included.
template <class Finish>
void finish_output(std::ostream &out, const std::string &path, Finish finish)
{
    // A failure that happened earlier left its errno then; keep that one.
    int err = errno;
    const bool failed_before = out.fail();
    if (!failed_before)
        errno = 0;
    finish();
    if (failed_before || out.fail()) {
        if (!failed_before)
            err = errno;
        throw cxException("error while writing output file: %s: %s", path.c_str(), error_text(err, EIO));
    }
}

} // namespace

void close_output(std::ofstream &out, const std::string &path)
{
    finish_output(out, path, [&out] { out.close(); });
}

void flush_output(std::ostream &out, const std::string &path)
{
    finish_output(out, path, [&out] { out.flush(); });
}

} // namespace cvx
