// The texture and texture-group built-ins over the texture table and the load manager.
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Resource_Sprite.h"
#include "Files/Function/Function_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Script calls that query, prefetch, flush, load and unload textures, one at a time by id or as a
// group by name. A name goes through GroupArg to an index and from there to a TextureGroupInfo,
// whose id lists are walked; a number goes straight to the texture table. The group forms of
// prefetch and flush repeat the single-texture helper over the group's ids. Loading, unloading and
// aborting requests go through the shared g_pTexLoadMan, which may be null and is tested before
// each use.
inline uint32_t ResourceTextureKindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// The entry has its own texture on the GPU with its pixels in place.
bool EntryReady(const TextureTableEntry* e)
{
    // The order of the tests matters: the entry and then its texture must be known to exist before
    // m_Flags is read. A borrowed entry counts as not ready, even if the texture it shows is
    // resident.
    return e != nullptr && e->borrowed == 0 && e->texture != nullptr && (e->texture->m_Flags & TEX_FLAG_RESIDENT) != 0;
}

// The group a string argument names, with the not-found line; -1 when none.
int GroupArg(RValue* args, const char* function)
{
    const char* name = ZTGetString(args, 0);
    int index = -1;
    // The name may be null here, so the message prints an empty text in its place.
    if (TextureGroupInfo_Find(name, &index) == nullptr) {
        dbg_csol->Output("%s(): Texture group %s not found\n", function, name != nullptr ? name : "");
        return -1;
    }
    return index;
}

// The group's list of ids as a new array; empty when no group has the name.
void GroupList(RValue& result, int argc, RValue* args, const char* function,
               const int32_t* (*list)(const TextureGroupInfo&), int (*count)(const TextureGroupInfo&))
{
    // A wrong argument count leaves this -1 as the result; past that check the result is always an
    // array.
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("%s() - needs the name of the texture group", function);
        return;
    }
    char* name = nullptr;
    GetTextFromArg(&args[0], 64, &name);
    // The array is made before the lookup, so an unknown name gives an empty array and not -1.
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    const TextureGroupInfo* group = TextureGroupInfo_Find(name);
    // Freed before the group is tested, so that the early return does not leak the name.
    MemoryManager::Free(name);
    if (group == nullptr) return;
    const int32_t* ids = list(*group);
    // A group without a list of this type yields an empty array, as the null test ends the loop
    // before the first read.
    for (int i = 0; ids != nullptr && i < count(*group); ++i) {
        RValue id;
        MakeReal(&id, ids[i]);
        AddRValueToArray(array, &id);
    }
}

}  // namespace

void Resource_PrefetchTexture(int textureId, int* group)
{
    TextureTableEntry* e = GR_Texture_Get(textureId, true, true, false, false);
    if (e == nullptr) return;
    if (e->borrowed == 0 && e->texture != nullptr) Graphics::PrefetchTexture(e->texture);
    // The group state is refreshed even when the entry is borrowed and nothing was prefetched. A
    // negative groupIndex means the texture belongs to no group.
    if (e->groupIndex >= 0) {
        TextureGroupInfo_RefreshTextureState(e->groupIndex);
        if (group != nullptr) *group = e->groupIndex;
    }
}

void Resource_FlushTexture(int textureId)
{
    // The lookup that does not load is used here, since loading a texture only to flush it would
    // be wasted work.
    TextureTableEntry* e = GR_Texture_Get_NoLoad(textureId);
    if (e != nullptr && e->borrowed == 0 && e->texture != nullptr) Graphics::FlushTexture(e->texture);
}

ZT_BUILTIN(F_TextureIsReady)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    if (ResourceTextureKindOf(args[0]) == VALUE_STRING) {
        const int index = GroupArg(args, "texture_is_ready");
        // An unknown name arrives here as index -1, and the null test below turns it into the 0.0
        // already stored.
        const TextureGroupInfo* group = TextureGroupInfo_GetFromIndex(index);
        if (group == nullptr) return;
        // One texture that is not ready makes the whole group not ready. A group with no textures
        // counts as ready, because nothing clears the flag.
        bool ready = true;
        for (int i = 0; i < group->textureCount; ++i)
            if (!EntryReady(GR_Texture_Get_NoLoad(group->textures[i]))) ready = false;
        Result_SetReal(result, ready ? 1.0 : 0.0);
        return;
    }
    Result_SetReal(result, EntryReady(GR_Texture_Get_NoLoad(ZTGetInt32(args, 0))) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_TexturePrefetch)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The result stays -1 on every path from here, so a script cannot read success or failure from
    // it.
    Result_SetReal(result, -1.0);
    if (ResourceTextureKindOf(args[0]) != VALUE_STRING) {
        Resource_PrefetchTexture(ZTGetInt32(args, 0), nullptr);
        return;
    }
    const int index = GroupArg(args, "texture_prefetch");
    const TextureGroupInfo* group = TextureGroupInfo_GetFromIndex(index);
    if (group == nullptr) return;
    for (int i = 0; i < group->textureCount; ++i) Resource_PrefetchTexture(group->textures[i], nullptr);
    // The helper refreshes only the groups of entries it found, so this call covers the named
    // group even when it has no textures or none had an entry.
    TextureGroupInfo_RefreshTextureState(index);
}

ZT_BUILTIN(F_TextureFlush)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    if (ResourceTextureKindOf(args[0]) != VALUE_STRING) {
        const int id = ZTGetInt32(args, 0);
        // Requests are aborted before the flush, so that no queued load for this id is left over
        // once its texture is flushed.
        if (g_pTexLoadMan != nullptr) g_pTexLoadMan->AbortTextureLoadRequests(id, true);
        Resource_FlushTexture(id);
        return;
    }
    const int index = GroupArg(args, "texture_flush");
    const TextureGroupInfo* group = TextureGroupInfo_GetFromIndex(index);
    if (group == nullptr) return;
    // The whole group's requests are aborted before the first of its textures is flushed, the same
    // order as for a single id.
    if (g_pTexLoadMan != nullptr) g_pTexLoadMan->AbortTextureGroupLoadRequests(index, true);
    for (int i = 0; i < group->textureCount; ++i) Resource_FlushTexture(group->textures[i]);
}

ZT_BUILTIN(F_TexturegroupGetTextures)
{
    // A captureless lambda converts to GroupList's plain function pointers only when its return
    // type matches exactly, hence the spelled-out return type and the int() around the count.
    GroupList(
        result, argc, args, "texturegroup_get_textures", [](const TextureGroupInfo& g) -> const int32_t* { return g.textures; },
        [](const TextureGroupInfo& g) { return int(g.textureCount); });
}

ZT_BUILTIN(F_TexturegroupGetSprites)
{
    GroupList(
        result, argc, args, "texturegroup_get_sprites", [](const TextureGroupInfo& g) { return g.sprites; },
        [](const TextureGroupInfo& g) { return int(g.spriteCount); });
}

ZT_BUILTIN(F_TexturegroupGetFonts)
{
    GroupList(
        result, argc, args, "texturegroup_get_fonts", [](const TextureGroupInfo& g) { return g.fonts; },
        [](const TextureGroupInfo& g) { return int(g.fontCount); });
}

ZT_BUILTIN(F_TexturegroupGetTilesets)
{
    GroupList(
        result, argc, args, "texturegroup_get_tilesets", [](const TextureGroupInfo& g) { return g.tilesets; },
        [](const TextureGroupInfo& g) { return int(g.tilesetCount); });
}

ZT_BUILTIN(F_TexturegroupLoad)
{
    Result_SetReal(result, -1.0);
    // A missing or non-string argument gives -1 without an error, as there is no ZTTooFewArgs call
    // here.
    if (argc < 1 || ResourceTextureKindOf(args[0]) != VALUE_STRING) return;
    const int index = GroupArg(args, "texturegroup_load");
    if (index < 0 || g_pTexLoadMan == nullptr) return;
    // Prefetching is the default: with only the name given, argc < 2 makes this true.
    const bool prefetch = argc < 2 || ZTGetBool(args, 1);
    // The result becomes 0 only when the manager reports success; an unknown group, a missing
    // manager or a refusal all leave -1.
    if (g_pTexLoadMan->LoadGroup(index, prefetch, g_pTexLoadMan->asynchronous != 0)) Result_SetReal(result, 0.0);
}

ZT_BUILTIN(F_TexturegroupUnload)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    if (ResourceTextureKindOf(args[0]) != VALUE_STRING) return;
    const int index = GroupArg(args, "texturegroup_unload");
    if (index < 0 || g_pTexLoadMan == nullptr) return;
    // Same convention as loading: 0 for success, -1 for everything else.
    if (g_pTexLoadMan->UnloadGroup(index)) Result_SetReal(result, 0.0);
}

ZT_BUILTIN(F_TexturegroupGetStatus)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    if (ResourceTextureKindOf(args[0]) != VALUE_STRING) return;
    const int index = GroupArg(args, "texturegroup_get_status");
    if (index < 0) return;
    const int status = TextureGroupInfo_GetStatus(index);
    // A negative status means it could not be determined; it is logged and the result stays -1,
    // the same value as for an unknown group.
    if (status < 0) {
        dbg_csol->Output("texturegroup_get_status(): status of texture group %s could not be determined\n",
                         ZTGetString(args, 0));
        return;
    }
    Result_SetReal(result, status);
}

ZT_BUILTIN(F_TexturegroupSetMode)
{
    Result_SetReal(result, -1.0);
    if (g_pTexLoadMan == nullptr || argc < 1) return;
    // The argument is inverted: true switches autoLoad off, false switches it on.
    g_pTexLoadMan->autoLoad = ZTGetBool(args, 0) ? 0 : 1;
    if (argc >= 2) {
        const bool debug = ZTGetBool(args, 1);
        g_pTexLoadMan->debugDisplay = debug ? 1 : 0;
        // The whole flag word is assigned, so either choice also clears any other display flag
        // that was set.
        GraphicsPerf::ms_DisplayFlags = debug ? uint32_t(ePerf_TextureGroupDebug) : 0u;
    }
    if (argc >= 3) {
        const int sprite = ZTGetInt32(args, 2);
        // Without a third argument the current placeholder is kept; an id that does not exist
        // resets it to -1.
        if (Sprite_Exists(sprite)) {
            g_pTexLoadMan->placeholderSprite = sprite;
        } else {
            dbg_csol->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                             sprite);
            g_pTexLoadMan->placeholderSprite = -1;
        }
    }
}

ZT_BUILTIN(F_TextureDebugMessages)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    g_TextureDebugMessages = ZTGetInt32(args, 0);
}
