// Skeleton sprites: the skeleton data and texture atlas of a sprite of kind
// 2, built once from the skeleton sub-record of its data-file record or from
// a JSON file and an atlas file, with the name lists and atlas queries the
// built-ins use. Posing and drawing belong to the instances.
#pragma once

#include <cstddef>
#include <cstdint>

class CDS_List;
class CInstance;
class CSkeletonInstance;
class CSprite;
struct spSkeleton;
struct spSkeletonBounds;
struct spSlot;
struct spAtlas;
struct spSkeletonData;
struct spSkeletonJson;
struct spSkeletonClipping;

class CSkeletonSprite {
public:
    // The one-page form: data points at the JSON text, the atlas text and
    // the page image follow. available is the number of bytes from data to
    // the end of the chunk; a record whose parts pass it builds nothing.
    CSkeletonSprite(char* data, unsigned jsonLength, unsigned atlasLength, unsigned pageBytes, unsigned pageWidth,
                    unsigned pageHeight, uint64_t available);
    // The several-page form: pageCount blocks of (width, height, byte count,
    // bytes) follow the atlas text.
    CSkeletonSprite(char* data, unsigned jsonLength, unsigned atlasLength, unsigned pageCount, uint64_t available);
    // Reads the skeleton "name.json" and its atlas "name.atlas" from the
    // folder of path, each from the save area first and the bundle second.
    explicit CSkeletonSprite(char* path);
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // The sprite is gone: the instances showing it drop their states at once;
    // the data itself is freed now, or when the last draw or pose using it
    // ends (script events run inside those may delete the sprite).
    static void Free(CSkeletonSprite* sprite);
    // Held by every draw and pose of the sprite's data for as long as it
    // reads the data; the last one ends a deferred free.
    class Use {
    public:
        explicit Use(CSkeletonSprite* sprite) : m_pSprite(sprite)
        {
            if (sprite != nullptr) ++sprite->m_useCount;
        }
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        CSkeletonSprite* m_pSprite;
    };
    // Freed while a draw or pose still uses it: that draw ends early.
    bool IsFreed() const { return m_freed; }

    // Reads folder + name + ".atlas" and ".json"; true when skeleton data was read.
    bool LoadFromFile(char* name, char* folder);
    // The reader, the skeleton data and the atlas all exist.
    bool HasData() const;

    int GetNumAtlasTextures() const;
    // Page n's texture id; the first page's for a page that does not exist;
    // -1 without an atlas or pages.
    int GetAtlasTextureID(int n) const;
    void SetPremultiplied(bool premultiplied) { m_premultiplied = premultiplied; }
    bool GetPremultiplied() const { return m_premultiplied; }

    // Append one name each, in the data's order; nothing without list or data.
    void GetAnimationList(CDS_List* list) const;
    void GetSkinList(CDS_List* list) const;
    void GetBoneList(CDS_List* list) const;
    void GetSlotList(CDS_List* list) const;
    // Appends per slot a new map of "name", "bone" and "attachment" ("(none)"
    // without one), as the map's id.
    void GetSlotData(CDS_List* list) const;
    // The duration of the data's first animation in seconds; 0 without one.
    float GetFirstAnimationDuration() const;

    spSkeletonData* GetSkeletonData() const { return m_pSkeletonData; }
    spAtlas* GetAtlas() const { return m_pAtlas; }

    // --- drawing (colours 0x00BBGGRR, alpha 0 to 1, angles in degrees)
    // The sprite-drawing entry: the draw instance's own state when it has
    // one, else a temporary state.
    void Draw(float frame, float x, float y, float xscale, float yscale, float angle, unsigned colour, float alpha);
    void Draw(const char* animation, const char* skin, float frame, float x, float y, float xscale, float yscale,
              float angle, unsigned colour, float alpha, CInstance* instance);
    void DrawTime(const char* animation, const char* skin, float time, float x, float y, float xscale, float yscale,
                  float angle, unsigned colour, float alpha);
    // Draws a copy of source; source itself is not changed.
    void DrawFrame(CSkeletonInstance* source, const char* animation, const char* skin, float frame, float x, float y,
                   float xscale, float yscale, float angle, unsigned colour, float alpha);
    // Lines in the current draw colour; colour is not used.
    void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                       unsigned colour, CSprite* sprite);
    void DrawSkeleton(spSkeleton* skeleton, unsigned colour, float alpha);
    static void DrawCollisionBounds(spSkeletonBounds* bounds);
    static void DrawCollisionLine(float x1, float y1, float x2, float y2);
    static void DrawRegion(spSlot* slot, unsigned colour);
    static void DrawMesh(spSlot* slot, unsigned colour);
    static void ConvertSpineBlend(int mode, bool premultiplied, unsigned& source, unsigned& destination);

    // --- queries
    // Fills list with the names of the slots whose attachment holds the
    // point, topmost first.
    void GetSlotsAtWorldPos(CInstance* instance, const char* animation, const char* skin, float frame, float x,
                            float y, float xscale, float yscale, float angle, float px, float py, CDS_List* list);
    // A point on an edge is outside. Either winding counts, so that slots of
    // a mirrored skeleton can be hit.
    static bool PointInRegion(spSlot* slot, float px, float py);
    static bool PointInMesh(spSlot* slot, float px, float py);
    static bool PointInBoundingBox(spSlot* slot, float px, float py);

    // The instance a skeleton sprite is drawn for, null outside such a draw.
    static CInstance* ms_drawInstance;

    spSkeletonJson* m_pSkeletonJson = nullptr;
    spSkeletonData* m_pSkeletonData = nullptr;
    spAtlas* m_pAtlas = nullptr;
    // Made by the first draw that meets a clipping attachment.
    spSkeletonClipping* m_pClipper = nullptr;
    bool m_premultiplied = false;

private:
    int m_useCount = 0;
    bool m_freed = false;

    // Steps 2 to 4 of both data-file forms: descrambled copies of the texts,
    // the atlas (whose pages take the page table's images) and the data.
    void BuildFromTexts(const char* json, unsigned jsonLength, const char* atlas, unsigned atlasLength);
};

// The data-file texts are stored scrambled by an 8-bit keystream: a state
// that starts at the seed is subtracted from each byte, then becomes
// state x (state + addend) modulo 256. The writer adds the same stream.
constexpr uint8_t kSkeletonScrambleSeed = 0x5B;
constexpr uint8_t kSkeletonScrambleAddend = 0x2D;
void SimpleDecode(unsigned char* buffer, int length);

// Pre-decoded page images of the construction under way.
extern unsigned char** g_pSpineTextureData;
extern int* g_SpineTextureSize;
extern int* g_SpineTextureWidth;
extern int* g_SpineTextureHeight;
extern int g_MaxSpineTextures;
extern int g_NumSpineTextures;
extern int g_CurrSpineTexture;
// Per-slot blend modes of skeleton drawing (off at start).
extern bool g_SpinePerSlotBlendmodes;
// The scratch buffer of world (x, y) pairs shared by all skeleton drawing,
// grown to powers of two and never shrunk.
extern float* g_spineTransVerts;
extern int g_numSpineTransVerts;
float* GetSpineTransVerts(int pairs);

// Set only while a skeleton sprite disposes of its atlas.
extern bool g_bFreeingSpineSprite;

// The allocator hooks Sprite_Init gives the runtime.
void* Spine_Malloc(size_t size, const char* file, int line);
void Spine_Free(void* p);
void* Spine_Realloc(void* p, size_t size);
// Installs them and the error hook.
void SkeletonRuntime_InstallHooks();

// The frame count of a skeleton sprite's default animation: its first
// animation's duration at the sprite's playback speed (the game's frames a
// second for speed type 1), rounded; at least 1, and 1 without data.
int SkeletonSprite_DefaultAnimationFrames(const CSprite* sprite);
