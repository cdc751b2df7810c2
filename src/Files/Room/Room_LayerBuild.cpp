// Building a room's layers from the game data, copying a template's layers
// into the running room, and the elements' run-time data over a room's life.
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Runner/Runner_Form.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Manager.h"
#include "Files/Shader/EffectsManager.h"

namespace {

// Counts in a layer record above these are a damaged file.
constexpr uint32_t kMaxListEntries = 1u << 20;
// At this cap the triplets take at most 4096 * 12 = 49152 bytes. BuildRoomLayers tests it before
// BuildEffectInfo sizes its scratch array from the same count.
constexpr uint32_t kMaxEffectParams = 1u << 12;

// The type word at +8 of a layer record, not to be mixed up with the element kinds: 3 is an assets
// layer here but an old tile map there. One assets layer yields tile, sprite and sequence
// elements.
enum eLayerType : int32_t {
    eLayerType_Background = 1,
    eLayerType_Instances = 2,
    eLayerType_Assets = 3,
    eLayerType_Tilemap = 4,
    eLayerType_Path = 5,
    eLayerType_Effect = 6,
};

// Reads words at file offsets, every one checked against the image.
class FileWords {
public:
    // Only a reference to the chunk is kept, so the chunk must outlive the reader.
    explicit FileWords(const CWadChunk& chunk) : m_chunk(chunk) {}
    // Layer records, their lists and tile map cells lie in the room chunk.
    bool Has(uint64_t offset, uint64_t words) const
    {
        // Offsets count from the start of the image while HasRecords counts from the chunk's
        // start. The lower bound is tested first because the unsigned subtraction would otherwise
        // wrap to a huge value.
        return offset >= m_chunk.Start() && m_chunk.HasRecords(offset - m_chunk.Start(), words, 4);
    }
    // Nothing is checked here, so a caller must have passed Has for the word first. Offsets are
    // taken in 64 bits so that a sum such as record + 48 + 12 * params cannot wrap to a low offset
    // before Has sees it. The memcpy lets the word lie at an unaligned address.
    uint32_t U32(uint64_t offset) const
    {
        uint32_t v = 0;
        std::memcpy(&v, m_chunk.ImageAt(static_cast<uint32_t>(offset)), 4);
        return v;
    }
    int32_t I32(uint64_t offset) const { return static_cast<int32_t>(U32(offset)); }
    float F32(uint64_t offset) const
    {
        // The word's bits are taken over as a float, not converted: 0x3F800000 gives 1.0.
        float f = 0;
        const uint32_t v = U32(offset);
        std::memcpy(&f, &v, 4);
        return f;
    }
    // A list {count, offsets}: false when it does not fit.
    bool List(uint32_t offset, uint32_t& count) const
    {
        // Offset 0 stands for an empty list and succeeds. Otherwise the count word and the offsets
        // after it must both fit: a count of 3 at offset 1000 needs bytes 1000 to 1015. The
        // records the offsets lead to are not checked, so each caller does that for itself.
        count = 0;
        if (offset == 0) return true;
        if (!Has(offset, 1)) return false;
        count = U32(offset);
        return count <= kMaxListEntries && Has(uint64_t(offset) + 4, count);
    }
    bool Text(uint32_t offset, const char*& out) const { return m_chunk.Text(offset, out); }
    // Points into the image itself without copying or checking; the range must have passed Has.
    uint8_t* At(uint32_t offset) const { return m_chunk.ImageAt(offset); }

private:
    const CWadChunk& m_chunk;
};

// The top byte of a colour word is its alpha: 0x80FFFFFF gives 128 / 255, about 0.5. Callers keep
// the low 24 bits as the blend colour.
float AlphaOf(uint32_t colour) { return static_cast<float>(colour >> 24) / 255.0f; }

// Appends count elements of a parameter's value array (zeroed).
void GrowParam(CLayerEffectParam& p, int elementSize, int count)
{
    // With 4-byte elements, 4 present and 4 to add, the block grows to 32 bytes and bytes 16 to 31
    // are cleared. The block may move, so pointers taken into m_pValues before the call are stale
    // after it.
    const int total = p.m_numElements + count;
    p.m_pValues = MemoryManager::ReAlloc(p.m_pValues, size_t(elementSize) * size_t(total), __FILE__, __LINE__);
    std::memset(static_cast<uint8_t*>(p.m_pValues) + size_t(elementSize) * size_t(p.m_numElements), 0,
                size_t(elementSize) * size_t(count));
    p.m_numElements = total;
}

// The effect type and its parameters; image file names are not parameters.
bool BuildEffectInfo(const FileWords& file, CLayer* layer, const char* typeName, uint32_t triplets, uint32_t count)
{
    // The info is hung on the layer before anything can fail. A false return then leaves it with
    // the layer, its parameter count still 0 and its array null.
    auto* info = new CLayerEffectInfo();
    info->m_pName = ZTStrDup(typeName);
    layer->m_pInitialEffectInfo = info;

    // The first pass collects the usable triplets here and counts the distinct names, so that the
    // second can allocate the parameter array once. Names are held as file offsets and compared as
    // such, never as text; values point into the image.
    struct Kept {
        int32_t type;
        uint32_t name;
        const char* value;
    };
    // One entry more than needed, so an effect without triplets still asks for a block of non-zero
    // size.
    Kept* kept = static_cast<Kept*>(MemoryManager::Alloc(sizeof(Kept) * (count + 1), __FILE__, __LINE__, true));
    int numKept = 0;
    int numParams = 0;
    for (uint32_t t = 0; t < count; ++t) {
        // A triplet is three words: the type at +0, the name's offset at +4 and the value's offset
        // at +8. A value offset of 0 drops the triplet.
        const uint64_t at = uint64_t(triplets) + 12ull * t;
        const uint32_t valueOffset = file.U32(at + 8);
        const char* value = nullptr;
        if (valueOffset == 0) continue;
        if (!file.Text(valueOffset, value) || value == nullptr) {
            MemoryManager::Free(kept);
            return false;
        }
        // The match is case-sensitive and holds anywhere in the text, so "a.png.old" is dropped as
        // well while "a.PNG" is kept.
        if (std::strstr(value, ".png") != nullptr || std::strstr(value, ".jpg") != nullptr) continue;
        const uint32_t name = file.U32(at + 4);
        // Several triplets may carry one name, as the values of one parameter, so only the first
        // of them counts. The search runs over all kept triplets, which the cap on the count keeps
        // affordable.
        bool seen = false;
        for (int k = 0; k < numKept && !seen; ++k) seen = kept[k].name == name;
        if (!seen) ++numParams;
        kept[numKept++] = {file.I32(at), name, value};
    }
    info->m_numParams = numParams;
    // The second pass relies on this block starting as zeros: GrowParam reads m_numElements and
    // m_pValues of a parameter before anything else has set them.
    if (numParams > 0)
        info->m_pParams = static_cast<CLayerEffectParam*>(
            MemoryManager::Alloc(sizeof(CLayerEffectParam) * size_t(numParams), __FILE__, __LINE__, true));

    int current = -1;
    // Both stay as they are from triplet to triplet until the next parameter starts, which gives
    // all values of one parameter the same layout.
    int elementSize = 4, perValue = 1;
    for (int k = 0; k < numKept; ++k) {
        // A parameter runs on while neighbouring triplets share a name. The test of current comes
        // first because kept[k - 1] does not exist for k = 0.
        if (current < 0 || kept[k].name != kept[k - 1].name) {
            // The array has room for one entry per distinct name, but a name that returns after
            // another starts a new run. For names A, B, A it holds two entries, and the third run
            // stops the loop here instead of writing past the end.
            if (current + 1 >= numParams) break;
            CLayerEffectParam& p = info->m_pParams[++current];
            const char* name = nullptr;
            file.Text(kept[k].name, name);
            p.m_pName = name != nullptr ? ZTStrDup(name) : nullptr;
            p.m_type = ConvertFileEffectParamType(kept[k].type, &elementSize, &perValue);
        }
        CLayerEffectParam& p = info->m_pParams[current];
        // The index is taken before GrowParam raises m_numElements, so it names the first of the
        // new elements; an index also stays good when the block moves.
        const int first = p.m_numElements;
        GrowParam(p, elementSize, perValue);
        if (p.m_type == 4) {
            // Each text is duplicated, since the parameter owns its texts while kept[k].value lies
            // in the image.
            static_cast<char**>(p.m_pValues)[first] = ZTStrDup(kept[k].value);
        } else if (perValue == 4) {
            // The parameter's first triplet set its layout: a later triplet
            // of another type is read as the parameter's kind, never past it.
            const char* text = kept[k].value;
            // A value without the leading # leaves its four floats at the zeros GrowParam put
            // there.
            if (text[0] == '#') {
                // At most 13 digits are copied, so the last byte stays 0 and ends the text. The
                // lowest byte becomes the first float: "#FF8000" reads as 0xFF8000 and gives 0,
                // 128 / 255, 1 and 0, the last being 0 because six digits leave the top byte
                // empty.
                char digits[14] = {};
                std::strncpy(digits, text + 1, 13);
                const uint64_t c = std::strtoull(digits, nullptr, 16);
                float* out = static_cast<float*>(p.m_pValues) + first;
                out[0] = static_cast<float>(c & 0xFF) / 255.0f;
                out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
                out[2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
                out[3] = static_cast<float>((c >> 24) & 0xFF) / 255.0f;
            }
        } else {
            // A text that does not start with a number gives 0.
            static_cast<float*>(p.m_pValues)[first] = static_cast<float>(std::strtod(kept[k].value, nullptr));
        }
    }
    MemoryManager::Free(kept);
    // BuildElements runs after this and turns the flag off for a layer of the effect type.
    info->m_bAffectsSingleLayerOnly = true;
    return true;
}

// The eleven words of a sprite or sequence record of an assets layer.
struct SAssetRecord {
    // Points into the image; the element that takes it over does not own it either.
    const char* name;
    int32_t index;
    float x, y, xscale, yscale;
    uint32_t blend;
    float alpha;
    float speed;  // image speed of a sprite, speed scale of a sequence
    int32_t speedType;
    float position;  // image index of a sprite, head position of a sequence
    float angle;
};

bool ReadAssetRecord(const FileWords& file, uint32_t at, SAssetRecord& r)
{
    // A false return can leave r partly filled, while success overwrites every field, which is why
    // the callers can use one r for a whole list. The range is checked before the name's offset is
    // read from it.
    r.name = nullptr;
    if (!file.Has(at, 11) || !file.Text(file.U32(at), r.name)) return false;
    r.index = file.I32(at + 4);
    // Positions are stored as whole numbers and converted, whereas scales, speed, position and
    // angle are stored as float bits.
    r.x = static_cast<float>(file.I32(at + 8));
    r.y = static_cast<float>(file.I32(at + 12));
    r.xscale = file.F32(at + 16);
    r.yscale = file.F32(at + 20);
    const uint32_t colour = file.U32(at + 24);
    r.blend = colour & 0xFFFFFF;
    r.alpha = AlphaOf(colour);
    r.speed = file.F32(at + 28);
    r.speedType = file.I32(at + 32);
    r.position = file.F32(at + 36);
    r.angle = file.F32(at + 40);
    return true;
}

// Builds one layer's elements; false when its data does not fit the file.
bool BuildElements(CRoom* room, CLayer* layer, const FileWords& file, int32_t type, uint64_t data)
{
    // Each case checks its record's range before it takes an element from a pool, and sets the
    // element's id before adding it to the layer, since the room's element lookup goes by that id.
    // On a false return the elements already added stay on the layer.
    switch (type) {
    case eLayerType_Background: {
        // Ten words, the last of them at +36.
        if (!file.Has(data, 10)) return false;
        CLayerBackgroundElement* e = CLayerManager::GetNewBackgroundElement();
        auto* b = new CBackHV2();
        b->visible = file.U32(data) != 0;
        b->foreground = file.U32(data + 4) != 0;
        b->index = file.I32(data + 8);
        b->htiled = file.U32(data + 12) != 0;
        b->vtiled = file.U32(data + 16) != 0;
        b->stretch = file.U32(data + 20) != 0;
        const uint32_t colour = file.U32(data + 24);
        b->blend = static_cast<int32_t>(colour & 0xFFFFFF);
        b->alpha = AlphaOf(colour);
        b->imageIndex = file.F32(data + 28);
        b->imageSpeed = file.F32(data + 32);
        b->speedType = file.I32(data + 36);
        e->m_pBackground = b;
        // This is the layer's own pointer, not a copy. DuplicateRoomLayers compares against
        // exactly this pointer to give a copied element the name of the copied layer.
        e->m_pName = layer->m_pName;
        e->m_id = CLayerManager::m_CurrentElementID++;
        CLayerManager::AddElementToLayer(room, layer, e, false);
        return true;
    }
    case eLayerType_Instances: {
        if (!file.Has(data, 1)) return false;
        const int32_t count = file.I32(data);
        // A negative count is treated as an empty layer rather than as damage; it must be caught
        // before the cast to unsigned below.
        if (count <= 0) return true;
        if (static_cast<uint32_t>(count) > kMaxListEntries || !file.Has(data + 4, static_cast<uint64_t>(count)))
            return false;
        for (int32_t k = 0; k < count; ++k) {
            CLayerInstanceElement* e = CLayerManager::GetNewInstanceElement();
            // Only the id is known at this point. m_pInstance stays null until
            // BuildInstanceElementRuntimeData finds an instance of that id. The ids follow the
            // count word, so the third one is at data + 12.
            e->m_instanceID = file.I32(data + 4 + 4ull * k);
            e->m_id = CLayerManager::m_CurrentElementID++;
            CLayerManager::AddElementToLayer(room, layer, e, false);
        }
        return true;
    }
    case eLayerType_Assets: {
        if (!file.Has(data, 3)) return false;
        // Offsets of the tile, sprite and sequence lists, in that order. Each of them may be 0 for
        // an empty list, and a 0 offset inside a list is passed over.
        const uint32_t lists[3] = {file.U32(data), file.U32(data + 4), file.U32(data + 8)};
        uint32_t count = 0;
        if (!file.List(lists[0], count)) return false;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t at = file.U32(uint64_t(lists[0]) + 4 + 4ull * k);
            if (at == 0) continue;
            // Twelve words, one more than a sprite or sequence record. The words at +28 and +32
            // are not read.
            if (!file.Has(at, 12)) return false;
            CLayerTileElement* e = CLayerManager::GetNewTileElement();
            e->m_visible = true;
            e->m_x = static_cast<float>(file.I32(at));
            e->m_y = static_cast<float>(file.I32(at + 4));
            e->m_index = file.I32(at + 8);
            e->m_xo = file.I32(at + 12);
            e->m_yo = file.I32(at + 16);
            e->m_w = file.I32(at + 20);
            e->m_h = file.I32(at + 24);
            e->m_imageScaleX = file.F32(at + 36);
            e->m_imageScaleY = file.F32(at + 40);
            const uint32_t colour = file.U32(at + 44);
            e->m_imageBlend = colour & 0xFFFFFF;
            e->m_imageAlpha = AlphaOf(colour);
            e->m_reserved = 0.0f;
            e->m_id = CLayerManager::m_CurrentElementID++;
            CLayerManager::AddElementToLayer(room, layer, e, false);
        }
        SAssetRecord r;
        if (!file.List(lists[1], count)) return false;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t at = file.U32(uint64_t(lists[1]) + 4 + 4ull * k);
            if (at == 0) continue;
            if (!ReadAssetRecord(file, at, r)) return false;
            CLayerSpriteElement* e = CLayerManager::GetNewSpriteElement();
            e->m_pName = r.name;
            e->m_spriteIndex = r.index;
            e->m_x = r.x;
            e->m_y = r.y;
            e->m_imageScaleX = r.xscale;
            e->m_imageScaleY = r.yscale;
            e->m_imageBlend = r.blend;
            e->m_imageAlpha = r.alpha;
            e->m_imageSpeed = r.speed;
            e->m_speedType = r.speedType;
            // The sequence position starts out equal to the image index; DuplicateRoomLayers sets
            // up its copies the same way.
            e->m_imageIndex = e->m_sequencePos = r.position;
            e->m_imageAngle = r.angle;
            e->m_id = CLayerManager::m_CurrentElementID++;
            CLayerManager::AddElementToLayer(room, layer, e, false);
        }
        if (!file.List(lists[2], count)) return false;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t at = file.U32(uint64_t(lists[2]) + 4 + 4ull * k);
            if (at == 0) continue;
            if (!ReadAssetRecord(file, at, r)) return false;
            CLayerSequenceElement* e = CLayerManager::GetNewSequenceElement();
            e->m_pName = r.name;
            e->m_sequenceIndex = r.index;
            e->m_x = r.x;
            e->m_y = r.y;
            e->m_imageScaleX = r.xscale;
            e->m_imageScaleY = r.yscale;
            e->m_imageBlend = r.blend;
            e->m_imageAlpha = r.alpha;
            e->m_sequenceSpeedScale = r.speed;
            e->m_speedType = r.speedType;
            e->m_headPosition = r.position;
            e->m_imageAngle = r.angle;
            e->m_id = CLayerManager::m_CurrentElementID++;
            CLayerManager::AddElementToLayer(room, layer, e, false);
        }
        return true;
    }
    case eLayerType_Tilemap: {
        if (!file.Has(data, 3)) return false;
        const int32_t tileSet = file.I32(data);
        const int32_t width = file.I32(data + 4);
        const int32_t height = file.I32(data + 8);
        // A map without a tile set makes no element and is not an error, whatever its size words
        // say.
        if (tileSet < 0) return true;
        if (width < 0 || height < 0) return false;
        // The product is formed in 64 bits, because 65536 by 65536 cells would come out as 0 in 32
        // bits and pass the limit. Negative sizes are already ruled out, so the casts keep their
        // values.
        const uint64_t cells = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        if (cells > TILEMAP_MAX_CELLS || !file.Has(data + 12, cells)) return false;
        CLayerTilemapElement* e = CLayerManager::GetNewTilemapElement();
        e->m_backgroundIndex = tileSet;
        e->m_mapWidth = width;
        e->m_mapHeight = height;
        // The cells are used where they lie in the image, and m_ownsTiles keeps its default of
        // false to record that. A map with no cells gets a null pointer, so readers must go by the
        // size or test the pointer.
        e->m_pTiles = cells > 0 ? reinterpret_cast<uint32_t*>(file.At(static_cast<uint32_t>(data + 12))) : nullptr;
        e->m_pName = layer->m_pName;
        e->m_id = CLayerManager::m_CurrentElementID++;
        CLayerManager::AddElementToLayer(room, layer, e, false);
        return true;
    }
    case eLayerType_Effect:
        // Works only because BuildRoomLayers builds the effect info before the elements. A layer
        // without an effect name has no info to change.
        if (layer->m_pInitialEffectInfo != nullptr) layer->m_pInitialEffectInfo->m_bAffectsSingleLayerOnly = false;
        return true;
    // Path layers and unknown types become layers without elements; the build goes on.
    default:
        return true;
    }
}

}  // namespace

bool CLayerManager::BuildRoomLayers(CRoom* room, const CWadChunk& chunk, uint32_t layers)
{
    if (room == nullptr || layers == 0) return true;
    // The layer and element pools are needed from here on, so the first room built sets the
    // manager up.
    if (!m_bInitialised) Init();
    const FileWords file(chunk);
    uint32_t count = 0;
    // A false return anywhere below leaves the layers built so far in the room, for the caller to
    // clear.
    if (!file.List(layers, count)) return false;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t record = file.U32(uint64_t(layers) + 4 + 4ull * n);
        if (record == 0) continue;
        const char* name = nullptr;
        // A record starts with twelve words, offsets +0 to +44. It must begin at a multiple of 4
        // because tile map cells are later read through a uint32_t pointer, and every step from
        // the record to them is a multiple of 4: record 1000 with 2 triplets has its data at 1072
        // and its cells at 1084.
        if ((record & 3) != 0 || !file.Has(record, 12) || !file.Text(file.U32(record), name)) return false;
        const uint32_t params = file.U32(uint64_t(record) + 44);
        // Tested before a layer is taken from the pool, so these early returns have nothing to
        // give back.
        if (params > kMaxEffectParams || !file.Has(uint64_t(record) + 48, 3ull * params)) return false;

        CLayer* layer = m_LayerPool.GetFromPool();
        if (layer == nullptr) return false;
        layer->m_pName = const_cast<char*>(name);
        // The name lies in the image, and this flag records that it is not the layer's to free.
        layer->m_ownsName = false;
        layer->m_id = file.I32(uint64_t(record) + 4);
        const int32_t type = file.I32(uint64_t(record) + 8);
        layer->m_depth = file.I32(uint64_t(record) + 12);
        layer->m_xoffset = file.F32(uint64_t(record) + 16);
        layer->m_yoffset = file.F32(uint64_t(record) + 20);
        layer->m_hspeed = file.F32(uint64_t(record) + 24);
        layer->m_vspeed = file.F32(uint64_t(record) + 28);
        layer->m_visible = file.U32(uint64_t(record) + 32) != 0;
        layer->m_effectEnabled = layer->m_effectToBeEnabled = file.U32(uint64_t(record) + 36) != 0;

        const char* effect = nullptr;
        bool ok = file.Text(file.U32(uint64_t(record) + 40), effect);
        // With no effect name the triplets are not used, though the layer's data still starts
        // after them.
        if (ok && effect != nullptr) ok = BuildEffectInfo(file, layer, effect, record + 48, params);
        if (ok) ok = BuildElements(room, layer, file, type, uint64_t(record) + 48 + 12ull * params);
        // The layer joins the room either way, so clearing the room frees it.
        InsertLayerIntoActiveList(room, layer);
        // Keeps the highest layer id met so far, across all rooms built.
        if (layer->m_id > m_LayerIDWatermark) m_LayerIDWatermark = layer->m_id;
        if (!ok) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Run-time data

void CLayerManager::BuildElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element)
{
    // An element already built is passed by, so calling this again is harmless. One whose build
    // gave up keeps its flag clear and is tried again on the next call.
    if (room == nullptr || layer == nullptr || element == nullptr || element->m_bRuntimeDataInitialised) return;
    // The element classes have no virtual functions, so m_type alone decides which class the
    // element is cast to. It must match the pool the element came from.
    switch (element->m_type) {
    case eLayerElementType_Background: BuildBackgroundElementRuntimeData(room, layer, element); break;
    case eLayerElementType_Instance: BuildInstanceElementRuntimeData(room, layer, element); break;
    case eLayerElementType_OldTilemap: BuildOldTilemapElementRuntimeData(room, layer, element); break;
    case eLayerElementType_Sprite: BuildSpriteElementRuntimeData(room, layer, element); break;
    case eLayerElementType_Tilemap: BuildTilemapElementRuntimeData(room, layer, element); break;
    case eLayerElementType_ParticleSystem: BuildParticleElementRuntimeData(room, layer, element); break;
    case eLayerElementType_Tile: BuildTileElementRuntimeData(room, layer, element); break;
    case eLayerElementType_Sequence: BuildSequenceElementRuntimeData(room, layer, element); break;
    default: break;
    }
}

// These five kinds have nothing to create. The flag is still set, because CleanElementRuntimeData
// and repeated builds go by it.
void CLayerManager::BuildBackgroundElementRuntimeData(CRoom*, CLayer*, CLayerElementBase* e) { e->m_bRuntimeDataInitialised = true; }
void CLayerManager::BuildSpriteElementRuntimeData(CRoom*, CLayer*, CLayerElementBase* e) { e->m_bRuntimeDataInitialised = true; }
void CLayerManager::BuildTilemapElementRuntimeData(CRoom*, CLayer*, CLayerElementBase* e) { e->m_bRuntimeDataInitialised = true; }
void CLayerManager::BuildParticleElementRuntimeData(CRoom*, CLayer*, CLayerElementBase* e) { e->m_bRuntimeDataInitialised = true; }
void CLayerManager::BuildTileElementRuntimeData(CRoom*, CLayer*, CLayerElementBase* e) { e->m_bRuntimeDataInitialised = true; }

void CLayerManager::BuildInstanceElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element)
{
    auto* e = static_cast<CLayerInstanceElement*>(element);
    if (e->m_instanceID < 0) return;
    CInstance* instance = CInstance::ms_ID2Instance.Find(e->m_instanceID);
    // The flag stays clear when the instance does not exist yet, so a later call can still tie the
    // two together.
    if (instance == nullptr) return;
    // An instance belongs to one layer at a time. If it is already on one, the other element
    // standing for it is found by instance id, unlinked and returned to its pool before this
    // element takes over.
    if ((instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) != 0) {
        if (CLayer* on = GetLayerFromID(room, instance->m_layerID)) {
            for (CLayerElementBase* other = on->m_Elements.m_pFirst; other != nullptr; other = other->m_pNext) {
                if (other == element || other->m_type != eLayerElementType_Instance ||
                    static_cast<CLayerInstanceElement*>(other)->m_instanceID != e->m_instanceID)
                    continue;
                on->m_Elements.Remove(other);
                other->m_pNext = other->m_pPrev = nullptr;
                room->m_ElementLookup.DeleteCheckKey(other->m_id);
                // The room remembers its last lookup by pointer; left alone, it would go on
                // answering with an object that is back in the pool.
                if (room->m_pLastElementLookedUp == other) room->m_pLastElementLookedUp = nullptr;
                ReturnElement(other);
                // The removed element's links no longer lead through this layer's list, so the
                // loop must not step on from it.
                break;
            }
        }
    }
    // The tie goes both ways: the element holds the instance, and the instance holds the layer's
    // id with the flag that makes it count. CleanInstanceElementRuntimeData undoes both sides.
    e->m_pInstance = instance;
    instance->m_layerID = layer->m_id;
    instance->m_instFlags |= INSTANCE_FLAG_ON_LAYER;
    room->m_InstanceElementLookup.Insert(e->m_instanceID, e);
    e->m_bRuntimeDataInitialised = true;
}

void CLayerManager::BuildOldTilemapElementRuntimeData(CRoom*, CLayer*, CLayerElementBase* element)
{
    auto* e = static_cast<CLayerOldTilemapElement*>(element);
    const int count = e->m_pTiles != nullptr ? *static_cast<int32_t*>(e->m_pTiles) : 0;
    // Slabs from an earlier build go back first. The next link is read before ReturnToPool, which
    // resets the object and links it into the free list.
    for (CTileSlab* slab = e->m_Slabs.m_pFirst; slab != nullptr;) {
        CTileSlab* next = slab->m_pNext;
        m_TilePool.ReturnToPool(slab);
        slab = next;
    }
    e->m_Slabs.m_pFirst = e->m_Slabs.m_pLast = nullptr;
    e->m_Slabs.m_Count = 0;
    if (count > 0) {
        GetTilesFromPool(count, e->m_Slabs);
        // The pointers start 8 bytes in, although the count takes only 4, which keeps them
        // aligned.
        auto** records = reinterpret_cast<ZTRoomTile**>(static_cast<uint8_t*>(e->m_pTiles) + sizeof(int64_t));
        CTileSlab* slab = e->m_Slabs.m_pFirst;
        for (int i = 0; i < count && slab != nullptr; ++i) {
            const ZTRoomTile* r = records[i];
            // A slab holds 32 tiles, so record 40 lands in m_tiles[8] of the second slab.
            CSlabTile& t = slab->m_tiles[i % CTileSlab::kTiles];
            // A null record still uses up its place and is counted below. Its tile keeps the
            // zeroed defaults of a pooled slab, visible being false among them.
            if (r != nullptr) {
                t = CSlabTile{static_cast<float>(r->x), static_cast<float>(r->y), r->background, r->left, r->top,
                              r->width, r->height, static_cast<float>(r->depth), r->id, r->xscale, r->yscale,
                              r->colour & 0xFFFFFF, AlphaOf(r->colour), true};
            }
            ++slab->m_numTiles;
            if (i % CTileSlab::kTiles == CTileSlab::kTiles - 1) slab = slab->m_pNext;
        }
    }
    e->m_bRuntimeDataInitialised = true;
}

void CLayerManager::BuildSequenceElementRuntimeData(CRoom* room, CLayer*, CLayerElementBase* element)
{
    auto* e = static_cast<CLayerSequenceElement*>(element);
    CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
    if (instance == nullptr) {
        dbg_csol->Output("Couldn't create new sequence instance for layer element\n");
        // The flag stays clear, so the element has no run-time data to clean and may be built
        // again later.
        return;
    }
    instance->m_sequenceIndex = e->m_sequenceIndex;
    instance->m_headPosition = e->m_headPosition;
    // An unknown sequence still gets an instance, but without a root and without the element's
    // speed scale.
    if (CSequence* sequence = g_SequenceManager.GetSequenceFromID(e->m_sequenceIndex)) {
        DeterminePotentialRoot(instance, sequence);
        instance->m_speedScale = e->m_sequenceSpeedScale;
    }
    // The room registers the element's id here, not the sequence instance's;
    // CleanSequenceElementRuntimeData removes it by the same id. Room and element both know of the
    // instance before its create event runs.
    room->AddSeqInstance(e->m_id);
    e->m_instanceIndex = instance->m_id;
    g_SequenceManager.HandleInstanceEvent(instance, EVENT_CREATE, 0);
    e->m_bRuntimeDataInitialised = true;
}

void CLayerManager::BuildRoomLayerRuntimeData(CRoom* room)
{
    if (!g_isVarnel || room == nullptr) return;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        for (CLayerElementBase* e = l->m_Elements.m_pFirst; e != nullptr;) {
            CLayerElementBase* next = e->m_pNext;
            BuildElementRuntimeData(room, l, e);
            e = next;
        }
    // The second pass hands every instance in the global id table to AddInstance. By then the
    // element pass has set INSTANCE_FLAG_ON_LAYER on the instances it placed.
    const Hash<CInstance>& ids = CInstance::ms_ID2Instance;
    // The mask is the highest bucket index, hence the <=: a mask of 7 means buckets 0 to 7.
    for (int b = 0; b <= ids.m_HashingMask; ++b)
        for (HashNode<CInstance>* node = ids.m_pHashingTable[b].m_pFirst; node != nullptr; node = node->m_pNext)
            if (node->m_pObj != nullptr) AddInstance(room, node->m_pObj);
    // Sorting comes last, once both passes have put their instances on the layers.
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) SortDeactivatedInstances(l);
}

void CLayerManager::CleanElementRuntimeData(CRoom* room, CLayerElementBase* element)
{
    // Elements never built, or cleaned already, are passed by. Clearing the flag at the end lets
    // the same element be built again.
    if (element == nullptr || !element->m_bRuntimeDataInitialised) return;
    switch (element->m_type) {
    case eLayerElementType_Background: CleanBackgroundElementRuntimeData(room, element); break;
    case eLayerElementType_Instance: CleanInstanceElementRuntimeData(room, element); break;
    case eLayerElementType_OldTilemap: CleanOldTilemapElementRuntimeData(room, element); break;
    case eLayerElementType_Sprite: CleanSpriteElementRuntimeData(room, element); break;
    case eLayerElementType_Tilemap: CleanTilemapElementRuntimeData(room, element); break;
    case eLayerElementType_ParticleSystem: CleanParticleElementRuntimeData(room, element); break;
    case eLayerElementType_Tile: CleanTileElementRuntimeData(room, element); break;
    case eLayerElementType_Sequence: CleanSequenceElementRuntimeData(room, element); break;
    default: break;
    }
    element->m_bRuntimeDataInitialised = false;
}

// Nothing to release for these kinds; the caller clears their flag.
void CLayerManager::CleanBackgroundElementRuntimeData(CRoom*, CLayerElementBase*) {}
void CLayerManager::CleanSpriteElementRuntimeData(CRoom*, CLayerElementBase*) {}
void CLayerManager::CleanTilemapElementRuntimeData(CRoom*, CLayerElementBase*) {}
void CLayerManager::CleanParticleElementRuntimeData(CRoom*, CLayerElementBase*) {}
void CLayerManager::CleanTileElementRuntimeData(CRoom*, CLayerElementBase*) {}

void CLayerManager::CleanSequenceElementRuntimeData(CRoom* room, CLayerElementBase* element)
{
    auto* e = static_cast<CLayerSequenceElement*>(element);
    // The room may be null here, in which case only the sequence instance itself is cleaned up.
    if (room != nullptr) room->RemoveSeqInstance(e->m_id);
    CSequenceInstance* instance = g_SequenceManager.GetInstanceFromID(e->m_instanceIndex);
    // The id may be handed out again; the element no longer plays it.
    e->m_instanceIndex = -1;
    // The instance is found by id, so one that has gone in the meantime just ends the work here.
    // Otherwise the clean-up event has to run before the instance is freed.
    if (instance == nullptr) return;
    g_SequenceManager.HandleInstanceEvent(instance, EVENT_CLEAN_UP, 0);
    g_SequenceManager.FreeInstance(instance);
}

void CLayerManager::CleanOldTilemapElementRuntimeData(CRoom*, CLayerElementBase* element)
{
    // Only the slabs are given back. The record block in m_pTiles stays with the element, and a
    // later build can fill new slabs from it.
    auto* e = static_cast<CLayerOldTilemapElement*>(element);
    for (CTileSlab* slab = e->m_Slabs.m_pFirst; slab != nullptr;) {
        CTileSlab* next = slab->m_pNext;
        m_TilePool.ReturnToPool(slab);
        slab = next;
    }
    e->m_Slabs.m_pFirst = e->m_Slabs.m_pLast = nullptr;
    e->m_Slabs.m_Count = 0;
}

void CLayerManager::CleanInstanceElementRuntimeData(CRoom*, CLayerElementBase* element)
{
    auto* e = static_cast<CLayerInstanceElement*>(element);
    if (e->m_instanceID >= 0) {
        // Looked up by id rather than through m_pInstance, so an instance that has left the id
        // table is passed over without touching the old pointer.
        if (CInstance* instance = CInstance::ms_ID2Instance.Find(e->m_instanceID)) {
            instance->m_instFlags &= ~INSTANCE_FLAG_ON_LAYER;
            instance->m_layerID = -1;
        }
    }
    e->m_pInstance = nullptr;
}

void CLayerManager::CleanRoomLayerRuntimeData(CRoom* room)
{
    if (room != nullptr)
        for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
            for (CLayerElementBase* e = l->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext)
                CleanElementRuntimeData(room, e);
    // The instance is shared by all layers' scripts and is dropped even when room is null. With
    // garbage collection on it is not deleted here, only let go of.
    if (m_pScriptInstance != nullptr && !g_fGarbageCollection) delete m_pScriptInstance;
    m_pScriptInstance = nullptr;
}

// ---------------------------------------------------------------------------
// Emptying and copying a room's layers

namespace {

template <typename M> void EmptyMap(M& map)
{
    // A hash above 0 marks a slot in use; just those values are handed to the map's release
    // function, when it has one.
    if (map.m_elements != nullptr && map.m_DeleteValue != nullptr)
        for (int i = 0; i < map.m_curSize; ++i)
            if (map.m_elements[i].hash > 0) map.m_DeleteValue(&map.m_elements[i].k, &map.m_elements[i].v);
    MemoryManager::Free(map.m_elements);
    // Fresh empty storage at the starting size: lookups stay valid.
    map.m_curSize = 128;
    // The release function is saved and put back around Init, so the emptied map goes on releasing
    // its values in the same way.
    const auto release = map.m_DeleteValue;
    map.Init();
    map.m_DeleteValue = release;
}

}  // namespace

void CLayerManager::CleanRoomLayers(CRoom* room)
{
    if (room == nullptr) return;
    // Both loops take the first entry again each time, as removal changes the list under them. The
    // false passed to RemoveElement asks for the instances themselves not to be destroyed.
    while (CLayer* layer = room->m_Layers.m_pFirst) {
        while (layer->m_Elements.m_pFirst != nullptr) RemoveElement(room, layer, layer->m_Elements.m_pFirst, false);
        room->m_Layers.Remove(layer);
        layer->m_pNext = layer->m_pPrev = nullptr;
        ReleaseLayer(layer);
    }
    // The maps are emptied only after the layers and elements are gone, since RemoveElement is
    // still working on the room up to then.
    EmptyMap(room->m_LayerLookup);
    EmptyMap(room->m_InstanceElementLookup);
    EmptyMap(room->m_ElementLookup);
    room->m_pLastElementLookedUp = nullptr;
}

void CLayerManager::DuplicateRoomLayers(CRoom* target, CRoom* source)
{
    if (target == nullptr || source == nullptr) return;
    // The target is emptied first, so it must be a different room from the source, or there would
    // be nothing left to copy.
    CleanRoomLayers(target);
    target->ClearEffectLayerIDs();
    for (CLayer* from = source->m_Layers.m_pFirst; from != nullptr; from = from->m_pNext) {
        CLayer* layer = m_LayerPool.GetFromPool();
        if (layer == nullptr) return;
        // Layers keep their ids, and so do their elements below, so an id taken from the template
        // also fits the copy.
        layer->m_id = from->m_id;
        layer->m_depth = from->m_depth;
        layer->m_xoffset = from->m_xoffset;
        layer->m_yoffset = from->m_yoffset;
        layer->m_hspeed = from->m_hspeed;
        layer->m_vspeed = from->m_vspeed;
        layer->m_visible = from->m_visible;
        layer->SetBeginScript(&from->m_beginScript);
        layer->SetEndScript(&from->m_endScript);
        layer->m_effectEnabled = from->m_effectEnabled;
        layer->m_effectToBeEnabled = from->m_effectToBeEnabled;
        layer->SetEffect(&from->m_effect);
        layer->m_shaderID = from->m_shaderID;
        // Asked of the copy's own value, so it has to follow SetEffect.
        if (EffectsManager::IsRValueAnEffect(&layer->m_effect)) target->AddEffectLayerID(layer->m_id);
        if (from->m_pInitialEffectInfo != nullptr)
            layer->m_pInitialEffectInfo = new CLayerEffectInfo(*from->m_pInitialEffectInfo);

        ProvideScriptInstance(layer->m_beginScript);
        ProvideScriptInstance(layer->m_endScript);

        // A name the source layer owns is duplicated, since it goes when that layer is released. A
        // name in the game data is shared, and the flag is copied so that each layer frees only
        // what is its own.
        layer->m_pName = from->m_ownsName ? ZTStrDup(from->m_pName) : from->m_pName;
        layer->m_ownsName = from->m_ownsName;

        for (CLayerElementBase* e = from->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            CLayerElementBase* copy = nullptr;
            switch (e->m_type) {
            case eLayerElementType_Background: {
                const auto* s = static_cast<const CLayerBackgroundElement*>(e);
                // Leaving copy null makes the element drop out of the copied layer.
                if (s->m_pBackground == nullptr) break;
                CLayerBackgroundElement* c = GetNewBackgroundElement();
                c->m_pBackground = new CBackHV2(*s->m_pBackground);
                copy = c;
                break;
            }
            case eLayerElementType_Instance: {
                CLayerInstanceElement* c = GetNewInstanceElement();
                // The instance pointer is not taken over; BuildInstanceElementRuntimeData looks
                // the instance up for the copy.
                c->m_instanceID = static_cast<const CLayerInstanceElement*>(e)->m_instanceID;
                copy = c;
                break;
            }
            case eLayerElementType_OldTilemap: {
                const auto* s = static_cast<const CLayerOldTilemapElement*>(e);
                if (s->m_pTiles == nullptr && s->m_Slabs.m_pFirst == nullptr) break;
                CLayerOldTilemapElement* c = GetNewOldTilemapElement();
                if (s->m_pTiles != nullptr) {
                    const int64_t n = *static_cast<const int32_t*>(s->m_pTiles);
                    // One block holds the count, the pointers and the records. For 3 tiles with
                    // 8-byte pointers and 48-byte records that is 8 + 24 = 32 bytes before the
                    // records and 32 + 144 = 176 in all.
                    const size_t pointers = sizeof(int64_t) + sizeof(ZTRoomTile*) * size_t(n);
                    const size_t bytes = pointers + sizeof(ZTRoomTile) * size_t(n);
                    c->m_pTiles = MemoryManager::Alloc(bytes, __FILE__, __LINE__, true);
                    *static_cast<int32_t*>(c->m_pTiles) = static_cast<int32_t>(n);
                    ZTRoomTile* const* fromRecords =
                        reinterpret_cast<ZTRoomTile* const*>(static_cast<const uint8_t*>(s->m_pTiles) + sizeof(int64_t));
                    auto** toRecords = reinterpret_cast<ZTRoomTile**>(static_cast<uint8_t*>(c->m_pTiles) + sizeof(int64_t));
                    auto* records = reinterpret_cast<ZTRoomTile*>(static_cast<uint8_t*>(c->m_pTiles) + pointers);
                    for (int64_t k = 0; k < n; ++k) {
                        // The pointers are made anew to lead into this block; copied as they are,
                        // they would still lead to the template's records. Null entries stay null,
                        // and record k keeps place k.
                        toRecords[k] = fromRecords[k] != nullptr ? &records[k] : nullptr;
                        if (fromRecords[k] != nullptr) records[k] = *fromRecords[k];
                    }
                    c->m_numTiles = s->m_numTiles;
                }
                for (const CTileSlab* slab = s->m_Slabs.m_pFirst; slab != nullptr; slab = slab->m_pNext) {
                    CTileSlab* t = m_TilePool.GetFromPool();
                    if (t == nullptr) break;
                    std::memcpy(t->m_tiles, slab->m_tiles, sizeof t->m_tiles);
                    t->m_numTiles = slab->m_numTiles;
                    c->m_Slabs.Add(t);
                }
                // Copied slabs count as built. Without the flag BuildOldTilemapElementRuntimeData
                // would return them and refill from m_pTiles, and an element without that block
                // would lose its tiles. With no slabs the flag stays clear so that they get built.
                if (c->m_Slabs.m_pFirst != nullptr) c->m_bRuntimeDataInitialised = true;
                copy = c;
                break;
            }
            case eLayerElementType_Sprite: {
                const auto* s = static_cast<const CLayerSpriteElement*>(e);
                CLayerSpriteElement* c = GetNewSpriteElement();
                c->m_spriteIndex = s->m_spriteIndex;
                c->m_imageIndex = s->m_imageIndex;
                c->m_imageSpeed = s->m_imageSpeed;
                c->m_speedType = s->m_speedType;
                c->m_imageScaleX = s->m_imageScaleX;
                c->m_imageScaleY = s->m_imageScaleY;
                c->m_imageAngle = s->m_imageAngle;
                c->m_imageBlend = s->m_imageBlend;
                c->m_imageAlpha = s->m_imageAlpha;
                c->m_x = s->m_x;
                c->m_y = s->m_y;
                c->m_sequencePos = s->m_imageIndex;
                copy = c;
                break;
            }
            case eLayerElementType_Tilemap: {
                const auto* s = static_cast<const CLayerTilemapElement*>(e);
                CLayerTilemapElement* c = GetNewTilemapElement();
                c->m_backgroundIndex = s->m_backgroundIndex;
                c->m_x = s->m_x;
                c->m_y = s->m_y;
                c->m_mapWidth = s->m_mapWidth;
                c->m_mapHeight = s->m_mapHeight;
                c->m_animationFrame = s->m_animationFrame;
                // Negative sizes are taken as 0 before the cast, which would otherwise turn -1
                // into an enormous count.
                const uint64_t cells = uint64_t(s->m_mapWidth > 0 ? s->m_mapWidth : 0) *
                                       uint64_t(s->m_mapHeight > 0 ? s->m_mapHeight : 0);
                if (cells > 0 && s->m_pTiles != nullptr) {
                    c->m_pTiles = static_cast<uint32_t*>(
                        MemoryManager::Alloc(sizeof(uint32_t) * size_t(cells), __FILE__, __LINE__, false));
                    // The copy has cells of its own, so changes to the running map do not reach
                    // the template, whose cells may lie in the image. m_ownsTiles is set only when
                    // there is a block to free.
                    if (c->m_pTiles != nullptr) std::memcpy(c->m_pTiles, s->m_pTiles, sizeof(uint32_t) * size_t(cells));
                    c->m_ownsTiles = c->m_pTiles != nullptr;
                }
                copy = c;
                break;
            }
            case eLayerElementType_ParticleSystem: {
                CLayerParticleElement* c = GetNewParticleElement();
                c->m_systemID = static_cast<const CLayerParticleElement*>(e)->m_systemID;
                copy = c;
                break;
            }
            case eLayerElementType_Tile: {
                const auto* s = static_cast<const CLayerTileElement*>(e);
                CLayerTileElement* c = GetNewTileElement();
                c->m_index = s->m_index;
                c->m_x = s->m_x;
                c->m_y = s->m_y;
                c->m_w = s->m_w;
                c->m_h = s->m_h;
                c->m_imageScaleX = s->m_imageScaleX;
                c->m_imageScaleY = s->m_imageScaleY;
                c->m_reserved = s->m_reserved;
                c->m_imageBlend = s->m_imageBlend;
                c->m_imageAlpha = s->m_imageAlpha;
                c->m_xo = s->m_xo;
                c->m_yo = s->m_yo;
                c->m_visible = s->m_visible;
                copy = c;
                break;
            }
            case eLayerElementType_Sequence: {
                const auto* s = static_cast<const CLayerSequenceElement*>(e);
                CLayerSequenceElement* c = GetNewSequenceElement();
                c->m_sequenceIndex = s->m_sequenceIndex;
                // This still names the source's sequence instance. The copy's flag is clear, so
                // BuildSequenceElementRuntimeData replaces it with a new instance's id.
                c->m_instanceIndex = s->m_instanceIndex;
                c->m_sequenceSpeedScale = s->m_sequenceSpeedScale;
                c->m_speedType = s->m_speedType;
                c->m_imageScaleX = s->m_imageScaleX;
                c->m_imageScaleY = s->m_imageScaleY;
                c->m_imageAngle = s->m_imageAngle;
                c->m_imageBlend = s->m_imageBlend;
                c->m_imageAlpha = s->m_imageAlpha;
                c->m_x = s->m_x;
                c->m_y = s->m_y;
                c->m_headPosition = s->m_headPosition;
                copy = c;
                break;
            }
            default:
                break;
            }
            if (copy == nullptr) continue;
            copy->m_id = e->m_id;
            // An element that shares its layer's name gets the new layer's pointer, because the
            // source layer may own the old text and free it. Other names are passed on as they
            // are, not being owned by elements.
            copy->m_pName = e->m_pName == from->m_pName ? layer->m_pName : e->m_pName;
            AddElementToLayer(target, layer, copy, false);
        }
        // The layer enters the room's list and lookup only after its elements are in place.
        target->m_Layers.Add(layer);
        target->m_LayerLookup.Insert(layer->m_id, layer);
    }
}
