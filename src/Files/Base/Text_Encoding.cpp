/*
 * Reads, writes, measures, compares and searches UTF-8 text, and converts text to and from base64,
 * percent escapes and an XOR-masked form. Reading a character comes down to Decode, which accepts
 * malformed bytes and steps past a terminator like any other character, so loops have to check for
 * the end themselves. Some functions come in pairs: CountNum16BitChars gives the unit count for
 * ConvertZTWCharToUint16, and base64_decoded_length the byte count for base64_decode. The only
 * state kept between calls is the ring of buffers in DecodeString.
 */
#include "Files/Base/Text_Encoding.h"

#include <cctype>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"

namespace {

using Byte = unsigned char;

// Length in bytes, judged by the first byte alone. Both modes agree on valid lead bytes: 0xC3
// gives 2, 0xE2 gives 3 and 0xF0 gives 4. They differ on 0xB0-0xBF and 0xF8-0xFF, where wide gives
// 4 and the other mode 3.
int SequenceLength(Byte lead, bool wide)
{
    if (lead < 0x80) return 1;
    if (wide) return (lead & 0x30) == 0x30 ? 4 : (lead & 0x20) ? 3 : 2;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return (lead & 0x20) ? 3 : 2;
}

// Decodes one character and moves p past it. A sequence cut short by the
// terminator ends there, its missing bytes read as zero bits.
unsigned Decode(const Byte*& p, bool wide)
{
    const Byte lead = *p;
    const int length = SequenceLength(lead, wide);
    if (length == 1) {
        ++p;
        return lead;
    }
    static constexpr Byte kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    // The mask strips the length bits from the lead byte, and each further byte adds six bits. E2
    // 82 AC starts as 2, becomes 2 * 64 + 2 = 130 and then 130 * 64 + 44 = 8364, which is U+20AC.
    unsigned cp = lead & kLeadMask[length];
    ++p;
    for (int i = 1; i < length; ++i) {
        unsigned bits = 0;
        // The terminator is not consumed here, so a caller's loop still finds it after a sequence
        // that was cut short.
        if (*p != 0) bits = *p++ & 0x3Fu;
        cp = (cp << 6) | bits;
    }
    return cp;
}

const Byte* AsBytes(const char* text)
{
    return reinterpret_cast<const Byte*>(text);
}

// Folds A to Z only; accented and other letters keep their case.
unsigned AsciiLower(unsigned cp)
{
    return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
}

// Code point of a minus code point of b at the first difference or where either text ends.
int CompareCodePoints(const char* a, const char* b, bool ignoreAsciiCase)
{
    const Byte* pa = AsBytes(a);
    const Byte* pb = AsBytes(b);
    for (;;) {
        const unsigned ca = Decode(pa, false);
        const unsigned cb = Decode(pb, false);
        const bool same = ignoreAsciiCase ? AsciiLower(ca) == AsciiLower(cb) : ca == cb;
        if (!same || ca == 0 || cb == 0) return int(ca) - int(cb);
    }
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each character up to "z"; -1 for characters outside the alphabet.
struct Base64Values {
    // One entry for each code from 0 to 122, the code of 'z', which is the highest character in
    // the alphabet.
    signed char value[123];
    constexpr Base64Values() : value()
    {
        for (signed char& v : value) v = -1;
        for (int i = 0; i < 64; ++i) value[int(kBase64Alphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr Base64Values kBase64Values;

int Base64Value(char c)
{
    // The cast keeps bytes from 0x80 up from becoming negative indexes; they fail the range test
    // and give -1, as '=' does through the table.
    const Byte b = Byte(c);
    return b < 123 ? kBase64Values.value[b] : -1;
}

}  // namespace

// ---- UTF-8

unsigned utf8_extract_char(const char** cursor)
{
    const Byte* p = AsBytes(*cursor);
    const unsigned cp = Decode(p, false);
    *cursor = reinterpret_cast<const char*>(p);
    return cp;
}

// Counts the units that ConvertZTWCharToUint16 needs, two for a character above 0xFFFF, without
// the closing zero. Null gives 0.
int CountNum16BitChars(const char* text)
{
    int count = 0;
    if (text == nullptr) return 0;
    while (*text != '\0') count += utf8_extract_char(&text) > 0xFFFF ? 2 : 1;
    return count;
}

// Writes at most count units and then a zero, so out must hold count + 1.
void ConvertZTWCharToUint16(const char* text, int count, uint16_t* out)
{
    int n = 0;
    while (text != nullptr && *text != '\0' && n < count) {
        const unsigned cp = utf8_extract_char(&text);
        out[n++] = uint16_t(cp & 0xFFFF);
        // The low 16 bits go first, then the bits above them: 0x1F600 becomes 0xF600, 0x0001.
        if (cp > 0xFFFF && n < count) out[n++] = uint16_t(cp >> 16);
    }
    out[n] = 0;
}

unsigned utf8_get_char(const char* text)
{
    const Byte* p = AsBytes(text);
    return Decode(p, false);
}

unsigned utf8_get_charW(const char* text)
{
    const Byte* p = AsBytes(text);
    return Decode(p, true);
}

// Writes as many bytes as utf8_char_size tells and moves the cursor past them, without adding a
// terminator. 0x20AC becomes E2 82 AC.
void utf8_add_char(char** cursor, unsigned cp)
{
    Byte* p = reinterpret_cast<Byte*>(*cursor);
    if (cp < 0x80) {
        *p++ = Byte(cp);
    } else if (cp < 0x800) {
        *p++ = Byte(0xC0 | (cp >> 6));
        *p++ = Byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = Byte(0xE0 | (cp >> 12));
        *p++ = Byte(0x80 | ((cp >> 6) & 0x3F));
        *p++ = Byte(0x80 | (cp & 0x3F));
    } else {
        *p++ = Byte(0xF0 | ((cp >> 18) & 0x07));
        *p++ = Byte(0x80 | ((cp >> 12) & 0x3F));
        *p++ = Byte(0x80 | ((cp >> 6) & 0x3F));
        *p++ = Byte(0x80 | (cp & 0x3F));
    }
    *cursor = reinterpret_cast<char*>(p);
}

int utf8_char_size(unsigned cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// With a signed argument, a negative value counts as 1 byte.
int utf8_char_sizeW(int cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

int utf8_strlen(const char* text)
{
    int count = 0;
    const Byte* p = AsBytes(text);
    while (*p) {
        Decode(p, false);
        ++count;
    }
    return count;
}

char* utf8_strcpy(char* destination, const char* source)
{
    return std::strcpy(destination, source);
}

int utf8_strcmp(const char* a, const char* b)
{
    return CompareCodePoints(a, b, false);
}

int utf8_stricmp(const char* a, const char* b)
{
    return CompareCodePoints(a, b, true);
}

// n counts characters, not bytes. The comparison also ends, with 0, where both texts end together.
int utf8_strncmp(const char* a, const char* b, int n)
{
    const Byte* pa = AsBytes(a);
    const Byte* pb = AsBytes(b);
    for (int i = 0; i < n; ++i) {
        const unsigned ca = Decode(pa, false);
        const unsigned cb = Decode(pb, false);
        if (ca != cb) return int(ca) - int(cb);
        if (ca == 0) return 0;
    }
    return 0;
}

// Tries a match at each character, so a hit starts on a character boundary. An empty sought text
// matches at the start, except in an empty text, which gives null.
const char* utf8_strstr(const char* text, const char* sought)
{
    if (!*text) return nullptr;
    const int n = utf8_strlen(sought);
    const Byte* p = AsBytes(text);
    while (*p) {
        const char* at = reinterpret_cast<const char*>(p);
        if (utf8_strncmp(at, sought, n) == 0) return at;
        Decode(p, false);
    }
    return nullptr;
}

// Largest byte length up to limit that does not split a character. For the bytes 61 C3 A9 and a
// limit of 2, the byte at 2 is a continuation byte, so the cut moves back to 1.
size_t utf8_cut_length(const char* text, size_t limit)
{
    size_t length = std::strlen(text);
    if (length <= limit) return length;
    length = limit;
    while (length > 0 && (AsBytes(text)[length] & 0xC0) == 0x80) --length;
    return length;
}

// Walks back from the terminator to the last character equal to c1 or c2. The terminator is tested
// too, so a 0 in either argument matches there at once; to seek a single character, pass it twice.
const char* utf8_strrchr(const char* text, unsigned c1, unsigned c2)
{
    const Byte* start = AsBytes(text);
    const Byte* p = start + std::strlen(text);
    for (;;) {
        const unsigned cp = utf8_get_char(reinterpret_cast<const char*>(p));
        if (cp == c1 || cp == c2) return reinterpret_cast<const char*>(p);
        if (p == start) return nullptr;
        --p;
        while (p > start && (*p & 0xC0) == 0x80) --p;
    }
}

// Tests the first character. Besides visible spaces it accepts line breaks and zero-width
// characters such as 0x200B and 0xFEFF; an empty text gives false.
bool utf8_is_space(const char* text)
{
    const unsigned cp = utf8_get_char(text);
    switch (cp) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x2060: case 0x3000: case 0xFEFF:
        return true;
    default:
        return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200D);
    }
}

// ---- base64

void base64_encode(const char* data, unsigned length, char* out, unsigned long outSize)
{
    // Four characters for each started group of three bytes: 4 bytes need 8 characters, and 9 with
    // the terminator. If outSize is smaller, out is left untouched.
    const unsigned long encoded = 4ul * ((uint64_t(length) + 2) / 3);
    if (encoded + 1 > outSize) {
        ZTError("base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
                int(encoded), int(outSize));
        return;
    }
    const Byte* in = AsBytes(data);
    char* o = out;
    unsigned i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *o++ = kBase64Alphabet[v >> 18];
        *o++ = kBase64Alphabet[(v >> 12) & 0x3F];
        *o++ = kBase64Alphabet[(v >> 6) & 0x3F];
        *o++ = kBase64Alphabet[v & 0x3F];
    }
    // One or two bytes remain and are padded with zero bits. A lone 'M' (0x4D) splits into 19 and
    // 16 and gives "TQ==".
    if (i < length) {
        const bool two = i + 1 < length;
        const uint32_t v = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
        *o++ = kBase64Alphabet[v >> 18];
        *o++ = kBase64Alphabet[(v >> 12) & 0x3F];
        *o++ = two ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
        *o++ = '=';
    }
    *o = '\0';
}

// Reading stops at the first character outside the alphabet, be it '=' or a line break. For the
// terminator to be stored, out needs one byte more than the decoded length.
void base64_decode(const char* text, unsigned long outSize, char* out, bool terminate)
{
    // Positions are counted from out; the last usable byte is outSize - 1. The
    // position stays where the output is full, so a terminator still fits there.
    unsigned long pos = 0;
    auto store = [&](Byte b, bool keepLast) {
        if (keepLast ? pos + 1 < outSize : pos < outSize) out[pos++] = char(b);
    };
    int group[4];
    int k = 0;
    for (const char* p = text; *p; ++p) {
        const int v = Base64Value(*p);
        if (v < 0) break;
        group[k++] = v;
        if (k == 4) {
            store(Byte(group[0] << 2 | group[1] >> 4), false);
            store(Byte(group[1] << 4 | group[2] >> 2), false);
            store(Byte(group[2] << 6 | group[3]), false);
            k = 0;
        }
    }
    if (k > 0) {
        for (int i = k; i < 4; ++i) group[i] = 0;
        const Byte bytes[3] = {Byte(group[0] << 2 | group[1] >> 4), Byte(group[1] << 4 | group[2] >> 2),
                               Byte(group[2] << 6 | group[3])};
        // k leftover characters carry k - 1 whole bytes: "TQ" gives the single byte 19 * 4 + 1 =
        // 77, 'M'. One lone character gives nothing.
        for (int i = 0; i < k - 1; ++i) store(bytes[i], terminate);
    }
    if (terminate && pos < outSize) out[pos] = '\0';
}

int base64_decoded_length(const char* text)
{
    const size_t length = std::strlen(text);
    if (length == 0) return 0;
    // Start of the last group; the groups before it are taken as full, without looking at them.
    // The count then skips that group's first character, because k characters hold k - 1 bytes:
    // "TQ==" gives 1 and "TWFu" gives 3.
    const size_t last = (length - 1) / 4 * 4;
    int k = 0;
    for (size_t i = last + 1; i < length && Base64Value(text[i]) >= 0; ++i) ++k;
    return int(3 * (last / 4)) + k;
}

// ---- other helpers

char* urlEncode(const char* text)
{
    if (!text || !*text) return nullptr;
    ZTStrBuilderZT builder;
    for (const Byte* p = AsBytes(text); *p; ++p) {
        const Byte c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            builder.AddFormat("%c", c);
        else
            builder.AddFormat("%%%02X", c);
    }
    char* result = ZTStrDup(builder.data);
    free(builder.data);
    return result;
}

// Changes the text in place, putting a space for each double quote, so the length stays the same.
char* RemoveQuotes(char* text)
{
    for (char* p = text; *p; ++p)
        if (*p == '"') *p = ' ';
    return text;
}

// Takes at most n steps; a step of -1 walks backwards from the end of a text. When n spaces were
// passed, the character at the result has not been tested.
const char* findfirstnonspace(const char* text, int step, int n)
{
    for (int i = 0; i < n && std::isspace(Byte(*text)); ++i) text += step;
    return text;
}

// XORs each byte with the key into one of four buffers used in turn, so a result is overwritten by
// the fourth call after it. Output is cut at 4095 bytes.
const char* DecodeString(const char* text)
{
    static char s_buffers[4][4096];
    static int s_next = 0;
    char* out = s_buffers[s_next];
    s_next = (s_next + 1) & 3;
    size_t i = 0;
    for (; i < sizeof s_buffers[0] - 1 && text[i]; ++i) out[i] = char(Byte(text[i]) ^ DECODE_STRING_KEY);
    out[i] = '\0';
    return out;
}
