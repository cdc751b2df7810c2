// Message digests of the platform's cryptography library.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int HOST_SHA1_LENGTH = 20;

// The SHA-1 digest of length bytes; false when the library refused.
bool Host_SHA1(const void* data, size_t length, uint8_t digest[HOST_SHA1_LENGTH]);
