#include "read_digest.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/random.h>

// Compiled in, so that the digest adds no library to load at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace cvx {

namespace {

static_assert(sizeof(XXH3_state_t) <= 576, "XXH3 state does not fit");
static_assert(alignof(XXH3_state_t) <= 64, "XXH3 state needs more alignment");

XXH3_state_t *state_of(unsigned char *storage)
{
    return reinterpret_cast<XXH3_state_t *>(storage);
}

const XXH3_state_t *state_of(const unsigned char *storage)
{
    return reinterpret_cast<const XXH3_state_t *>(storage);
}

std::uint64_t random_seed()
{
    std::uint64_t seed = 0;
    const int saved = errno;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
        // No entropy yet (early boot): still unknown to a writer outside.
        seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               reinterpret_cast<std::uintptr_t>(&seed);
    }
    errno = saved;
    return seed;
}

} // namespace

ReadDigest::ReadDigest() : ReadDigest(random_seed()) {}

ReadDigest::ReadDigest(std::uint64_t seed) : seed_(seed)
{
    XXH3_state_t *const state = state_of(state_);
    XXH3_INITSTATE(state);
    XXH3_128bits_reset_withSeed(state, seed_);
}

ReadDigest ReadDigest::like(const ReadDigest &first)
{
    return ReadDigest(first.seed_);
}

void ReadDigest::update(const unsigned char *data, std::size_t length)
{
    XXH3_128bits_update(state_of(state_), data, length);
    count_ += length;
}

bool ReadDigest::same_as(const ReadDigest &other) const
{
    if (count_ != other.count_ || seed_ != other.seed_)
        return false;
    const XXH128_hash_t mine = XXH3_128bits_digest(state_of(state_));
    const XXH128_hash_t theirs = XXH3_128bits_digest(state_of(other.state_));
    return XXH128_isEqual(mine, theirs) != 0;
}

} // namespace cvx
