// Linked with the relocatable object: a constructor of the program's own
// that runs before any of the object's initialisers (its priority puts it
// ahead of every constructor of default priority, whatever the link order)
// deciphers through the object, in memory and through CVX_LoadData. A
// plugin's static constructor may do the same, and the object cannot ask
// to be initialised first.
#include "corvex-dpk.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Constant-initialised: set by the constructor, read by main().
const char *early_failure = "the early constructor did not run";

const char kPlain[] = "clear bytes deciphered before the library's initialisers\n";

const char *decipher_early()
{
    const std::string plain = kPlain;
    std::istringstream in(plain);
    std::ostringstream enc;
    CorvexDataManager::EncryptStream(in, enc);
    const std::string file = enc.str();

    std::istringstream enc_in(file);
    std::ostringstream clear;
    CorvexDataManager::DecryptStream(enc_in, clear);
    if (clear.str() != plain)
        return "DecryptStream gave other bytes";

    char dir[] = "/tmp/cvx-early-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return "mkdtemp failed";
    const std::string path = std::string(dir) + "/early.enc";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(file.data(), 1, file.size(), f) == file.size();
    const bool closed = f != nullptr && std::fclose(f) == 0;
    const char *failure = nullptr;
    if (!written || !closed) {
        failure = "the data file could not be written";
    } else {
        // Into a fresh stream and into one with text: a load may take
        // another way for each.
        std::stringstream fresh;
        std::stringstream with_text("kept:", std::ios::in | std::ios::out | std::ios::ate);
        if (CVX_LoadData("early", path, fresh) != 1 || fresh.str() != plain)
            failure = "CVX_LoadData into a fresh stream failed";
        else if (CVX_LoadData("early", path, with_text) != 1 || with_text.str() != "kept:" + plain)
            failure = "CVX_LoadData into a stream with text failed";
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
    return failure;
}

__attribute__((constructor(101))) void before_the_library()
{
    try {
        early_failure = decipher_early();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "threw: %s\n", e.what());
        early_failure = "an exception left the early calls";
    }
}

} // namespace

int main()
{
    if (early_failure != nullptr) {
        std::fprintf(stderr, "from a static constructor that runs first: %s\n", early_failure);
        return 1;
    }
    std::puts("deciphered through the relocatable object before its initialisers ran");
    return 0;
}
