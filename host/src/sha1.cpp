// The host's SHA-1 interface over Nettle's (nettle_sha1.cpp).
#include "corvexd.h"

#include "nettle_sha1.h"

void sha1_init(sha1_ctx *ctx)
{
    ctx->state = cxnettle::sha1_start();
    if (ctx->state == nullptr)
        throw cxException("sha1: no memory for a digest");
}

void sha1_write(sha1_ctx *ctx, const void *data, std::uint64_t length)
{
    cxnettle::sha1_add(ctx->state, data, length);
}

std::uint8_t *sha1_result(sha1_ctx *ctx, std::uint8_t *digest)
{
    void *state = ctx->state;
    ctx->state = nullptr;
    cxnettle::sha1_finish(state, digest);
    return digest;
}
