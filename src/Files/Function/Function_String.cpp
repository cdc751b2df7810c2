// String conversion, formatting and joining built-ins: values to text and
// back, placeholders, fixed-width numbers, characters, splitting, joining and
// iterating the characters of a text.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Text_Encoding.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Text.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Error.h"

namespace {

// Script calls that turn values into text and text into values, fill placeholders, split and join
// strings, and visit their characters. Splitting runs through the Split template, which gathers
// pointer and length pairs into the source text and only then makes strings of them. Joining
// gathers C string pointers and lets JoinTexts measure and copy them into one block. Builders such
// as TextBlock and JoinTexts return heap blocks that Result_SetStringTaking takes over. The
// pointers gathered on the way are borrowed, so the values behind them must live until the result
// is built.
inline uint32_t StringKindOf(const RValue* value) { return value->kind & MASK_KIND_RVALUE; }

// Only the tokens "{0}" to "{999}" fit the six bytes a token is formed in.
constexpr int kMaxPlaceholders = 1000;

// A text built in a block that grows by half; the caller takes the block.
class TextBlock {
public:
    // Capacity starts at 0 and the text at null, so that Reserve makes the first allocation and
    // terminates it.
    explicit TextBlock(size_t capacity) : m_text(nullptr), m_used(0), m_capacity(0) { Reserve(capacity); }
    ~TextBlock() { ZTFree(m_text); }
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    void Append(const char* bytes, size_t n)
    {
        // The extra byte is for the terminator, which is rewritten on each append so that Text()
        // is a complete C string at all times.
        Reserve(m_used + n + 1);
        if (m_text == nullptr) return;
        std::memcpy(m_text + m_used, bytes, n);
        m_used += n;
        m_text[m_used] = '\0';
    }
    // The bytes of the character at *cursor, as they stand (a malformed one
    // too); the cursor moves past it.
    void AppendCharacter(const char** cursor)
    {
        // Decoding serves only to find where the character ends; the bytes are copied from the
        // source and not encoded again.
        const char* at = *cursor;
        utf8_extract_char(cursor);
        Append(at, static_cast<size_t>(*cursor - at));
    }
    const char* Text() const { return m_text != nullptr ? m_text : ""; }
    // Hands the block to the caller, who must free it; the null left behind keeps the destructor
    // from freeing it too. Call it last, since m_used and m_capacity keep their old values.
    char* Take()
    {
        char* text = m_text;
        m_text = nullptr;
        if (text == nullptr) text = ZTStrDup("");
        return text;
    }

private:
    void Reserve(size_t needed)
    {
        // The null test forces an allocation on first use, whatever the size. After that, a
        // capacity of 16 with 17 needed grows to 24, while 40 needed gives exactly 40.
        if (needed <= m_capacity && m_text != nullptr) return;
        size_t grown = m_capacity + m_capacity / 2;
        if (grown < needed) grown = needed;
        if (grown < 16) grown = 16;
        char* bigger = static_cast<char*>(ZTRealloc(m_text, grown));
        if (bigger == nullptr) return;
        // A fresh block is made an empty string, so it can be read or taken before anything is
        // appended.
        if (m_text == nullptr) bigger[0] = '\0';
        m_text = bigger;
        m_capacity = grown;
    }

    char* m_text;
    size_t m_used;
    size_t m_capacity;
};

// The index of a placeholder token at text ("{" digits "}" with the digits
// as "%d" writes them), or -1.
int PlaceholderAt(const char* text, int count, int& length)
{
    // With 13 texts, "{12}" gives index 12 and length 4; with 12 texts it gives -1 and stays in
    // the output as ordinary text.
    if (text[0] != '{' || text[1] < '0' || text[1] > '9') return -1;
    // "{0}" is a token but "{01}" is not, because a leading zero is refused.
    if (text[1] == '0' && text[2] != '}') return -1;
    int index = 0;
    int i = 1;
    while (text[i] >= '0' && text[i] <= '9') {
        index = index * 10 + (text[i] - '0');
        // Checked after each digit, so index stays below 10000 and a long run of digits cannot
        // overflow it.
        if (index >= kMaxPlaceholders) return -1;
        ++i;
    }
    if (text[i] != '}' || index >= count) return -1;
    // The length is written only on success, so callers must look at the returned index first.
    length = i + 1;
    return index;
}

// Pieces of a split, stored as new strings from the last index down.
void StorePieces(RValue& result, const std::vector<std::pair<const char*, size_t>>& pieces)
{
    // Storing the highest index first brings the array to its full length with the first store.
    for (int i = static_cast<int>(pieces.size()) - 1; i >= 0; --i) {
        const auto& piece = pieces[static_cast<size_t>(i)];
        // A piece points into the source text and has no terminator of its own, so a terminated
        // copy is needed for ZTCreateString.
        std::string text(piece.first, piece.second);
        RValue value;
        SetUndefined(&value);
        ZTCreateString(&value, text.c_str());
        SET_RValue_Array(&result, &value, nullptr, i);
        FREE_RValue(&value);
    }
}

// The array holds the first argument itself: a maximum of 0 or below, or nothing to split by.
void SplitUnsplit(RValue& result, RValue* first) { SET_RValue_Array(&result, first, nullptr, 0); }

// The maximum counts delimiters and not pieces: 1 gives up to two pieces. It is a real compared
// with a running count, so 1.5 allows two cuts.
struct SplitOptions {
    bool removeEmpty = false;
    double maximum = 2147483647.0;
};

SplitOptions ReadSplitOptions(int argc, RValue* args)
{
    SplitOptions options;
    if (argc >= 3) options.removeEmpty = ZTGetBool(args, 2);
    if (argc >= 4) options.maximum = ZTGetReal(args, 3);
    return options;
}

void AddPiece(std::vector<std::pair<const char*, size_t>>& pieces, const char* start, const char* end, bool removeEmpty)
{
    // Empty pieces come from adjoining delimiters and from a delimiter at either end of the text.
    if (end == start && removeEmpty) return;
    pieces.emplace_back(start, static_cast<size_t>(end - start));
}

// Texts of values, measured first so the result is allocated once.
char* JoinTexts(const std::vector<const char*>& texts, const char* delimiter)
{
    // A null delimiter means plain concatenation and counts as length 0.
    const size_t delimiterLength = delimiter != nullptr ? std::strlen(delimiter) : 0;
    // Starts at 1 for the terminator. Joining "a" and "bc" with ", " gives 1 + 1 + 2 + 2 = 6
    // bytes, which is "a, bc" and its end.
    size_t total = 1;
    std::vector<size_t> lengths(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        lengths[i] = std::strlen(texts[i]);
        total += lengths[i];
        if (i > 0) total += delimiterLength;
    }
    char* block = static_cast<char*>(ZTAlloc(total));
    if (block == nullptr) return nullptr;
    char* p = block;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The delimiter goes before each text but the first; the length test also keeps a null
        // delimiter out of memcpy.
        if (i > 0 && delimiterLength > 0) {
            std::memcpy(p, delimiter, delimiterLength);
            p += delimiterLength;
        }
        std::memcpy(p, texts[i], lengths[i]);
        p += lengths[i];
    }
    *p = '\0';
    return block;
}

// The elements of an array in the window given by args[offsetIndex] and the
// next, held while their texts are used: the texts are taken only once every
// element is, since a struct's toString may change the array and release the
// strings it held.
class WindowValues {
public:
    WindowValues(RefDynamicArrayOfRValue* array, int argc, RValue* args, int offsetIndex)
    {
        // A missing array counts as length 0 and so leads to an empty window.
        const int length = array != nullptr && array->m_Array != nullptr ? array->m_length : 0;
        int start, count, step;
        // An argument that was not passed goes in as null, so that computeIterationValues can tell
        // it from a given value.
        computeIterationValues(length, argc > offsetIndex ? &args[offsetIndex] : nullptr,
                               argc > offsetIndex + 1 ? &args[offsetIndex + 1] : nullptr, start, count, step);
        m_values.reserve(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            // The step may be negative: start 4, step -1 and count 3 take elements 4, 3 and 2, in
            // that order.
            const int i = start + k * step;
            if (i < 0 || i >= length) break;
            RValue& copy = m_values.emplace_back();
            SetUndefined(&copy);
            COPY_RValue(&copy, &array->m_Array[i]);
        }
    }
    ~WindowValues()
    {
        for (RValue& value : m_values) FREE_RValue(&value);
    }
    // Copying is ruled out because two objects would each release the same held values.
    WindowValues(const WindowValues&) = delete;
    WindowValues& operator=(const WindowValues&) = delete;

    // The pointers may refer to strings held in m_values, so this object has to outlive their use;
    // callers keep it as a named local until JoinTexts has returned.
    std::vector<const char*> Texts()
    {
        std::vector<const char*> texts;
        texts.reserve(m_values.size());
        for (RValue& value : m_values) texts.push_back(ZTGetString(&value, 0));
        return texts;
    }

private:
    std::vector<RValue> m_values;
};

// Calls the function with a one-character string and its 1-based position.
void CallWithCharacter(CInstance* self, CInstance* other, RValue* function, const char* at, int position)
{
    // A local cursor is advanced, so the caller's place in the text does not move.
    const char* cursor = at;
    const unsigned cp = utf8_extract_char(&cursor);
    // Eight bytes hold the longest UTF-8 sequence and the terminator written after it.
    char encoded[8];
    char* end = encoded;
    utf8_add_char(&end, cp);
    *end = '\0';
    ZTRValue character;
    ZTCreateString(&character, encoded);
    ZTRValue index(static_cast<double>(position));
    ZTRValue* values[2] = {&character, &index};
    ZTRValue ignored;
    ZTHVL_CallMethod(self, other, ignored, 2, *static_cast<ZTRValue*>(function), values);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

char* ZTHVL_string(const RValue& value)
{
    ZTRenderBuffer rendered(256);
    rendered.Render(&value);
    // The rendered text belongs to the local buffer and ends with it, so the caller gets a copy of
    // its own to free.
    return ZTStrDup(rendered.Text());
}

void StringExpandPlaceholders(char** out, const char* format, const char* const* texts, int count)
{
    ZT_ASSERT(format != nullptr || out == nullptr);
    // On this path *out is left untouched, so callers set their pointer to null beforehand.
    if (out == nullptr || format == nullptr) return;
    // With no texts, each token stays in the output as it is written.
    if (count <= 0) {
        *out = ZTStrDup(format);
        return;
    }
    TextBlock built(std::strlen(format) + 1);
    const char* p = format;
    while (*p != '\0') {
        int length = 0;
        const int index = *p == '{' ? PlaceholderAt(p, count, length) : -1;
        if (index >= 0) {
            const char* text = texts[index];
            // A null text removes its token and puts nothing in its place.
            if (text != nullptr) built.Append(text, std::strlen(text));
            // Only the format is scanned, never the inserted text. Format "{0}-{2}" with the texts
            // "{1}" and "b" gives "{1}-{2}": the first token is replaced once, the second has no
            // text.
            p += length;
            continue;
        }
        built.AppendCharacter(&p);
    }
    *out = built.Take();
}

char* UTF8ToASCII(const char* text)
{
    // Null or empty input gives null, while a text without any ASCII character gives an empty
    // string that must be freed.
    if (text == nullptr || *text == '\0') return nullptr;
    // Characters are only dropped, so the length of the source is enough and the block need not
    // grow.
    TextBlock kept(std::strlen(text) + 1);
    const char* p = text;
    while (*p != '\0') {
        const unsigned cp = utf8_extract_char(&p);
        // Characters from 128 up are left out and not replaced: "aéb" becomes "ab".
        if (cp < 128) {
            const char c = static_cast<char>(cp);
            kept.Append(&c, 1);
        }
    }
    return kept.Take();
}

// ---------------------------------------------------------------------------
// Conversions and single values

ZT_BUILTIN(F_Real)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The kind is compared without the mask, so a real with extra kind bits takes the conversion
    // below.
    if (args[0].kind == VALUE_REAL) {
        Result_SetReal(result, args[0].val);
        return;
    }
    const double value = REAL_RValue_Ex(&args[0]);
    Result_SetReal(result, value);
}

ZT_BUILTIN(F_Bool)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Converted into a local first, because setting the result frees what it held.
    const bool value = BOOL_RValue(&args[0]);
    Result_SetBool(result, value);
}

ZT_BUILTIN(F_Int64)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int64_t value = INT64_RValue(&args[0]);
    Result_SetInt64(result, value);
}

ZT_BUILTIN(F_Ptr)
{
    if (ZTTooFewArgs(argc, 1)) return;
    void* value = PTR_RValue(&args[0]);
    Result_SetPtr(result, value);
}

ZT_BUILTIN(F_String)
{
    if (argc <= 0) {
        Result_SetString(result, "");
        return;
    }
    // Extra arguments matter only after a string format; string(5, "x") renders the 5 and ignores
    // the rest.
    if (argc == 1 || StringKindOf(&args[0]) != VALUE_STRING) {
        Result_SetStringTaking(result, ZTHVL_string(args[0]));
        return;
    }
    const int count = argc - 1;
    std::vector<const char*> texts(static_cast<size_t>(count));
    // Shifted by one, since args[0] is the format: "{0}" stands for args[1].
    for (int i = 0; i < count; ++i) texts[static_cast<size_t>(i)] = ZTGetString(args, i + 1);
    char* expanded = nullptr;
    StringExpandPlaceholders(&expanded, ZTGetString(args, 0), texts.data(), count);
    Result_SetStringTaking(result, expanded);
}

ZT_BUILTIN(F_StringExt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (StringKindOf(&args[0]) != VALUE_STRING) {
        ZTError("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (StringKindOf(&args[1]) != VALUE_ARRAY) {
        ZTError("string_build_ext :: argument 1 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* array = args[1].pRefArray;
    // An array without storage counts as empty, and the format then comes back with its tokens
    // unfilled.
    const int count = array != nullptr && array->m_Array != nullptr ? array->m_length : 0;
    std::vector<const char*> texts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) texts[static_cast<size_t>(i)] = ZTGetString(&array->m_Array[i], 0);
    char* expanded = nullptr;
    StringExpandPlaceholders(&expanded, ZTGetString(args, 0), texts.data(), count);
    Result_SetStringTaking(result, expanded);
}

ZT_BUILTIN(F_StringFormat)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // A string passes through unformatted; the width and decimals are not even read.
    if (StringKindOf(&args[0]) == VALUE_STRING) {
        Result_SetString(result, ZTGetString(args, 0));
        return;
    }
    const double value = ZTGetReal(args, 0);
    // Held in 64 bits so that total + decimals + 1 cannot overflow when both are near the 32-bit
    // limit.
    int64_t total = ZTGetInt32(args, 1);
    int64_t decimals = ZTGetInt32(args, 2);
    if (total < 0) total = 0;
    if (decimals < 0) decimals = 0;
    // The total counts places before the point, while printf's width covers the whole field. Total
    // 5 with 2 decimals gives 5 + 2 + 1 = 8, so "%8.2f" turns 3.14159 into four spaces and "3.14".
    int64_t width = decimals > 0 ? total + decimals + 1 : total;
    // The text is at most 255 bytes; wider fields and longer fractions could not show.
    if (width > 255) width = 255;
    if (decimals > 255) decimals = 255;
    char format[32];
    std::snprintf(format, sizeof format, "%%%d.%df", static_cast<int>(width), static_cast<int>(decimals));
    char text[256];
    // Longer output is cut at 255 bytes: 1e300 has 301 digits before the point and loses its tail.
    std::snprintf(text, sizeof text, format, value);
    Result_SetString(result, text);
}

ZT_BUILTIN(F_Chr)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int32_t cp = ZTGetInt32(args, 0);
    // Zero-filled, with room for four encoded bytes, so each branch leaves a terminator behind
    // what it writes.
    char text[5] = {};
    const auto u = static_cast<uint32_t>(cp);
    // The comparison is signed, so negative numbers land here too and keep their low seven bits:
    // -1 gives 0x7F. Zero gives an empty string.
    if (cp < 0x80) {
        text[0] = static_cast<char>(u & 0x7F);
    } else if (cp < 0x800) {
        // Two-byte form: 0xE9 splits into 3 and 0x29, giving the bytes C3 A9.
        text[0] = static_cast<char>(0xC0 | (u >> 6));
        text[1] = static_cast<char>(0x80 | (u & 0x3F));
    } else if (cp <= 0xFFFF) {
        text[0] = static_cast<char>(0xE0 | (u >> 12));
        text[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        text[2] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
        // Four-byte form: 0x1F600 gives F0 9F 98 80. The mask drops bits above the 21 that fit,
        // which keeps the lead byte well formed.
        text[0] = static_cast<char>(0xF0 | ((u >> 18) & 0x07));
        text[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        text[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        text[3] = static_cast<char>(0x80 | (u & 0x3F));
    }
    Result_SetString(result, text);
}

ZT_BUILTIN(F_AnsiChar)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Writes one raw byte and no UTF-8 sequence. Only the low eight bits count: 300 gives 44, and
    // 0 gives an empty string.
    const char text[2] = {static_cast<char>(ZTGetInt32(args, 0) & 0xFF), '\0'};
    Result_SetString(result, text);
}

ZT_BUILTIN(F_Ord)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* text = ZTGetString(args, 0);
    // An empty text gives 0 without being decoded.
    Result_SetReal(result, *text == '\0' ? 0.0 : static_cast<double>(utf8_get_char(text)));
}

// ---------------------------------------------------------------------------
// Splitting

namespace {

// Splits text into pieces at the delimiters that match(p, left) finds: it
// gives the matched length, 0 for no match at p, or -1 when no delimiter
// fits in the left bytes (the scan ends). The pieces go into the result.
template <typename Match> void Split(RValue& result, const char* text, const SplitOptions& options, Match&& match)
{
    // Pieces are positions inside text, which therefore has to stay alive until StorePieces has
    // copied them.
    std::vector<std::pair<const char*, size_t>> pieces;
    const char* end = text + std::strlen(text);
    const char* pieceStart = text;
    const char* p = text;
    double found = 0;
    // The maximum ends the search but not the output: "a,b,c" with a maximum of 1 gives "a" and
    // "b,c".
    while (found < options.maximum && p < end) {
        const long matched = match(p, static_cast<size_t>(end - p));
        if (matched < 0) break;
        if (matched == 0) {
            // Moves on by a whole character, so a match is never tried from the middle of one.
            p = NextChar(p);
            continue;
        }
        AddPiece(pieces, pieceStart, p, options.removeEmpty);
        // Matches do not overlap: "aaa" split by "aa" gives an empty piece and "a".
        p += matched;
        pieceStart = p;
        // Counted even when the piece before the delimiter was empty and left out, so removeEmpty
        // does not allow more cuts.
        ++found;
    }
    // The rest after the last cut is always offered as a piece. An empty text thus gives one empty
    // string, or an empty array with removeEmpty.
    AddPiece(pieces, pieceStart, end, options.removeEmpty);
    StorePieces(result, pieces);
}

}  // namespace

ZT_BUILTIN(F_StringSplit)
{
    // Made before the argument check, so too few arguments still leave an empty array.
    Result_NewArray(result);
    if (ZTTooFewArgs(argc, 2)) return;
    const char* text = ZTGetString(args, 0);
    const char* delimiter = ZTGetString(args, 1);
    const SplitOptions options = ReadSplitOptions(argc, args);
    const size_t length = std::strlen(delimiter);
    // An empty delimiter would match with length 0, which Split reads as no match, so it is
    // handled up front.
    if (options.maximum <= 0.0 || length == 0) {
        SplitUnsplit(result, &args[0]);
        return;
    }
    Split(result, text, options, [delimiter, length](const char* p, size_t left) -> long {
        // The bytes left only shrink, so once the delimiter no longer fits the scan can end.
        if (left < length) return -1;
        return std::memcmp(p, delimiter, length) == 0 ? static_cast<long>(length) : 0;
    });
}

ZT_BUILTIN(F_StringSplitExt)
{
    Result_NewArray(result);
    if (argc < 2 || StringKindOf(&args[1]) != VALUE_ARRAY) {
        ZTError("string_split_ext :: argument 1 is not an array");
        return;
    }
    const char* text = ZTGetString(args, 0);
    const SplitOptions options = ReadSplitOptions(argc, args);
    if (options.maximum <= 0.0) {
        SplitUnsplit(result, &args[0]);
        return;
    }
    RefDynamicArrayOfRValue* list = args[1].pRefArray;
    const int listLength = list != nullptr && list->m_Array != nullptr ? list->m_length : 0;
    std::vector<std::pair<const char*, size_t>> delimiters;
    for (int i = 0; i < listLength; ++i) {
        const char* d = ZTGetString(&list->m_Array[i], 0);
        delimiters.emplace_back(d, std::strlen(d));
    }
    // The delimiters are tried in array order; the first that matches wins, not the longest.
    Split(result, text, options, [&delimiters](const char* p, size_t left) -> long {
        bool tried = false;
        for (const auto& [d, length] : delimiters) {
            // Empty delimiters are skipped, as are those longer than what is left, so memcmp stays
            // inside the text.
            if (length == 0 || length > left) continue;
            tried = true;
            // With "a" listed before "ab", the text "xaby" splits into "x" and "by".
            if (std::memcmp(p, d, length) == 0) return static_cast<long>(length);
        }
        // The scan ends only when no delimiter was short enough to try. An empty list ends it at
        // once and gives the whole text as one piece.
        return tried ? 0 : -1;
    });
}

// ---------------------------------------------------------------------------
// Joining

ZT_BUILTIN(F_StringJoin)
{
    // A delimiter with nothing to join gives an empty string and no error.
    if (argc < 2) {
        Result_SetString(result, "");
        return;
    }
    const char* delimiter = ZTGetString(args, 0);
    std::vector<const char*> texts;
    texts.reserve(static_cast<size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) texts.push_back(ZTGetString(args, i));
    Result_SetStringTaking(result, JoinTexts(texts, delimiter));
}

ZT_BUILTIN(F_StringJoinExt)
{
    if (argc < 2) {
        Result_SetString(result, "");
        return;
    }
    if (StringKindOf(&args[1]) != VALUE_ARRAY) {
        ZTError("string_build_ext :: argument 1 is not an array");
        return;
    }
    const char* delimiter = ZTGetString(args, 0);
    // The window's offset and length are the optional args[2] and args[3]. The object stays in
    // scope until the join is done, since the joined pointers depend on it.
    WindowValues window(args[1].pRefArray, argc, args, 2);
    Result_SetStringTaking(result, JoinTexts(window.Texts(), delimiter));
}

ZT_BUILTIN(F_StringConcat)
{
    if (argc < 1) {
        ZTError("string_contact :: needs at least 1 argument to operate on");
        return;
    }
    std::vector<const char*> texts;
    texts.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) texts.push_back(ZTGetString(args, i));
    Result_SetStringTaking(result, JoinTexts(texts, nullptr));
}

ZT_BUILTIN(F_StringConcatExt)
{
    if (argc < 1 || StringKindOf(&args[0]) != VALUE_ARRAY) {
        ZTError("string_build_ext :: argument 0 is not an array");
        return;
    }
    // There is no delimiter argument in this form, so the window's arguments begin at args[1].
    WindowValues window(args[0].pRefArray, argc, args, 1);
    Result_SetStringTaking(result, JoinTexts(window.Texts(), nullptr));
}

// ---------------------------------------------------------------------------
// Iterating characters

ZT_BUILTIN(F_StringForEach)
{
    // Set before any check or call, so the result is undefined however the visit ends.
    Result_SetUndefined(result);
    if (argc < 2 || !IsFunctionValue(&args[1])) {
        ZTError("array_foreach :: argument 1 is neither a method or a function");
        return;
    }
    const char* text = ZTGetString(args, 0);
    const int characters = utf8_strlen(text);
    // Positions are 1-based: p > 0 is character p - 1, a negative p counts from the end, 0 is the first.
    RValue first;
    // Without a position the visit starts at index 0.
    first.flags = 0;
    first.kind = VALUE_REAL;
    first.val = 0.0;
    if (argc > 2) {
        const double position = ZTGetReal(args, 2);
        // Position 3 becomes index 2, while -1 is passed on unchanged and stands for the last
        // character.
        first.val = position > 0.0 ? position - 1.0 : position;
    }
    int start, count, step;
    computeIterationValues(characters, &first, argc > 3 ? &args[3] : nullptr, start, count, step);
    if (count <= 0) return;

    // Only the sign of the step is used from here on; both loops move by one character per call.
    if (step > 0) {
        const char* p = SkipChars(text, start);
        // A call that threw ends the visit: its exception unwinds to its catch.
        for (int k = 0; k < count && *p != '\0' && !g_fDoExceptionUnwind; ++k) {
            CallWithCharacter(self, other, &args[1], p, start + k + 1);
            p = NextChar(p);
        }
        return;
    }
    // Backwards: a ring of the byte lengths of the characters before the start.
    std::vector<int> lengths(static_cast<size_t>(count));
    // UTF-8 is walked forwards here to learn the lengths needed for stepping back. Slot i % count
    // keeps only the last count lengths: with start 9 and count 3 the slots end up holding
    // characters 6, 7 and 8, and the walk back uses 8 and then 7.
    const char* p = text;
    for (int i = 0; i < start && *p != '\0'; ++i) {
        const char* next = NextChar(p);
        lengths[static_cast<size_t>(i % count)] = static_cast<int>(next - p);
        p = next;
    }
    for (int k = 0; k < count && !g_fDoExceptionUnwind; ++k) {
        const int index = start - k;
        CallWithCharacter(self, other, &args[1], p, index + 1);
        // Leaves before the slot below is computed, since index - 1 would be -1 and no character
        // lies before the first.
        if (index == 0) break;
        p -= lengths[static_cast<size_t>((index - 1) % count)];
    }
}
