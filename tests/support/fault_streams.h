// Stream buffers that misbehave on purpose, for the codec's failure paths.
#ifndef CORVEX_TESTS_FAULT_STREAMS_H
#define CORVEX_TESTS_FAULT_STREAMS_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ios>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace cvxtest {

// Accepts the first `limit` bytes, then refuses every write with `err` set.
class RefusingWriteBuf : public std::streambuf {
public:
    explicit RefusingWriteBuf(std::size_t limit, int err = ENOSPC) : limit_(limit), err_(err) {}
    const std::string &written() const { return written_; }

protected:
    int_type overflow(int_type ch) override
    {
        if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
        char c = traits_type::to_char_type(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        const std::size_t room = limit_ - written_.size();
        const std::size_t take = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
        written_.append(s, take);
        if (take < static_cast<std::size_t>(n))
            errno = err_;
        return static_cast<std::streamsize>(take);
    }

private:
    std::size_t limit_;
    int err_;
    std::string written_;
};

// Delivers `data`, `chunk` bytes per refill; after `fail_at` bytes (if set)
// the next refill fails with `err` in errno (0: errno untouched), as a disk
// error would; optionally it cannot seek. Buffer refills of one byte exercise every boundary.
class ScriptedReadBuf : public std::streambuf {
public:
    static constexpr std::size_t never = static_cast<std::size_t>(-1);

    ScriptedReadBuf(std::string data, std::size_t chunk, std::size_t fail_at = never, bool seekable = true,
                    int err = EIO)
        : data_(std::move(data)), chunk_(chunk ? chunk : 1), fail_at_(fail_at), seekable_(seekable), err_(err)
    {
        setg(&data_[0], &data_[0], &data_[0]);
    }
    std::size_t reads() const { return reads_; }
    // Makes the failure happen only after `rewinds` seeks back, e.g. 1 for the
    // second pass of deciphering.
    void fail_after_rewinds(int rewinds) { fail_pass_ = rewinds; }
    // Refill n delivers sizes[n % sizes.size()] bytes (0 counts as 1) instead
    // of `chunk`, so that every refill can have a size of its own.
    void set_refill_sizes(std::vector<std::size_t> sizes) { sizes_ = std::move(sizes); }
    // The first seek back replaces the content, as a writer changing the
    // file between two passes would.
    void replace_on_rewind(std::string data)
    {
        replacement_ = std::move(data);
        replace_ = true;
    }
    // Seeks answer success without moving.
    void lie_on_seek() { lie_ = true; }

protected:
    int_type underflow() override
    {
        std::size_t pos = static_cast<std::size_t>(gptr() - eback());
        const std::size_t fail_at = pass_ == fail_pass_ ? fail_at_ : never;
        if (pos >= fail_at) {
            if (err_ != 0)
                errno = err_;
            throw std::ios_base::failure("scripted read error");
        }
        if (pos >= data_.size())
            return traits_type::eof();
        std::size_t chunk = sizes_.empty() ? chunk_ : sizes_[reads_ % sizes_.size()];
        std::size_t end = pos + (chunk ? chunk : 1);
        if (end > data_.size())
            end = data_.size();
        if (end > fail_at)
            end = fail_at;
        ++reads_;
        setg(&data_[0], &data_[0] + pos, &data_[0] + end);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!seekable_ || !(which & std::ios_base::in)) {
            errno = ESPIPE;
            return pos_type(off_type(-1));
        }
        off_type base = dir == std::ios_base::beg ? 0
                        : dir == std::ios_base::cur ? off_type(gptr() - eback())
                                                     : off_type(data_.size());
        // Asking where the stream stands moves nothing and starts no new pass.
        if (dir == std::ios_base::cur && off == 0)
            return pos_type(base);
        return seekpos(pos_type(base + off), which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        const off_type at = off_type(pos);
        if (!seekable_ || !(which & std::ios_base::in) || at < 0 || at > off_type(data_.size())) {
            errno = ESPIPE;
            return pos_type(off_type(-1));
        }
        ++pass_;
        if (lie_)
            return pos;
        if (replace_) {
            replace_ = false;
            const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(at), replacement_.size());
            data_ = std::move(replacement_);
            setg(&data_[0], &data_[0] + keep, &data_[0] + keep);
            return pos_type(off_type(keep));
        }
        setg(&data_[0], &data_[0] + at, &data_[0] + at);
        return pos;
    }

private:
    std::string data_;
    std::size_t chunk_;
    std::size_t fail_at_;
    bool seekable_;
    int err_;
    std::size_t reads_ = 0;
    int pass_ = 0;
    int fail_pass_ = 0;
    std::vector<std::size_t> sizes_;
    std::string replacement_;
    bool replace_ = false;
    bool lie_ = false;
};

} // namespace cvxtest

#endif
