// A font: a table of glyph images on a texture with the metrics that place
// them, and the drawing and measuring of one line of text in it. Lines reach
// these operations already split and decoded into zero-terminated arrays of
// 32-bit character codes; colours are 0x00BBGGRR and alpha 0 to 1.
#pragma once

#include <cstdint>

struct ZTTPageEntry;
struct FT_FaceRec_;
class Texture;

// One glyph, the same 16 bytes in the font chunk, in memory and in the
// compiled-in font; `kerning` pairs of ZTKerningPair follow it directly.
#pragma pack(push, 2)
struct ZTGlyph2 {
    uint16_t ch;
    int16_t x, y;        // on the sheet, relative to the page entry; -1 while a run-time glyph has no slot
    int16_t w, h;
    int16_t shift;       // advance
    int16_t offset;      // of the image from the pen
    int16_t kerning;     // pairs that follow
};
// The adjustment applied when the glyph follows `other`; sorted by other.
struct ZTKerningPair {
    int16_t other;
    int16_t amount;
};
#pragma pack(pop)
static_assert(sizeof(ZTGlyph2) == 16 && sizeof(ZTKerningPair) == 4, "glyph records are packed");

inline ZTKerningPair* GlyphPairs(ZTGlyph2* g) { return reinterpret_cast<ZTKerningPair*>(g + 1); }

// The replacement box drawn for characters a font has no glyph for.
constexpr uint32_t REPLACEMENT_GLYPH = 0x25AF;

struct ZTFTGlyphSlot {
    ZTFTGlyphSlot* next;
    ZTFTGlyphSlot* prev;
    ZTGlyph2* glyph;
    int32_t x, y;
    int32_t frame;   // frame of its last use
};

// The glyph images of a run-time font: fixed-size slots on one texture,
// reused least recently assigned first. The list runs from head (newest) to
// tail (the next one reused).
struct ZTFTGlyphCache {
    ZTFTGlyphSlot* head = nullptr;
    ZTFTGlyphSlot* tail = nullptr;
    Texture* texture = nullptr;
    FT_FaceRec_* face = nullptr;
    int32_t textureId = -1;
    int32_t slotCount = 0;
    int32_t slotWidth = 0, slotHeight = 0;
    int32_t width = 0, height = 0;
    int32_t padX = 2, padY = 2;
    ZTFTGlyphSlot* slots = nullptr;   // the one block behind the list

    // Makes the texture (cleared to transparent white) and lays out the slots.
    void Init(int width, int height, int spare, FT_FaceRec_* face, int glyphCount);
    // Gives the glyph the slot assigned longest ago and renders it there.
    ZTFTGlyphSlot* GetLRUSlot(ZTGlyph2* glyph, int frame, bool antialias);
    // Frees the slots; the texture is the font's to free.
    void FreeSlots();
};

// The compiled-in font's record.
struct ZTEmbeddedGlyph {
    ZTGlyph2 head;
    const ZTKerningPair* pairs;
};
static_assert(sizeof(ZTEmbeddedGlyph) == 24, "embedded glyph entries are 24 bytes");

struct ZTEmbeddedFont {
    const char* resourceName;
    const char* faceName;
    int32_t size;
    int32_t bold;
    int32_t italic;
    uint32_t range;          // as the font chunk's range word
    int32_t last;
    float scaleX, scaleY;
    int32_t glyphCount;
    const ZTEmbeddedGlyph* glyphs;
    int32_t kerningTotal;
    int32_t imageLength;
    const uint8_t* image;    // PNG
};

class CFontHV {
public:
    // A font of the font chunk: LoadFromChunk follows.
    CFontHV();
    // A font file rasterised at run time (save area first, then the bundle).
    CFontHV(const char* name, float size, bool bold, bool italic, int first, int last);
    // The debug font: glyph i is character first + i, its sheet rectangle the
    // four bytes of table entry i on texture textureId (256 x 128).
    CFontHV(const uint8_t* table, int first, int last, int textureId);
    // The font compiled into the program.
    explicit CFontHV(const ZTEmbeddedFont* embedded);
    // A sprite font: frame i of the sprite draws the i-th character of the
    // UTF-8 text. Invalid unless the sprite exists and its first frame has a
    // page entry. Proportional glyphs advance by their frame's width plus the
    // separation, others by the sprite's width plus it.
    CFontHV(int sprite, const char* characters, bool proportional, int separation);
    virtual ~CFontHV();
    CFontHV(const CFontHV&) = delete;
    CFontHV& operator=(const CFontHV&) = delete;

    void Clear();
    // Reads a record the chunk reader has checked: every glyph lies inside
    // the image, glyph offsets are even.
    void LoadFromChunk(const uint8_t* record, const uint8_t* base);
    void LoadFromChunk_Prev(const uint8_t* record, const uint8_t* base);
    bool CreateIt();

    ZTGlyph2* GetGlyph(uint32_t ch);
    static const ZTKerningPair* GetKerning(uint32_t ch, ZTGlyph2* glyph);
    int GetShift(uint32_t ch);

    void Draw_String(float x, float y, const uint32_t* text, uint32_t colour, float alpha);
    void Draw_String_Color(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, float alpha);
    void Draw_String_Transformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                                 uint32_t colour, float alpha);
    void Draw_String_Transformed_Color(float x, float y, const uint32_t* text, float xscale, float yscale,
                                       float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void Draw_String_IDEstyle(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                              float wordSpacing, float unusedA, float unusedB);

    int TextWidth(const uint32_t* text, int separation);
    float TextWidthN(const uint32_t* text, int n, float separation);
    int TextHeight(const uint32_t* text) const;

    const char* GetName() const { return m_pName; }
    float GetSize() const { return m_size; }
    bool GetBold() const { return m_bold; }
    bool GetItalic() const { return m_italic; }
    int GetFirst() const { return m_first; }
    int GetLast() const { return m_last; }
    // The page entry when the font has one, else its texture id.
    void* GetTexture() const;
    void FreeTexture();

    char* m_pName = nullptr;
    ZTTPageEntry* m_pTPE = nullptr;
    ZTGlyph2** m_pGlyphs = nullptr;
    uint8_t* m_pFontData = nullptr;
    ZTFTGlyphCache m_glyphCache;
    ZTFTGlyphSlot** m_pGlyphSlots = nullptr;
    uint32_t m_fontDataSize = 0;
    float m_size = 12.0f;
    int32_t m_ascenderOffset = 0;
    int32_t m_ascender = 0;
    int32_t m_charset = 0;
    int32_t m_antialias = 0;
    int32_t m_first = 32, m_last = 128;
    int32_t m_spriteIndex = -1;
    int32_t m_texWidth = 0, m_texHeight = 0;
    int32_t m_maxGlyphHeight = 0;
    int32_t m_textureId = -1;
    int32_t m_numGlyphs = 0;
    float m_scaleX = 1.0f, m_scaleY = 1.0f;
    float m_border = 0.0f;
    bool m_bold = false, m_italic = false;
    bool m_valid = true;

private:
    // Range word: first character, character set, antialias level plus one.
    void SetRange(uint32_t range);
    // The glyph table of the chunk form at the given glyph-count offset.
    void ReadGlyphs(const uint8_t* record, uint32_t countAt, const uint8_t* base);
    void SetMaxGlyphHeight();
    // A private page entry of a whole texture (the built-in fonts).
    void OwnPageEntry(int textureId, int width, int height);
    void FreeRunTimeFont();

    // The drawing of sprite fonts: each glyph is a frame of the sprite.
    void DrawSpriteString(float x, float y, const uint32_t* text, uint32_t colour, float alpha);
    void DrawSpriteStringIDEstyle(float x, float y, const uint32_t* text, uint32_t colour, float alpha,
                                  float charSpacing);
    void DrawSpriteStringColor(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                               uint32_t c4, float alpha);
    void DrawSpriteStringTransformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                                     uint32_t colour, float alpha);
    void DrawSpriteStringTransformedColor(float x, float y, const uint32_t* text, float xscale, float yscale,
                                          float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                          float alpha);

    ZTTPageEntry* m_pOwnTPE = nullptr;
    uint8_t* m_pGlyphBlock = nullptr;   // pointer table and records in one (built-in fonts)
};

// The FreeType library of the run-time fonts (null until Font_Init).
extern void* g_FreeTypeLibrary;
// Run-time fonts added from now on are antialiased.
extern bool g_FontAntialias;
// The starting size of a run-time font's glyph cache texture.
extern int32_t g_nFontTextureSize;

// The index of the first face of a font file in memory whose style bits
// (italic 1, bold 2) equal style; -1 when none does.
int FindFaceIndex(const uint8_t* data, uint32_t size, int style);
