/*
 * Computes SHA-1 and MD5 digests through OpenSSL's EVP interface, in one call or in pieces. A
 * HostDigest owns its EVP context from construction until Finish, a failed Update or the
 * destructor frees it. The null pointer left behind marks the digest as spent, so later calls
 * return early.
 */
#include "host/host_digest.h"

#include <openssl/evp.h>

bool Host_SHA1(const void* data, size_t length, uint8_t digest[HOST_SHA1_LENGTH])
{
    unsigned int written = 0;
    return EVP_Digest(data, length, digest, &written, EVP_sha1(), nullptr) == 1 && written == HOST_SHA1_LENGTH;
}

HostDigest::HostDigest(HostDigestKind kind) : m_context(nullptr)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return;
    if (EVP_DigestInit_ex(context, kind == HostDigestKind::MD5 ? EVP_md5() : EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return;
    }
    m_context = context;
}

// Freeing null does nothing in OpenSSL, so a spent digest needs no check.
HostDigest::~HostDigest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void HostDigest::Update(const void* data, size_t length)
{
    auto* context = static_cast<EVP_MD_CTX*>(m_context);
    if (context == nullptr || length == 0) return;
    if (EVP_DigestUpdate(context, data, length) != 1) {
        EVP_MD_CTX_free(context);
        m_context = nullptr;
    }
}

int HostDigest::Finish(uint8_t digest[HOST_DIGEST_MAX_LENGTH])
{
    auto* context = static_cast<EVP_MD_CTX*>(m_context);
    if (context == nullptr) return 0;
    unsigned int written = 0;
    const bool ok = EVP_DigestFinal_ex(context, digest, &written) == 1;
    EVP_MD_CTX_free(context);
    m_context = nullptr;
    return ok ? int(written) : 0;
}
