// Right-to-left lines as the panels draw them: Arabic letters in the forms
// that join them, then every line in the order it is drawn from the left.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "macos/ZTPanelBidi.h"
#include "macos/ZTPanelGlyphs.h"

namespace panel_bidi {

namespace {

std::vector<uint32_t> CodePoints(const std::string& text)
{
    std::vector<uint32_t> points;
    for (const char* p = text.c_str(); *p != '\0';) points.push_back(ZTPanelGlyphs_NextCodePoint(p));
    return points;
}

TEST(PanelBidi, ALineIsDrawnInTheOrderItReads)
{
    struct Case {
        const char* logical;
        const char* visual;
        bool rightToLeft;
    };
    const Case kCases[] = {
        {"abc, def", "abc, def", false},
        {"abc \u05D0\u05D1\u05D2 def", "abc \u05D2\u05D1\u05D0 def", false},
        {"\u05D0\u05D1\u05D2 abc \u05D3\u05D4\u05D5", "\u05D5\u05D4\u05D3 abc \u05D2\u05D1\u05D0", true},
        // Numbers read from the left inside right-to-left text, and after left-to-right text.
        {"\u05D0\u05D1\u05D2 123 \u05D3\u05D4\u05D5", "\u05D5\u05D4\u05D3 123 \u05D2\u05D1\u05D0", true},
        {"12.5 \u05D0\u05D1", "\u05D1\u05D0 12.5", true},
        {"abc 12 \u05D0\u05D1", "abc 12 \u05D1\u05D0", false},
        {"\u0627 12", "12 \u0627", true},
        // Brackets mirror in right-to-left runs; marks stay after their base.
        {"\u05D0(\u05D1)", "(\u05D1)\u05D0", true},
        {"\u05D0\u05B8\u05D1", "\u05D1\u05D0\u05B8", true},
        {"\u05D0\u0E31\u05D1", "\u05D1\u05D0\u0E31", true},
        // Letters of any script read from the left, the letterlike symbols too.
        {"\u05D0 \u2160\u2161 \u05D1", "\u05D1 \u2160\u2161 \u05D0", true},
        // Blanks that end a right-to-left line stand at its left.
        {"\u05D0\u05D1 ", " \u05D1\u05D0", true},
        {"", "", false},
    };
    for (const Case& c : kCases) {
        std::vector<uint32_t> line = CodePoints(c.logical);
        EXPECT_EQ(ZTPanelBidi_Reorder(line), c.rightToLeft) << c.logical;
        EXPECT_EQ(line, CodePoints(c.visual)) << c.logical;
    }
}

TEST(PanelBidi, ArabicLettersTakeTheFormsThatJoinThem)
{
    struct Case {
        const char* text;
        std::vector<uint32_t> shaped;
    };
    const std::vector<Case> kCases = {
        // Initial, medial and final forms; a mark between letters is passed over.
        {"\u0628\u064A\u062A", {0xFE91, 0xFEF4, 0xFE96}},
        {"\u0628\u064E\u062A", {0xFE91, 0x064E, 0xFE96}},
        // Letters that join only the one before them break the word's joins.
        {"\u062F\u0627\u0631", {0x062F, 0x0627, 0x0631}},
        {"\u0628\u0627\u0628", {0xFE91, 0xFE8E, 0x0628}},
        // Lam and alef are one ligature, final after a letter that joins it.
        {"\u0633\u0644\u0627\u0645", {0xFEB3, 0xFEFC, 0x0645}},
        {"\u0644\u0627", {0xFEFB}},
        // The tatweel joins; other scripts and blanks do not.
        {"\u0640\u0628", {0x0640, 0xFE90}},
        {"\u0628 \u0628", {0x0628, ' ', 0x0628}},
        {"\u05D0\u05D1", {0x05D0, 0x05D1}},
    };
    for (const Case& c : kCases) {
        std::vector<uint32_t> line = CodePoints(c.text);
        ZTPanelBidi_Shape(line);
        EXPECT_EQ(line, c.shaped) << c.text;
    }
}

}  // namespace

}  // namespace panel_bidi
