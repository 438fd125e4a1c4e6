// The file streams of the path operations: streams over a descriptor that
// the library opened itself, so that what was opened can be examined
// (fstat) and emptied again (ftruncate) without naming the path a second
// time, and so that a failed write keeps its own error number.
#ifndef CORVEX_DPK_FILE_STREAMS_H
#define CORVEX_DPK_FILE_STREAMS_H

#include "sizes.h"

#include <cstddef>
#include <cstdint>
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
// A read error is thrown out of the buffer, so that the stream sets badbit
// rather than mistaking it for the end of the input.
class FdReadBuf : public std::streambuf {
public:
    FdReadBuf() = default;
    FdReadBuf(const FdReadBuf &) = delete;
    FdReadBuf &operator=(const FdReadBuf &) = delete;
    ~FdReadBuf() override;
    void attach(int fd) { fd_ = fd; }
    int fd() const { return fd_; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char *s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // Returns the count read, 0 at the end; throws on a read error.
    std::size_t read_some(char *to, std::size_t length);

    int fd_ = -1;
    char small_[512];
};

// An input file opened by the library.
class InputFile : public std::istream {
public:
    InputFile() : std::istream(&buf_) { setstate(std::ios_base::failbit); }
    // Opens `path` for reading, or throws "error while opening input file:
    // %s: %s" with the cause.
    void open(const std::string &path, InputKind kind = InputKind::any);
    // As open(), but a failure only leaves the stream failed.
    bool try_open(const std::string &path);
    // As try_open(), for `fd`, a descriptor that is already open (standard
    // input): read from where it stands, as the caller left it, through a
    // duplicate of its own; false with errno when none can be had.
    bool try_adopt(int fd);
    // The size fstat gave at the open; 0 for anything but a regular file.
    std::uint64_t size() const { return size_; }

    // Whether `st` describes this very input, a regular file: an output that
    // is would destroy it.
    bool is(const struct stat &st) const;

private:
    void take(int fd, const struct stat &st);

    FdReadBuf buf_;
    std::uint64_t size_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool regular_ = false;
};

// Writes a descriptor through a buffer of tuning::output_buffer bytes. The
// errno of the first refused write is kept; every later write is refused
// too.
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
    // leaves one; false with errno when none can be had.
    bool keep_reachable();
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

// An output file opened by the library, for writing with truncation.
class OutputFile : public std::ostream {
public:
    OutputFile() : std::ostream(&buf_) {}
    // Opens `path` for writing; refuses ("input and output are the same
    // file: %s") a regular file that is `input` itself, before anything is
    // truncated, then empties it. Throws "error while opening output file:
    // %s: %s" when it cannot be opened.
    void open(const std::string &path, const InputFile &input);
    // Writes to `fd`, a descriptor that is already open (standard output),
    // as it was set up: nothing is truncated, there or on failure. Refuses,
    // naming it `name`, a regular file that is `input` itself.
    void adopt(int fd, const std::string &name, const InputFile &input);
    // Writes out and closes the file; throws "error while writing output
    // file: %s: %s" with the errno of the first failed write or the close.
    void close(const std::string &path);
    // Leaves the file empty, as if nothing had been written: for output that
    // must not be trusted.
    void empty();

private:
    FdWriteBuf buf_;
    bool regular_ = false;
};

} // namespace cvx

#endif
