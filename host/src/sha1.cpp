// The host's SHA-1, from libcrypto's digest functions of their own
// (SHA1_Init, SHA1_Update, SHA1_Final). Those keep everything in the
// caller's context: no configuration is loaded, no provider fetched and no
// library context made, so a host that sets up libcrypto itself, before or
// after it loads this library, keeps its own settings. libcrypto's EVP
// interface would not do: on OpenSSL 3.0 and 3.5 its first digest, even one
// fetched from a library context of its own, loads the process's configuration
// file into the default context. libcrypto picks its code for the CPU (SHA
// extensions, AVX2, ...) as it is loaded; OPENSSL_ia32cap masks them.
//
// Those functions are deprecated since OpenSSL 3.0 in favour of EVP, but are
// still built by default; the API level of 1.1.1 asked for here declares
// them without the deprecation warning.
#define OPENSSL_API_COMPAT 10101

#include "corvexd.h"

#include <openssl/sha.h>

#include <cstddef>
#include <limits>
#include <new>

void sha1_init(sha1_ctx *ctx)
{
    SHA_CTX *state = new (std::nothrow) SHA_CTX;
    if (state == nullptr)
        throw cxException("sha1: no memory for a digest");
    // Cannot fail: it only sets the initial values.
    SHA1_Init(state);
    ctx->state = state;
}

void sha1_write(sha1_ctx *ctx, const void *data, std::uint64_t length)
{
    SHA_CTX *state = static_cast<SHA_CTX *>(ctx->state);
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    // libcrypto counts in size_t, which may be narrower than the host's count.
    constexpr std::uint64_t most = std::numeric_limits<std::size_t>::max();
    while (length != 0) {
        const std::size_t piece = static_cast<std::size_t>(length < most ? length : most);
        SHA1_Update(state, bytes, piece);
        bytes += piece;
        length -= piece;
    }
}

std::uint8_t *sha1_result(sha1_ctx *ctx, std::uint8_t *digest)
{
    SHA_CTX *state = static_cast<SHA_CTX *>(ctx->state);
    ctx->state = nullptr;
    SHA1_Final(digest, state);
    delete state;
    return digest;
}
