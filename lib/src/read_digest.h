// Digests of what one pass over an input read, so that a second pass can
// prove, run by run and before it uses a run, that it read exactly the bytes
// that the first one verified.
#ifndef CORVEX_DPK_READ_DIGEST_H
#define CORVEX_DPK_READ_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvx {

// XXH3 keyed with a seed drawn per call: an input that changes between the
// passes cannot be made to match without knowing the seed, and it costs a
// small fraction of the SHA-1 that verifying already pays.
class ReadDigest {
public:
    // A digest under a new random seed.
    ReadDigest();
    // A digest under the seed of `first`, for the pass that is compared to it.
    static ReadDigest like(const ReadDigest &first);
    // A digest under the given seed, for a digest computed elsewhere to be
    // compared with.
    static ReadDigest with_seed(std::uint64_t seed) { return ReadDigest(seed); }

    void update(const unsigned char *data, std::size_t length);
    std::uint64_t count() const { return count_; }
    std::uint64_t value() const;
    // The same count and the same digest.
    bool same_as(const ReadDigest &other) const;
    // Starts again from nothing, under the same seed.
    void restart();

    // XXH3's streaming state, opaque here so that xxhash.h stays in the
    // file that implements the digest.
    static constexpr std::size_t state_size = 576;

private:
    explicit ReadDigest(std::uint64_t seed);

    std::uint64_t seed_;
    std::uint64_t count_ = 0;
    alignas(64) unsigned char state_[state_size];
};

// The digest of each run of `run` bytes of a reading, counted from its
// start; the last run may be shorter. 8 bytes of memory per run.
class RunDigests {
public:
    explicit RunDigests(std::size_t run) : run_(run) {}

    void update(const unsigned char *data, std::size_t length);
    // Records the last run, if it is partial; then `runs()` is complete.
    void finish();
    // Takes the memory for the digests of a reading of `bytes` bytes now, so
    // that recording them later needs none.
    void reserve(std::uint64_t bytes);

    std::uint64_t count() const { return count_; }
    std::size_t run() const { return run_; }
    std::size_t runs() const { return values_.size(); }
    // How many bytes run `index` holds.
    std::size_t length_of(std::size_t index) const;
    // Whether `data` is exactly run `index` as it was read: the same length
    // and the same digest.
    bool matches(std::size_t index, const unsigned char *data, std::size_t length) const;

private:
    // A type of the library's own, so that the vector's code is the
    // library's too: a std::vector<std::uint64_t> would be exported.
    struct Value {
        std::uint64_t digest;
    };

    // Records the run under way and starts the next.
    void close_run();

    std::size_t run_;
    ReadDigest current_;
    std::size_t in_current_ = 0;
    std::uint64_t count_ = 0;
    std::vector<Value> values_;
};

} // namespace cvx

#endif
