// The host's SHA-1 against the FIPS 180-4 example vectors, and from many
// threads at once.
#include "corvexd.h"

#include "support/deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string hex_digest(const std::string &data, std::size_t piece)
{
    sha1_ctx ctx;
    std::uint8_t digest[20];
    sha1_init(&ctx);
    for (std::size_t at = 0; at < data.size(); at += piece)
        sha1_write(&ctx, data.data() + at, std::min(piece, data.size() - at));
    sha1_result(&ctx, digest);
    std::string hex;
    char two[3];
    for (std::uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

struct Vector {
    std::string message;
    const char *digest;
};

TEST(Sha1, MatchesFipsVectorsWhateverTheWriteSizes)
{
    const Vector vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &v : vectors)
        for (std::size_t piece : {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(1) << 20})
            EXPECT_EQ(hex_digest(v.message, piece), v.digest) << "length " << v.message.size() << ", piece " << piece;
}

// Threads that did no set-up of their own digest at the same moment, each
// through its own contexts: every digest matches the one a single thread got.
TEST(Sha1, ThreadsDigestAtOnceWithoutSetUp)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    // Lengths on both sides of the block size and of the padding's limit.
    const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 1000, 4096, 100003};
    const std::size_t pieces[] = {1, 64, 1000, std::size_t(1) << 20};
    std::vector<std::string> messages;
    std::vector<std::string> expected;
    for (std::size_t length : lengths) {
        std::string message(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            message[i] = static_cast<char>(i * 131 + length);
        expected.push_back(hex_digest(message, std::size_t(1) << 20));
        messages.push_back(std::move(message));
    }

    std::atomic<int> started{0};
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::unique_ptr<cvxtest::BoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.push_back(std::make_unique<cvxtest::BoundedThread>([&, t] {
            ++started;
            if (!cvxtest::wait_until([&] { return started.load() == kThreads; }))
                ADD_FAILURE() << "thread " << t << ": the other threads did not all start";
            // Each thread takes the messages in an order and piece size of
            // its own, so that different lengths are in flight together.
            for (int round = 0; round < kRounds; ++round)
                for (std::size_t m = 0; m < messages.size(); ++m) {
                    const std::size_t which = (m + t + round) % messages.size();
                    const std::size_t piece = pieces[(t + round) % (sizeof pieces / sizeof pieces[0])];
                    if (hex_digest(messages[which], piece) != expected[which])
                        ++wrong[t];
                }
        }));
    for (int t = 0; t < kThreads; ++t)
        threads[static_cast<std::size_t>(t)]->join("the digests of thread " + std::to_string(t));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace
