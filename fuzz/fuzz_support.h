// What the fuzz targets share: a failed property is a finding, reported and
// aborted on, so that libFuzzer keeps the input and a replay run fails.
#ifndef CORVEX_FUZZ_SUPPORT_H
#define CORVEX_FUZZ_SUPPORT_H

#include "corvex-dpk.h"

#include "support/test_data.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#define FUZZ_CHECK(condition, what)                                                            \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace cvxfuzz {

struct Deciphered {
    std::string error;  // the message thrown, empty when none was
    std::string out;    // what reached the output
};

// Runs `call`, which writes into `out`; returns what it threw and what `out`
// holds then.
template <class Stream, class Call>
Deciphered outcome_of(Stream &out, Call call)
{
    Deciphered result;
    try {
        call();
    } catch (const std::exception &e) {
        result.error = e.what();
    }
    result.out = out.str();
    return result;
}

inline Deciphered decrypt_in_memory(const std::string &file)
{
    std::istringstream in(file);
    std::ostringstream out;
    return outcome_of(out, [&] { CorvexDataManager::DecryptStream(in, out); });
}

// LoadEncryptedFile of `file`, written to a scratch file first, into `out`.
inline Deciphered load_from_file(const std::string &file, std::stringstream &out)
{
    static const cvxtest::TempDir dir;
    const std::string path = dir.file("input");
    cvxtest::write_file(path, file);
    return outcome_of(out, [&] { CorvexDataManager::LoadEncryptedFile(path, out); });
}

} // namespace cvxfuzz

#endif
