#include "corvexd.h"

#include <openssl/evp.h>

#include <new>

// The context holds an EVP digest context; OpenSSL picks the fastest SHA-1
// the CPU offers (SHA extensions where present).
void sha1_init(sha1_ctx *ctx)
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    if (md == nullptr)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(md, EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(md);
        throw cxException("sha1: digest initialisation failed");
    }
    ctx->state = md;
}

void sha1_write(sha1_ctx *ctx, const void *data, std::uint64_t length)
{
    if (length != 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx->state), data, length) != 1)
        throw cxException("sha1: digest update failed");
}

std::uint8_t *sha1_result(sha1_ctx *ctx, std::uint8_t *digest)
{
    EVP_MD_CTX *md = static_cast<EVP_MD_CTX *>(ctx->state);
    ctx->state = nullptr;
    unsigned int len = 0;
    const int ok = EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    if (ok != 1 || len != 20)
        throw cxException("sha1: digest finalisation failed");
    return digest;
}
