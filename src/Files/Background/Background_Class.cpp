// The background object: life cycle, the background record of the data
// file, textures and page entries, images made at run time, and drawing.
#include "Files/Background/Background_Class.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Various.h"
#include "Platform/MemoryManager.h"

namespace {

// Angles reach the drawing methods in degrees and go to the texture calls in radians: 90 times
// this factor is about 1.5708.
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;
// Words of a record before the tile-set version.
constexpr uint32_t kRecordWords = offsetof(ZTBackground, tileSetVersion) / 4;
// The tile-id table follows the fixed record directly, so the size of the record doubles as the
// table's byte offset from the record's start.
constexpr uint32_t kTileIdTableAt = sizeof(ZTBackground);
// The pixel word of the image that stands in for one too large for a
// texture: opaque red, red first in memory as textures take it.
constexpr uint32_t kOversizeColour = 0xFF0000FFu;

}  // namespace

CBackground::CBackground() = default;

CBackground::~CBackground() { Clear(); }

void CBackground::Free(CBackground* background) { delete background; }

// Drops the page entry whoever owns it, but releases the memory just for one made by InitLocalTPE.
// Resetting pointer and flag together makes a second call harmless.
void CBackground::FreeLocalTPE()
{
    // A shared entry lives in the data file.
    if (m_ownsTPE) MemoryManager::Free(m_pTPE);
    m_pTPE = nullptr;
    m_ownsTPE = false;
}

// The id table is forgotten rather than freed, because m_pTileIds points into the data file's
// image.
void CBackground::ClearTileSet()
{
    m_tileWidth = m_tileHeight = 0;
    m_outputBorderX = m_outputBorderY = 0;
    m_tileColumns = m_framesPerTile = m_tileCount = 0;
    m_frameTime = 0;
    m_pTileIds = nullptr;
}

// Returns the object to its empty state, with size 0, no entry and texture id -1. The loaders rely
// on this before they fill in new values, so anything set ahead of this call is lost.
void CBackground::Clear()
{
    delete m_pBitmap;
    m_pBitmap = nullptr;
    FreeLocalTPE();
    FreeTexture();
    m_width = m_height = 0;
    m_transparent = m_smooth = m_preload = false;
    ClearTileSet();
}

// ---------------------------------------------------------------------------
// The background record

bool CBackground::LoadFromChunk(const CWadChunk& chunk, uint32_t record, const char** why)
{
    // A local target lets the failure paths below write a reason without testing for a null
    // pointer each time.
    const char* unused = nullptr;
    if (why == nullptr) why = &unused;
    *why = nullptr;
    Clear();
    // The record's words: five, then the tile-set version in the second generation.
    const uint32_t words = kRecordWords + (g_isVarnel ? 1 : 0);
    // The start test has to come first: the offsets are unsigned, so a record at 100 in a chunk
    // starting at 120 would wrap to a huge distance instead of -20.
    if (record < chunk.Start() || !chunk.HasRecords(record - chunk.Start(), words, 4)) {
        *why = "the record lies outside the background chunk";
        return false;
    }
    const size_t at = record - chunk.Start();
    // Room for the longer second-generation record. In the first generation the last word is not
    // read from the file and stays zero.
    uint32_t w[kRecordWords + 1] = {};
    for (uint32_t i = 0; i < words; ++i) chunk.U32(at + 4 * i, w[i]);
    const char* name = nullptr;
    if (!chunk.Text(w[0], name)) {
        *why = "its name lies outside the data file";
        return false;
    }
    m_transparent = w[1] != 0;
    m_smooth = w[2] != 0;
    m_preload = w[3] != 0;
    // A zero offset means the background has no page entry. The size then stays 0 by 0, and the
    // load can still succeed.
    if (w[4] != 0) {
        // Entries are read in place as 16-bit fields.
        if ((w[4] & 1) != 0 || !chunk.ImageHas(w[4], 1, sizeof(ZTTPageEntry))) {
            *why = "its page entry lies outside the data file";
            return false;
        }
        // The pointer goes straight into the data file's image. Clear has left m_ownsTPE false,
        // which keeps FreeLocalTPE from releasing this entry.
        m_pTPE = reinterpret_cast<ZTTPageEntry*>(chunk.ImageAt(w[4]));
        m_width = m_pTPE->fullWidth;
        m_height = m_pTPE->fullHeight;
    }
    // First-generation records and those with a tile-set version below 2 end here as a success,
    // with the tile fields still zero from Clear.
    if (!g_isVarnel || w[5] < 2) return true;

    int32_t t[7] = {};
    uint32_t timeLow = 0, timeHigh = 0;
    // The earlier range check covered just the leading words, so the whole fixed record is tested
    // before its tile-set fields are read.
    bool ok = chunk.HasRecords(at, kTileIdTableAt / 4, 4);
    // The seven fields are consecutive 32-bit words beginning at tileWidth, so index 4 is read 16
    // bytes past it and ends up in m_tileColumns. The order of the assignments below must match
    // the record.
    for (int i = 0; ok && i < 7; ++i) ok = chunk.I32(at + offsetof(ZTBackground, tileWidth) + 4 * size_t(i), t[i]);
    if (ok)
        ok = chunk.U32(at + offsetof(ZTBackground, frameTimeLow), timeLow) &&
             chunk.U32(at + offsetof(ZTBackground, frameTimeHigh), timeHigh);
    if (!ok) {
        *why = "its tile-set fields lie outside the background chunk";
        return false;
    }
    m_tileWidth = t[0];
    m_tileHeight = t[1];
    m_outputBorderX = t[2];
    m_outputBorderY = t[3];
    m_tileColumns = t[4];
    m_framesPerTile = t[5];
    m_tileCount = t[6];
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // A high half of 2 and a low half of 1 give 8589934593.
    m_frameTime = int64_t(uint64_t(timeHigh) << 32 | timeLow);
    // The table holds frames per tile ids for each tile.
    const int64_t ids = int64_t(m_tileCount) * int64_t(m_framesPerTile < 1 ? 1 : m_framesPerTile);
    // Added in 64 bits, so a record offset near the top of the 32-bit range cannot wrap round to a
    // small one.
    const uint64_t table = uint64_t(record) + kTileIdTableAt;
    // The sign tests precede the range check, which takes the id count as unsigned. With 12 tiles
    // of 4 frames the table needs 48 ids, or 192 bytes; a frame count of 0 is sized as 1. Ids are
    // read in place as 32-bit values, hence the demand for a multiple of 4.
    if (m_tileCount < 0 || m_framesPerTile < 0 || (table & 3) != 0 ||
        !chunk.HasRecords(at + kTileIdTableAt, uint64_t(ids), 4)) {
        *why = "its tile-id table lies outside the background chunk";
        // Counts must not outlive a refused table, or they would describe ids that m_pTileIds does
        // not point to. The page entry and size read earlier stay.
        ClearTileSet();
        return false;
    }
    m_pTileIds = ids > 0 ? reinterpret_cast<const int32_t*>(chunk.ImageAt(uint32_t(table))) : nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Textures and page entries

void CBackground::FreeTexture()
{
    // Ids from 0 upwards are live textures; a negative one means there is nothing to free.
    if (m_textureId >= 0) GR_Texture_Free(m_textureId);
    m_textureId = -1;
}

// Replaces the current texture with one made from m_pBitmap. With no bitmap the old texture is
// still released and the id stays -1. m_preload must be set before the call.
void CBackground::InitTexture()
{
    FreeTexture();
    if (m_pBitmap == nullptr) return;
    m_textureId = GR_Texture_Create_Direct(m_pBitmap);
    if (m_preload && m_textureId >= 0) GR_Texture_Preload(m_textureId);
}

// Gives a background with its own bitmap a page entry of its own. It must run after InitTexture,
// because the entry stores the texture id. A shared data-file entry is left in place.
void CBackground::InitLocalTPE()
{
    if (SharesDataFilePage() || m_pBitmap == nullptr) return;
    FreeLocalTPE();
    auto* e = static_cast<ZTTPageEntry*>(MemoryManager::Alloc(sizeof(ZTTPageEntry), __FILE__, __LINE__, true));
    // The entry spans the whole bitmap in 16-bit fields: for a 64 by 32 image its three size pairs
    // are all 64 and 32, and the other two pairs are zero.
    const auto w = int16_t(m_pBitmap->GetWidth()), h = int16_t(m_pBitmap->GetHeight());
    *e = {0, 0, w, h, 0, 0, w, h, w, h, int16_t(m_textureId)};
    m_pTPE = e;
    m_ownsTPE = true;
}

// The result is either the address of the page entry or a texture id, both carried in one 64-bit
// integer. An empty background gives -1.
int64_t CBackground::GetTexture()
{
    return m_pTPE != nullptr ? int64_t(reinterpret_cast<intptr_t>(m_pTPE)) : int64_t(m_textureId);
}

// Takes ownership of the bitmap, which Clear later deletes. The old pointer is overwritten without
// being freed, so callers first clear the object or make sure it holds no bitmap.
void CBackground::AdoptBitmap(CBitmap32* bitmap)
{
    m_pBitmap = bitmap;
    InitTexture();
    InitLocalTPE();
}

// ---------------------------------------------------------------------------
// Images

void CBackground::Assign(CBackground* other)
{
    // Assigning an object to itself must stop here, as Clear would destroy the source before it
    // was copied.
    if (other == nullptr || other == this) return;
    Clear();
    m_width = other->m_width;
    m_height = other->m_height;
    m_transparent = other->m_transparent;
    m_smooth = other->m_smooth;
    m_preload = other->m_preload;
    // Both backgrounds may point to the same data-file entry, since neither of them frees it.
    if (other->SharesDataFilePage()) m_pTPE = other->m_pTPE;
    if (other->m_pBitmap != nullptr) {
        // The pixels are duplicated because each background deletes its own bitmap.
        m_pBitmap = new CBitmap32(other->m_pBitmap);
        InitTexture();
    }
    // Without a shared page the entry is rebuilt around the copied bitmap and its new texture, so
    // it does not refer to the texture of the source. If there was no bitmap, this does nothing.
    if (!other->SharesDataFilePage()) InitLocalTPE();
}

// Turns a background that has just a page entry into one with its own bitmap, texture and entry.
// It returns false if a bitmap already exists or there is no entry to read from.
bool CBackground::GenerateBitmapData()
{
    if (m_pBitmap != nullptr || m_pTPE == nullptr) return false;
    const ZTTPageEntry e = *m_pTPE;
    const TextureTableEntry* page = GR_Texture_Get(e.textureId, false, true, true, false);
    if (page == nullptr) {
        ZTError("GenerateBitmapData() - texture not found");
        return false;
    }
    if (!HasOwnTexture(page)) {
        ZTError("GenerateBitmapData() - texture not loaded");
        return false;
    }
    int scale = 1;
    CBitmap32* b = CreateBitmapFromPageEntry(page->texture, e, &scale);
    // Nothing has been released up to this point, so after a failure the background still draws
    // from its old entry.
    if (b == nullptr) return false;
    // The old entry has to go first: InitLocalTPE, reached through AdoptBitmap, does nothing while
    // a data-file page is shared.
    FreeLocalTPE();
    AdoptBitmap(b);
    // Drawn at the scale the page held it, the image keeps its size on screen.
    if (m_pTPE != nullptr) {
        // The new entry starts with the bitmap's own size. If a 32-pixel-wide bitmap comes with
        // scale 2, the drawn and full widths become 64 while the source width stays 32.
        m_pTPE->dstWidth = int16_t(m_pTPE->dstWidth * scale);
        m_pTPE->dstHeight = int16_t(m_pTPE->dstHeight * scale);
        m_pTPE->fullWidth = int16_t(m_pTPE->fullWidth * scale);
        m_pTPE->fullHeight = int16_t(m_pTPE->fullHeight * scale);
    }
    return true;
}

void CBackground::CreateFromBitmap(IBitmap* image, bool transparent, bool smooth, bool preload, bool direct)
{
    Clear();
    // The flags are stored after Clear, which resets them, and before AdoptBitmap, whose
    // InitTexture reads m_preload.
    m_transparent = transparent;
    m_smooth = smooth;
    m_preload = preload;
    if (image == nullptr) return;
    m_width = image->GetWidth();
    m_height = image->GetHeight();
    const int most = Graphics::GetMaxTextureSize();
    if (m_width > most || m_height > most) {
        dbg_csol->Output("Error creating background: image width or height exceeds maximum texture size of %d\n",
                         most);
        // Each side is limited separately: with a maximum of 4096, an image of 5000 by 100 is
        // recorded as 4096 by 100.
        m_width = m_width < most ? m_width : most;
        m_height = m_height < most ? m_height : most;
        // The stand-in is kept as it is: a clean-up would clear a one-colour image.
        auto* red = new CBitmap32(m_width, m_height, 0);
        if (red->m_pPixels != nullptr)
            std::fill_n(red->m_pPixels, size_t(red->GetWidth()) * size_t(red->GetHeight()), kOversizeColour);
        AdoptBitmap(red);
        return;
    }
    // A new bitmap is built from the image and handed to the background; the image itself remains
    // the caller's to delete.
    AdoptBitmap(direct ? new CBitmap32(image, transparent, smooth, 0) : new CBitmap32(image, transparent, smooth));
}

bool CBackground::LoadFromFile(const char* path, bool transparent, bool smooth, bool preload, bool direct)
{
    int length = 0;
    char* data = path != nullptr ? ReadSaveOrBundleFile(path, &length) : nullptr;
    // A failed decode leaves the background empty, also in place of an earlier image.
    Clear();
    if (data != nullptr) {
        LoadFromFileData(path, reinterpret_cast<const uint8_t*>(data), length, transparent, smooth, preload, direct);
        // The file buffer can go at once, as the background keeps its own bitmap.
        MemoryManager::Free(data);
    }
    // True comes back for an unreadable file as well, so the result does not tell whether an image
    // was loaded.
    return true;
}

// The decoder is chosen from the data itself; the path serves just for the message. A JPEG or GIF
// that fails to decode falls through to that message, while a PNG returns its result directly.
bool CBackground::LoadFromFileData(const char* path, const uint8_t* data, int length, bool transparent, bool smooth,
                                   bool preload, bool direct)
{
    Clear();
    if (data == nullptr || length <= 0) return false;
    const EImageFileKind kind = ImageFileKind(data, uint32_t(length));
    if (kind == EImageFileKind::JPEG && LoadFromJPEGData(data, length, transparent, smooth, preload, direct))
        return true;
    if (kind == EImageFileKind::GIF && LoadFromGIFData(data, length, transparent, smooth, preload, direct))
        return true;
    if (kind == EImageFileKind::PNG) return LoadFromPNGData(data, length, transparent, smooth, preload, direct);
    dbg_csol->Output("Failed to decode background data in %s\n", path != nullptr ? path : "");
    return false;
}

namespace {

// Decoded pixels through a bitmap loader's first frame.
void CreateFromPixels(CBackground& b, const void* pixels, int width, int height, bool transparent, bool smooth,
                      bool preload, bool direct)
{
    // If no loader or frame can be made, the null image still reaches CreateFromBitmap, which
    // clears the background and leaves it empty.
    IBitmapLoader* loader = IBitmapLoader::Create(pixels, width, height);
    IBitmap* image = loader != nullptr ? loader->Create(0) : nullptr;
    b.CreateFromBitmap(image, transparent, smooth, preload, direct);
    delete image;
    delete loader;
}

}  // namespace

bool CBackground::LoadFromJPEGData(const uint8_t* data, int length, bool transparent, bool smooth, bool preload,
                                   bool direct)
{
    int w = 0, h = 0;
    uint8_t* pixels = length > 0 ? ReadJPEGFile(data, uint32_t(length), &w, &h, false) : nullptr;
    // A failed decode returns before the background is touched, so a direct caller keeps the
    // earlier image.
    if (pixels == nullptr) return false;
    CreateFromPixels(*this, pixels, w, h, transparent, smooth, preload, direct);
    MemoryManager::Free(pixels);
    return true;
}

bool CBackground::LoadFromGIFData(const uint8_t* data, int length, bool transparent, bool smooth, bool preload,
                                  bool direct)
{
    int w = 0, h = 0;
    uint8_t* pixels = length > 0 ? ReadGIFFile(data, uint32_t(length), &w, &h, false) : nullptr;
    if (pixels == nullptr) return false;
    CreateFromPixels(*this, pixels, w, h, transparent, smooth, preload, direct);
    MemoryManager::Free(pixels);
    return true;
}

bool CBackground::LoadFromPNGData(const uint8_t* data, int length, bool transparent, bool smooth, bool preload,
                                  bool direct)
{
    int w = 0, h = 0;
    uint8_t* pixels = length > 0 ? ReadPNGFile(data, uint32_t(length), &w, &h, false) : nullptr;
    if (pixels != nullptr) CreateFromPixels(*this, pixels, w, h, transparent, smooth, preload, direct);
    // The PNG reader's memory is released through its own call, not MemoryManager, and after a
    // failed decode too. It must follow CreateFromPixels, which still reads the pixels.
    FreePNGFile();
    return pixels != nullptr;
}

bool CBackground::LoadFromData(const void* pixels, int width, int height, bool transparent, bool smooth,
                               bool preload, bool direct)
{
    // Refused input leaves the current image in place. The pixels belong to the caller and are not
    // freed here.
    if (pixels == nullptr || width <= 0 || height <= 0 || !ImageSizeAllowed(width, height)) return false;
    CreateFromPixels(*this, pixels, width, height, transparent, smooth, preload, direct);
    return true;
}

// ---------------------------------------------------------------------------
// Drawing: through the page entry when there is one, else the texture id

void CBackground::DrawSimple(float x, float y)
{
    if (m_pTPE != nullptr)
        GR_Texture_Draw_Simple(m_pTPE, x, y);
    else
        GR_Texture_Draw_Simple(m_textureId, x, y);
}

void CBackground::Draw(float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    const float radians = angle * kDegreesToRadians;
    if (m_pTPE != nullptr)
        GR_Texture_Draw(m_pTPE, 0, 0, x, y, xscale, yscale, radians, colour, alpha);
    else
        GR_Texture_Draw(m_textureId, 0, 0, x, y, xscale, yscale, radians, colour, alpha);
}

void CBackground::DrawStretched(float x, float y, float width, float height, uint32_t colour, float alpha)
{
    // An empty or negative target draws nothing, and a background without a size is skipped
    // because the scales below divide by it.
    if (width <= 0 || height <= 0 || m_width < 1 || m_height <= 0) return;
    // The requested size becomes a scale: drawing a 50-pixel-wide background 200 wide gives 4.
    const float xscale = width / float(m_width), yscale = height / float(m_height);
    if (m_pTPE != nullptr)
        GR_Texture_Draw(m_pTPE, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
    else
        GR_Texture_Draw(m_textureId, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
}

// Draws a section without rotation: the zero after the scales is where DrawGeneral passes its
// angle.
void CBackground::DrawPart(float left, float top, float width, float height, float x, float y, float xscale,
                           float yscale, uint32_t colour, float alpha)
{
    if (m_pTPE != nullptr)
        GR_Texture_Draw_Part(m_pTPE, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
    else
        GR_Texture_Draw_Part(m_textureId, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

void CBackground::DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale,
                              float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                              float alpha)
{
    const float radians = angle * kDegreesToRadians;
    if (m_pTPE != nullptr)
        GR_Texture_Draw_Part_Color(m_pTPE, left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3, c4,
                                   alpha);
    else
        GR_Texture_Draw_Part_Color(m_textureId, left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3,
                                   c4, alpha);
}

// Here left, top, width and height are passed on unchanged along with the two tiling flags, so the
// repetition is left to the texture call.
void CBackground::DrawTiled(float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float left,
                            float top, float width, float height, uint32_t colour, float alpha)
{
    if (m_pTPE != nullptr)
        GR_Texture_Draw_Tiled(m_pTPE, 0, 0, x, y, xscale, yscale, htiled, vtiled, left, top, width, height, colour,
                              alpha);
    else
        GR_Texture_Draw_Tiled(m_textureId, 0, 0, x, y, xscale, yscale, htiled, vtiled, left, top, width, height,
                              colour, alpha);
}
