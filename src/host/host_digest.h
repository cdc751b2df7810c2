// Message digests of the platform's cryptography library.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int HOST_SHA1_LENGTH = 20;
constexpr int HOST_MD5_LENGTH = 16;
constexpr int HOST_DIGEST_MAX_LENGTH = 64;

// The SHA-1 digest of length bytes; false when the library refused.
bool Host_SHA1(const void* data, size_t length, uint8_t digest[HOST_SHA1_LENGTH]);

enum class HostDigestKind { MD5, SHA1 };

// A digest fed in pieces. Once Finish has been called, or the library has
// refused a step, the digest is spent and Finish gives 0.
class HostDigest {
public:
    explicit HostDigest(HostDigestKind kind);
    ~HostDigest();
    HostDigest(const HostDigest&) = delete;
    HostDigest& operator=(const HostDigest&) = delete;

    void Update(const void* data, size_t length);
    // Writes the digest and gives its length in bytes (16 or 20); 0 when spent.
    int Finish(uint8_t digest[HOST_DIGEST_MAX_LENGTH]);

private:
    void* m_context;  // the library's digest context; null once spent
};
