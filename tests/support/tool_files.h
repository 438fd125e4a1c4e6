// The data files that the corvex-dpk tests run the program on.
#ifndef CORVEX_TESTS_TOOL_FILES_H
#define CORVEX_TESTS_TOOL_FILES_H

#include "test_data.h"

#include <string>

namespace cvxtest {

struct ToolFiles {
    ToolFiles();

    // Replaces each "{dir}" in `text` with the directory of the files.
    std::string expand(std::string text) const;

    TempDir dir;
    // Every byte value, line ends included, and longer than the stream
    // buffers and a pipe's capacity.
    const std::string plain;
    const std::string encrypted;
    // In the directory: "plain", "enc" (its encrypted data file), "damaged"
    // (one bit flipped), "short" (under 20 bytes), "empty.enc" (the file of
    // an empty plaintext); "missing" is not there.
    std::string path(const std::string &name) const { return dir.file(name); }
};

// The verification line for a passed or failed check.
std::string verification_line(bool passed);

} // namespace cvxtest

#endif
