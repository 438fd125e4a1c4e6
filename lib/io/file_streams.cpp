#include "file_streams.h"

#include "corvexd.h"
#include "io_errors.h"

#include <algorithm>
#include <cerrno>
#include <ios>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvx {

namespace {

// What a read error throws out of the buffer; the stream catches it and sets
// badbit, the buffer keeping the cause.
struct ReadFailed {};

void close_quietly(int fd)
{
    if (fd >= 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
}

// The library's descriptors sit above the standard ones: a host that closed
// those must not find its next write to standard output in a data file.
constexpr int kLowestOwnFd = 3;

// Opens `path` close-on-exec and above the standard descriptors, and
// examines what was opened; -1 with the cause in `err` when that fails. A
// file it creates gets 0666 less the umask.
int open_examined(const std::string &path, int flags, struct stat &st, int &err)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (fd < kLowestOwnFd) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestOwnFd);
        err = errno;
        close_quietly(fd);
        if (moved < 0)
            return -1;
        fd = moved;
    }
    if (::fstat(fd, &st) != 0) {
        err = errno;
        close_quietly(fd);
        return -1;
    }
    return fd;
}

[[noreturn]] void throw_open_error(const char *which, const std::string &path, int err)
{
    throw_error("error while opening %s file: %s: %s", which, path.c_str(), error_text(err));
}

} // namespace

FdReadBuf::~FdReadBuf()
{
    close_quietly(fd_);
}

bool FdReadBuf::try_read(char *to, std::size_t length, std::size_t &got)
{
    for (;;) {
        const ssize_t n = ::read(fd_, to, length);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR) {
            err_ = errno;
            return false;
        }
    }
}

std::size_t FdReadBuf::read_some(char *to, std::size_t length)
{
    std::size_t got = 0;
    if (!try_read(to, length, got))
        throw ReadFailed{};
    return got;
}

bool FdReadBuf::read_first()
{
    if (first_read_)
        return err_ == 0;
    first_read_ = true;
    std::size_t got = 0;
    if (!try_read(small_, sizeof small_, got))
        return false;
    setg(small_, small_, small_ + got);
    return true;
}

FdReadBuf::int_type FdReadBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    const std::size_t got = read_some(small_, sizeof small_);
    if (got == 0)
        return traits_type::eof();
    setg(small_, small_, small_ + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FdReadBuf::xsgetn(char *s, std::streamsize n)
{
    std::size_t done = 0;
    const std::size_t want = static_cast<std::size_t>(n);
    const std::size_t buffered = std::min(want, static_cast<std::size_t>(egptr() - gptr()));
    if (buffered != 0) {
        std::copy(gptr(), gptr() + buffered, s);
        gbump(static_cast<int>(buffered));
        done = buffered;
    }
    // A pipe delivers what it has; keep reading until the request is full or
    // the input ends, as a file stream does.
    while (done < want) {
        const std::size_t got = read_some(s + done, want - done);
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<std::streamsize>(done);
}

FdReadBuf::pos_type FdReadBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in) || fd_ < 0)
        return pos_type(off_type(-1));
    const off_type buffered = static_cast<off_type>(egptr() - gptr());
    // Where the stream stands is told without a move: what is buffered (the
    // first bytes read at the open) is kept, not read again.
    const bool tell = dir == std::ios_base::cur && off == 0;
    int whence = SEEK_SET;
    if (dir == std::ios_base::cur) {
        whence = SEEK_CUR;
        // The descriptor stands past what is still buffered.
        off -= buffered;
    } else if (dir == std::ios_base::end) {
        whence = SEEK_END;
    }
    const off_t at = tell ? ::lseek(fd_, 0, SEEK_CUR) : ::lseek(fd_, static_cast<off_t>(off), whence);
    if (at < 0) {
        err_ = errno;
        return pos_type(off_type(-1));
    }
    if (tell)
        return pos_type(static_cast<off_type>(at) - buffered);
    setg(small_, small_, small_);
    return pos_type(static_cast<off_type>(at));
}

FdReadBuf::pos_type FdReadBuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

int InputFile::open_file(const std::string &path, int flags, struct stat &st, int &err)
{
    const int fd = open_examined(path, flags, st, err);
    // A directory opens, and then yields nothing but a read error.
    if (fd >= 0 && S_ISDIR(st.st_mode)) {
        close_quietly(fd);
        err = EISDIR;
        return -1;
    }
    return fd;
}

bool InputFile::try_open(const std::string &path)
{
    struct stat st;
    int err = 0;
    const int fd = open_file(path, O_RDONLY, st, err);
    if (fd < 0)
        return false;
    take(fd, st);
    return true;
}

bool InputFile::try_adopt(int fd)
{
    struct stat st;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        return false;
    if (::fstat(own, &st) != 0) {
        close_quietly(own);
        return false;
    }
    take(own, st);
    return true;
}

void InputFile::open(const std::string &path, InputKind kind)
{
    // Non-blocking for a regular file only, so that a FIFO without a writer
    // cannot stop the open; the type is taken from the descriptor, so
    // nothing can be swapped in between the test and the reading.
    const bool regular_only = kind == InputKind::regular_only;
    struct stat st;
    int err = 0;
    const int fd = open_file(path, regular_only ? O_RDONLY | O_NONBLOCK : O_RDONLY, st, err);
    if (fd < 0)
        throw_open_error("input", path, err);
    if (regular_only && !S_ISREG(st.st_mode)) {
        close_quietly(fd);
        throw_error("error while opening input file: %s: not a regular file", path.c_str());
    }
    take(fd, st);
    judge_file(path);
}

void InputFile::judge_file(const std::string &path)
{
    // Reading a regular file (or a directory, which fails) takes nothing
    // from anyone: it is judged now, before anything else is opened
    // (/proc/self/mem opens, then fails).
    if (cannot_block_)
        judge(path);
}

void InputFile::judge(const std::string &path)
{
    if (!buf_.read_first())
        throw_open_error("input", path, buf_.error());
}

void InputFile::take(int fd, const struct stat &st)
{
    buf_.attach(fd);
    regular_ = S_ISREG(st.st_mode);
    cannot_block_ = regular_ || S_ISDIR(st.st_mode);
    size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    clear();
}

FdWriteBuf::FdWriteBuf() : data_(new char[size_])
{
    discard();
}

FdWriteBuf::~FdWriteBuf()
{
    close_quietly(fd_);
    close_quietly(kept_);
}

int FdWriteBuf::keep_reachable()
{
    if (kept_ < 0)
        kept_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, kLowestOwnFd);
    return kept_ >= 0 ? 0 : errno;
}

bool FdWriteBuf::write_all(const char *from, std::size_t length)
{
    if (err_ != 0)
        return false;
    while (length != 0) {
        const ssize_t put = ::write(fd_, from, length);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            err_ = errno;
            return false;
        }
        // Nothing taken and no error: trying again could go on for ever.
        if (put == 0) {
            err_ = EIO;
            return false;
        }
        from += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

bool FdWriteBuf::drain()
{
    const bool ok = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    discard();
    return ok;
}

FdWriteBuf::int_type FdWriteBuf::overflow(int_type ch)
{
    if (!drain())
        return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize FdWriteBuf::xsputn(const char *s, std::streamsize n)
{
    const std::size_t length = static_cast<std::size_t>(n);
    const std::size_t room = static_cast<std::size_t>(epptr() - pptr());
    if (err_ != 0)
        return 0;
    if (length <= room) {
        std::copy(s, s + length, pptr());
        pbump(static_cast<int>(length));
        return n;
    }
    // Too large to buffer: what is buffered goes first, then the run itself.
    if (!drain())
        return 0;
    if (length < size_) {
        std::copy(s, s + length, pptr());
        pbump(static_cast<int>(length));
        return n;
    }
    return write_all(s, length) ? n : 0;
}

int FdWriteBuf::sync()
{
    return drain() ? 0 : -1;
}

bool FdWriteBuf::close()
{
    if (!drain())
        return false;
    if (fd_ < 0)
        return true;
    // A close that fails has released the descriptor all the same; the
    // duplicate, when there is one, still reaches the file.
    if (::close(fd_) != 0) {
        err_ = errno;
        fd_ = kept_;
        kept_ = -1;
        return false;
    }
    fd_ = -1;
    close_quietly(kept_);
    kept_ = -1;
    return true;
}

bool one_file(const struct stat &a, const struct stat &b)
{
    if (a.st_dev == b.st_dev)
        return a.st_ino == b.st_ino;
    return a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool InputFile::is(const struct stat &st) const
{
    // The input as it is now, so that its times are compared with the
    // output's as they were taken just before.
    struct stat now;
    return regular_ && S_ISREG(st.st_mode) && ::fstat(buf_.fd(), &now) == 0 && one_file(now, st);
}

int OutputFile::open_or_create(const std::string &path, struct stat &st, int &err)
{
    created_ = false;
    int fd = open_examined(path, O_WRONLY, st, err);
    if (fd >= 0 || err != ENOENT)
        return fd;
    fd = open_examined(path, O_WRONLY | O_CREAT | O_EXCL, st, err);
    if (fd >= 0) {
        created_ = true;
        return fd;
    }
    // Made by another in between, or a link to a missing file: opened as
    // it is, and not this run's to remove.
    if (err == EEXIST)
        fd = open_examined(path, O_WRONLY | O_CREAT, st, err);
    return fd;
}

void OutputFile::open(const std::string &path, const InputFile &input)
{
    // Opened without O_TRUNC: the file may be the input, which must be found
    // out from the descriptor before anything of it is lost.
    struct stat st;
    int err = 0;
    const int fd = open_or_create(path, st, err);
    if (fd < 0)
        throw_open_error("output", path, err);
    regular_ = S_ISREG(st.st_mode);
    // Devices and pipes (/dev/stdout) are not truncated away, so they pass.
    if (input.is(st)) {
        close_quietly(fd);
        throw_error("input and output are the same file: %s", path.c_str());
    }
    buf_.attach(fd);
    // Taken now, while nothing is written: a descriptor that runs out later
    // (another thread's open) cannot fail an output that was written well.
    if (regular_) {
        if (const int kept = buf_.keep_reachable()) {
            remove_created(path);
            throw_open_error("output", path, kept);
        }
    }
}

void OutputFile::remove_created(const std::string &path)
{
    if (!created_)
        return;
    created_ = false;
    // Only the file this run made, still empty: one that another put in its
    // place, or wrote to, is not this run's.
    struct stat made, named;
    if (::fstat(buf_.fd(), &made) == 0 && made.st_size == 0 && ::lstat(path.c_str(), &named) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino)
        ::unlink(path.c_str());
}

void OutputFile::open_emptied(const std::string &path, InputFile &input, const std::string &input_name)
{
    open(path, input);
    try {
        input.judge(input_name);
    } catch (...) {
        // An input that could not be read leaves no new output behind, as
        // one that could not be opened leaves none.
        remove_created(path);
        throw;
    }
    if (const int err = empty())
        throw_open_error("output", path, err);
}

void OutputFile::adopt(int fd, const std::string &name, const InputFile &input)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && input.is(st))
        throw_error("input and output are the same file: %s", name.c_str());
    buf_.attach(fd);
}

void OutputFile::close(const std::string &path)
{
    if (fail() || !buf_.close())
        throw_error("error while writing output file: %s: %s", path.c_str(), error_text(buf_.error()));
}

int OutputFile::empty()
{
    buf_.discard();
    if (!regular_ || buf_.fd() < 0)
        return 0;
    // An empty file is left as it is, its times included.
    struct stat st;
    if (::fstat(buf_.fd(), &st) == 0 && st.st_size == 0)
        return 0;
    while (::ftruncate(buf_.fd(), 0) != 0) {
        if (errno != EINTR)
            return errno;
    }
    // Writing goes on at the start, not past a hole.
    return ::lseek(buf_.fd(), 0, SEEK_SET) < 0 ? errno : 0;
}

int stream_error(const std::ios &stream)
{
    std::streambuf *const buf = stream.rdbuf();
    int err = 0;
    if (const auto *in = dynamic_cast<const FdReadBuf *>(buf))
        err = in->error();
    else if (const auto *out = dynamic_cast<const FdWriteBuf *>(buf))
        err = out->error();
    return err != 0 ? err : EIO;
}

} // namespace cvx
