// SHA-1 through libgcrypt, which picks the fastest code the CPU offers at
// run time (SHA extensions, else AVX2 with BMI2, else SSSE3) and costs a
// process far less to load and start than libcrypto.
#include "corvexd.h"

#include <gcrypt.h>

#include <cstring>

namespace {

// A program that uses libgcrypt itself initialises it; otherwise the first
// digest does, once per process, whatever thread gets there first.
void initialise_gcrypt()
{
    static const bool ready = [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return true;
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return false;
        // A digest keeps nothing secret, and locked memory is a limited
        // resource of the host process.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    if (!ready)
        throw cxException("sha1: libgcrypt is older than %s", GCRYPT_VERSION);
}

} // namespace

void sha1_init(sha1_ctx *ctx)
{
    initialise_gcrypt();
    gcry_md_hd_t md = nullptr;
    const gcry_error_t error = gcry_md_open(&md, GCRY_MD_SHA1, 0);
    if (error != 0)
        throw cxException("sha1: digest initialisation failed: %s", gcry_strerror(error));
    ctx->state = md;
}

void sha1_write(sha1_ctx *ctx, const void *data, std::uint64_t length)
{
    if (length != 0)
        gcry_md_write(static_cast<gcry_md_hd_t>(ctx->state), data, length);
}

std::uint8_t *sha1_result(sha1_ctx *ctx, std::uint8_t *digest)
{
    gcry_md_hd_t md = static_cast<gcry_md_hd_t>(ctx->state);
    ctx->state = nullptr;
    const unsigned char *value = gcry_md_read(md, GCRY_MD_SHA1);
    if (value != nullptr)
        std::memcpy(digest, value, 20);
    gcry_md_close(md);
    if (value == nullptr)
        throw cxException("sha1: digest finalisation failed");
    return digest;
}
