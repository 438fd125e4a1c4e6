// Nettle's SHA-1 under names of our own. <nettle/sha1.h> defines the macros
// sha1_init and sha1_digest and a struct sha1_ctx, which corvexd.h names
// too, so the two headers never meet in one file.
#ifndef CORVEXD_NETTLE_SHA1_H
#define CORVEXD_NETTLE_SHA1_H

#include <cstdint>

namespace cxnettle {

// A new digest, or nullptr when there is no memory for it.
void *sha1_start();
void sha1_add(void *state, const void *data, std::uint64_t length);
// Writes the 20-byte digest and releases the state.
void sha1_finish(void *state, std::uint8_t *digest);

} // namespace cxnettle

#endif
