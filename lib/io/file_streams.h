// The file streams of the path operations: streams over a descriptor that
// the library opened itself, so that what was opened can be examined
// (fstat) and emptied again (ftruncate) without naming the path a second
// time, and so that a failed write keeps its own error number.
#ifndef CORVEX_DPK_FILE_STREAMS_H
#define CORVEX_DPK_FILE_STREAMS_H

#include "sizes.h"

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace cvx {

// What an input must be.
enum class InputKind {
    any,          // whatever the path names: a pipe or a terminal blocks as usual
    regular_only, // a regular file, found out without blocking on a FIFO or device
};

// Reads a descriptor; large reads go straight into the caller's buffer.
// A read error is kept, as FdWriteBuf keeps a write error, and then thrown
// out of the buffer, so that the stream sets badbit rather than mistaking
// it for the end of the input.
class FdReadBuf : public std::streambuf {
public:
    FdReadBuf() = default;
    FdReadBuf(const FdReadBuf &) = delete;
    FdReadBuf &operator=(const FdReadBuf &) = delete;
    ~FdReadBuf() override;
    void attach(int fd) { fd_ = fd; }
    int fd() const { return fd_; }
    // The error number of the last failed read or seek; 0 when none failed.
    int error() const { return err_; }
    // Reads the first bytes into the buffer, where the stream finds them
    // again; false (error() says why) when they cannot be read.
    bool read_first();

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char *s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // Returns the count read, 0 at the end; throws on a read error.
    std::size_t read_some(char *to, std::size_t length);
    // As read_some, but a read error only sets err_ and gives false.
    bool try_read(char *to, std::size_t length, std::size_t &got);

    int fd_ = -1;
    int err_ = 0;
    bool first_read_ = false;
    char small_[512];
};

// Whether `a` and `b`, both regular files, are one file. On one device the
// inode number decides. A stacking file system (overlayfs) shows a file of
// another one under a device number of its own, and a file copied up from a
// lower layer under the lower file's inode number, not its own: across
// devices the same type, permissions and owner, size and modification and
// change times to the nanosecond count as one file, which two distinct
// files practically never share. A false match refuses a run; a missed one
// would empty its input.
bool one_file(const struct stat &a, const struct stat &b);

// An input file opened by the library.
class InputFile : public std::istream {
public:
    InputFile() : std::istream(&buf_) { setstate(std::ios_base::failbit); }
    // Opens `path` for reading, or throws "error while opening input file:
    // %s: %s" with the cause: a directory is refused, and a regular file is
    // judged by reading its first bytes, so that a file that opens but
    // cannot be read fails here.
    void open(const std::string &path, InputKind kind = InputKind::any);
    // As open(), but a failure only leaves the stream failed.
    bool try_open(const std::string &path);
    // As try_open(), for `fd`, a descriptor that is already open (standard
    // input): read from where it stands, as the caller left it, through a
    // duplicate of its own; false with errno when none can be had.
    bool try_adopt(int fd);
    // Judges a regular file or a directory at once, by reading its first
    // bytes, as open() does; what could block is left to judge(). Throws as
    // open() does.
    void judge_file(const std::string &path);
    // Judges what open() left unread, a pipe or a terminal, by reading its
    // first bytes, which can block; throws as open() does. Called once the
    // output is held, so that an output that cannot be opened leaves the
    // bytes of a pipe unread and nobody waits at a terminal for it.
    void judge(const std::string &path);
    // The size fstat gave at the open; 0 for anything but a regular file.
    std::uint64_t size() const { return size_; }

    // Whether `st` describes this very input, a regular file: an output that
    // is would destroy it.
    bool is(const struct stat &st) const;

private:
    // The descriptor and what fstat said of it, or -1 and the cause.
    int open_file(const std::string &path, int flags, struct stat &st, int &err);
    void take(int fd, const struct stat &st);

    FdReadBuf buf_;
    std::uint64_t size_ = 0;
    bool regular_ = false;
    bool cannot_block_ = false; // a regular file or a directory
};

// Writes a descriptor through a buffer of tuning::output_buffer bytes. The
// error number of the first refused write is kept; every later write is
// refused too.
class FdWriteBuf : public std::streambuf {
public:
    FdWriteBuf();
    FdWriteBuf(const FdWriteBuf &) = delete;
    FdWriteBuf &operator=(const FdWriteBuf &) = delete;
    ~FdWriteBuf() override;
    void attach(int fd) { fd_ = fd; }
    int fd() const { return fd_; }
    int error() const { return err_; }
    // Drops what is buffered and not yet written.
    void discard() { setp(data_.get(), data_.get() + size_); }
    // Takes a second descriptor of the file, so that a failed close still
    // leaves one; 0, or the error number when none can be had.
    int keep_reachable();
    // Writes out the buffer, then closes; false (error() says why) when any
    // write or the close failed. After a failure fd() still reaches the file
    // (through the second descriptor, if the close itself failed), so that
    // the caller can empty it.
    bool close();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int sync() override;

private:
    bool write_all(const char *from, std::size_t length);
    bool drain();

    static constexpr std::size_t size_ = tuning::output_buffer;
    int fd_ = -1;
    int kept_ = -1;
    int err_ = 0;
    std::unique_ptr<char[]> data_;
};

// An output file opened by the library. Nothing of it changes before
// empty() is called: open() takes all that writing needs first.
class OutputFile : public std::ostream {
public:
    OutputFile() : std::ostream(&buf_) {}
    // Opens `path` for writing without truncating it, refuses ("input and
    // output are the same file: %s") a regular file that is `input` itself,
    // and takes the second descriptor that emptying it after a failed close
    // needs. Throws "error while opening output file: %s: %s" when it cannot
    // be opened or held.
    void open(const std::string &path, const InputFile &input);
    // What a run takes before its output changes, in this order: open(),
    // then `input` judged (`input_name` naming it in a message), and only
    // then the output emptied. Throws as open() and InputFile::judge() do,
    // and "error while opening output file: %s: %s" when it cannot be
    // emptied; an output that was not emptied is as it was, and one that
    // open() created is removed again when the input or the second
    // descriptor failed.
    void open_emptied(const std::string &path, InputFile &input, const std::string &input_name);
    // Writes to `fd`, a descriptor that is already open (standard output),
    // as it was set up: nothing is truncated, there or on failure. Refuses,
    // naming it `name`, a regular file that is `input` itself.
    void adopt(int fd, const std::string &name, const InputFile &input);
    // Writes out and closes the file; throws "error while writing output
    // file: %s: %s" with the error number of the first failed write or the
    // close.
    void close(const std::string &path);
    // Leaves a regular file empty, as if nothing had been written, at the
    // start of a run or for output that must not be trusted; 0, or the
    // error number when it could not be emptied.
    int empty();

private:
    // Opens an existing file as it is, or creates a missing one (created_
    // then says so); -1 with the cause in `err` when neither can be done.
    int open_or_create(const std::string &path, struct stat &st, int &err);
    // Removes the file that open() created, while `path` still names it and
    // it is empty: a run that failed before its output could be emptied
    // leaves no new file.
    void remove_created(const std::string &path);

    FdWriteBuf buf_;
    bool regular_ = false;
    bool created_ = false;
};

// The error number of the last failure of `stream`: what the library's own
// buffers kept, EIO for any other buffer or when none was kept. Asked of the
// stream, never of errno, which any call in between may have changed.
int stream_error(const std::ios &stream);

} // namespace cvx

#endif
