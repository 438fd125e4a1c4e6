// The digest that proves a second pass read the verified bytes: it is XXH3
// of those bytes whatever the run sizes, and any difference in content or
// length shows.
#include "read_digest.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// xxHash's portable code, the reference for the vector unit that the
// library's copy takes for this target; static here, so it stays apart.
#define XXH_INLINE_ALL
#define XXH_NO_INLINE_HINTS 1
#define XXH_VECTOR XXH_SCALAR
#include <xxhash.h>

namespace {

// Feeds `data` through `update` in runs of the given sizes, cycling.
cvx::ReadDigest digest_of(const cvx::ReadDigest &like, const std::string &data, const std::vector<std::size_t> &runs)
{
    cvx::ReadDigest d = cvx::ReadDigest::like(like);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        const std::size_t n = std::min(runs[i % runs.size()], data.size() - at);
        d.update(bytes + at, n);
        at += n;
    }
    return d;
}

TEST(ReadDigest, RunSizesDoNotMatterAndEveryDifferenceShows)
{
    const cvx::ReadDigest seed;
    for (const std::size_t n : {0, 1, 63, 64, 65, 240, 1024, 100000}) {
        SCOPED_TRACE(n);
        const std::string data = cvxtest::pattern(n, 3);
        const cvx::ReadDigest whole = digest_of(seed, data, {data.size() + 1});
        EXPECT_TRUE(digest_of(seed, data, {1}).same_as(whole));
        EXPECT_TRUE(digest_of(seed, data, {7, 1024, 3}).same_as(whole));
        if (n == 0)
            continue;
        std::string changed = data;
        changed[n / 2] = static_cast<char>(changed[n / 2] ^ 1);
        EXPECT_FALSE(digest_of(seed, changed, {64}).same_as(whole));
        EXPECT_FALSE(digest_of(seed, data.substr(1), {64}).same_as(whole));
        EXPECT_FALSE(digest_of(cvx::ReadDigest(), data, {64}).same_as(whole)) << "another seed";
    }
}

// The digests of a reading's runs: each run is proven on its own, whatever
// pieces the reading came in, and a change shows in the run that holds it.
TEST(RunDigests, EachRunIsProvenOnItsOwn)
{
    const std::size_t run = 100;
    for (const std::size_t n : {0, 1, 100, 350}) {
        SCOPED_TRACE(n);
        const std::string data = cvxtest::pattern(n, 4);
        const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
        cvx::RunDigests runs(run);
        for (std::size_t at = 0; at < n; at += 37)
            runs.update(bytes + at, std::min<std::size_t>(37, n - at));
        runs.finish();
        ASSERT_EQ(runs.count(), n);
        ASSERT_EQ(runs.runs(), (n + run - 1) / run);
        for (std::size_t i = 0; i < runs.runs(); ++i) {
            SCOPED_TRACE(i);
            const std::size_t length = std::min(run, n - i * run);
            ASSERT_EQ(runs.length_of(i), length);
            std::string piece = data.substr(i * run, length);
            const auto *p = reinterpret_cast<const unsigned char *>(piece.data());
            EXPECT_TRUE(runs.matches(i, p, length));
            EXPECT_FALSE(runs.matches(i, p, length - 1)) << "one byte short";
            EXPECT_FALSE(runs.matches(i + 1, p, length)) << "another run's place";
            piece[length / 2] = static_cast<char>(piece[length / 2] ^ 1);
            EXPECT_FALSE(runs.matches(i, p, length)) << "one bit changed";
        }
        EXPECT_FALSE(runs.matches(runs.runs(), bytes, 0)) << "no run past the end";
    }
}

// Lengths of each of XXH3's paths (up to 16, 128 and 240 bytes, then the
// stripes and blocks of the long one), fed in pieces that split stripes.
TEST(ReadDigest, IsXxh3OfTheBytesUnderItsSeed)
{
    const std::string data = cvxtest::pattern(300000, 9);
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x9e3779b97f4a7c15}}) {
        for (const std::size_t n : {0, 1, 3, 4, 8, 9, 16, 17, 128, 129, 240, 241, 1024, 1025, 300000}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << n << " bytes");
            cvx::ReadDigest digest = cvx::ReadDigest::with_seed(seed);
            const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
            for (std::size_t at = 0; at < n; at += 777)
                digest.update(bytes + at, std::min<std::size_t>(777, n - at));
            EXPECT_EQ(digest.count(), n);
            EXPECT_EQ(digest.value(), XXH3_64bits_withSeed(data.data(), n, seed));
        }
    }
}

} // namespace
