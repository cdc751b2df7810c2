/*
 * Splits text into lines, measures them and draws them with the current font, alignment, colour
 * and alpha. A draw or measure call first lets SetFont resolve the chosen font into thefont, then
 * decodes the text into the buffer of a TStringList, where zeros written over break characters cut
 * it into lines. The list nodes point into that buffer, so they are valid only until the list is
 * cleared or split into again. The plain, coloured and transformed operations then place each line
 * and hand it to the font. The paragraph layout is separate: it stores positions in the nodes for
 * a later draw call, and both steps use thefont as it stands, so SetFont must have run before
 * them.
 */
#include "Files/Graphics/Graphics_Text.h"

#include <cmath>
#include <cstring>
#include <vector>
#include <algorithm>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Font/Font_Builtin.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

// The chosen font's id; -1 selects the default font.
int32_t Graphics_Text::fontid = -1;
// 0 puts the left end of a line at x, 1 its middle, 2 its right end. The setter maps other values
// to 0.
int32_t Graphics_Text::halign = 0;
// 0 starts the block at y, 1 centres it on y, 2 ends it there.
int32_t Graphics_Text::valign = 0;
// The fallback font, made on first need by MakeDefaultFont and deleted by FINALIZE_Graphics_Text.
CFontHV* Graphics_Text::deffont = nullptr;
// The font that splitting and drawing use. It is borrowed, either from the font table or from
// deffont, and is refreshed only by SetFont, so setting a new font id does not change it at once.
CFontHV* Graphics_Text::thefont = nullptr;

// ---------------------------------------------------------------------------
// Line lists

void TStringList::Clear()
{
    // The next pointer is read before the node is freed. Texts are not freed one by one, because
    // they lie in the shared buffer released below.
    for (TStringListNode* n = head; n != nullptr;) {
        TStringListNode* next = n->next;
        MemoryManager::Free(n);
        n = next;
    }
    head = tail = nullptr;
    count = 0;
    MemoryManager::Free(buffer);
    buffer = nullptr;
}

TStringListNode* TStringList::Append(uint32_t* text)
{
    // Only text is filled in here. The list walks stop at a null next, and the layout leaves x,
    // gap and last untouched on many lines, so the node must come out of the allocation zeroed.
    auto* n = static_cast<TStringListNode*>(MemoryManager::Alloc(sizeof(TStringListNode), __FILE__, __LINE__, true));
    n->text = text;
    if (tail != nullptr)
        tail->next = n;
    else
        head = n;
    tail = n;
    ++count;
    return n;
}

namespace {

// Decodes the text into a new buffer of the list: one code point per entry,
// zero-terminated; the number of code points.
int Decode(const char* text, TStringList* list)
{
    list->Clear();
    const size_t bytes = std::strlen(text);
    // A code point takes at least one byte of UTF-8, so the byte count plus one entry for the
    // terminator is always enough.
    list->buffer =
        static_cast<uint32_t*>(MemoryManager::Alloc(sizeof(uint32_t) * (bytes + 1), __FILE__, __LINE__, false));
    int n = 0;
    for (const char* p = text; *p != '\0';) list->buffer[n++] = utf8_extract_char(&p);
    list->buffer[n] = 0;
    return n;
}

bool IsBreak(uint32_t c) { return c == 13 || c == 10; }

// The other half of a CR LF or LF CR pair follows at p.
bool PairAt(const uint32_t* p) { return (p[0] == 13 && p[1] == 10) || (p[0] == 10 && p[1] == 13); }

}  // namespace

// Zero counts as breakable so that forward scans stop at the terminator. The no-break spaces 0xA0,
// 0x2007 and 0x202F are left out, so a line is not cut at them.
bool IsBreakableCharacter(uint32_t c)
{
    return c == 0 || (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

// A negative width splits at line breaks only; otherwise lines are also wrapped to the width in
// pixels, measured with thefont. Null text returns before the list is touched, while empty text
// leaves it with no lines.
void Split_TextBlock(const char* text, int width, TStringList* list)
{
    if (text == nullptr) return;
    const int length = Decode(text, list);
    if (length == 0) return;
    uint32_t* b = list->buffer;
    if (width < 0) {
        int start = 0;
        for (int p = 0;; ++p) {
            if (b[p] == 0) {
                // The rest after the last break is added even when empty, so "a" followed by a
                // line feed gives two lines here. The wrapping path below gives one.
                list->Append(b + start);
                return;
            }
            if (!IsBreak(b[p])) continue;
            // The pair test has to come before the zero is written, since it looks at both
            // characters. CR LF then counts as one break, while two line feeds count as two.
            const bool pair = PairAt(b + p);
            b[p] = 0;
            list->Append(b + start);
            if (pair) ++p;
            start = p + 1;
        }
    }
    CFontHV* font = Graphics_Text::thefont;
    int pos = 0;
    while (b[pos] != 0) {
        // Spaces at the start of a line are dropped, including those left over from the previous
        // wrap. If nothing but spaces remains, no further line is added.
        int start = pos;
        while (b[start] == 32) ++start;
        if (b[start] == 0) return;
        int stop = start, sum = 0;
        if (width > 0) {
            // Takes characters until the width is reached, then gives the last one back if it went
            // over. With a width of 20 and glyphs 8 wide the sums are 8, 16, 24, so stop falls
            // back to 2; a sum of exactly 20 would keep its character.
            while (b[stop] != 0 && !IsBreak(b[stop])) {
                sum += font != nullptr ? font->GetShift(b[stop]) : 0;
                ++stop;
                if (sum >= width) break;
            }
            if (sum > width) --stop;
        }
        // An explicit break within the width ends the line as it is, and may add an empty line.
        if (IsBreak(b[stop])) {
            const bool pair = PairAt(b + stop);
            b[stop] = 0;
            list->Append(b + start);
            pos = stop + (pair ? 2 : 1);
            continue;
        }
        // Not even the first character fits, or the width is 0. Going on would never advance pos,
        // so the text is reported and splitting ends, keeping the lines already added.
        if (stop == start) {
            char* utf8 = static_cast<char*>(MemoryManager::Alloc(std::strlen(text) + 1, __FILE__, __LINE__, false));
            std::memcpy(utf8, text, std::strlen(text) + 1);
            rel_csol->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", utf8, width,
                             vmGetCallStack());
            MemoryManager::Free(utf8);
            return;
        }
        int breakAt;
        // The text ends or a word ends exactly at the limit, so the whole run fits.
        if (b[stop] == 0 || IsBreakableCharacter(b[stop])) {
            breakAt = stop;
        } else {
            // The limit falls inside a word: go back to the last space. For "aa bbb" with glyphs 8
            // wide and a width of 40, stop is 5, the space at 2 is chosen, and the next line
            // starts at 3.
            breakAt = -1;
            for (int i = stop - 1; i > start; --i)
                if (b[i] == 32) {
                    breakAt = i;
                    break;
                }
            if (breakAt < 0) {
                // A single word wider than the limit is not cut. It runs on to the next breakable
                // character, so this line is wider than asked.
                breakAt = stop;
                while (!IsBreakableCharacter(b[breakAt])) ++breakAt;
            }
        }
        // Both this and the pair test must be read before zeros are written at the break point.
        const bool end = b[breakAt] == 0;
        // A line break chosen as the break point takes the other half of its pair with it.
        const int next = breakAt + (PairAt(b + breakAt) ? 2 : 1);
        // Moves the end of the line back over trailing blanks, so they count neither in its width
        // nor in its alignment.
        int cut = breakAt;
        while (cut > start && IsBreakableCharacter(b[cut - 1])) --cut;
        b[cut] = 0;
        b[breakAt] = 0;
        list->Append(b + start);
        if (end) return;
        pos = next;
    }
}

// ---------------------------------------------------------------------------
// Text state

void GR_Text_Set_Font(int font)
{
    // An unknown id falls back to the default font rather than keeping the previous choice.
    if (!Font_Exists(font)) {
        Graphics_Text::fontid = -1;
        MakeDefaultFont();
        return;
    }
    Graphics_Text::fontid = font;
}

int GR_Text_Get_Font() { return Graphics_Text::fontid; }

void GR_Text_Set_HAlign(int align) { Graphics_Text::halign = align == 1 || align == 2 ? align : 0; }
int GR_Text_Get_HAlign() { return Graphics_Text::halign; }
void GR_Text_Set_VAlign(int align) { Graphics_Text::valign = align == 1 || align == 2 ? align : 0; }
int GR_Text_Get_VAlign() { return Graphics_Text::valign; }

void MakeDefaultFont()
{
    // Later calls keep the font made first, until FINALIZE_Graphics_Text clears it.
    if (Graphics_Text::deffont != nullptr) return;
    if (g_isVarnel) {
        Graphics_Text::deffont = new CFontHV(&Font_builtin);
        return;
    }
    // The sheet becomes a texture only once there is a device to hold it.
    // The table owns this copy and frees it with the table, so the
    // overlay's own texture (g_pDebugFont) is never replaced by it.
    const int texture = g_GraphicsInitialised
                            ? GR_Texture_Create_Bytes(DEBUG_FONT_SHEET_WIDTH, DEBUG_FONT_SHEET_HEIGHT, g_DebugFontSheet)
                            : -1;
    Graphics_Text::deffont = new CFontHV(GeneralFontTable, DEBUG_FONT_FIRST, DEBUG_FONT_LAST, texture);
}

void SetFont()
{
    // The id is checked again on each call, so a font removed after it was chosen gives way to the
    // default one.
    CFontHV* font = Font_Exists(Graphics_Text::fontid) ? Font_Data(Graphics_Text::fontid) : nullptr;
    if (font == nullptr) {
        MakeDefaultFont();
        font = Graphics_Text::deffont;
    }
    Graphics_Text::thefont = font;
}

void GR_Text_ResetToDefault()
{
    Graphics_Text::fontid = -1;
    Graphics_Text::halign = Graphics_Text::valign = 0;
    // The draw colour carries the draw alpha in its top byte.
    Draw_Alpha = 255;
    Draw_Color = (g_InitialDrawColor & 0xFFFFFF) | 0xFF000000u;
}

void FINALIZE_Graphics_Text()
{
    GR_Text_ResetToDefault();
    CFontHV* font = Graphics_Text::deffont;
    // The shared pointers are cleared before anything is released, so none is left pointing at the
    // deleted font. A later SetFont would make a new default font.
    Graphics_Text::deffont = Graphics_Text::thefont = nullptr;
    g_pDebugFont = nullptr;
    if (font == nullptr) return;
    // The debug font's sheet is registered for it alone.
    if (font->m_textureId < 0 && font->m_pTPE != nullptr && font->m_pTPE->textureId >= 0)
        GR_Texture_Free(font->m_pTPE->textureId);
    // Deleted last, because the texture id above is read through the font.
    delete font;
}

// ---------------------------------------------------------------------------
// Measuring and drawing

namespace {

// A marker of the performance overlay around each drawing operation.
class TextMarker {
public:
    TextMarker() { GraphicsPerf::Push(0xFFFF00, "Text"); }
    ~TextMarker() { GraphicsPerf::Pop(); }
    // A copy would pop the marker a second time and unbalance the overlay's stack.
    TextMarker(const TextMarker&) = delete;
    TextMarker& operator=(const TextMarker&) = delete;
};

// The x of a line under the horizontal alignment; left-aligned lines are not measured.
float AlignX(CFontHV* font, float x, const uint32_t* line)
{
    if (Graphics_Text::halign == 1) return x - float(font->TextWidth(line, 0) / 2);
    if (Graphics_Text::halign == 2) return x - float(font->TextWidth(line, 0));
    return x;
}

float DrawAlpha() { return float(Draw_Alpha) / 255.0f; }

// The non-empty lines of a block, each placed by the horizontal alignment,
// their tops sep apart from the first.
template <typename DrawLine>
void DrawLinesDown(CFontHV* font, const TStringList& lines, float x, float top, int sep, DrawLine draw)
{
    for (TStringListNode* line = lines.head; line != nullptr; line = line->next) {
        if (line->text[0] != 0) draw(AlignX(font, x, line->text), top, line->text);
        // Empty lines are not drawn but still move down, so a blank line leaves its gap.
        top += float(sep);
    }
}

}  // namespace

// The widest line in pixels, or 0 for null or empty text. The second parameter, in the place of
// the separation, is ignored.
int GR_Text_Width(const char* text, int, int width)
{
    SetFont();
    TStringList lines;
    Split_TextBlock(text, width, &lines);
    int widest = 0;
    for (TStringListNode* n = lines.head; n != nullptr; n = n->next) {
        const int w = Graphics_Text::thefont->TextWidth(n->text, 0);
        if (w > widest) widest = w;
    }
    return widest;
}

int GR_Text_Height(const char* text, int sep, int width)
{
    SetFont();
    TStringList lines;
    Split_TextBlock(text, width, &lines);
    if (lines.count == 0) return 0;
    const int h = Graphics_Text::thefont->TextHeight(nullptr);
    // A negative separation means the font's height. The last line counts with its full height:
    // three lines of height 16 with separation 20 give 16 + 2 * 20 = 56.
    if (sep < 0) sep = h;
    return h + sep * (lines.count - 1);
}

void GR_Text_Draw(float x, float y, const char* text, int sep, int width)
{
    TextMarker marker;
    SetFont();
    CFontHV* font = Graphics_Text::thefont;
    TStringList lines;
    Split_TextBlock(text, width, &lines);
    const int n = lines.count, h = font->TextHeight(nullptr);
    // Here 0 also selects the font's height, unlike in the coloured and transformed variants,
    // which keep a separation of 0.
    if (sep < 1) sep = h;
    float top = y;
    // The block is one font height plus n - 1 separations. With height 16, separation 20 and three
    // lines, the top moves up by 8 + 20 = 28 when centred and by 56 when bottom-aligned.
    if (Graphics_Text::valign == 1) top = y - float(h / 2) - float(sep * (n - 1) / 2);
    if (Graphics_Text::valign == 2) top = y - float(h) - float(sep * (n - 1));
    const uint32_t colour = Draw_Color & 0xFFFFFF;
    DrawLinesDown(font, lines, x, top, sep, [&](float lx, float ly, const uint32_t* line) {
        font->Draw_String(lx, ly, line, colour, DrawAlpha());
    });
}

void GR_Text_Draw_Color(float x, float y, const char* text, int sep, int width, uint32_t c1, uint32_t c2,
                        uint32_t c3, uint32_t c4, float alpha)
{
    SetFont();
    CFontHV* font = Graphics_Text::thefont;
    TStringList lines;
    Split_TextBlock(text, width, &lines);
    const int n = lines.count;
    if (sep < 0) sep = font->TextHeight(nullptr);
    float top = y;
    // The block counts as n full separations here, so three lines at 20 move up by 30 when centred
    // and by 60 when bottom-aligned, whatever the font's height.
    if (Graphics_Text::valign == 1) top = y - float(sep * n / 2);
    if (Graphics_Text::valign == 2) top = y - float(sep * n);
    DrawLinesDown(font, lines, x, top, sep, [&](float lx, float ly, const uint32_t* line) {
        font->Draw_String_Color(lx, ly, line, c1, c2, c3, c4, alpha);
    });
}

namespace {

// Lines of the transformed operations: each starts one separation further
// along the turned downward axis, its text shifted along the turned line by
// the alignment.
template <typename DrawLine>
void DrawTransformedLines(float x, float y, const char* text, int sep, int width, float xscale, float yscale,
                          float angle, DrawLine draw)
{
    SetFont();
    CFontHV* font = Graphics_Text::thefont;
    TStringList lines;
    Split_TextBlock(text, width, &lines);
    const int n = lines.count;
    if (sep < 0) sep = font->TextHeight(nullptr);
    const float r = angle * float(M_PI) / 180.0f;
    const float sn = std::sin(r), cs = std::cos(r);
    // The downward axis turned by the angle, counter-clockwise on a screen with y pointing down.
    // At 0 degrees a separation of 20 steps by (0, 20); at 90 degrees by (20, 0), so lines follow
    // each other to the right.
    const float stepX = float(sep) * yscale * sn, stepY = float(sep) * yscale * cs;
    float sx = x, sy = y;
    if (Graphics_Text::valign == 1) sx -= float(n) * stepX / 2, sy -= float(n) * stepY / 2;
    if (Graphics_Text::valign == 2) sx -= float(n) * stepX, sy -= float(n) * stepY;
    for (TStringListNode* line = lines.head; line != nullptr; line = line->next) {
        const float w = Graphics_Text::halign != 0 ? float(font->TextWidth(line->text, 0)) * xscale : 0.0f;
        const float u = Graphics_Text::halign == 1 ? -w / 2 : Graphics_Text::halign == 2 ? -w : 0.0f;
        draw(font, sx + u * cs, sy - u * sn, line->text, xscale * font->m_scaleX, yscale * font->m_scaleY);
        sx += stepX;
        sy += stepY;
    }
}

}  // namespace

void GR_Text_Draw_Transformed(float x, float y, const char* text, int sep, int width, float xscale, float yscale,
                              float angle)
{
    TextMarker marker;
    const uint32_t colour = Draw_Color & 0xFFFFFF;
    const float alpha = DrawAlpha();
    DrawTransformedLines(x, y, text, sep, width, xscale, yscale, angle,
                         [&](CFontHV* font, float lx, float ly, const uint32_t* line, float fx, float fy) {
                             font->Draw_String_Transformed(lx, ly, line, fx, fy, angle, colour, alpha);
                         });
}

void GR_Text_Draw_Transformed_Color(float x, float y, const char* text, int sep, int width, float xscale,
                                    float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                    float alpha)
{
    DrawTransformedLines(x, y, text, sep, width, xscale, yscale, angle,
                         [&](CFontHV* font, float lx, float ly, const uint32_t* line, float fx, float fy) {
                             font->Draw_String_Transformed_Color(lx, ly, line, fx, fy, angle, c1, c2, c3, c4, alpha);
                         });
}

// ---------------------------------------------------------------------------
// Paragraph layout

void Split_TextBlock_IDEstyle(const char* text, TStringList* list, int wrapWidth, int boxHeight, int align, bool wrap,
                              float charSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                              float* outHeight)
{
    if (text == nullptr) return;
    const int length = Decode(text, list);
    CFontHV* font = Graphics_Text::thefont;
    uint32_t* b = list->buffer;
    const float lineHeight = font != nullptr ? float(font->m_maxGlyphHeight) : 0.0f;
    const float spaceWidth = float(font != nullptr ? font->GetShift(32) : 0) + charSpacing;
    float y = 0.0f, widest = 0.0f;

    // Paragraphs: runs of CR and LF are one break each.
    struct Span {
        int start, end;
    };
    std::vector<Span> paragraphs;
    // For "a", two line feeds and "b" the spans are 0 to 1 and 3 to 4. A break at the very start
    // gives an empty paragraph, one at the very end gives none.
    for (int p = 0, start = 0; p <= length; ++p) {
        if (p < length && !IsBreak(b[p])) continue;
        if (p == length) {
            if (p > start) paragraphs.push_back({start, p});
            break;
        }
        paragraphs.push_back({start, p});
        while (p < length && IsBreak(b[p])) b[p++] = 0;
        start = p;
        // The inner loop already stands on the next paragraph's first character; this undoes the
        // increment of the for loop.
        --p;
    }

    // Adds a line at the current y and moves y on. The spacing is added after the last line too,
    // and is taken off again when the height is worked out.
    auto node = [&](uint32_t* at, float width, int words) {
        TStringListNode* n = list->Append(at);
        n->y = y;
        n->width = width;
        n->words = words;
        if (width > widest) widest = width;
        y += lineHeight + lineSpacing;
        return n;
    };

    for (size_t i = 0; i < paragraphs.size(); ++i) {
        const Span para = paragraphs[i];
        // Without wrapping a paragraph is one line. Its word count of 0 keeps it out of
        // justification, and the paragraph spacing is added just once, to match the one
        // subtraction at the end.
        if (!wrap) {
            TStringListNode* n = node(b + para.start, font != nullptr ? float(font->TextWidth(b + para.start,
                                                                                       int(charSpacing)))
                                                                       : 0.0f,
                                      0);
            if (i + 1 == paragraphs.size()) {
                n->last = true;
                y += paragraphSpacing;
            }
            continue;
        }
        int p = para.start, end = para.end;
        while (p < end && b[p] == 32) ++p;
        if (p == end) {
            // A blank paragraph takes up the height of a line but gets no node.
            y += lineHeight + lineSpacing + paragraphSpacing;
            continue;
        }
        int lineStart = p, words = 0;
        float lineWidth = 0.0f;
        TStringListNode* lastNode = nullptr;
        while (p < end) {
            int wordEnd = p;
            while (wordEnd < end && b[wordEnd] != 32) ++wordEnd;
            // Several spaces after a word become one: the rest moves left.
            if (wordEnd + 1 < end && b[wordEnd + 1] == 32) {
                int extra = wordEnd + 1;
                while (extra < end && b[extra] == 32) ++extra;
                const int drop = extra - (wordEnd + 1);
                // The move stays within this paragraph, so the spans of later ones remain valid.
                // In "ab", three spaces, "cd", the last two characters move from 5 to 3 and end
                // drops from 7 to 5.
                std::memmove(b + wordEnd + 1, b + extra, sizeof(uint32_t) * size_t(end - extra));
                end -= drop;
                b[end] = 0;
            }
            const float d = font != nullptr ? font->TextWidthN(b + p, wordEnd - p, charSpacing) : 0.0f;
            if (lineWidth + d <= float(wrapWidth)) {
                lineWidth += d + (words > 0 ? spaceWidth : 0.0f);
                ++words;
            } else if (words > 0) {
                // The word does not fit, so the single space before it becomes the terminator of
                // the finished line and the word opens the next one.
                b[p - 1] = 0;
                lastNode = node(b + lineStart, lineWidth, words);
                lineStart = p;
                lineWidth = d;
                words = 1;
            } else {
                // A word too wide for an empty line gets a line of its own, uncut.
                if (wordEnd < end) b[wordEnd] = 0;
                lastNode = node(b + p, d, 1);
                lineStart = wordEnd + 1;
                lineWidth = 0.0f;
                words = 0;
            }
            p = wordEnd + 1;
        }
        if (words > 0) {
            // After a last word with no space behind it, p is one past the end, so it is clamped
            // before measuring.
            const int stop = std::min(p, end);
            if (stop < end) b[stop] = 0;
            const float measured =
                font != nullptr ? font->TextWidthN(b + lineStart, stop - lineStart, charSpacing) : 0.0f;
            lastNode = node(b + lineStart, measured, words);
        }
        // Marks the paragraph's closing line, which justification leaves at its natural width.
        if (lastNode != nullptr) lastNode->last = true;
        y += paragraphSpacing;
    }

    const float height = y - lineSpacing - paragraphSpacing;
    // The low byte of align is horizontal, the bits above it vertical: 0x0201 means bottom and
    // centred.
    const int vertical = align >> 8, horizontal = align & 0xFF;
    if (wrap && (vertical == 1 || vertical == 2)) {
        // With a box of 100 and text of 60, lines move down by 40 at the bottom and by 20 in the
        // middle. Text taller than the box gives a negative value and starts above it.
        const float k = float(boxHeight) - height;
        for (TStringListNode* n = list->head; n != nullptr; n = n->next) n->y += vertical == 2 ? k : k / 2;
    }
    // Unwrapped text has no box width to align in, so its lines are aligned against the widest
    // one.
    const float across = wrap ? float(wrapWidth) : widest;
    for (TStringListNode* n = list->head; n != nullptr; n = n->next) {
        if (horizontal == 1) n->x = (across - n->width) / 2;
        if (horizontal == 2) n->x = across - n->width;
        // Justifying shares the free width among the gaps between words: 30 left over on a line of
        // four words adds 10 to each of three gaps.
        if (horizontal == 3 && !n->last && n->words > 1) n->gap = (across - n->width) / float(n->words - 1);
    }
    if (outWidth != nullptr) *outWidth = widest;
    if (outHeight != nullptr) *outHeight = height;
}

// Draws a list laid out by Split_TextBlock_IDEstyle with its box at (x, y). Font, colour and alpha
// are those current now, so thefont must still be the font the list was measured with for the
// positions to match.
void GR_StringList_Draw_IDEstyle(float x, float y, TStringList* list, float charSpacing, float a, float b)
{
    CFontHV* font = Graphics_Text::thefont;
    if (font == nullptr || list == nullptr) return;
    for (TStringListNode* n = list->head; n != nullptr; n = n->next)
        if (n->text[0] != 0)
            font->Draw_String_IDEstyle(x + n->x, y + n->y, n->text, Draw_Color & 0xFFFFFF, DrawAlpha(), charSpacing,
                                       n->gap, a, b);
}
