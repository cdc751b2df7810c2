// The saved block of a room: its settings, legacy backgrounds, views and
// tiles, its layers with their background, tile-map, sprite and tile
// elements, and its active and deactivated instances. The reader checks
// every count against the bytes left before it makes anything.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Fields.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Runner/Runner_Form.h"

namespace {

// Smallest sizes of the saved records, for checking counts against the bytes left.
constexpr int kTileRecordBytes = 14 * 4;
constexpr int kLayerRecordBytes = 19 * 4 + 1;
// Thirteen four-byte fields, flags included, as CBackHV2 writes them: 52 bytes. A field added to
// that record must be added here too.
constexpr int kBackgroundElementBytes = 13 * 4;
// Seven four-byte fields, plus one byte for an empty name. The cells are left out because a map
// may have none; the reader checks their size separately.
constexpr int kTilemapElementBytes = 7 * 4 + 1;
constexpr int kSpriteElementBytes = 10 * 4;
constexpr int kTileElementBytes = 13 * 4;
constexpr int kInstanceRecordBytes = 46 * 4;

// A layer's script or effect as saved: a method or an effect object, and no
// value at all, are -1.
int32_t SavedInteger(const RValue& value)
{
    // The kind is masked first, so that flag bits stored beside it cannot defeat the comparisons
    // below.
    const int kind = value.kind & MASK_KIND_RVALUE;
    if (kind == VALUE_OBJECT || kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return -1;
    return Sprite_TruncateToInt(REAL_RValue(&value));
}

// Element names outlive any one load: an element only points at its name.
const char* KeptName(const char* name)
{
    // Set nodes do not move when others are inserted and nothing is erased here, so each returned
    // pointer stays valid. Equal names share one entry, so loading the same save repeatedly does
    // not grow the set.
    static std::set<std::string> names;
    return names.insert(name).first->c_str();
}

// Counts the elements EachOf will visit. Both must use the same type test: the count is written
// ahead of the records, and a mismatch would shift everything read after it.
template <typename E> int CountOf(const CLayer* layer)
{
    int n = 0;
    for (const CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext)
        n += e->m_type == E::kKind ? 1 : 0;
    return n;
}

// Visits the elements of one kind in list order, which is therefore the order they are saved and
// added back in.
template <typename E, typename F> void EachOf(const CLayer* layer, F write)
{
    for (const CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_type == E::kKind) write(static_cast<const E*>(e));
}

// Writes ten fields in the order the sprite loop of DeSerializeLayer reads them. The element's
// name is not saved; on load it takes the layer's.
void WriteSprite(BufferFieldWriter& out, const CLayerSpriteElement* e)
{
    out.S32(e->m_spriteIndex);
    out.F32(e->m_imageSpeed);
    out.S32(e->m_speedType);
    out.F32(e->m_imageScaleX);
    out.F32(e->m_imageScaleY);
    out.F32(e->m_imageAngle);
    out.U32(e->m_imageBlend);
    out.F32(e->m_imageAlpha);
    out.F32(e->m_x);
    out.F32(e->m_y);
}

void WriteTilemap(BufferFieldWriter& out, const CLayerTilemapElement* e)
{
    out.S32(e->m_backgroundIndex);
    out.String(e->m_pName);
    out.F32(e->m_x);
    out.F32(e->m_y);
    // A map without a cell block is saved as 0 by 0 whatever size it states, since the reader
    // expects width times height cells to follow. A 40 by 30 map with no block thus writes no
    // cells instead of promising 1200.
    const bool cells = e->m_pTiles != nullptr && e->m_mapWidth > 0 && e->m_mapHeight > 0;
    out.S32(cells ? e->m_mapWidth : 0);
    out.S32(cells ? e->m_mapHeight : 0);
    out.F32(e->m_animationFrame);
    if (cells) {
        // Widened before multiplying: 70000 by 70000 is 4.9 billion cells, beyond a 32-bit int.
        const int64_t n = int64_t(e->m_mapWidth) * e->m_mapHeight;
        for (int64_t i = 0; i < n && out.Ok(); ++i) out.U32(e->m_pTiles[i]);
    }
    // The mask comes after the cells, which is why the reader's size check asks for four bytes
    // more than the cells take.
    out.U32(e->m_tiledataMask);
}

// Thirteen fields, matching kTileElementBytes and the tile loop of DeSerializeLayer. As with
// sprites, the name is not saved.
void WriteTile(BufferFieldWriter& out, const CLayerTileElement* e)
{
    out.Bool(e->m_visible);
    out.S32(e->m_index);
    out.F32(e->m_x);
    out.F32(e->m_y);
    out.S32(e->m_w);
    out.S32(e->m_h);
    out.F32(e->m_imageScaleX);
    out.F32(e->m_imageScaleY);
    out.F32(e->m_reserved);
    out.U32(e->m_imageBlend);
    out.F32(e->m_imageAlpha);
    out.S32(e->m_xo);
    out.S32(e->m_yo);
}

// Instances made from saved records go without running any event of theirs:
// the room that read them never ran.
void DiscardInstances(LinkedList<CInstance>& list)
{
    // Only sets the flag; the instances stay linked and go when DiscardUnstarted deletes the room.
    for (CInstance* i = list.m_pFirst; i != nullptr; i = i->m_pNext) i->m_instFlags |= INSTANCE_FLAG_PERSISTENT;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void CBackHV::Serialise(IBuffer* buffer) const
{
    // The record carries no version or field tags, so order and width here must match DeSerialise
    // exactly. The room writes its backgrounds without a count as well.
    BufferFieldWriter out(buffer);
    out.Bool(visible);
    out.Bool(foreground);
    out.S32(index);
    out.F32(x);
    out.F32(y);
    out.Bool(tileH);
    out.Bool(tileV);
    out.F32(hspeed);
    out.F32(vspeed);
    out.F32(xscale);
    out.F32(yscale);
    out.S32(blend);
    out.F32(alpha);
}

// Fields are assigned as they are read, so a false result can leave the record partly overwritten.
bool CBackHV::DeSerialise(IBuffer* buffer)
{
    BufferFieldReader in(buffer);
    visible = in.Bool();
    foreground = in.Bool();
    index = in.S32();
    x = in.F32();
    y = in.F32();
    tileH = in.Bool();
    tileV = in.Bool();
    hspeed = in.F32();
    vspeed = in.F32();
    xscale = in.F32();
    yscale = in.F32();
    blend = in.S32();
    alpha = in.F32();
    return in.Ok();
}

void CViewHV::Serialise(IBuffer* buffer) const
{
    BufferFieldWriter out(buffer);
    out.Bool(visible);
    // The view rectangle is held as floats but saved as integers, so a fraction is lost: a viewX
    // of 10.75 does not come back as 10.75.
    for (float f : {viewX, viewY, viewW, viewH}) out.S32(Sprite_TruncateToInt(f));
    for (int32_t n : {portX, portY, portW, portH}) out.S32(n);
    out.F32(angle);
    // The surface and camera are saved as bare ids; nothing of what they refer to goes into this
    // record.
    for (int32_t n : {borderH, borderV, speedH, speedV, object, surfaceId, cameraId}) out.S32(n);
}

bool CViewHV::DeSerialise(IBuffer* buffer)
{
    BufferFieldReader in(buffer);
    visible = in.Bool();
    // The pointer lists here and below must keep the order of the value lists in Serialise;
    // swapping two names would exchange their values without any read failing.
    for (float* f : {&viewX, &viewY, &viewW, &viewH}) *f = float(in.S32());
    for (int32_t* n : {&portX, &portY, &portW, &portH}) *n = in.S32();
    angle = in.F32();
    for (int32_t* n : {&borderH, &borderV, &speedH, &speedV, &object, &surfaceId, &cameraId}) *n = in.S32();
    return in.Ok();
}

void RTile::Serialise(IBuffer* buffer) const
{
    // Fourteen four-byte fields, the 56 bytes of kTileRecordBytes that CRoom::DeSerialise checks
    // the tile count with.
    BufferFieldWriter out(buffer);
    out.F32(x);
    out.F32(y);
    out.S32(index);
    for (int32_t n : {xo, yo, w, h}) out.S32(n);
    out.F32(depth);
    out.S32(id);
    out.F32(xscale);
    out.F32(yscale);
    out.S32(blend);
    out.F32(alpha);
    out.Bool(visible);
}

bool RTile::DeSerialise(IBuffer* buffer)
{
    BufferFieldReader in(buffer);
    x = in.F32();
    y = in.F32();
    index = in.S32();
    for (int32_t* n : {&xo, &yo, &w, &h}) *n = in.S32();
    depth = in.F32();
    id = in.S32();
    xscale = in.F32();
    yscale = in.F32();
    blend = in.S32();
    alpha = in.F32();
    visible = in.Bool();
    return in.Ok();
}

// Unlike CBackHV, this record has no position or scroll speed; the layer saves its own offsets and
// speeds.
void CBackHV2::Serialise(IBuffer* buffer) const
{
    BufferFieldWriter out(buffer);
    out.Bool(visible);
    out.Bool(foreground);
    out.S32(index);
    out.Bool(htiled);
    out.Bool(vtiled);
    out.F32(xscale);
    out.F32(yscale);
    out.Bool(stretch);
    out.S32(blend);
    out.F32(alpha);
    out.F32(imageIndex);
    out.F32(imageSpeed);
    out.S32(speedType);
}

bool CBackHV2::DeSerialise(IBuffer* buffer)
{
    BufferFieldReader in(buffer);
    visible = in.Bool();
    foreground = in.Bool();
    index = in.S32();
    htiled = in.Bool();
    vtiled = in.Bool();
    xscale = in.F32();
    yscale = in.F32();
    stretch = in.Bool();
    blend = in.S32();
    alpha = in.F32();
    imageIndex = in.F32();
    imageSpeed = in.F32();
    speedType = in.S32();
    return in.Ok();
}

// ---------------------------------------------------------------------------
// Layers

void CLayer::Serialize(IBuffer* buffer)
{
    // Writes the layer's own fields, then four counted groups: backgrounds, tile maps, sprites,
    // tiles. The groups carry no kind marker, so their order is the only thing telling them apart,
    // and elements of another kind are not saved.
    BufferFieldWriter out(buffer);
    out.S32(m_id);
    out.String(m_pName);
    out.S32(m_depth);
    for (float f : {m_xoffset, m_yoffset, m_hspeed, m_vspeed}) out.F32(f);
    out.Bool(m_visible);
    out.Bool(m_dynamic);
    out.S32(SavedInteger(m_beginScript));
    out.S32(SavedInteger(m_endScript));
    out.S32(SavedInteger(m_effect));
    out.S32(m_shaderID);

    out.S32(CountOf<CLayerBackgroundElement>(this));
    EachOf<CLayerBackgroundElement>(this, [&](const CLayerBackgroundElement* e) {
        // An element without a background still writes a default record, because CountOf has
        // already counted it.
        static const CBackHV2 kNone;
        (e->m_pBackground != nullptr ? e->m_pBackground : &kNone)->Serialise(buffer);
    });
    out.S32(CountOf<CLayerTilemapElement>(this));
    EachOf<CLayerTilemapElement>(this, [&](const CLayerTilemapElement* e) { WriteTilemap(out, e); });
    out.S32(CountOf<CLayerSpriteElement>(this));
    EachOf<CLayerSpriteElement>(this, [&](const CLayerSpriteElement* e) { WriteSprite(out, e); });
    out.S32(CountOf<CLayerTileElement>(this));
    EachOf<CLayerTileElement>(this, [&](const CLayerTileElement* e) { WriteTile(out, e); });
}

// Reads one layer and links it into the room. Before the insertion a failure releases the layer;
// after it, the layer and the elements added so far stay with the room, so the caller has to
// discard the room as a whole.
bool CLayerManager::DeSerializeLayer(CRoom* room, IBuffer* buffer)
{
    if (!m_bInitialised) Init();
    // Runtime data is built here only for the room that is running. For another room it waits
    // until AdoptAsRunning.
    const bool running = room == Run_Room;
    BufferFieldReader in(buffer);
    CLayer* layer = m_LayerPool.GetFromPool();
    if (layer == nullptr) return false;
    layer->m_id = in.S32();
    layer->m_pName = in.String();
    layer->m_ownsName = layer->m_pName != nullptr;
    layer->m_depth = in.S32();
    for (float* f : {&layer->m_xoffset, &layer->m_yoffset, &layer->m_hspeed, &layer->m_vspeed}) *f = in.F32();
    layer->m_visible = in.Bool();
    layer->m_dynamic = in.Bool();
    const int32_t begin = in.S32(), end = in.S32(), effect = in.S32();
    layer->m_shaderID = in.S32();
    // Checked before the layer is linked, while it can still be handed back without touching the
    // room.
    if (!in.Ok()) {
        ReleaseLayer(layer);
        return false;
    }
    // One value is reused for all three settings. A method or effect object was saved as -1, so
    // that number is what is set here, not the object.
    RValue value;
    MakeReal(&value, begin);
    layer->SetBeginScript(&value);
    ProvideScriptInstance(value);
    MakeReal(&value, end);
    layer->SetEndScript(&value);
    ProvideScriptInstance(value);
    MakeReal(&value, effect);
    layer->SetEffect(&value);
    // The layer goes in ahead of its elements, since each AddNewElement call below works on this
    // room and layer.
    InsertLayerIntoActiveList(room, layer);

    int32_t count = in.Count(kBackgroundElementBytes, INT32_MAX);
    for (int32_t i = 0; i < count && in.Ok(); ++i) {
        CLayerBackgroundElement* e = GetNewBackgroundElement();
        if (e == nullptr) return false;
        e->m_pBackground = new CBackHV2();
        // Shares the layer's string instead of copying it, so the name must live as long as the
        // element uses it.
        e->m_pName = layer->m_pName;
        // The record reads through a reader of its own, so its failure is passed on to this one.
        // The element is still added below, which leaves it with the layer instead of leaking it.
        if (!e->m_pBackground->DeSerialise(buffer)) in.Fail();
        if (AddNewElement(room, layer, e, running && in.Ok()) < 0) return false;
    }
    count = in.Count(kTilemapElementBytes, INT32_MAX);
    for (int32_t i = 0; i < count && in.Ok(); ++i) {
        CLayerTilemapElement* e = GetNewTilemapElement();
        if (e == nullptr) return false;
        e->m_backgroundIndex = in.S32();
        char* name = in.String();
        // The element gets one of three pointers: null for an empty name, the layer's string when
        // the text is equal, or the kept copy. None of them is the string just read, so that one
        // can be freed at once.
        e->m_pName = name == nullptr || name[0] == '\0'                                         ? nullptr
                     : layer->m_pName != nullptr && std::strcmp(name, layer->m_pName) == 0 ? layer->m_pName
                                                                                            : KeptName(name);
        ZTFree(name);
        e->m_x = in.F32();
        e->m_y = in.F32();
        const int32_t width = in.S32(), height = in.S32();
        e->m_animationFrame = in.F32();
        // Added before the cells are read, so that a failure below leaves the element with its
        // layer. Building runtime data is put off because the map has no cells yet.
        if (AddNewElement(room, layer, e, false) < 0) return false;
        const uint64_t cells = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
        // The cell limit is tested before the byte size is worked out, which keeps that product
        // small. A 20 by 10 map needs 200 * 4 + 4 = 804 bytes left: its cells and the mask.
        if (!in.Ok() || width < 0 || height < 0 || cells > TILEMAP_MAX_CELLS ||
            int64_t(cells) * 4 + 4 > in.Left()) {
            in.Fail();
            break;
        }
        if (cells > 0) {
            auto* block = static_cast<uint32_t*>(MemoryManager::Alloc(cells * 4, __FILE__, __LINE__, true));
            if (block == nullptr) return false;
            e->m_pTiles = block;
            // Marked as owned before it is filled, so the block belongs to the element from the
            // start.
            e->m_ownsTiles = true;
            for (uint64_t c = 0; c < cells; ++c) block[c] = in.U32();
        }
        // The size is set only once the block exists, so an element never states cells it does not
        // have after a failed check or allocation.
        e->m_mapWidth = width;
        e->m_mapHeight = height;
        e->m_tiledataMask = in.U32();
        // The build put off above, now that cells, size and mask are in place.
        if (running && in.Ok()) BuildElementRuntimeData(room, layer, e);
    }
    count = in.Count(kSpriteElementBytes, INT32_MAX);
    for (int32_t i = 0; i < count && in.Ok(); ++i) {
        CLayerSpriteElement* e = GetNewSpriteElement();
        if (e == nullptr) return false;
        e->m_spriteIndex = in.S32();
        e->m_imageSpeed = in.F32();
        e->m_speedType = in.S32();
        e->m_imageScaleX = in.F32();
        e->m_imageScaleY = in.F32();
        e->m_imageAngle = in.F32();
        // Written with U32 and read with S32; the cast back restores the same 32 bits.
        e->m_imageBlend = uint32_t(in.S32());
        e->m_imageAlpha = in.F32();
        e->m_x = in.F32();
        e->m_y = in.F32();
        e->m_pName = layer->m_pName;
        if (AddNewElement(room, layer, e, running && in.Ok()) < 0) return false;
    }
    count = in.Count(kTileElementBytes, INT32_MAX);
    for (int32_t i = 0; i < count && in.Ok(); ++i) {
        CLayerTileElement* e = GetNewTileElement();
        if (e == nullptr) return false;
        e->m_visible = in.Bool();
        e->m_index = in.S32();
        e->m_x = in.F32();
        e->m_y = in.F32();
        e->m_w = in.S32();
        e->m_h = in.S32();
        e->m_imageScaleX = in.F32();
        e->m_imageScaleY = in.F32();
        e->m_reserved = in.F32();
        e->m_imageBlend = in.U32();
        e->m_imageAlpha = in.F32();
        e->m_xo = in.S32();
        e->m_yo = in.S32();
        e->m_pName = layer->m_pName;
        if (AddNewElement(room, layer, e, running && in.Ok()) < 0) return false;
    }
    // The loops stop on a failed read without returning, so this is where such a failure reaches
    // the caller.
    return in.Ok();
}

// ---------------------------------------------------------------------------
// The room block

bool CRoom::HasPhysicsWorld() const { return m_pPhysicsWorld != nullptr; }

bool CRoom::Serialise(IBuffer* buffer)
{
    // Refused before the first write, so the buffer is left as it was.
    if (m_pPhysicsWorld != nullptr) {
        ZTError("ERROR: game_save unavailable for rooms using physics");
        return false;
    }
    BufferFieldWriter out(buffer);
    out.String(m_pCaption);
    out.S32(m_width);
    out.S32(m_height);
    out.S32(m_speed);
    out.Bool(m_Persistent);
    out.U32(m_colour);
    out.Bool(m_showColour);
    out.String(m_pCreationCodeText);
    // Backgrounds and views are fixed arrays and go without a count; a save only fits a build with
    // the same array lengths.
    for (const CBackHV& b : m_Backgrounds) b.Serialise(buffer);
    out.Bool(m_enableViews);
    for (const CViewHV& v : m_Views) v.Serialise(buffer);
    out.S32(m_numTiles);
    for (int i = 0; i < m_numTiles; ++i) m_Tiles[i].Serialise(buffer);
    out.S32(m_Layers.m_Count);
    for (CLayer* layer = m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext) layer->Serialize(buffer);
    // Active instances first, then deactivated ones. DeSerialise tells the two lists apart by this
    // order alone.
    for (LinkedList<CInstance>* list : {&m_Active, &m_Deactive}) {
        out.S32(list->m_Count);
        for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) i->Serialise(buffer);
    }
    return out.Ok();
}

// Fills the room in the order Serialise writes. Nothing is undone on failure: false leaves a
// partly filled room. Tiles, layers and instances are added to what the room holds, not put in its
// place.
bool CRoom::DeSerialise(IBuffer* buffer, bool current)
{
    BufferFieldReader in(buffer);
    ZTFree(m_pCaption);
    m_pCaption = in.String();
    m_width = in.S32();
    m_height = in.S32();
    m_speed = in.S32();
    m_Persistent = in.Bool();
    m_colour = in.U32();
    m_showColour = in.Bool();
    ZTFree(m_pCreationCodeText);
    m_pCreationCodeText = in.String();
    if (!in.Ok()) return false;
    for (CBackHV& b : m_Backgrounds)
        if (!b.DeSerialise(buffer)) return false;
    m_enableViews = in.Bool();
    for (CViewHV& v : m_Views)
        if (!v.DeSerialise(buffer)) return false;

    const int32_t tiles = in.Count(kTileRecordBytes, INT32_MAX);
    if (tiles > 0) {
        m_Tiles.setLength(tiles);
        for (int32_t i = 0; i < tiles; ++i) {
            // Read into a local first, so a record cut short is not appended.
            RTile tile{};
            if (!tile.DeSerialise(buffer)) return false;
            if (AppendTile(tile) < 0) return false;
        }
    }

    const int32_t layers = in.Count(kLayerRecordBytes, INT32_MAX);
    for (int32_t i = 0; i < layers; ++i)
        if (!CLayerManager::DeSerializeLayer(this, buffer)) return false;

    for (int list = 0; list < 2 && in.Ok(); ++list) {
        const int32_t count = in.Count(kInstanceRecordBytes, INT32_MAX);
        for (int32_t n = 0; n < count; ++n) {
            // Made with a placeholder object at the origin; DeSerialise then fills in the saved
            // state.
            CInstance* instance = CInstance::Alloc(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
            Room_RegisterInstanceWithGC(instance);
            // The list read decides where it is kept; the record keeps that.
            if (list == 0) {
                InsertInstanceByDepth(instance);
            } else {
                // Both flags are set before the record is read, matching the list the instance is
                // put on.
                instance->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED;
                m_Deactive.Add(instance);
            }
            if (!instance->DeSerialise(buffer, current && list == 0)) return false;
            if (list == 0) {
                // Inserted before its depth was known.
                Room_UnlinkInstance(m_Active, instance);
                // The list is kept in depth order, so the instance is placed again now that its
                // saved depth is in.
                InsertInstanceByDepth(instance);
            }
        }
    }
    if (!in.Ok()) return false;
    if (current) AdoptAsRunning(false);
    return true;
}

// Hooks a filled room into the running game: builds missing layer runtime data, then registers
// instances by id, for collision and with their layers. Instances already registered are skipped,
// so a second call does not register them twice.
void CRoom::AdoptAsRunning(bool addToObjects)
{
    if (g_isVarnel)
        for (CLayer* l = m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
            for (CLayerElementBase* e = l->m_Elements.m_pFirst; e != nullptr;) {
                // Taken before the build, so the walk goes on even if building changes the links
                // of this element.
                CLayerElementBase* next = e->m_pNext;
                if (!e->m_bRuntimeDataInitialised) CLayerManager::BuildElementRuntimeData(this, l, e);
                e = next;
            }
    for (LinkedList<CInstance>* list : {&m_Active, &m_Deactive}) {
        for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) {
            // Done ahead of the id check, so with addToObjects set even an instance already in the
            // id table is added to its object.
            if (addToObjects && list == &m_Active && (i->m_instFlags & INSTANCE_FLAG_DEACTIVATED) == 0 &&
                i->m_pObject != nullptr)
                i->m_pObject->AddInstance(i);
            bool known = false;
            // Looks for this very instance, not just its id: a different instance under the same
            // id does not count as known, and the walk goes on along the chain.
            for (HashNode<CInstance>* node = CInstance::ms_ID2Instance.FindNode(i->m_ID); node != nullptr && !known;
                 node = node->m_pNext)
                known = node->m_ID == i->m_ID && node->m_pObj == i;
            if (known) continue;
            CInstance::ms_ID2Instance.Insert(i->m_ID, i);
            // Deactivated instances get an id entry and a layer place but no collision entry.
            if (list == &m_Active) CollisionInsert(i);
            CLayerManager::AddInstance(this, i);
        }
    }
}

// Deletes the room itself, so it must have been made with new and the caller must not touch it
// afterwards. Both lists are marked first because the flags have to be set before the destructor
// runs.
void CRoom::DiscardUnstarted()
{
    DiscardInstances(m_Active);
    DiscardInstances(m_Deactive);
    delete this;
}
