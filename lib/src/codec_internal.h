// What the codec offers the path operations beyond the public stream
// operations.
#ifndef CORVEX_DPK_CODEC_INTERNAL_H
#define CORVEX_DPK_CODEC_INTERNAL_H

#include <istream>
#include <sstream>

namespace cvx {

// DecryptStream in a single read of `in`: hashes and deciphers each run as
// it is read, writing into `out` before the trailer is known, and empties
// `out` again when verification fails or anything throws, with the same
// messages as DecryptStream. Only for an `out` that can be emptied back to
// exactly how it was (good, empty, own buffer, no tie, no exception mask)
// and an `in` at offset 0 that can seek; otherwise returns false without
// having touched either stream, for the caller to take the two-pass way.
bool decrypt_in_one_read(std::istream &in, std::stringstream &out);

} // namespace cvx

#endif
