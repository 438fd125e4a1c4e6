// The encrypted data-file codec: encipher, verify, decipher on streams.
//
// Each call works in one fixed read buffer. Verifying and deciphering hold
// back the last 20 bytes seen, so that everything before them can be hashed
// or emitted in whole runs without knowing the length of the stream.
#include "corvex-dpk.h"

#include "codec_internal.h"
#include "corvexd.h"
#include "io_errors.h"
#include "read_digest.h"
#include "sizes.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Fixed keystream, taken from the keystream file at configure time.
const std::uint8_t CVX_CRYPT_TABLE[512] = {
#include "cvx_crypt_table.inc"
};

constexpr std::size_t kTableSize = sizeof(CVX_CRYPT_TABLE);
static_assert(kTableSize == cvx::format::keystream, "the keystream has the format's length");
constexpr std::size_t kTrailerSize = cvx::format::trailer;
constexpr std::size_t kWriteBlock = cvx::format::write_block;
constexpr std::size_t kChunk = cvx::tuning::read_run;

// The read buffer lives on the heap, with room for the 20 held-back bytes in
// front: it would not fit the small stacks that plugin threads run on.
// Left uninitialised; every byte is read before it is used.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t size) : size_(size), data_(new unsigned char[kTrailerSize + size]) {}
    unsigned char *get() { return data_.get(); }
    // Bytes to read at a time, after the held-back ones.
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<unsigned char[]> data_;
};

// One sha1_init, then exactly one sha1_result on every path, so that the
// host's context is always released, also when an exception leaves the call.
class Sha1 {
public:
    Sha1() { sha1_init(&ctx_); }
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;
    ~Sha1()
    {
        if (open_) {
            std::uint8_t unused[kTrailerSize];
            try {
                sha1_result(&ctx_, unused);
            } catch (...) {
            }
        }
    }
    void write(const unsigned char *data, std::size_t length) { sha1_write(&ctx_, data, length); }
    void result(std::uint8_t *digest)
    {
        open_ = false;
        sha1_result(&ctx_, digest);
    }

private:
    sha1_ctx ctx_{};
    bool open_ = true;
};

// Adds (or subtracts) the keystream to `length` bytes that start at file
// offset `offset`.
template <bool Decipher>
void apply_keystream(unsigned char *data, std::size_t length, std::uint64_t offset)
{
    std::size_t start = static_cast<std::size_t>(offset % kTableSize);
    while (length != 0) {
        const std::size_t run = std::min(length, kTableSize - start);
        const std::uint8_t *key = CVX_CRYPT_TABLE + start;
        for (std::size_t i = 0; i < run; ++i)
            data[i] = static_cast<unsigned char>(Decipher ? data[i] - key[i] : data[i] + key[i]);
        data += run;
        length -= run;
        start = 0;
    }
}

// Reads up to `length` bytes; `err` receives errno when reading failed. A
// read that succeeds leaves errno as it was, so that the cause of an earlier
// output failure is still there for the caller who reports it.
std::size_t read_chunk(std::istream &in, unsigned char *buffer, std::size_t length, int &err)
{
    const int saved = errno;
    errno = 0;
    in.read(reinterpret_cast<char *>(buffer), static_cast<std::streamsize>(length));
    err = errno;
    if (!in.bad())
        errno = saved;
    return static_cast<std::size_t>(in.gcount());
}

[[noreturn]] void throw_read_error(int err)
{
    throw cxException("error while reading input: %s", cvx::error_text(err, EIO));
}

[[noreturn]] void throw_verification_failed()
{
    throw cxException("verification failed");
}

[[noreturn]] void throw_input_changed()
{
    throw cxException("input changed while it was being deciphered");
}

// A caller's exception mask is set aside for the call: reaching the end of
// the input is the normal way a pass ends, and every failure is reported as
// the library's own exception. On the way out the mask is put back, without
// the state flags it names, since restoring it over them would throw.
class MaskSetAside {
public:
    explicit MaskSetAside(std::ios &stream) : stream_(stream), mask_(stream.exceptions())
    {
        if (mask_ != std::ios_base::goodbit)
            stream_.exceptions(std::ios_base::goodbit);
    }
    MaskSetAside(const MaskSetAside &) = delete;
    MaskSetAside &operator=(const MaskSetAside &) = delete;
    ~MaskSetAside()
    {
        if (mask_ == std::ios_base::goodbit)
            return;
        stream_.clear(stream_.rdstate() & ~mask_);
        // A stream without a buffer is always bad; it keeps no mask then.
        if ((stream_.rdstate() & mask_) == 0)
            stream_.exceptions(mask_);
    }

private:
    std::ios &stream_;
    const std::ios_base::iostate mask_;
};

constexpr std::uint64_t kNoLimit = static_cast<std::uint64_t>(-1);

// What one pass of read_holding_back saw.
struct Pass {
    std::size_t held = 0;        // bytes held back at the front of the buffer: 20, or fewer
    std::uint64_t handed_on = 0; // bytes before them, handed to `take`
    bool read_error = false;
    int err = 0;                 // errno of the read error
    bool stopped = false;        // `take` asked for no more
};

// Reads `in` to its end, to its first read error or to `limit` bytes, and
// hands every byte but the last 20 to `take(run, length, offset)` in runs,
// `offset` being the run's place in the stream; `take` may change the run in
// place, and returns false to stop reading. Every byte read also goes, as
// stored, into `digest` when there is one.
template <typename Take>
Pass read_holding_back(std::istream &in, ChunkBuffer &chunk, cvx::ReadDigest *digest, std::uint64_t limit,
                       Take take)
{
    unsigned char *const buffer = chunk.get();
    Pass pass;
    std::uint64_t read = 0;
    while (in.good() && read < limit) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - read));
        const std::size_t count = read_chunk(in, buffer + pass.held, want, pass.err);
        if (in.bad()) {
            pass.read_error = true;
            break;
        }
        if (count == 0)
            break;
        read += count;
        if (digest != nullptr)
            digest->update(buffer + pass.held, count);
        const std::size_t total = pass.held + count;
        if (total <= kTrailerSize) {
            pass.held = total;
            continue;
        }
        const std::size_t run = total - kTrailerSize;
        const bool more = take(buffer, run, pass.handed_on);
        pass.handed_on += run;
        std::memmove(buffer, buffer + run, kTrailerSize);
        pass.held = kTrailerSize;
        if (!more) {
            pass.stopped = true;
            break;
        }
    }
    return pass;
}

void write_run(std::ostream &out, const unsigned char *run, std::size_t length)
{
    out.write(reinterpret_cast<const char *>(run), static_cast<std::streamsize>(length));
}

enum class Verdict { intact, damaged, unreadable };

// The verdict on a pass that hashed every byte it handed on into `sha`:
// the held-back bytes must be a whole trailer equal to the digest.
Verdict verdict_of(const Pass &pass, Sha1 &sha, ChunkBuffer &chunk)
{
    std::uint8_t digest[kTrailerSize];
    sha.result(digest);
    if (pass.read_error)
        return Verdict::unreadable;
    if (pass.held < kTrailerSize || std::memcmp(digest, chunk.get(), kTrailerSize) != 0)
        return Verdict::damaged;
    return Verdict::intact;
}

void throw_unless_intact(Verdict verdict, const Pass &pass)
{
    if (verdict == Verdict::unreadable)
        throw_read_error(pass.err);
    if (verdict != Verdict::intact)
        throw_verification_failed();
}

struct Verification {
    Verdict verdict;
    int err;              // errno of a read error, or of a failed rewind
    std::uint64_t plain;  // bytes before the trailer
};

// Where `in` stands, to be rewound to; -1 when it cannot tell.
std::streampos start_of(std::istream &in)
{
    if (!in.good())
        return std::streampos(std::streamoff(-1));
    return in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
}

// Reads `in` to its end, hashing all but the last 20 bytes, and compares the
// digest with those 20. Rewinds `in` to where it stood when it delivered at
// least 20 bytes and could be read to the end.
Verification verify(std::istream &in, ChunkBuffer &chunk, cvx::ReadDigest *digest)
{
    const std::streampos start = start_of(in);
    Sha1 sha;
    const Pass pass = read_holding_back(in, chunk, digest, kNoLimit,
                                        [&sha](const unsigned char *run, std::size_t length, std::uint64_t) {
                                            sha.write(run, length);
                                            return true;
                                        });
    const Verdict verdict = verdict_of(pass, sha, chunk);
    if (verdict == Verdict::unreadable)
        return {verdict, pass.err, pass.handed_on};
    if (pass.held < kTrailerSize)
        return {verdict, 0, pass.handed_on};

    in.clear();
    errno = 0;
    in.seekg(start == std::streampos(std::streamoff(-1)) ? std::streampos(0) : start);
    return {verdict, in.good() ? 0 : errno, pass.handed_on};
}

// The second pass of deciphering: emits every byte but the last 20, and
// proves that it read the very bytes that `first` saw being verified.
void decipher(std::istream &in, std::ostream &out, ChunkBuffer &chunk, const cvx::ReadDigest &first)
{
    cvx::ReadDigest second = cvx::ReadDigest::like(first);
    const Pass pass = read_holding_back(in, chunk, &second, first.count(),
                                        [&out](unsigned char *run, std::size_t length, std::uint64_t offset) {
                                            apply_keystream<true>(run, length, offset);
                                            write_run(out, run, length);
                                            // Nothing is gained by reading on for an output that refuses.
                                            return !out.fail();
                                        });
    if (pass.read_error)
        throw_read_error(pass.err);
    // The output's failed state is the caller's to report.
    if (pass.stopped)
        return;
    // A byte past the verified ones means the file grew in between.
    const bool grew = in.good() && !std::istream::traits_type::eq_int_type(in.peek(), std::istream::traits_type::eof());
    if (in.bad())
        throw_read_error(errno);
    if (grew || !second.same_as(first))
        throw_input_changed();
}

// A string stream that a load may fill before the file is verified and empty
// again when it is not: good, holding nothing, writing into its own buffer
// and tied to no other stream, so that emptying it leaves it exactly as it
// was.
bool is_fresh(std::stringstream &out)
{
    std::stringbuf *const own = out.rdbuf();
    if (!out.good() || out.tie() != nullptr || static_cast<std::ios &>(out).rdbuf() != own)
        return false;
    // Asked of the buffer, not the stream, which would construct a sentry.
    if (own->pubseekoff(0, std::ios_base::cur, std::ios_base::out) != std::streampos(0))
        return false;
    return own->str().empty();
}

// Empties the stream again on every exit but a committed one.
class EmptyUnlessCommitted {
public:
    explicit EmptyUnlessCommitted(std::stringstream &out) : out_(out) {}
    EmptyUnlessCommitted(const EmptyUnlessCommitted &) = delete;
    EmptyUnlessCommitted &operator=(const EmptyUnlessCommitted &) = delete;
    ~EmptyUnlessCommitted()
    {
        if (!committed_) {
            out_.str(std::string());
            out_.clear();
        }
    }
    void commit() { committed_ = true; }

private:
    std::stringstream &out_;
    bool committed_ = false;
};

[[noreturn]] void throw_output_refused(const std::string &path)
{
    throw cxException("error while writing the clear bytes of %s to the output stream", path.c_str());
}

} // namespace

namespace cvx {

void load_in_one_read(std::istream &in, std::uint64_t size, std::stringstream &out, const std::string &path)
{
    const MaskSetAside out_mask(out);
    if (!out.good())
        throw_output_refused(path);
    Sha1 sha;
    ChunkBuffer chunk(kChunk);
    // Each run is hashed as stored, then deciphered in place: one read of
    // the file serves both, where two passes read it twice.
    if (is_fresh(out)) {
        // Written as they come, and taken back unless the trailer matches.
        EmptyUnlessCommitted guard(out);
        const Pass pass = read_holding_back(
            in, chunk, nullptr, kNoLimit, [&sha, &out](unsigned char *run, std::size_t length, std::uint64_t offset) {
                sha.write(run, length);
                apply_keystream<true>(run, length, offset);
                write_run(out, run, length);
                return !out.fail();
            });
        const Verdict verdict = verdict_of(pass, sha, chunk);
        if (pass.stopped)
            throw_output_refused(path);
        throw_unless_intact(verdict, pass);
        guard.commit();
        return;
    }
    // A stream that holds text of the caller's cannot be taken back to it:
    // the clear bytes wait in a buffer of their own until they are verified.
    std::string clear;
    clear.reserve(static_cast<std::size_t>(size > kTrailerSize ? size - kTrailerSize : 0));
    const Pass pass = read_holding_back(
        in, chunk, nullptr, kNoLimit, [&sha, &clear](unsigned char *run, std::size_t length, std::uint64_t offset) {
            sha.write(run, length);
            apply_keystream<true>(run, length, offset);
            clear.append(reinterpret_cast<const char *>(run), length);
            return true;
        });
    throw_unless_intact(verdict_of(pass, sha, chunk), pass);
    out.write(clear.data(), static_cast<std::streamsize>(clear.size()));
    if (out.fail())
        throw_output_refused(path);
}

} // namespace cvx

void CorvexDataManager::EncryptStream(std::istream &in, std::ostream &out)
{
    const MaskSetAside in_mask(in);
    const MaskSetAside out_mask(out);
    // A stream that failed to open or broke says nothing of its content:
    // the file of an empty plaintext would pass for it.
    if (in.fail())
        throw_read_error(0);
    Sha1 sha;
    ChunkBuffer chunk(kChunk);
    unsigned char *const buffer = chunk.get();
    std::uint64_t offset = 0;
    int err = 0;
    while (in.good()) {
        const std::size_t count = read_chunk(in, buffer, kChunk, err);
        // A read error must not pass for the end of the input: a trailer over
        // a truncated read would make the loss look like a valid file.
        if (in.bad())
            throw_read_error(err);
        if (count == 0)
            break;
        apply_keystream<false>(buffer, count, offset);
        offset += count;
        for (std::size_t at = 0; at < count; at += kWriteBlock) {
            const std::size_t block = std::min(kWriteBlock, count - at);
            errno = 0;
            out.write(reinterpret_cast<const char *>(buffer + at), static_cast<std::streamsize>(block));
            if (out.fail())
                throw cxException("error while writing %lu output bytes: %s", static_cast<unsigned long>(block),
                                  cvx::error_text(errno, EIO));
        }
        sha.write(buffer, count);
    }
    std::uint8_t digest[kTrailerSize];
    sha.result(digest);
    out.write(reinterpret_cast<const char *>(digest), kTrailerSize);
}

bool CorvexDataManager::VerifyStream(std::istream &in)
{
    const MaskSetAside in_mask(in);
    ChunkBuffer chunk(kChunk);
    return verify(in, chunk, nullptr).verdict == Verdict::intact;
}

void CorvexDataManager::DecryptStream(std::istream &in, std::ostream &out)
{
    const MaskSetAside in_mask(in);
    const MaskSetAside out_mask(out);
    ChunkBuffer chunk(kChunk);
    cvx::ReadDigest first;
    const Verification check = verify(in, chunk, &first);
    if (check.verdict == Verdict::unreadable)
        throw_read_error(check.err);
    if (check.verdict != Verdict::intact)
        throw_verification_failed();
    // An input that cannot be read a second time (a pipe) is no empty file.
    if (!in.good())
        throw cxException("error while rewinding input: %s", cvx::error_text(check.err, ESPIPE));
    const std::size_t run = cvx::tuning::decipher_run_for(first.count());
    if (run == chunk.size()) {
        decipher(in, out, chunk, first);
    } else {
        ChunkBuffer large(run);
        decipher(in, out, large, first);
    }
}
