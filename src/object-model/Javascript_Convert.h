// The object model's reading of numeric text (the string case of ToNumber).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/RValue.h"

// Converts text as the script ToNumber does: surrounding white space is
// skipped, "0x" introduces hexadecimal digits, "Infinity" with an optional
// sign is infinity, other text goes through strtod. Anything left over gives
// NaN. out becomes a real, or an int64 for hexadecimal text that does not
// fit a signed 32-bit integer or when preferInt64 is set. Null, empty or
// blank text gives 0. out must hold no reference. Returns status 0.
int F_JS_StringToNumber(RValue& out, const char* text, bool preferInt64);

// Decodes the UTF-8 sequence at text: its length comes from the lead byte,
// continuation bytes are not checked. Returns the bytes used, 0 when the text
// ends inside the sequence (or remaining is 0).
int JS_DecodeUtf8(const char* text, size_t remaining, uint32_t& codepoint);

// White space of the conversion for one code point.
bool JS_IsNumberWhiteSpace(uint32_t codepoint);
