#include "host/host_digest.h"

#include <openssl/evp.h>

bool Host_SHA1(const void* data, size_t length, uint8_t digest[HOST_SHA1_LENGTH])
{
    unsigned int written = 0;
    return EVP_Digest(data, length, digest, &written, EVP_sha1(), nullptr) == 1 && written == HOST_SHA1_LENGTH;
}
