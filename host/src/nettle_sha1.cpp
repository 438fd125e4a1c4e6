// Nettle keeps no process-wide state and needs no set-up, so the host's SHA-1
// owns nothing of the process it is loaded into; its fat build picks the SHA
// extensions at load time where the CPU has them.
#include "nettle_sha1.h"

#include <nettle/sha1.h>

#include <cstddef>
#include <limits>
#include <new>

namespace cxnettle {

void *sha1_start()
{
    sha1_ctx *ctx = new (std::nothrow) sha1_ctx;
    if (ctx != nullptr)
        sha1_init(ctx);
    return ctx;
}

void sha1_add(void *state, const void *data, std::uint64_t length)
{
    sha1_ctx *ctx = static_cast<sha1_ctx *>(state);
    const std::uint8_t *bytes = static_cast<const std::uint8_t *>(data);
    // Nettle counts in size_t, which may be narrower than the host's count.
    constexpr std::uint64_t most = std::numeric_limits<std::size_t>::max();
    while (length != 0) {
        const std::size_t piece = static_cast<std::size_t>(length < most ? length : most);
        sha1_update(ctx, piece, bytes);
        bytes += piece;
        length -= piece;
    }
}

void sha1_finish(void *state, std::uint8_t *digest)
{
    sha1_ctx *ctx = static_cast<sha1_ctx *>(state);
    sha1_digest(ctx, SHA1_DIGEST_SIZE, digest);
    delete ctx;
}

} // namespace cxnettle
