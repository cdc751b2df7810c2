// Fonts rasterised at run time from a font file: metrics and kerning are read
// up front; glyph images are rendered on first use into the slots of one
// cache texture per font.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

// Turns the bytes of a font file into glyph records and a texture cache filled on demand. The
// constructor hands over to CreateIt, which loads the file, opens a face through the shared
// library pointer, records metrics and kerning, and has the cache lay out its slots. GetLRUSlot
// later renders from that same open face, relying on the size and character map selected there, so
// the face and the file bytes must outlive the drawing. The library pointer has to be set before a
// font is created. FindFaceIndex stands apart: it opens and closes faces of its own.
void* g_FreeTypeLibrary = nullptr;
bool g_FontAntialias = true;
int32_t g_nFontTextureSize = 1024;

namespace {

// Rendered texels keep this white and put coverage in the top byte, so cleared and drawn texels
// differ in alpha alone and filtering between them brings in no dark fringe.
constexpr uint32_t kClearTexel = 0x00FFFFFFu;   // white, fully transparent

FT_Library Library() { return static_cast<FT_Library>(g_FreeTypeLibrary); }

// 26.6 fixed point to whole pixels, rounding up.
int Up(FT_Pos v) { return int(std::ceil(double(v) / 64.0)); }

// One code of the face below the glyph-table limit, with its glyph index.
struct FaceCode {
    uint32_t code;
    FT_UInt index;
};

// Allocates the record and its pairs as one block, because GlyphPairs finds the pairs directly
// behind the record: 3 pairs take 16 + 3 * 4 = 28 bytes.
ZTGlyph2* NewGlyph(int pairs)
{
    return static_cast<ZTGlyph2*>(
        MemoryManager::Alloc(sizeof(ZTGlyph2) + sizeof(ZTKerningPair) * size_t(pairs), __FILE__, __LINE__, true));
}

}  // namespace

// A constructor cannot return CreateIt's result, so m_valid carries it. The range is clamped to
// 0..255, which here limits kerning and not which glyphs exist. The antialias setting is taken
// now; changing g_FontAntialias later leaves this font as it is.
CFontHV::CFontHV(const char* name, float size, bool bold, bool italic, int first, int last)
{
    Clear();
    if (name != nullptr) {
        const size_t n = std::strlen(name) + 1;
        m_pName = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
        std::memcpy(m_pName, name, n);
    }
    m_size = size;
    m_bold = bold;
    m_italic = italic;
    m_first = std::max(first, 0);
    m_last = std::min(last, 255);
    m_charset = 0;
    m_antialias = g_FontAntialias ? 3 : 0;
    CreateIt();
}

// Closes the face and frees the glyph records, but not the pointer array, the slots or the file
// bytes. It must run before m_pFontData is freed, since the face reads from that memory. The null
// check covers a CreateIt that stopped before making the table.
void CFontHV::FreeRunTimeFont()
{
    FT_Done_Face(m_glyphCache.face);
    m_glyphCache.face = nullptr;
    if (m_pGlyphs != nullptr)
        for (int i = 0; i < m_numGlyphs; ++i) MemoryManager::Free(m_pGlyphs[i]);
}

// Marks the font invalid first and valid only at the end, so an early return leaves it invalid.
// What was acquired by then stays in the members, to be released with the font.
bool CFontHV::CreateIt()
{
    m_valid = false;
    const char* name = m_pName != nullptr ? m_pName : "";
    // Only the save area and the bundle are searched: the file layer refuses
    // names that lead outside both.
    int length = 0;
    char* data = nullptr;
    if (LoadSave::SaveFileExists(name)) data = LoadSave::ReadSaveFile(name, &length);
    if (data == nullptr && LoadSave::BundleFileExists(name)) data = LoadSave::ReadBundleFile(name, &length);
    // A missing file and a library that is not initialised both end here. The buffer does not
    // belong to the font yet, so it is freed on the spot.
    if (data == nullptr || Library() == nullptr) {
        MemoryManager::Free(data);
        dbg_csol->Output("FreeType :: unable to find font file %s\n", name);
        return false;
    }
    // FreeType does not copy a memory font, so the font keeps the buffer for as long as the face
    // is open.
    m_pFontData = reinterpret_cast<uint8_t*>(data);
    m_fontDataSize = uint32_t(length);

    FT_Face face = nullptr;
    FT_Error error = FT_New_Memory_Face(Library(), m_pFontData, FT_Long(m_fontDataSize), 0, &face);
    if (error != 0) {
        dbg_csol->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", unsigned(error), int(error),
                         name);
        return false;
    }
    m_glyphCache.face = face;
    // The size is in points at 96 dpi, passed in 64ths: 12 becomes 768, which gives 16 pixels per
    // em. A width of 0 means the same as the height.
    error = FT_Set_Char_Size(face, 0, FT_F26Dot6(m_size * 64.0f), 96, 96);
    if (error != 0) {
        dbg_csol->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", unsigned(error),
                         int(error));
        return false;
    }
    error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (error != 0) {
        dbg_csol->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                         unsigned(error), int(error));
        return false;
    }

    std::vector<FaceCode> codes;
    int allCodes = 0;
    FT_UInt index = 0;
    // Codes arrive in ascending order and index 0 ends the walk. Codes from 0x10000 up do not fit
    // the 16-bit ch, so they are counted for the cache size but get no record.
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index)) {
        ++allCodes;
        if (c < 0x10000) codes.push_back({uint32_t(c), index});
    }
    m_numGlyphs = 1 + int(codes.size());
    m_pGlyphs = static_cast<ZTGlyph2**>(
        MemoryManager::Alloc(sizeof(ZTGlyph2*) * size_t(m_numGlyphs), __FILE__, __LINE__, true));

    // Entry 0: a space that is never rendered, advancing as the face's space.
    ZTGlyph2* space = NewGlyph(0);
    space->ch = 32;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        space->shift = int16_t(Up(face->glyph->advance.x));
    m_pGlyphs[0] = space;

    const FT_Pos ascender = face->size->metrics.ascender;
    const bool kerning = FT_HAS_KERNING(face);
    std::vector<ZTKerningPair> pairs;
    pairs.reserve(128);
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint32_t c = codes[i].code;
        pairs.clear();
        if (kerning && int(c) >= m_first && int(c) <= m_last) {
            // Collects the pairs in which glyph i is the right-hand one and p the left. Ascending
            // codes allow the early break and leave the pairs sorted by other. The clamped range
            // bounds the work to 256 * 256 lookups.
            for (const FaceCode& p : codes) {
                if (int(p.code) < m_first) continue;
                if (int(p.code) > m_last) break;
                FT_Vector delta{};
                if (FT_Get_Kerning(face, p.index, codes[i].index, FT_KERNING_DEFAULT, &delta) == 0 && delta.x != 0)
                    pairs.push_back({int16_t(p.code), int16_t(Up(delta.x))});
            }
        }
        ZTGlyph2* g = NewGlyph(int(pairs.size()));
        g->ch = uint16_t(c);
        g->x = g->y = -1;
        g->kerning = int16_t(pairs.size());
        if (!pairs.empty()) std::memcpy(GlyphPairs(g), pairs.data(), sizeof(ZTKerningPair) * pairs.size());
        if (FT_Load_Glyph(face, codes[i].index, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            g->w = int16_t(Up(m.width));
            // Height runs from the ascender line down to the glyph's bottom, not just over the
            // image. With ascender 960, bearing 704 and height 704 (in 64ths) it is 960, or 15
            // pixels.
            g->h = int16_t(Up(m.height + ascender - m.horiBearingY));
            g->shift = int16_t(Up(m.horiAdvance));
            g->offset = int16_t(Up(m.horiBearingX));
        }
        m_pGlyphs[i + 1] = g;
    }
    // The added space sits in front although the face may map codes below 32. Codes 13, 32, 65
    // give 32, 13, 32, 65, sorted to 13, 32, 32, 65; stability keeps the added space ahead of the
    // face's own.
    std::stable_sort(m_pGlyphs, m_pGlyphs + m_numGlyphs,
                     [](const ZTGlyph2* a, const ZTGlyph2* b) { return a->ch < b->ch; });
    m_maxGlyphHeight = Up(face->size->metrics.height);

    // The cache shrinks by halves while it would hold more than four times
    // the face's glyphs.
    const int n = 1 + allCodes;
    const int64_t cell = int64_t(Up(face->size->metrics.max_advance) + 4) * int64_t(m_maxGlyphHeight + 4);
    // With a 24 x 24 cell and n = 100 the limit is 400 cells: 1024 holds 1820 and 512 holds 455,
    // so both are halved, and 256 with 113 is kept.
    int64_t size = g_nFontTextureSize;
    while (size > 1 && cell > 0 && size * size / cell > 4 * int64_t(n)) size /= 2;
    m_glyphCache.Init(int(size), int(size), 16, face, n);
    m_pGlyphSlots = static_cast<ZTFTGlyphSlot**>(
        MemoryManager::Alloc(sizeof(ZTFTGlyphSlot*) * size_t(m_numGlyphs), __FILE__, __LINE__, true));
    m_textureId = m_glyphCache.textureId;
    m_border = 0.0f;
    m_valid = true;
    return true;
}

// ---------------------------------------------------------------------------
// The glyph cache

void ZTFTGlyphCache::Init(int w, int h, int, FT_FaceRec_* f, int glyphCount)
{
    face = f;
    textureId = GR_Texture_Create_Empty(w, h, false, false, 0);
    const TextureTableEntry* e = GR_Texture_Get_NoLoad(textureId);
    texture = e != nullptr ? e->texture : nullptr;
    if (texture != nullptr && texture->m_pPixels != nullptr) {
        auto* texels = reinterpret_cast<uint32_t*>(texture->m_pPixels);
        std::fill(texels, texels + size_t(texture->m_Width) * size_t(texture->m_Height), kClearTexel);
    }
    // The device may make a smaller texture than asked; slots lie on the one it
    // made, and glyph positions are 16-bit.
    if (texture != nullptr && texture->m_Width > 0 && texture->m_Height > 0) {
        w = std::min(w, texture->m_Width);
        h = std::min(h, texture->m_Height);
    }
    // Without this cap the casts of slot positions to int16_t in GetLRUSlot could overflow.
    w = std::min(w, int(INT16_MAX));
    h = std::min(h, int(INT16_MAX));
    width = w;
    height = h;
    padX = padY = 2;
    slotWidth = Up(f->size->metrics.max_advance);
    // Leaves an eighth more than the line height: 18 pixels are 1152 units, times 9/8 is 1296,
    // which rounds up to 21 pixels.
    slotHeight = Up(f->size->metrics.height * 9 / 8);
    const int across = std::max(0, (w - 4) / (slotWidth + 2)), down = std::max(0, (h - 4) / (slotHeight + 2));
    // There are no more slots than glyphs, and at least one even if none fits, so head and tail
    // are never null after Init.
    slotCount = std::max(1, int(std::min<int64_t>(glyphCount, int64_t(across) * down)));

    slots = static_cast<ZTFTGlyphSlot*>(
        MemoryManager::Alloc(sizeof(ZTFTGlyphSlot) * size_t(slotCount), __FILE__, __LINE__, true));
    int x = padX, y = padY;
    for (int i = 0; i < slotCount; ++i) {
        ZTFTGlyphSlot& s = slots[i];
        s.x = x;
        s.y = y;
        s.prev = i > 0 ? &slots[i - 1] : nullptr;
        s.next = i + 1 < slotCount ? &slots[i + 1] : nullptr;
        x += slotWidth + padX;
        // Wraps when the next slot would cross the right edge. At width 256 and slot width 20, x
        // runs 2, 24 up to 222; 244 exceeds 236 and starts a new row. That is 11 columns, matching
        // the count above.
        if (x > width - slotWidth) {
            x = padX;
            y += slotHeight + padY;
        }
    }
    head = &slots[0];
    tail = &slots[slotCount - 1];
}

// Head and tail point into the freed block, so they are cleared too; GetLRUSlot then returns null.
void ZTFTGlyphCache::FreeSlots()
{
    MemoryManager::Free(slots);
    slots = head = tail = nullptr;
    slotCount = 0;
}

namespace {

// Coverage of one pixel of a rendered row.
uint8_t Coverage(const FT_Bitmap& b, const uint8_t* row, unsigned x)
{
    switch (b.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
        // One bit per pixel, leftmost in the high bit: x = 10 tests 0x20 of byte 1.
        return (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_LCD:
    case FT_PIXEL_MODE_LCD_V:
        return row[x];
    case FT_PIXEL_MODE_GRAY2:
        // Four pixels share a byte; 85 stretches 0..3 to 0..255, as 17 does for 0..15 below.
        return uint8_t(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
    case FT_PIXEL_MODE_GRAY4:
        return uint8_t(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17);
    default:
        return 0;
    }
}

}  // namespace

// Takes the tail, moves it to the head and ties slot and glyph together. Call it for a glyph that
// holds no slot: an older slot would still point at it and reset its position when reused. The
// slot's frame is only read here, so the flush test depends on the user of the slot keeping it
// current.
ZTFTGlyphSlot* ZTFTGlyphCache::GetLRUSlot(ZTGlyph2* glyph, int frame, bool antialias)
{
    ZTFTGlyphSlot* s = tail;
    if (s == nullptr) return nullptr;
    // A lone slot is already in place, and its prev is null, so unlinking it would dereference
    // null.
    if (s != head) {
        tail = s->prev;
        tail->next = nullptr;
        s->prev = nullptr;
        s->next = head;
        head->prev = s;
        head = s;
    }
    if (s->glyph != nullptr) {
        // Vertices queued this frame still sample the old image.
        if (s->frame == frame) Graphics::Flush();
        s->glyph->x = s->glyph->y = -1;
    }
    s->glyph = glyph;
    glyph->x = int16_t(s->x);
    glyph->y = int16_t(s->y);
    // Without pixels the glyph still gets its position and keeps the metrics it had.
    if (texture == nullptr || texture->m_pPixels == nullptr) return s;

    // Writes stay inside both the slot and the texture.
    const int right = std::min(s->x + slotWidth, texture->m_Width);
    const int bottom = std::min(s->y + slotHeight, texture->m_Height);
    auto* texels = reinterpret_cast<uint32_t*>(texture->m_pPixels);
    // The whole slot is cleared because the new image may be smaller than the old one, whose edges
    // would otherwise remain.
    for (int y = s->y; y < bottom; ++y)
        for (int x = s->x; x < right; ++x) texels[size_t(y) * size_t(texture->m_Width) + size_t(x)] = kClearTexel;

    FT_Face f = face;
    if (FT_Load_Glyph(f, FT_Get_Char_Index(f, glyph->ch), FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(f->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0) {
        const FT_GlyphSlot g = f->glyph;
        const FT_Bitmap& b = g->bitmap;
        // Blank rows above the image put it at its height below the ascender line: (960 - 704) /
        // 64 = 4 rows. The record has no vertical offset, so this must be baked into the slot. A
        // glyph rising above the ascender starts at row 0.
        const int top = std::max(0, Up(f->size->metrics.ascender - g->metrics.horiBearingY));
        glyph->w = int16_t(b.width);
        glyph->shift = int16_t(Up(g->metrics.horiAdvance));
        glyph->offset = int16_t(Up(g->metrics.horiBearingX));
        glyph->h = int16_t(top + int(b.rows));
        for (unsigned row = 0; row < b.rows; ++row) {
            const int y = s->y + top + int(row);
            if (y >= bottom) break;
            const uint8_t* src = b.buffer + ptrdiff_t(row) * b.pitch;
            if (b.pitch < 0) src = b.buffer + ptrdiff_t(b.rows - 1 - row) * -b.pitch;
            for (unsigned col = 0; col < b.width; ++col) {
                const int x = s->x + int(col);
                if (x >= right) break;
                texels[size_t(y) * size_t(texture->m_Width) + size_t(x)] =
                    0x00FFFFFFu | uint32_t(Coverage(b, src, col)) << 24;
            }
        }
    }
    // Covers the full slot and runs even if rendering failed, so the cleared texels replace the
    // previous glyph's image.
    Graphics::UpdateRegion(texture, s->x, s->y, slotWidth, slotHeight);
    return s;
}

int FindFaceIndex(const uint8_t* data, uint32_t size, int style)
{
    FT_Face face = nullptr;
    if (Library() == nullptr || FT_New_Memory_Face(Library(), data, FT_Long(size), 0, &face) != 0) return -1;
    // The mask keeps the italic and bold bits, as FreeType stores other data higher up. The match
    // is exact: style 0 does not accept a bold face.
    if ((face->style_flags & 3) == FT_Long(style)) {
        FT_Done_Face(face);
        return 0;
    }
    const FT_Long faces = face->num_faces;
    for (FT_Long i = 1; i < faces; ++i) {
        FT_Done_Face(face);
        face = nullptr;
        // The previous face is already closed, so nothing is left open here. A face that fails to
        // open ends the search, even if later ones might match.
        if (FT_New_Memory_Face(Library(), data, FT_Long(size), i, &face) != 0) return -1;
        if ((face->style_flags & 3) == FT_Long(style)) {
            FT_Done_Face(face);
            return int(i);
        }
    }
    FT_Done_Face(face);
    return -1;
}
