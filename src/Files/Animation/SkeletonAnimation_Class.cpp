/*
 * Builds a sprite's skeleton data and texture atlas with the Spine runtime, from a data-file
 * record or from a pair of files, and answers name and texture queries on them. The record
 * constructors check the sizes against the bytes available, put the page images in a global table
 * and descramble the texts. Creating the atlas then calls back into the texture hook, which takes
 * the next table image, or reads an image file when g_NumSpineTextures is zero. That count is thus
 * the switch between the two sources and goes back to zero once the atlas is made. Freeing waits
 * while a draw or pose counts itself as a user of the sprite.
 */
#include "Files/Animation/SkeletonAnimation_Class.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Base/Common.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Various.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"

CInstance* CSkeletonSprite::ms_drawInstance = nullptr;

// Four parallel arrays of g_MaxSpineTextures entries, of which the first g_NumSpineTextures are in
// use. The data pointers point into the skeleton record; the table does not own the images.
unsigned char** g_pSpineTextureData = nullptr;
int* g_SpineTextureSize = nullptr;
int* g_SpineTextureWidth = nullptr;
int* g_SpineTextureHeight = nullptr;
int g_MaxSpineTextures = 0;
int g_NumSpineTextures = 0;
// Index of the image that the next created page takes.
int g_CurrSpineTexture = 0;
bool g_bFreeingSpineSprite = false;

// ---------------------------------------------------------------------------
// Runtime hooks

void* Spine_Malloc(size_t size, const char* file, int line) { return MemoryManager::Alloc(size, file, line, false); }

void Spine_Free(void* p) { MemoryManager::Free(p); }

void* Spine_Realloc(void* p, size_t size) { return MemoryManager::ReAlloc(p, size, __FILE__, __LINE__); }

// Has to run before the runtime allocates anything: a block taken from one allocator must not be
// released through another.
void SkeletonRuntime_InstallHooks()
{
    _spSetDebugMalloc(Spine_Malloc);
    _spSetFree(Spine_Free);
    _spSetRealloc(Spine_Realloc);
    _spSetErrorHook(ReportSpineError);
}

namespace {

// A page name from file content names a file beside its atlas: never an
// absolute path, never a step out of the folder.
bool SafePageName(const char* name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
    // Goes through the name piece by piece between slashes of either kind. "a/../b" gives "a",
    // ".." and "b" and is refused at the second piece; "a..b" is one piece of four characters and
    // passes, as does a plain subfolder.
    for (const char* p = name; *p != '\0';) {
        const char* end = p + std::strcspn(p, "/\\");
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *end != '\0' ? end + 1 : end;
    }
    return true;
}

// Gives the page the image at g_CurrSpineTexture and steps on, so the pages must be created in the
// order in which the record stores their images. The page's size comes from the record too.
void GiveTableImage(spAtlasPage* page)
{
    const int i = g_CurrSpineTexture;
    page->width = g_SpineTextureWidth[i];
    page->height = g_SpineTextureHeight[i];
    // A texture made from an encoded image frees it with itself unless it lies
    // in the game data. A record held anywhere else belongs to whoever built
    // the skeleton (and several pages may share its last image): each page's
    // texture then gets a copy of its own.
    const unsigned char* image = g_pSpineTextureData[i];
    const uint32_t bytes = uint32_t(g_SpineTextureSize[i]);
    if (GR_Texture_FreesEncoded(image)) {
        auto* copy = static_cast<unsigned char*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
        if (copy != nullptr && bytes != 0) std::memcpy(copy, image, bytes);
        image = copy;  // none to be had: the page goes without a texture
    }
    // Zero for width and height goes with encoded bytes, while GiveFileImage passes the real size
    // with decoded pixels. An id that is not positive is stored as 0, which the drawing code reads
    // as "no texture".
    const int id = image != nullptr ? GR_Texture_Create_And_Fill(0, 0, image, bytes) : 0;
    page->textureId = id > 0 ? id : 0;
    // Pages past the record's last image share that image.
    if (g_CurrSpineTexture < g_NumSpineTextures - 1) ++g_CurrSpineTexture;
}

// Decodes the image file at path and gives the page its size and texture. If the file is refused,
// missing or not decodable, the page keeps the values it came with and the atlas is still built.
void GiveFileImage(spAtlasPage* page, const char* path)
{
    // The test is on the page's name because path already has the folder joined to it.
    if (!SafePageName(page->name)) {
        dbg_csol->Output("Skeleton atlas page \"%s\" is not a file beside its atlas; not read\n", page->name);
        return;
    }
    int length = 0;
    char* file = ReadSaveOrBundleFile(path, &length);
    if (file == nullptr) return;
    int width = 0, height = 0;
    // A negative length becomes 0 here; cast directly it would turn into a huge unsigned size.
    uint8_t* pixels = ReadPNGFile(file, uint32_t(std::max(length, 0)), &width, &height, false);
    if (pixels != nullptr && width > 0 && height > 0) {
        page->width = width;
        page->height = height;
        // Four bytes a pixel: 1024 x 512 gives 2097152. The product is formed in 64 bits, so it
        // cannot overflow int on the way.
        const int id = GR_Texture_Create_And_Fill(width, height, pixels, uint32_t(uint64_t(width) * height * 4));
        page->textureId = id > 0 ? id : 0;
    }
    FreePNGFile();
    ZTFree(file);
}

// Grows the four arrays together, so that an index below g_MaxSpineTextures is valid in each of
// them. They are kept for later constructions and do not shrink; new entries hold nothing usable
// until SetPage fills them.
void GrowPageTable(int count)
{
    if (count <= g_MaxSpineTextures) return;
    const size_t n = size_t(count);
    g_pSpineTextureData = static_cast<unsigned char**>(
        MemoryManager::ReAlloc(g_pSpineTextureData, n * sizeof(unsigned char*), __FILE__, __LINE__));
    g_SpineTextureSize = static_cast<int*>(MemoryManager::ReAlloc(g_SpineTextureSize, n * sizeof(int), __FILE__, __LINE__));
    g_SpineTextureWidth =
        static_cast<int*>(MemoryManager::ReAlloc(g_SpineTextureWidth, n * sizeof(int), __FILE__, __LINE__));
    g_SpineTextureHeight =
        static_cast<int*>(MemoryManager::ReAlloc(g_SpineTextureHeight, n * sizeof(int), __FILE__, __LINE__));
    g_MaxSpineTextures = count;
}

// Needs i below g_MaxSpineTextures and size within int. Both constructors check the size and call
// GrowPageTable first.
void SetPage(int i, unsigned char* bytes, uint32_t size, uint32_t width, uint32_t height)
{
    g_pSpineTextureData[i] = bytes;
    g_SpineTextureSize[i] = int(size);
    g_SpineTextureWidth[i] = int(width);
    g_SpineTextureHeight[i] = int(height);
}

// Copies the bytes instead of casting the pointer: the page blocks follow texts of any length, so
// a word can start at an unaligned address. The value is read in the machine's own byte order.
uint32_t Word(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A NUL-terminated plain copy of length scrambled bytes (memory manager).
char* Descrambled(const char* text, unsigned length)
{
    auto* copy = static_cast<char*>(MemoryManager::Alloc(size_t(length) + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, text, length);
    // The terminator lies past length, so the descrambling below leaves it alone.
    copy[length] = '\0';
    SimpleDecode(reinterpret_cast<unsigned char*>(copy), int(length));
    return copy;
}

void AddName(CDS_List* list, const char* name)
{
    RValue v;
    SetUndefined(&v);
    ZTSetString(&v, name);
    list->Add(&v);
    FREE_RValue(&v);
}

// A template because animations, skins, bones and slots are separate structs that each have a name
// member. The lock is held over the whole loop, not taken anew for each name.
template <typename T>
void AddNames(CDS_List* list, const spSkeletonData* data, T* const* items, int count)
{
    if (list == nullptr || data == nullptr) return;
    DS_AutoMutex lock;
    for (int i = 0; i < count; ++i) AddName(list, items[i]->name);
}

}  // namespace

// The runtime calls this for a page while spAtlas_create runs. It has no argument for the record's
// images, so the global count tells where to look. A record with zero page blocks leaves the count
// at 0 and takes the file route as well.
extern "C" void _spAtlasPage_createTexture(spAtlasPage* page, const char* path)
{
    if (page == nullptr) return;
    if (g_NumSpineTextures != 0)
        GiveTableImage(page);
    else
        GiveFileImage(page, path);
}

extern "C" void _spAtlasPage_disposeTexture(spAtlasPage* page)
{
    // Atlases of custom attachments borrow sprite textures; only a sprite's own atlas frees its pages.
    if (page != nullptr && page->textureId != 0 && g_bFreeingSpineSprite) GR_Texture_Free(page->textureId);
}

extern "C" char* _spUtil_readFile(const char* path, int* length) { return _spReadFile(path, length); }

// Undoes the scrambling in place. The state runs 0x5B, 0x58, 0xB8, as 91 x 136 = 12376, which is
// 88 modulo 256, and so on; a first byte of 0xD6 becomes 0xD6 - 0x5B = 0x7B, "{". The state
// depends on the position alone, so decoding has to begin at a text's first byte, and each text
// starts again from the seed.
void SimpleDecode(unsigned char* buffer, int length)
{
    uint8_t state = kSkeletonScrambleSeed;
    for (int i = 0; i < length; ++i) {
        buffer[i] = uint8_t(buffer[i] - state);
        state = uint8_t(state * uint8_t(state + kSkeletonScrambleAddend));
    }
}

// ---------------------------------------------------------------------------
// Construction

CSkeletonSprite::CSkeletonSprite(char* data, unsigned jsonLength, unsigned atlasLength, unsigned pageBytes,
                                 unsigned pageWidth, unsigned pageHeight, uint64_t available)
{
    // The sum is made in 64 bits, since three large 32-bit lengths could wrap around and seem to
    // fit. After an early return the members are still null and HasData is false.
    if (data == nullptr || uint64_t(jsonLength) + atlasLength + pageBytes > available) {
        ReportSpineError("The skeleton record's texts and page image pass the end of its chunk");
        return;
    }
    if (pageBytes > uint32_t(INT32_MAX)) {
        ReportSpineError("The skeleton record's page image is too large");
        return;
    }
    GrowPageTable(1);
    // The image starts right behind the two texts: with 1000 bytes of JSON and 200 of atlas it is
    // at offset 1200.
    SetPage(0, reinterpret_cast<unsigned char*>(data) + jsonLength + atlasLength, pageBytes, pageWidth, pageHeight);
    g_NumSpineTextures = 1;
    g_CurrSpineTexture = 0;
    BuildFromTexts(data, jsonLength, data + jsonLength, atlasLength);
}

CSkeletonSprite::CSkeletonSprite(char* data, unsigned jsonLength, unsigned atlasLength, unsigned pageCount,
                                 uint64_t available)
{
    const uint64_t texts = uint64_t(jsonLength) + atlasLength;
    if (data == nullptr || texts > available) {
        ReportSpineError("The skeleton record's texts pass the end of its chunk");
        return;
    }
    // Every page block has a 12-byte head, so the count is bounded by the bytes left.
    if (uint64_t(pageCount) * 12 > available - texts) {
        ReportSpineError("The skeleton record's page count passes the end of its chunk");
        return;
    }
    auto* base = reinterpret_cast<unsigned char*>(data);
    uint64_t at = texts;
    // The first pass only checks the blocks, so a bad record is refused before the page table is
    // touched. With texts of 1200 bytes and images of 100 and 50, the heads are at 1200 and 1312,
    // the images at 1212 and 1324, and the end is 1374.
    for (unsigned i = 0; i < pageCount; ++i) {
        const uint32_t bytes = Word(base + at + 8);
        // At least 12 bytes are left at this point, by the count test for the first block and by
        // the test at the loop's end for later ones, so the subtraction cannot go below zero.
        if (available - at - 12 < bytes || bytes > uint32_t(INT32_MAX)) {
            ReportSpineError("A skeleton page image passes the end of its chunk");
            return;
        }
        at += 12 + uint64_t(bytes);
        if (i + 1 < pageCount && available - at < 12) {
            ReportSpineError("The skeleton record's page count passes the end of its chunk");
            return;
        }
    }
    GrowPageTable(std::max(1, int(pageCount)));
    at = texts;
    for (unsigned i = 0; i < pageCount; ++i) {
        const uint32_t bytes = Word(base + at + 8);
        SetPage(int(i), base + at + 12, bytes, Word(base + at), Word(base + at + 4));
        at += 12 + uint64_t(bytes);
    }
    g_NumSpineTextures = int(pageCount);
    g_CurrSpineTexture = 0;
    BuildFromTexts(data, jsonLength, data + jsonLength, atlasLength);
}

void CSkeletonSprite::BuildFromTexts(const char* json, unsigned jsonLength, const char* atlas, unsigned atlasLength)
{
    // The data file keeps its bytes as read: the texts are descrambled into copies.
    char* jsonText = Descrambled(json, jsonLength);
    char* atlasText = Descrambled(atlas, atlasLength);
    if (atlasLength <= unsigned(INT32_MAX)) m_pAtlas = spAtlas_create(atlasText, int(atlasLength), "", nullptr);
    // The page table only lives during one construction.
    g_NumSpineTextures = 0;
    g_CurrSpineTexture = 0;
    // The reader is made on the finished atlas because attachments look up their atlas regions
    // while the skeleton data is read.
    m_pSkeletonJson = spSkeletonJson_create(m_pAtlas);
    if (m_pSkeletonJson != nullptr)
        m_pSkeletonData = spSkeletonJson_readSkeletonDataWithLength(m_pSkeletonJson, jsonText, jsonLength);
    // The copies are released whether or not the read worked; a failure shows as a null
    // m_pSkeletonData.
    MemoryManager::Free(jsonText);
    MemoryManager::Free(atlasText);
}

// Splits the path by searching backwards for the last dot and the last separator.
// "spine/hero.v2.json" gives the folder "spine/" and the name "hero.v2"; the extension is dropped,
// as LoadFromFile adds its own two. A path with no separator, such as "hero.json", builds nothing.
CSkeletonSprite::CSkeletonSprite(char* path)
{
    if (path == nullptr) return;
    const int length = int(std::strlen(path));
    int baseEnd = length, separator = -1;
    // The first character is never examined.
    for (int i = length - 1; i >= 1; --i) {
        if (path[i] == '/' || path[i] == '\\') {
            separator = i;
            break;
        }
        if (path[i] == '.' && baseEnd == length) baseEnd = i;
    }
    if (separator < 0) return;
    std::string folder(path, size_t(separator) + 1);
    std::string name(path + separator + 1, size_t(baseEnd - separator - 1));
    // A zero count sends page creation to the image files beside the atlas.
    g_NumSpineTextures = 0;
    LoadFromFile(name.data(), folder.data());
}

// Meant for a sprite that holds nothing yet, as the members are overwritten and not disposed of.
// On false the atlas and the reader may still have been made; they stay in the members for the
// destructor.
bool CSkeletonSprite::LoadFromFile(char* name, char* folder)
{
    if (name == nullptr || folder == nullptr) return false;
    const std::string atlasPath = std::string(folder) + name + ".atlas";
    const std::string jsonPath = std::string(folder) + name + ".json";
    int atlasLength = 0, jsonLength = 0;
    char* atlasText = ReadSaveOrBundleFile(atlasPath.c_str(), &atlasLength);
    char* jsonText = ReadSaveOrBundleFile(jsonPath.c_str(), &jsonLength);
    bool read = false;
    if (jsonText != nullptr && atlasText != nullptr) {
        m_pAtlas = spAtlas_create(atlasText, std::max(atlasLength, 0), folder, nullptr);
        if (m_pAtlas != nullptr && m_pAtlas->regions != nullptr) {
            const spAtlasRegion* r = m_pAtlas->regions;
            dbg_csol->Output("First region name: %s, x: %d, y: %d\n", r->name, r->x, r->y);
        }
        if (m_pAtlas != nullptr && m_pAtlas->pages != nullptr) {
            const spAtlasPage* p = m_pAtlas->pages;
            dbg_csol->Output("First page name: %s, size: %d, %d\n", p->name, p->width, p->height);
        }
        m_pSkeletonJson = spSkeletonJson_create(m_pAtlas);
        if (m_pSkeletonJson != nullptr)
            m_pSkeletonData =
                spSkeletonJson_readSkeletonDataWithLength(m_pSkeletonJson, jsonText, size_t(std::max(jsonLength, 0)));
        if (m_pSkeletonData != nullptr) {
            if (m_pSkeletonData->defaultSkin != nullptr)
                dbg_csol->Output("Default skin name: %s\n", m_pSkeletonData->defaultSkin->name);
        } else {
            dbg_csol->Output("Error: %s\n", m_pSkeletonJson != nullptr && m_pSkeletonJson->error != nullptr
                                                ? m_pSkeletonJson->error
                                                : "");
        }
        read = m_pSkeletonData != nullptr;
    }
    ZTFree(atlasText);
    ZTFree(jsonText);
    return read;
}

void CSkeletonSprite::Free(CSkeletonSprite* sprite)
{
    if (sprite == nullptr) return;
    // The states go at once even when the deletion below has to wait.
    CSkeletonInstance::DropStatesOf(sprite->m_pSkeletonData);
    if (sprite->m_useCount > 0)
        sprite->m_freed = true;
    else
        delete sprite;
}

// Declare a Use before any local state built on the sprite: locals are destroyed in reverse order,
// so the state is gone before this may delete the data it points into. The sprite must not be
// touched after its last Use has ended.
CSkeletonSprite::Use::~Use()
{
    if (m_pSprite != nullptr && --m_pSprite->m_useCount == 0 && m_pSprite->m_freed) delete m_pSprite;
}

CSkeletonSprite::~CSkeletonSprite()
{
    // Instances showing this skeleton must not keep states built on its data.
    CSkeletonInstance::DropStatesOf(m_pSkeletonData);
    CSkeletonInstance::EmptySkinsOf(m_pSkeletonData);
    // What refers to something goes before it: the attachments in the data point at atlas regions,
    // so the atlas is disposed of last.
    spSkeletonData_dispose(m_pSkeletonData);
    spSkeletonJson_dispose(m_pSkeletonJson);
    spSkeletonClipping_dispose(m_pClipper);
    // Raised just around this call, so that the page hook frees the textures of this atlas and of
    // no other.
    g_bFreeingSpineSprite = true;
    spAtlas_dispose(m_pAtlas);
    g_bFreeingSpineSprite = false;
}

bool CSkeletonSprite::HasData() const
{
    return m_pSkeletonJson != nullptr && m_pSkeletonData != nullptr && m_pAtlas != nullptr;
}

// ---------------------------------------------------------------------------
// Queries

int CSkeletonSprite::GetNumAtlasTextures() const
{
    if (m_pAtlas == nullptr) return 0;
    int n = 0;
    for (const spAtlasPage* p = m_pAtlas->pages; p != nullptr; p = p->next) ++n;
    return n;
}

int CSkeletonSprite::GetAtlasTextureID(int n) const
{
    if (m_pAtlas == nullptr || m_pAtlas->pages == nullptr) return -1;
    const spAtlasPage* p = m_pAtlas->pages;
    // A negative n skips the loop and an n past the end leaves p null; both then get the first
    // page's id.
    for (int i = 0; i < n && p != nullptr; ++i) p = p->next;
    return p != nullptr && n >= 0 ? p->textureId : m_pAtlas->pages->textureId;
}

void CSkeletonSprite::GetAnimationList(CDS_List* list) const
{
    // Tested here as well as in AddNames, because the arguments already read through the pointer.
    if (m_pSkeletonData != nullptr)
        AddNames(list, m_pSkeletonData, m_pSkeletonData->animations, m_pSkeletonData->animationsCount);
}

void CSkeletonSprite::GetSkinList(CDS_List* list) const
{
    if (m_pSkeletonData != nullptr) AddNames(list, m_pSkeletonData, m_pSkeletonData->skins, m_pSkeletonData->skinsCount);
}

void CSkeletonSprite::GetBoneList(CDS_List* list) const
{
    if (m_pSkeletonData != nullptr) AddNames(list, m_pSkeletonData, m_pSkeletonData->bones, m_pSkeletonData->bonesCount);
}

void CSkeletonSprite::GetSlotList(CDS_List* list) const
{
    if (m_pSkeletonData != nullptr) AddNames(list, m_pSkeletonData, m_pSkeletonData->slots, m_pSkeletonData->slotsCount);
}

void CSkeletonSprite::GetSlotData(CDS_List* list) const
{
    if (list == nullptr || m_pSkeletonData == nullptr) return;
    DS_AutoMutex lock;
    for (int i = 0; i < m_pSkeletonData->slotsCount; ++i) {
        const spSlotData* slot = m_pSkeletonData->slots[i];
        const char* attachment = slot->attachmentName != nullptr ? slot->attachmentName : "(none)";
        // The 3 counts the entries, each passed as a key, a number and a text.
        const int map = CreateDsMap(3, "name", 0.0, slot->name, "bone", 0.0, slot->boneData->name, "attachment", 0.0,
                                    attachment);
        RValue v;
        SetUndefined(&v);
        // The map goes into the list as its id in a plain real, so the entry itself does not show
        // that it is a map.
        v.kind = VALUE_REAL;
        v.val = double(map);
        list->Add(&v);
    }
}

float CSkeletonSprite::GetFirstAnimationDuration() const
{
    if (m_pSkeletonData == nullptr || m_pSkeletonData->animationsCount == 0) return 0;
    return m_pSkeletonData->animations[0]->duration;
}

int SkeletonSprite_DefaultAnimationFrames(const CSprite* sprite)
{
    if (sprite == nullptr || sprite->m_pSkeletonSprite == nullptr) return 1;
    const double speed = sprite->m_playbackSpeedType == 1 ? g_GameTimer.GetFPS() : double(sprite->m_playbackSpeed);
    // Adding 0.5 before floor rounds to the nearest: 1.25 seconds at speed 30 is 37.5 and gives 38
    // frames.
    const double frames = std::floor(speed * sprite->m_pSkeletonSprite->GetFirstAnimationDuration() + 0.5);
    // A zero duration gives 0 and so returns 1. A NaN fails both comparisons and also returns 1,
    // and the upper bound keeps the cast within int.
    return frames >= 1 && frames < double(INT32_MAX) ? int(frames) : 1;
}
