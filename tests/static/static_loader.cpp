// Linked with the relocatable object and the host library only: enciphers a
// file, then loads it back through CVX_LoadData.
#include "corvex-dpk.h"

#include <cstdio>
#include <sstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string plain = "clear bytes of a plugin's data file\n";
    {
        std::istringstream in(plain);
        std::ostringstream enc;
        CorvexDataManager::EncryptStream(in, enc);
        const std::string file = enc.str();
        std::FILE *f = std::fopen((dir + "/static.enc").c_str(), "wb");
        if (f == nullptr) {
            std::perror("open");
            return 2;
        }
        // Closed on every path; either step failing fails the write.
        const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
        const bool closed = std::fclose(f) == 0;
        if (!written || !closed) {
            std::perror("write");
            return 2;
        }
    }
    std::stringstream out;
    if (CVX_LoadData("static", dir + "/static.enc", out) != 1 || out.str() != plain) {
        std::fprintf(stderr, "load through the relocatable object failed\n");
        return 1;
    }
    std::stringstream untouched;
    if (CVX_LoadData("static", dir + "/missing.enc", untouched) != 0 || !untouched.str().empty()) {
        std::fprintf(stderr, "a missing file must give 0\n");
        return 1;
    }
    std::puts("loaded through the relocatable object");
    return 0;
}
