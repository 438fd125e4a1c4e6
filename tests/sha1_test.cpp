// The host's SHA-1 against the FIPS 180-4 example vectors.
#include "corvexd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

} // namespace
