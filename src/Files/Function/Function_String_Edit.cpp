// String search and editing built-ins: measuring, searching, cutting,
// editing, re-casing, filtering and trimming by character position.
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <vector>

#include "Files/Base/Text_Encoding.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Text.h"

namespace {

// Masks off the bits outside MASK_KIND_RVALUE, so flag bits stored beside the kind cannot spoil a
// comparison with VALUE_STRING.
inline uint32_t StringEditKindOf(const RValue* value) { return value->kind & MASK_KIND_RVALUE; }

// The longest text a string value can hold (its size field keeps bit 31 for a mark).
constexpr int64_t kMaxTextBytes = 0x7FFFFFFE;

// Byte offsets of every character start of text, then of the terminator.
std::vector<const char*> CharacterStarts(const char* text)
{
    std::vector<const char*> starts;
    const char* p = text;
    while (*p != '\0') {
        starts.push_back(p);
        p = NextChar(p);
    }
    // The terminator gets an entry too, so the list is never empty and holds one entry more than
    // there are characters: "abc" gives four. The entries are pointers into text and last only as
    // long as it does.
    starts.push_back(p);
    return starts;
}

// The length is a count of characters, not bytes. Callers measure sought once before they start,
// which spares a new measurement at each position.
inline bool MatchesAt(const char* at, const char* sought, int soughtChars)
{
    return utf8_strncmp(at, sought, soughtChars) == 0;
}

void AppendBytes(std::vector<char>& out, const char* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); }

void AppendCodePoint(std::vector<char>& out, unsigned cp)
{
    // utf8_add_char moves end past what it wrote, so end - encoded is the byte length. No
    // terminator is added, because the bytes go straight into a larger buffer.
    char encoded[8];
    char* end = encoded;
    utf8_add_char(&end, cp);
    AppendBytes(out, encoded, static_cast<size_t>(end - encoded));
}

// Copies the bytes into a ZTAlloc block with one extra byte for the terminator. The caller owns
// the block and normally hands it to Result_SetStringTaking, which also accepts the null returned
// when allocation fails.
char* BlockOf(const std::vector<char>& bytes)
{
    char* block = static_cast<char*>(ZTAlloc(bytes.size() + 1));
    if (block == nullptr) return nullptr;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = '\0';
    return block;
}

// Letters below 128 change by the plain character table, all others by the user's locale.
unsigned ChangeCase(unsigned cp, bool upper, locale_t locale)
{
    if (cp < 128) {
        // The two cases lie 32 apart: 'a' is 97 and becomes 65. Digits and punctuation fall
        // outside both ranges and pass through.
        if (upper) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
        return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    }
    // Without a locale there is no table for letters from 128 up, so they stay as they are.
    if (locale == static_cast<locale_t>(nullptr)) return cp;
    const auto wide = static_cast<wint_t>(cp);
    if (upper) return iswlower_l(wide, locale) ? static_cast<unsigned>(towupper_l(wide, locale)) : cp;
    return iswupper_l(wide, locale) ? static_cast<unsigned>(towlower_l(wide, locale)) : cp;
}

void CaseConvert(RValue& result, const char* text, bool upper)
{
    const locale_t locale = UserLocale();
    std::vector<char> out;
    // Only a first estimate, since a letter can take a different number of bytes in its other
    // case; the vector grows if needed.
    out.reserve(std::strlen(text));
    const char* p = text;
    while (*p != '\0') {
        const char* at = p;
        const unsigned cp = utf8_extract_char(&p);
        const unsigned changed = ChangeCase(cp, upper, locale);
        // An unchanged character is copied as its source bytes rather than encoded again, so a
        // malformed sequence comes out exactly as it went in.
        if (changed == cp)
            AppendBytes(out, at, static_cast<size_t>(p - at));
        else
            AppendCodePoint(out, changed);
    }
    Result_SetStringTaking(result, BlockOf(out));
}

// Separate bits, so that one call to Filter can ask for both kinds with an or.
enum FilterKind { kLetters = 1, kDigits = 2 };

void Filter(RValue& result, const char* text, int kinds)
{
    std::vector<char> out;
    const char* p = text;
    while (*p != '\0') {
        const unsigned cp = utf8_extract_char(&p);
        // Clearing bit 0x20 lays a-z over A-Z, so one range test covers both: 'a' is 97 and folds
        // to 65, while '{' is 123, folds to 91 and fails. Code points from 128 up stay above 90
        // after folding, so accented letters are dropped.
        const unsigned folded = cp & ~0x20u;
        const bool letter = (kinds & kLetters) != 0 && folded >= 65 && folded <= 90;
        const bool digit = (kinds & kDigits) != 0 && cp >= 48 && cp <= 57;
        // Whatever passed the tests is below 128, so a single byte holds it.
        if (letter || digit) out.push_back(static_cast<char>(cp));
    }
    Result_SetStringTaking(result, BlockOf(out));
}

// The end of text without its final run of white space.
const char* TrimmedEnd(const char* text)
{
    // A single forward pass: end moves up behind each character that is not white space, so inner
    // spaces are kept and a final run is left out. For "a b  " it stops after the b; for text made
    // only of spaces it stays at the start.
    const char* end = text;
    const char* p = text;
    while (*p != '\0') {
        const bool space = utf8_is_space(p);
        p = NextChar(p);
        if (!space) end = p;
    }
    return end;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

double ZTHVL_StringByteAt(const char* text, int index)
{
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // An empty text has no byte to clamp to.
    if (length == 0) return 0.0;
    // The index counts bytes from 1 and is clamped at both ends: for "abc", index 0 reads 'a' and
    // index 9 reads 'c', giving 99.
    int64_t i = index;
    if (i < 1) i = 1;
    if (i > static_cast<int64_t>(length)) i = static_cast<int64_t>(length);
    // The cast keeps bytes above 127 in the range 128 to 255 where char is signed.
    return static_cast<unsigned char>(text[i - 1]);
}

// Returns a zero-based character index, or -1 when nothing is found or when either text is null or
// empty.
int StringPos(const char* sought, const char* text)
{
    if (sought == nullptr || text == nullptr || *sought == '\0' || *text == '\0') return -1;
    const int n = utf8_strlen(sought);
    int index = 0;
    for (const char* p = text; *p != '\0'; p = NextChar(p), ++index)
        if (MatchesAt(p, sought, n)) return index;
    return -1;
}

// Cuts count characters from the caller's own writable block, with index counted from 1. The block
// is not reallocated, so the pointer stays valid; a null text or a range that starts outside it
// changes nothing.
void Delete(char*& text, int index, int count)
{
    if (text == nullptr || count <= 0 || index <= 0) return;
    const int length = utf8_strlen(text);
    if (index > length) return;
    // Limits the cut to what is left: for "hello" with index 4 and count 10, count becomes 5 - 4 +
    // 1 = 2. Comparing against a difference avoids the overflow that index + count could cause.
    if (count > length - index + 1) count = length - index + 1;
    char* from = const_cast<char*>(SkipChars(text, index - 1));
    // The tail and its destination can overlap, which is why it is shifted with memmove,
    // terminator included.
    const char* rest = SkipChars(from, count);
    // The bytes after the cut move down as they stand: decoding and writing
    // them again would turn a malformed sequence into a longer one (past the
    // end of the block) or an overlong zero into the terminator.
    std::memmove(from, rest, std::strlen(rest) + 1);
}

// Puts a slice of text into a new block, with start counted from 0. The old out is freed first, so
// it must be null or an owned block, and text must not point into it.
void String_Copy(char*& out, const char* text, int start, int count)
{
    ZTFree(out);
    const size_t bytes = text != nullptr ? std::strlen(text) : 0;
    // Sized for the whole source, which is the most a slice can need.
    out = static_cast<char*>(ZTAlloc(bytes + 1));
    if (out == nullptr) return;
    // Makes the block a valid empty string before the early return below.
    out[0] = '\0';
    if (text == nullptr || count <= 0) return;
    if (start < 0) start = 0;
    // Neither start nor count is compared with the length, so both skips depend on SkipChars
    // stopping at the terminator.
    const char* from = SkipChars(text, start);
    const char* to = SkipChars(from, count);
    std::memcpy(out, from, static_cast<size_t>(to - from));
    out[to - from] = '\0';
}

void String_Add(char*& out, const char* text)
{
    // The join reads the old out, so it has to come before the free.
    char* joined = ZTHVL_AddString(out, text);
    ZTFree(out);
    out = joined;
}

// Stores a new block in out without freeing what was there, so callers must pass a pointer that
// owns nothing. With a null text out is left untouched.
void StringReplace(char*& out, const char* text, const char* sought, const char* replacement, bool all)
{
    ZT_ASSERT(text != nullptr);
    if (text == nullptr) return;
    const size_t soughtLength = sought != nullptr ? std::strlen(sought) : 0;
    // An empty sought would match everywhere without moving p forward, and replacing all would
    // never end; a plain copy is returned instead.
    if (soughtLength == 0) {
        out = ZTStrDup(text);
        return;
    }
    const size_t replacementLength = replacement != nullptr ? std::strlen(replacement) : 0;
    std::vector<char> built;
    built.reserve(std::strlen(text));
    const char* p = text;
    while (*p != '\0') {
        // The comparison is by bytes, with soughtLength as a byte count, unlike the searches that
        // go through MatchesAt.
        if (std::strncmp(p, sought, soughtLength) == 0) {
            AppendBytes(built, replacement, replacementLength);
            // Resumes behind the whole match and never searches the replacement, so matches do not
            // overlap: replacing "aa" with "b" in "aaa" gives "ba".
            p += soughtLength;
            if (!all) {
                AppendBytes(built, p, std::strlen(p));
                break;
            }
            continue;
        }
        // Unmatched characters are kept byte for byte, malformed ones too.
        const char* at = p;
        utf8_extract_char(&p);
        AppendBytes(built, at, static_cast<size_t>(p - at));
    }
    out = BlockOf(built);
}

// Only moves the caller's pointer forward; nothing is allocated, and the result still points into
// the original text.
void String_Trim_Start(const char*& text)
{
    while (*text != '\0' && utf8_is_space(text)) text = NextChar(text);
}

// Turns the byte position found by TrimmedEnd into a character count, because String_Copy measures
// in characters. That call also frees the previous out.
void String_Trim_End(char*& out, const char*& text)
{
    const char* end = TrimmedEnd(text);
    int characters = 0;
    for (const char* p = text; p < end; p = NextChar(p)) ++characters;
    String_Copy(out, text, 0, characters);
}

// ---------------------------------------------------------------------------
// Measuring and searching

ZT_BUILTIN(F_StringLength)
{
    // With too few arguments the function leaves before it writes to result; the other built-ins
    // here begin the same way.
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, utf8_strlen(ZTGetString(args, 0)));
}

ZT_BUILTIN(F_StringByteLength)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Counts bytes, so a two-byte character such as é adds 2 here but 1 in F_StringLength.
    Result_SetReal(result, static_cast<double>(std::strlen(ZTGetString(args, 0))));
}

ZT_BUILTIN(F_StringPos)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* sought = ZTGetString(args, 0);
    const char* text = ZTGetString(args, 1);
    // Adding 1 turns the zero-based index into a script position and the -1 of a miss into 0.
    Result_SetReal(result, StringPos(sought, text) + 1);
}

// start is the number of characters to skip, so a search can resume from the previous answer:
// looking for "a" in "abcabc" with start 1 skips the first one and returns 4.
ZT_BUILTIN(F_StringPosExt)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* sought = ZTGetString(args, 0);
    const char* text = ZTGetString(args, 1);
    const int start = ZTGetInt32(args, 2);
    Result_SetReal(result, 0.0);
    if (start < 0) return;
    const int n = utf8_strlen(sought);
    const char* p = text;
    int position = 0;
    while (position < start && *p != '\0') {
        p = NextChar(p);
        ++position;
    }
    // The text ended before start was reached, so the 0 set above stands.
    if (position < start) return;
    for (; *p != '\0'; p = NextChar(p), ++position) {
        if (MatchesAt(p, sought, n)) {
            // Writing val alone is enough, since Result_SetReal has already made the result a
            // real.
            result.val = position + 1;
            return;
        }
    }
}

ZT_BUILTIN(F_StringLastPos)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* sought = ZTGetString(args, 0);
    const char* text = ZTGetString(args, 1);
    Result_SetReal(result, 0.0);
    const std::vector<const char*> starts = CharacterStarts(text);
    const int n = utf8_strlen(sought);
    // The last entry is the terminator, so the last character sits at size - 2. An empty text
    // starts at -1 and skips the loop.
    for (int i = static_cast<int>(starts.size()) - 2; i >= 0; --i) {
        if (MatchesAt(starts[static_cast<size_t>(i)], sought, n)) {
            result.val = i + 1;
            return;
        }
    }
}

ZT_BUILTIN(F_StringLastPosExt)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* sought = ZTGetString(args, 0);
    const char* text = ZTGetString(args, 1);
    const int start = ZTGetInt32(args, 2);
    Result_SetReal(result, 0.0);
    if (start <= 0) return;
    const std::vector<const char*> starts = CharacterStarts(text);
    const int length = static_cast<int>(starts.size()) - 1;
    const int n = utf8_strlen(sought);
    if (n > length) return;
    // The last position where sought still fits: 6 characters and a sought of 2 give 5, which a
    // start of 3 lowers to 3. With an empty sought this can be length + 1, which is the
    // terminator's entry and still inside starts.
    int position = length - n + 1;
    if (start < position) position = start;
    for (; position >= 1; --position) {
        if (MatchesAt(starts[static_cast<size_t>(position - 1)], sought, n)) {
            result.val = position;
            return;
        }
    }
}

ZT_BUILTIN(F_StringCount)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* sought = ZTGetString(args, 0);
    const char* text = ZTGetString(args, 1);
    Result_SetReal(result, 0.0);
    // Looking for "aa" in "aaa" gives 2, one match at each of the first two characters.
    const int n = utf8_strlen(sought);
    int count = 0;
    // After a match the search resumes one character after its start, so
    // overlapping occurrences count.
    for (const char* p = text; *p != '\0'; p = NextChar(p))
        if (MatchesAt(p, sought, n)) ++count;
    result.val = count;
}

// ---------------------------------------------------------------------------
// Reading by position

ZT_BUILTIN(F_StringCopy)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* text = ZTGetString(args, 0);
    int index = ZTGetInt32(args, 1);
    const int count = ZTGetInt32(args, 2);
    // Raising the index does not shorten count: index -2 with count 3 returns the first three
    // characters.
    if (index < 1) index = 1;
    // Must start out null, because String_Copy frees whatever it is handed.
    char* copy = nullptr;
    String_Copy(copy, text, index - 1, count);
    Result_SetStringTaking(result, copy);
}

ZT_BUILTIN(F_StringCharAt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* text = ZTGetString(args, 0);
    int index = ZTGetInt32(args, 1);
    if (index <= 0) index = 1;
    const char* at = SkipChars(text, index - 1);
    // A position past the end gives an empty string, not an error.
    if (*at == '\0') {
        Result_SetString(result, "");
        return;
    }
    char encoded[8];
    char* end = encoded;
    utf8_add_char(&end, utf8_get_char(at));
    *end = '\0';
    Result_SetString(result, encoded);
}

ZT_BUILTIN(F_StringOrdAt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* text = ZTGetString(args, 0);
    int index = ZTGetInt32(args, 1);
    // The answer for an empty text or a position past the end, set first so that the early return
    // needs nothing more.
    Result_SetReal(result, -1.0);
    if (index <= 0) index = 1;
    const char* at = SkipChars(text, index - 1);
    if (*at == '\0') return;
    result.val = utf8_get_char(at);
}

ZT_BUILTIN(F_StringByteAt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* text = ZTGetString(args, 0);
    Result_SetReal(result, ZTHVL_StringByteAt(text, ZTGetInt32(args, 1)));
}

ZT_BUILTIN(F_StringSetByteAt)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* text = ZTGetString(args, 0);
    const int index = ZTGetInt32(args, 1);
    const int byte = ZTGetInt32(args, 2);
    // The change is made in a copy, so the argument keeps its text.
    char* copy = ZTStrDup(text);
    const size_t length = std::strlen(text);
    // Testing index >= 1 first keeps a negative index from becoming a huge size_t.
    const bool inside = index >= 1 && static_cast<size_t>(index) <= length;
    // Only the low eight bits are stored, so 300 writes 44.
    if (inside && copy != nullptr) copy[index - 1] = static_cast<char>(byte & 0xFF);
    // Outside the range the result is the unchanged copy, set before the error is raised.
    Result_SetStringTaking(result, copy);
    if (!inside) ZTError("string_set_byte_at : index beyond end of string");
}

// ---------------------------------------------------------------------------
// Editing

ZT_BUILTIN(F_StringDelete)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // Delete works in place and therefore gets a copy. It also passes over a null, which
    // Result_SetStringTaking then turns into an empty string.
    char* copy = ZTStrDup(ZTGetString(args, 0));
    const int index = ZTGetInt32(args, 1);
    const int count = ZTGetInt32(args, 2);
    Delete(copy, index, count);
    Result_SetStringTaking(result, copy);
}

ZT_BUILTIN(F_StringInsert)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* sought = ZTGetString(args, 0);
    const char* text = ZTGetString(args, 1);
    const int index = ZTGetInt32(args, 2);
    const int length = utf8_strlen(text);
    // The number of characters that stay in front of the insertion: for "abc" and index 2 it is 1,
    // so the new text lands between a and b. An index below 1 inserts at the front, one past the
    // end appends.
    int keep = index < 1 ? 0 : index - 1;
    if (keep > length) keep = length;
    const char* split = SkipChars(text, keep);
    std::vector<char> built;
    AppendBytes(built, text, static_cast<size_t>(split - text));
    AppendBytes(built, sought, std::strlen(sought));
    AppendBytes(built, split, std::strlen(split));
    Result_SetStringTaking(result, BlockOf(built));
}

namespace {

void Replace(RValue& result, RValue* args, bool all)
{
    const char* text = ZTGetString(args, 0);
    const char* sought = ZTGetString(args, 1);
    const char* replacement = ZTGetString(args, 2);
    // Starts null because StringReplace overwrites the pointer without freeing it.
    char* replaced = nullptr;
    StringReplace(replaced, text, sought, replacement, all);
    Result_SetStringTaking(result, replaced);
}

}  // namespace

ZT_BUILTIN(F_StringReplace)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Replace(result, args, false);
}

ZT_BUILTIN(F_StringReplaceAll)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Replace(result, args, true);
}

ZT_BUILTIN(F_StringLower)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CaseConvert(result, ZTGetString(args, 0), false);
}

ZT_BUILTIN(F_StringUpper)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CaseConvert(result, ZTGetString(args, 0), true);
}

ZT_BUILTIN(F_StringRepeat)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* text = ZTGetString(args, 0);
    const int count = ZTGetInt32(args, 1);
    if (count <= 0) {
        Result_SetString(result, "");
        return;
    }
    const auto length = static_cast<int64_t>(std::strlen(text));
    // The size is counted in 64 bits: a product past the largest text is refused, never wrapped.
    const int64_t bytes = int64_t{count} * length;
    if (bytes > kMaxTextBytes) {
        Result_SetString(result, "");
        ZTError("string_repeat :: the result would be longer than %lld bytes", static_cast<long long>(kMaxTextBytes));
        return;
    }
    char* block = static_cast<char*>(ZTAlloc(static_cast<size_t>(bytes) + 1));
    if (block == nullptr) {
        Result_SetString(result, "");
        return;
    }
    // length is 64 bits wide, so i * length is computed without wrapping as well.
    for (int i = 0; i < count; ++i) std::memcpy(block + i * length, text, static_cast<size_t>(length));
    block[bytes] = '\0';
    Result_SetStringTaking(result, block);
}

ZT_BUILTIN(F_StringLetters)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Filter(result, ZTGetString(args, 0), kLetters);
}

ZT_BUILTIN(F_StringDigits)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Filter(result, ZTGetString(args, 0), kDigits);
}

ZT_BUILTIN(F_StringLettersDigits)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Filter(result, ZTGetString(args, 0), kLetters | kDigits);
}

ZT_BUILTIN(F_StringHashToNewline)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Filled only when the argument is not a string; this function owns the block.
    char* rendered = nullptr;
    const char* text;
    if (StringEditKindOf(&args[0]) == VALUE_STRING) {
        text = ZTGetString(args, 0);
    } else {
        GetTextFromArg(&args[0], 1024, &rendered);
        text = rendered != nullptr ? rendered : "";
    }
    std::vector<char> built;
    // True only right after a backslash. "a#b" becomes a, carriage return, line feed, b, whereas
    // "a\#b" comes out unchanged, with its backslash kept.
    bool escaped = false;
    const char* p = text;
    while (*p != '\0') {
        const char* at = p;
        const unsigned cp = utf8_extract_char(&p);
        if (cp == '\\') {
            built.push_back('\\');
            escaped = true;
        } else if (cp == '#') {
            if (escaped) {
                built.push_back('#');
            } else {
                built.push_back('\r');
                built.push_back('\n');
            }
            escaped = false;
        } else {
            AppendBytes(built, at, static_cast<size_t>(p - at));
            escaped = false;
        }
    }
    // text may point into rendered, so the free has to wait until the loop has copied everything.
    ZTFree(rendered);
    Result_SetStringTaking(result, BlockOf(built));
}

// ---------------------------------------------------------------------------
// Trimming, prefixes and suffixes

ZT_BUILTIN(F_StringTrimStart)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* text = ZTGetString(args, 0);
    String_Trim_Start(text);
    Result_SetString(result, text);
}

ZT_BUILTIN(F_StringTrimEnd)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* text = ZTGetString(args, 0);
    char* trimmed = nullptr;
    String_Trim_End(trimmed, text);
    Result_SetStringTaking(result, trimmed);
}

ZT_BUILTIN(F_StringTrim)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* text = ZTGetString(args, 0);
    // Moving the start costs no allocation, so the end trim makes the only block and copies just
    // the remaining text.
    String_Trim_Start(text);
    char* trimmed = nullptr;
    String_Trim_End(trimmed, text);
    Result_SetStringTaking(result, trimmed);
}

ZT_BUILTIN(F_StringStartsWith)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* text = ZTGetString(args, 0);
    const char* prefix = ZTGetString(args, 1);
    const int textChars = utf8_strlen(text);
    const int prefixChars = utf8_strlen(prefix);
    Result_SetBool(result, prefixChars <= textChars && MatchesAt(text, prefix, prefixChars));
}

ZT_BUILTIN(F_StringEndsWith)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* text = ZTGetString(args, 0);
    const char* suffix = ZTGetString(args, 1);
    const int textChars = utf8_strlen(text);
    const int suffixChars = utf8_strlen(suffix);
    // Keeps the skip count below from going negative.
    if (suffixChars > textChars) {
        Result_SetBool(result, false);
        return;
    }
    // Compares only the last suffixChars characters: for "hello" and "lo" it skips 5 - 2 = 3 and
    // compares from there.
    Result_SetBool(result, MatchesAt(SkipChars(text, textChars - suffixChars), suffix, suffixChars));
}
