// The sprite table and the sprite chunk of the data file.
#include "Files/Sprite/Sprite_Main.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

SpriteTable g_SpriteItems = {0, nullptr};
int32_t g_NumberOfSprites = 0;
char** g_SpriteNames = nullptr;
CHashMap<const char*, int, 7> g_spriteLookup;

namespace {

// Names outlive the sprites in Sprite_Free: the name list keeps its own length.
int32_t s_nameSlots = 0;

char* CopyName(const char* name)
{
    const size_t n = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(copy, name, n);
    return copy;
}

void DeleteSprites()
{
    for (int32_t i = 0; i < g_SpriteItems.length; ++i) delete g_SpriteItems.items[i];
    MemoryManager::Free(g_SpriteItems.items);
    g_SpriteItems = {0, nullptr};
    g_NumberOfSprites = 0;
}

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

void Sprite_Init()
{
    DeleteSprites();
    FreeNames();
    EmptyLookup();
}

bool Sprite_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    if (!chunk.Fits() || !chunk.U32(0, count) || !chunk.HasRecords(4, count, 4)) {
        rel_csol->Output("The sprite chunk's list of records does not fit the data file\n");
        return false;
    }
    Sprite_Init();
    if (count == 0) return true;
    g_SpriteItems.items =
        static_cast<CSprite**>(MemoryManager::Alloc(sizeof(CSprite*) * count, __FILE__, __LINE__, true));
    g_SpriteItems.length = g_NumberOfSprites = int32_t(count);
    g_SpriteNames = static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * count, __FILE__, __LINE__, true));
    s_nameSlots = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        chunk.U32(4 + 4 * size_t(i), record);
        if (record == 0) continue;
        auto* sprite = new CSprite();
        const char* why = nullptr;
        if (!sprite->LoadFromChunk(chunk, record, &why)) {
            rel_csol->Output("The sprite record at %u (sprite %u) is damaged: %s\n", record, i, why);
            delete sprite;
            return false;
        }
        g_SpriteNames[i] = CopyName(sprite->m_pName != nullptr ? sprite->m_pName : "");
        g_spriteLookup.Insert(g_SpriteNames[i], int(i));
        sprite->m_index = int32_t(i);
        sprite->m_pName = g_SpriteNames[i];
        g_SpriteItems.items[i] = sprite;
    }
    return true;
}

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

int CountSprites()
{
    int n = 0;
    for (int32_t i = 0; i < g_SpriteItems.length; ++i)
        if (g_SpriteItems.items[i] != nullptr) ++n;
    return n;
}

bool Sprite_Exists(int id) { return id >= 0 && id < g_NumberOfSprites && g_SpriteItems.items[id] != nullptr; }

const char* Sprite_Name(int id)
{
    return Sprite_Exists(id) && id < s_nameSlots && g_SpriteNames[id] != nullptr ? g_SpriteNames[id] : "<undefined>";
}

int Sprite_Find(const char* name)
{
    if (name == nullptr) return -1;
    // The text is compared too: two names of one hash are two sprites.
    const int at = g_spriteLookup.FindPositionCheckKey(name);
    return at >= 0 ? g_spriteLookup.m_elements[at].v : -1;
}

CSprite* Sprite_Data(int id) { return id >= 0 && id < g_NumberOfSprites ? g_SpriteItems.items[id] : nullptr; }

void FINALIZE_Sprite_Main()
{
    EmptyLookup();
    FreeNames();
    Sprite_FreeTextures();
    DeleteSprites();
}

void FINALIZE_Sprite_Class() {}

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
    const int ox = s->m_xOrigin, oy = s->m_yOrigin;
    s->m_xOrigin = s->m_yOrigin = 0;
    s->DrawTiled(frame, x, y, xscale, yscale, htiled, vtiled, left, top, width, height, colour, alpha);
    s->m_xOrigin = ox;
    s->m_yOrigin = oy;
}

void Skeleton_SetDrawInstance(CInstance* instance)
{
    CSkeletonSprite::ms_drawInstance = instance;
}
