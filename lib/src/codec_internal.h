// What the codec offers the path operations beyond the public stream
// operations.
#ifndef CORVEX_DPK_CODEC_INTERNAL_H
#define CORVEX_DPK_CODEC_INTERNAL_H

#include "corvexd.h"
#include "read_digest.h"
#include "sizes.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace cvx {

// A read buffer on the heap, with room for the 20 held-back bytes in front:
// it would not fit the small stacks that plugin threads run on. Left
// uninitialised; every byte is read before it is used.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t size) : size_(size), data_(new unsigned char[format::trailer + size]) {}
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
            std::uint8_t unused[format::trailer];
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

// The memory of one enciphering or deciphering call, taken before the call
// starts, so that a path operation has it all before its output changes:
// running out of memory then leaves the output as it was. Serves one call.
struct PassStorage {
    // For enciphering; for deciphering an input of `size` bytes when
    // `deciphering`: a second read buffer and the digests of its runs too
    // when it does not come in one read. What an input that outgrows `size`
    // needs is taken when it is needed.
    PassStorage(bool deciphering, std::uint64_t size);

    ChunkBuffer read;
    std::optional<RunDigests> digests;   // when deciphering
    std::unique_ptr<ChunkBuffer> second; // the second pass's runs, when taken
    Sha1 sha;                            // of the one pass that hashes
};

// EncryptStream and DecryptStream working in `storage`.
void encrypt(std::istream &in, std::ostream &out, PassStorage &storage);
void decrypt(std::istream &in, std::ostream &out, PassStorage &storage);

// Deciphers `in`, a file of about `size` bytes, into `out`, a good stream,
// in one read, hashing and deciphering each run as it is read; `out` receives the clear
// bytes only once the trailer matched. The one place that decides how: a
// fresh stream is filled on the way and emptied again on any failure; a
// stream that holds text gets them in one write after verification. Throws
// as DecryptStream, and "error while writing the clear bytes of %s to the
// output stream" (naming `path`) when `out` refuses them.
void load(std::istream &in, std::uint64_t size, std::stringstream &out, const std::string &path);

} // namespace cvx

#endif
