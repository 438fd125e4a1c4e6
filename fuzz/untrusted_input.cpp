// Arbitrary bytes as an encrypted data file. Verification alone decides:
// deciphering writes nothing unless the file verified, a load leaves
// nothing behind unless it verified, and what either writes enciphers back
// to the very input.
#include "corvex-dpk.h"

#include "fuzz_support.h"
#include "support/test_data.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string file(reinterpret_cast<const char *>(data), size);

    std::istringstream verify_in(file);
    const bool intact = CorvexDataManager::VerifyStream(verify_in);
    if (size >= 20)
        FUZZ_CHECK(verify_in.good() && verify_in.tellg() == 0, "20 bytes or more are rewound to offset 0");
    else
        FUZZ_CHECK(!intact && !verify_in.good(), "fewer than 20 bytes never verify and are not rewound");

    const cvxfuzz::Deciphered result = cvxfuzz::decrypt_in_memory(file);
    // A fresh stream is filled in one read of the file, before the trailer
    // is known: what does not verify must leave it as empty as it came.
    std::stringstream fresh;
    const cvxfuzz::Deciphered loaded = cvxfuzz::load_from_file(file, fresh);
    if (!intact) {
        FUZZ_CHECK(result.error == "verification failed", "a file that does not verify fails verification");
        FUZZ_CHECK(result.out.empty(), "nothing is written before verification succeeded");
        FUZZ_CHECK(loaded.error == "verification failed", "a load of a file that does not verify fails");
        FUZZ_CHECK(loaded.out.empty() && fresh.good(), "a failed load leaves a fresh stream empty and good");
        return 0;
    }
    FUZZ_CHECK(result.error.empty(), "a verified file in memory deciphers");
    FUZZ_CHECK(result.out.size() == size - 20, "the clear size is the file size less the trailer");
    FUZZ_CHECK(cvxtest::encrypt(result.out) == file, "re-enciphering the output gives the input back");
    FUZZ_CHECK(loaded.error.empty() && loaded.out == result.out, "loading gives what deciphering gives");
    return 0;
}
