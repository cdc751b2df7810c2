/*
 * Converts text to a number value: blanks at both ends are skipped, and what remains must be
 * exactly one hexadecimal, infinity or decimal literal. F_JS_StringToNumber moves a byte position
 * through the text, using SkipBlanks before and after the literal, which in turn decodes UTF-8 and
 * classifies each code point. Success means that a literal was read and the position reached the
 * end. Nothing is kept between calls; the only shared data are the code point tables, which are
 * just read.
 */
#include "object-model/Javascript_Convert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Files/Base/CodePoint.h"

namespace {

// Advances pos past white space.
size_t SkipBlanks(const char* text, size_t length, size_t pos)
{
    while (pos < length) {
        uint32_t cp;
        int used = JS_DecodeUtf8(text + pos, length - pos, cp);
        // A sequence cut off by the end of the text decodes to length 0 and stops the scan, so it
        // counts as leftover text.
        if (used == 0 || !JS_IsNumberWhiteSpace(cp)) break;
        pos += static_cast<size_t>(used);
    }
    return pos;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The terminating zero also gives -1, which ends a run of digits.
    return -1;
}

void SetReal(RValue& out, double value)
{
    // Overwrites out without releasing it, so out must not own a reference on entry.
    out.kind = VALUE_REAL;
    out.val = value;
}

}  // namespace

int JS_DecodeUtf8(const char* text, size_t remaining, uint32_t& codepoint)
{
    if (remaining == 0) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(0);
    // Lead bytes 110xxxxx, 1110xxxx and 1111xxxx start sequences of 2, 3 and 4 bytes.
    int length;
    if (lead < 0x80)
        length = 1;
    else if ((lead & 0x20) == 0)
        length = 2;
    else if ((lead & 0x10) == 0)
        length = 3;
    else
        length = 4;
    // Checked before any further byte is read. For E2 80 A8 the lead gives length 3, and the bits
    // combine to 0x2000 | 0 | 0x28 = 0x2028.
    if (static_cast<size_t>(length) > remaining) return 0;
    switch (length) {
    case 1: codepoint = lead; break;
    case 2: codepoint = ((lead & 0x1Fu) << 6) | (b(1) & 0x3Fu); break;
    case 3: codepoint = ((lead & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu); break;
    default:
        codepoint = ((lead & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
        break;
    }
    return length;
}

bool JS_IsNumberWhiteSpace(uint32_t codepoint)
{
    if ((codepoint >= 9 && codepoint <= 13) || codepoint == 32 || codepoint == 0xA0 || codepoint == 0x2028)
        return true;
    // Four bytes can decode to as much as 0x1FFFFF, so values from 0x110000 are turned away before
    // they could index past the tables.
    if (codepoint < 0xA1 || codepoint >= 0x110000) return false;
    // Spacing marks, separators, controls, format characters, surrogates and
    // private use all count as blanks around a number.
    const int16_t category =
        g_CodePointProperties[g_CodePointStage2[g_CodePointStage1[codepoint >> 8] + (codepoint & 0xFF)]].category;
    // The range test depends on the order of the category constants from CP_CATEGORY_ZS to
    // CP_CATEGORY_CO.
    return category == CP_CATEGORY_MC || (category >= CP_CATEGORY_ZS && category <= CP_CATEGORY_CO);
}

int F_JS_StringToNumber(RValue& out, const char* text, bool preferInt64)
{
    // Null, empty and all-blank text keep this 0.
    SetReal(out, 0.0);
    if (text == nullptr) return 0;
    size_t length = std::strlen(text);
    size_t pos = SkipBlanks(text, length, 0);
    if (pos == length) return 0;

    bool parsed = false;
    const char* at = text + pos;
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        pos += 2;
        // "0x" without a digit stays unparsed and ends as NaN.
        if (pos < length && HexDigit(text[pos]) >= 0) {
            // Wraps modulo 2^64 like the accumulation it stands for, without
            // signed overflow.
            uint64_t value = 0;
            int digit;
            while (pos < length && (digit = HexDigit(text[pos])) >= 0) {
                value = value * 16 + static_cast<uint64_t>(digit);
                ++pos;
            }
            // Values outside the int32 range become int64: 0x7FFFFFFF gives the real 2147483647,
            // 0x80000000 the int64 2147483648. preferInt64 affects hexadecimal text only.
            auto asSigned = static_cast<int64_t>(value);
            if (preferInt64 || asSigned > std::numeric_limits<int32_t>::max() ||
                asSigned < std::numeric_limits<int32_t>::min()) {
                out.kind = VALUE_INT64;
                out.v64 = asSigned;
            } else {
                out.val = static_cast<double>(asSigned);
            }
            parsed = true;
        }
    } else if (std::strncmp(at, "+Infinity", 9) == 0) {
        out.val = std::numeric_limits<double>::infinity();
        pos += 9;
        parsed = true;
    } else if (std::strncmp(at, "-Infinity", 9) == 0) {
        out.val = -std::numeric_limits<double>::infinity();
        pos += 9;
        parsed = true;
    } else if (std::strncmp(at, "Infinity", 8) == 0) {
        out.val = std::numeric_limits<double>::infinity();
        pos += 8;
        parsed = true;
    } else if (at[0] == '+' || at[0] == '-' || at[0] == '.' || (at[0] >= '0' && at[0] <= '9')) {
        char* end = nullptr;
        double value = std::strtod(at, &end);
        // For a lone "+" or "." strtod consumes nothing and end equals at, so the text is not a
        // number.
        if (end != at) {
            out.val = value;
            pos += static_cast<size_t>(end - at);
            parsed = true;
        }
    }

    if (parsed) pos = SkipBlanks(text, length, pos);
    // Leftover text spoils the whole result: "12abc" stops at position 2 of 5. If a hexadecimal
    // literal had already made out an int64, which has no NaN, the largest int64 is stored
    // instead.
    if (!parsed || pos != length) {
        if (out.kind == VALUE_INT64)
            out.v64 = std::numeric_limits<int64_t>::max();
        else
            out.v64 = 0x7FFFFFFFFFFFFFFFll;  // NaN with every bit but the sign set
    }
    // The return value is 0 on failure too, so callers have to look at out.
    return 0;
}
