// Faults injected at every position: an output that stops accepting bytes
// after k of them, an input that fails after k, every one-bit, truncation
// and append damage of a small file on disk, and an encryption killed
// midway.
#include "corvex-dpk.h"

#include "support/fault_streams.h"
#include "support/kill_midway.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// Every k over the first blocks, and over the end of the first 64 KiB read
// through the end of the file with its trailer.
TEST(OutputFaults, EncryptStopsAtTheRefusedBlockForEveryK)
{
    const std::size_t n = 65536 + 700;
    const std::string plain = pattern(n, 21);
    const std::string file = encrypt(plain);
    std::vector<std::size_t> positions;
    for (std::size_t k = 0; k <= 1600; ++k)
        positions.push_back(k);
    for (std::size_t k = 65536 - 600; k <= file.size(); ++k)
        positions.push_back(k);
    for (const std::size_t k : positions) {
        const int err = k % 2 ? EIO : ENOSPC;
        std::istringstream in(plain);
        cvxtest::RefusingWriteBuf sink(k, err);
        std::ostream out(&sink);
        const std::string error = error_of([&] { CorvexDataManager::EncryptStream(in, out); });
        if (k < n) {
            const std::size_t block = std::min<std::size_t>(512, n - k / 512 * 512);
            ASSERT_EQ(error, "error while writing " + std::to_string(block) + " output bytes: " + std::strerror(err))
                << "k = " << k;
        } else {
            ASSERT_EQ(error, "") << "k = " << k << ": a refused trailer is the caller's to see";
            ASSERT_EQ(out.fail(), k < file.size()) << "k = " << k;
        }
        ASSERT_EQ(sink.written(), file.substr(0, k)) << "k = " << k << ": what was accepted stays, no trailer";
    }
}

TEST(OutputFaults, DecryptLeavesARefusedOutputForTheCallerForEveryK)
{
    const std::string plain = pattern(2100, 22);
    const std::string file = encrypt(plain);
    for (std::size_t k = 0; k <= plain.size(); ++k) {
        cvxtest::ScriptedReadBuf buf(file, 700);
        std::istream in(&buf);
        cvxtest::RefusingWriteBuf sink(k);
        std::ostream out(&sink);
        ASSERT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }), "") << "k = " << k;
        ASSERT_EQ(out.fail(), k < plain.size()) << "k = " << k;
        ASSERT_EQ(sink.written(), plain.substr(0, k)) << "k = " << k;
    }
}

// Refills of one byte, of an odd size and of a large one; a failure after k
// bytes for every k, including the read that would have found the end.
class InputFaults : public testing::TestWithParam<std::size_t> {};

TEST_P(InputFaults, AReadErrorAfterAnyKIsNeitherAnEndNorATrailer)
{
    const std::size_t chunk = GetParam();
    const std::string plain = pattern(2100, 23);
    const std::string file = encrypt(plain);
    const std::string read_error = "error while reading input: Input/output error";
    for (std::size_t k = 0; k <= file.size(); ++k) {
        if (k <= plain.size()) {
            cvxtest::ScriptedReadBuf buf(plain, chunk, k);
            std::istream in(&buf);
            std::ostringstream out;
            ASSERT_EQ(error_of([&] { CorvexDataManager::EncryptStream(in, out); }), read_error) << "k = " << k;
            const std::string got = out.str();
            ASSERT_LE(got.size(), k);
            ASSERT_EQ(got, file.substr(0, got.size())) << "k = " << k << ": enciphered bytes only, no trailer";
        }
        {
            cvxtest::ScriptedReadBuf buf(file, chunk, k);
            std::istream in(&buf);
            ASSERT_FALSE(CorvexDataManager::VerifyStream(in)) << "k = " << k;
        }
        {
            cvxtest::ScriptedReadBuf buf(file, chunk, k);
            std::istream in(&buf);
            std::ostringstream out;
            ASSERT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }), read_error) << "k = " << k;
            ASSERT_EQ(out.str(), "") << "k = " << k << ": nothing before verification";
        }
        {
            cvxtest::ScriptedReadBuf buf(file, chunk, k);
            buf.fail_after_rewinds(1);
            std::istream in(&buf);
            std::ostringstream out;
            ASSERT_EQ(error_of([&] { CorvexDataManager::DecryptStream(in, out); }), read_error) << "k = " << k;
            const std::string got = out.str();
            ASSERT_LE(got.size(), k);
            ASSERT_EQ(got, plain.substr(0, got.size())) << "k = " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RefillSizes, InputFaults, testing::Values(1, 333, 4096));

// Every file that one bit flip, one cut or one appended byte makes of a small
// valid file, on disk and through every path operation that reads it.
TEST(FileTampering, EveryDamagedVariantIsRejectedWithNothingWritten)
{
    TempDir dir;
    const std::string file = encrypt(pattern(45, 24));
    std::vector<std::pair<std::string, std::string>> variants;
    for (std::size_t bit = 0; bit < file.size() * 8; ++bit) {
        std::string bad = file;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
        variants.emplace_back("bit " + std::to_string(bit) + " flipped", bad);
    }
    for (std::size_t len = 0; len < file.size(); ++len)
        variants.emplace_back("cut to " + std::to_string(len), file.substr(0, len));
    for (int byte = 0; byte < 256; ++byte)
        variants.emplace_back("byte " + std::to_string(byte) + " appended", file + static_cast<char>(byte));

    const std::string in = dir.file("bad"), out = dir.file("out");
    for (const auto &v : variants) {
        SCOPED_TRACE(v.first);
        write_file(in, v.second);
        write_file(out, "old content");
        ASSERT_FALSE(CorvexDataManager::VerifyFile(in));
        ASSERT_EQ(error_of([&] { CorvexDataManager::DecryptFile(in, out); }), "verification failed");
        ASSERT_EQ(read_file(out), "");
        std::stringstream loaded("kept", std::ios::in | std::ios::out | std::ios::ate);
        ASSERT_EQ(error_of([&] { CorvexDataManager::LoadEncryptedFile(in, loaded); }), "verification failed");
        ASSERT_EQ(loaded.str(), "kept");
        std::stringstream fresh;
        ASSERT_EQ(error_of([&] { CorvexDataManager::LoadEncryptedFile(in, fresh); }), "verification failed");
        ASSERT_TRUE(fresh.str().empty() && fresh.good()) << "a fresh stream is left as it came";
    }
}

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
