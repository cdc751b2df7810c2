// Sprite fonts made from a ten-frame sprite, measured and drawn on the
// offscreen context, and the sprite information struct.
#include <algorithm>
#include <functional>

#include "../rendering/device_fixture.h"
#include "Files/Font/Font_Class.h"
#include "Files/Function/Function_Graphics.h"
#include "builtins/builtins_fixture.h"
#include "sprites_fixture.h"

using namespace sprites_test;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// Frame i of the ten is 8 x 8 with a bar of (i % 6) + 2 columns from column 1;
// its page entry is trimmed to the bar.
int BarWidth(int frame) { return frame % 6 + 2; }

void AddBarSprite(gamedata::GameDataWriter& w)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 10; ++i) {
        Frame f = Solid(8, 8, '.');
        for (std::string& row : f) row.replace(1, size_t(BarWidth(i)), size_t(BarWidth(i)), '#');
        frames.push_back(f);
    }
    gamedata::Sprite s = MakeSprite(w, "spr_bars", frames);
    for (int i = 0; i < 10; ++i) {
        gamedata::TexturePageEntry& e = w.texturePages[size_t(s.frames[size_t(i)])];
        e.srcX = int16_t(e.srcX + 1);
        e.dstX = 1;
        e.srcWidth = e.dstWidth = int16_t(BarWidth(i));
    }
    w.sprites.push_back(s);
    // A sprite with no page entry for its first frame makes no font.
    gamedata::Sprite blank = MakeSprite(w, "spr_blank", {Solid(8, 8)});
    blank.frames[0] = -1;
    w.sprites.push_back(blank);
}

std::vector<uint32_t> Line(const std::string& ascii)
{
    std::vector<uint32_t> line(ascii.begin(), ascii.end());
    line.push_back(0);
    return line;
}

class SpriteFont : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (!s_open) return;
        gamedata::GameDataWriter w;
        AddBarSprite(w);
        ASSERT_TRUE(m_game.Load(w.Build()));
        GR_Text_Set_HAlign(0);
        GR_Text_Set_VAlign(0);
    }
    void TearDown() override
    {
        if (s_open) Graphics::Flush();
        GR_Text_Set_Font(-1);
        DeviceTest::TearDown();
    }

    // Which of the columns from..to of row y are lit after the draw.
    std::vector<bool> LitAfter(const std::function<void()>& draw, int y, int from, int to)
    {
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        draw();
        return LitRow(y, from, to);
    }

    GameImage m_game;
};

std::vector<bool> Pattern(const std::string& marks)
{
    std::vector<bool> lit;
    for (char c : marks) lit.push_back(c == '#');
    return lit;
}

}  // namespace

TEST_F(SpriteFont, ThreeLettersOnTenFramesHaveAnAddedSpaceAsWideAsTheWidest)
{
    const int index = Font_AddSpriteExt(0, "ABC", true, 1);
    ASSERT_GE(index, 0);
    EXPECT_STREQ(Font_Name(index), ("__newfont" + std::to_string(index)).c_str());
    CFontHV* font = Font_Data(index);
    EXPECT_EQ(font->m_spriteIndex, 0);
    EXPECT_STREQ(font->GetName(), "spr_bars");
    ASSERT_EQ(font->m_numGlyphs, 4);
    EXPECT_EQ(font->GetFirst(), 32);
    EXPECT_EQ(font->GetLast(), 36);
    EXPECT_EQ(font->m_maxGlyphHeight, 8);
    // Proportional: each letter advances by its bar plus the separation; the space as
    // the widest, placed as frame 3 (the next frame).
    struct Case {
        uint32_t ch;
        int frame, shift, offset;
    } const kGlyphs[] = {{'A', 0, 3, -1}, {'B', 1, 4, -1}, {'C', 2, 5, -1}, {' ', 3, 5, -1}};
    for (const Case& c : kGlyphs) {
        const ZTGlyph2* g = font->GetGlyph(c.ch);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->ch, c.ch);
        EXPECT_EQ(g->w, c.frame) << char(c.ch);
        EXPECT_EQ(g->shift, c.shift) << char(c.ch);
        EXPECT_EQ(g->offset, c.offset) << char(c.ch);
    }
    EXPECT_EQ(font->TextWidth(Line("AB C").data(), 0), 17);
    EXPECT_EQ(font->TextWidth(Line("AB C").data(), 2), 23);
    EXPECT_EQ(font->TextHeight(nullptr), 8);
    // A character of the text that is a space takes its frame; no space is added.
    CFontHV* spaced = Font_Data(Font_AddSpriteExt(0, "A B", true, 0));
    ASSERT_NE(spaced, nullptr);
    EXPECT_EQ(spaced->m_numGlyphs, 3);
    EXPECT_EQ(spaced->GetGlyph(' ')->w, 1);
}

TEST_F(SpriteFont, FontsFromAFirstCharacterAndReplacements)
{
    const int monospaced = Font_AddSprite(0, 'A', false, 2);
    ASSERT_GE(monospaced, 0);
    CFontHV* font = Font_Data(monospaced);
    EXPECT_EQ(font->m_numGlyphs, 11);  // A to J and a space
    EXPECT_EQ(font->GetGlyph('J')->w, 9);
    EXPECT_EQ(font->GetShift('C'), 10);  // the sprite's width plus the separation
    EXPECT_EQ(font->TextWidth(Line("AJ").data(), 0), 20);
    // Missing sprites and sprites without a first page entry make no font.
    EXPECT_EQ(Font_AddSprite(7, 'A', true, 0), -1);
    EXPECT_EQ(Font_AddSpriteExt(1, "A", true, 0), -1);
    const int count = Font_Number();

    EXPECT_TRUE(Font_ReplaceSpriteExt(monospaced, 0, "xy", true, 0));
    EXPECT_EQ(Font_Data(monospaced)->m_numGlyphs, 3);
    EXPECT_STREQ(Font_Name(monospaced), ("__newfont" + std::to_string(monospaced)).c_str());
    EXPECT_TRUE(Font_ReplaceSprite(monospaced, 0, 'a', true, 0));
    EXPECT_NE(Font_Data(monospaced)->GetGlyph('j'), nullptr);
    EXPECT_FALSE(Font_ReplaceSprite(count, 0, 'a', true, 0));
    EXPECT_FALSE(Font_ReplaceSprite(monospaced, 1, 'a', true, 0));
    EXPECT_FALSE(Font_ReplaceSpriteExt(-1, 0, "a", true, 0));
    EXPECT_EQ(Font_Number(), count);
    // A slot emptied by a deletion takes a name with its new font.
    ASSERT_TRUE(Font_Delete(monospaced));
    EXPECT_TRUE(Font_ReplaceSprite(monospaced, 0, 'A', true, 0));
    EXPECT_STREQ(Font_Name(monospaced), ("__newfont" + std::to_string(monospaced)).c_str());
}

TEST_F(SpriteFont, LinesDrawEachLetterAsItsFrame)
{
    const int index = Font_AddSpriteExt(0, "ABC", true, 1);
    CFontHV* font = Font_Data(index);
    ASSERT_NE(font, nullptr);
    GR_Text_Set_Font(index);
    const std::vector<uint32_t> ab = Line("AB");
    // A's bar at 10-11 (pen 10, offset -1, bar from column 1), B's at 13-15.
    const std::vector<bool> plain = Pattern("##.###..");
    EXPECT_EQ(LitAfter([] { GR_Text_Draw(10, 10, "AB", -1, -1); }, 12, 10, 17), plain);
    EXPECT_EQ(LitAfter([&] { font->Draw_String(10, 10, ab.data(), kWhite, 1); }, 12, 10, 17), plain);
    EXPECT_EQ(LitAfter([&] { font->Draw_String_Color(10, 10, ab.data(), kWhite, kWhite, kWhite, kWhite, 1); }, 12,
                       10, 17),
              plain);
    // Twice the size: A over 10-13, B from 16 to 21.
    EXPECT_EQ(LitAfter([&] { font->Draw_String_Transformed(10, 10, ab.data(), 2, 2, 0, kWhite, 1); }, 14, 10, 22),
              Pattern("####..######."));
    // Character spacing after each letter: B moves 2 further; the line sits a font height lower.
    EXPECT_EQ(LitAfter([&] { font->Draw_String_IDEstyle(10, 10, ab.data(), kWhite, 1, 2, 5, 0, 0); }, 20, 10, 18),
              Pattern("##...###."));
    // Turned a quarter: the letters run up the screen.
    const std::vector<bool> column = [&] {
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        font->Draw_String_Transformed_Color(20, 40, ab.data(), 1, 1, 90, kWhite, kWhite, kWhite, kWhite, 1);
        Graphics::Flush();
        std::vector<bool> lit;
        for (int y = 26; y <= 40; ++y) lit.push_back(Rgb(23, y) != 0 || Rgb(24, y) != 0 || Rgb(25, y) != 0);
        return lit;
    }();
    EXPECT_NE(std::count(column.begin(), column.end(), true), 0);
}

TEST_F(SpriteFont, SpriteInformationWithoutASequence)
{
    RValue result;
    SetUndefined(&result);
    RValue arg;
    MakeReal(&arg, 0);
    F_SpriteGetInfo(result, nullptr, nullptr, 1, &arg);
    auto member = [&](const char* name) -> const RValue* {
        return (result.kind & MASK_KIND_RVALUE) == VALUE_OBJECT ? result.pObj->FindValue(name) : nullptr;
    };
    const struct {
        const char* name;
        const char* shown;
    } kMembers[] = {
        {"width", "number 8"},        {"height", "number 8"},     {"xoffset", "number 0"},
        {"yoffset", "number 0"},      {"transparent", "bool 1"},  {"smooth", "bool 0"},
        {"preload", "bool 1"},        {"type", "number 0"},       {"bbox_left", "number 0"},
        {"bbox_right", "number 7"},   {"name", "string spr_bars"}, {"num_subimages", "number 10"},
        {"frame_speed", "number -1"}, {"frame_type", "number -1"}, {"use_mask", "bool 1"},
        {"num_masks", "number 0"},    {"nineslice", "undefined undefined"},
    };
    for (const auto& m : kMembers) {
        const RValue* v = member(m.name);
        ASSERT_NE(v, nullptr) << m.name;
        EXPECT_EQ(builtins_test::Show(*v), m.shown) << m.name;
    }
    const RValue* frames = member("frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->kind & MASK_KIND_RVALUE, VALUE_ARRAY);
    ASSERT_EQ(frames->pRefArray->m_length, 10);
    const RValue& third = frames->pRefArray->m_Array[2];
    ASSERT_EQ(third.kind & MASK_KIND_RVALUE, VALUE_OBJECT);
    const ZTTPageEntry* e = Sprite_Data(0)->GetPageEntry(2);
    EXPECT_EQ(builtins_test::Show(*third.pObj->FindValue("x")), "number " + std::to_string(e->srcX));
    EXPECT_EQ(builtins_test::Show(*third.pObj->FindValue("crop_width")), "number 4");
    EXPECT_EQ(builtins_test::Show(*third.pObj->FindValue("original_width")), "number 8");
    EXPECT_EQ(builtins_test::Show(*third.pObj->FindValue("texture")), "number " + std::to_string(e->textureId));
    FREE_RValue(&result);
    // No sprite: nothing, and no report.
    SetUndefined(&result);
    MakeReal(&arg, 8);
    ZTErrorCapture capture;
    F_SpriteGetInfo(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(result.kind & MASK_KIND_RVALUE, VALUE_UNDEFINED);
    EXPECT_TRUE(capture.messages().empty());
}
