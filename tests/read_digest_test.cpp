// The digest that proves a second pass read the verified bytes: each
// instruction set's loop gives the same digest whatever the run sizes, and
// any difference in content or length shows.
#include "read_digest.h"

#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The loop a processor does not pick is tested here, where it can run.
TEST(ReadDigest, EveryInstructionSetGivesTheSameDigest)
{
    __builtin_cpu_init();
    struct Loop {
        const char *name;
        cvx::ReadDigest::Loop update;
        bool runs_here;
    };
    const Loop loops[] = {
        {"sse2", cvx::xxh3_update_sse2, true},
        {"avx2", cvx::xxh3_update_avx2, __builtin_cpu_supports("avx2") != 0},
    };
    const std::string data = cvxtest::pattern(300000, 9);
    const cvx::ReadDigest seed;
    const cvx::ReadDigest reference = digest_of(seed, data, {4096});
    for (const Loop &loop : loops) {
        SCOPED_TRACE(loop.name);
        if (!loop.runs_here)
            continue;
        cvx::ReadDigest via_loop = cvx::ReadDigest::like(seed);
        const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
        for (std::size_t at = 0; at < data.size(); at += 777)
            via_loop.update(bytes + at, std::min<std::size_t>(777, data.size() - at), loop.update);
        EXPECT_TRUE(via_loop.same_as(reference));
    }
}

} // namespace
