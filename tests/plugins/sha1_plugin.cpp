// A plugin that digests through the host library's SHA-1, for a host that
// opens it after or before setting up libcrypto of its own.
#include "corvexd.h"

#include <cstddef>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) void cvx_test_sha1(const void *data, std::size_t length,
                                                                     std::uint8_t *digest)
{
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_write(&ctx, data, length);
    sha1_result(&ctx, digest);
}
