// Fonts made from the program's own data: the debug font's glyph table and
// the embedded font record.
#include <algorithm>
#include <cstring>

#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

// The glyph records of both built-in fonts share one block with the pointer
// table: count pointers, then the records (each followed by its pairs).
CFontHV::CFontHV(const uint8_t* table, int first, int last, int textureId)
{
    static const char kName[] = "debug";
    m_pName = static_cast<char*>(MemoryManager::Alloc(sizeof kName, __FILE__, __LINE__, false));
    std::memcpy(m_pName, kName, sizeof kName);
    m_size = 10.0f;
    m_first = first;
    m_last = last;
    m_charset = 0;
    m_antialias = 3;
    m_border = 0.5f;
    // A range whose last character lies below its first gives no glyphs instead of a negative
    // count. Characters 32 to 136 give 136 - 32 + 1 = 105.
    m_numGlyphs = std::max(0, last - first + 1);
    m_pGlyphBlock = static_cast<uint8_t*>(
        MemoryManager::Alloc(size_t(m_numGlyphs) * 24 + 8, __FILE__, __LINE__, true));
    m_pGlyphs = reinterpret_cast<ZTGlyph2**>(m_pGlyphBlock);
    // The records begin right behind the pointers. With 8-byte pointers the 24 bytes reserved per
    // glyph are one pointer and one 16-byte record, so 105 glyphs use 840 bytes of pointers and
    // then 1680 of records.
    auto* records = reinterpret_cast<ZTGlyph2*>(m_pGlyphBlock + size_t(m_numGlyphs) * sizeof(ZTGlyph2*));
    for (int i = 0; i < m_numGlyphs; ++i) {
        const uint8_t* e = table + 4 * i;
        // The width e[2] also serves as the advance, so neighbouring rectangles touch; offset and
        // kerning count are 0.
        records[i] = {uint16_t(first + i), e[0], e[1], e[2], e[3], e[2], 0, 0};
        m_pGlyphs[i] = &records[i];
    }
    SetMaxGlyphHeight();
    // The texture id goes into the page entry, so drawing takes the page path and widens the
    // texture rectangle by the border.
    OwnPageEntry(textureId, 256, 128);
    m_texWidth = 256;
    m_texHeight = 128;
}

CFontHV::CFontHV(const ZTEmbeddedFont* font)
{
    Clear();
    // The texture keeps the bytes it is made from and frees them with itself.
    auto* png = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(font->imageLength), __FILE__, __LINE__, false));
    std::memcpy(png, font->image, size_t(font->imageLength));
    m_textureId = GR_Texture_Create_From_File(png, uint32_t(font->imageLength));
    const TextureTableEntry* e = GR_Texture_Get_NoLoad(m_textureId);
    const int w = e != nullptr ? e->width : 0, h = e != nullptr ? e->height : 0;
    OwnPageEntry(m_textureId, w, h);
    m_size = float(font->size);
    m_bold = font->bold != 0;
    m_italic = font->italic != 0;
    SetRange(font->range);
    m_last = font->last;
    m_texWidth = w;
    m_texHeight = h;
    m_scaleX = font->scaleX;
    m_scaleY = font->scaleY;
    m_ascenderOffset = m_ascender = 0;
    m_numGlyphs = font->glyphCount;
    // kerningTotal must cover the pairs of all glyphs, because the loop packs each record and its
    // pairs directly behind the previous ones.
    m_pGlyphBlock = static_cast<uint8_t*>(MemoryManager::Alloc(
        size_t(m_numGlyphs) * 24 + size_t(font->kerningTotal) * 4 + 8, __FILE__, __LINE__, true));
    m_pGlyphs = reinterpret_cast<ZTGlyph2**>(m_pGlyphBlock);
    uint8_t* at = m_pGlyphBlock + size_t(m_numGlyphs) * sizeof(ZTGlyph2*);
    for (int i = 0; i < m_numGlyphs; ++i) {
        const ZTEmbeddedGlyph& g = font->glyphs[i];
        auto* record = reinterpret_cast<ZTGlyph2*>(at);
        *record = g.head;
        // A count without pairs becomes 0 in the copy; otherwise a kerning search would read the
        // next record as pairs.
        if (g.head.kerning > 0 && g.pairs != nullptr)
            std::memcpy(GlyphPairs(record), g.pairs, sizeof(ZTKerningPair) * size_t(g.head.kerning));
        else
            record->kerning = 0;
        m_pGlyphs[i] = record;
        // The step uses the count kept in the copy, so it matches what was written: 3 pairs of 4
        // bytes make it 16 + 12 = 28.
        at += sizeof(ZTGlyph2) + sizeof(ZTKerningPair) * size_t(record->kerning);
    }
    SetMaxGlyphHeight();
    const size_t n = std::strlen(font->faceName) + 1;
    m_pName = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(m_pName, font->faceName, n);
}
