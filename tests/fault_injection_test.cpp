// Faults injected at every position: an output that stops accepting bytes
// after k of them, an input that fails after k, every one-bit, truncation
// and append damage of small files on disk, and an encryption killed
// midway. Each sweep is a table of files: small ones at every k, and ones
// past the read and deciphering runs at k around their boundaries.
#include "corvex-dpk.h"
#include "corvexd.h"

#include "sizes.h"
#include "support/fault_streams.h"
#include "support/kill_midway.h"
#include "support/table_rows.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using cvxtest::encrypt;
using cvxtest::error_of;
using cvxtest::pattern;
using cvxtest::read_file;
using cvxtest::TempDir;
using cvxtest::write_file;

constexpr std::size_t kTrailer = cvx::format::trailer;
constexpr std::size_t kBlock = cvx::format::write_block;
constexpr std::size_t kReadRun = cvx::tuning::read_run;
constexpr std::size_t kDecipherRun = cvx::tuning::decipher_run;
const std::string kReadError = "error while reading input: Input/output error";

// The positions k of a sweep: every one from 0 to `last` when `sampled` is
// empty, otherwise those in `sampled` up to `last`.
std::vector<std::size_t> positions(const std::vector<std::size_t> &sampled, std::size_t last)
{
    std::vector<std::size_t> ks;
    if (sampled.empty()) {
        for (std::size_t k = 0; k <= last; ++k)
            ks.push_back(k);
    }
    for (const std::size_t k : sampled)
        if (k <= last)
            ks.push_back(k);
    return ks;
}

// k over every byte up to `to`, and from `from` to the end of the file.
std::vector<std::size_t> head_and_tail(std::size_t to, std::size_t from, std::size_t end)
{
    std::vector<std::size_t> ks;
    for (std::size_t k = 0; k <= to; ++k)
        ks.push_back(k);
    for (std::size_t k = from; k <= end; ++k)
        ks.push_back(k);
    return ks;
}

// k at 0 and 1, and next to each boundary: 1 and a trailer before it, on it
// and 1 past it.
std::vector<std::size_t> around(std::initializer_list<std::size_t> boundaries)
{
    std::vector<std::size_t> ks = {0, 1};
    for (const std::size_t b : boundaries)
        for (const std::size_t k : {b - kTrailer - 1, b - kTrailer, b - 1, b, b + 1})
            ks.push_back(k);
    return ks;
}

// Expects DecryptStream to throw `message` and to write nothing.
void expect_decrypt_fails(std::istream &in, const std::string &message)
{
    std::ostringstream out;
    EXPECT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }), message);
    EXPECT_EQ(out.str(), "") << "nothing may be written";
}

struct OutputSweep {
    const char *name;
    std::size_t plain;
    std::vector<std::size_t> ks;  // every k to the end when empty
};

void PrintTo(const OutputSweep &row, std::ostream *os)
{
    *os << row.name;
}

// The output refuses every byte after the first k: enciphering stops with
// the count of the refused block, or of the trailer, and no trailer. The
// error number that a buffer of another's leaves in errno is no cause that
// the library could vouch for: it says "Input/output error" whatever it is.
class EncryptOutputFaults : public testing::TestWithParam<OutputSweep> {};

TEST_P(EncryptOutputFaults, StopAtTheRefusedBlock)
{
    const OutputSweep &row = GetParam();
    const std::size_t n = row.plain;
    const std::string plain = pattern(n, 21);
    const std::string file = encrypt(plain);
    for (const std::size_t k : positions(row.ks, file.size())) {
        const int err = k % 2 ? EIO : ENOSPC;
        std::istringstream in(plain);
        cvxtest::RefusingWriteBuf sink(k, err);
        std::ostream out(&sink);
        const std::string error = error_of([&] { CorvexDataManager::EncryptStream(in, out); });
        if (k < n) {
            const std::size_t block = std::min<std::size_t>(kBlock, n - k / kBlock * kBlock);
            ASSERT_EQ(error, "error while writing " + std::to_string(block) + " output bytes: Input/output error")
                << "k = " << k;
        } else if (k < file.size()) {
            ASSERT_EQ(error, "error while writing 20 output bytes: Input/output error")
                << "k = " << k << ": a file without its whole trailer is no success";
        } else {
            ASSERT_EQ(error, "") << "k = " << k;
            ASSERT_TRUE(out.good());
        }
        ASSERT_EQ(sink.written(), file.substr(0, k)) << "k = " << k << ": what was accepted stays, no trailer";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, EncryptOutputFaults,
    testing::Values(OutputSweep{"ShorterThanABlock", 300, {}}, OutputSweep{"OneBlock", kBlock, {}},
                    OutputSweep{"PartialLastBlock", 4 * kBlock - 48, {}},
                    OutputSweep{"PastTheReadRun", kReadRun + 700,
                                head_and_tail(3 * kBlock + 64, kReadRun - 600, kReadRun + 700 + kTrailer)}),
    cvxtest::RowName());

// A row of the sweeps that read through a scripted input: the plaintext's
// length, the size of the input's refills, and the k to try (every k, to the
// end of what the sweep writes or reads, when empty).
struct RefillSweep {
    const char *name;
    std::size_t plain;
    std::size_t refill;
    std::vector<std::size_t> ks;
};

void PrintTo(const RefillSweep &row, std::ostream *os)
{
    *os << row.name;
}

// Deciphering leaves a refused output for the caller to see, and stops
// reading soon after: a file of several deciphering runs is not read to its
// end past a refusal in its first.
class DecryptOutputFaults : public testing::TestWithParam<RefillSweep> {};

TEST_P(DecryptOutputFaults, LeaveTheRefusedOutputForTheCaller)
{
    const RefillSweep &row = GetParam();
    const std::string plain = pattern(row.plain, 22);
    const std::string file = encrypt(plain);
    for (const std::size_t k : positions(row.ks, plain.size())) {
        cvxtest::ScriptedReadBuf buf(file, row.refill);
        std::istream in(&buf);
        cvxtest::RefusingWriteBuf sink(k);
        std::ostream out(&sink);
        ASSERT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }), "") << "k = " << k;
        ASSERT_EQ(out.fail(), k < plain.size()) << "k = " << k;
        ASSERT_TRUE(sink.written() == plain.substr(0, k)) << "k = " << k;
        if (k + 2 * kDecipherRun < plain.size()) {
            ASSERT_FALSE(in.eof()) << "k = " << k << ": the input is not read on past the failed write";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DecryptOutputFaults,
                         testing::Values(RefillSweep{"WithinOneReadRun", 2100, 700, {}},
                                         RefillSweep{"SeveralDecipheringRuns", 3 * kDecipherRun, kReadRun,
                                                            around({1000, kReadRun, kDecipherRun})}),
                         cvxtest::RowName());

// Refills of one byte, of an odd size, of a block and of a large one; a
// failure after k bytes for every k, including the read that would have
// found the end; then files past the read and the deciphering run.
class InputFaults : public testing::TestWithParam<RefillSweep> {};

TEST_P(InputFaults, AReadErrorAfterAnyKIsNeitherAnEndNorATrailer)
{
    const RefillSweep &row = GetParam();
    const std::string plain = pattern(row.plain, 23);
    const std::string file = encrypt(plain);
    for (const std::size_t k : positions(row.ks, file.size())) {
        if (k <= plain.size()) {
            cvxtest::ScriptedReadBuf buf(plain, row.refill, k);
            std::istream in(&buf);
            std::ostringstream out;
            ASSERT_EQ(error_of([&] { CorvexDataManager::EncryptStream(in, out); }), kReadError) << "k = " << k;
            const std::string got = out.str();
            ASSERT_LE(got.size(), k);
            ASSERT_TRUE(got == file.substr(0, got.size())) << "k = " << k << ": enciphered bytes only, no trailer";
        }
        {
            cvxtest::ScriptedReadBuf buf(file, row.refill, k);
            std::istream in(&buf);
            ASSERT_FALSE(CorvexDataManager::VerifyStream(in)) << "k = " << k;
            // Left where the read failed, never rewound as if it had ended.
            ASSERT_TRUE(in.bad()) << "k = " << k;
        }
        {
            cvxtest::ScriptedReadBuf buf(file, row.refill, k);
            std::istream in(&buf);
            std::ostringstream out;
            ASSERT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }), kReadError) << "k = " << k;
            ASSERT_EQ(out.str(), "") << "k = " << k << ": nothing before verification";
        }
        {
            // A failure in the second reading; a file that came in one read
            // run is deciphered where it was verified and is not read again.
            cvxtest::ScriptedReadBuf buf(file, row.refill, k);
            buf.fail_after_rewinds(1);
            std::istream in(&buf);
            std::ostringstream out;
            const std::string error = error_of([&] { CorvexDataManager::DecryptStream(in, out); });
            const std::string got = out.str();
            if (file.size() <= kReadRun) {
                ASSERT_EQ(error, "") << "k = " << k;
                ASSERT_TRUE(got == plain) << "k = " << k;
            } else {
                ASSERT_EQ(error, kReadError) << "k = " << k;
                ASSERT_LE(got.size(), k);
                ASSERT_TRUE(got == plain.substr(0, got.size())) << "k = " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, InputFaults,
    testing::Values(RefillSweep{"BytewiseRefills", 2100, 1, {}}, RefillSweep{"OddRefills", 2100, 333, {}},
                    RefillSweep{"OneLargeRefill", 2100, 4096, {}}, RefillSweep{"BlockRefills", 5000, kBlock, {}},
                    RefillSweep{"TwoLargeRefills", 5000, 4096, {}},
                    RefillSweep{"PastTheReadRun", kReadRun + 700, 4096, around({kBlock, kReadRun, kReadRun + 720})},
                    RefillSweep{"PastTheDecipheringRun", kDecipherRun + 700, kReadRun,
                               around({kReadRun, kDecipherRun, kDecipherRun + 720})}),
    cvxtest::RowName());

// The comparison stands, but an input that cannot be read a second time
// must not pass for an empty file.
TEST(StreamFaults, AnInputThatCannotBeRewoundMustNotPassForAnEmptyFile)
{
    const std::string plain = pattern(700, 6);
    const std::string file = encrypt(plain);

    cvxtest::ScriptedReadBuf verify_buf(file, 100, cvxtest::ScriptedReadBuf::never, false);
    std::istream verify_in(&verify_buf);
    EXPECT_TRUE(CorvexDataManager::VerifyStream(verify_in)) << "the comparison stands";
    EXPECT_EQ(verify_in.rdstate(), std::ios::failbit) << "left failed at its end, not as if rewound";

    cvxtest::ScriptedReadBuf buf(file, 100, cvxtest::ScriptedReadBuf::never, false);
    std::istream in(&buf);
    expect_decrypt_fails(in, "error while rewinding input: Input/output error");

    cvxtest::ScriptedReadBuf damaged(file.substr(1), 100, cvxtest::ScriptedReadBuf::never, false);
    std::istream damaged_in(&damaged);
    expect_decrypt_fails(damaged_in, "verification failed");
}

// A writer that changes the file between the verifying and the deciphering
// pass: the second pass must notice, whatever the change, before it writes
// any byte of a run that differs. A file that came in one read run is not
// read a second time, so no change can reach it.
TEST(StreamFaults, AnInputChangedBetweenThePassesIsNeverAccepted)
{
    for (const std::size_t n : {std::size_t{700}, kReadRun + 700, std::size_t{300000}, 3 * kDecipherRun - 10}) {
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
            const std::string error = error_of([&] { CorvexDataManager::DecryptStream(in, out); });
            if (file.size() <= kReadRun) {
                EXPECT_EQ(error, "");
                EXPECT_TRUE(out.str() == plain);
            } else {
                EXPECT_EQ(error, "input changed while it was being deciphered");
                // Every deciphering run before the first changed byte, and
                // nothing of the run that holds it.
                const std::size_t same = static_cast<std::size_t>(
                    std::mismatch(file.begin(), file.end(), c.replacement.begin(), c.replacement.end()).first -
                    file.begin());
                const std::size_t proven = same == file.size() ? plain.size()
                                                               : std::min(plain.size(), same / kDecipherRun * kDecipherRun);
                EXPECT_TRUE(out.str() == plain.substr(0, proven))
                    << out.str().size() << " bytes written, " << proven << " proven";
            }
        }
        cvxtest::ScriptedReadBuf lying(file, 4096);
        lying.lie_on_seek();
        std::istream in(&lying);
        if (file.size() <= kReadRun) {
            std::ostringstream out;
            CorvexDataManager::DecryptStream(in, out);
            EXPECT_TRUE(out.str() == plain);
        } else {
            expect_decrypt_fails(in, "input changed while it was being deciphered");
        }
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
                      "error while writing 512 output bytes: Input/output error");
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

// One iostream as input and output: the mask it came with is the one that
// counts for its writes too, and it has it again afterwards. Its state is
// shared: a file read in one run leaves it at its end, not good, so that
// the write is refused with failbit; a longer one is rewound and read
// again, and the buffer's refusal sets badbit.
TEST(StreamMasks, OneStreamAsInputAndOutputKeepsItsMask)
{
    const struct {
        std::size_t plain;
        std::ios::iostate refusal;
        std::string count;
    } rows[] = {{960, std::ios::failbit, "960"}, {kReadRun + 700, std::ios::badbit, std::to_string(kReadRun + 700)}};
    for (const auto &row : rows) {
        const std::string file = encrypt(pattern(row.plain, 28));
        for (const std::ios::iostate mask : {std::ios::badbit | std::ios::failbit, std::ios::badbit, std::ios::failbit}) {
            SCOPED_TRACE(std::to_string(row.plain) + " bytes, mask " + std::to_string(mask));
            // Reads the file; refuses every write.
            cvxtest::ScriptedReadBuf buf(file, 4096);
            std::iostream io(&buf);
            io.exceptions(mask);
            const bool asked = (mask & row.refusal) != 0;
            EXPECT_EQ(library_error_of([&] { CorvexDataManager::DecryptStream(io, io); }),
                      asked ? "error while writing " + row.count + " output bytes: Input/output error" : "");
            EXPECT_TRUE(io.fail()) << "the failure is not cleared";
            EXPECT_EQ(io.exceptions(), mask);
        }
    }
}

// What EncryptStream (or DecryptStream) of `in` into `out` threw.
std::string library_error_of_stream_op(bool encrypt, std::istream &in, std::ostream &out)
{
    return library_error_of([&] {
        if (encrypt)
            CorvexDataManager::EncryptStream(in, out);
        else
            CorvexDataManager::DecryptStream(in, out);
    });
}

// The cause in a message is what the library saw itself: an errno that
// was set before a read, and that the failing read left as it was, is no
// cause of that read's failure.
TEST(StreamFaults, AStaleErrorNumberIsNoCause)
{
    const std::string plain = pattern(2000, 29);
    const std::string file = encrypt(plain);
    const struct {
        const char *name;
        std::string data;
        bool encrypt;
    } rows[] = {{"encrypt", plain, true}, {"verify and decrypt", file, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        cvxtest::ScriptedReadBuf buf(row.data, 512, 700, true, 0);
        std::istream in(&buf);
        std::ostringstream out;
        errno = ENOSPC;
        EXPECT_EQ(library_error_of_stream_op(row.encrypt, in, out), kReadError);
    }
}

// An output that takes some bytes and then refuses, under a mask that names
// the state the refusal leaves: the caller asked to be told, so the call
// throws the library's own exception, and the failure is still there after.
// Enciphering throws whatever the mask.
TEST(StreamMasks, ARefusedWriteIsThrownWhereTheMaskNamesIt)
{
    const std::string cause = "Input/output error";
    const struct {
        const char *name;
        std::size_t plain;
        bool encrypt;
        std::size_t take;
        std::string error; // the refused count and the cause
    } rows[] = {
        {"decrypt within one read", 960, false, 100, "960 output bytes: " + cause},
        {"decrypt in two passes", 3 * kDecipherRun, false, 100, std::to_string(kDecipherRun) + " output bytes: " + cause},
        {"encrypt, a block refused", 2000, true, 100, "512 output bytes: " + cause},
        {"encrypt, the trailer refused", 2000, true, 2000 + 5, "20 output bytes: " + cause},
    };
    for (const auto &row : rows) {
        for (const std::ios::iostate mask : {std::ios::badbit | std::ios::failbit, std::ios::badbit, std::ios::failbit}) {
            SCOPED_TRACE(std::string(row.name) + ", mask " + std::to_string(mask));
            const std::string plain = pattern(row.plain, 26);
            std::istringstream in(row.encrypt ? plain : encrypt(plain));
            cvxtest::RefusingWriteBuf sink(row.take);
            std::ostream out(&sink);
            out.exceptions(mask);
            // A refused write sets badbit; a mask of failbit alone does not
            // ask for it, as with the standard streams, and deciphering then
            // leaves the failed output for the caller to test.
            const bool asked = (mask & std::ios::badbit) != 0;
            EXPECT_EQ(library_error_of_stream_op(row.encrypt, in, out),
                      asked || row.encrypt ? "error while writing " + row.error : "");
            EXPECT_TRUE(out.fail()) << "the failure is not cleared";
            EXPECT_EQ(out.exceptions(), mask);
        }
    }
}

// An output that is not good takes nothing, yet a string stream read to its
// end holds eofbit alone, which the write leaves unmarked: the refusal must
// show all the same, as any other refused write does.
TEST(StreamMasks, AnOutputAtItsEndRefusesEveryWrite)
{
    const struct {
        const char *name;
        std::size_t plain;
        bool encrypt;
        std::string error; // the refused count and the cause
    } rows[] = {
        {"decrypt within one read", 960, false, "960 output bytes: Input/output error"},
        {"decrypt in two passes", 3 * kDecipherRun, false,
         std::to_string(kDecipherRun) + " output bytes: Input/output error"},
        {"encrypt, the first block", 2000, true, "512 output bytes: Input/output error"},
        {"encrypt, the trailer alone", 0, true, "20 output bytes: Input/output error"},
    };
    for (const auto &row : rows) {
        for (const std::ios::iostate mask : {std::ios::goodbit, std::ios::failbit, std::ios::badbit}) {
            SCOPED_TRACE(std::string(row.name) + ", mask " + std::to_string(mask));
            const std::string plain = pattern(row.plain, 27);
            std::istringstream in(row.encrypt ? plain : encrypt(plain));
            std::stringstream out("42");
            int number = 0;
            out >> number;
            ASSERT_EQ(out.rdstate(), std::ios::eofbit);
            out.exceptions(mask);
            const bool asked = (mask & std::ios::failbit) != 0;
            EXPECT_EQ(library_error_of_stream_op(row.encrypt, in, out),
                      asked || row.encrypt ? "error while writing " + row.error : "");
            EXPECT_TRUE(out.fail()) << "the refusal shows";
            EXPECT_EQ(out.str(), "42");
            EXPECT_EQ(out.exceptions(), mask);
        }
    }
}

struct TamperedFile {
    const char *name;
    std::size_t plain;
};

void PrintTo(const TamperedFile &row, std::ostream *os)
{
    *os << row.name;
}

// Every file that one bit flip, one cut or one appended byte makes of a
// valid file, on disk and through every path operation that reads it.
class FileTampering : public testing::TestWithParam<TamperedFile> {};

TEST_P(FileTampering, EveryDamagedVariantIsRejectedWithNothingWritten)
{
    TempDir dir;
    const std::string in = dir.file("bad"), out = dir.file("out");
    for (const auto &v : cvxtest::damaged_variants(encrypt(pattern(GetParam().plain, 24)))) {
        SCOPED_TRACE(v.what);
        write_file(in, v.bytes);
        write_file(out, "old content");
        ASSERT_FALSE(CorvexDataManager::VerifyFile(in));
        ASSERT_EQ(error_of([&] { CorvexDataManager::DecryptFile(in, out); }), "verification failed");
        ASSERT_EQ(read_file(out), "") << "the output is left empty";
        std::stringstream loaded("kept", std::ios::in | std::ios::out | std::ios::ate);
        ASSERT_EQ(error_of([&] { CorvexDataManager::LoadEncryptedFile(in, loaded); }), "verification failed");
        ASSERT_EQ(loaded.str(), "kept");
        std::stringstream fresh;
        ASSERT_EQ(error_of([&] { CorvexDataManager::LoadEncryptedFile(in, fresh); }), "verification failed");
        ASSERT_TRUE(fresh.str().empty() && fresh.good()) << "a fresh stream is left as it came";
    }
}

// A small file, and one of more than a block whose trailer straddles the
// end of the first.
INSTANTIATE_TEST_SUITE_P(Files, FileTampering,
                         testing::Values(TamperedFile{"Small", 45},
                                         TamperedFile{"TrailerAcrossABlock", kBlock - kTrailer / 2}),
                         cvxtest::RowName());

// The child enciphers a FIFO whose writer never closes it, so that the kill
// certainly lands midway, with most of a large input already written out.
TEST(Kill, AnEncryptionKilledMidwayLeavesAFileThatFailsVerification)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo"), out = dir.file("out");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = pattern(16 << 20, 25);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            CorvexDataManager::EncryptFile(fifo, out);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    const int status = cvxtest::feed_then_kill(child, fifo, out, plain);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    const std::string left = read_file(out);
    EXPECT_GE(left.size(), plain.size() - cvxtest::kLeftInFlight);
    EXPECT_LE(left.size(), plain.size());
    EXPECT_TRUE(left == encrypt(plain).substr(0, left.size())) << "enciphered blocks, no trailer";
    EXPECT_FALSE(CorvexDataManager::VerifyFile(out));
    EXPECT_EQ(error_of([&] { CorvexDataManager::DecryptFile(out, dir.file("dec")); }), "verification failed");
    EXPECT_EQ(read_file(dir.file("dec")), "");
}

} // namespace
