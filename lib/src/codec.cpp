// The encrypted data-file codec: encipher, verify, decipher on streams.
//
// Each call works in one fixed read buffer. Verifying and deciphering hold
// back the last 20 bytes seen, so that everything before them can be hashed
// or emitted in whole runs without knowing the length of the stream.
#include "corvex-dpk.h"

#include "codec_internal.h"
#include "corvexd.h"
#include "io_errors.h"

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
constexpr std::size_t kTrailerSize = 20;
// Output blocks: a refused write reports the count of its 512-byte block.
constexpr std::size_t kWriteBlock = 512;
// Reads and hash updates go in runs of 64 KiB: a file stream hands a read
// this large straight to the system, so fewer system calls share the cost of
// hashing. Enciphering stays at this size: its 512-byte blocks are copied on
// into the output stream's buffer, and larger runs cost more in copying
// than they save. The measurements are in bench/README.md.
constexpr std::size_t kChunk = 64 * 1024;
// Deciphering writes whole runs straight through to the output file, so
// larger runs mean fewer writes (bench/README.md).
constexpr std::size_t kDecipherChunk = 1024 * 1024;
static_assert(kChunk % kTableSize == 0 && kDecipherChunk % kTableSize == 0,
              "chunks must keep the keystream aligned");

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

enum class Verdict { intact, damaged, unreadable };

struct Verification {
    Verdict verdict;
    int err;              // errno of a read error, or of a failed rewind
    std::uint64_t plain;  // bytes before the trailer
};

// Reads `in` to its end, or to its first read error, and hands every byte
// but the last 20 to `take(run, length, offset)` in runs, `offset` being the
// run's place in the stream; `take` may change the run in place. Returns how
// many bytes are held back at the front of `buffer`: 20, or fewer when the
// stream was that short. A failed read hands nothing on; `err` gets errno.
template <typename Take>
std::size_t read_holding_back(std::istream &in, ChunkBuffer &chunk, int &err, Take take,
                              std::uint64_t *handed_on = nullptr)
{
    unsigned char *const buffer = chunk.get();
    std::size_t held = 0;
    std::uint64_t offset = 0;
    while (in.good()) {
        const std::size_t count = read_chunk(in, buffer + held, chunk.size(), err);
        if (in.bad() || count == 0)
            break;
        const std::size_t total = held + count;
        if (total > kTrailerSize) {
            const std::size_t run = total - kTrailerSize;
            take(buffer, run, offset);
            offset += run;
            std::memmove(buffer, buffer + run, kTrailerSize);
            held = kTrailerSize;
        } else {
            held = total;
        }
    }
    if (handed_on != nullptr)
        *handed_on = offset;
    return held;
}

void write_run(std::ostream &out, const unsigned char *run, std::size_t length)
{
    out.write(reinterpret_cast<const char *>(run), static_cast<std::streamsize>(length));
}

// Reads `in` to its end, hashing all but the last 20 bytes, and compares the
// digest with those 20. Rewinds `in` to offset 0 when it delivered at least
// 20 bytes and could be read to the end.
Verification verify(std::istream &in, ChunkBuffer &chunk)
{
    Sha1 sha;
    int err = 0;
    std::uint64_t plain = 0;
    const std::size_t held = read_holding_back(
        in, chunk, err, [&sha](const unsigned char *run, std::size_t length, std::uint64_t) {
            sha.write(run, length);
        },
        &plain);
    std::uint8_t digest[kTrailerSize];
    sha.result(digest);

    if (in.bad())
        return {Verdict::unreadable, err, plain};
    if (held < kTrailerSize)
        return {Verdict::damaged, 0, plain};

    in.clear();
    errno = 0;
    in.seekg(0, std::ios_base::beg);
    const int seek_err = in.good() ? 0 : errno;
    const bool match = std::memcmp(digest, chunk.get(), kTrailerSize) == 0;
    return {match ? Verdict::intact : Verdict::damaged, seek_err, plain};
}

// The second pass of deciphering: emits every byte but the last 20.
void decipher(std::istream &in, std::ostream &out, ChunkBuffer &chunk)
{
    int err = 0;
    read_holding_back(in, chunk, err, [&out](unsigned char *run, std::size_t length, std::uint64_t offset) {
        apply_keystream<true>(run, length, offset);
        write_run(out, run, length);
    });
    if (in.bad())
        throw_read_error(err);
}

[[noreturn]] void throw_verification_failed()
{
    throw cxException("verification failed");
}

// A string stream that a load may fill before the file is verified and empty
// again when it is not: good, holding nothing, writing into its own buffer,
// tied to no other stream and throwing no exceptions of its own, so that
// emptying it leaves it exactly as it was.
bool is_fresh(std::stringstream &out)
{
    std::stringbuf *const own = out.rdbuf();
    if (!out.good() || out.tie() != nullptr || out.exceptions() != std::ios_base::goodbit ||
        static_cast<std::ios &>(out).rdbuf() != own)
        return false;
    // Asked of the buffer, not the stream, which would construct a sentry.
    if (own->pubseekoff(0, std::ios_base::cur, std::ios_base::out) != std::streampos(0))
        return false;
    return own->str().empty();
}

// Whether `in` stands at offset 0 and could seek back to it; asks without
// reading or moving, so that `in` is as it was for the two-pass way.
bool at_seekable_start(std::istream &in)
{
    const int saved = errno;
    const bool at_start =
        in.good() && in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in) == std::streampos(0);
    errno = saved;
    return at_start;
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

} // namespace

namespace cvx {

bool decrypt_in_one_read(std::istream &in, std::stringstream &out)
{
    if (!is_fresh(out) || !at_seekable_start(in))
        return false;
    EmptyUnlessCommitted guard(out);
    Sha1 sha;
    ChunkBuffer chunk(kChunk);
    int err = 0;
    // Each run is hashed as stored, then deciphered in place and written:
    // one read of the file serves both, where two passes read it twice.
    const std::size_t held = read_holding_back(
        in, chunk, err, [&sha, &out](unsigned char *run, std::size_t length, std::uint64_t offset) {
            sha.write(run, length);
            apply_keystream<true>(run, length, offset);
            write_run(out, run, length);
        });
    std::uint8_t digest[kTrailerSize];
    sha.result(digest);
    if (in.bad())
        throw_read_error(err);
    if (held < kTrailerSize || std::memcmp(digest, chunk.get(), kTrailerSize) != 0)
        throw_verification_failed();
    guard.commit();
    return true;
}

} // namespace cvx

void CorvexDataManager::EncryptStream(std::istream &in, std::ostream &out)
{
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
    ChunkBuffer chunk(kChunk);
    return verify(in, chunk).verdict == Verdict::intact;
}

void CorvexDataManager::DecryptStream(std::istream &in, std::ostream &out)
{
    ChunkBuffer chunk(kChunk);
    const Verification check = verify(in, chunk);
    if (check.verdict == Verdict::unreadable)
        throw_read_error(check.err);
    if (check.verdict != Verdict::intact)
        throw_verification_failed();
    // An input that cannot be read a second time (a pipe) is no empty file.
    if (!in.good())
        throw cxException("error while rewinding input: %s", cvx::error_text(check.err, ESPIPE));
    // The large deciphering runs pay off only for files that need them; a
    // small file is deciphered in the buffer that verified it.
    if (check.plain + kTrailerSize > kChunk) {
        ChunkBuffer large(kDecipherChunk);
        decipher(in, out, large);
    } else {
        decipher(in, out, chunk);
    }
}
