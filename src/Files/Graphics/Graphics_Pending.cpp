// Placeholders for units not built yet (see Graphics_Pending.h).
#include "Files/Graphics/Graphics_Pending.h"

#include <cstdio>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/IO/LoadSave.h"

#define PENDING __attribute__((weak))


PENDING bool TextureLoadManager_AutoLoad() { return true; }
// Until the load manager queues loads and decodes them on the job pool, a
// needed page of the data file is read from its file and made at once: the
// save area first, the bundle only when the save area has no such file.
PENDING void TextureLoadManager_LoadOnDemand(int id, bool, bool)
{
    TextureTableEntry* e = GR_Texture_Get_NoLoad(id);
    if (e == nullptr || HasOwnTexture(e) || e->chunkIndex < 0) return;
    char name[260];
    std::snprintf(name, sizeof name, "texture_%d.zttex", e->chunkIndex);
    int length = 0;
    char* data = LoadSave::SaveFileExists(name) ? LoadSave::ReadSaveFile(name, &length)
                                                : LoadSave::ReadBundleFile(name, &length);
    if (data == nullptr || length <= 0) {
        ZTFree(data);
        e->loadError = -1;
        GR_Refresh_Texture_Status(id);
        return;
    }
    dbg_csol->Output("Loaded texture - %s - %d(%08x)\n", name, length, unsigned(length));
    ImageInfo info{};
    Texture* t = Graphics::CreateTextureFromFile(data, uint32_t(length), &info, eTextureFormat_A8R8G8B8, false);
    t->m_TableId = id;
    e->width = e->textureWidth = int16_t(info.width < 32767 ? info.width : 32767);
    e->height = e->textureHeight = int16_t(info.height < 32767 ? info.height : 32767);
    e->invWidth = info.width > 0 ? 1.0f / float(info.width) : 1.0f;
    e->invHeight = info.height > 0 ? 1.0f / float(info.height) : 1.0f;
    e->texture = t;
    e->borrowed = 0;
    Graphics::PrefetchTexture(t);
    GR_Refresh_Texture_Status(id);
}
PENDING int TextureLoadManager_PlaceholderTexture() { return -1; }
PENDING int FallbackTexture_TextureId() { return -1; }
PENDING TextureGroupInfo* TextureGroupInfo_FindTex(int) { return nullptr; }
PENDING const char* TextureGroupInfo_GetName(const TextureGroupInfo*) { return ""; }
PENDING void TextureGroupInfo_RefreshTextureState(int) {}
PENDING void TextureGroupInfo_ClearLoaded(int) {}
PENDING void TextureGroupInfo_DrawDebugDisplay() {}


PENDING void InvalidateFrozenVBs() {}
