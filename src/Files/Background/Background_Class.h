// Backgrounds: one image, drawn from a page entry of the data file or from a
// bitmap of its own, that also serves as a tile set. An index names a
// background of the background table (Background_Main.h).
#pragma once

#include <cstddef>
#include <cstdint>

class CBitmap32;
class CWadChunk;
class IBitmap;
struct ZTTPageEntry;

// A background record of the data file: little-endian 32-bit words, flags
// true when not 0, offsets from the start of the file. The tile-set fields
// are there from tile-set version 2 of the second format generation; the
// tile ids follow them.
struct ZTBackground {
    uint32_t name;
    uint32_t transparent, smooth, preload;
    uint32_t pageEntry;  // 0: none
    uint32_t tileSetVersion;
    int32_t tileWidth, tileHeight;
    int32_t outputBorderX, outputBorderY;
    int32_t tileColumns;
    int32_t framesPerTile;
    int32_t tileCount;
    uint32_t unused;
    uint32_t frameTimeLow, frameTimeHigh;
    // int32_t tileIds[tileCount x framesPerTile];
};
static_assert(sizeof(ZTBackground) == 64, "the tile ids follow 64 bytes of fields");

class CBackground {
public:
    CBackground();
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Back to an empty background: no image, no texture, no tile set.
    void Clear();
    // Clears and deletes the background; null is ignored.
    static void Free(CBackground* background);

    // Reads the background record at a file offset inside the background
    // chunk. False, with the reason in why, when the record, its name, its
    // page entry or its tile-id table does not fit the data file.
    bool LoadFromChunk(const CWadChunk& chunk, uint32_t record, const char** why);

    // --- textures and page entries
    // A texture of the bitmap (none without one), uploaded early when preloaded.
    void InitTexture();
    // A page entry of its own for the bitmap, unless it draws from the data file's pages.
    void InitLocalTPE();
    void FreeTexture();
    // The image's texture handle: its page entry's address, else its texture id.
    int64_t GetTexture();
    // The image's page entry, or null.
    ZTTPageEntry* GetPageEntry() { return m_pTPE; }
    // The background draws through a shared page entry of the data file.
    bool SharesDataFilePage() const { return m_pTPE != nullptr && !m_ownsTPE; }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    bool GetTransparent() const { return m_transparent; }
    bool Smooth() const { return m_smooth; }
    bool GetPreload() const { return m_preload; }

    // --- images
    // Copies other: size and flags, its shared page entry or a copy of its
    // bitmap with a texture and page entry of its own.
    void Assign(CBackground* other);
    // Makes the editable bitmap from the texture page, keeping the size the
    // background has on screen; false when a bitmap exists or the page
    // cannot be read (a script error names which).
    bool GenerateBitmapData();
    // Builds the background from an image. With direct set a 32-bit image's
    // words are taken as they are; otherwise the image is made opaque.
    // Transparent removes the background colour, smooth smooths the edges.
    void CreateFromBitmap(IBitmap* image, bool transparent, bool smooth, bool preload, bool direct);
    // Reads the file from the save area, else the bundle, and decodes it.
    // True in every case: a file that is no image leaves the background empty.
    bool LoadFromFile(const char* path, bool transparent, bool smooth, bool preload, bool direct);
    // Decodes PNG, JPEG or GIF data, told apart by their first bytes; false
    // (the background left empty) when nothing could be decoded.
    bool LoadFromFileData(const char* path, const uint8_t* data, int length, bool transparent, bool smooth,
                          bool preload, bool direct);
    bool LoadFromJPEGData(const uint8_t* data, int length, bool transparent, bool smooth, bool preload, bool direct);
    bool LoadFromGIFData(const uint8_t* data, int length, bool transparent, bool smooth, bool preload, bool direct);
    bool LoadFromPNGData(const uint8_t* data, int length, bool transparent, bool smooth, bool preload, bool direct);
    // From width x height 32-bit pixels.
    bool LoadFromData(const void* pixels, int width, int height, bool transparent, bool smooth, bool preload,
                      bool direct);

    // --- drawing: origin (0, 0), no culling; angles in degrees
    void DrawSimple(float x, float y);
    void Draw(float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    // Nothing for a width or height of 0 or less, or an image narrower than 1 pixel.
    void DrawStretched(float x, float y, float width, float height, uint32_t colour, float alpha);
    void DrawPart(float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                  uint32_t colour, float alpha);
    void DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                     float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawTiled(float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float left, float top,
                   float width, float height, uint32_t colour, float alpha);

    int32_t m_width = 0, m_height = 0;
    bool m_transparent = false, m_smooth = false, m_preload = false;
    int32_t m_textureId = -1;
    CBitmap32* m_pBitmap = nullptr;
    // A page entry of the data file (shared), or the background's own.
    ZTTPageEntry* m_pTPE = nullptr;
    bool m_ownsTPE = false;
    // Tile-set fields: all 0 for a background that is no tile set.
    int32_t m_tileWidth = 0, m_tileHeight = 0;
    int32_t m_outputBorderX = 0, m_outputBorderY = 0;
    int32_t m_tileColumns = 0;
    int32_t m_framesPerTile = 0;
    int32_t m_tileCount = 0;
    int64_t m_frameTime = 0;  // microseconds a tile frame shows
    // Frames per tile entries per tile, inside the data file; null for none.
    const int32_t* m_pTileIds = nullptr;

private:
    void FreeLocalTPE();
    void ClearTileSet();
    // Takes the bitmap, makes its texture and its own page entry.
    void AdoptBitmap(CBitmap32* bitmap);
};
