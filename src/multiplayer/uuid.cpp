/*
 * Checks a UUID in text form and packs its hexadecimal digits in pairs, high half first, into 16
 * bytes; text that does not fit is refused with a printed message.
 */
#include "multiplayer/uuid.h"

#include <cstdio>

namespace Rollback {

uint8_t ascii_to_nibble(char c)
{
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    return 255;
}

std::optional<std::array<uint8_t, 16>> string_to_uuid_bytes(const std::string& text)
{
    // The form "^[A-Fa-f0-9-]{36}$": 36 characters, each a hexadecimal digit or "-".
    bool form = text.size() == 36;
    for (const char c : text) form = form && (c == '-' || ascii_to_nibble(c) != 255);
    if (!form) {
        printf("User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
               "(%zu characters)\n", text.size());
        return std::nullopt;
    }

    std::array<uint8_t, 16> bytes{};
    int completed = 0;
    int pending = -1;  // the high half of the byte being built
    for (char c : text) {
        if (c == '-') continue;
        const uint8_t nibble = ascii_to_nibble(c);
        if (pending < 0) {
            pending = nibble;
            continue;
        }
        // The digits 4 and a give (4 << 4) | 10 = 0x4A. The bound matters for 36 digits without a
        // dash, which make 18 pairs.
        if (completed < int(bytes.size())) bytes[size_t(completed)] = uint8_t((pending << 4) | nibble);
        ++completed;
        pending = -1;
    }
    // The number of dashes matters, not their place: four leave 32 digits and 16 bytes, five leave
    // 31 digits and 15 bytes, which is refused.
    if (completed == int(bytes.size())) return bytes;
    printf("User token should be a valid UUID string. Wrong format: (%zu characters)\n", text.size());
    return std::nullopt;
}

}  // namespace Rollback
