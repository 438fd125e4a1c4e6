// Arbitrary bytes as an encrypted data file. Verification alone decides:
// deciphering writes nothing unless the file verified, and what it writes
// enciphers back to the very input.
#include "corvex-dpk.h"

#include "fuzz_check.h"
#include "support/test_data.h"

#include <cstddef>
#include <cstdint>
#include <exception>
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

    std::istringstream in(file);
    std::ostringstream out;
    std::string error;
    try {
        CorvexDataManager::DecryptStream(in, out);
    } catch (const std::exception &e) {
        error = e.what();
        FUZZ_CHECK(!error.empty(), "a failure carries a message");
    }
    if (!intact) {
        FUZZ_CHECK(error == "verification failed", "a file that does not verify fails verification");
        FUZZ_CHECK(out.str().empty(), "nothing is written before verification succeeded");
        return 0;
    }
    FUZZ_CHECK(error.empty(), "a verified file in memory deciphers");
    FUZZ_CHECK(out.str().size() == size - 20, "the clear size is the file size less the trailer");
    FUZZ_CHECK(cvxtest::encrypt(out.str()) == file, "re-enciphering the output gives the input back");
    return 0;
}
