// What the codec offers the path operations beyond the public stream
// operations.
#ifndef CORVEX_DPK_CODEC_INTERNAL_H
#define CORVEX_DPK_CODEC_INTERNAL_H

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>

namespace cvx {

// Deciphers `in`, a file of about `size` bytes, into `out`, a good stream,
// in one read, hashing and deciphering each run as it is read; `out` receives the clear
// bytes only once the trailer matched. The one place that decides how: a
// fresh stream is filled on the way and emptied again on any failure; a
// stream that holds text gets them in one write after verification. Throws
// as DecryptStream, and "error while writing the clear bytes of %s to the
// output stream" (naming `path`) when `out` refuses them.
void load(std::istream &in, std::uint64_t size, std::stringstream &out, const std::string &path);

} // namespace cvx

#endif
