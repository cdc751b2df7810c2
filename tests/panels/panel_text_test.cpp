// What the panels show of the UTF-8 texts they are handed: every character a
// glyph of its own, from the compiled-in font, a font installed on the
// machine or the CJK fallback font, a box showing its code point for each
// character no font has, and one replacement mark for each byte that begins
// no valid sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "host/host_events.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTPanel.h"
#include "macos/ZTPanelGlyphs.h"
#include "panels/font_folders.h"
#include "shell/panel_window.h"
#include "shell/view_window.h"
#include "support/temp_folder.h"

namespace panel_text {

namespace {

constexpr int kSize = 200;
// A panel of 180 x 190 points sits at (10, 5); its label line i at (15, 10 + 22 i).
constexpr int kLineX = 15, kLineY = 10, kLineStep = 22, kLineWidth = 170, kLineHeight = 20, kLinesAPanel = 7;

using Pixels = std::vector<uint32_t>;

const char* const kMark = "\xEF\xBF\xBD";

using panel_fonts::FontFolders;
using panel_fonts::kDejaVuBold;
using panel_fonts::kFallback;
const char* const kFallbackMissing =
    "the CJK fallback font is not installed: tools/setup.sh installs fonts-droid-fallback";

// Ink whose bounds' first and last rows and columns are all ink: the outline
// of a box.
bool LooksLikeABox(const std::vector<uint32_t>& pixels, int width)
{
    const int height = int(pixels.size()) / width;
    const auto ink = [&](int x, int y) { return (pixels[size_t(y) * width + x] & 0xFFFFFF) != 0xECECEC; };
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (ink(x, y)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = y;
    if (right < left + 2 || bottom < top + 2) return false;
    for (int x = left; x <= right; ++x)
        if (!ink(x, top) || !ink(x, bottom)) return false;
    for (int y = top; y <= bottom; ++y)
        if (!ink(left, y) || !ink(right, y)) return false;
    return true;
}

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

TEST_F(PanelTextTest, EachBadByteDrawsTheMark)
{
    const std::string m = kMark;
    struct Case {
        const char* text;
        std::string shown;
    };
    const Case kCases[] = {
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

// A character no font has shows as a box of its code point: any two of them
// look different, from each other, from the mark and from '?', and the
// same one looks the same wherever it stands.
TEST_F(PanelTextTest, ACharacterNoFontHasShowsItsCodePoint)
{
    // Unassigned Greek and Hebrew characters, noncharacters, and the private-use planes' last.
    const std::vector<std::string> kTexts = {
        "\u0378", "\u0379", "\u0380", "\u05FF", "\uFDD0", "\uFDD1", "\U0003FFFE", "\U0003FFFF",
        "\U0010FFFD", "\U000FFFFD", "?", kMark,
    };
    const std::vector<Pixels> drawn = Drawn(kTexts);
    for (size_t i = 0; i < kTexts.size(); ++i) {
        EXPECT_GT(Inked(drawn[i]), 20u) << i;
        if (i + 2 < kTexts.size()) EXPECT_TRUE(LooksLikeABox(drawn[i], kLineWidth)) << "code point " << i;
        for (size_t j = i + 1; j < kTexts.size(); ++j)
            EXPECT_TRUE(drawn[i] != drawn[j]) << "texts " << i << " and " << j << " look the same";
    }
    const std::vector<Pixels> again = Drawn({"x\u0379y", "x\u0378y", "\u0379"});
    EXPECT_TRUE(again[2] == drawn[1]) << "the same character drew another box";
    EXPECT_TRUE(again[0] != again[1]);
    // Six digits take a wider box than four.
    EXPECT_GT(ZTPanel::textWidth("\U0003FFFE"), ZTPanel::textWidth("\u0378"));
}

// Hebrew draws from the right, its first letter rightmost; Arabic letters
// take the forms that join them, lam and alef as one.
TEST_F(PanelTextTest, RightToLeftTextDrawsInTheOrderItReads)
{
    const std::vector<Pixels> drawn = Drawn({"\u05D0\u05D1", "\u05D1", "\u05D0", "\u0644\u0627", "\uFEFB",
                                             "\u0628\u0628", "\uFE91\uFE90"});
    // The left of "אב" is "ב" and its right "א".
    const int first = int(ZTPanel::textWidth("\u05D1"));
    const auto columns = [](const Pixels& p, int from, int to) {
        Pixels part;
        for (int y = 0; y < kLineHeight; ++y)
            for (int x = from; x < to; ++x) part.push_back(p[size_t(y) * kLineWidth + size_t(x)]);
        return part;
    };
    EXPECT_TRUE(columns(drawn[0], 0, first) == columns(drawn[1], 0, first)) << "the left letter is not the last";
    EXPECT_TRUE(columns(drawn[0], first, 2 * first) == columns(drawn[2], 0, first)) << "the right one is not the first";
    EXPECT_TRUE(drawn[3] == drawn[4]) << "lam and alef are not joined";
    // Initial and final forms, in reading order.
    EXPECT_TRUE(drawn[5] == drawn[6]) << "two behs do not join";
}

// The CJK characters that the usual faces lack come from the fallback font,
// looked through last, even where the font folders do not hold it.
TEST_F(PanelTextTest, CJKComesFromTheFallbackFont)
{
    ASSERT_TRUE(std::filesystem::exists(kFallback)) << kFallbackMissing;
    TempFolder empty;
    FontFolders folders(empty.path());
    const std::vector<std::string> kTexts = {"日", "本", "語", "日本語", "\u0378"};
    const std::vector<Pixels> drawn = Drawn(kTexts);
    for (size_t i = 0; i + 1 < kTexts.size(); ++i) {
        EXPECT_GT(Inked(drawn[i]), 20u) << kTexts[i];
        for (size_t j = i + 1; j < kTexts.size(); ++j)
            EXPECT_TRUE(drawn[i] != drawn[j]) << kTexts[i] << " and " << kTexts[j] << " look the same";
    }
    EXPECT_FALSE(LooksLikeABox(drawn[1], kLineWidth)) << "本 is drawn as a box";
    EXPECT_FALSE(LooksLikeABox(drawn[2], kLineWidth)) << "語 is drawn as a box";
    EXPECT_TRUE(LooksLikeABox(drawn[4], kLineWidth));
}

// Once the installed fonts' pages are known, a character none of them has
// costs the same whether 20 font files cover its page or 400.
TEST(PanelFonts, AMissingCharacterCostsTheSameWithManyFontFiles)
{
    if (!std::filesystem::exists(kDejaVuBold)) GTEST_SKIP() << "DejaVu Sans Bold is not installed";
    const std::vector<uint32_t> missing = panel_fonts::MissingCharacters(400);
    ASSERT_EQ(missing.size(), 400u);
    double seconds[2] = {0, 0};
    const size_t kFiles[2] = {20, 400};
    for (int k = 0; k < 2; ++k) {
        TempFolder home;
        std::filesystem::create_directories(home / "fonts");
        for (size_t i = 0; i < kFiles[k]; ++i)
            std::filesystem::create_symlink(kDejaVuBold, home / ("fonts/copy" + std::to_string(i) + ".ttf"));
        FontFolders folders(home.path());
        // The first character no font has reads every file's pages.
        ZTPanelGlyphs_Find(0x0378);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t c : missing) {
            ZTPanelGlyphs_BeginFrame();
            ZTPanelGlyphs_Find(c);
        }
        seconds[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    EXPECT_LT(seconds[1], 3 * seconds[0] + 0.1)
        << "400 missing characters: " << seconds[0] << " s with 20 font files, " << seconds[1] << " s with 400";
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

// A secret field shows one '*' for each character it shows otherwise: a
// whole sequence, or one byte that begins none.
TEST_F(PanelTextTest, ASecretFieldShowsAStarACharacter)
{
    struct Case {
        const char* text;
        const char* sameStars;
    };
    const Case kCases[] = {
        {"caf\xC3\xA9", "cafe"},
        {"\xF0\x9F\x98\x80!", "ab"},
        {"\x80\x80\x80", "abc"},
        {"a\xE2\x82", "abc"},
    };
    constexpr int kFieldWidth = 120, kFieldHeight = 20;
    for (const Case& c : kCases) {
        ZTPanel panel("", 180, 190);
        const int button = panel.addButton({5, 162, 50, 22}, "OK", 1);
        for (int i = 0; i < 2; ++i) {
            const int field = panel.addTextField({5, 5 + i * kLineStep, kFieldWidth, kFieldHeight}, "secret",
                                                 i == 0 ? c.text : c.sameStars);
            panel.widget(field).secret = true;
        }
        panel.focus(button);
        Pixels drawn[2];
        panel.onEvent = [&](ZTPanel&, int id, ZTPanelEvent event) {
            if (id != button || event != ZTPanelEvent::kPressed) return false;
            gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
            for (int i = 0; i < 2; ++i) {
                drawn[i].resize(size_t(kFieldWidth) * kFieldHeight);
                gl.ReadPixels(kLineX, kSize - kLineY - i * kLineStep - kFieldHeight, kFieldWidth, kFieldHeight,
                              zgl::RGBA, zgl::UNSIGNED_BYTE, drawn[i].data());
            }
            return false;
        };
        ZTPanel_SetScript({{ZTPanelStep::kPress, "OK", ""}});
        EXPECT_EQ(panel.runModal(), 1);
        EXPECT_GT(Inked(drawn[0]), 0u) << c.text;
        EXPECT_TRUE(drawn[0] == drawn[1]) << c.text << " shows other stars than " << c.sameStars;
    }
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
