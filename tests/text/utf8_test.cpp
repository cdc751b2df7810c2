/*
 * Pins the exact results of the UTF-8, wide text, Base64 and small text helpers, including their
 * behaviour on malformed or cut-short input and on tight buffers. Encode turns code points into
 * input bytes, while the expected bytes are written out by hand. The Base64 tests fill their
 * output beforehand, so a byte written too far or not at all shows up. Returned memory follows
 * different rules: some results are released through MemoryManager::Free, one through ZTFree, and
 * DecodeString's results live in buffers that are reused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

namespace {

// U+00E9 (2 bytes), U+20AC (3 bytes), U+1F600 (4 bytes).
const char kE[] = "\xC3\xA9";
const char kEuro[] = "\xE2\x82\xAC";
const char kGrin[] = "\xF0\x9F\x98\x80";

// The length comes from how far utf8_add_char moved the cursor, not from a terminator. Eight bytes
// leave room to spare for the longest form, four bytes.
std::string Encode(unsigned cp)
{
    char buffer[8] = {};
    char* cursor = buffer;
    utf8_add_char(&cursor, cp);
    return std::string(buffer, size_t(cursor - buffer));
}

}  // namespace

TEST(Utf8, EncodesAndDecodesEachLength)
{
    struct Case {
        unsigned cp;
        std::string bytes;
    };
    // The rows sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
    // and 0x10000, then the last code point, 0x10FFFF.
    const Case cases[] = {
        {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0xE9, kE}, {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"}, {0x20AC, kEuro}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, kGrin}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(Encode(c.cp), c.bytes);
        EXPECT_EQ(utf8_char_size(c.cp), int(c.bytes.size()));
        EXPECT_EQ(utf8_char_sizeW(int(c.cp)), int(c.bytes.size()));
        EXPECT_EQ(utf8_get_char(c.bytes.c_str()), c.cp);
        EXPECT_EQ(utf8_get_charW(c.bytes.c_str()), c.cp);
        const char* cursor = c.bytes.c_str();
        EXPECT_EQ(utf8_extract_char(&cursor), c.cp);
        EXPECT_EQ(cursor, c.bytes.c_str() + c.bytes.size());
    }
}

TEST(Utf8, LeadBytesAloneDecideTheLength)
{
    // 0xF8 has bit 5 set: three bytes for the plain decoder, four for the W form.
    const char text[] = "\xF8\x81\x82\x83Z";
    const char* cursor = text;
    // The low four bits of 0xF8 give 8, and the next two bytes give 1 and 2, so the result is
    // 0x8042. The cursor then rests on 0x83, in the middle of what the W form reads as one
    // character.
    EXPECT_EQ(utf8_extract_char(&cursor), (0x8u << 12) | (0x1u << 6) | 0x2u);
    EXPECT_EQ(cursor, text + 3);
    // Here only the low three bits of 0xF8 count, and they are 0; the following bytes give 1, 2
    // and 3, which makes 0x1083.
    EXPECT_EQ(utf8_get_charW(text), (0x0u << 18) | (0x1u << 12) | (0x2u << 6) | 0x3u);
    // A stray continuation byte starts a two-byte character.
    EXPECT_EQ(utf8_strlen("\x85" "AB"), 2);
}

TEST(Utf8, SequencesCutShortStopAtTheTerminator)
{
    // Each text ends before its lead byte's sequence is complete. A decoder that trusted the lead
    // byte alone would step over the terminator, and the loop below would read on past the string.
    const char* texts[] = {"\xE2", "\xF0\x9F", "a\xF0\x9F\x98", "\xC3"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const char* cursor = text;
        while (*cursor) utf8_extract_char(&cursor);
        EXPECT_EQ(cursor, text + std::strlen(text));
        EXPECT_GE(utf8_strlen(text), 1);
        EXPECT_EQ(utf8_strcmp(text, text), 0);
    }
}

TEST(Utf8, LengthCopyAndComparisons)
{
    const std::string mixed = std::string("A") + kE + kGrin;
    EXPECT_EQ(utf8_strlen(mixed.c_str()), 3);
    EXPECT_EQ(utf8_strlen(""), 0);
    char copy[16];
    EXPECT_EQ(utf8_strcpy(copy, mixed.c_str()), copy);
    EXPECT_STREQ(copy, mixed.c_str());

    struct Case {
        std::string a, b;
        int cmp, icmp;
    };
    // The result is the difference of the first two code points that differ, not just a sign, and
    // the terminator counts as 0. So "ab" against "abc" gives 0 - 'c'.
    const Case cases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "abd", 'c' - 'd', 'c' - 'd'},
        {"ab", "abc", -'c', -'c'},
        {"ABC", "abc", 'A' - 'a', 0},
        {std::string("a") + kE, "a", 0xE9, 0xE9},
        {kEuro, kE, 0x20AC - 0xE9, 0x20AC - 0xE9},
        // Only ASCII letters match across case.
        {"\xC3\x89", kE, 0xC9 - 0xE9, 0xC9 - 0xE9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(utf8_strcmp(c.a.c_str(), c.b.c_str()), c.cmp);
        EXPECT_EQ(utf8_stricmp(c.a.c_str(), c.b.c_str()), c.icmp);
    }

    const std::string word = std::string("d") + kE + "j" + kE;
    const std::string prefix = std::string("d") + kE;
    // The count is in characters, not bytes: 2 covers all three bytes of the prefix. With 3, 'j'
    // meets the prefix's terminator and the texts differ.
    EXPECT_EQ(utf8_strncmp(word.c_str(), prefix.c_str(), 2), 0);
    EXPECT_NE(utf8_strncmp(word.c_str(), prefix.c_str(), 3), 0);
    EXPECT_EQ(utf8_strncmp("ab", "ab", 5), 0);
    EXPECT_EQ(utf8_strncmp("abc", "xyz", 0), 0);
}

TEST(Utf8, SearchesFindCharacterPositions)
{
    const std::string text = std::string("a") + kE + "a" + kE;
    const char* t = text.c_str();
    // Offsets are in bytes: the letters start at 0, 1, 3 and 4, and the terminator is at 6. A
    // match on the first code point is enough, even if the second occurs nowhere; searching for 0
    // finds the terminator.
    EXPECT_EQ(utf8_strrchr(t, 0xE9, 0xE9), t + 4);
    EXPECT_EQ(utf8_strrchr(t, 'a', 0x1234), t + 3);
    EXPECT_EQ(utf8_strrchr(t, 0, 0), t + text.size());
    EXPECT_EQ(utf8_strrchr(t, 'z', 'y'), nullptr);
    EXPECT_EQ(utf8_strrchr("", 'z', 'y'), nullptr);

    EXPECT_EQ(utf8_strstr(t, (std::string(kE) + "a").c_str()), t + 1);
    EXPECT_EQ(utf8_strstr(t, kE), t + 1);
    EXPECT_EQ(utf8_strstr(t, ""), t);
    // Unlike strstr, an empty text gives null even for an empty search string.
    EXPECT_EQ(utf8_strstr("", ""), nullptr);
    EXPECT_EQ(utf8_strstr(t, "aa"), nullptr);
    EXPECT_EQ(utf8_strstr("ab", "abc"), nullptr);
}

TEST(Utf8, WhiteSpace)
{
    // Wider than Unicode's White_Space property: 0x180E, 0x200B, 0x200D, 0x2060 and 0xFEFF count
    // as well. The second list holds close neighbours such as 0x08, 0x0E and 0x200E to fix the
    // edges.
    const unsigned spaces[] = {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x180E, 0x2000, 0x200B, 0x200D,
                               0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF};
    const unsigned others[] = {0x08, 0x0E, 'a', 0x200E, 0x2027, 0x202A, 0x1F600};
    for (unsigned cp : spaces) EXPECT_TRUE(utf8_is_space(Encode(cp).c_str())) << std::hex << cp;
    for (unsigned cp : others) EXPECT_FALSE(utf8_is_space(Encode(cp).c_str())) << std::hex << cp;
}

TEST(WideText, WidenWithSignAndNarrowToLowBytes)
{
    uint16_t* wide = ASCIIToUnicode("A\xE9z");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0x41);
    // The byte is widened as a signed value: 0xE9 is -23, which becomes 0xFFE9. Narrowing keeps
    // the low byte, so the round trip still gives 0xE9.
    EXPECT_EQ(wide[1], 0xFFE9);
    EXPECT_EQ(wide[2], 0x7A);
    EXPECT_EQ(wide[3], 0);
    char* narrow = UnicodeToASCII(reinterpret_cast<const char*>(wide));
    EXPECT_STREQ(narrow, "A\xE9z");
    MemoryManager::Free(narrow);
    MemoryManager::Free(wide);

    const unsigned units[] = {5, 6, 0x1F600, 0, 9};
    EXPECT_EQ(ztwcslen(units), 3);
}

TEST(Base64, EncodesWithPadding)
{
    struct Case {
        std::string bytes, text;
    };
    // Covers zero, one and two bytes left over after groups of three, which need no, two and one
    // padding characters. The last row holds a zero byte, so its length is given explicitly.
    const Case cases[] = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"hello world", "aGVsbG8gd29ybGQ="},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        std::memset(out, '#', sizeof out);
        base64_encode(c.bytes.data(), unsigned(c.bytes.size()), out, sizeof out);
        EXPECT_STREQ(out, c.text.c_str());
        EXPECT_EQ(base64_decoded_length(c.text.c_str()), int(c.bytes.size()));

        char back[64];
        std::memset(back, '#', sizeof back);
        base64_decode(c.text.c_str(), sizeof back, back, true);
        EXPECT_EQ(std::string(back, c.bytes.size()), c.bytes);
        EXPECT_EQ(back[c.bytes.size()], '\0');
    }
}

TEST(Base64, TooSmallAnOutputIsAnErrorAndWritesNothing)
{
    // Must exist before the call so that the reported error lands in it.
    ZTErrorCapture capture;
    // Three bytes encode to four characters, and the terminator needs a fifth, so a buffer of four
    // is refused.
    char out[4] = {'x', 'x', 'x', 'x'};
    base64_encode("abc", 3, out, sizeof out);
    EXPECT_EQ(std::string(out, 4), "xxxx");
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0],
              "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 4, buffer size 4\n");
}

TEST(Base64, DecodingStopsAtTheFirstForeignCharacterAndNeverOverruns)
{
    struct Case {
        const char* text;
        unsigned long size;
        bool terminate;
        std::string expected;   // the bytes written, then '#' for untouched ones
    };
    // The size limits the bytes written, even within a group: "TWFuTWFu" into 4 stops after
    // "ManM". For "TWE=" into 2 the terminator takes the place of the second decoded byte, while 3
    // has room for both. In "T$Fu" only six bits arrive before the foreign character, too few for
    // a byte, so nothing is written.
    const Case cases[] = {
        {"TWFu\nTWFu", 8, false, "Man#####"},
        {"TWFuTWFu", 8, false, "ManMan##"},
        {"TWFuTWFu", 4, false, "ManM"},
        {"TWFuTWFu", 4, true, "ManM"},
        {"TWE=", 2, true, std::string("M\0", 2)},
        {"TWE=", 3, true, std::string("Ma\0", 3)},
        {"TWE", 3, false, "Ma#"},
        {"TQ", 1, false, "M"},
        {"TQ", 1, true, std::string(1, '\0')},
        {"TWFu", 0, true, ""},
        {"T$Fu", 4, false, "####"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.size));
        char out[16];
        std::memset(out, '#', sizeof out);
        base64_decode(c.text, c.size, out, c.terminate);
        EXPECT_EQ(std::string(out, c.expected.size()), c.expected);
        // The first byte beyond the stated size must keep its filler.
        EXPECT_EQ(out[c.size], '#');
    }
    EXPECT_EQ(base64_decoded_length("QQ=="), 1);
    EXPECT_EQ(base64_decoded_length(""), 0);
    // Missing padding is accepted: four characters give three bytes, and the remaining two give
    // one more.
    EXPECT_EQ(base64_decoded_length("TWFuTQ"), 4);
}

TEST(TextHelpers, UrlEncodingQuotesAndBlanks)
{
    char* encoded = urlEncode((std::string("a b") + kE + "~-._/").c_str());
    EXPECT_STREQ(encoded, "a%20b%C3%A9~-._%2F");
    ZTFree(encoded);
    // Empty input gives null, not an empty string, so callers must allow for it.
    EXPECT_EQ(urlEncode(""), nullptr);

    char quoted[] = "say \"hi\"";
    // Each quote becomes a blank, so the length does not change.
    EXPECT_STREQ(RemoveQuotes(quoted), "say  hi ");

    const char text[] = "  \t x";
    EXPECT_EQ(findfirstnonspace(text, 1, 100), text + 4);
    // When the limit ends the scan, the result may still point at a blank, here the tab.
    EXPECT_EQ(findfirstnonspace(text, 1, 2), text + 2);
    EXPECT_EQ(findfirstnonspace(text, 2, 100), text + 4);
}

TEST(TextHelpers, ScrambledTextsRotateThroughFourBuffers)
{
    std::string scrambled = "dose";
    // XOR undoes itself, so applying the key here lets DecodeString restore the word. No letter
    // may equal the key, or the scrambled text would end early.
    for (char& c : scrambled) c = char(static_cast<unsigned char>(c) ^ DECODE_STRING_KEY);
    const char* first = DecodeString(scrambled.c_str());
    EXPECT_STREQ(first, "dose");
    const char* others[3];
    // Three more calls use up the other buffers and leave the first result intact. The next call
    // returns to the first buffer, so a result must be used or copied before the fourth call after
    // it.
    for (const char*& p : others) p = DecodeString("");
    EXPECT_STREQ(first, "dose");
    EXPECT_NE(others[0], first);
    EXPECT_EQ(DecodeString(scrambled.c_str()), first);

    const std::string longText(5000, 'x');
    // Longer text is cut to 4095 characters plus the terminator.
    EXPECT_EQ(std::strlen(DecodeString(longText.c_str())), 4095u);
}
