// Arbitrary plaintext: its file verifies and deciphers back to it, and the
// file with any one bit flipped never verifies. The first four input bytes
// choose the bit; the rest is the plaintext.
#include "corvex-dpk.h"

#include "fuzz_support.h"
#include "support/test_data.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::size_t header = size < 4 ? size : 4;
    std::uint32_t pick = 0;
    for (std::size_t i = 0; i < header; ++i)
        pick = pick << 8 | data[i];
    const std::string plain(reinterpret_cast<const char *>(data) + header, size - header);

    const std::string file = cvxtest::encrypt(plain);
    FUZZ_CHECK(file.size() == plain.size() + 20, "the file is 20 bytes longer than the plaintext");
    FUZZ_CHECK(file.compare(plain.size(), 20, cvxtest::sha1(file.substr(0, plain.size()))) == 0,
               "the trailer is the SHA-1 of the ciphertext");
    {
        std::istringstream in(file);
        FUZZ_CHECK(CorvexDataManager::VerifyStream(in), "a fresh file verifies");
    }
    FUZZ_CHECK(cvxtest::decrypt(file) == plain, "deciphering gives the plaintext back");

    std::string damaged = file;
    const std::size_t bit = pick % (file.size() * 8);
    damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
    {
        std::istringstream in(damaged);
        FUZZ_CHECK(!CorvexDataManager::VerifyStream(in), "a flipped bit never verifies");
    }
    const cvxfuzz::Deciphered result = cvxfuzz::decrypt_in_memory(damaged);
    FUZZ_CHECK(result.error == "verification failed", "a flipped bit fails verification when deciphering");
    FUZZ_CHECK(result.out.empty(), "a damaged file yields no clear bytes");
    return 0;
}
