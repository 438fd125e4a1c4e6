// The encrypted data-file format and the stream operations.
#include "corvex-dpk.h"
#include "corvexd.h"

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
    EXPECT_EQ(decrypt(kEmptyDigest), "");
}

// A stream that failed to open or broke must not pass for an empty
// plaintext; one already read to its end is one.
TEST(Codec, AFailedInputIsNoEmptyPlaintext)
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

// Larger than one deciphering run, so that stopping shows in what was read.
TEST(StreamFaults, AFailedOutputStopsDeciphering)
{
    const std::string plain = pattern(3 << 20, 12);
    cvxtest::ScriptedReadBuf buf(encrypt(plain), 1 << 16);
    std::istream in(&buf);
    cvxtest::RefusingWriteBuf sink(1000);
    std::ostream out(&sink);
    CorvexDataManager::DecryptStream(in, out);
    EXPECT_TRUE(out.fail()) << "the refused output is the caller's to see";
    EXPECT_FALSE(in.eof()) << "the input is not read on past the failed write";
    EXPECT_EQ(sink.written(), plain.substr(0, 1000));
}

// A writer that changes the file between the verifying and the deciphering
// pass: the second pass must notice, whatever the change, at both sizes of
// deciphering run.
TEST(StreamFaults, AnInputChangedBetweenThePassesIsNeverAccepted)
{
    for (const std::size_t n : {700, 300000}) {
        SCOPED_TRACE(n);
        const std::string plain = pattern(n, 14);
        const std::string file = encrypt(plain);
        std::string flipped = file;
        flipped[n / 2] = static_cast<char>(flipped[n / 2] ^ 4);
        const struct {
            const char *name;
            std::string replacement;
        } cases[] = {
            {"truncated to nothing", ""},
            {"truncated to half", file.substr(0, file.size() / 2)},
            {"bytes appended", file + "appended"},
            {"rewritten with another file of the same length", encrypt(pattern(n, 15))},
            {"one byte changed", flipped},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            cvxtest::ScriptedReadBuf buf(file, 4096);
            buf.replace_on_rewind(c.replacement);
            std::istream in(&buf);
            std::ostringstream out;
            EXPECT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }),
                      "input changed while it was being deciphered");
            EXPECT_LE(out.str().size(), plain.size()) << "never more than the verified length";
        }
        cvxtest::ScriptedReadBuf lying(file, 4096);
        lying.lie_on_seek();
        std::istream in(&lying);
        expect_decrypt_fails(in, "input changed while it was being deciphered");
    }
}

// What a call threw, telling the library's own exception from any other.
template <typename Call>
std::string library_error_of(Call call)
{
    try {
        call();
    } catch (const cxException &e) {
        return e.what();
    } catch (const std::exception &e) {
        return std::string("not the library's exception: ") + e.what();
    }
    return "";
}

// A caller's exception mask changes no result, every failure is still the
// library's own exception, and the mask is the caller's again afterwards.
TEST(StreamMasks, AnExceptionMaskChangesNothingAndIsKept)
{
    const std::string plain = pattern(2000, 16);
    const std::string file = encrypt(plain);
    const std::ios::iostate masks[] = {std::ios::failbit | std::ios::badbit, std::ios::badbit, std::ios::failbit,
                                       std::ios::eofbit | std::ios::failbit | std::ios::badbit};
    for (const std::ios::iostate mask : masks) {
        SCOPED_TRACE(mask);
        {
            std::istringstream in(plain);
            std::ostringstream out;
            in.exceptions(mask);
            out.exceptions(mask);
            EXPECT_EQ(library_error_of([&] { CorvexDataManager::EncryptStream(in, out); }), "");
            EXPECT_EQ(out.str(), file);
            EXPECT_EQ(in.exceptions(), mask);
            EXPECT_EQ(out.exceptions(), mask);
        }
        {
            std::istringstream in(file);
            in.exceptions(mask);
            bool intact = false;
            EXPECT_EQ(library_error_of([&] { intact = CorvexDataManager::VerifyStream(in); }), "");
            EXPECT_TRUE(intact);
            std::ostringstream out;
            out.exceptions(mask);
            EXPECT_EQ(library_error_of([&] { CorvexDataManager::DecryptStream(in, out); }), "");
            EXPECT_EQ(out.str(), plain);
            EXPECT_EQ(in.exceptions(), mask);
        }
        for (const std::string &bad : {file.substr(1), file.substr(0, 10)}) {
            std::istringstream in(bad);
            in.exceptions(mask);
            bool intact = true;
            EXPECT_EQ(library_error_of([&] { intact = CorvexDataManager::VerifyStream(in); }), "");
            EXPECT_FALSE(intact);
            std::istringstream again(bad);
            again.exceptions(mask);
            std::ostringstream out;
            EXPECT_EQ(library_error_of([&] { CorvexDataManager::DecryptStream(again, out); }), "verification failed");
            EXPECT_EQ(again.exceptions(), mask);
        }
        {
            std::istringstream in(plain);
            cvxtest::RefusingWriteBuf sink(100);
            std::ostream out(&sink);
            out.exceptions(mask);
            EXPECT_EQ(library_error_of([&] { CorvexDataManager::EncryptStream(in, out); }),
                      "error while writing 512 output bytes: No space left on device");
            EXPECT_EQ(out.exceptions(), mask);
        }
        {
            cvxtest::ScriptedReadBuf buf(file, 512, 700);
            std::istream in(&buf);
            in.exceptions(mask);
            std::ostringstream out;
            EXPECT_EQ(library_error_of([&] { CorvexDataManager::DecryptStream(in, out); }),
                      "error while reading input: Input/output error");
            EXPECT_EQ(in.exceptions(), mask);
        }
    }
}

} // namespace
