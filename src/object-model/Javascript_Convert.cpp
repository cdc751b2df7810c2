#include "object-model/Javascript_Convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

struct CodepointRange {
    uint32_t first;
    uint32_t last;
};

// Code points from U+00A1 upward whose Unicode 8.0 general category is a
// spacing mark, a separator, a control, a format character, a surrogate or
// private use: all count as blanks around a number. Ascending, disjoint.
constexpr CodepointRange kBlankRanges[] = {
    {0xAD, 0xAD}, {0x600, 0x605}, {0x61C, 0x61C}, {0x6DD, 0x6DD},
    {0x70F, 0x70F}, {0x903, 0x903}, {0x93B, 0x93B}, {0x93E, 0x940},
    {0x949, 0x94C}, {0x94E, 0x94F}, {0x982, 0x983}, {0x9BE, 0x9C0},
    {0x9C7, 0x9C8}, {0x9CB, 0x9CC}, {0x9D7, 0x9D7}, {0xA03, 0xA03},
    {0xA3E, 0xA40}, {0xA83, 0xA83}, {0xABE, 0xAC0}, {0xAC9, 0xAC9},
    {0xACB, 0xACC}, {0xB02, 0xB03}, {0xB3E, 0xB3E}, {0xB40, 0xB40},
    {0xB47, 0xB48}, {0xB4B, 0xB4C}, {0xB57, 0xB57}, {0xBBE, 0xBBF},
    {0xBC1, 0xBC2}, {0xBC6, 0xBC8}, {0xBCA, 0xBCC}, {0xBD7, 0xBD7},
    {0xC01, 0xC03}, {0xC41, 0xC44}, {0xC82, 0xC83}, {0xCBE, 0xCBE},
    {0xCC0, 0xCC4}, {0xCC7, 0xCC8}, {0xCCA, 0xCCB}, {0xCD5, 0xCD6},
    {0xD02, 0xD03}, {0xD3E, 0xD40}, {0xD46, 0xD48}, {0xD4A, 0xD4C},
    {0xD57, 0xD57}, {0xD82, 0xD83}, {0xDCF, 0xDD1}, {0xDD8, 0xDDF},
    {0xDF2, 0xDF3}, {0xF3E, 0xF3F}, {0xF7F, 0xF7F}, {0x102B, 0x102C},
    {0x1031, 0x1031}, {0x1038, 0x1038}, {0x103B, 0x103C}, {0x1056, 0x1057},
    {0x1062, 0x1064}, {0x1067, 0x106D}, {0x1083, 0x1084}, {0x1087, 0x108C},
    {0x108F, 0x108F}, {0x109A, 0x109C}, {0x1680, 0x1680}, {0x1734, 0x1734},
    {0x17B6, 0x17B6}, {0x17BE, 0x17C5}, {0x17C7, 0x17C8}, {0x180E, 0x180E},
    {0x1923, 0x1926}, {0x1929, 0x192B}, {0x1930, 0x1931}, {0x1933, 0x1938},
    {0x1A19, 0x1A1A}, {0x1A55, 0x1A55}, {0x1A57, 0x1A57}, {0x1A61, 0x1A61},
    {0x1A63, 0x1A64}, {0x1A6D, 0x1A72}, {0x1B04, 0x1B04}, {0x1B35, 0x1B35},
    {0x1B3B, 0x1B3B}, {0x1B3D, 0x1B41}, {0x1B43, 0x1B44}, {0x1B82, 0x1B82},
    {0x1BA1, 0x1BA1}, {0x1BA6, 0x1BA7}, {0x1BAA, 0x1BAA}, {0x1BE7, 0x1BE7},
    {0x1BEA, 0x1BEC}, {0x1BEE, 0x1BEE}, {0x1BF2, 0x1BF3}, {0x1C24, 0x1C2B},
    {0x1C34, 0x1C35}, {0x1CE1, 0x1CE1}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000}, {0x302E, 0x302F},
    {0xA823, 0xA824}, {0xA827, 0xA827}, {0xA880, 0xA881}, {0xA8B4, 0xA8C3},
    {0xA952, 0xA953}, {0xA983, 0xA983}, {0xA9B4, 0xA9B5}, {0xA9BA, 0xA9BB},
    {0xA9BE, 0xA9C0}, {0xAA2F, 0xAA30}, {0xAA33, 0xAA34}, {0xAA4D, 0xAA4D},
    {0xAA7B, 0xAA7B}, {0xAA7D, 0xAA7D}, {0xAAEB, 0xAAEB}, {0xAAEE, 0xAAEF},
    {0xAAF5, 0xAAF5}, {0xABE3, 0xABE4}, {0xABE6, 0xABE7}, {0xABE9, 0xABEA},
    {0xABEC, 0xABEC}, {0xD800, 0xF8FF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
    {0x11000, 0x11000}, {0x11002, 0x11002}, {0x11082, 0x11082}, {0x110B0, 0x110B2},
    {0x110B7, 0x110B8}, {0x110BD, 0x110BD}, {0x1112C, 0x1112C}, {0x11182, 0x11182},
    {0x111B3, 0x111B5}, {0x111BF, 0x111C0}, {0x1122C, 0x1122E}, {0x11232, 0x11233},
    {0x11235, 0x11235}, {0x112E0, 0x112E2}, {0x11302, 0x11303}, {0x1133E, 0x1133F},
    {0x11341, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134D}, {0x11357, 0x11357},
    {0x11362, 0x11363}, {0x114B0, 0x114B2}, {0x114B9, 0x114B9}, {0x114BB, 0x114BE},
    {0x114C1, 0x114C1}, {0x115AF, 0x115B1}, {0x115B8, 0x115BB}, {0x115BE, 0x115BE},
    {0x11630, 0x11632}, {0x1163B, 0x1163C}, {0x1163E, 0x1163E}, {0x116AC, 0x116AC},
    {0x116AE, 0x116AF}, {0x116B6, 0x116B6}, {0x11720, 0x11721}, {0x11726, 0x11726},
    {0x16F51, 0x16F7E}, {0x1BCA0, 0x1BCA3}, {0x1D165, 0x1D166}, {0x1D16D, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

// Decodes one UTF-8 sequence, taking its length from the lead byte alone.
// Returns the bytes used, 0 when the text ends inside the sequence.
int DecodeUtf8(const char* text, size_t remaining, uint32_t& codepoint)
{
    auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = b(0);
    int length;
    if (lead < 0x80)
        length = 1;
    else if (lead & 0x10)
        length = 4;
    else if (lead & 0x20)
        length = 3;
    else
        length = 2;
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

// Advances pos past white space.
size_t SkipBlanks(const char* text, size_t length, size_t pos)
{
    while (pos < length) {
        uint32_t cp;
        int used = DecodeUtf8(text + pos, length - pos, cp);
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
    return -1;
}

void SetReal(RValue& out, double value)
{
    out.kind = VALUE_REAL;
    out.val = value;
}

}  // namespace

bool JS_IsNumberWhiteSpace(uint32_t codepoint)
{
    if ((codepoint >= 9 && codepoint <= 13) || codepoint == 32 || codepoint == 0xA0 || codepoint == 0x2028)
        return true;
    if (codepoint < 0xA1) return false;
    auto it = std::upper_bound(std::begin(kBlankRanges), std::end(kBlankRanges), codepoint,
                               [](uint32_t cp, const CodepointRange& r) { return cp < r.first; });
    if (it == std::begin(kBlankRanges)) return false;
    --it;
    return codepoint <= it->last;
}

int F_JS_StringToNumber(RValue& out, const char* text, bool preferInt64)
{
    SetReal(out, 0.0);
    if (text == nullptr) return 0;
    size_t length = std::strlen(text);
    size_t pos = SkipBlanks(text, length, 0);
    if (pos == length) return 0;

    bool parsed = false;
    const char* at = text + pos;
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        pos += 2;
        if (pos < length && HexDigit(text[pos]) >= 0) {
            // Wraps modulo 2^64 like the accumulation it stands for, without
            // signed overflow.
            uint64_t value = 0;
            int digit;
            while (pos < length && (digit = HexDigit(text[pos])) >= 0) {
                value = value * 16 + static_cast<uint64_t>(digit);
                ++pos;
            }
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
        if (end != at) {
            out.val = value;
            pos += static_cast<size_t>(end - at);
            parsed = true;
        }
    }

    if (parsed) pos = SkipBlanks(text, length, pos);
    if (!parsed || pos != length) {
        if (out.kind == VALUE_INT64)
            out.v64 = std::numeric_limits<int64_t>::max();
        else
            out.v64 = 0x7FFFFFFFFFFFFFFFll;  // NaN with every bit but the sign set
    }
    return 0;
}
