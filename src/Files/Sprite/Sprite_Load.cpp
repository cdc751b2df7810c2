// Sprite images made at run time: image files and encoded data, raw pixels
// cut into a strip of frames, single images, frames appended from images and
// other sprites, and alpha taken from another sprite. Every loader decodes
// and checks before it clears, so a refused image leaves the sprite as it was.
#include <cctype>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Various.h"
#include "Platform/MemoryManager.h"

namespace {

// Compares the last five characters without regard to case, so "a.JSON" matches.
bool EndsWithJson(const char* path)
{
    const size_t n = std::strlen(path);
    // A shorter path would put the tail before the start of the string.
    if (n < 5) return false;
    const char* tail = path + n - 5;
    static const char kJson[] = ".json";
    for (int i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kJson[i]) return false;
    return true;
}

// The bitmap of an image by the direct flag: 32-bit words with their alpha,
// or the opaque conversion of any format.
CBitmap32* BitmapOf(IBitmap* image, bool removeBackground, bool smooth, bool direct)
{
    return direct ? new CBitmap32(image, removeBackground, smooth, 0) : new CBitmap32(image, removeBackground, smooth);
}

}  // namespace

// A name ending in .json is tried as a skeleton first. Everything else is recognised by the file's
// contents, not by its extension, and handed to the matching decoder.
bool CSprite::LoadFromFile(const char* path, int frames, bool precise, bool removeBackground, bool smooth,
                           bool preload, int xorigin, int yorigin, bool direct)
{
    if (path == nullptr) return false;
    if (EndsWithJson(path)) {
        auto* skeleton = new CSkeletonSprite(const_cast<char*>(path));
        // The new skeleton is checked before Clear, so the sprite loses its old content only once
        // there is something to replace it.
        if (skeleton->HasData()) {
            Clear();
            DropRecordMasks();
            // The sprite takes over the skeleton object. These fields are set after Clear so that
            // it cannot reset them.
            m_pSkeletonSprite = skeleton;
            m_kind = SPRITE_KIND_SKELETON;
            m_numFrames = SKELETON_FRAME_COUNT;
            return true;
        }
        // Without skeleton data the object is dropped, and the same file still gets its chance as
        // an image.
        delete skeleton;
    }
    int length = 0;
    char* file = ReadSaveOrBundleFile(path, &length);
    if (file == nullptr) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(file);
    bool loaded = false;
    switch (ImageFileKind(data, uint32_t(length))) {
    case EImageFileKind::PNG:
        loaded = LoadFromPNGData(data, length, frames, precise, removeBackground, smooth, xorigin, yorigin, direct);
        break;
    case EImageFileKind::GIF:
        loaded = LoadFromGIFData(data, length, frames, precise, removeBackground, smooth, xorigin, yorigin, direct);
        break;
    case EImageFileKind::JPEG:
        loaded = LoadFromJPEGData(data, length, frames, precise, removeBackground, smooth, xorigin, yorigin, direct);
        break;
    case EImageFileKind::Unknown: break;
    }
    // The buffer is released on every path that got this far, including an unknown kind, which
    // leaves `loaded` false.
    ZTFree(file);
    return loaded;
}

// Decodes to raw pixels and leaves the rest to LoadFromData. Null or empty data never reaches the
// decoder, and a failed decode returns before the sprite is touched.
bool CSprite::LoadFromJPEGData(const uint8_t* data, int length, int frames, bool precise, bool removeBackground,
                               bool smooth, int xorigin, int yorigin, bool direct)
{
    int w = 0, h = 0;
    uint8_t* pixels = data != nullptr && length > 0 ? ReadJPEGFile(data, uint32_t(length), &w, &h, false) : nullptr;
    if (pixels == nullptr) return false;
    const bool loaded = LoadFromData(pixels, w, h, frames, precise, removeBackground, smooth, xorigin, yorigin, direct);
    // The pixels belong to this method whether or not the load succeeded.
    MemoryManager::Free(pixels);
    return loaded;
}

bool CSprite::LoadFromGIFData(const uint8_t* data, int length, int frames, bool precise, bool removeBackground,
                              bool smooth, int xorigin, int yorigin, bool direct)
{
    int w = 0, h = 0;
    // The pixels are handled as in the JPEG loader: owned here, read by LoadFromData, then freed.
    uint8_t* pixels = data != nullptr && length > 0 ? ReadGIFFile(data, uint32_t(length), &w, &h, false) : nullptr;
    if (pixels == nullptr) return false;
    const bool loaded = LoadFromData(pixels, w, h, frames, precise, removeBackground, smooth, xorigin, yorigin, direct);
    MemoryManager::Free(pixels);
    return loaded;
}

bool CSprite::LoadFromPNGData(const uint8_t* data, int length, int frames, bool precise, bool removeBackground,
                              bool smooth, int xorigin, int yorigin, bool direct)
{
    int w = 0, h = 0;
    uint8_t* pixels = data != nullptr && length > 0 ? ReadPNGFile(data, uint32_t(length), &w, &h, false) : nullptr;
    const bool loaded = pixels != nullptr &&
                        LoadFromData(pixels, w, h, frames, precise, removeBackground, smooth, xorigin, yorigin, direct);
    // The PNG reader has its own release call in place of MemoryManager::Free. It runs even after
    // a failed decode, and must come after LoadFromData, which still reads the pixels.
    FreePNGFile();
    return loaded;
}

// Common end of the three decoders. The pixels stay the caller's. A frame count of zero or less
// passes the check and is taken as 1 by LoadStrip, while 101 frames from an image 100 wide are
// refused.
bool CSprite::LoadFromData(const void* pixels, int width, int height, int frames, bool precise,
                           bool removeBackground, bool smooth, int xorigin, int yorigin, bool direct)
{
    // Frames narrower than a pixel would hold nothing: the count is refused
    // before anything is sized by it.
    if (pixels == nullptr || width <= 0 || height <= 0 || !ImageSizeAllowed(width, height) || frames > width)
        return false;
    IBitmapLoader* loader = IBitmapLoader::Create(pixels, width, height);
    // An animated image brings its own frame count, so `frames` and `direct` have no effect on it.
    const bool loaded = loader->Animated() ? LoadFromAnimation(loader, removeBackground, smooth)
                                           : LoadStrip(loader, removeBackground, smooth, frames, direct);
    delete loader;
    if (!loaded) return false;
    // Set only now, because both loading methods call Clear on the sprite.
    m_bboxMode = BBOX_MODE_AUTOMATIC;
    m_preload = true;
    m_precise = precise;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    // Textures, page entries, bounding box, mask: the same order is kept wherever this file
    // changes a sprite's frames.
    InitTexture();
    InitLocalTPE();
    ComputeBoundingBox();
    CreateMask();
    return true;
}

bool CSprite::LoadStrip(IBitmapLoader* loader, bool removeBackground, bool smooth, int frames, bool direct)
{
    // Fetched before Clear. The image belongs to this method and is deleted once the strip has
    // been made from it.
    IBitmap* image = loader != nullptr ? loader->Create(0) : nullptr;
    Clear();
    DropRecordMasks();
    m_transparent = removeBackground;
    m_smooth = smooth;
    if (image == nullptr) {
        dbg_csol->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    if (frames < 1) frames = 1;
    // The image has at least frames columns (LoadFromData): every frame is a pixel wide or more.
    const int frameWidth = image->GetWidth() / frames, height = image->GetHeight();
    // With `direct` set, background removal and smoothing are not applied to the pixels, though
    // the sprite still records both flags.
    CBitmap32* strip = direct ? new CBitmap32(image, false, false, true)
                              : new CBitmap32(image, removeBackground, smooth, false);
    delete image;
    m_width = frameWidth;
    m_height = height;
    m_numFrames = m_numBitmaps = frames;
    i_bitmaps = static_cast<CBitmap32**>(
        MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(frames), __FILE__, __LINE__, true));
    // Frames are cut side by side, with the width rounded down. An image 100 wide in 3 frames
    // gives 33 each, starting at 0, 33 and 66, and column 99 falls in no frame. The strip has to
    // live until the last cut.
    for (int i = 0; i < frames; ++i) i_bitmaps[i] = new CBitmap32(strip, i * frameWidth, 0, frameWidth, height);
    delete strip;
    return true;
}

// Makes one bitmap for each frame of the loader, each image being deleted as soon as it is
// converted.
bool CSprite::LoadFromAnimation(IBitmapLoader* loader, bool removeBackground, bool smooth)
{
    const int frames = loader != nullptr ? loader->GetFrameCount() : 0;
    Clear();
    DropRecordMasks();
    m_transparent = removeBackground;
    m_smooth = smooth;
    if (frames <= 0) return false;
    m_numFrames = m_numBitmaps = frames;
    i_bitmaps = static_cast<CBitmap32**>(
        MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(frames), __FILE__, __LINE__, true));
    for (int i = 0; i < frames; ++i) {
        IBitmap* image = loader->Create(i);
        i_bitmaps[i] = new CBitmap32(image, removeBackground, smooth);
        delete image;
    }
    // The first frame sets the size of the sprite. Index 0 exists because a count of zero returned
    // earlier.
    m_width = i_bitmaps[0]->GetWidth();
    m_height = i_bitmaps[0]->GetHeight();
    return true;
}

// Replaces the whole sprite by a single frame. A null image changes nothing, and the image remains
// the caller's to delete.
void CSprite::CreateFromBitmap(IBitmap* image, bool precise, bool removeBackground, bool smooth, bool preload,
                               int xorigin, int yorigin, bool direct)
{
    if (image == nullptr) return;
    // The name and index are read before Clear and put back after it, so that the sprite keeps its
    // identity while its content is replaced.
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    DropRecordMasks();
    m_pName = name;
    m_index = index;
    m_numFrames = 1;
    m_width = image->GetWidth();
    m_height = image->GetHeight();
    m_bboxMode = BBOX_MODE_AUTOMATIC;
    m_transparent = removeBackground;
    m_smooth = smooth;
    m_preload = preload;
    m_precise = precise;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    i_bitmaps = static_cast<CBitmap32**>(MemoryManager::Alloc(sizeof(CBitmap32*), __FILE__, __LINE__, true));
    i_bitmaps[0] = BitmapOf(image, removeBackground, smooth, direct);
    m_numBitmaps = 1;
    InitTexture();
    InitLocalTPE();
    ComputeBoundingBox();
    CreateMask();
}

namespace {

// The frame bitmaps of a sprite of `had` frames grown by `more`; the new
// entries null. Entries past the bitmaps a sprite had are null too.
CBitmap32** GrowFrames(CBitmap32** bitmaps, int32_t numBitmaps, int32_t had, int32_t more)
{
    // The new array holds had + more entries: 3 frames grown by 2 give five, with places 3 and 4
    // left for the caller to fill.
    auto* grown = static_cast<CBitmap32**>(
        MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(had + more), __FILE__, __LINE__, true));
    for (int32_t i = 0; i < had && i < numBitmaps; ++i) grown[i] = bitmaps[i];
    // Bitmaps past the frame count (a sprite never has any) go with the old array.
    for (int32_t i = had; i < numBitmaps; ++i) delete bitmaps[i];
    // Only the old array is freed. The bitmaps it pointed to now belong to the new one, so other
    // pointers to the old array are invalid from here on.
    MemoryManager::Free(bitmaps);
    return grown;
}

}  // namespace

// Appends one frame to a bitmap sprite that may be edited, and otherwise does nothing. The image
// stays the caller's.
void CSprite::AddFromBitmap(IBitmap* image, bool removeBackground, bool smooth, bool direct)
{
    if (image == nullptr || m_kind != SPRITE_KIND_BITMAP || !Editable()) return;
    DropRecordMasks();
    // An empty sprite takes its size from the first image. Later images are stretched to that
    // size, so a 64 by 64 image added to a 32 by 32 sprite becomes 32 by 32.
    if (m_numFrames <= 0) {
        m_width = image->GetWidth();
        m_height = image->GetHeight();
    }
    CBitmap32* frame = BitmapOf(image, removeBackground, smooth, direct);
    frame->Stretch(m_width, m_height);
    const int32_t had = m_numFrames > 0 ? m_numFrames : 0;
    i_bitmaps = GrowFrames(i_bitmaps, m_numBitmaps, had, 1);
    i_bitmaps[had] = frame;
    // Both counts are set together, after the new frame is in place, and before the textures are
    // built.
    m_numFrames = m_numBitmaps = had + 1;
    InitTexture();
    InitLocalTPE();
    ComputeBoundingBox();
    CreateMask();
}

void CSprite::AddFromSprite(CSprite* other)
{
    // A null sprite or a kind without bitmaps is ignored silently; only sprites that cannot be
    // edited raise an error.
    if (other == nullptr || m_kind != SPRITE_KIND_BITMAP || other->m_kind != SPRITE_KIND_BITMAP) return;
    if (!Editable()) {
        ZTError("sprite_merge() requires the destination sprite to have been duplicated");
        return;
    }
    if (!other->Editable()) {
        ZTError("sprite_merge() requires the source sprite to have been duplicated");
        return;
    }
    // Counted before growing: a sprite merged into itself appends its frames once.
    const int32_t more = other->m_numFrames < other->m_numBitmaps ? other->m_numFrames : other->m_numBitmaps;
    // Nothing to append, so the sprite keeps its masks and textures as they are.
    if (more <= 0) return;
    DropRecordMasks();
    if (m_numFrames <= 0) {
        m_width = other->m_width;
        m_height = other->m_height;
    }
    // All copies are made before GrowFrames runs. When a sprite is merged into itself, `source` is
    // the very array that GrowFrames frees.
    CBitmap32** source = other->i_bitmaps;
    auto** copies = static_cast<CBitmap32**>(
        MemoryManager::Alloc(sizeof(CBitmap32*) * size_t(more), __FILE__, __LINE__, true));
    for (int32_t i = 0; i < more; ++i) {
        // A missing bitmap leaves a null in its place, so the frames after it keep their order.
        // This needs the array of copies to start out as nulls.
        if (source[i] == nullptr) continue;
        copies[i] = new CBitmap32(source[i]);
        copies[i]->Stretch(m_width, m_height);
    }
    const int32_t had = m_numFrames > 0 ? m_numFrames : 0;
    i_bitmaps = GrowFrames(i_bitmaps, m_numBitmaps, had, more);
    for (int32_t i = 0; i < more; ++i) i_bitmaps[had + i] = copies[i];
    // Frees the temporary array alone; its bitmaps have passed to i_bitmaps.
    MemoryManager::Free(copies);
    // A sprite of 3 frames merged into itself ends with 6.
    m_numFrames = m_numBitmaps = had + more;
    InitTexture();
    InitLocalTPE();
    ComputeBoundingBox();
    CreateMask();
}

// Changes the alpha of existing frames without adding any, and works only when neither sprite
// shares data file pages.
void CSprite::SetAlphaFromSprite(CSprite* other)
{
    if (other == nullptr || other->m_numFrames <= 0) return;
    if (SharesDataFilePages()) {
        ZTError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (other->SharesDataFilePages()) {
        ZTError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    for (int32_t i = 0; i < m_numFrames && i < m_numBitmaps; ++i) {
        // A shorter source is repeated: 5 frames taking alpha from 2 use 0, 1, 0, 1, 0.
        const int32_t from = i % other->m_numFrames;
        if (i_bitmaps[i] != nullptr && from < other->m_numBitmaps)
            i_bitmaps[i]->SetAlphaFromBitmap(other->i_bitmaps[from]);
    }
    // The textures and page entries are renewed for the changed pixels. The bounding box and mask
    // are not recomputed here.
    InitTexture();
    InitLocalTPE();
}

// Gives a sprite drawn from shared pages its own bitmaps, textures and page entries. It returns
// true only when that change was made, so false also covers a sprite that shares no pages or
// already has bitmaps.
bool CSprite::MakeEditable()
{
    if (!SharesDataFilePages() || m_numBitmaps > 0) return false;
    if (!GenerateBitmapData()) {
        // Clears away whatever a failed attempt left behind, so that the sprite goes on drawing
        // from its shared pages.
        FreeBitmapData();
        return false;
    }
    // The scale each page held its frame at, taken before the shared entries go.
    const int32_t frames = m_numBitmaps;
    auto* scales = static_cast<int*>(MemoryManager::Alloc(sizeof(int) * size_t(frames), __FILE__, __LINE__, false));
    for (int32_t i = 0; i < frames; ++i) {
        const ZTTPageEntry* e = i < m_numTPE ? m_ppTPE[i] : nullptr;
        // A frame without a page entry counts as scale 1, which leaves its sizes unchanged below.
        scales[i] = e != nullptr ? PageEntryScale(*e) : 1;
    }
    // The scales had to be read first, since the entries they come from are released here and
    // replaced by the two calls that follow.
    FreeLocalTPE();
    InitTexture();
    InitLocalTPE();
    for (int32_t i = 0; i < m_numTPE && i < frames; ++i) {
        ZTTPageEntry& e = *m_ppTPE[i];
        // Multiplying by the old scale keeps the drawn size: a new entry 32 wide whose page had
        // scale 2 is drawn 64 wide. The fields are 16 bits, so the product has to fit in that
        // range.
        e.dstWidth = int16_t(e.dstWidth * scales[i]);
        e.dstHeight = int16_t(e.dstHeight * scales[i]);
        e.fullWidth = int16_t(e.fullWidth * scales[i]);
        e.fullHeight = int16_t(e.fullHeight * scales[i]);
    }
    MemoryManager::Free(scales);
    return true;
}
