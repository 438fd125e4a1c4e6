// The encrypted data-file format, as the stream operations write, verify and
// read it. Their failures under faulty streams are in fault_injection_test.
#include "corvex-dpk.h"
#include "corvexd.h"

#include "file_streams.h"
#include "sizes.h"
#include "support/fault_streams.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using cvxtest::decrypt;
using cvxtest::encrypt;
using cvxtest::error_of;
using cvxtest::pattern;
using cvxtest::sha1;

const std::string kEmptyDigest = sha1("");
constexpr std::size_t kTrailer = cvx::format::trailer;
constexpr std::size_t kBlock = cvx::format::keystream;
constexpr std::size_t kReadRun = cvx::tuning::read_run;
constexpr std::size_t kDecipherRun = cvx::tuning::decipher_run;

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
                  static_cast<unsigned char>(plain[k] + key[k % kBlock]))
            << "offset " << k;

    std::istringstream in(file);
    EXPECT_TRUE(CorvexDataManager::VerifyStream(in));
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_EQ(decrypt(file), plain);
}

// Around the trailer, the keystream blocks, and the read and deciphering
// runs, each met by the plaintext and by the whole file with its trailer.
INSTANTIATE_TEST_SUITE_P(Lengths, RoundTrip,
                         testing::Values(0, 1, kTrailer - 1, kTrailer, kTrailer + 1, kBlock - 1, kBlock, kBlock + 1,
                                         2 * kBlock - 1, 2 * kBlock, 2 * kBlock + 1, kReadRun - kTrailer - 1,
                                         kReadRun - kTrailer, kReadRun - kTrailer + 1, kReadRun - 1, kReadRun,
                                         kReadRun + 1, 100000, kDecipherRun - kTrailer, kDecipherRun - kTrailer + 1,
                                         kDecipherRun, kDecipherRun + 1));

TEST(Codec, EmptyPlaintextIsTheDigestOfZeroBytes)
{
    EXPECT_EQ(encrypt(""), kEmptyDigest);
    EXPECT_EQ(decrypt(kEmptyDigest), "");
}

// A stream that failed to open or broke must not pass for an empty
// plaintext; one already read to its end is one.
TEST(Codec, AFailedInputMustNotPassForAnEmptyPlaintext)
{
    const struct {
        std::ios::iostate state;
        const char *expected;
    } cases[] = {
        {std::ios::failbit, "error while reading input: Input/output error"},
        {std::ios::badbit, "error while reading input: Input/output error"},
        {std::ios::failbit | std::ios::eofbit, "error while reading input: Input/output error"},
        {std::ios::badbit | std::ios::eofbit, "error while reading input: Input/output error"},
        {std::ios::eofbit, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        std::istringstream in("abc");
        in.setstate(c.state);
        std::ostringstream out;
        EXPECT_EQ(error_of([&] { CorvexDataManager::EncryptStream(in, out); }), c.expected);
        EXPECT_EQ(out.str(), *c.expected ? "" : kEmptyDigest);
    }
}

// A stream without a buffer is bad from its construction: nothing is read
// from it or written to it, and it is told apart from an empty one.
TEST(Codec, StreamsWithoutABufferAreNeitherReadNorWritten)
{
    const std::string plain = pattern(600, 12);
    {
        std::istream in(nullptr);
        EXPECT_FALSE(CorvexDataManager::VerifyStream(in));
        std::ostringstream out;
        EXPECT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }), "verification failed");
        EXPECT_EQ(error_of([&] { CorvexDataManager::EncryptStream(in, out); }),
                  "error while reading input: Input/output error");
        EXPECT_EQ(out.str(), "");
    }
    {
        std::istringstream in(plain);
        std::ostream out(nullptr);
        EXPECT_EQ(error_of([&] { CorvexDataManager::EncryptStream(in, out); }),
                  "error while writing 512 output bytes: Input/output error");
        std::istringstream file(encrypt(plain));
        // A mask of badbit could not even be set on it.
        std::ostream masked(nullptr);
        masked.exceptions(std::ios::failbit);
        EXPECT_EQ(error_of([&] { CorvexDataManager::DecryptStream(file, masked); }),
                  "error while writing 600 output bytes: Input/output error");
        EXPECT_TRUE(masked.bad());
    }
}

// An input that cannot seek back (a pipe, here one that the library's own
// file stream reads): the comparison stands, and the stream is left failed
// at its end rather than passing for one rewound.
TEST(Verify, AStreamThatCannotSeekIsLeftFailedAtItsEnd)
{
    const std::string file = encrypt(pattern(1000, 13));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::write(pipe_fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(pipe_fds[1]);
    cvx::InputFile in;
    in.open("/proc/self/fd/" + std::to_string(pipe_fds[0]));
    ::close(pipe_fds[0]);
    EXPECT_TRUE(CorvexDataManager::VerifyStream(in));
    EXPECT_EQ(in.rdstate(), std::ios::failbit);
}

TEST(Codec, KeystreamDependsOnOffsetAloneWithPeriod512)
{
    const std::string zeros(4 * kBlock, '\0');
    const std::string cipher = encrypt(zeros).substr(0, zeros.size());
    const std::string key = keystream();
    for (std::size_t k = 0; k < zeros.size(); ++k)
        ASSERT_EQ(cipher[k], key[k % kBlock]) << "offset " << k;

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

// A file written after a header of the caller's is read from where the
// stream stands, and rewound to there, not to offset 0.
TEST(Codec, VerifyAndDecryptStartWhereTheStreamStood)
{
    const std::string plain = pattern(1500, 11);
    std::stringstream stream;
    stream << "HEADER";
    std::istringstream plain_in(plain);
    CorvexDataManager::EncryptStream(plain_in, stream);
    stream.seekg(6);
    EXPECT_TRUE(CorvexDataManager::VerifyStream(stream));
    EXPECT_EQ(stream.tellg(), std::streampos(6));
    std::ostringstream out;
    CorvexDataManager::DecryptStream(stream, out);
    EXPECT_EQ(out.str(), plain);
}

TEST(Codec, DecryptAppendsAtThePutPosition)
{
    const std::string plain = pattern(900, 2);
    std::istringstream in(encrypt(plain));
    std::ostringstream out("kept:", std::ios::ate);
    CorvexDataManager::DecryptStream(in, out);
    EXPECT_EQ(out.str(), "kept:" + plain);
}

// A small file, and one whose trailer straddles the end of the first
// keystream block.
TEST(Tampering, EveryCutAppendAndBitFlipIsRejected)
{
    for (const std::size_t n : {std::size_t(45), kBlock - kTrailer / 2}) {
        for (const auto &bad : cvxtest::damaged_variants(encrypt(pattern(n, 5))))
            expect_rejected(bad.bytes, std::to_string(n) + "-byte plaintext, " + bad.what);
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

} // namespace
