#include "read_digest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

#include <sys/random.h>

// Compiled in, so that the digest adds no library to load at run time.
// xxHash takes the widest vector unit that the compiler targets: SSE2 on
// amd64, NEON on arm64, none elsewhere. A wider one chosen at run time
// gained nothing measurable beside the SHA-1 that every pass also runs
// (bench/README.md has the figures).
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace cvx {

namespace {

static_assert(sizeof(XXH3_state_t) <= ReadDigest::state_size, "XXH3 state does not fit");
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
    XXH3_INITSTATE(state_of(state_));
    restart();
}

void ReadDigest::restart()
{
    XXH3_64bits_reset_withSeed(state_of(state_), seed_);
    count_ = 0;
}

ReadDigest ReadDigest::like(const ReadDigest &first)
{
    return ReadDigest(first.seed_);
}

void ReadDigest::update(const unsigned char *data, std::size_t length)
{
    XXH3_64bits_update(state_of(state_), data, length);
    count_ += length;
}

std::uint64_t ReadDigest::value() const
{
    return XXH3_64bits_digest(state_of(state_));
}

bool ReadDigest::same_as(const ReadDigest &other) const
{
    return count_ == other.count_ && seed_ == other.seed_ && value() == other.value();
}

void RunDigests::update(const unsigned char *data, std::size_t length)
{
    count_ += length;
    while (length != 0) {
        const std::size_t take = std::min(length, run_ - in_current_);
        current_.update(data, take);
        data += take;
        length -= take;
        in_current_ += take;
        if (in_current_ == run_)
            close_run();
    }
}

void RunDigests::finish()
{
    if (in_current_ != 0)
        close_run();
}

void RunDigests::reserve(std::uint64_t bytes)
{
    // More digests than memory can hold could not be recorded later either.
    const std::uint64_t runs = bytes / run_ + 1;
    if (runs > values_.max_size())
        throw std::bad_alloc();
    values_.reserve(static_cast<std::size_t>(runs));
}

void RunDigests::close_run()
{
    values_.push_back(Value{current_.value()});
    current_.restart();
    in_current_ = 0;
}

std::size_t RunDigests::length_of(std::size_t index) const
{
    const std::uint64_t start = static_cast<std::uint64_t>(index) * run_;
    return start >= count_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(run_, count_ - start));
}

bool RunDigests::matches(std::size_t index, const unsigned char *data, std::size_t length) const
{
    if (index >= values_.size() || length != length_of(index))
        return false;
    ReadDigest again = ReadDigest::like(current_);
    again.update(data, length);
    return again.value() == values_[index].digest;
}

} // namespace cvx
