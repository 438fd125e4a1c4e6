// Random bytes almost never carry their own SHA-1, so this target supplies
// it: the input's ciphertext gets its correct trailer and goes through the
// whole deciphering path into a string stream that already holds text, as a
// plugin's stream may, read through refills of sizes chosen by the input.
//
// Input layout: byte 0 gives the number of refill sizes (1 to 8), the next
// bytes one size code each, the next byte the length of the text already in
// the output stream (0 to 15); the rest is the ciphertext.
#include "corvex-dpk.h"

#include "fuzz_support.h"
#include "support/fault_streams.h"
#include "support/test_data.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Codes below 64 give refills of 1 to 64 bytes, the others multiples of 48 up
// to 9216, which end inside and across the 512-byte keystream blocks; inputs
// longer than the 64 KiB read run take several refills to fill one.
std::size_t refill_size(std::uint8_t code)
{
    return code < 64 ? code + 1u : (code - 63u) * 48u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    const std::size_t count = size > at ? data[at++] % 8u + 1 : 1;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i)
        sizes.push_back(size > at ? refill_size(data[at++]) : 1);
    const std::string kept(size > at ? data[at++] % 16u : 0, '#');
    const std::string cipher(reinterpret_cast<const char *>(data) + at, size - at);
    const std::string file = cipher + cvxtest::sha1(cipher);

    // The keystream is what enciphering zeros yields; the expected plaintext
    // is the ciphertext less it, byte by byte.
    const std::string keystream = cvxtest::encrypt(std::string(cipher.size(), '\0'));
    std::string expected(cipher.size(), '\0');
    for (std::size_t k = 0; k < cipher.size(); ++k)
        expected[k] = static_cast<char>(static_cast<unsigned char>(cipher[k]) - static_cast<unsigned char>(keystream[k]));

    {
        cvxtest::ScriptedReadBuf buf(file, 1);
        buf.set_refill_sizes(sizes);
        std::istream in(&buf);
        FUZZ_CHECK(CorvexDataManager::VerifyStream(in), "a correct trailer verifies");
        FUZZ_CHECK(in.good() && in.tellg() == 0, "verification rewinds");
    }

    cvxtest::ScriptedReadBuf buf(file, 1);
    buf.set_refill_sizes(sizes);
    std::istream in(&buf);
    std::stringstream out;
    out << kept;
    std::string error;
    try {
        CorvexDataManager::DecryptStream(in, out);
    } catch (const std::exception &e) {
        error = e.what();
    }
    FUZZ_CHECK(error.empty(), "an intact file deciphers without error");
    FUZZ_CHECK(!in.good(), "the input is read to its end");
    FUZZ_CHECK(out.str() == kept + expected, "the clear bytes follow what the stream held, trailer dropped");
    FUZZ_CHECK(cvxtest::encrypt(expected) == file, "re-enciphering gives the file back");

    // The same file loaded from disk, into a fresh stream (one read) and
    // into one that holds text (verified first, then deciphered).
    std::stringstream fresh;
    const cvxfuzz::Deciphered into_fresh = cvxfuzz::load_from_file(file, fresh);
    FUZZ_CHECK(into_fresh.error.empty() && into_fresh.out == expected, "a load into a fresh stream gives the clear bytes");
    std::stringstream with_text;
    with_text << kept;
    const cvxfuzz::Deciphered into_text = cvxfuzz::load_from_file(file, with_text);
    FUZZ_CHECK(into_text.error.empty() && into_text.out == kept + expected, "a load appends after the text");
    return 0;
}
