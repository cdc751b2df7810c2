// What the panels show of the UTF-8 texts they are handed: every character a
// glyph of its own, from the compiled-in font or a font installed on the
// machine, and one replacement mark for each character no font has and each
// byte that begins no valid sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "host/host_events.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTPanel.h"
#include "macos/ZTPanelGlyphs.h"
#include "shell/panel_window.h"
#include "shell/view_window.h"

namespace panel_text {

namespace {

constexpr int kSize = 200;
// A panel of 180 x 190 points sits at (10, 5); its label line i at (15, 10 + 22 i).
constexpr int kLineX = 15, kLineY = 10, kLineStep = 22, kLineWidth = 170, kLineHeight = 20, kLinesAPanel = 7;

using Pixels = std::vector<uint32_t>;

const char* const kMark = "\xEF\xBF\xBD";

class PanelTextTest : public shell_test::PanelWindowFixture {
protected:
    PanelTextTest() : PanelWindowFixture(kSize) {}

    // The pixels of a label's line showing each text, as panels drew them.
    static std::vector<Pixels> Drawn(const std::vector<std::string>& texts)
    {
        std::vector<Pixels> drawn;
        for (size_t first = 0; first < texts.size(); first += kLinesAPanel) {
            const size_t lines = std::min(texts.size() - first, size_t(kLinesAPanel));
            ZTPanel panel("", 180, 190);
            for (size_t i = 0; i < lines; ++i)
                panel.addLabel({5, 5 + int(i) * kLineStep, kLineWidth, kLineHeight}, texts[first + i]);
            const int ok = panel.addButton({5, 162, 50, 22}, "OK", 1);
            panel.onEvent = [&](ZTPanel&, int id, ZTPanelEvent event) {
                if (id != ok || event != ZTPanelEvent::kPressed) return false;
                gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
                for (size_t i = 0; i < lines; ++i) {
                    Pixels& pixels = drawn.emplace_back(size_t(kLineWidth) * kLineHeight);
                    const int top = kLineY + int(i) * kLineStep;
                    gl.ReadPixels(kLineX, kSize - top - kLineHeight, kLineWidth, kLineHeight, zgl::RGBA,
                                  zgl::UNSIGNED_BYTE, pixels.data());
                }
                return false;
            };
            ZTPanel_SetScript({{ZTPanelStep::kPress, "OK", ""}});
            EXPECT_EQ(panel.runModal(), 1);
        }
        drawn.resize(texts.size());
        return drawn;
    }

    static size_t Inked(const Pixels& pixels)
    {
        size_t inked = 0;
        for (uint32_t p : pixels) inked += (p & 0xFFFFFF) != 0xECECEC;
        return inked;
    }
};

TEST_F(PanelTextTest, EveryCharacterDrawsAGlyphOfItsOwn)
{
    // Each text of a group draws differently from every other one of it.
    const std::vector<std::vector<std::string>> kGroups = {
        {"café", "cafü", "caf?", std::string("caf") + kMark, "cafe"},
        {"λόγος", "слово", "?????", "Ωμέγα", "Жёлтый"},
        {"Łódź", "Lodz", "Ţară", "Việt", "€ — “x”"},
    };
    for (const auto& group : kGroups) {
        const std::vector<Pixels> drawn = Drawn(group);
        for (size_t i = 0; i < group.size(); ++i) {
            EXPECT_GT(Inked(drawn[i]), 20u) << group[i];
            for (size_t j = i + 1; j < group.size(); ++j)
                EXPECT_TRUE(drawn[i] != drawn[j]) << group[i] << " and " << group[j] << " look the same";
        }
    }
}

TEST_F(PanelTextTest, ACharacterNoFontHasAndEachBadByteDrawTheMark)
{
    const std::string m = kMark;
    struct Case {
        const char* text;
        std::string shown;
    };
    const Case kCases[] = {
        // Unassigned characters.
        {"x\xCD\xB8y", "x" + m + "y"},
        {"x\xF0\xBF\xBF\xBDy", "x" + m + "y"},
        // A lead byte with too few continuation bytes, at the end and inside.
        {"ab\xF0", "ab" + m},
        {"a\xC3" "b", "a" + m + "b"},
        {"\xE2\x82" "c", m + m + "c"},
        // Continuation bytes alone, overlong forms, surrogates, past U+10FFFF, bytes no form begins with.
        {"\x80\xBF", m + m},
        {"\xC0\xAF", m + m},
        {"\xE0\x80\xAF", m + m + m},
        {"\xED\xA0\x80", m + m + m},
        {"\xF4\x90\x80\x80", m + m + m + m},
        {"\xF8\x88\x80\x80\x80", m + m + m + m + m},
        {"\xFF" "z", m + "z"},
    };
    std::vector<std::string> texts = {"?", m};
    for (const Case& c : kCases) texts.insert(texts.end(), {c.text, c.shown});
    const std::vector<Pixels> drawn = Drawn(texts);
    EXPECT_TRUE(drawn[1] != drawn[0]) << "the mark is not '?'";
    EXPECT_GT(Inked(drawn[1]), 20u) << "the mark is visible";
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        EXPECT_TRUE(drawn[2 + 2 * i] == drawn[3 + 2 * i]) << c.shown << " is drawn otherwise";
        EXPECT_EQ(ZTPanel::textWidth(c.text), ZTPanel::textWidth(c.shown)) << c.shown;
    }
}

// Characters past the compiled-in font come from the fonts installed on the
// machine, rasterised when first shown into a cache that never grows past
// its slots: more characters than it holds, in one frame or over many, leave
// it full and still drawing each character it holds as itself.
TEST_F(PanelTextTest, InstalledFontsFillInAndTheirCacheStaysBounded)
{
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"))
        GTEST_SKIP() << "DejaVu Sans Bold is not installed";
    // Hebrew letters, and an arrow and a snowman the compiled-in font lacks.
    const std::vector<std::string> kTexts = {"\u05D0\u05D1\u05D2", "\u05D3\u05D4\u05D5", "\u21E8\u2603",
                                             std::string(kMark) + kMark + kMark};
    const std::vector<Pixels> before = Drawn(kTexts);
    for (size_t i = 0; i < kTexts.size(); ++i) {
        EXPECT_GT(Inked(before[i]), 20u) << kTexts[i];
        for (size_t j = i + 1; j < kTexts.size(); ++j)
            EXPECT_TRUE(before[i] != before[j]) << kTexts[i] << " and " << kTexts[j] << " look the same";
    }

    // Mathematical signs to Braille: well over a cache's worth of glyphs of the installed face.
    const size_t capacity = ZTPanelGlyphs_CacheCapacity();
    ASSERT_GT(capacity, 100u);
    ZTPanelGlyphs_BeginFrame();
    size_t marks = 0;
    const ZTPanelGlyph mark = ZTPanelGlyphs_Find(ZT_PANEL_REPLACEMENT);
    for (uint32_t c = 0x2200; c < 0x2900; ++c) {
        if (c == 0x25AF) continue;  // the compiled-in font's box
        const ZTPanelGlyph g = ZTPanelGlyphs_Find(c);
        marks += g.x == mark.x && g.y == mark.y;
    }
    EXPECT_EQ(ZTPanelGlyphs_CachedCount(), capacity);
    // The installed faces have more of these than the cache holds: the ones past its slots show the mark.
    EXPECT_EQ(marks, 0x700u - 1 - capacity);
    for (int frame = 0; frame < 2; ++frame) {
        ZTPanelGlyphs_BeginFrame();
        for (uint32_t c = 0x2200 + uint32_t(frame) * 0x100; c < 0x2500 + uint32_t(frame) * 0x100; ++c)
            ZTPanelGlyphs_Find(c);
        EXPECT_EQ(ZTPanelGlyphs_CachedCount(), capacity);
    }
    const std::vector<Pixels> after = Drawn(kTexts);
    for (size_t i = 0; i < kTexts.size(); ++i) EXPECT_TRUE(after[i] == before[i]) << kTexts[i] << " changed";
}

// Backspace takes off the last character as the field shows it: a whole
// sequence, or one byte that begins none.
TEST(PanelTextEditing, BackspaceTakesOffOneShownCharacter)
{
    struct Case {
        const char* text;
        const char* left;
    };
    const Case kCases[] = {
        {"caf\xC3\xA9", "caf"},
        {"\xF0\x9F\x98\x80", ""},
        {"a\x80\x80", "a\x80"},
        {"ab\xE2\x82", "ab\xE2"},
        {"x\xED\xA0\x80", "x\xED\xA0"},
        {"\xC3", ""},
        {"", ""},
    };
    for (const Case& c : kCases) {
        ZTPanel panel("", 100, 40);
        const int field = panel.addTextField({5, 5, 90, 20}, "name", c.text);
        HostEvent backspace;
        backspace.kind = HostEventKind::kKeyDown;
        backspace.characterCount = 1;
        backspace.characters[0] = HOST_CHAR_BACKSPACE;
        EXPECT_TRUE(panel.takeEvent(backspace));
        EXPECT_EQ(panel.widget(field).text, c.left) << c.text;
    }
}

}  // namespace

}  // namespace panel_text
