/*
 * Reads the texture groups from a chunk of the game file into one array and answers questions
 * about them by index, name or texture. TextureGroupInfo_Load builds the array,
 * TextureGroupInfo_RemapIndices then turns page indices into texture ids, and only after that can
 * TextureGroupInfo_UpdateTextureGroupIDs write each group's index into the right table entries.
 * Each group owns its textures array, while its sprite, spine, font and tileset lists point into
 * the file image, which must outlive the groups. The loaded and fetched flags are snapshots taken
 * by TextureGroupInfo_RefreshTextureState, and the status query combines them with the load
 * manager's requests.
 */
#include "Files/Graphics/Graphics_TextureGroup.h"

#include <algorithm>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

TextureGroupInfo* g_TextureGroupInfo = nullptr;
int32_t g_NumTextureGroupInfo = 0;

namespace {

constexpr uint32_t kNewestVersion = 1;
// Three text offsets, the load type and five list offsets, 36 bytes in all; ReadGroup reads up to
// the word at byte 32.
constexpr uint32_t kGroupRecordWords = 9;

uint32_t Word(const uint8_t* p)
{
    // Copied byte by byte because p need not be 4-byte aligned.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void FreeGroups()
{
    // The inner arrays go first, as they are reached through the outer one. Resetting the pointer
    // and the count together leaves a valid empty state for lookups and for a later call.
    for (int32_t i = 0; i < g_NumTextureGroupInfo; ++i) MemoryManager::Free(g_TextureGroupInfo[i].textures);
    MemoryManager::Free(g_TextureGroupInfo);
    g_TextureGroupInfo = nullptr;
    g_NumTextureGroupInfo = 0;
}

// A list {u32 count, count int32} at a file offset; offset 0 is an empty list.
bool ReadList(const CWadChunk& chunk, uint32_t offset, int32_t& count, const int32_t*& values)
{
    count = 0;
    values = nullptr;
    if (offset == 0) return true;
    // The count word must itself lie in the image before it can be read; only then can the length
    // of the values be checked.
    if (!chunk.ImageHas(offset, 1, 4)) return false;
    const uint32_t n = Word(chunk.ImageAt(offset));
    // The count is kept as int32, so larger values are refused. The offset is widened first so
    // that adding 4 cannot wrap round.
    if (n > uint32_t(INT32_MAX) || !chunk.ImageHas(uint64_t(offset) + 4, n, 4)) return false;
    // Values are read in place: the image keeps them 4-byte aligned.
    if ((uint64_t(offset) & 3) != 0) return false;
    count = int32_t(n);
    values = reinterpret_cast<const int32_t*>(chunk.ImageAt(offset + 4));
    return true;
}

// The skeleton of a skeleton sprite that has an atlas, or null.
const CSkeletonSprite* SkeletonOf(int32_t sprite)
{
    const CSprite* s = Sprite_Data(sprite);
    const CSkeletonSprite* skeleton = s != nullptr ? s->m_pSkeletonSprite : nullptr;
    return skeleton != nullptr && skeleton->m_pAtlas != nullptr ? skeleton : nullptr;
}

// One group record, checked whole before anything is kept.
bool ReadGroup(const CWadChunk& chunk, uint32_t at, TextureGroupInfo& g)
{
    if (!chunk.ImageHas(at, kGroupRecordWords, 4)) return false;
    const uint8_t* r = chunk.ImageAt(at);
    if (!chunk.Text(Word(r), g.name) || !chunk.Text(Word(r + 4), g.folder) || !chunk.Text(Word(r + 8), g.extension))
        return false;
    g.loadType = int32_t(Word(r + 12));
    const int32_t* pages = nullptr;
    // Only the page list goes to a local, because it is copied below; the other lists stay as
    // pointers into the image.
    if (!ReadList(chunk, Word(r + 16), g.fileTextureCount, pages) ||
        !ReadList(chunk, Word(r + 20), g.spriteCount, g.sprites) ||
        !ReadList(chunk, Word(r + 24), g.spineCount, g.spines) ||
        !ReadList(chunk, Word(r + 28), g.fontCount, g.fonts) ||
        !ReadList(chunk, Word(r + 32), g.tilesetCount, g.tilesets))
        return false;
    // A group of load type 0 starts out as loaded; others wait for a state refresh to set the
    // flag.
    g.loaded = g.loadType == 0 ? 1 : 0;
    g.fetched = 0;
    g.loadFailed = 0;
    // The group's pages, then the atlas pages of its skeleton sprites (read before this chunk).
    int64_t count = g.fileTextureCount;
    // This must count by the same rule as the filling loop below, or that loop would write past
    // the array. Three pages and two skeletons with 2 and 1 atlas pages give 6.
    for (int32_t i = 0; i < g.spineCount; ++i) count += SkeletonOf(g.spines[i]) ? SkeletonOf(g.spines[i])->GetNumAtlasTextures() : 0;
    g.textureCount = int32_t(count);
    g.textures = count > 0 ? static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * size_t(count), __FILE__,
                                                                        __LINE__, false))
                           : nullptr;
    // The pages are copied because the remap later overwrites them. They stay at the front, so
    // fileTextureCount separates them from the atlas ids, which are texture ids already.
    if (g.fileTextureCount > 0) std::memcpy(g.textures, pages, sizeof(int32_t) * size_t(g.fileTextureCount));
    int32_t next = g.fileTextureCount;
    for (int32_t i = 0; i < g.spineCount; ++i)
        if (const CSkeletonSprite* skeleton = SkeletonOf(g.spines[i]))
            for (int n = 0; n < skeleton->GetNumAtlasTextures(); ++n) g.textures[next++] = skeleton->GetAtlasTextureID(n);
    return true;
}

bool Damaged(uint32_t length)
{
    rel_csol->Output("The TGIN chunk (%u bytes) is damaged: a group record, text or list lies outside "
                     "the file\n",
                     length);
    return false;
}

const char* StatusName(int status)
{
    static const char* const kNames[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
    // The position in the array is the status value, so the names must keep the order of the
    // status constants 0 to 3.
    return status >= 0 && status <= 3 ? kNames[status] : "Unknown";
}

}  // namespace

bool TextureGroupInfo_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    // The old groups go before anything is checked, so a failed load leaves no groups and not the
    // previous ones.
    FreeGroups();
    const CWadChunk chunk(data, length, base);
    uint32_t version = 0, count = 0;
    if (!chunk.Fits() || !chunk.U32(0, version)) return Damaged(length);
    if (version > kNewestVersion) return false;
    if (!chunk.U32(4, count)) return Damaged(length);
    // A count of zero, or one that is negative as int32, is a valid chunk without groups.
    if (int32_t(count) <= 0) return true;
    if (!chunk.HasRecords(8, count, 4)) return Damaged(length);
    auto* groups = static_cast<TextureGroupInfo*>(
        MemoryManager::Alloc(sizeof(TextureGroupInfo) * size_t(count), __FILE__, __LINE__, true));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = 0;
        // After the version and the count comes a table of record offsets, 4 bytes each, so record
        // 2 has its offset at byte 16. The table's extent was checked above.
        chunk.U32(8 + 4 * size_t(i), at);
        if (!ReadGroup(chunk, at, groups[i])) {
            // ReadGroup allocates only after its last check, so the group that failed has nothing
            // to free and the loop stops before it.
            for (uint32_t j = 0; j < i; ++j) MemoryManager::Free(groups[j].textures);
            MemoryManager::Free(groups);
            return Damaged(length);
        }
    }
    // The globals are set only once every record has been read, so lookups do not see a
    // half-filled array.
    g_TextureGroupInfo = groups;
    g_NumTextureGroupInfo = int32_t(count);
    return true;
}

void TextureGroupInfo_RemapIndices()
{
    for (int32_t i = 0; i < g_NumTextureGroupInfo; ++i) {
        TextureGroupInfo& g = g_TextureGroupInfo[i];
        // Must run once per load: a second pass would take the new texture ids for page indices
        // and map them again. Values outside the table are left as they are.
        for (int32_t t = 0; t < g.fileTextureCount; ++t)
            if (g.textures[t] >= 0 && g.textures[t] < g_NumZTTextures) g.textures[t] = g_ZTTextures[g.textures[t]];
    }
}

void TextureGroupInfo_UpdateTextureGroupIDs()
{
    for (int32_t i = 0; i < g_NumTextureGroupInfo; ++i) {
        const TextureGroupInfo& g = g_TextureGroupInfo[i];
        const uint8_t internal = TextureGroupInfo_IsInternal(&g) ? 1 : 0;
        for (int32_t t = 0; t < g.textureCount; ++t) {
            TextureTableEntry* e = GR_Texture_Get_NoLoad(g.textures[t]);
            if (e == nullptr) continue;
            // A texture listed in several groups ends up with the last of them, since later groups
            // overwrite the index.
            e->groupIndex = i;
            e->internalGroup = internal;
        }
    }
}

TextureGroupInfo* TextureGroupInfo_GetFromIndex(int index)
{
    return index >= 0 && index < g_NumTextureGroupInfo ? &g_TextureGroupInfo[index] : nullptr;
}

TextureGroupInfo* TextureGroupInfo_Find(const char* name, int* outIndex)
{
    if (name == nullptr) return nullptr;
    for (int32_t i = 0; i < g_NumTextureGroupInfo; ++i) {
        const char* n = g_TextureGroupInfo[i].name;
        // Names must match exactly, case included, and the first match wins. When nothing matches,
        // outIndex is left untouched.
        if (n != nullptr && std::strcmp(n, name) == 0) {
            if (outIndex != nullptr) *outIndex = i;
            return &g_TextureGroupInfo[i];
        }
    }
    return nullptr;
}

TextureGroupInfo* TextureGroupInfo_FindTex(int textureId)
{
    for (int32_t i = 0; i < g_NumTextureGroupInfo; ++i) {
        const TextureGroupInfo& g = g_TextureGroupInfo[i];
        // Returns the first group that holds the id, which for a shared texture can differ from
        // the groupIndex in its entry.
        if (std::find(g.textures, g.textures + g.textureCount, textureId) != g.textures + g.textureCount)
            return &g_TextureGroupInfo[i];
    }
    return nullptr;
}

bool TextureGroupInfo_IsInternal(const TextureGroupInfo* group)
{
    // The terminating zero is left out of the length, so this tests for a prefix and not for
    // equality. The group itself must not be null.
    const size_t n = sizeof(TEXTURE_GROUP_INTERNAL_PREFIX) - 1;
    return group->name != nullptr && std::strncmp(group->name, TEXTURE_GROUP_INTERNAL_PREFIX, n) == 0;
}

void TextureGroupInfo_RefreshTextureState(int group)
{
    TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(group);
    if (g == nullptr) return;
    // Starts from the best case and lets each texture take it away, so a group without textures
    // ends up both loaded and fetched.
    g->loaded = 1;
    g->fetched = 1;
    g->loadFailed = 0;
    for (int32_t t = 0; t < g->textureCount; ++t) {
        const TextureTableEntry* e = GR_Texture_Get_NoLoad(g->textures[t]);
        if (e == nullptr) {
            g->loaded = g->fetched = 0;
            return;
        }
        // Tested before the early return below, so a texture that failed and has no texture of its
        // own still marks the group. Errors in textures after the first missing one are not seen.
        if (e->loadError != 0) g->loadFailed = 1;
        if (!HasOwnTexture(e)) {
            g->loaded = g->fetched = 0;
            return;
        }
        // A texture that is not resident costs only the fetched flag; the scan goes on, as the
        // group can still be loaded.
        if (!(e->texture->m_Flags & TEX_FLAG_RESIDENT)) g->fetched = 0;
    }
}

int TextureGroupInfo_GetStatus(int group)
{
    const TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(group);
    if (g == nullptr) return eTextureGroupStatus_Unknown;
    if (g->fetched) return eTextureGroupStatus_Fetched;
    if (g_pTexLoadMan == nullptr) return eTextureGroupStatus_Unknown;
    // Held across both calls so that the request index found by the first still refers to the same
    // request in the second.
    MutexLock hold(g_pTexLoadMan->m_pMutex);
    const int request = g_pTexLoadMan->GetTextureGroupLoadRequestInProgress(group, false);
    // A negative index means that no request is in progress, so the loaded flag alone decides.
    // With a request running, a loaded group still reports Loaded and not Loading.
    if (request < 0) return g->loaded ? eTextureGroupStatus_Loaded : eTextureGroupStatus_Unloaded;
    if (g_pTexLoadMan->GetTextureGroupLoadRequest(request) != nullptr)
        return g->loaded ? eTextureGroupStatus_Loaded : eTextureGroupStatus_Loading;
    // The list cannot change while the mutex is held.
    ZTAssertFailed("false", __FILE__, __LINE__);
    return eTextureGroupStatus_Unloaded;
}

void TextureGroupInfo_DrawDebugDisplay()
{
    constexpr uint32_t kBlack = 0xFF000000u;
    int widest = 0;
    for (int32_t i = 0; i < g_NumTextureGroupInfo; ++i) {
        const char* name = g_TextureGroupInfo[i].name;
        if (name != nullptr) widest = std::max(widest, GraphicsPerf::strwidth(name, int(std::strlen(name))));
    }
    // The status column starts at 210 at least and moves right for long names: a widest name of
    // 250 puts it at 280. Internal groups count towards the width although they are not listed.
    const int status = std::max(200, widest + 20) + 10;
    const int line = int(GraphicsPerf::ms_heightFont);
    GraphicsPerf::oprintf(10, 100, kBlack, kBlack, "Texture Group Info");
    int y = 100 + 2 * line;
    GraphicsPerf::oprintf(10, y, kBlack, kBlack, "Name:");
    GraphicsPerf::oprintf(status, y, kBlack, kBlack, "Status:");
    for (int32_t i = 0; i < g_NumTextureGroupInfo; ++i) {
        const TextureGroupInfo& g = g_TextureGroupInfo[i];
        // Skipped before y advances, so internal groups leave no blank rows.
        if (TextureGroupInfo_IsInternal(&g)) continue;
        y += line;
        GraphicsPerf::oprintf(10, y, kBlack, kBlack, "%s", g.name != nullptr ? g.name : "");
        GraphicsPerf::oprintf(status, y, kBlack, kBlack, "%s", StatusName(TextureGroupInfo_GetStatus(i)));
    }
}

void FINALIZE_Graphics_TextureGroup() { FreeGroups(); }
