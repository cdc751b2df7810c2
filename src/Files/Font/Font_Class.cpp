/*
 * Turns zero-terminated strings of 32-bit characters into textured quads or sprite draws, and
 * measures them. A font gets its glyph table from a chunk record, from a block it owns or from the
 * frames of a sprite, and measuring and drawing then look characters up through GetGlyph. The draw
 * methods first hand sprite fonts to their own routines; the others find the sheet texture, move a
 * pen by kerning and advance, and emit one quad per glyph. The glyph table must be sorted by
 * character, since lookup is a binary search. For fonts with a glyph cache, a lookup also claims
 * and stamps cache slots, so even measuring changes state.
 */
#include "Files/Font/Font_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Text_Encoding.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Copies the bytes instead of casting the pointer, so p needs no alignment. The value is taken in
// the machine's own byte order.
uint32_t Word(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Takes the same four bytes as Word but keeps their bits as a float; no number is converted.
float Real(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// The copy belongs to the font, which releases it in Clear. A null name stays null.
char* CopyName(const char* name)
{
    if (name == nullptr) return nullptr;
    const size_t n = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(copy, name, n);
    return copy;
}

// The face name of a chunk record (offset 0: none).
char* FaceName(const uint8_t* record, const uint8_t* base)
{
    // Name offsets count from base, not from the record, and the text there must be
    // zero-terminated because CopyName measures it.
    const uint32_t at = Word(record + 4);
    return at != 0 ? CopyName(reinterpret_cast<const char*>(base + at)) : nullptr;
}

// The four corner colours of every glyph quad (top-left, top-right,
// bottom-right, bottom-left), corner numbers marked in when asked for.
struct QuadColours {
    uint32_t c[4];
    QuadColours(uint32_t colour, float alpha)
    {
        // The shift binds tighter than the or, so alpha lands in the top byte and replaces
        // whatever the colour held there.
        const uint32_t v = (colour & 0xFFFFFF) | ConvertAlpha(alpha) << 24;
        for (uint32_t& k : c) k = v;
        if (!g_MarkVerts) return;
        // The corner number 0 to 3 is split over bit 0 (its low bit) and bit 16 (its high bit).
        // Bottom-right is 2, so only bit 16 is set; bottom-left is 3 and has both. Two colour
        // bytes change by at most 1 each.
        c[0] &= ~0x00010001u;
        c[1] = (c[1] & ~0x00010001u) | 0x00000001u;
        c[2] = (c[2] & ~0x00010001u) | 0x00010000u;
        c[3] = c[3] | 0x00010001u;
    }
};

// Corners must come in the order top-left, top-right, bottom-right, bottom-left, because the
// texture coordinates are tied to the index. The quad becomes the two triangles 0-1-2 and 2-3-0.
void PutQuad(Texture* texture, const float px[4], const float py[4], float u0, float v0, float u1, float v1,
             const QuadColours& colours)
{
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, 6));
    const float z = GR_Depth;
    const uint32_t* c = colours.c;
    v[0] = {px[0], py[0], z, c[0], u0, v0};
    v[1] = {px[1], py[1], z, c[1], u1, v0};
    v[2] = {px[2], py[2], z, c[2], u1, v1};
    // A triangle list shares no vertices, so the two ends of the diagonal are written again.
    v[3] = v[2];
    v[4] = {px[3], py[3], z, c[3], u0, v1};
    v[5] = v[0];
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the chunk records

CFontHV::CFontHV() = default;

// The page entry made by OwnPageEntry is freed only here. Clear leaves it alone, along with
// m_pTPE, which may point to it.
CFontHV::~CFontHV()
{
    Clear();
    m_glyphCache.FreeSlots();
    // The cache is left naming no texture before its own destructor runs as a member.
    m_glyphCache.texture = nullptr;
    m_glyphCache.textureId = -1;
    MemoryManager::Free(m_pOwnTPE);
}

// Brings the font back to its defaults and is the first step of the chunk loaders. It does not
// reset m_numGlyphs or m_pTPE, so a loader has to set both after calling it.
void CFontHV::Clear()
{
    MemoryManager::Free(m_pName);
    m_pName = nullptr;
    // The face is released while the font data is still allocated; keep this order, since a face
    // may read from those bytes.
    if (m_glyphCache.face != nullptr) FreeRunTimeFont();
    MemoryManager::Free(m_pFontData);
    m_pFontData = nullptr;
    m_fontDataSize = 0;
    // Chunk fonts point into the data image; the built-in fonts own one block.
    if (m_pGlyphBlock != nullptr) {
        // Here m_pGlyphs points to the start of this same block, so the block is freed once and
        // the table must not be freed as well.
        MemoryManager::Free(m_pGlyphBlock);
        m_pGlyphBlock = nullptr;
    } else {
        // Only the pointer table was allocated for a chunk font. Its records lie in the data image
        // and are not freed.
        MemoryManager::Free(m_pGlyphs);
    }
    m_pGlyphs = nullptr;
    MemoryManager::Free(m_pGlyphSlots);
    m_pGlyphSlots = nullptr;
    FreeTexture();
    m_size = 12.0f;
    m_ascenderOffset = m_ascender = m_maxGlyphHeight = 0;
    m_first = 32;
    m_last = 128;
    m_spriteIndex = -1;
    m_scaleX = m_scaleY = 1.0f;
    m_border = 0.0f;
    m_bold = m_italic = false;
    m_valid = true;
}

// Unpacks three values: the low 16 bits are the first character, the next byte is the charset and
// the top byte is the antialias level plus 1. A zero byte leaves its field as it was. For example,
// 0x03010020 gives first 32, charset 1 and antialias 2.
void CFontHV::SetRange(uint32_t range)
{
    m_first = int32_t(range & 0xFFFF);
    if ((range >> 16 & 0xFF) != 0) m_charset = int32_t(range >> 16 & 0xFF);
    if (range >= 0x1000000) m_antialias = int32_t(range >> 24) - 1;
}

// Must run after the pointer table is filled. Starting from 0, it gives 0 for a font without
// glyphs.
void CFontHV::SetMaxGlyphHeight()
{
    m_maxGlyphHeight = 0;
    for (int i = 0; i < m_numGlyphs; ++i)
        if (m_pGlyphs[i] != nullptr && m_pGlyphs[i]->h > m_maxGlyphHeight) m_maxGlyphHeight = m_pGlyphs[i]->h;
}

// Expects a count at countAt, followed by that many 4-byte offsets from base. With countAt 48, the
// offset of glyph 2 is read at 48 + 4 + 8 = 60.
void CFontHV::ReadGlyphs(const uint8_t* record, uint32_t countAt, const uint8_t* base)
{
    // A negative count is treated like 0 and leaves a null table, which GetGlyph answers with
    // null.
    const int32_t count = int32_t(Word(record + countAt));
    m_numGlyphs = count > 0 ? count : 0;
    m_pGlyphs = m_numGlyphs > 0 ? static_cast<ZTGlyph2**>(MemoryManager::Alloc(
                                      sizeof(ZTGlyph2*) * size_t(m_numGlyphs), __FILE__, __LINE__, true))
                                : nullptr;
    // The pointers lead straight into the data image, so base must stay in place as long as the
    // font is used. The const is cast away because glyph records are held through non-const
    // pointers.
    for (int i = 0; i < m_numGlyphs; ++i)
        m_pGlyphs[i] = reinterpret_cast<ZTGlyph2*>(const_cast<uint8_t*>(base) + Word(record + countAt + 4 + 4 * i));
    SetMaxGlyphHeight();
}

void CFontHV::LoadFromChunk(const uint8_t* record, const uint8_t* base)
{
    // Data up to version 16 has a shorter record: an integer size and no ascender words, which
    // puts the glyph count at byte 40 instead of 48.
    if (g_wadVersion <= 16) {
        LoadFromChunk_Prev(record, base);
        return;
    }
    Clear();
    m_pName = FaceName(record, base);
    // The size is a float here and may be negative; only its magnitude is kept.
    m_size = std::fabs(Real(record + 8));
    m_bold = Word(record + 12) != 0;
    m_italic = Word(record + 16) != 0;
    SetRange(Word(record + 20));
    m_last = int32_t(Word(record + 24));
    const uint32_t page = Word(record + 28);
    // Offset 0 means there is no page. The sheet size below then becomes 0 by 0.
    m_pTPE = page != 0 ? reinterpret_cast<ZTTPageEntry*>(const_cast<uint8_t*>(base) + page) : nullptr;
    m_scaleX = Real(record + 32);
    m_scaleY = Real(record + 36);
    m_ascenderOffset = int32_t(Word(record + 40));
    m_ascender = int32_t(Word(record + 44));
    m_texWidth = m_pTPE != nullptr ? m_pTPE->srcWidth : 0;
    m_texHeight = m_pTPE != nullptr ? m_pTPE->srcHeight : 0;
    ReadGlyphs(record, 48, base);
}

// Differs from the newer layout in the integer size and the missing ascender fields.
// m_ascenderOffset and m_ascender keep the 0 that Clear gave them.
void CFontHV::LoadFromChunk_Prev(const uint8_t* record, const uint8_t* base)
{
    Clear();
    m_pName = FaceName(record, base);
    m_size = float(int32_t(Word(record + 8)));
    m_bold = Word(record + 12) != 0;
    m_italic = Word(record + 16) != 0;
    SetRange(Word(record + 20));
    m_last = int32_t(Word(record + 24));
    const uint32_t page = Word(record + 28);
    m_pTPE = page != 0 ? reinterpret_cast<ZTTPageEntry*>(const_cast<uint8_t*>(base) + page) : nullptr;
    m_scaleX = Real(record + 32);
    m_scaleY = Real(record + 36);
    m_texWidth = m_pTPE != nullptr ? m_pTPE->srcWidth : 0;
    m_texHeight = m_pTPE != nullptr ? m_pTPE->srcHeight : 0;
    ReadGlyphs(record, 40, base);
}

// Describes a whole texture as a single page at position 0, 0, so that fonts with their own
// texture can be drawn like fonts on a shared page. Sizes and id are stored in 16 bits, which
// limits them to 32767.
void CFontHV::OwnPageEntry(int textureId, int width, int height)
{
    m_pOwnTPE = static_cast<ZTTPageEntry*>(MemoryManager::Alloc(sizeof(ZTTPageEntry), __FILE__, __LINE__, true));
    *m_pOwnTPE = {0,
                  0,
                  int16_t(width),
                  int16_t(height),
                  0,
                  0,
                  int16_t(width),
                  int16_t(height),
                  int16_t(width),
                  int16_t(height),
                  int16_t(textureId)};
    // m_pTPE is only a second pointer to the entry; ownership stays with m_pOwnTPE.
    m_pTPE = m_pOwnTPE;
}

// Returns one of two things in the same type: a page entry pointer, or a texture id cast to a
// pointer. The caller must know which kind it has before following it.
void* CFontHV::GetTexture() const
{
    if (m_pTPE != nullptr) return m_pTPE;
    return reinterpret_cast<void*>(intptr_t(m_textureId));
}

// Id 0 is a valid texture, hence the test for negative. Resetting to -1 makes a second call do
// nothing.
void CFontHV::FreeTexture()
{
    if (m_textureId >= 0) GR_Texture_Free(m_textureId);
    m_textureId = -1;
}

// ---------------------------------------------------------------------------
// Glyphs

namespace {

// Index of the glyph of ch in a table sorted by character, or -1.
int Search(ZTGlyph2* const* glyphs, int count, uint32_t ch)
{
    // An empty table gives hi = -1, so the loop is skipped. For characters 32 to 136, looking for
    // 65 probes 84, 57, 70, 63, 66, 64 and then 65, at index 33.
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const uint32_t at = glyphs[mid]->ch;
        if (at == ch) return mid;
        if (at < ch)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

}  // namespace

// Falls back on the replacement glyph for characters the font lacks, and returns null only when
// that is missing too. Callers that draw must take glyphs from here, since a cached glyph has its
// sheet position settled by this call.
ZTGlyph2* CFontHV::GetGlyph(uint32_t ch)
{
    if (m_numGlyphs <= 0 || m_pGlyphs == nullptr) return nullptr;
    // Records hold 16-bit characters, so anything above 0xFFFF cannot match and goes directly to
    // the replacement.
    int i = ch <= 0xFFFF ? Search(m_pGlyphs, m_numGlyphs, ch) : -1;
    if (i < 0) {
        // The replacement itself was just searched for without success, so a second search would
        // be pointless.
        if (ch == REPLACEMENT_GLYPH) return nullptr;
        i = Search(m_pGlyphs, m_numGlyphs, REPLACEMENT_GLYPH);
        if (i < 0) return nullptr;
    }
    ZTGlyph2* g = m_pGlyphs[i];
    if (m_glyphCache.face != nullptr && m_pGlyphSlots != nullptr) {
        const int frame = GraphicsPerf::ms_frameCount;
        // A position of -1, -1 marks a glyph that has no place on the sheet yet. The slot table
        // runs parallel to the glyph table, so the same index i serves both.
        if (g->x == -1 && g->y == -1) m_pGlyphSlots[i] = m_glyphCache.GetLRUSlot(g, frame, m_antialias != 0);
        // Stamping the slot with the current frame marks it as recently used, which is what the
        // least-recently-used choice of slots depends on.
        if (m_pGlyphSlots[i] != nullptr) m_pGlyphSlots[i]->frame = frame;
    }
    return g;
}

// The pairs are stored with the second glyph, so ch is the character before it. They must be
// sorted by that character.
const ZTKerningPair* CFontHV::GetKerning(uint32_t ch, ZTGlyph2* glyph)
{
    if (glyph == nullptr || glyph->kerning <= 0) return nullptr;
    const ZTKerningPair* pairs = GlyphPairs(glyph);
    // The key is compared as a signed 16-bit value, so characters from 0x8000 up turn negative and
    // sort before the others.
    const int16_t key = int16_t(ch);
    int lo = 0, hi = glyph->kerning - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (pairs[mid].other == key) return &pairs[mid];
        if (pairs[mid].other < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// The advance is in font units, without m_scaleX. An unknown character gives the replacement's
// advance, or 0 if there is none.
int CFontHV::GetShift(uint32_t ch)
{
    const ZTGlyph2* g = GetGlyph(ch);
    return g != nullptr ? g->shift : 0;
}

// ---------------------------------------------------------------------------
// Measuring

int CFontHV::TextWidth(const uint32_t* text, int separation)
{
    if (text == nullptr) return 0;
    int32_t w = 0;
    for (const uint32_t* p = text; *p != 0; ++p) {
        const ZTGlyph2* g = GetGlyph(*p);
        // Kerning is not counted, so a drawn line with pairs can differ from this width.
        const float t = float(w) + float(g != nullptr ? g->shift : 0) * m_scaleX;
        if (p[1] == 0) return int(t);
        // The sum is cut to a whole number after each character, and separation is added only
        // between characters. With scale 1.5, two advances of 5 and separation 2: 7.5 becomes 7,
        // plus 2 is 9, plus 7.5 is 16.5, returned as 16.
        w = int32_t(float(int(t)) + float(separation));
    }
    // Reached only for an empty text.
    return 0;
}

// Measures at most n characters and stops early at the end of the text. Unlike TextWidth it keeps
// fractions: advances 5 and 5 at scale 1.5 with separation 2 give 17. For the first character
// alone it gives 9.5, which is where the second one starts.
float CFontHV::TextWidthN(const uint32_t* text, int n, float separation)
{
    if (text == nullptr || n < 1) return 0.0f;
    float w = 0.0f;
    for (int i = 0; i < n && text[i] != 0; ++i) {
        const ZTGlyph2* g = GetGlyph(text[i]);
        w += float(g != nullptr ? g->shift : 0) * m_scaleX;
        // The spacing belongs to the gap before the next character, counted or not.
        if (text[i + 1] != 0) w += separation;
    }
    return w;
}

// The text is ignored: the height is that of one line of the tallest glyph, cut to a whole number.
// Height 13 at scale 1.5 gives 19.
int CFontHV::TextHeight(const uint32_t*) const { return int(float(m_maxGlyphHeight) * m_scaleY); }

// ---------------------------------------------------------------------------
// Drawing

namespace {

// The texture of a font's sheet and what maps its texels.
struct Sheet {
    // Null means that nothing can be drawn; the draw methods test this and return.
    const TextureTableEntry* entry = nullptr;
    float pageX = 0, pageY = 0;   // page position of the glyph coordinates
    // Decides whether the border widens the texture rectangle in GlyphUV.
    bool page = false;
};

// A page entry takes precedence over the font's own texture id. Before graphics are initialised
// the result is empty, so no texture is requested.
Sheet SheetOf(const CFontHV& font)
{
    Sheet s;
    if (!g_GraphicsInitialised) return s;
    if (font.m_pTPE != nullptr) {
        s.entry = GR_Texture_Get(font.m_pTPE->textureId, false, false, false, true);
        s.pageX = font.m_pTPE->srcX;
        s.pageY = font.m_pTPE->srcY;
        s.page = true;
    } else if (font.m_textureId >= 0) {
        s.entry = GR_Texture_Get(font.m_textureId, false, false, false, true);
    }
    // An entry without a texture counts as none, so callers need to test only the entry.
    if (s.entry != nullptr && s.entry->texture == nullptr) s.entry = nullptr;
    return s;
}

// Texture coordinates of a glyph with its one-texel margin, widened by the
// border on a page.
void GlyphUV(const Sheet& s, const ZTGlyph2* g, float b, float& u0, float& v0, float& u1, float& v1)
{
    const float border = s.page ? b : 0.0f;
    // The margin is one texel on each side. A glyph at x 10, 8 wide, on a page at 100 covers
    // texels 109 to 119; a border of 0.5 makes that 108.5 to 119.5.
    const float left = s.pageX + float(g->x) - 1.0f, top = s.pageY + float(g->y) - 1.0f;
    u0 = (left - border) * s.entry->invWidth;
    v0 = (top - border) * s.entry->invHeight;
    u1 = (left + float(g->w) + 2.0f + border) * s.entry->invWidth;
    v1 = (top + float(g->h) + 2.0f + border) * s.entry->invHeight;
}

// An upright glyph quad with its top at y0 and its image at pen + offset,
// scaled and widened by the border on every side.
void UprightGlyph(const Sheet& sheet, const ZTGlyph2* g, float pen, float y0, float sx, float sy, float b,
                  const QuadColours& colours)
{
    const float gx = pen + float(g->offset) * sx - 1.0f;
    // The quad has to grow along with the texture rectangle, or the image would be squeezed. At
    // scale 1, width 8 and border 0.5 it is 8 + 2 + 1 = 11 wide, as many pixels as the texels
    // GlyphUV takes on a page.
    const float left = gx - b, right = gx + b + sx * float(g->w + 2);
    const float top = y0 - b, bottom = y0 + b + sy * float(g->h + 2);
    const float px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
    float u0, v0, u1, v1;
    GlyphUV(sheet, g, b, u0, v0, u1, v1);
    PutQuad(sheet.entry->texture, px, py, u0, v0, u1, v1, colours);
}

// The corner colours of a glyph of a four-colour line: fractions of the line
// width at its left and right edges.
void GradientCorners(uint32_t out[4], uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float t0, float t1)
{
    // c1 to c4 belong to the line's corners in the order top-left, top-right, bottom-right,
    // bottom-left. The bottom edge therefore runs from c4 to c3, and the output keeps the order
    // the quads use.
    out[0] = Color_Merge(c1, c2, t0);
    out[1] = Color_Merge(c1, c2, t1);
    out[2] = Color_Merge(c4, c3, t1);
    out[3] = Color_Merge(c4, c3, t0);
}

// The corner colours of a glyph that starts `advanced` into a four-colour
// line of the given width and advances by step.
void GlyphGradient(uint32_t out[4], uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float advanced, float step,
                   float width)
{
    // A width of 0 would divide by zero, so both fractions become 0. A glyph 10 into a line of 40
    // that advances by 5 gets 0.25 and 0.375.
    const float t0 = width != 0 ? advanced / width : 0.0f, t1 = width != 0 ? (advanced + step) / width : 0.0f;
    GradientCorners(out, c1, c2, c3, c4, t0, t1);
}

// The kerning of g after the previous glyph of the line, in font units; 0
// when there is no previous glyph or no pair for the two.
float KerningAfter(const ZTGlyph2* previous, uint32_t previousChar, ZTGlyph2* g)
{
    if (previous == nullptr) return 0.0f;
    // The lookup uses the character from the text, even if the previous glyph was drawn as the
    // replacement.
    const ZTKerningPair* k = CFontHV::GetKerning(previousChar, g);
    return k != nullptr ? float(k->amount) : 0.0f;
}

}  // namespace

// y is the top of the line before the ascender offset is taken off. Scaling comes from m_scaleX
// and m_scaleY alone.
void CFontHV::Draw_String(float x, float y, const uint32_t* text, uint32_t colour, float alpha)
{
    if (text == nullptr) return;
    if (m_spriteIndex >= 0) {
        DrawSpriteString(x, y, text, colour, alpha);
        return;
    }
    const Sheet sheet = SheetOf(*this);
    if (sheet.entry == nullptr) return;
    // One colour set serves the whole string, so alpha is converted once and not per glyph.
    const QuadColours colours(colour, alpha);
    const float b = m_border, sx = m_scaleX, sy = m_scaleY;
    // The extra 1 lifts the quad by its margin row, so the glyph's own first row lands on the
    // line.
    const float y0 = y - float(m_ascenderOffset) * sy - 1.0f;
    float pen = x;
    ZTGlyph2* previous = nullptr;
    uint32_t previousChar = 0;
    for (const uint32_t* p = text; *p != 0; ++p) {
        ZTGlyph2* g = GetGlyph(*p);
        if (g == nullptr) {
            // A character without a glyph takes no room and also breaks the kerning chain: the
            // next glyph is not paired across it.
            previous = nullptr;
            continue;
        }
        // Kerning must be added before the glyph is placed and the advance after it; the pair
        // shifts this glyph and all that follow.
        pen += KerningAfter(previous, previousChar, g) * sx;
        UprightGlyph(sheet, g, pen, y0, sx, sy, b, colours);
        pen += float(g->shift) * sx;
        previous = g;
        previousChar = *p;
    }
}

// Like Draw_String, but with spacing after characters and another vertical placement. The last two
// parameters are unused.
void CFontHV::Draw_String_IDEstyle(float x, float y, const uint32_t* text, uint32_t colour, float alpha,
                                   float charSpacing, float wordSpacing, float, float)
{
    if (text == nullptr) return;
    if (m_spriteIndex >= 0) {
        DrawSpriteStringIDEstyle(x, y, text, colour, alpha, charSpacing);
        return;
    }
    const Sheet sheet = SheetOf(*this);
    if (sheet.entry == nullptr) return;
    const QuadColours colours(colour, alpha);
    const float b = m_border, sx = m_scaleX, sy = m_scaleY;
    // The line is lowered by what the tallest glyph leaves beyond the ascender values. With height
    // 16, offset 0 and ascender 13, the quad starts at y + 3 - 1.
    const float y0 = y + float(m_maxGlyphHeight - m_ascenderOffset - m_ascender) * sy - 1.0f;
    float pen = x;
    ZTGlyph2* previous = nullptr;
    uint32_t previousChar = 0;
    for (const uint32_t* p = text; *p != 0; ++p) {
        ZTGlyph2* g = GetGlyph(*p);
        if (g != nullptr) {
            pen += KerningAfter(previous, previousChar, g) * sx;
            UprightGlyph(sheet, g, pen, y0, sx, sy, b, colours);
            pen += float(g->shift) * sx;
        }
        // This also stores a null glyph, which switches kerning off for the next character.
        previous = g;
        previousChar = *p;
        // Spacing is added even for a character without a glyph. A space gets the word spacing on
        // top of the character spacing.
        pen += charSpacing;
        if (*p == 32) pen += wordSpacing;
    }
}

// Spreads four corner colours over the whole line by giving each glyph its own slice of the
// gradient.
void CFontHV::Draw_String_Color(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha)
{
    if (text == nullptr) return;
    if (m_spriteIndex >= 0) {
        DrawSpriteStringColor(x, y, text, c1, c2, c3, c4, alpha);
        return;
    }
    // Measured without separation or kerning, just as `advanced` is summed below, so fractions and
    // width share one basis.
    const float width = float(TextWidth(text, 0));
    // Without a page entry the glyph images are drawn at scale 1, while the pen still moves by
    // m_scaleX.
    const float sx = m_pTPE != nullptr ? m_scaleX : 1.0f, sy = m_pTPE != nullptr ? m_scaleY : 1.0f;
    const float line = y - float(m_ascenderOffset) * m_scaleY - 1.0f;
    float pen = x, advanced = 0.0f;
    ZTGlyph2* previous = nullptr;
    uint32_t previousChar = 0;
    for (const uint32_t* p = text; *p != 0; ++p) {
        ZTGlyph2* g = GetGlyph(*p);
        // The previous glyph is kept here, so kerning is looked up across a skipped character,
        // unlike in Draw_String.
        if (g == nullptr) continue;
        pen += KerningAfter(previous, previousChar, g) * m_scaleX;
        const float step = float(g->shift) * m_scaleX;
        uint32_t c[4];
        GlyphGradient(c, c1, c2, c3, c4, advanced, step, width);
        // The source rectangle takes in the one-texel margin on each side, hence minus 1 on the
        // position and plus 2 on the size.
        const float left = float(g->x - 1), top = float(g->y - 1), w = float(g->w + 2), h = float(g->h + 2);
        if (m_pTPE != nullptr)
            GR_Texture_Draw_Part_Color(m_pTPE, left, top, w, h, pen + float(g->offset) - 1.0f, line, sx, sy, 0, c[0],
                                       c[1], c[2], c[3], alpha);
        else
            GR_Texture_Draw_Part_Color(m_textureId, left, top, w, h, pen + float(g->offset) - 1.0f, line, sx, sy, 0,
                                       c[0], c[1], c[2], c[3], alpha);
        pen += step;
        advanced += step;
        previous = g;
        previousChar = *p;
    }
}

// xscale and yscale are the whole scale here: the font's own m_scaleX and m_scaleY are not
// applied. The angle is in degrees, and positive angles turn the line upwards.
void CFontHV::Draw_String_Transformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                                      uint32_t colour, float alpha)
{
    if (text == nullptr) return;
    if (m_spriteIndex >= 0) {
        DrawSpriteStringTransformed(x, y, text, xscale, yscale, angle, colour, alpha);
        return;
    }
    const Sheet sheet = SheetOf(*this);
    if (sheet.entry == nullptr) return;
    const QuadColours colours(colour, alpha);
    const float b = m_border;
    // Angles this close to 0 use upright rectangles, which share one exact top edge for the entire
    // line.
    const bool straight = std::fabs(angle) < 0.001f;
    const float r = angle * float(M_PI) / 180.0f;
    const float sn = std::sin(r), cs = std::cos(r);
    // One font unit along the line moves the pen by rc to the right and rs up, so y is reduced by
    // rs throughout.
    const float rc = xscale * cs, rs = xscale * sn;
    float penX = x, penY = y, line = 0;
    if (straight) {
        line = y - float(m_ascenderOffset) * yscale - yscale;
    } else {
        // The ascender offset acts across the line, not straight up. At 90 degrees the sine is 1
        // and the cosine about 0, so it moves the pen left by the offset times yscale.
        penX -= sn * float(m_ascenderOffset) * yscale;
        penY -= cs * float(m_ascenderOffset) * yscale;
    }
    ZTGlyph2* previous = nullptr;
    uint32_t previousChar = 0;
    for (const uint32_t* p = text; *p != 0; ++p) {
        ZTGlyph2* g = GetGlyph(*p);
        if (g == nullptr) {
            previous = nullptr;
            continue;
        }
        const float kerning = KerningAfter(previous, previousChar, g);
        // Kerning is in font units, and rc and rs already contain xscale, so no other factor is
        // needed.
        penX += rc * kerning;
        penY -= rs * kerning;
        float px[4], py[4];
        if (straight) {
            // The margin is scaled along with the glyph here: offset - 1 is multiplied by xscale,
            // matching the yscale taken off in `line`.
            const float left = penX + float(g->offset - 1) * xscale - b;
            const float right = left + 2.0f * b + float(g->w + 2) * xscale;
            const float top = line - b, bottom = line + b + float(g->h + 2) * yscale;
            px[0] = px[3] = left;
            px[1] = px[2] = right;
            py[0] = py[1] = top;
            py[2] = py[3] = bottom;
        } else {
            const float ox = penX + rc * float(g->offset) - 1.0f, oy = penY - rs * float(g->offset) + 1.0f;
            // (ax, ay) runs along the glyph's top edge and (dx, dy) down its side. At 90 degrees
            // and scale 1, a glyph of 8 by 14 gives about (0, -10) and (16, 0): the top edge
            // points up and the glyph's foot lies to the right.
            const float ax = rc * float(g->w + 2), ay = -rs * float(g->w + 2);
            const float dx = sn * yscale * float(g->h + 2), dy = cs * yscale * float(g->h + 2);
            // The border is added along the screen axes, not the turned ones: the two top corners
            // move by -b and the two bottom corners by +b.
            px[0] = ox - b, py[0] = oy - b;
            px[1] = ox + ax - b, py[1] = oy + ay - b;
            px[2] = ox + ax + dx + b, py[2] = oy + ay + dy + b;
            px[3] = ox + dx + b, py[3] = oy + dy + b;
        }
        float u0, v0, u1, v1;
        GlyphUV(sheet, g, b, u0, v0, u1, v1);
        PutQuad(sheet.entry->texture, px, py, u0, v0, u1, v1, colours);
        penX += rc * float(g->shift);
        penY -= rs * float(g->shift);
        previous = g;
        previousChar = *p;
    }
}

// Combines the turned line with the gradient. Position follows xscale and the angle, while the
// colour fractions are worked out on the unturned line.
void CFontHV::Draw_String_Transformed_Color(float x, float y, const uint32_t* text, float xscale, float yscale,
                                            float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                            float alpha)
{
    if (text == nullptr) return;
    if (m_spriteIndex >= 0) {
        DrawSpriteStringTransformedColor(x, y, text, xscale, yscale, angle, c1, c2, c3, c4, alpha);
        return;
    }
    const float width = float(TextWidth(text, 0));
    const float r = angle * float(M_PI) / 180.0f;
    const float sn = std::sin(r), cs = std::cos(r);
    const float rc = xscale * cs, rs = xscale * sn;
    float penX = x - sn * float(m_ascenderOffset) * yscale, penY = y - cs * float(m_ascenderOffset) * yscale;
    float advanced = 0.0f;
    ZTGlyph2* previous = nullptr;
    uint32_t previousChar = 0;
    for (const uint32_t* p = text; *p != 0; ++p) {
        ZTGlyph2* g = GetGlyph(*p);
        if (g == nullptr) continue;
        const float kerning = KerningAfter(previous, previousChar, g);
        penX += rc * kerning;
        penY -= rs * kerning;
        // Uses m_scaleX because TextWidth does; with xscale here the fractions would not fit the
        // measured width.
        const float step = float(g->shift) * m_scaleX;
        uint32_t c[4];
        GlyphGradient(c, c1, c2, c3, c4, advanced, step, width);
        const float left = float(g->x - 1), top = float(g->y - 1), w = float(g->w + 2), h = float(g->h + 2);
        // Steps back over the margin along the line and across it. At angle 0 and scale 1 this is
        // penX + offset - 1 and penY - 1.
        const float gx = penX + rc * float(g->offset - 1) - rs, gy = penY - rc - rs * float(g->offset - 1);
        // The texture draw is given the angle in radians, unlike the sprite draws further down,
        // which are passed degrees.
        if (m_pTPE != nullptr)
            GR_Texture_Draw_Part_Color(m_pTPE, left, top, w, h, gx, gy, xscale, yscale, r, c[0], c[1], c[2], c[3],
                                       alpha);
        else
            GR_Texture_Draw_Part_Color(m_textureId, left, top, w, h, gx, gy, xscale, yscale, r, c[0], c[1], c[2],
                                       c[3], alpha);
        penX += rc * float(g->shift);
        penY -= rs * float(g->shift);
        advanced += step;
        previous = g;
        previousChar = *p;
    }
}

// ---------------------------------------------------------------------------
// Sprite fonts

CFontHV::CFontHV(int sprite, const char* characters, bool proportional, int separation)
{
    CSprite* s = Sprite_Exists(sprite) ? Sprite_Data(sprite) : nullptr;
    // The first frame must have a page entry. Otherwise the font is marked invalid, and
    // m_spriteIndex is not set.
    if (s == nullptr || s->GetCount() <= 0 || s->GetPageEntry(0) == nullptr) {
        m_valid = false;
        return;
    }
    m_pName = CopyName(s->GetName() != nullptr ? s->GetName() : "");
    m_spriteIndex = sprite;
    std::vector<uint32_t> chars;
    // The loop has no step of its own because utf8_extract_char moves p on. Null characters act as
    // an empty text.
    for (const char* p = characters != nullptr ? characters : ""; *p != '\0';) chars.push_back(utf8_extract_char(&p));
    const int frames = s->GetCount();
    // Frames and characters pair up by position, and a surplus on either side is dropped.
    const int n = int(chars.size()) < frames ? int(chars.size()) : frames;
    bool space = false;
    for (int i = 0; i < n; ++i) space = space || chars[size_t(i)] == 32;
    const int count = space ? n : n + 1;
    // A missing space is added as one more glyph at index n. "ABC" on three frames gives four
    // glyphs, and the fourth has no frame, which the draw loops allow for by not drawing spaces.
    if (!space) chars.resize(size_t(n) + 1), chars[size_t(n)] = 32;

    // The pointer table and the records in one block.
    m_pGlyphBlock = static_cast<uint8_t*>(MemoryManager::Alloc(
        size_t(count) * (sizeof(ZTGlyph2*) + sizeof(ZTGlyph2)), __FILE__, __LINE__, true));
    m_pGlyphs = reinterpret_cast<ZTGlyph2**>(m_pGlyphBlock);
    auto* records = reinterpret_cast<ZTGlyph2*>(m_pGlyphBlock + size_t(count) * sizeof(ZTGlyph2*));
    m_numGlyphs = count;
    int widest = -999;
    for (int i = 0; i < count; ++i) {
        float left = 0.0f, right = float(s->GetWidth());
        // The index test keeps the added space from asking for a frame past the last one; it then
        // takes the full sprite width.
        if (i < frames && proportional) {
            if (s->GetKind() == SPRITE_KIND_BITMAP && s->m_ppTPE != nullptr) {
                // Uses the area that the frame's page entry covers inside the sprite. A frame
                // without an entry counts as having no width.
                const ZTTPageEntry* e = s->GetPageEntry(i);
                left = e != nullptr ? float(e->dstX) : 0.0f;
                right = e != nullptr ? left + float(e->dstWidth) : 0.0f;
            } else {
                const tagZTRECT box = s->GetBoundingBoxImg(i);
                left = box.left;
                right = box.right;
            }
        }
        ZTGlyph2& g = records[i];
        // For sprite fonts the field w holds the frame number, not a width. A frame covering 10
        // columns from column 3, with separation 2, advances by 12 and has offset -3, so its image
        // starts at the pen.
        g = {uint16_t(chars[size_t(i)]), 0, 0, int16_t(i), int16_t(s->GetHeight()),
             int16_t(Sprite_TruncateToInt(right - left + float(separation))), int16_t(Sprite_TruncateToInt(-left)), 0};
        if (g.ch != 32 && g.shift > widest) widest = g.shift;
        m_pGlyphs[i] = &g;
    }
    // The space added for the line breaker advances as far as the widest letter.
    if (!space) records[n].shift = int16_t(widest);
    // Only the pointers are sorted, so records and their frame numbers stay put. Search needs the
    // order, and the stable sort keeps repeated characters in the order given.
    std::stable_sort(m_pGlyphs, m_pGlyphs + count, [](const ZTGlyph2* a, const ZTGlyph2* b) { return a->ch < b->ch; });
    m_first = m_pGlyphs[0]->ch;
    m_last = m_first + count;
    m_maxGlyphHeight = s->GetHeight();
}

namespace {

// The sprite of a sprite font, or null once it is gone.
CSprite* FontSprite(int index) { return Sprite_Exists(index) ? Sprite_Data(index) : nullptr; }

// A turned line of a sprite font: the step along it per unit of advance and
// the pen's start, moved by the ascender offset across the line and by the
// sprite's origin.
struct TurnedLine {
    float rc, rs;
    float penX, penY;
};

// At 90 degrees and scale 1, a sprite origin of 4, 6 moves the pen by about 6 to the right and 4
// up: the origin is turned with the line.
TurnedLine Turn(float x, float y, float xscale, float yscale, float angle, int ascenderOffset, const CSprite& s)
{
    const float r = angle * float(M_PI) / 180.0f;
    const float sn = std::sin(r), cs = std::cos(r);
    const float rc = xscale * cs, rs = xscale * sn;
    const float xo = float(s.GetXOrigin()), yo = float(s.GetYOrigin());
    return {rc, rs, x - sn * float(ascenderOffset) * yscale + rc * xo + rs * yo,
            y - cs * float(ascenderOffset) * yscale + rc * yo - rs * xo};
}

}  // namespace

void CFontHV::DrawSpriteString(float x, float y, const uint32_t* text, uint32_t colour, float alpha)
{
    // The sprite is looked up again at each draw, so a font whose sprite has been removed draws
    // nothing.
    CSprite* s = FontSprite(m_spriteIndex);
    if (s == nullptr) return;
    const float sx = m_scaleX, sy = m_scaleY;
    // The origin is added because the sprite is placed by its origin, while x and y name the
    // corner of the text.
    float pen = x + float(s->GetXOrigin()) * sx;
    const float line = y - float(m_ascenderOffset) * sy + float(s->GetYOrigin()) * sy;
    for (const uint32_t* p = text; *p != 0; ++p) {
        const ZTGlyph2* g = GetGlyph(*p);
        if (g == nullptr) continue;
        // A space only advances the pen. That matters for the added space, whose frame number can
        // equal the frame count.
        if (*p != 32) s->Draw(float(g->w), pen + float(g->offset) * sx, line, sx, sy, 0.0f, colour, alpha);
        pen += float(g->shift) * sx;
    }
}

void CFontHV::DrawSpriteStringIDEstyle(float x, float y, const uint32_t* text, uint32_t colour, float alpha,
                                       float charSpacing)
{
    CSprite* s = FontSprite(m_spriteIndex);
    if (s == nullptr) return;
    const float sx = m_scaleX, sy = m_scaleY;
    float pen = x + float(s->GetXOrigin()) * sx;
    const float line =
        y + float(m_maxGlyphHeight - m_ascenderOffset - m_ascender) * sy + float(s->GetYOrigin()) * sy;
    // Sprite fonts take no word spacing.
    for (const uint32_t* p = text; *p != 0; ++p) {
        if (const ZTGlyph2* g = GetGlyph(*p)) {
            if (*p != 32) s->Draw(float(g->w), pen + float(g->offset) * sx, line, sx, sy, 0.0f, colour, alpha);
            pen += float(g->shift) * sx;
        }
        // Added outside the glyph test, so a character without a glyph still takes its spacing.
        pen += charSpacing;
    }
}

void CFontHV::DrawSpriteStringColor(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                                    uint32_t c4, float alpha)
{
    CSprite* s = FontSprite(m_spriteIndex);
    if (s == nullptr) return;
    const float width = float(TextWidth(text, 0));
    const float sx = m_scaleX, sy = m_scaleY;
    const float line = y - float(m_ascenderOffset) * sy;
    // The whole frame is the source rectangle, so the corner colours span the full frame even for
    // proportional glyphs.
    const float sw = float(s->GetWidth()), sh = float(s->GetHeight());
    float pen = x, advanced = 0.0f;
    for (const uint32_t* p = text; *p != 0; ++p) {
        const ZTGlyph2* g = GetGlyph(*p);
        if (g == nullptr) continue;
        const float step = float(g->shift) * sx;
        if (*p != 32) {
            uint32_t c[4];
            // The fractions come from the advance, so spaces use up their share of the gradient
            // without being drawn.
            GlyphGradient(c, c1, c2, c3, c4, advanced, step, width);
            s->DrawGeneral(g->w, 0, 0, sw, sh, pen + float(g->offset) * sx, line, sx, sy, 0.0f, c[0], c[1], c[2], c[3],
                           alpha);
        }
        pen += step;
        advanced += step;
    }
}

void CFontHV::DrawSpriteStringTransformed(float x, float y, const uint32_t* text, float xscale, float yscale,
                                          float angle, uint32_t colour, float alpha)
{
    CSprite* s = FontSprite(m_spriteIndex);
    if (s == nullptr) return;
    const float xo = float(s->GetXOrigin()), yo = float(s->GetYOrigin());
    // The straight case repeats DrawSpriteString with the caller's scales in place of the font's.
    if (std::fabs(angle) < 0.001f) {
        float pen = x + xo * xscale;
        const float line = y - float(m_ascenderOffset) * yscale + yo * yscale;
        for (const uint32_t* p = text; *p != 0; ++p) {
            const ZTGlyph2* g = GetGlyph(*p);
            if (g == nullptr) continue;
            if (*p != 32)
                s->Draw(float(g->w), pen + float(g->offset) * xscale, line, xscale, yscale, angle, colour, alpha);
            pen += float(g->shift) * xscale;
        }
        return;
    }
    TurnedLine t = Turn(x, y, xscale, yscale, angle, m_ascenderOffset, *s);
    const float rc = t.rc, rs = t.rs;
    // These are references, so moving the pen updates t itself; rc and rs are copies that stay
    // fixed along the line.
    float& penX = t.penX;
    float& penY = t.penY;
    for (const uint32_t* p = text; *p != 0; ++p) {
        const ZTGlyph2* g = GetGlyph(*p);
        if (g == nullptr) continue;
        if (*p != 32)
            s->Draw(float(g->w), penX + rc * float(g->offset), penY - rs * float(g->offset), xscale, yscale, angle,
                    colour, alpha);
        penX += rc * float(g->shift);
        penY -= rs * float(g->shift);
    }
}

void CFontHV::DrawSpriteStringTransformedColor(float x, float y, const uint32_t* text, float xscale, float yscale,
                                               float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                               float alpha)
{
    CSprite* s = FontSprite(m_spriteIndex);
    if (s == nullptr) return;
    const float width = float(TextWidth(text, 0));
    const float sw = float(s->GetWidth()), sh = float(s->GetHeight());
    // Used for all angles, including 0, where rs is 0 and the line runs level.
    TurnedLine t = Turn(x, y, xscale, yscale, angle, m_ascenderOffset, *s);
    const float rc = t.rc, rs = t.rs;
    float& penX = t.penX;
    float& penY = t.penY;
    float advanced = 0.0f;
    for (const uint32_t* p = text; *p != 0; ++p) {
        const ZTGlyph2* g = GetGlyph(*p);
        if (g == nullptr) continue;
        // The colour step follows m_scaleX to match TextWidth, while the pen below moves by rc and
        // rs, which contain xscale. The two scales must not be swapped.
        const float step = float(g->shift) * m_scaleX;
        if (*p != 32) {
            uint32_t c[4];
            GlyphGradient(c, c1, c2, c3, c4, advanced, step, width);
            s->DrawGeneral(g->w, 0, 0, sw, sh, penX + rc * float(g->offset), penY - rs * float(g->offset), xscale,
                           yscale, angle, c[0], c[1], c[2], c[3], alpha);
        }
        penX += rc * float(g->shift);
        penY -= rs * float(g->shift);
        advanced += step;
    }
}
