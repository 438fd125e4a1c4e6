// The encrypted data-file codec: encipher, verify, decipher on streams.
//
// Each call works in one fixed read buffer. Verifying and deciphering hold
// back the last 20 bytes seen, so that everything before them can be hashed
// or emitted in whole runs without knowing the length of the stream.
#include "corvex-dpk.h"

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
// this large straight to the system, and each system call costs about as
// much as hashing a few KiB, so smaller runs fall well short of the speed of
// SHA-1 itself. A multiple of the table size, so that every run starts at
// table entry 0.
constexpr std::size_t kChunk = 64 * 1024;
static_assert(kChunk % kTableSize == 0, "chunks must keep the keystream aligned");

// The read buffer lives on the heap, with room for the 20 held-back bytes in
// front: 64 KiB would not fit the small stacks that plugin threads run on.
// Left uninitialised; every byte is read before it is used.
class ChunkBuffer {
public:
    ChunkBuffer() : data_(new unsigned char[kTrailerSize + kChunk]) {}
    unsigned char *get() { return data_.get(); }

private:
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
    int err;  // errno of a read error, or of a failed rewind
};

// Reads `in` to its end, hashing all but the last 20 bytes, and compares the
// digest with those 20. Rewinds `in` to offset 0 when it delivered at least
// 20 bytes and could be read to the end.
Verification verify(std::istream &in, ChunkBuffer &chunk)
{
    Sha1 sha;
    unsigned char *const buffer = chunk.get();
    std::size_t held = 0;
    int err = 0;
    while (in.good()) {
        const std::size_t count = read_chunk(in, buffer + held, kChunk, err);
        if (count == 0)
            break;
        const std::size_t total = held + count;
        if (total > kTrailerSize) {
            sha.write(buffer, total - kTrailerSize);
            std::memmove(buffer, buffer + total - kTrailerSize, kTrailerSize);
            held = kTrailerSize;
        } else {
            held = total;
        }
    }
    std::uint8_t digest[kTrailerSize];
    sha.result(digest);

    if (in.bad())
        return {Verdict::unreadable, err};
    if (held < kTrailerSize)
        return {Verdict::damaged, 0};

    in.clear();
    errno = 0;
    in.seekg(0, std::ios_base::beg);
    const int seek_err = in.good() ? 0 : errno;
    const bool match = std::memcmp(digest, buffer, kTrailerSize) == 0;
    return {match ? Verdict::intact : Verdict::damaged, seek_err};
}

// The second pass of deciphering: emits every byte but the last 20.
void decipher(std::istream &in, std::ostream &out, ChunkBuffer &chunk)
{
    unsigned char *const buffer = chunk.get();
    std::size_t held = 0;
    std::uint64_t offset = 0;
    int err = 0;
    while (in.good()) {
        const std::size_t count = read_chunk(in, buffer + held, kChunk, err);
        if (in.bad())
            throw_read_error(err);
        if (count == 0)
            break;
        apply_keystream<true>(buffer + held, count, offset);
        offset += count;
        const std::size_t total = held + count;
        if (total > kTrailerSize) {
            out.write(reinterpret_cast<const char *>(buffer), static_cast<std::streamsize>(total - kTrailerSize));
            std::memmove(buffer, buffer + total - kTrailerSize, kTrailerSize);
            held = kTrailerSize;
        } else {
            held = total;
        }
    }
}

} // namespace

void CorvexDataManager::EncryptStream(std::istream &in, std::ostream &out)
{
    Sha1 sha;
    ChunkBuffer chunk;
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
    ChunkBuffer chunk;
    return verify(in, chunk).verdict == Verdict::intact;
}

void CorvexDataManager::DecryptStream(std::istream &in, std::ostream &out)
{
    ChunkBuffer chunk;
    const Verification check = verify(in, chunk);
    if (check.verdict == Verdict::unreadable)
        throw_read_error(check.err);
    if (check.verdict != Verdict::intact)
        throw cxException("verification failed");
    // An input that cannot be read a second time (a pipe) is no empty file.
    if (!in.good())
        throw cxException("error while rewinding input: %s", cvx::error_text(check.err, ESPIPE));
    decipher(in, out, chunk);
}
