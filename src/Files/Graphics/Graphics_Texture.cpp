/*
 * Keeps the table that maps integer ids to textures, fills it from encoded images, raw pixels or
 * bitmaps, and hands out entries to draw with. Creation ends in Register, which takes a slot from
 * AllocTexture and marks it in use; lookups start at Entry, which turns away unknown and unused
 * ids. GR_Texture_Exists may start a load through g_pTexLoadMan, and GR_Texture_Get lends an
 * absent texture the placeholder's or fallback's one. Lent textures are marked borrowed, so that
 * only the owning entry frees them. At shutdown the textures go before the records, because the
 * records are what leads to them.
 */
#include "Files/Graphics/Graphics_Texture.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Platform/RomDisk.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Files/Graphics/Graphics_Surface.h"

// length counts slots, free ones included; the id of a texture is its index in items.
TextureTable tex_textures = {0, nullptr};
int32_t tex_numb = 0;
int32_t* g_ZTTextures = nullptr;
int32_t g_NumZTTextures = 0;
int32_t g_TextureDebugMessages = 0;

namespace {

// Clamps instead of wrapping: -5 gives 0 and 40000 gives 32767, so a stored size is never
// negative.
int16_t Side16(int n) { return int16_t(n < 0 ? 0 : n > 32767 ? 32767 : n); }
// A size of zero or less gives 1, which avoids a division by zero when an image reported no size.
float Reciprocal(int n) { return n > 0 ? 1.0f / float(n) : 1.0f; }

// Null for an id out of range and for a free slot, so callers can pass -1 for "no texture".
TextureTableEntry* Entry(int id)
{
    if (id < 0 || id >= tex_textures.length) return nullptr;
    TextureTableEntry* e = tex_textures.items[id];
    return e != nullptr && e->inUse ? e : nullptr;
}

void Reset(TextureTableEntry* e)
{
    std::memset(e, 0, sizeof(*e));
    // Zero is a real chunk or group index, so the cleared record needs -1 in both to mean none.
    e->chunkIndex = -1;
    e->groupIndex = -1;
    e->internalGroup = 0;
}

// A fresh entry in use, with its texture and sizes: nominal, and as created.
int Register(Texture* texture, int width, int height, int createdWidth, int createdHeight)
{
    // The slot stays free until inUse is set below; another AllocTexture before that would return
    // the same id. items is read after the call, since growing the table can move the array.
    const int id = AllocTexture();
    TextureTableEntry* e = tex_textures.items[id];
    e->texture = texture;
    e->width = Side16(width);
    e->height = Side16(height);
    e->invWidth = Reciprocal(createdWidth);
    e->invHeight = Reciprocal(createdHeight);
    e->textureWidth = Side16(createdWidth);
    e->textureHeight = Side16(createdHeight);
    e->inUse = 1;
    e->borrowed = 0;
    // The link back to the id is what DebugLine uses to report a texture.
    if (texture != nullptr) texture->m_TableId = id;
    return id;
}

// Lends the entry the texture of another entry that has its own.
bool Borrow(TextureTableEntry* e, int from, bool countUnloaded)
{
    // This may load the source. With countUnloaded set, true does not mean the texture is there,
    // so the source is checked again below; requiring its own texture also stops loans of loans.
    if (from < 0 || !GR_Texture_Exists(from, countUnloaded, true, false, false)) return false;
    const TextureTableEntry* source = Entry(from);
    if (source == nullptr || !HasOwnTexture(source)) return false;
    e->texture = source->texture;
    e->borrowed = 1;
    return true;
}

// Texture id of the placeholder sprite's first frame: its page entry's page,
// or its first texture for a sprite without page entries; -1 when none.
int PlaceholderTextureId()
{
    const TextureLoadManager* manager = g_pTexLoadMan;
    if (manager == nullptr || manager->placeholderSprite < 0 || !Sprite_Exists(manager->placeholderSprite))
        return -1;
    CSprite* sprite = Sprite_Data(manager->placeholderSprite);
    if (sprite == nullptr || sprite->GetCount() <= 0) return -1;
    if (const ZTTPageEntry* page = sprite->GetPageEntry(0)) return page->textureId;
    const int64_t texture = sprite->GetTexture(0);
    // The 64-bit value is checked against the int range before it is narrowed, so a larger value
    // becomes -1, not some other id.
    return texture >= 0 && texture <= INT32_MAX ? int(texture) : -1;
}

int FallbackTextureId()
{
    return g_pFallbackTexture != nullptr && g_pFallbackTexture->entry != nullptr ? g_pFallbackTexture->entry->textureId
                                                                                : -1;
}

// GR_Texture_Exists trusts the loaded flag of a group without looking at the entry. It must be
// cleared once a page is freed, or the page would be reported present and not be requested again.
void ClearGroupLoaded(int group)
{
    if (TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(group)) g->loaded = 0;
}

// Frees the entry's own texture; entries that borrowed it let go of it, so
// that nothing binds the freed texture.
void FreeOwnTexture(TextureTableEntry* e)
{
    if (!HasOwnTexture(e)) return;
    Texture* t = e->texture;
    for (int i = 0; i < tex_textures.length; ++i) {
        TextureTableEntry* other = tex_textures.items[i];
        // The borrowed test skips the owner, whose pointer matches as well and is still needed for
        // the free below.
        if (other->borrowed && other->texture == t) {
            other->texture = nullptr;
            other->borrowed = 0;
        }
    }
    Graphics::FreeTexture(t);
    e->texture = nullptr;
}

// The on-demand loads of GR_Texture_Exists: a request with the prefetch flag,
// unless one is queued already, run as a queued request or to the end.
void LoadGroupOnDemand(TextureLoadManager* manager, int group, bool synchronous)
{
    {
        // The lock covers only the search and is released at the end of this block, before the
        // request is processed.
        MutexLock hold(manager->m_pMutex);
        if (manager->GetTextureGroupLoadRequestInProgress(group, true) >= 0) return;
    }
    auto* r = new STextureGroupLoadRequest(group, true);
    const bool queued = !synchronous && manager->asynchronous;
    manager->ProcessTextureGroupLoadRequest(r, queued);
    // A queued request is still needed after this call, so only one that has run to its end is
    // deleted here.
    if (!queued) delete r;
}

// Follows the same steps and ownership as LoadGroupOnDemand, for a single texture.
void LoadTextureOnDemand(TextureLoadManager* manager, int id, bool synchronous)
{
    {
        MutexLock hold(manager->m_pMutex);
        if (manager->GetTextureLoadRequestInProgress(id, true) >= 0) return;
    }
    auto* r = new STextureLoadRequest(id, true);
    const bool queued = !synchronous && manager->asynchronous;
    manager->ProcessTextureLoadRequest(r, queued);
    if (!queued) delete r;
}

// Textures outside the table print nothing, and those without a group print only at a debug level
// above 1.
void DebugLine(Texture* t, const char* what)
{
    if (t == nullptr || t->m_TableId < 0) return;
    if (const TextureGroupInfo* group = TextureGroupInfo_FindTex(t->m_TableId))
        dbg_csol->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                         group->name != nullptr ? group->name : "", t->m_TableId, t->m_Width, t->m_Height);
    else if (g_TextureDebugMessages > 1)
        dbg_csol->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, t->m_TableId,
                         t->m_Width, t->m_Height);
}

// Frees records and the array, not the textures they point to; GR_Texture_End releases those
// first. The load manager is told while the records still exist.
void FreeRecords()
{
    if (g_pTexLoadMan != nullptr) g_pTexLoadMan->ForgetTextureEntries();
    for (int i = 0; i < tex_textures.length; ++i) MemoryManager::Free(tex_textures.items[i]);
    MemoryManager::Free(tex_textures.items);
    tex_textures = {0, nullptr};
    tex_numb = 0;
}

}  // namespace

bool GR_Texture_IsPageEntry(const void* p)
{
    const auto* at = static_cast<const uint8_t*>(p);
    // The whole entry must fit, not just its first byte: in a chunk of 100 bytes, offset 78 passes
    // (78 + 22 = 100) and 79 fails. The lower bound is tested first, so the difference is not
    // negative when it is cast to unsigned.
    return g_pTPAGChunk != nullptr && at >= g_pTPAGChunk &&
           uint64_t(at - g_pTPAGChunk) + sizeof(ZTTPageEntry) <= g_TPAGLength;
}

bool GR_Texture_NamesGamePage(const ZTTPageEntry* entry)
{
    // The address is checked before textureId is read through it.
    const TextureTableEntry* t = GR_Texture_IsPageEntry(entry) ? GR_Texture_Get_NoLoad(entry->textureId) : nullptr;
    // The id must survive the round trip: entry to chunk index, and from there through
    // g_ZTTextures back to the same id. Textures with chunk index -1 fail.
    return t != nullptr && t->chunkIndex >= 0 && t->chunkIndex < g_NumZTTextures &&
           g_ZTTextures[t->chunkIndex] == entry->textureId;
}

int AllocTexture()
{
    // The lowest free slot is reused first, so the id of a freed texture can soon name a different
    // one.
    for (int i = 0; i < tex_textures.length; ++i) {
        if (!tex_textures.items[i]->inUse) {
            Reset(tex_textures.items[i]);
            return i;
        }
    }
    tex_textures.items = static_cast<TextureTableEntry**>(MemoryManager::ReAlloc(
        tex_textures.items, sizeof(TextureTableEntry*) * size_t(tex_textures.length + 1), __FILE__, __LINE__));
    auto* e = static_cast<TextureTableEntry*>(MemoryManager::Alloc(sizeof(TextureTableEntry), __FILE__, __LINE__, true));
    Reset(e);
    tex_textures.items[tex_textures.length] = e;
    ++tex_numb;
    // Returns the index before the increment: with 5 slots the new id is 5 and length becomes 6.
    return tex_textures.length++;
}

int GR_Texture_Create_Empty(int width, int height, bool renderTarget, bool special, int formatType)
{
    uint32_t flags = 0;
    // The depth buffer and the special flag apply only to render targets; without renderTarget,
    // special has no effect.
    if (renderTarget) {
        flags = eTextureFlag_RenderTarget;
        if (g_createsurfacedepthbuffers) flags |= eTextureFlag_DepthBuffer;
        if (special) flags |= 8;
    }
    // Any other type, such as the 4 passed by GR_Texture_Create_Bytes, selects A8R8G8B8.
    const uint32_t format = formatType == 1   ? eTextureFormat_Special1
                            : formatType == 2 ? eTextureFormat_Special2
                                              : eTextureFormat_A8R8G8B8;
    Texture* t = Graphics::CreateTexture(width, height, 0, flags, format);
    return Register(t, width, height, t->m_Width, t->m_Height);
}

bool GR_Texture_FreesEncoded(const void* data)
{
    return data != nullptr && !MemoryInWad(data) && !RomDisk::MemoryInRomDisk(data);
}

int GR_Texture_Create_From_File(const void* data, uint32_t length)
{
    ImageInfo info{};
    Texture* t = Graphics::CreateTextureFromFile(data, length, &info, eTextureFormat_A8R8G8B8, true);
    return Register(t, info.width, info.height, info.width, info.height);
}

// The entry counts as the owner of the given texture, so GR_Texture_Free on the id frees it.
int GR_Texture_Add(Texture* texture, int width, int height)
{
    return Register(texture, width, height, width, height);
}

int GR_Texture_Create_And_Fill(int width, int height, const void* data, uint32_t length)
{
    // A 64 x 64 request takes the raw path at exactly 16384 bytes; any other length is decoded as
    // an image file. The product is formed in 64 bits so that large sides cannot wrap into a
    // match.
    ImageInfo info{};
    Texture* t;
    // Exactly w x h words are raw pixels, whatever their first bytes look like.
    if (width > 0 && height > 0 && uint64_t(length) == uint64_t(width) * uint64_t(height) * 4)
        t = Graphics::CreateTextureFromData(data, width, height, &info, eTextureFormat_A8R8G8B8);
    else
        t = Graphics::CreateTextureFromFile(data, length, &info, eTextureFormat_A8R8G8B8, true);
    return Register(t, width, height, info.width, info.height);
}

int GR_Texture_Create_Direct(CBitmap32* bitmap)
{
    if (bitmap == nullptr) return -1;
    int length = 0;
    const uint32_t* words = bitmap->GetData(&length);
    return GR_Texture_Create_And_Fill(bitmap->GetWidth(), bitmap->GetHeight(), words, uint32_t(length));
}

int GR_Texture_Create_Bitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges)
{
    if (bitmap == nullptr) return -1;
    CBitmap32 converted(bitmap, removeBackground, smoothEdges);
    return GR_Texture_Create_Direct(&converted);
}

int GR_Texture_Create(const void* data, uint32_t length, bool, bool scalable)
{
    if (data == nullptr) {
        // A page kept in an external file: the chunk reader fills in its size.
        const int id = Register(nullptr, 1, 1, 1, 1);
        // Until a chunk index is assigned, GR_Texture_Free gives the id up for reuse.
        tex_textures.items[id]->chunkIndex = -1;
        return id;
    }
    ImageInfo info{};
    Texture* t = Graphics::CreateTextureFromFile(data, length, &info, eTextureFormat_A8R8G8B8, scalable);
    const int id = Register(t, info.width, info.height, info.width, info.height);
    tex_textures.items[id]->chunkIndex = -1;
    return id;
}

int GR_Texture_Create_Bytes(int width, int height, const uint8_t* bytes)
{
    // Sizes are checked before they are multiplied into the allocation count.
    if (bytes == nullptr || !ImageSizeAllowed(width, height)) return -1;
    const size_t count = size_t(width) * size_t(height);
    auto* words = static_cast<uint32_t*>(MemoryManager::Alloc(count * 4, __FILE__, __LINE__, false));
    // Each byte becomes the alpha of a white pixel: 0x80 gives 0x80FFFFFF.
    for (size_t i = 0; i < count; ++i) words[i] = 0x00FFFFFFu | uint32_t(bytes[i]) << 24;
    int id = GR_Texture_Create_Empty(width, height, false, false, 4);
    TextureTableEntry* e = GR_Texture_Get(id, false, true, true, true);
    // If creation left no texture, GR_Texture_Get may have lent a substitute; the borrowed test
    // keeps these pixels from overwriting it.
    if (e == nullptr || e->borrowed || !Graphics::CopySurface(e->texture, 0, width, height, words)) {
        GR_Texture_Free(id);
        id = -1;
    }
    MemoryManager::Free(words);
    return id;
}

// ---------------------------------------------------------------------------
// Lookup

bool GR_Texture_Exists(int id, bool countUnloaded, bool load, bool synchronous, bool wholeGroup)
{
    // True means the texture is present, its group is marked loaded, or countUnloaded asked for
    // absent ones to count. A borrowed texture does not count as present.
    TextureTableEntry* e = Entry(id);
    if (e == nullptr) return false;
    const bool ready = HasOwnTexture(e);
    TextureLoadManager* manager = g_pTexLoadMan;
    // Without a manager nothing can be loaded.
    if (manager == nullptr || (!load && !e->internalGroup && !manager->autoLoad)) return ready || countUnloaded;
    const TextureGroupInfo* group = TextureGroupInfo_GetFromIndex(e->groupIndex);
    // A group of load type 1 is requested as a whole even when this texture is already there;
    // otherwise only a missing texture is requested.
    if (wholeGroup && group != nullptr && group->loadType == 1) {
        if (group->loaded) return true;
        LoadGroupOnDemand(manager, e->groupIndex, synchronous);
    } else {
        if (ready) return true;
        LoadTextureOnDemand(manager, id, synchronous);
    }
    // Tested afresh, because a load run to its end has filled the entry by now, while a queued one
    // may not have.
    return HasOwnTexture(e) || countUnloaded;
}

// With countUnloaded set, the returned entry may hold no texture at all, so its pointer needs a
// check.
TextureTableEntry* GR_Texture_Get(int id, bool countUnloaded, bool load, bool synchronous, bool wholeGroup)
{
    TextureTableEntry* e = Entry(id);
    if (e == nullptr) return nullptr;
    if (GR_Texture_Exists(id, countUnloaded, load, synchronous, wholeGroup)) return e;
    // The texture arrived after GR_Texture_Exists had tested for it. Borrowing now would overwrite
    // the entry's own pointer and lose the texture.
    if (HasOwnTexture(e)) {
        dbg_csol->Output("State error for texture %d\n", id);
        return e;
    }
    // Borrow asks GR_Texture_Exists, not GR_Texture_Get, so an absent placeholder does not look
    // for a substitute in turn.
    if (Borrow(e, PlaceholderTextureId(), true)) return e;
    if (Borrow(e, FallbackTextureId(), false)) return e;
    return nullptr;
}

TextureTableEntry* GR_Texture_Get_NoLoad(int id) { return Entry(id); }

Texture* GR_Texture_Get_Surface(int id)
{
    // Even with load false, an internal group or the manager's autoLoad can start a load here. A
    // substitute is reported as null.
    const TextureTableEntry* e = GR_Texture_Get(id, false, false, false, true);
    return e != nullptr && HasOwnTexture(e) ? e->texture : nullptr;
}

float GR_Texture_Get_Width(int id)
{
    const TextureTableEntry* e = Entry(id);
    // The share of the created texture that the nominal size covers: 100 on a texture created 128
    // wide gives 0.78125.
    return e != nullptr ? float(e->width) * e->invWidth : 1.0f;
}

float GR_Texture_Get_Height(int id)
{
    const TextureTableEntry* e = Entry(id);
    return e != nullptr ? float(e->height) * e->invHeight : 1.0f;
}

// ---------------------------------------------------------------------------
// Other operations

void GR_Texture_Free(int id)
{
    TextureTableEntry* e = Entry(id);
    if (e == nullptr) return;
    FreeOwnTexture(e);
    // A borrowed texture was left alone by FreeOwnTexture; here the entry just lets go of it.
    e->texture = nullptr;
    e->borrowed = 0;
    ClearGroupLoaded(e->groupIndex);
    // Pages of the game data keep their id, so they can be loaded again.
    if (e->chunkIndex == -1) e->inUse = 0;
}

bool GR_Texture_Fill(int id, const uint32_t* words)
{
    // words must hold nominal width times height values, 2048 for 64 x 32, as no length is passed.
    // Borrowed textures are refused, since the copy would change their owner's pixels.
    TextureTableEntry* e = Entry(id);
    if (e == nullptr || !HasOwnTexture(e)) return false;
    return Graphics::CopySurface(e->texture, 0, e->width, e->height, words);
}

void GR_Texture_Preload(int id)
{
    // With load false, an absent texture passes this test only through its internal group or the
    // manager's autoLoad.
    if (!GR_Texture_Exists(id, false, false, false, true)) return;
    TextureTableEntry* e = GR_Texture_Get(id, false, true, false, true);
    if (e != nullptr && HasOwnTexture(e)) Graphics::PreLoadTexture(e->texture);
}

void GR_Texture_Set_Priority(int id, int priority)
{
    TextureTableEntry* e = Entry(id);
    if (e != nullptr && HasOwnTexture(e)) Graphics::SetTexturePriority(e->texture, priority);
}

void GR_Texture_Set(int id)
{
    // Binds whatever the entry holds, a borrowed texture included, and loads nothing; an unknown
    // id or an empty entry binds null.
    const TextureTableEntry* e = Entry(id);
    Graphics::SetTexture(g_DefaultTextureStage, e != nullptr ? e->texture : nullptr);
}

void GR_Refresh_Texture_Status(int id)
{
    const TextureTableEntry* e = Entry(id);
    if (e != nullptr && e->groupIndex >= 0) TextureGroupInfo_RefreshTextureState(e->groupIndex);
}

void Graphics::TextureFlush(bool)
{
    // Walks the linked list, not the table, and ignores the argument. The next link is read after
    // the flush, so FlushTexture must leave t in place.
    for (Texture* t = Texture::ms_pFirst; t != nullptr; t = t->m_pNext) FlushTexture(t);
}

// Drops records only; textures still held by entries are not freed here.
void GR_Texture_Init() { FreeRecords(); }

void GR_Texture_End()
{
    for (int i = 0; i < tex_textures.length; ++i) {
        TextureTableEntry* e = tex_textures.items[i];
        if (!e->inUse) continue;
        // This searches the whole table for borrowers, so no record may be freed until the loop is
        // done.
        FreeOwnTexture(e);
        e->texture = nullptr;
        ClearGroupLoaded(e->groupIndex);
        if (e->chunkIndex == -1) e->inUse = 0;
    }
    FreeRecords();
    // The blank texture was one of the records: nothing may draw with it now.
    g_SolidWhiteTexture = -1;
    g_SolidWhiteTexturePtr = nullptr;
    MemoryManager::Free(g_ZTTextures);
    g_ZTTextures = nullptr;
    // With a count of 0, the bounds test in GR_Texture_NamesGamePage fails before the freed array
    // could be read.
    g_NumZTTextures = 0;
    GR_Surface_FreeAll();
}

void FINALIZE_Graphics_Texture() { GR_Texture_End(); }

void TextureDebugReady(Texture* texture) { DebugLine(texture, "unpacked"); }
void TextureDebugFlushed(Texture* texture) { DebugLine(texture, "flushed"); }
