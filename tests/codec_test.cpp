// The encrypted data-file format and the stream operations.
#include "corvex-dpk.h"

#include "support/fault_streams.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using cvxtest::decrypt;
using cvxtest::encrypt;
using cvxtest::error_of;
using cvxtest::pattern;
using cvxtest::sha1;

const std::string kEmptyDigest = sha1("");

std::string keystream()
{
    return cvxtest::read_file(CVX_TEST_KEYSTREAM_FILE);
}

// Expects DecryptStream to throw `message` and to write nothing.
void expect_decrypt_fails(std::istream &in, const std::string &message)
{
    std::ostringstream out;
    EXPECT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }), message);
    EXPECT_EQ(out.str(), "") << "nothing may be written";
}

void expect_rejected(const std::string &file, const std::string &why)
{
    SCOPED_TRACE(why);
    std::istringstream in(file);
    EXPECT_FALSE(CorvexDataManager::VerifyStream(in));
    std::istringstream again(file);
    expect_decrypt_fails(again, "verification failed");
}

class RoundTrip : public testing::TestWithParam<std::size_t> {};

TEST_P(RoundTrip, FormatHoldsAndPlaintextComesBack)
{
    const std::size_t n = GetParam();
    const std::string plain = pattern(n, static_cast<std::uint32_t>(n));
    const std::string file = encrypt(plain);
    const std::string key = keystream();

    ASSERT_EQ(file.size(), n + 20);
    const std::string cipher = file.substr(0, n);
    EXPECT_EQ(file.substr(n), sha1(cipher)) << "the trailer is the SHA-1 of the ciphertext";
    for (std::size_t k = 0; k < n; ++k)
        ASSERT_EQ(static_cast<unsigned char>(cipher[k]),
                  static_cast<unsigned char>(plain[k] + key[k % 512]))
            << "offset " << k;

    std::istringstream in(file);
    EXPECT_TRUE(CorvexDataManager::VerifyStream(in));
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_EQ(decrypt(file), plain);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RoundTrip,
                         testing::Values(0, 1, 19, 20, 21, 511, 512, 513, 1023, 1024, 1025, 8191, 8192, 8193,
                                         8212, 100000, 1 << 20));

TEST(Codec, EmptyPlaintextIsTheDigestOfZeroBytes)
{
    EXPECT_EQ(encrypt(""), kEmptyDigest);
    std::istringstream not_good("abc");
    not_good.setstate(std::ios::failbit);
    std::ostringstream out;
    CorvexDataManager::EncryptStream(not_good, out);
    EXPECT_EQ(out.str(), kEmptyDigest) << "an input that is not good is not read";
    EXPECT_EQ(decrypt(kEmptyDigest), "");
}

TEST(Codec, KeystreamDependsOnOffsetAloneWithPeriod512)
{
    const std::string zeros(2048, '\0');
    const std::string cipher = encrypt(zeros).substr(0, zeros.size());
    const std::string key = keystream();
    for (std::size_t k = 0; k < zeros.size(); ++k)
        ASSERT_EQ(cipher[k], key[k % 512]) << "offset " << k;

    std::string other = pattern(1500, 7);
    std::string changed = other;
    changed[700] = static_cast<char>(changed[700] ^ 0x40);
    const std::string a = encrypt(other), b = encrypt(changed);
    for (std::size_t k = 0; k < other.size(); ++k)
        EXPECT_EQ(a[k] == b[k], k != 700) << "offset " << k;
    EXPECT_NE(a.substr(1500), b.substr(1500));
}

TEST(Codec, ReadsOfAnySizeGiveTheSameResult)
{
    const std::string plain = pattern(3000, 3);
    const std::string file = encrypt(plain);
    for (std::size_t chunk : {1, 7, 20, 511, 513, 4096}) {
        SCOPED_TRACE(chunk);
        cvxtest::ScriptedReadBuf plain_buf(plain, chunk);
        std::istream plain_in(&plain_buf);
        std::ostringstream enc;
        CorvexDataManager::EncryptStream(plain_in, enc);
        EXPECT_EQ(enc.str(), file);

        cvxtest::ScriptedReadBuf file_buf(file, chunk);
        std::istream file_in(&file_buf);
        std::ostringstream dec;
        CorvexDataManager::DecryptStream(file_in, dec);
        EXPECT_EQ(dec.str(), plain);
    }
}

TEST(Codec, EncryptStartsAtTheStreamsPosition)
{
    const std::string plain = pattern(600, 9);
    std::istringstream in("skip" + plain);
    in.ignore(4);
    std::ostringstream out;
    CorvexDataManager::EncryptStream(in, out);
    EXPECT_EQ(out.str(), encrypt(plain));
}

TEST(Codec, DecryptAppendsAtThePutPosition)
{
    const std::string plain = pattern(900, 2);
    std::istringstream in(encrypt(plain));
    std::ostringstream out("kept:", std::ios::ate);
    CorvexDataManager::DecryptStream(in, out);
    EXPECT_EQ(out.str(), "kept:" + plain);
}

TEST(Tampering, EveryCutAppendAndBitFlipIsRejected)
{
    const std::string plain = pattern(45, 5);
    const std::string file = encrypt(plain);
    for (std::size_t len = 0; len < file.size(); ++len)
        expect_rejected(file.substr(0, len), "cut to " + std::to_string(len));
    for (int byte : {0, 0x5a, 0xff})
        expect_rejected(file + static_cast<char>(byte), "one byte appended");
    expect_rejected(file + file, "file appended to itself");
    for (std::size_t bit = 0; bit < file.size() * 8; ++bit) {
        std::string bad = file;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
        expect_rejected(bad, "bit " + std::to_string(bit) + " flipped");
    }
}

TEST(Verify, ShortStreamIsNotRewoundAndTwentyWrongBytesAre)
{
    std::istringstream short_in(std::string(19, 'x'));
    EXPECT_FALSE(CorvexDataManager::VerifyStream(short_in));
    EXPECT_FALSE(short_in.good()) << "a stream of fewer than 20 bytes is left as reading left it";

    std::istringstream twenty(std::string(20, 'x'));
    EXPECT_FALSE(CorvexDataManager::VerifyStream(twenty));
    EXPECT_TRUE(twenty.good());
    EXPECT_EQ(twenty.tellg(), 0);
}

TEST(StreamFaults, RefusedWritesThrowWithTheBlockCountAndNoTrailer)
{
    struct Case {
        std::size_t plain, limit, block;
    };
    const Case cases[] = {
        {2000, 0, 512}, {300, 0, 300}, {512, 0, 512}, {2000, 511, 512}, {2000, 512, 512},
        {2000, 1536, 464}, {8192 + 100, 8192, 100}, {20000, 10000, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("plain " + std::to_string(c.plain) + ", limit " + std::to_string(c.limit));
        const std::string plain = pattern(c.plain, 11);
        std::istringstream in(plain);
        cvxtest::RefusingWriteBuf sink(c.limit);
        std::ostream out(&sink);
        EXPECT_EQ(error_of([&] { CorvexDataManager::EncryptStream(in, out); }),
                  "error while writing " + std::to_string(c.block) + " output bytes: No space left on device");
        EXPECT_EQ(sink.written(), encrypt(plain).substr(0, c.limit)) << "what was accepted stays, no trailer";
    }
}

TEST(StreamFaults, ARefusedTrailerIsLeftForTheCallerToSee)
{
    const std::string plain = pattern(100, 4);
    std::istringstream in(plain);
    cvxtest::RefusingWriteBuf sink(110);
    std::ostream out(&sink);
    CorvexDataManager::EncryptStream(in, out);
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(sink.written(), encrypt(plain).substr(0, 110));
}

TEST(StreamFaults, AReadErrorIsNeverTakenForTheEndOfInput)
{
    const std::string plain = pattern(5000, 8);
    const std::string file = encrypt(plain);
    for (std::size_t fail_at : {0, 1, 511, 512, 4096, 4999}) {
        SCOPED_TRACE(fail_at);
        {
            cvxtest::ScriptedReadBuf buf(plain, 512, fail_at);
            std::istream in(&buf);
            std::ostringstream out;
            EXPECT_EQ(error_of([&] { CorvexDataManager::EncryptStream(in, out); }),
                      "error while reading input: Input/output error");
            const std::string got = out.str();
            EXPECT_LE(got.size(), fail_at);
            EXPECT_EQ(got, file.substr(0, got.size())) << "no trailer over a short read";
        }
        {
            cvxtest::ScriptedReadBuf buf(file, 512, fail_at);
            std::istream in(&buf);
            EXPECT_FALSE(CorvexDataManager::VerifyStream(in));
        }
        {
            cvxtest::ScriptedReadBuf buf(file, 512, fail_at);
            std::istream in(&buf);
            expect_decrypt_fails(in, "error while reading input: Input/output error");
        }
    }
}

TEST(StreamFaults, AReadErrorWhileDecipheringIsNoShortFile)
{
    const std::string plain = pattern(20000, 13);
    const std::string file = encrypt(plain);
    for (std::size_t fail_at : {0, 100, 8192, 19999}) {
        SCOPED_TRACE(fail_at);
        cvxtest::ScriptedReadBuf buf(file, 4096, fail_at);
        buf.fail_after_rewinds(1);
        std::istream in(&buf);
        std::ostringstream out;
        EXPECT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }),
                  "error while reading input: Input/output error");
        const std::string got = out.str();
        EXPECT_LE(got.size(), fail_at);
        EXPECT_EQ(got, plain.substr(0, got.size()));
    }
}

TEST(StreamFaults, AnInputThatCannotBeRewoundIsNoEmptyFile)
{
    const std::string plain = pattern(700, 6);
    const std::string file = encrypt(plain);

    cvxtest::ScriptedReadBuf verify_buf(file, 100, cvxtest::ScriptedReadBuf::never, false);
    std::istream verify_in(&verify_buf);
    EXPECT_TRUE(CorvexDataManager::VerifyStream(verify_in)) << "the comparison stands";
    EXPECT_FALSE(verify_in.good());

    cvxtest::ScriptedReadBuf buf(file, 100, cvxtest::ScriptedReadBuf::never, false);
    std::istream in(&buf);
    expect_decrypt_fails(in, "error while rewinding input: Illegal seek");

    cvxtest::ScriptedReadBuf damaged(file.substr(1), 100, cvxtest::ScriptedReadBuf::never, false);
    std::istream damaged_in(&damaged);
    expect_decrypt_fails(damaged_in, "verification failed");
}

TEST(StreamFaults, AFailedOutputDoesNotStopDeciphering)
{
    const std::string plain = pattern(3000, 12);
    cvxtest::ScriptedReadBuf buf(encrypt(plain), 512);
    std::istream in(&buf);
    cvxtest::RefusingWriteBuf sink(1000);
    std::ostream out(&sink);
    CorvexDataManager::DecryptStream(in, out);
    EXPECT_TRUE(out.fail());
    EXPECT_TRUE(in.eof()) << "the input is read to its end";
    EXPECT_EQ(sink.written(), plain.substr(0, 1000));
}

} // namespace
