// Sprites: images of one or more frames, drawn from the data file's texture
// pages or from frame bitmaps of their own, with an origin, a bounding box and
// collision masks. An index names a sprite of the sprite table
// (Sprite_Main.h). Kinds: bitmap, vector (shape data) and skeleton; the
// vector and skeleton bodies belong to their own units, which draw them.
#pragma once

#include <cstdint>

#include "Files/Room/Room_Draw.h"

class CBitmap32;
class CInstance;
class CDS_List;
class CNineSliceData;
class CSequence;
class Sprite_GCProxy;
class CSkeletonSprite;
class CWadChunk;
class IBitmap;
class IBitmapLoader;
class Texture;
struct SWF_Bitmap;
struct SWF_DictionaryItem;
struct SWF_GradientFillStyleData;
struct SWF_Timeline;
struct SWF_TimelineObject;
struct ZTTPageEntry;
struct ztMatrix;

// Sprite kinds.
constexpr int SPRITE_KIND_BITMAP = 0;
constexpr int SPRITE_KIND_VECTOR = 1;
constexpr int SPRITE_KIND_SKELETON = 2;

// Bounding-box modes.
constexpr int BBOX_MODE_AUTOMATIC = 0;
constexpr int BBOX_MODE_FULL = 1;
constexpr int BBOX_MODE_MANUAL = 2;

// Kinds of the masks made at run time.
constexpr int MASK_KIND_PRECISE = 0;
constexpr int MASK_KIND_RECTANGLE = 1;
constexpr int MASK_KIND_ELLIPSE = 2;
constexpr int MASK_KIND_DIAMOND = 3;

// The frame count skeleton sprites report: their frames are animation time.
constexpr int SKELETON_FRAME_COUNT = 2147483647;

// One collision mask: rows of (width + 7) / 8 bytes, top row first, bit 7 of
// a byte its leftmost pixel; a set bit is solid, bits past the width are 0.
struct CMask {
    int32_t m_size;     // bytes
    uint8_t* m_pBits;
};

// Bytes of one mask of a w x h sprite; 0 for a size of 0 or less.
inline int64_t MaskBytes(int64_t w, int64_t h) { return w > 0 && h > 0 ? (w + 7) / 8 * h : 0; }

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Deletes a sprite; null is ignored.
    static void Free(CSprite* sprite);

    // Set while drawing is not culled against the view (orthographic 2D
    // views, the mouse cursor).
    static bool ms_ignoreCull;

    // --- life cycle and textures
    // Back to an empty sprite; the data-file masks, the playback settings and
    // the remaining flags are kept.
    void Clear();
    // Reads the sprite record at a file offset inside the sprite chunk. False,
    // with the reason in why, when the record, its page-entry list, its masks,
    // or the sequence or nine-slice settings it names do not fit the data file.
    bool LoadFromChunk(const CWadChunk& chunk, uint32_t record, const char** why);
    // One texture per frame bitmap, unless the sprite draws from the data
    // file's pages or is a skeleton.
    void InitTexture();
    // One page entry of its own per frame bitmap, unless the sprite draws from
    // the data file's pages.
    void InitLocalTPE();
    void FreeTexture();
    // The frame's texture handle (wrapped; negative frames count from the
    // end): its page entry's address, else its texture id; -1 when none.
    int64_t GetTexture(int frame);
    // The wrapped frame's page entry, or null.
    ZTTPageEntry* GetPageEntry(int frame) const;
    // A new copy of the frame's bitmap, owned by the caller; null outside
    // the frames or without bitmaps.
    IBitmap* GetBitmap32(int frame);
    // The frame's box: its page entry's place in the frame, else the opaque
    // pixels of its bitmap; all 0 outside the frames.
    tagZTRECT GetBoundingBoxImg(int frame) const;
    // Copies a bitmap sprite (nothing for other kinds): size, box, flags,
    // origin, frames (sharing data-file pages, copying bitmaps), textures and
    // masks. Kind, playback, sequence, separate-masks flag, name and index
    // stay; the masks of this sprite's own data-file record go.
    void Assign(CSprite* other);
    // Makes the frame bitmaps from the texture pages; false (keeping the
    // frames made) when a page cannot be read, and for vector and skeleton sprites.
    bool GenerateBitmapData();
    void FreeBitmapData();

    // --- images loaded and edited at run time: see Sprite_Load.cpp. Remove
    // background clears the pixels of the bottom-left pixel's colour, smooth
    // smooths the edges; direct takes 32-bit pixels with their alpha as they
    // are, else images are made opaque first.
    // A skeleton sprite for a ".json" file with skeleton data, else an image
    // of the save area or the bundle told by its first bytes. Preload is not
    // used. False for no file, an unknown kind or a failed decode.
    bool LoadFromFile(const char* path, int frames, bool precise, bool removeBackground, bool smooth, bool preload,
                      int xorigin, int yorigin, bool direct);
    // One encoded format each; false (the sprite unchanged) when decoding fails.
    bool LoadFromJPEGData(const uint8_t* data, int length, int frames, bool precise, bool removeBackground,
                          bool smooth, int xorigin, int yorigin, bool direct);
    bool LoadFromGIFData(const uint8_t* data, int length, int frames, bool precise, bool removeBackground,
                         bool smooth, int xorigin, int yorigin, bool direct);
    bool LoadFromPNGData(const uint8_t* data, int length, int frames, bool precise, bool removeBackground,
                         bool smooth, int xorigin, int yorigin, bool direct);
    // width x height 32-bit pixels, cut into frames side by side. False, the
    // sprite unchanged, for a size a decoded image may not have or more frames
    // than the image has columns.
    bool LoadFromData(const void* pixels, int width, int height, int frames, bool precise, bool removeBackground,
                      bool smooth, int xorigin, int yorigin, bool direct);
    // The loader's first image cut into frames of width / frames (integer
    // division: the columns past the last whole frame go unused).
    bool LoadStrip(IBitmapLoader* loader, bool removeBackground, bool smooth, int frames, bool direct);
    // One frame per frame of an animated image.
    bool LoadFromAnimation(IBitmapLoader* loader, bool removeBackground, bool smooth);
    // One frame of the image; the sprite keeps its name and index.
    void CreateFromBitmap(IBitmap* image, bool precise, bool removeBackground, bool smooth, bool preload,
                          int xorigin, int yorigin, bool direct);
    // Appends the image, stretched to the sprite's size, as a frame of an
    // editable sprite (a sprite without frames takes the image's size).
    void AddFromBitmap(IBitmap* image, bool removeBackground, bool smooth, bool direct);
    // Appends every frame of other, stretched to this sprite's size. Both
    // must be editable (script errors otherwise, nothing changed); a sprite
    // without frames takes other's size.
    void AddFromSprite(CSprite* other);
    // Lowers each frame's alpha to the brightness of other's frame (frame i
    // of other's modulo its count). Both must be editable.
    void SetAlphaFromSprite(CSprite* other);
    // A vector sprite of a ".zts" file of the save area or the bundle; false
    // when there is none. See Sprite_VectorLoad.cpp.
    bool LoadFromZTSFile(const char* path, int xorigin, int yorigin);
    // A sprite drawing from the data file's pages gets frame bitmaps read back
    // from them, with textures and page entries of its own that draw it at the
    // size the pages drew it; its box stays, and no masks are made. False,
    // the sprite unchanged, when a page cannot be read.
    bool MakeEditable();
    // Has frame bitmaps of its own, or no frames at all: nothing shared to keep.
    bool Editable() const { return m_numBitmaps > 0 || m_numFrames == 0; }
    // Attaches nine-slice settings (null detaches them). With the collector
    // off the previous settings are deleted; with it on they are its objects.
    void Set_NineSliceData(CNineSliceData* settings);

    // --- drawing: nothing without frames; see Sprite_Draw.cpp
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void Draw(CInstance* instance);
    void DrawSimple(float frame, float x, float y);
    void DrawSimple(CInstance* instance);
    void DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    void DrawStretched(int frame, float x, float y, float width, float height, uint32_t colour, float alpha);
    void DrawPart(int frame, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, uint32_t colour, float alpha);
    void DrawGeneral(int frame, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    void DrawTiled(int frame, float x, float y, float xscale, float yscale, bool across, bool down, float left,
                   float top, float width, float height, uint32_t colour, float alpha);

    // --- vector sprites: data in Sprite_VectorLoad.cpp, drawing in Sprite_VectorDraw.cpp
    // Reads length bytes of vector data into the sprite (its origin given in
    // pixels). False only for null data; data that does not hold together
    // leaves an empty vector sprite and a message on the debug console.
    bool BuildSWFData(const uint8_t* data, int64_t length, int originX, int originY);
    // Decodes one inline bitmap into a texture; a failed decode leaves it without one.
    void SetupBitmapTexture(SWF_Bitmap* bitmap, int kind, int width, int height, int colourLength, int alphaLength,
                            int paletteLength, const uint8_t* colour, const uint8_t* alpha, const uint8_t* palette,
                            const uint8_t* tables, int tablesLength);
    // The textures of inline bitmaps and gradients that the data file's
    // reading could not make yet (the device was not up).
    void SetupSWFTextures();
    // The gradient's colour at a ratio (clamped to 0-255).
    static uint32_t SampleGradient(const SWF_GradientFillStyleData* style, int ratio);
    void SetupGradientTexture(SWF_GradientFillStyleData* style);
    // count run-length coded masks of the sprite's size, each data[i] of lengths[i] bytes.
    void SetupSWFCollisionMasks(const uint8_t* const* data, const int32_t* lengths, int count);
    void ClearSWFData();
    // Draws a frame (wrapped) with the origin, given in pixels, at (x, y).
    void DrawSWF(int frame, float originX, float originY, float x, float y, float xscale, float yscale, float angle,
                 uint32_t colour, float alpha);
    void DrawSWFTiled(int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                      float regionLeft, float regionTop, float regionWidth, float regionHeight, uint32_t colour,
                      float alpha);
    void DrawSWFObject(const SWF_TimelineObject* object, const ztMatrix* frameMatrix, const ztMatrix* textureMatrix,
                       const uint32_t* fillMultiplier, const uint32_t* fringeMultiplier, bool antialias);
    // The triangles queued.
    int DrawDictionaryItem(const SWF_DictionaryItem* item, const ztMatrix& matrix, float fringeScale, bool antialias,
                           bool userShader, const ztMatrix* textureMatrix, const uint32_t* fillMultiplier,
                           const uint32_t* fringeMultiplier, const int32_t* multiply, const int32_t* add,
                           const int32_t* fringeAdd, Texture* texture, float u, float v);
    // One shape per call with the stencil clipping of DrawSWF: id -1 begins a
    // run of calls, -2 ends it, any other id draws the dictionary shape of
    // that id (a mask when clipDepth is above 0).
    void DrawShape(int id, int depth, int clipDepth, float x, float y, float xscale, float yscale, float angle,
                   uint32_t colour, uint32_t colour2, float alpha);
    void DrawShapeString();
    // The point lies in a filled triangle of the dictionary shape of that id,
    // placed at (x, y) with the scales (per pixel) and angle in degrees.
    bool Collision(int id, float x, float y, float angle, float xscale, float yscale, float px, float py) const;

    // --- bounding boxes and masks: see Sprite_Mask.cpp
    // Copies the box only in manual mode.
    void SetBoundingBox(const tagZTRECT* box);
    // Modes 0 to 2 other than the current one: set, then ComputeBoundingBox.
    void SetBoundingBoxMode(int mode);
    void ComputeBoundingBox();
    // The box relative to the instance position under the scales.
    tagZTRECT GetScaledBoundingBox(float xscale, float yscale) const;
    // Precise run-time masks from the frame bitmaps.
    void CreateMask();
    // Box and run-time masks of a kind; tolerance is an alpha shifted left by 24 bits.
    void ComputeMask(bool separate, int bboxMode, const tagZTRECT& box, int kind, uint32_t tolerance);
    // Fills one run-time mask of this sprite's size from a frame bitmap (kind
    // 0) or as the shape inscribed in box; then ORs orMask in when given.
    void TMaskCreate(const CMask* orMask, CMask* mask, const CBitmap32* bitmap, const tagZTRECT& box, int kind) const;
    void FreeMask();
    // The mask a precise test of the frame uses, or null (solid).
    const uint8_t* GetMaskData(int frame) const;
    // The bit at (x, y) of a mask of this sprite's width; true when bits is null.
    bool ColMaskSet(int x, int y, const uint8_t* bits) const;
    static void SetColMaskBit(int x, int y, int rowBytes, uint8_t* bits, int size);

    // --- precise collision tests: see Sprite_Collision.cpp. Frames are the
    // instances' truncated image indices, boxes their bounding boxes in room
    // coordinates (already found to overlap), angles in degrees. A frame
    // without a mask is solid wherever it is tested.
    // True when the two sprites share a solid pixel: current rules, sampling pixel centres.
    bool PreciseCollision(int frame1, const tagZTRECT* box1, float x1, float y1, float xscale1, float yscale1,
                          float angle1, CSprite* other, int frame2, const tagZTRECT* box2, float x2, float y2,
                          float xscale2, float yscale2, float angle2);
    // The same under the compatibility rules, sampling whole room pixels.
    bool OrigPreciseCollision(int frame1, const tagZTRECT* box1, float x1, float y1, float xscale1, float yscale1,
                              float angle1, CSprite* other, int frame2, const tagZTRECT* box2, float x2, float y2,
                              float xscale2, float yscale2, float angle2);
    // The instance position and the shapes are whole room pixels.
    bool PreciseCollisionPoint(int frame, const tagZTRECT* box, int x, int y, float xscale, float yscale,
                               float angle, int px, int py);
    bool PreciseCollisionRectangle(int frame, const tagZTRECT* box, int x, int y, float xscale, float yscale,
                                   float angle, const tagZTRECT* rect);
    // The ellipse inscribed in the rectangle.
    bool PreciseCollisionEllipse(int frame, const tagZTRECT* box, int x, int y, float xscale, float yscale,
                                 float angle, const tagZTRECT* ellipse);
    // Fills list with the skeleton slots under the point, topmost first;
    // false without instance or list, or for a sprite that is not a skeleton.
    bool GetSkeletonSlotsAtPoint(CInstance* instance, float px, float py, CDS_List* list);
    bool PreciseCollisionLine(int frame, const tagZTRECT* box, int x, int y, float xscale, float yscale, float angle,
                              int x1, int y1, int x2, int y2);

    // --- the sprite's fields, for the table, the instance and collision code
    int GetKind() const { return m_kind; }
    int GetCount() const { return m_numFrames; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetXOrigin() const { return m_xOrigin; }
    int GetYOrigin() const { return m_yOrigin; }
    const char* GetName() const { return m_pName; }
    int GetIndex() const { return m_index; }
    // Nine-slice settings that are switched on.
    bool NineSliceEnabled() const;
    // The sprite draws through shared page entries of the data file.
    bool SharesDataFilePages() const { return m_ppTPE != nullptr && !m_ownsTPE; }

    // Run-time masks (owned when m_ownsMasks).
    int32_t m_numMasks = 0;
    CMask* m_pMasks = nullptr;
    // Frame bitmaps, the editable images of sprites made or changed at run time.
    int32_t m_numBitmaps = 0;
    CBitmap32** i_bitmaps = nullptr;
    // One texture id per frame bitmap, -1 none.
    int32_t m_numTextures = 0;
    int32_t* m_pTextures = nullptr;
    // One page entry per frame: shared entries of the data file, or the
    // sprite's own (m_ownsTPE), m_numLocalTPE of them.
    ZTTPageEntry** m_ppTPE = nullptr;
    int32_t m_numTPE = 0;  // entries in m_ppTPE
    CSkeletonSprite* m_pSkeletonSprite = nullptr;
    // Masks stored in the data file: m_numMaskBase of them back to back.
    const uint8_t* m_pMaskBase = nullptr;
    // The sprite table's name (not owned).
    const char* m_pName = nullptr;
    // Bodies of the data file left to the vector and skeleton units.
    const uint8_t* m_pVectorData = nullptr;
    const uint8_t* m_pSkeletonData = nullptr;
    // The frames sequence of the record: with one, negative frames draw nothing.
    CSequence* m_pSequence = nullptr;
    CNineSliceData* m_pNineSliceData = nullptr;
    // Keeps the nine-slice settings reachable while the collector is on.
    Sprite_GCProxy* m_pGCProxy = nullptr;
    // The vector dictionary (m_numVectorItems items) and timeline.
    int32_t m_numVectorItems = 0;
    SWF_DictionaryItem** m_ppSWFDictionary = nullptr;
    SWF_Timeline* m_pSWFTimeline = nullptr;
    int32_t m_bboxMode = BBOX_MODE_AUTOMATIC;
    // In frame pixels, right and bottom inclusive.
    tagZTRECT m_bbox = {0, 0, 0, 0};
    int32_t m_numFrames = 0;
    int32_t m_width = 1, m_height = 1;
    int32_t m_xOrigin = 0, m_yOrigin = 0;
    // The largest origin-to-corner distance, each rounded up.
    int32_t m_cullRadius = 0;
    int32_t m_numLocalTPE = 0;
    int32_t m_index = 0;
    int32_t m_numMaskBase = 0;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0;  // 0 frames a second, 1 frames a game frame
    int32_t m_kind = SPRITE_KIND_BITMAP;
    bool m_vectorFromFile = false;
    bool m_precise = true;
    bool m_rotatedRect = false;
    bool m_ownsMasks = false;
    bool m_transparent = true;
    bool m_smooth = false;
    bool m_preload = true;
    bool m_separateMasks = true;
    bool m_ownsTPE = false;

private:
    void FreeLocalTPE();
    // The page entry at index, or null outside the list.
    const ZTTPageEntry* PageEntryAt(int index) const;
    // Forgets the masks of the sprite's data-file record once its frames are replaced.
    void DropRecordMasks();
    void ReleaseSequence();
    void ComputeCullRadius();
    // A frame number that is finite and in range as an int frame index of
    // the frame count (floor or truncation first); 0 for NaN.
    int Frame(float frame, bool floorIt) const;
    // False when the sphere about the world-transformed centre is outside the view.
    static bool InView(float x, float y, float radius);
    // The full and the simple draw of frame f after the frame rules; the
    // codes name the failed texture draw (page entry, texture id).
    void DrawFrame(int f, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
                   int pagedCode, int idCode);
    void DrawSimpleFrame(int f, float x, float y, int pagedCode, int idCode);
    void ReportDrawFailure(int code) const;
};

// A float as an int: truncated toward zero, NaN 0, clamped to the int range.
int Sprite_TruncateToInt(double value);

// A frame of count frames: negative frames count back from the last.
inline int Sprite_WrapFrame(int frame, int count)
{
    const int64_t r = int64_t(frame) % count;
    return int(r < 0 ? r + count : r);
}
