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
// A file shorter than one read run comes in one read and is deciphered in
// the buffer that verified it. A longer one is read a second time, and
// proven, deciphered and written this many bytes at a time, straight
// through to the output file.
constexpr std::size_t decipher_run = 1024 * 1024;
// The buffer of an output file: the 512-byte blocks of enciphering reach
// the system in writes of this size.
constexpr std::size_t output_buffer = 64 * 1024;
} // namespace tuning

static_assert(tuning::read_run % format::keystream == 0 && tuning::decipher_run % format::keystream == 0,
              "runs must keep the keystream aligned");

} // namespace cvx

#endif
