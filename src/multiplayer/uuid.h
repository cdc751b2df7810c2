// Player tokens: the text form of a UUID turned into the 16 bytes that the
// relay service is sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Rollback {

// 0 to 15 for a hexadecimal digit of either case, 255 for anything else.
uint8_t ascii_to_nibble(char c);

// The bytes of the first 32 hexadecimal digits of a 36-character text of
// digits and "-"; no value when the text has another form. A refused text is
// a secret all the same: the message on standard output names the fault, not
// the text.
std::optional<std::array<uint8_t, 16>> string_to_uuid_bytes(const std::string& text);

}  // namespace Rollback
