// Every size the library works with, in one place.
#ifndef CORVEX_DPK_SIZES_H
#define CORVEX_DPK_SIZES_H

#include <cstddef>
#include <cstdint>

namespace cvx {

// The format: fixed by the files already on disk.
namespace format {
// The SHA-1 digest of the ciphertext that ends every file.
constexpr std::size_t trailer = 20;
// Entries of the keystream; byte k of a file uses entry k mod this.
constexpr std::size_t keystream = 512;
// Enciphered output goes out in blocks of this size, and a refused write
// reports the count of the block it refused.
constexpr std::size_t write_block = 512;
} // namespace format

// The tuning: free to change, measured in bench/README.md.
namespace tuning {
// Bytes read and hashed at a time: a read this large goes straight to the
// system, in one call per run.
constexpr std::size_t read_run = 64 * 1024;
// Bytes deciphered and written at a time in the second pass over a large
// file: written straight through to the output file.
constexpr std::size_t decipher_run = 1024 * 1024;
// The buffer of an output file: the 512-byte blocks of enciphering reach
// the system in writes of this size.
constexpr std::size_t output_buffer = 64 * 1024;
// The second pass over a file that fits one read run reuses the buffer that
// verified it; only larger files pay for the large deciphering run.
constexpr std::size_t decipher_run_for(std::uint64_t file_size)
{
    return file_size > read_run ? decipher_run : read_run;
}
} // namespace tuning

static_assert(tuning::read_run % format::keystream == 0 && tuning::decipher_run % format::keystream == 0,
              "runs must keep the keystream aligned");

} // namespace cvx

#endif
