// The sprite table and the sprite chunk of the data file.
#include "Files/Sprite/Sprite_Main.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Base/Common.h"
#include "Files/Function/Function_Resource_Sprite.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/IO_Http.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Async.h"
#include "Files/Object/Object_Event.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

// Keeps sprites in one growable table where a sprite's id is its slot index, and loads, adds,
// replaces, deletes and draws them by that id. The item array, the owned name strings and a map
// keyed by those same strings move together, so the map must not be searched while it holds a
// freed name. Additions run AppendSlot, a load and Identify, with DiscardLastSlot as the way back
// on failure. URL additions return early and carry the slot index in an RSpriteRequest; the
// completion looks the slot up again and fills it if a sprite is still there.
SpriteTable g_SpriteItems = {0, nullptr};
int32_t g_NumberOfSprites = 0;
char** g_SpriteNames = nullptr;
CHashMap<const char*, int, 7> g_spriteLookup;

namespace {

// Names outlive the sprites in Sprite_Free: the name list keeps its own length.
int32_t s_nameSlots = 0;

// The caller owns the copy. The length counts the terminator, so "ab" takes 3 bytes.
char* CopyName(const char* name)
{
    const size_t n = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(copy, name, n);
    return copy;
}

// Leaves the names and the map alone. The pointer and both counts are reset together, so a range
// test by either count refuses every id afterwards.
void DeleteSprites()
{
    for (int32_t i = 0; i < g_SpriteItems.length; ++i) delete g_SpriteItems.items[i];
    MemoryManager::Free(g_SpriteItems.items);
    g_SpriteItems = {0, nullptr};
    g_NumberOfSprites = 0;
}

// Walks s_nameSlots rather than the table's length, which is already 0 after DeleteSprites and can
// be one short after a discarded addition.
void FreeNames()
{
    for (int32_t i = 0; i < s_nameSlots; ++i) MemoryManager::Free(g_SpriteNames[i]);
    MemoryManager::Free(g_SpriteNames);
    g_SpriteNames = nullptr;
    s_nameSlots = 0;
}

// The map's keys are the names just freed or about to be: it is emptied at
// its current size.
void EmptyLookup()
{
    MemoryManager::Free(g_spriteLookup.m_elements);
    g_spriteLookup.Init();
}

}  // namespace

// Sprites go before names because their m_pName points into the name list.
void Sprite_Init()
{
    DeleteSprites();
    FreeNames();
    EmptyLookup();
    SkeletonRuntime_InstallHooks();
    SkeletonInstance_InstallHooks();
}

// Replaces the whole table with the chunk's sprites. Slot i takes the record whose offset is the
// i-th entry of the list that follows the count.
bool Sprite_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    // The count is checked against the chunk before it sizes any allocation. A count of 3 means
    // offsets at bytes 4, 8 and 12, so the loop below can read them without testing U32 again.
    if (!chunk.Fits() || !chunk.U32(0, count) || !chunk.HasRecords(4, count, 4)) {
        rel_csol->Output("The sprite chunk's list of records does not fit the data file\n");
        return false;
    }
    // The old table is dropped only now, so a chunk refused above leaves it as it was.
    Sprite_Init();
    if (count == 0) return true;
    g_SpriteItems.items =
        static_cast<CSprite**>(MemoryManager::Alloc(sizeof(CSprite*) * count, __FILE__, __LINE__, true));
    // The lengths are set before the loop fills the slots. When a record fails halfway, the
    // sprites and names made so far are still in the table for DeleteSprites and FreeNames to
    // release.
    g_SpriteItems.length = g_NumberOfSprites = int32_t(count);
    g_SpriteNames = static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * count, __FILE__, __LINE__, true));
    s_nameSlots = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        chunk.U32(4 + 4 * size_t(i), record);
        // A zero offset is an empty slot. The index still advances, so with offsets 40, 0, 96 the
        // third sprite has id 2.
        if (record == 0) continue;
        auto* sprite = new CSprite();
        const char* why = nullptr;
        if (!sprite->LoadFromChunk(chunk, record, &why)) {
            rel_csol->Output("The sprite record at %u (sprite %u) is damaged: %s\n", record, i, why);
            delete sprite;
            return false;
        }
        // The name is copied into the list, which owns it; the map's key and the sprite's m_pName
        // both borrow that one string. A sprite without a name gets an empty one.
        g_SpriteNames[i] = CopyName(sprite->m_pName != nullptr ? sprite->m_pName : "");
        g_spriteLookup.Insert(g_SpriteNames[i], int(i));
        sprite->m_index = int32_t(i);
        sprite->m_pName = g_SpriteNames[i];
        g_SpriteItems.items[i] = sprite;
    }
    return true;
}

// Only sprites that share the data file's pages are tested, and null entries are passed over. The
// first unknown page ends the check.
bool Sprite_CheckTextures()
{
    for (int32_t i = 0; i < g_SpriteItems.length; ++i) {
        const CSprite* s = g_SpriteItems.items[i];
        if (s == nullptr || !s->SharesDataFilePages()) continue;
        for (int32_t f = 0; f < s->m_numTPE; ++f) {
            const ZTTPageEntry* e = s->m_ppTPE[f];
            if (e == nullptr) continue;
            if (!GR_Texture_NamesGamePage(e)) {
                rel_csol->Output("Sprite %s names a texture page that is not in the game data\n", s->m_pName);
                return false;
            }
        }
    }
    return true;
}

// The map keeps its entries as well as the names, so Sprite_Find may still give an id here for
// which Sprite_Data returns null.
void Sprite_Free()
{
    DeleteSprites();
}

void Sprite_InitTextures()
{
    for (int32_t i = 0; i < g_SpriteItems.length; ++i)
        if (CSprite* s = g_SpriteItems.items[i]) {
            s->InitTexture();
            s->InitLocalTPE();
        }
}

void Sprite_FreeTextures()
{
    for (int32_t i = 0; i < g_SpriteItems.length; ++i)
        if (CSprite* s = g_SpriteItems.items[i]) s->FreeTexture();
}

int Sprite_Number() { return g_NumberOfSprites; }

// Counts filled slots, whereas Sprite_Number counts slots. After deleting one of 5 sprites this
// gives 4 and Sprite_Number still gives 5.
int CountSprites()
{
    int n = 0;
    for (int32_t i = 0; i < g_SpriteItems.length; ++i)
        if (g_SpriteItems.items[i] != nullptr) ++n;
    return n;
}

// Being in range is not enough, since a deleted or zero-offset slot stays in the table as null.
bool Sprite_Exists(int id) { return id >= 0 && id < g_NumberOfSprites && g_SpriteItems.items[id] != nullptr; }

// The result is not null: an id without a sprite or without a name gives "<undefined>". Otherwise
// the text belongs to the name list and lasts until the slot's name is freed.
const char* Sprite_Name(int id)
{
    return Sprite_Exists(id) && id < s_nameSlots && g_SpriteNames[id] != nullptr ? g_SpriteNames[id] : "<undefined>";
}

int Sprite_Find(const char* name)
{
    if (name == nullptr) return -1;
    // The text is compared too: two names of one hash are two sprites.
    const int at = g_spriteLookup.FindPositionCheckKey(name);
    // The map's answer is a position in its element array; the sprite id is the value stored
    // there.
    return at >= 0 ? g_spriteLookup.m_elements[at].v : -1;
}

CSprite* Sprite_Data(int id) { return id >= 0 && id < g_NumberOfSprites ? g_SpriteItems.items[id] : nullptr; }

void FINALIZE_Sprite_Main()
{
    // The map is emptied while its keys are still allocated. The texture pass walks the table, so
    // it has to run before DeleteSprites sets the length to 0.
    EmptyLookup();
    FreeNames();
    Sprite_FreeTextures();
    DeleteSprites();
}

void FINALIZE_Sprite_Class() {}

// ---------------------------------------------------------------------------
// Additions at run time

namespace {

constexpr int kPlaceholderSize = 64;

// Resizes through the reference, so the global array pointer follows a move, and any pointer into
// the old array is void afterwards. The new tail is nulled because other code takes a non-null
// entry for an owned one.
template <typename T> void Grow(T*& array, int32_t had, int32_t count)
{
    array = static_cast<T*>(MemoryManager::ReAlloc(array, sizeof(T) * size_t(count), __FILE__, __LINE__));
    for (int32_t i = had; i < count; ++i) array[i] = nullptr;
}

// Frees the slot's name, taking it out of the name map when the map's entry
// is this very text (another slot may have entered an equal one since).
void ForgetName(int32_t index)
{
    char* name = index < s_nameSlots ? g_SpriteNames[index] : nullptr;
    if (name == nullptr) return;
    const int at = g_spriteLookup.FindPositionCheckKey(name);
    // Pointers are compared, not text: an entry keyed by another slot's equal name must stay. The
    // entry goes before the text is freed, because the key is that memory.
    if (at >= 0 && g_spriteLookup.m_elements[at].k == name) g_spriteLookup.CommonDelete(at);
    MemoryManager::Free(name);
    g_SpriteNames[index] = nullptr;
}

// A new slot at the end holding an empty sprite, named after its index; the index.
int AppendSlot()
{
    // Ids are handed out at the end only. With 5 slots the new index is 5 and both arrays need 6
    // entries.
    const int32_t index = g_SpriteItems.length, count = index + 1;
    Grow(g_SpriteItems.items, index, count);
    g_SpriteItems.items[index] = new CSprite();
    g_SpriteItems.length = g_NumberOfSprites = count;
    // The name list may already be longer. After Sprite_Free with 10 names kept, the first
    // addition gets index 0 and the list is not grown; ForgetName then drops the old name 0.
    if (s_nameSlots < count) {
        Grow(g_SpriteNames, s_nameSlots, count);
        s_nameSlots = count;
    }
    // A table freed with its names kept may still hold one here.
    ForgetName(index);
    char name[32];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    // The name is stored but not yet in the map; callers add it with EnterName once they want the
    // sprite to be found.
    g_SpriteNames[index] = CopyName(name);
    return index;
}

// Undoes AppendSlot of the last slot: nothing remains of the addition.
void DiscardLastSlot(int index)
{
    delete g_SpriteItems.items[index];
    g_SpriteItems.items[index] = nullptr;
    ForgetName(index);
    g_SpriteItems.length = g_NumberOfSprites = index;
}

// The slot's sprite takes the slot's index and name.
void Identify(int index)
{
    CSprite* s = g_SpriteItems.items[index];
    s->m_index = index;
    s->m_pName = index < s_nameSlots ? g_SpriteNames[index] : nullptr;
}

// A slot emptied by Sprite_Delete has no name, so refilling it enters nothing in the map.
void EnterName(int index)
{
    if (index < s_nameSlots && g_SpriteNames[index] != nullptr) g_spriteLookup.Insert(g_SpriteNames[index], index);
}

// The slot's sprite, made when the slot is empty.
CSprite* SlotSprite(int id)
{
    if (g_SpriteItems.items[id] == nullptr) g_SpriteItems.items[id] = new CSprite();
    return g_SpriteItems.items[id];
}

bool EndsWithZts(const char* name)
{
    const size_t n = std::strlen(name);
    // The length test keeps the pointer inside the string. For "a.ZTS" n is 5 and the comparison
    // starts at the dot; case does not matter.
    return n >= 4 && strcasecmp(name + n - 4, ".zts") == 0;
}

// A file of the save area or the bundle into a sprite, as the adders load
// it: the pixels kept as they are unless the background is removed.
bool LoadFile(CSprite* s, const char* name, int frames, bool precise, bool removeBackground, bool smooth, int xorigin,
              int yorigin)
{
    // A vector sprite takes only the origin; frames, precise, background removal and smoothing are
    // not used.
    if (EndsWithZts(name)) return s->LoadFromZTSFile(name, xorigin, yorigin);
    return s->LoadFromFile(name, frames, precise, removeBackground, smooth, false, xorigin, yorigin, !removeBackground);
}

void StartDownload(const char* url, int index, int frames, bool precise, bool removeBackground, bool smooth,
                   int xorigin, int yorigin, PFUNC_async completion)
{
    // The three options are packed into bits for ASYNCFunc_SpriteAdd to unpack: precise and smooth
    // without background removal give 1 + 4 = 5.
    const int32_t flags = (precise ? SPRITE_REQUEST_PRECISE : 0) |
                          (removeBackground ? SPRITE_REQUEST_REMOVE_BACKGROUND : 0) |
                          (smooth ? SPRITE_REQUEST_SMOOTH : 0);
    // The request has to outlive this call, so it is on the heap; ASYNCFunc_SpriteCleanup deletes
    // it.
    auto* request = new RSpriteRequest{index, frames, xorigin, yorigin, flags};
    LoadSave::HTTP_Get(url, 0, completion, ASYNCFunc_SpriteCleanup, request);
}

}  // namespace

int Sprite_Add(const char* name, int frames, bool precise, bool removeBackground, bool smooth, int xorigin,
               int yorigin, bool placeholder)
{
    if (name == nullptr) return -1;
    if (Http_IsRequestURL(name)) {
        // The slot is made before the download starts because the request carries its index.
        const int index = AppendSlot();
        Identify(index);
        StartDownload(name, index, frames, precise, removeBackground, smooth, xorigin, yorigin,
                      placeholder ? ASYNCFunc_SpriteAddOrCreatePlaceholder : ASYNCFunc_SpriteAdd);
        EnterName(index);
        return index;
    }
    // Tested before AppendSlot, so a missing file uses up no index.
    if (!FileExists(name)) return -1;
    const int index = AppendSlot();
    if (!LoadFile(g_SpriteItems.items[index], name, frames, precise, removeBackground, smooth, xorigin, yorigin)) {
        DiscardLastSlot(index);
        return -1;
    }
    Identify(index);
    EnterName(index);
    return index;
}

int Sprite_Add_BIN(const void* pixels, int width, int height, int frames, bool precise, bool smooth, int xorigin,
                   int yorigin)
{
    const int index = AppendSlot();
    // The name is entered before the load here. On failure DiscardLastSlot takes it out again,
    // since the map's key is the slot's own string.
    EnterName(index);
    // The load refuses a size or frame count before it copies a pixel.
    if (!g_SpriteItems.items[index]->LoadFromData(pixels, width, height, frames, precise, false, smooth, xorigin,
                                                  yorigin, true)) {
        DiscardLastSlot(index);
        return -1;
    }
    Identify(index);
    return index;
}

int Sprite_Add_Alpha(const char* name, int frames, bool precise, int xorigin, int yorigin)
{
    if (name == nullptr || !FileExists(name)) return -1;
    const int index = AppendSlot();
    // Background removal and keeping the pixels are both set here, while LoadFile passes them as
    // opposites. URLs and ".zts" files get no special handling.
    if (!g_SpriteItems.items[index]->LoadFromFile(name, frames, precise, true, false, false, xorigin, yorigin, true)) {
        DiscardLastSlot(index);
        return -1;
    }
    Identify(index);
    EnterName(index);
    return index;
}

bool Sprite_Replace(int id, const char* name, int frames, bool precise, bool removeBackground, bool smooth,
                    int xorigin, int yorigin)
{
    if (id < 0 || id >= g_NumberOfSprites || name == nullptr) return false;
    if (Http_IsRequestURL(name)) {
        // An empty slot gets a sprite now, because the completion loads only into a slot that
        // holds one.
        SlotSprite(id);
        StartDownload(name, id, frames, precise, removeBackground, smooth, xorigin, yorigin, ASYNCFunc_SpriteAdd);
        return false;
    }
    if (!FileExists(name)) return false;
    // An empty slot is filled before the load, so after a failure it exists with whatever sprite
    // the load left. The instances are marked dirty in either case.
    const bool loaded = LoadFile(SlotSprite(id), name, frames, precise, removeBackground, smooth, xorigin, yorigin);
    Identify(id);
    EnterName(id);
    MarkInstancesAsDirty(id);
    return loaded;
}

bool Sprite_Replace_Alpha(int id, const char* name, int frames, bool precise, int xorigin, int yorigin)
{
    if (id < 0 || id >= g_NumberOfSprites || name == nullptr || !FileExists(name)) return false;
    const bool loaded = SlotSprite(id)->LoadFromFile(name, frames, precise, true, false, false, xorigin, yorigin, true);
    Identify(id);
    MarkInstancesAsDirty(id);
    return loaded;
}

bool Sprite_Delete(int id)
{
    if (!Sprite_Exists(id)) return false;
    CSprite* s = g_SpriteItems.items[id];
    s->Clear();
    delete s;
    // The sprite is gone before its name is freed, as m_pName may point to it. The table's length
    // stays, so the other ids do not shift.
    ForgetName(id);
    g_SpriteItems.items[id] = nullptr;
    return true;
}

int Sprite_Duplicate(int id)
{
    if (!Sprite_Exists(id)) return -1;
    const int index = AppendSlot();
    EnterName(index);
    CSprite* copy = g_SpriteItems.items[index];
    // The source is read from the table after AppendSlot, which may have moved the array. The
    // sprite objects themselves do not move.
    copy->Assign(g_SpriteItems.items[id]);
    // A copy of a data-file sprite gets bitmaps of its own where its pages can be read.
    if (copy->m_numBitmaps <= 0) copy->MakeEditable();
    Identify(index);
    return index;
}

bool Sprite_Assign(int dest, int source)
{
    if (!Sprite_Exists(source) || dest < 0 || dest >= g_NumberOfSprites) return false;
    SlotSprite(dest)->Assign(g_SpriteItems.items[source]);
    // Assign copies from another slot, so the destination's own index and name are put back.
    Identify(dest);
    return true;
}

int Sprite_AddEmpty()
{
    const int index = AppendSlot();
    EnterName(index);
    Identify(index);
    return index;
}

RSpriteRequest* ZTCreateSpriteAsync(int* index, int xorigin, int yorigin, int frames, int flags)
{
    const int made = Sprite_AddEmpty();
    if (index != nullptr) *index = made;
    // The frame count is the fourth argument but the second field of the request; the order in the
    // braces matters.
    return new RSpriteRequest{made, frames, xorigin, yorigin, flags};
}

// Draws into a temporary surface and reads it back as a bitmap. The given id is returned even when
// its slot is empty, so a result of 0 or more does not prove that a sprite changed.
int Sprite_CreatePlaceholder(int id)
{
    const int surface = GR_Surface_Create(kPlaceholderSize, kPlaceholderSize, -1);
    if (surface < 0) return -1;
    if (!ZTHVL_surface_set_target_ext(0, surface)) {
        GR_Surface_Free(surface, false);
        return -1;
    }
    // The centre is 32 and serves as the radius too, so the disc touches all four edges of the 64
    // x 64 surface.
    const float centre = kPlaceholderSize / 2.0f;
    GR_Draw_Circle(centre, centre, centre, false);
    IBitmap* image = GR_Surface_Screenshot_Part(surface, 0, 0, kPlaceholderSize, kPlaceholderSize);
    if (image != nullptr && Sprite_Exists(id))
        g_SpriteItems.items[id]->CreateFromBitmap(image, true, true, true, false, 0, 0, false);
    // The bitmap is deleted here whether or not a sprite was made from it. The target is reset
    // before its surface is freed.
    delete image;
    ZTHVL_surface_reset_target();
    GR_Surface_Free(surface, false);
    return id;
}

int ASYNCFunc_SpriteAdd(HTTP_REQ_CONTEXT* context, void* data, int* mapOut)
{
    const auto* request = static_cast<const RSpriteRequest*>(data);
    const int index = request != nullptr ? request->m_index : -1;
    const int length = context->m_bFailed ? 0 : Http_BodyLength(context);
    // The map is built before any decoding, from whether a body came. A body that does not decode
    // shows up only in the debug console.
    const int map = Http_ImageLoadedMap(context, index, length > 0);
    // A slot deleted meanwhile only hears of the download.
    if (request != nullptr && context->m_httpStatus == 200 && length > 0 && Sprite_Exists(index)) {
        CSprite* s = g_SpriteItems.items[index];
        const bool precise = (request->m_flags & SPRITE_REQUEST_PRECISE) != 0;
        const bool removeBackground = (request->m_flags & SPRITE_REQUEST_REMOVE_BACKGROUND) != 0;
        const bool smooth = (request->m_flags & SPRITE_REQUEST_SMOOTH) != 0;
        const uint8_t* bytes = context->m_pData;
        const int frames = request->m_frames, x = request->m_xOrigin, y = request->m_yOrigin;
        bool loaded = false;
        // The format is taken from the bytes, not from the URL's ending, so a PNG served as
        // "a.jpg" still goes to the PNG loader.
        switch (ImageFileKind(bytes, uint32_t(length))) {
        case EImageFileKind::JPEG:
            loaded = s->LoadFromJPEGData(bytes, length, frames, precise, removeBackground, smooth, x, y, !removeBackground);
            break;
        case EImageFileKind::GIF:
            loaded = s->LoadFromGIFData(bytes, length, frames, precise, removeBackground, smooth, x, y, !removeBackground);
            break;
        case EImageFileKind::PNG:
            loaded = s->LoadFromPNGData(bytes, length, frames, precise, removeBackground, smooth, x, y, !removeBackground);
            break;
        case EImageFileKind::Unknown: break;
        }
        if (!loaded) dbg_csol->Output("Failed to decode data in Sprite_Add %s\n", context->m_pURL != nullptr ? context->m_pURL : "");
        Identify(index);
        MarkInstancesAsDirty(index);
    }
    if (mapOut != nullptr) *mapOut = map;
    return EVENT_OTHER_ASYNC_IMAGE_LOADED;
}

// A 200 response goes wholly to ASYNCFunc_SpriteAdd, even if its body turns out not to decode; any
// other status leads to the placeholder.
int ASYNCFunc_SpriteAddOrCreatePlaceholder(HTTP_REQ_CONTEXT* context, void* data, int* mapOut)
{
    if (context->m_httpStatus == 200) return ASYNCFunc_SpriteAdd(context, data, mapOut);
    const auto* request = static_cast<const RSpriteRequest*>(data);
    const int index = request != nullptr ? request->m_index : -1;
    // The event reports the download as failed whatever the body held: the
    // placeholder stands in for an image that did not come.
    const int map = Http_ImageLoadedMap(context, index, false);
    // Sprite_Exists is asked again because the placeholder call also succeeds for a slot deleted
    // during the download.
    if (request != nullptr && Sprite_CreatePlaceholder(index) >= 0 && Sprite_Exists(index)) MarkInstancesAsDirty(index);
    if (mapOut != nullptr) *mapOut = map;
    return EVENT_OTHER_ASYNC_IMAGE_LOADED;
}

void ASYNCFunc_SpriteCleanup(HTTP_REQ_CONTEXT* context)
{
    delete static_cast<RSpriteRequest*>(context->m_pUser);
    // Clearing the pointer makes a second clean-up delete null, which does nothing.
    context->m_pUser = nullptr;
}

// ---------------------------------------------------------------------------
// Services by id

int Sprite_GetFrameCount(int sprite)
{
    const CSprite* s = Sprite_Data(sprite);
    return s != nullptr ? s->GetCount() : 0;
}

double Sprite_GetSpeed(int sprite)
{
    const CSprite* s = Sprite_Data(sprite);
    return s != nullptr ? double(s->m_playbackSpeed) : 0.0;
}

bool Sprite_SpeedInGameFrames(int sprite)
{
    const CSprite* s = Sprite_Data(sprite);
    return s != nullptr && s->m_playbackSpeedType == 1;
}

bool Sprite_HasNineSlice(int sprite)
{
    const CSprite* s = Sprite_Data(sprite);
    return s != nullptr && s->NineSliceEnabled();
}

// Either pointer may be null when only one side is wanted. On false neither is written, so the
// caller's values stand.
bool Sprite_GetSize(int sprite, int* width, int* height)
{
    const CSprite* s = Sprite_Data(sprite);
    if (s == nullptr) return false;
    if (width != nullptr) *width = s->GetWidth();
    if (height != nullptr) *height = s->GetHeight();
    return true;
}

void Sprite_DrawInstance(int sprite, CInstance* instance, bool simple)
{
    CSprite* s = Sprite_Data(sprite);
    if (s == nullptr) return;
    if (simple)
        s->DrawSimple(instance);
    else
        s->Draw(instance);
}

void Sprite_Draw(int sprite, float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                 float alpha)
{
    if (CSprite* s = Sprite_Data(sprite)) s->Draw(frame, x, y, xscale, yscale, angle, colour, alpha);
}

void Sprite_DrawPart(int sprite, int frame, int left, int top, int width, int height, float x, float y, float xscale,
                     float yscale, uint32_t colour, float alpha)
{
    if (CSprite* s = Sprite_Data(sprite))
        s->DrawPart(frame, float(left), float(top), float(width), float(height), x, y, xscale, yscale, colour, alpha);
}

void Sprite_DrawTiled(int sprite, int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                      float left, float top, float width, float height, uint32_t colour, float alpha)
{
    CSprite* s = Sprite_Data(sprite);
    if (s == nullptr) return;
    // The sprite itself is changed for the length of the call: an origin of (16, 8) is saved, set
    // to (0, 0) and put back. A return added between these lines would leave it at zero for later
    // draws.
    const int ox = s->m_xOrigin, oy = s->m_yOrigin;
    s->m_xOrigin = s->m_yOrigin = 0;
    s->DrawTiled(frame, x, y, xscale, yscale, htiled, vtiled, left, top, width, height, colour, alpha);
    s->m_xOrigin = ox;
    s->m_yOrigin = oy;
}

// One static pointer serves every skeleton sprite, so it has to be set before the draw that needs
// it. It is only stored here; the instance stays the caller's.
void Skeleton_SetDrawInstance(CInstance* instance)
{
    CSkeletonSprite::ms_drawInstance = instance;
}
