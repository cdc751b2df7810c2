// Text layout over the grid font (every advance 10, height 16): line breaks,
// width breaking, the text state, heights and the paragraph layout.
#include "fonts_fixture.h"

#include "Files/Graphics/Graphics_Draw.h"

using namespace fonts_test;

namespace {

std::vector<std::string> Lines(const char* text, int width)
{
    SetFont();
    TStringList list;
    Split_TextBlock(text, width, &list);
    std::vector<std::string> out;
    for (TStringListNode* n = list.head; n != nullptr; n = n->next) {
        std::string line;
        for (const uint32_t* p = n->text; *p != 0; ++p) line += char(*p);
        out.push_back(line);
    }
    EXPECT_EQ(int(out.size()), list.count);
    return out;
}

using L = std::vector<std::string>;

}  // namespace

TEST_F(FontData, LinesBreakAtLineEndsAndFitTheWidth)
{
    struct Case {
        const char* text;
        int width;
        L lines;
    } const kCases[] = {
        {"a\r\nb", -1, {"a", "b"}},
        {"a\n\rb", -1, {"a", "b"}},
        {"a\nb", -1, {"a", "b"}},
        {"a\n\nb", -1, {"a", "", "b"}},
        {"a\r\rb", -1, {"a", "", "b"}},
        {"", -1, {}},
        {"aaaaa bbbbb", 50, {"aaaaa", "bbbbb"}},
        {"aaaaaaaaaaaaaaaa bbbbb", 50, {"aaaaaaaaaaaaaaaa", "bbbbb"}},
        // Trailing spaces leave the broken line; leading ones of the next are skipped.
        {"aa   bbbbbb", 50, {"aa", "bbbbbb"}},
        {"aaa  bb cc", 60, {"aaa", "bb cc"}},
        {"ab\r\ncd", 100, {"ab", "cd"}},
        {"abcd \r\nef", 50, {"abcd ", "ef"}},
        // A break pair ends one line only, at the start of a text as anywhere else.
        {"aaaaaaaaaaaaaaaa\r\nbb", 50, {"aaaaaaaaaaaaaaaa", "bb"}},
        {"aaaaaaaaaaaaaaaa\n\rbb", 50, {"aaaaaaaaaaaaaaaa", "bb"}},
        {"aaaaaaaaaaaaaaaa\n\nbb", 50, {"aaaaaaaaaaaaaaaa", "", "bb"}},
        {"\r\nab", 50, {"", "ab"}},
        {"\r\nab", -1, {"", "ab"}},
        {"ab\r\n\r\ncd", 50, {"ab", "", "cd"}},
        {"ab\r\n\r\ncd", -1, {"ab", "", "cd"}},
        // Not even one character fits: nothing is laid out.
        {"a", 5, {}},
        {"a", 0, {}},
    };
    for (const Case& c : kCases) EXPECT_EQ(Lines(c.text, c.width), c.lines) << c.text << " / " << c.width;
}

TEST_F(FontData, UnicodeSpacesBreakButTheFigureSpaceDoesNot)
{
    EXPECT_EQ(Lines("aaa\xE3\x80\x80" "bbb", 30), (L{"aaa", "bbb"}));           // U+3000
    // U+2007 keeps the word together, which then overflows whole.
    EXPECT_EQ(Lines("aaa\xE2\x80\x87" "bbb", 30).size(), 1u);
    EXPECT_FALSE(IsBreakableCharacter(0x2007));
    for (uint32_t c : {0u, 9u, 13u, 32u, 0x85u, 0x1680u, 0x2000u, 0x200Du, 0x2028u, 0x205Fu, 0x3000u})
        EXPECT_TRUE(IsBreakableCharacter(c)) << c;
}

TEST_F(FontData, WidthsAndHeightsOfBlocks)
{
    EXPECT_EQ(GR_Text_Width("ab\nabcd\nabc", -1, -1), 40);
    EXPECT_EQ(GR_Text_Width("", -1, -1), 0);
    struct Case {
        int sep;
        int height;
    } const kCases[] = {{-1, 48}, {20, 56}, {0, 16}};
    for (const Case& c : kCases) EXPECT_EQ(GR_Text_Height("a\nb\nc", c.sep, -1), c.height) << c.sep;
    EXPECT_EQ(GR_Text_Height("", -1, -1), 0);
    EXPECT_EQ(GR_Text_Height("aaaaa bbbbb", -1, 50), 32);
}

TEST_F(FontData, TextStateKeepsKnownValuesOnly)
{
    GR_Text_Set_HAlign(5);
    EXPECT_EQ(GR_Text_Get_HAlign(), 0);
    GR_Text_Set_HAlign(2);
    GR_Text_Set_VAlign(1);
    EXPECT_EQ(GR_Text_Get_HAlign(), 2);
    EXPECT_EQ(GR_Text_Get_VAlign(), 1);
    GR_Text_Set_Font(1);
    EXPECT_EQ(GR_Text_Get_Font(), 1);
    // An unknown font selects the default one.
    GR_Text_Set_Font(9);
    EXPECT_EQ(GR_Text_Get_Font(), -1);
    SetFont();
    EXPECT_EQ(Graphics_Text::thefont, Graphics_Text::deffont);
    ASSERT_NE(Graphics_Text::deffont, nullptr);
    ZTHVL_draw_set_alpha(0.25f);
    GR_Text_ResetToDefault();
    EXPECT_EQ(GR_Text_Get_HAlign(), 0);
    EXPECT_EQ(GR_Text_Get_VAlign(), 0);
    EXPECT_EQ(Draw_Alpha, 255);
    EXPECT_EQ(Draw_Color, (g_InitialDrawColor & 0xFFFFFF) | 0xFF000000u);
}

TEST_F(FontData, TheDefaultFontIsTheDebugOrTheEmbeddedFont)
{
    struct Case {
        bool layers;
        const char* name;
        int first, last;
    } const kCases[] = {{false, "debug", 32, 136}, {true, "DejaVu Sans Mono", 32, 127}};
    const bool saved = g_isVarnel;
    for (const Case& c : kCases) {
        FINALIZE_Graphics_Text();
        g_isVarnel = c.layers;
        GR_Text_Set_Font(-1);
        SetFont();
        CFontHV* f = Graphics_Text::thefont;
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->GetName(), c.name);
        EXPECT_EQ(f->GetFirst(), c.first);
        EXPECT_EQ(f->GetLast(), c.last);
        // Monospaced: every letter advances alike, and text has a height.
        EXPECT_EQ(f->GetShift('i'), f->GetShift('W'));
        EXPECT_GT(f->GetShift('W'), 0);
        EXPECT_GT(GR_Text_Height("x", -1, -1), 0);
        EXPECT_EQ(GR_Text_Width("abc", -1, -1), 3 * f->GetShift('a'));
    }
    g_isVarnel = saved;
}

TEST_F(FontData, ParagraphLayoutWrapsSpacesAndJustifies)
{
    SetFont();
    struct Node {
        std::string text;
        float x, y, gap;
        bool last;
    };
    auto layout = [](const char* text, int align, bool wrap, float* w, float* h) {
        TStringList list;
        Split_TextBlock_IDEstyle(text, &list, 70, 100, align, wrap, 0, 4, 10, w, h);
        std::vector<Node> out;
        for (TStringListNode* n = list.head; n != nullptr; n = n->next) {
            std::string s;
            for (const uint32_t* p = n->text; *p != 0; ++p) s += char(*p);
            out.push_back({s, n->x, n->y, n->gap, n->last});
        }
        return out;
    };
    float w = 0, h = 0;
    // Three line ends are one break: two paragraphs.
    std::vector<Node> nodes = layout("a\n\n\nb", 0, false, &w, &h);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].text, "b");
    EXPECT_FLOAT_EQ(nodes[1].y, 20.0f);
    EXPECT_TRUE(nodes[1].last);
    EXPECT_FALSE(nodes[0].last);
    EXPECT_FLOAT_EQ(h, 36.0f);   // two lines of 16 + 4, less the trailing spacings

    // Justified, two spaces read as one: "cc" would make the first line 80 wide.
    nodes = layout("aaa bb  cc dd\nee", 3, true, &w, &h);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].text, "aaa bb");
    EXPECT_EQ(nodes[1].text, "cc dd");
    EXPECT_EQ(nodes[2].text, "ee");
    EXPECT_FLOAT_EQ(nodes[0].gap, 10.0f);
    EXPECT_FLOAT_EQ(nodes[1].gap, 0.0f);   // last line of its paragraph
    EXPECT_TRUE(nodes[1].last);
    EXPECT_FLOAT_EQ(nodes[2].y, 2 * 20.0f + 10.0f);
    EXPECT_FLOAT_EQ(w, 60.0f);

    // Right aligned and at the bottom of a 100-pixel box.
    nodes = layout("abc", 2 | 2 << 8, true, &w, &h);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_FLOAT_EQ(nodes[0].x, 40.0f);
    EXPECT_FLOAT_EQ(nodes[0].y, 100.0f - 16.0f);
}
