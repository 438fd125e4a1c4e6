// A digest of every byte one pass over an input read, so that a second pass
// can prove it read exactly the bytes that the first one verified.
#ifndef CORVEX_DPK_READ_DIGEST_H
#define CORVEX_DPK_READ_DIGEST_H

#include <cstddef>
#include <cstdint>

namespace cvx {

// XXH3 (128 bits) keyed with a seed drawn per call: an input that changes
// between the passes cannot be made to match without knowing the seed, and
// it costs a small fraction of the SHA-1 that verifying already pays.
class ReadDigest {
public:
    // A digest under a new random seed.
    ReadDigest();
    // A digest under the seed of `first`, for the pass that is compared to it.
    static ReadDigest like(const ReadDigest &first);

    void update(const unsigned char *data, std::size_t length);
    std::uint64_t count() const { return count_; }
    // The same count and the same digest.
    bool same_as(const ReadDigest &other) const;

private:
    explicit ReadDigest(std::uint64_t seed);

    std::uint64_t seed_;
    std::uint64_t count_ = 0;
    // XXH3's streaming state, opaque here so that xxhash.h stays in one file.
    alignas(64) unsigned char state_[576];
};

} // namespace cvx

#endif
