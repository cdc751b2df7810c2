// The background table, the background chunk of the data file, backgrounds
// added at run time, and the services rooms and tile maps use by id.
#include "Files/Background/Background_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Background/Background_Class.h"
#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/IO_Http.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_Async.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

// Keeps two parallel arrays, backgrounds and names, in which a background's id is its slot number.
// Loading the data file sizes both in one step and fills them, while run-time additions go through
// AppendNew, which adds one slot at the end. Code that adds, fills or empties slots announces it
// with AssetNames_Changed. A URL load works on a slot straight away, and its image arrives later
// through the two ASYNCFunc callbacks. The services at the end turn an id into a background and
// pass the request on, drawing nothing or returning false when there is none.
CBackground** Background_Main::items = nullptr;
char** Background_Main::names = nullptr;
int32_t Background_Main::number = 0;

namespace {

// Names outlive the backgrounds in Background_Free: the name list keeps its own length.
int32_t s_nameSlots = 0;

// Sets number to 0 with the array, so that later loops and range checks see an empty table. The
// names are left alone and stay reachable through s_nameSlots.
void DeleteBackgrounds()
{
    AssetNames_Changed();
    for (int32_t i = 0; i < Background_Main::number; ++i) CBackground::Free(Background_Main::items[i]);
    MemoryManager::Free(Background_Main::items);
    Background_Main::items = nullptr;
    Background_Main::number = 0;
}

void FreeNames()
{
    AssetNames_Changed();
    // Runs to s_nameSlots, not number: after DeleteBackgrounds number is 0 and the names would be
    // missed.
    for (int32_t i = 0; i < s_nameSlots; ++i) ZTFree(Background_Main::names[i]);
    MemoryManager::Free(Background_Main::names);
    Background_Main::names = nullptr;
    s_nameSlots = 0;
}

// Both arrays sized to count slots; new slots empty.
void Resize(int32_t count)
{
    AssetNames_Changed();
    // Each array passes its own old length, and only slots from there up to count are set to null.
    // Reallocation may move the arrays, so a pointer into items must not be kept across a call;
    // the CBackground objects themselves do not move.
    auto grow = [count](auto*& array, int32_t had) {
        using T = std::remove_reference_t<decltype(*array)>;
        array = static_cast<T*>(MemoryManager::ReAlloc(array, sizeof(T) * size_t(count), __FILE__, __LINE__));
        for (int32_t i = had; i < count; ++i) array[i] = nullptr;
    };
    grow(Background_Main::items, Background_Main::number);
    grow(Background_Main::names, s_nameSlots);
    Background_Main::number = s_nameSlots = count;
}

// Appends an empty background named after its index; the new index.
int AppendNew()
{
    AssetNames_Changed();
    const int32_t index = Background_Main::number;
    Resize(index + 1);
    char name[32];
    std::snprintf(name, sizeof name, "__newbackground%d", index);
    Background_Main::names[index] = ZTStrDup(name);
    Background_Main::items[index] = new CBackground();
    return index;
}

inline bool InRange(int id) { return id >= 0 && id < Background_Main::number; }

// The slot's background, made when the slot is empty.
CBackground* SlotBackground(int id)
{
    // Lets a replace or assign fill a slot that was deleted or had no record in the data file. The
    // slot's name is not touched, so one without a name stays without.
    if (Background_Main::items[id] == nullptr) {
        Background_Main::items[id] = new CBackground();
        AssetNames_Changed();
    }
    return Background_Main::items[id];
}

void StartDownload(const char* url, int index, bool transparent, bool smooth, bool preload)
{
    // Packs the three options into one word for the callback: transparent and preload without
    // smooth give 1 + 4 = 5.
    const int32_t flags = (transparent ? BACKGROUND_REQUEST_TRANSPARENT : 0) |
                          (smooth ? BACKGROUND_REQUEST_SMOOTH : 0) | (preload ? BACKGROUND_REQUEST_PRELOAD : 0);
    // The request carries the slot's index rather than a pointer, because the background can be
    // deleted before the data comes. ASYNCFunc_BackgroundCleanup frees the request.
    LoadSave::HTTP_Get(url, 0, ASYNCFunc_BackgroundAdd, ASYNCFunc_BackgroundCleanup,
                       new RBackgroundRequest{index, flags});
}

}  // namespace

void Background_Init()
{
    DeleteBackgrounds();
    FreeNames();
}

bool Background_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    AssetNames_Changed();
    // The chunk starts with a count, followed by that many 4-byte record offsets: with a count of
    // 3 they stand at 4, 8 and 12.
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    // Checked before Background_Init, so a chunk whose list does not fit leaves the present table
    // as it was.
    if (!chunk.Fits() || !chunk.U32(0, count) || !chunk.HasRecords(4, count, 4)) {
        rel_csol->Output("The background chunk's list of records does not fit the data file\n");
        return false;
    }
    Background_Init();
    if (count == 0) return true;
    Resize(int32_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        chunk.U32(4 + 4 * size_t(i), record);
        // An offset of 0 means no background here. The slot stays null, but keeps its index so
        // that the ids after it do not shift.
        if (record == 0) continue;
        auto* background = new CBackground();
        const char* why = nullptr;
        // On a damaged record only the background being read is freed. Those already stored stay
        // in the table, with null slots after them, until the next Background_Init or clean-up.
        if (!background->LoadFromChunk(chunk, record, &why)) {
            rel_csol->Output("The background record at %u (background %u) is damaged: %s\n", record, i, why);
            CBackground::Free(background);
            return false;
        }
        uint32_t nameOffset = 0;
        // Record offsets count from the start of the file but the chunk reads from its own start,
        // hence the subtraction. The name offset is the first word of the record.
        chunk.U32(record - chunk.Start(), nameOffset);
        const char* name = nullptr;
        chunk.Text(nameOffset, name);
        Background_Main::names[i] = ZTStrDup(name != nullptr ? name : "");
        Background_Main::items[i] = background;
    }
    return true;
}

bool Background_CheckTextures()
{
    for (int32_t i = 0; i < Background_Main::number; ++i) {
        const CBackground* b = Background_Main::items[i];
        // Only backgrounds drawing from a shared page entry can name a page of the game data;
        // those with an entry of their own, or none, are skipped.
        if (b == nullptr || !b->SharesDataFilePage()) continue;
        if (!GR_Texture_NamesGamePage(b->m_pTPE)) {
            rel_csol->Output("Background %s names a texture page that is not in the game data\n",
                             Background_Main::names[i]);
            return false;
        }
    }
    return true;
}

void Background_Free() { DeleteBackgrounds(); }

void Background_InitTextures()
{
    for (int32_t i = 0; i < Background_Main::number; ++i)
        if (CBackground* b = Background_Main::items[i]) {
            b->InitTexture();
            b->InitLocalTPE();
        }
}

void Background_FreeTextures()
{
    for (int32_t i = 0; i < Background_Main::number; ++i)
        if (CBackground* b = Background_Main::items[i]) b->FreeTexture();
}

int Background_Number() { return Background_Main::number; }

bool Background_Exists(int id) { return InRange(id) && Background_Main::items[id] != nullptr; }

const char* Background_Name(int id)
{
    return Background_Exists(id) && id < s_nameSlots && Background_Main::names[id] != nullptr
               ? Background_Main::names[id]
               : "<undefined>";
}

int Background_Find(const char* name)
{
    if (name == nullptr) return -1;
    static AssetNameIndex s_index;
    // The index is static and outlives the call. The callback offers it each filled, named slot in
    // rising order, so deleted slots cannot be found.
    return s_index.Find(name, [](auto add) {
        for (int32_t i = 0; i < Background_Main::number; ++i)
            if (Background_Main::items[i] != nullptr && i < s_nameSlots && Background_Main::names[i] != nullptr)
                add(Background_Main::names[i], i);
    });
}

CBackground* Background_Data(int id) { return InRange(id) ? Background_Main::items[id] : nullptr; }

void FINALIZE_Background()
{
    // Textures must be released before DeleteBackgrounds, which sets number to 0 and would leave
    // Background_FreeTextures nothing to walk. The names have their own count and can go first.
    FreeNames();
    Background_FreeTextures();
    DeleteBackgrounds();
}

// ---------------------------------------------------------------------------
// Additions at run time

void Background_CreateNew() { AppendNew(); }

int Background_AddEmpty() { return AppendNew(); }

int Background_Add(const char* name, bool transparent, bool smooth, bool preload)
{
    if (name == nullptr) return -1;
    if (Http_IsRequestURL(name)) {
        const int index = AppendNew();
        StartDownload(name, index, transparent, smooth, preload);
        return index;
    }
    // Tested before AppendNew, so a missing file does not use up an index.
    if (!FileExists(name)) return -1;
    const int index = AppendNew();
    // The last argument is direct: without transparency a 32-bit image's words are taken as they
    // are. The result is not needed, as a file that is no image still leaves a valid, empty
    // background.
    Background_Main::items[index]->LoadFromFile(name, transparent, smooth, preload, !transparent);
    return index;
}

bool Background_Replace(int id, const char* name, bool transparent, bool smooth, bool preload)
{
    if (!InRange(id) || name == nullptr) return false;
    if (Http_IsRequestURL(name)) {
        // An empty slot is filled now because the callback loads only into a slot that holds a
        // background. One that already has an image keeps it until the data arrives.
        SlotBackground(id);
        StartDownload(name, id, transparent, smooth, preload);
        return false;
    }
    if (!FileExists(name)) return false;
    // LoadFromFile returns true even for a file that is no image, so true here means that the file
    // was found, not that it decoded.
    return SlotBackground(id)->LoadFromFile(name, transparent, smooth, preload, !transparent);
}

int Background_Add_Alpha(const char* name, bool preload)
{
    if (name == nullptr || !FileExists(name)) return -1;
    const int index = AppendNew();
    // Transparent and direct are both on here, a pair that Background_Add cannot pass since it
    // derives direct as the opposite of transparent.
    Background_Main::items[index]->LoadFromFile(name, true, false, preload, true);
    return index;
}

bool Background_Replace_Alpha(int id, const char* name, bool preload)
{
    if (!InRange(id) || name == nullptr || !FileExists(name)) return false;
    SlotBackground(id)->LoadFromFile(name, true, false, preload, true);
    return true;
}

bool Background_Delete(int id)
{
    AssetNames_Changed();
    if (!Background_Exists(id)) return false;
    // number does not shrink, so other ids keep their meaning: after deleting slot 1 of 3, the
    // next addition gets index 3.
    CBackground::Free(Background_Main::items[id]);
    Background_Main::items[id] = nullptr;
    ZTFree(Background_Main::names[id]);
    Background_Main::names[id] = nullptr;
    return true;
}

int Background_Duplicate(int id)
{
    if (!Background_Exists(id)) return -1;
    const int index = AppendNew();
    CBackground* copy = Background_Main::items[index];
    // The source is looked up again by id after AppendNew, since growing the table may have moved
    // items.
    copy->Assign(Background_Main::items[id]);
    // Gives a copy that shares a data-file page its own bitmap. When Assign has already copied a
    // bitmap this returns false and changes nothing, so the result is ignored.
    copy->GenerateBitmapData();
    return index;
}

bool Background_Assign(int dest, int source)
{
    // Both ids are checked before SlotBackground, so a failed call does not fill an empty
    // destination.
    if (!Background_Exists(source) || !InRange(dest)) return false;
    SlotBackground(dest)->Assign(Background_Main::items[source]);
    return true;
}

int ASYNCFunc_BackgroundAdd(HTTP_REQ_CONTEXT* context, void* data, int* mapOut)
{
    const auto* request = static_cast<const RBackgroundRequest*>(data);
    const int index = request != nullptr ? request->m_index : -1;
    // A failed request counts as having no data, which both marks the event's map as not loaded
    // and skips the decoding below.
    const int length = context->m_bFailed ? 0 : Http_BodyLength(context);
    const int map = Http_ImageLoadedMap(context, index, length > 0);
    // A slot deleted meanwhile only hears of the download.
    if (request != nullptr && context->m_httpStatus == 200 && length > 0 && Background_Exists(index)) {
        CBackground* b = Background_Main::items[index];
        const bool transparent = (request->m_flags & BACKGROUND_REQUEST_TRANSPARENT) != 0;
        const bool smooth = (request->m_flags & BACKGROUND_REQUEST_SMOOTH) != 0;
        const bool preload = (request->m_flags & BACKGROUND_REQUEST_PRELOAD) != 0;
        const uint8_t* bytes = context->m_pData;
        // As with a file, data that does not decode leaves the background empty.
        b->Clear();
        bool loaded = false;
        // The format is told from the data itself, not from the URL's extension. An unknown kind
        // leaves loaded false and the background empty.
        switch (ImageFileKind(bytes, uint32_t(length))) {
        case EImageFileKind::JPEG:
            loaded = b->LoadFromJPEGData(bytes, length, transparent, smooth, preload, !transparent);
            break;
        case EImageFileKind::GIF:
            loaded = b->LoadFromGIFData(bytes, length, transparent, smooth, preload, !transparent);
            break;
        case EImageFileKind::PNG:
            loaded = b->LoadFromPNGData(bytes, length, transparent, smooth, preload, !transparent);
            break;
        case EImageFileKind::Unknown: break;
        }
        if (!loaded)
            dbg_csol->Output("Failed to decode data in Sprite_Add %s\n", context->m_pURL != nullptr ? context->m_pURL : "");
    }
    if (mapOut != nullptr) *mapOut = map;
    return EVENT_OTHER_ASYNC_IMAGE_LOADED;
}

void ASYNCFunc_BackgroundCleanup(HTTP_REQ_CONTEXT* context)
{
    delete static_cast<RBackgroundRequest*>(context->m_pUser);
    // Cleared so that a second clean-up would delete null, which does nothing.
    context->m_pUser = nullptr;
}

// ---------------------------------------------------------------------------
// Services by id

bool Background_GetSize(int background, int* width, int* height)
{
    const CBackground* b = Background_Data(background);
    if (b == nullptr) return false;
    if (width != nullptr) *width = b->GetWidth();
    if (height != nullptr) *height = b->GetHeight();
    return true;
}

bool Background_GetTileAnimation(int background, int64_t* frameLengthMicroseconds, int* framesPerTile)
{
    const CBackground* b = Background_Data(background);
    if (b == nullptr) return false;
    // A background that is no tile set still returns true, with 0 for both values, so callers must
    // allow for 0 frames per tile.
    if (frameLengthMicroseconds != nullptr) *frameLengthMicroseconds = b->m_frameTime;
    if (framesPerTile != nullptr) *framesPerTile = b->m_framesPerTile;
    return true;
}

void Background_DrawTiled(int background, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                          float left, float top, float width, float height, uint32_t colour, float alpha)
{
    if (CBackground* b = Background_Data(background))
        b->DrawTiled(x, y, xscale, yscale, htiled, vtiled, left, top, width, height, colour, alpha);
}

void Background_DrawPart(int background, int left, int top, int width, int height, float x, float y, float xscale,
                         float yscale, uint32_t colour, float alpha)
{
    if (CBackground* b = Background_Data(background))
        b->DrawPart(float(left), float(top), float(width), float(height), x, y, xscale, yscale, colour, alpha);
}

void Background_DrawGeneral(int background, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    if (CBackground* b = Background_Data(background))
        b->DrawGeneral(left, top, width, height, x, y, xscale, yscale, angle, colour, colour, colour, colour, alpha);
}

bool Background_GetTileSet(int background, STileSetInfo* out)
{
    CBackground* b = Background_Data(background);
    if (b == nullptr || out == nullptr) return false;
    // Counts at least one frame per tile, so 100 tiles with 0 frames give 100 entries. The 64-bit
    // product cannot overflow: 65536 tiles of 65536 frames make 4294967296, which is cut to
    // INT32_MAX below. Without an id table the count is 0.
    const int64_t frames = int64_t(b->m_tileCount) * int64_t(b->m_framesPerTile < 1 ? 1 : b->m_framesPerTile);
    *out = STileSetInfo{background,
                        b->GetPageEntry() != nullptr ? -1 : b->m_textureId,
                        b->GetPageEntry(),
                        b->m_tileWidth,
                        b->m_tileHeight,
                        b->m_outputBorderX,
                        b->m_outputBorderY,
                        b->m_tileColumns,
                        b->m_framesPerTile,
                        b->m_pTileIds,
                        b->m_pTileIds != nullptr ? int32_t(frames > INT32_MAX ? INT32_MAX : frames) : 0};
    return true;
}
