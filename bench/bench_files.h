// The files that the library benchmarks read: for each size, a plain file
// and its encrypted form, in a temporary folder removed at exit.
#ifndef CORVEX_BENCH_FILES_H
#define CORVEX_BENCH_FILES_H

#include "support/test_data.h"

#include <cstdint>
#include <map>
#include <string>

namespace cvxbench {

class BenchFiles {
public:
    // Made on first use; the encrypted file is `size` + 20 bytes long.
    const std::string &plain(std::int64_t size);
    const std::string &encrypted(std::int64_t size);

private:
    void make(std::int64_t size);

    cvxtest::TempDir dir_;
    std::map<std::int64_t, std::string> plain_, encrypted_;
};

// The process's one set of files.
BenchFiles &files();

} // namespace cvxbench

#endif
