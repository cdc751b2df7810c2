// The room object: defaults, reading a room record of the game data,
// copying a room (the running copy of a template, duplicates), its own
// storage record and its destruction.
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"

#include <cstdint>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "sequences/Sequence_Manager.h"

namespace {

// Bucket count that ResetMap writes into all three lookup maps. It equals 2 to the power 7, and 7
// is the last template argument of their CHashMap types, so the two numbers belong together.
constexpr int kMapBuckets = 128;
// Lists inside a room record hold at most this many entries; more is a damaged file.
constexpr uint32_t kMaxRoomList = 1u << 20;

// Words at file offsets, checked against the image.
class RecordReader {
public:
    // Keeps only a reference, so the chunk has to outlive the reader.
    explicit RecordReader(const CWadChunk& chunk) : m_chunk(chunk) {}

    // count words at offset inside this chunk: a room's records, lists and
    // tables all lie in the chunk that holds the room.
    bool Has(uint64_t offset, uint64_t words) const
    {
        // The first test must come before the subtraction, because the offsets are unsigned: with
        // a chunk starting at 1000, offset 996 would wrap to a huge number instead of -4. The 4 is
        // the size of a word in bytes.
        return offset >= m_chunk.Start() && m_chunk.HasRecords(offset - m_chunk.Start(), words, 4);
    }
    bool U32(uint64_t offset, uint32_t& out) const
    {
        // On failure out is left untouched, which is why callers preset it to 0. The copy through
        // memcpy also works for an offset that is not a multiple of 4.
        if (!Has(offset, 1)) return false;
        std::memcpy(&out, m_chunk.ImageAt(static_cast<uint32_t>(offset)), 4);
        return true;
    }
    bool I32(uint64_t offset, int32_t& out) const
    {
        uint32_t v = 0;
        if (!U32(offset, v)) return false;
        out = static_cast<int32_t>(v);
        return true;
    }
    bool F32(uint64_t offset, float& out) const
    {
        uint32_t v = 0;
        if (!U32(offset, v)) return false;
        std::memcpy(&out, &v, 4);
        return true;
    }
    // A list {count, count offsets}; count is capped.
    bool List(uint32_t offset, uint32_t& count) const
    {
        count = 0;
        // Offset 0 stands for an absent list and succeeds with count 0.
        if (offset == 0) return true;
        // Success covers the offset table as well: for a list at 100 with count 3, the words from
        // 104 to 115 must lie in the chunk. Callers can therefore read each entry offset without
        // testing the result again. The offset is widened first so that adding 4 cannot wrap. What
        // an entry points at is not checked here.
        return U32(offset, count) && count <= kMaxRoomList && Has(uint64_t(offset) + 4, count);
    }
    // count words at offset, aligned, all inside this chunk (they may be patched).
    bool InChunk(uint32_t offset, uint32_t words) const
    {
        // Records used in place through a struct pointer need this 4-byte alignment; words fetched
        // through U32 do not.
        return (offset & 3) == 0 && Has(offset, words);
    }

    const CWadChunk& m_chunk;
};

// Returns false in every case, so a loader can report and fail in one statement.
bool Damaged(const char* what, uint32_t record)
{
    rel_csol->Output("Error on load\nRoom record at %u: %s lies outside the file\n", record, what);
    return false;
}

// Frees just the bucket block before Init sets the map up again; the layers or elements its
// entries pointed at are not deleted here.
void ResetMap(CLayerMap& map) { map.m_curSize = kMapBuckets; MemoryManager::Free(map.m_elements); map.Init(); }
void ResetMap(CLayerElementMap& map) { map.m_curSize = kMapBuckets; MemoryManager::Free(map.m_elements); map.Init(); }
void ResetMap(CLayerInstanceMap& map) { map.m_curSize = kMapBuckets; MemoryManager::Free(map.m_elements); map.Init(); }

// Scale 1, angle 0, white and opaque: drawing may take the plain path.
void UpdatePlainFlag(CInstance* i)
{
    // The comparisons are exact, so a scale of 0.999 already counts as transformed. Image index
    // and speed play no part.
    const bool plain = i->m_imageScaleX == 1.0f && i->m_imageScaleY == 1.0f && i->m_imageAngle == 0.0f &&
                       i->m_imageBlend == 0xFFFFFF && i->m_imageAlpha == 1.0f;
    // The flag is both set and cleared, so the function can be run again after any of the five
    // values changes.
    if (plain) i->m_instFlags |= INSTANCE_FLAG_UNTRANSFORMED;
    else i->m_instFlags &= ~INSTANCE_FLAG_UNTRANSFORMED;
}

// Tells whether a persistent instance already holds this id. InstantiateStored asks before making
// an instance, so that one carried in from another room is not created a second time.
bool IsCarried(int id)
{
    for (int i = 0; i < persnumb; ++i)
        if (persinst[i] != nullptr && persinst[i]->m_ID == id) return true;
    return false;
}

// A gravity word of the file truncated to int; a word that is not a number
// is 0 and one beyond the int range stops at its end, so every file's value
// converts defined.
int32_t GravityFromFile(float gravity)
{
    // NaN is the one value that differs from itself.
    if (!(gravity == gravity)) return 0;
    if (gravity <= -2147483648.0f) return INT32_MIN;
    // INT32_MAX has no exact float; the nearest is 2147483648, one past the range. Hence the test
    // is against that value with >=, and everything below it converts.
    if (gravity >= 2147483648.0f) return INT32_MAX;
    // Truncates toward zero: 9.8 becomes 9 and -0.5 becomes 0.
    return static_cast<int32_t>(gravity);
}

}  // namespace

// ---------------------------------------------------------------------------
// Small tables

template <typename R> void* CRoomStore<R>::Make(int64_t count, bool ownRecords)
{
    // Offset of the first owned record, behind the count and the pointers. With 8-byte pointers, a
    // table of 3 owned tiles takes 8 + 24 + 3 * 48 = 176 bytes. As it is one block, a single Free
    // releases all of it.
    const size_t pointers = sizeof(int64_t) + sizeof(R*) * static_cast<size_t>(count);
    const size_t bytes = pointers + (ownRecords ? sizeof(R) * static_cast<size_t>(count) : 0);
    void* table = MemoryManager::Alloc(bytes, __FILE__, __LINE__, true);
    if (table == nullptr) return nullptr;
    *static_cast<int64_t*>(table) = count;
    if (ownRecords) {
        R* records = reinterpret_cast<R*>(static_cast<uint8_t*>(table) + pointers);
        // Aiming each pointer at its record lets readers use At in the same way for owned records
        // and for records in the image. Without owned records the pointers stay null until the
        // loader fills them.
        for (int64_t i = 0; i < count; ++i) Items(table)[i] = records + i;
    }
    return table;
}

template <typename R> void* CRoomStore<R>::Copy(void* source, int64_t extra)
{
    // Count gives 0 for a null source, so the result is then a table with just the extra records.
    const int64_t count = Count(source);
    void* table = Make(count + extra, true);
    if (table == nullptr) return nullptr;
    for (int64_t i = 0; i < count; ++i) {
        const R* from = At(source, i);
        // The record itself is copied, not the pointer, so later changes to this table do not
        // reach the source. For a null entry the space behind the pointers stays reserved but no
        // pointer leads to it.
        if (from != nullptr) *At(table, i) = *from;
        else Items(table)[i] = nullptr;
    }
    return table;
}

// The bodies of Make and Copy are in this .cpp, so other files can link them just for the types
// instantiated here. A new record type needs its own line.
template struct CRoomStore<ZTRoomInstance>;
template struct CRoomStore<ZTRoomTile>;

bool CRoomIdList::Contains(int32_t id) const
{
    for (int32_t i = 0; i < m_count; ++i)
        if (m_pItems[i] == id) return true;
    return false;
}

void CRoomIdList::Append(int32_t id)
{
    // Capacity runs 0, 1, 2, 4, 8. Duplicates are not filtered: an id appended twice is stored
    // twice.
    if (m_count >= m_capacity) {
        const int32_t capacity = m_capacity > 0 ? m_capacity * 2 : 1;
        auto* grown = static_cast<int32_t*>(
            MemoryManager::ReAlloc(m_pItems, sizeof(int32_t) * static_cast<size_t>(capacity), __FILE__, __LINE__));
        // When the block cannot grow, the id is dropped and the list keeps its old items and
        // capacity.
        if (grown == nullptr) return;
        m_pItems = grown;
        m_capacity = capacity;
    }
    m_pItems[m_count++] = id;
}

void CRoomIdList::Remove(int32_t id)
{
    // Removes the first match only and does not keep the order: taking 5 out of {5, 7, 9} leaves
    // {9, 7}. An id that is not in the list changes nothing.
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_pItems[i] == id) {
            m_pItems[i] = m_pItems[--m_count];
            return;
        }
    }
}

void CRoomIdList::Free()
{
    MemoryManager::Free(m_pItems);
    m_pItems = nullptr;
    // With capacity back at 0 the list can be used again; the next Append starts a new block.
    m_count = m_capacity = 0;
}

void Room_UnlinkInstance(LinkedList<CInstance>& list, CInstance* instance)
{
    // The list needs the links to take the instance out, so they are cleared afterwards. A caller
    // walking the list must fetch m_pNext before calling this.
    list.Remove(instance);
    instance->m_pNext = instance->m_pPrev = nullptr;
}

void Room_RegisterInstanceWithGC(CInstance* instance)
{
    // Does nothing while the collector is off or for a null instance; the release function below
    // has the same test.
    if (g_fGarbageCollection && instance != nullptr) AddGlobalObject(instance);
}

void Room_ReleaseInstanceFromGC(CInstance* instance)
{
    if (g_fGarbageCollection && instance != nullptr) RemoveGlobalObject(instance);
}

// ---------------------------------------------------------------------------
// Construction, defaults, destruction

CRoom::CRoom()
    : m_lastTile(-1),
      m_pCaption(nullptr),
      m_speed(30),
      m_width(640),
      m_height(480),
      m_colour(0xC0C0C0),
      m_showColour(true),
      m_enableViews(false),
      m_clearViewBackground(false),
      m_clearDisplayBuffer(false),
      m_pCreationCodeText(nullptr),
      m_pCreationCode(nullptr),
      m_physics(false),
      m_gravityX(0),
      m_gravityY(0),
      m_pixelsToMetres(0.1f),
      m_pCreatedIds(nullptr),
      m_createdCount(0),
      m_pRecord(nullptr),
      m_pLoaderData(nullptr),
      m_pPhysicsWorld(nullptr),
      m_numTiles(0),
      m_pStoredTiles(nullptr),
      m_pStoredInstances(nullptr),
      m_pName(nullptr),
      m_ownsStorage(false),
      m_pLastElementLookedUp(nullptr),
      m_ownsInstanceTable(false),
      m_ownsTileTable(false)
{
    // Clear frees the strings, tables and id block it finds, so the initialisers above must
    // already have set those pointers to null and the ownership flags to false.
    Clear();
}

void CRoom::FreeStorageTables()
{
    // The ownership flags decide what is freed. A table or record that belongs to another room or
    // to the game data image is only forgotten.
    if (m_ownsInstanceTable) MemoryManager::Free(m_pStoredInstances);
    if (m_ownsTileTable) MemoryManager::Free(m_pStoredTiles);
    m_pStoredInstances = m_pStoredTiles = nullptr;
    m_ownsInstanceTable = m_ownsTileTable = false;
    // m_ownsStorage itself keeps its value. A room with its own storage therefore still counts as
    // one after Clear, and Assign then builds it a new record.
    if (m_ownsStorage) MemoryManager::Free(m_pRecord);
    m_pRecord = nullptr;
}

void CRoom::Clear()
{
    // Brings the room back to its defaults and empties it. The name, the creation code pointer,
    // the gravity values and the physics world are not reset in this function; the destructor
    // deletes the world separately.
    FreeStorageTables();
    ZTFree(m_pCaption);
    m_pCaption = nullptr;
    ZTFree(m_pCreationCodeText);
    m_pCreationCodeText = nullptr;
    m_width = 640;
    m_height = 480;
    m_speed = 30;
    m_Persistent = false;
    m_colour = 0xC0C0C0;
    m_showColour = true;
    m_physics = false;
    for (CBackHV& b : m_Backgrounds) b = CBackHV();
    for (CViewHV& v : m_Views) {
        const int32_t surface = v.surfaceId;
        const int32_t camera = v.cameraId;
        v = CViewHV();
        v.surfaceId = surface;
        // Without g_isVarnel the slot keeps its camera id across the reset; with it the id falls
        // back to -1.
        if (!g_isVarnel) v.cameraId = camera;
    }
    m_enableViews = m_clearViewBackground = m_clearDisplayBuffer = false;
    ClearInstances();
    ClearDeactiveInstances();
    MemoryManager::Free(m_pCreatedIds);
    m_pCreatedIds = nullptr;
    m_createdCount = 0;
    m_Tiles.setLength(0);
    m_numTiles = 0;
    m_lastTile = -1;
    CLayerManager::CleanRoomLayers(this);
    // Only the count is reset, so the block is reused by the next Append; the destructor frees it.
    m_SeqInstances.m_count = 0;
    RebuildTree(true);
}

CRoom::~CRoom()
{
    // Clean-up events and the tree rebuild inside Clear must work on this room, so it poses as the
    // running one until the end of the destructor.
    CRoom* saved = Run_Room;
    Run_Room = this;
    if (g_isVarnel) {
        constexpr uint32_t kSkip = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PERSISTENT;
        for (CInstance* i = m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if ((i->m_instFlags & kSkip) != 0) continue;
            // Set before the event runs, so the event's code already sees the instance as being
            // destroyed.
            i->m_instFlags |= INSTANCE_FLAG_DESTROY_STARTED;
            Perform_Event(i, i, EVENT_CLEAN_UP, 0);
        }
        // DEACTIVATED is left out of this mask: on this list it is no reason to skip an instance,
        // and those also get their clean-up event.
        constexpr uint32_t kSkipDeactive = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_PERSISTENT;
        for (CInstance* i = m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) {
            if ((i->m_instFlags & kSkipDeactive) != 0) continue;
            i->m_instFlags |= INSTANCE_FLAG_DESTROY_STARTED;
            Perform_Event(i, i, EVENT_CLEAN_UP, 0);
        }
    }
    // Carried instances leave in every mode: clearing the room would free them.
    for (int n = 0; n < persnumb; ++n) {
        CInstance* carried = persinst[n];
        if (carried == nullptr) continue;
        for (CInstance* i = m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if (i == carried) {
                // The removal changes the list being walked, so the loop ends here instead of
                // following the links of an instance that has left.
                RemovePersistentInstance(carried);
                break;
            }
        }
    }
    Clear();
    // The world is deleted after Clear, when the instances that may have bodies in it are gone.
    SetPhysicsWorld(nullptr);
    m_SeqInstances.Free();
    m_EffectLayerIDs.Free();
    m_Active.m_pFirst = m_Active.m_pLast = nullptr;
    m_Active.m_Count = 0;
    m_Deactive.m_pFirst = m_Deactive.m_pLast = nullptr;
    m_Deactive.m_Count = 0;
    // The layers went with Clear; the list only forgets them.
    m_Layers.m_pFirst = m_Layers.m_pLast = nullptr;
    m_Layers.m_Count = 0;
    ZTFree(m_pName);
    m_pName = nullptr;
    // If the running room is the one being destroyed, no room is running afterwards; restoring the
    // saved pointer would leave it aimed at freed memory.
    Run_Room = saved == this ? nullptr : saved;
    // Clearing rebuilt the collision tree from this room; a room that is not
    // the running one leaves the tree to the running room's instances.
    if (Run_Room != nullptr) RebuildTree(true);
}

void CRoom::SetPhysicsWorld(CPhysicsWorld* world)
{
    // The room takes ownership of the world. It must not have one yet, so replacing a world takes
    // two calls, first with null and then with the new one, as Assign does.
    if (world != nullptr) {
        ZT_ASSERT(m_pPhysicsWorld == nullptr);
        m_pPhysicsWorld = world;
        return;
    }
    delete m_pPhysicsWorld;
    m_pPhysicsWorld = nullptr;
}

void CRoom::Debug()
{
    dbg_csol->Output("Dump active list\n");
    // The limit of 1000 lines also ends the dump if the list's links run in a circle.
    int lines = 0;
    for (CInstance* i = m_Active.m_pFirst; i != nullptr && lines < 1000; i = i->m_pNext, ++lines)
        dbg_csol->Output("0x%p\t%f\t%s\n", static_cast<void*>(i), static_cast<double>(i->m_depth),
                         Object_Name(i->m_ObjectIndex));
}

// ---------------------------------------------------------------------------
// Reading a record

bool CRoom::LoadFromChunk(const CWadChunk& chunk, uint32_t record, void* data)
{
    // The room is emptied first and then filled step by step. A false return further down leaves
    // it with whatever was read up to that point, so the result has to be checked before the room
    // is used.
    Clear();
    ResetMap(m_LayerLookup);
    ResetMap(m_ElementLookup);
    ResetMap(m_InstanceElementLookup);
    // The cached element may belong to the contents just cleared, so it goes together with the
    // maps.
    m_pLastElementLookedUp = nullptr;

    const RecordReader file(chunk);
    // The physics words (up to 84) come with version 6 on; the layers and
    // sequences words only with the flags that announce them.
    uint32_t flags = 0;
    // The flags are word 9 of the record, at byte 36. They are read before the rest because they
    // decide how long the record is.
    if ((record & 3) != 0 || !file.U32(uint64_t(record) + 36, flags)) return Damaged("the record", record);
    // 14 words end with tiles, 22 with pixelsToMetres, 23 with layers and 24 with sequences. Flags
    // of 0x20001 give 23 words, or 92 bytes. The whole flags word is compared as a number, so a
    // higher bit passes these tests too.
    uint32_t words = g_wadVersion > 5 ? 22 : 14;
    if (flags >= 0x20000) words = 23;
    if (flags >= 0x30000) words = 24;
    if (!file.Has(record, words)) return Damaged("the record", record);
    // Points into the image rather than at a copy, so writes through m_pRecord change the loaded
    // game data.
    m_pRecord = reinterpret_cast<ZTRoom*>(chunk.ImageAt(record));
    m_pLoaderData = data;

    // Starts from zeros and copies just the words the record has. Fields beyond a short record
    // read as 0, and reading the full struct could run past the chunk.
    const ZTRoom r = [&] {
        ZTRoom copy{};
        std::memcpy(&copy, m_pRecord, size_t(words) * 4);
        return copy;
    }();
    const char* name = nullptr;
    const char* caption = nullptr;
    // Both texts are checked before either is duplicated. The room keeps its own copies, because
    // Clear and the destructor free them.
    if (!chunk.Text(r.name, name) || !chunk.Text(r.caption, caption)) return Damaged("a name", record);
    m_pName = name != nullptr ? ZTStrDup(name) : nullptr;
    m_pCaption = caption != nullptr ? ZTStrDup(caption) : nullptr;
    m_width = r.width;
    m_height = r.height;
    m_speed = r.speed;
    m_Persistent = r.persistent != 0;
    m_colour = r.colour;
    m_showColour = r.showColour != 0;

    if (g_fCompiledToVM || g_fZTC) {
        m_pCreationCodeText = ZTStrDup("");
        // -1 means that the room has no creation code.
        if (r.creationCode != -1) m_pCreationCode = new CCode(r.creationCode, false);
    }
    m_enableViews = (flags & 1) != 0;
    m_clearViewBackground = (flags & 2) != 0;
    // This bit works the other way round: set means do not clear. Flags of 5 switch views on and
    // leave the display buffer uncleared.
    m_clearDisplayBuffer = (flags & 4) == 0;

    if (g_wadVersion > 5) {
        m_physics = r.physics != 0;
        m_gravityX = GravityFromFile(r.gravityX);
        m_gravityY = GravityFromFile(r.gravityY);
        m_pixelsToMetres = r.pixelsToMetres;
        if (m_physics) {
            // With g_isVarnel the speed is one value for the whole game; otherwise each room
            // brings its own.
            const int speed = g_isVarnel ? static_cast<int>(g_WadGameSpeed) : m_speed;
            CPhysicsWorld* world = PhysicsWorld_Create(m_pixelsToMetres, speed);
            if (world != nullptr) {
                world->SetGravity(static_cast<float>(m_gravityX), static_cast<float>(m_gravityY));
                SetPhysicsWorld(world);
            }
        }
    }

    uint32_t count = 0;
    if (!file.List(r.backgrounds, count)) return Damaged("the background list", record);
    // Entries beyond the eight slots are ignored, and slots without an entry keep the defaults
    // from Clear.
    for (uint32_t i = 0; i < count && i < ROOM_BACKGROUNDS; ++i) {
        uint32_t at = 0;
        file.U32(uint64_t(r.backgrounds) + 4 + 4 * i, at);
        int32_t w[10] = {};
        if (!file.Has(at, 10)) return Damaged("a background", record);
        for (int k = 0; k < 10; ++k) file.I32(uint64_t(at) + 4 * k, w[k]);
        CBackHV& b = m_Backgrounds[i];
        b.visible = w[0] != 0;
        b.foreground = w[1] != 0;
        b.index = w[2];
        b.x = static_cast<float>(w[3]);
        b.y = static_cast<float>(w[4]);
        b.tileH = w[5] != 0;
        b.tileV = w[6] != 0;
        b.hspeed = static_cast<float>(w[7]);
        b.vspeed = static_cast<float>(w[8]);
        b.blend = 0xFFFFFF;
        b.alpha = 1.0f;
        b.xscale = b.yscale = 1.0f;
        int bw = 0, bh = 0;
        // Word 9 asks for stretching over the room: a background 320 wide in a room 640 wide gets
        // xscale 2. This needs m_width and m_height, which were set above. If the size is unknown
        // or zero, the scale stays 1.
        if (w[9] != 0 && Background_GetSize(b.index, &bw, &bh)) {
            if (bw >= 1) b.xscale = static_cast<float>(m_width) / static_cast<float>(bw);
            if (bh > 0) b.yscale = static_cast<float>(m_height) / static_cast<float>(bh);
        }
    }

    if (!file.List(r.views, count)) return Damaged("the view list", record);
    for (uint32_t i = 0; i < count && i < ROOM_VIEWS; ++i) {
        uint32_t at = 0;
        file.U32(uint64_t(r.views) + 4 + 4 * i, at);
        int32_t w[14] = {};
        if (!file.Has(at, 14)) return Damaged("a view", record);
        for (int k = 0; k < 14; ++k) file.I32(uint64_t(at) + 4 * k, w[k]);
        CViewHV& v = m_Views[i];
        v.visible = w[0] != 0;
        v.viewX = static_cast<float>(w[1]);
        v.viewY = static_cast<float>(w[2]);
        v.viewW = static_cast<float>(w[3]);
        v.viewH = static_cast<float>(w[4]);
        v.portX = w[5];
        v.portY = w[6];
        v.portW = w[7];
        v.portH = w[8];
        v.angle = 0.0f;
        v.borderH = w[9];
        v.borderV = w[10];
        v.speedH = w[11];
        v.speedV = w[12];
        v.object = w[13];
        // Comes last because the camera is made from the view's finished values.
        if (g_isVarnel) v.cameraId = CameraManager_CreateCameraFromView(&v);
    }

    // Stored instances: the records stay in the image; their code ids become
    // code-entry indices in place, so they must lie inside this chunk.
    if (!file.List(r.instances, count)) return Damaged("the instance list", record);
    if (count > 0) {
        // Holds pointers only, one for each list entry. An entry with offset 0 stays null but
        // keeps its place, and InstantiateStored skips it.
        m_pStoredInstances = CRoomStore<ZTRoomInstance>::Make(count, false);
        m_ownsInstanceTable = true;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t at = 0;
            file.U32(uint64_t(r.instances) + 4 + 4 * i, at);
            if (at == 0) continue;
            if (!file.InChunk(at, 12)) return Damaged("an instance", record);
            auto* entry = reinterpret_cast<ZTRoomInstance*>(chunk.ImageAt(at));
            CRoomStore<ZTRoomInstance>::Items(m_pStoredInstances)[i] = entry;
            // The patch overwrites the id in the image, so a record may go through this loop only
            // once; a second pass would take the indices for ids.
            entry->creationCode = Code_CreateEntry(entry->creationCode, false);
            entry->preCreateCode = Code_CreateEntry(entry->preCreateCode, false);
        }
    } else if (file.InChunk(record, 14)) {
        // An empty list can still have a non-zero offset. Clearing the word in the image keeps the
        // rule that a non-zero word means stored instances.
        m_pRecord->instances = 0;
    }

    if (!file.List(r.tiles, count)) return Damaged("the tile list", record);
    // Unlike the instance table, this one is made even for an empty list. If the allocation fails,
    // the loop is skipped and the room has no stored tiles.
    m_pStoredTiles = CRoomStore<ZTRoomTile>::Make(count, false);
    m_ownsTileTable = m_pStoredTiles != nullptr;
    for (uint32_t i = 0; i < count && m_pStoredTiles != nullptr; ++i) {
        uint32_t at = 0;
        file.U32(uint64_t(r.tiles) + 4 + 4 * i, at);
        if (at == 0) continue;
        if ((at & 3) != 0 || !file.Has(at, 12)) return Damaged("a tile", record);
        CRoomStore<ZTRoomTile>::Items(m_pStoredTiles)[i] = reinterpret_cast<ZTRoomTile*>(chunk.ImageAt(at));
    }

    if (flags >= 0x20000 && !CLayerManager::BuildRoomLayers(this, chunk, r.layers)) return Damaged("a layer", record);
    if (flags >= 0x30000) {
        // The sequence list is {count, count sequence ids}.
        if (!file.List(r.sequences, count)) return Damaged("the sequence list", record);
        // The header is built here from the checked count, while the ids are read where they lie
        // in the image.
        const ZTRoomSequences list{count, reinterpret_cast<const int32_t*>(chunk.ImageAt(r.sequences + 4))};
        if (count > 0) g_SequenceManager.BuildRoomSequences(this, &list);
    }
    return true;
}

void CRoom::CreateWADStorage()
{
    FreeStorageTables();
    // Set only after the old storage is released. Set earlier, it would make FreeStorageTables
    // free a record that may lie in the image.
    m_ownsStorage = true;
    m_pRecord = static_cast<ZTRoom*>(MemoryManager::Alloc(sizeof(ZTRoom), __FILE__, __LINE__, true));
    m_pRecord->speed = 30;
    // Non-zero words: the room counts as having stored instances and tiles.
    m_pRecord->instances = 1;
    m_pRecord->tiles = 1;
    // An empty table to which tiles can be added later; the instance table stays null, which
    // counts as 0 entries.
    m_pStoredTiles = CRoomStore<ZTRoomTile>::Make(0, true);
    m_ownsTileTable = true;
}

// ---------------------------------------------------------------------------
// Copying

void CRoom::Assign(CRoom* source, bool clearFirst, bool instantiate)
{
    // With a null source and clearFirst set, the call just empties the room.
    if (clearFirst) Clear();
    if (source == nullptr) return;

    ZTFree(m_pCaption);
    m_pCaption = source->m_pCaption != nullptr ? ZTStrDup(source->m_pCaption) : nullptr;
    m_width = source->m_width;
    m_height = source->m_height;
    m_speed = source->m_speed;
    m_Persistent = source->m_Persistent;
    m_colour = source->m_colour;
    m_showColour = source->m_showColour;
    ZTFree(m_pCreationCodeText);
    m_pCreationCodeText = source->m_pCreationCodeText != nullptr ? ZTStrDup(source->m_pCreationCodeText) : nullptr;
    m_pCreationCode = source->m_pCreationCode;
    m_physics = source->m_physics;
    m_gravityX = source->m_gravityX;
    m_gravityY = source->m_gravityY;
    m_pixelsToMetres = source->m_pixelsToMetres;

    for (int i = 0; i < ROOM_BACKGROUNDS; ++i) m_Backgrounds[i] = source->m_Backgrounds[i];
    m_enableViews = source->m_enableViews;
    m_clearViewBackground = source->m_clearViewBackground;
    m_clearDisplayBuffer = source->m_clearDisplayBuffer;
    for (int i = 0; i < ROOM_VIEWS; ++i) {
        // The surface belongs to this room's slot, not to the source's, so it survives the copy.
        // With g_isVarnel the camera is cloned too, so that the two rooms do not move the same
        // one; otherwise the id is taken over as it is.
        const int32_t surface = m_Views[i].surfaceId;
        m_Views[i] = source->m_Views[i];
        m_Views[i].surfaceId = surface;
        if (g_isVarnel)
            m_Views[i].cameraId =
                source->m_Views[i].cameraId >= 0 ? CameraManager_CloneCamera(source->m_Views[i].cameraId) : -1;
    }

    if (source->m_pPhysicsWorld != nullptr) {
        // The old world must go first, since SetPhysicsWorld accepts a new one only when there is
        // none. A source without a world leaves this room's world as it is.
        SetPhysicsWorld(nullptr);
        SetPhysicsWorld(new CPhysicsWorld(source->m_pPhysicsWorld));
    }

    // Must run before InstantiateStored, which looks up the layer of each new instance in this
    // room.
    CLayerManager::DuplicateRoomLayers(this, source);

    if (m_ownsStorage) {
        // A room with its own storage gets full copies of the record tables, so later additions do
        // not reach the source. The release relies on m_ownsStorage still being true, or the old
        // record would not be freed.
        FreeStorageTables();
        m_ownsStorage = true;
        m_pRecord = static_cast<ZTRoom*>(MemoryManager::Alloc(sizeof(ZTRoom), __FILE__, __LINE__, true));
        m_pRecord->speed = source->m_pRecord != nullptr ? source->m_pRecord->speed : 30;
        m_pRecord->instances = 1;
        m_pRecord->tiles = 1;
        m_pStoredInstances = CRoomStore<ZTRoomInstance>::Copy(source->m_pStoredInstances, 0);
        m_ownsInstanceTable = m_pStoredInstances != nullptr;
        m_pStoredTiles = CRoomStore<ZTRoomTile>::Copy(source->m_pStoredTiles, 0);
        m_ownsTileTable = m_pStoredTiles != nullptr;
    } else {
        // A room without its own storage shares the source's record and instance table, so the
        // source must outlive that use. Clearing the ownership flag keeps the shared table from
        // being freed by both rooms.
        if (m_ownsInstanceTable) MemoryManager::Free(m_pStoredInstances);
        m_pRecord = source->m_pRecord;
        m_pLoaderData = source->m_pLoaderData;
        m_pStoredInstances = source->m_pStoredInstances;
        m_ownsInstanceTable = false;
    }

    if (instantiate && source->m_pRecord != nullptr) {
        InstantiateStored(source);
    } else if (!m_ownsStorage) {
        // Without stored records to build from, the source's live tiles are copied instead. A room
        // with its own storage skips this step.
        m_Tiles.setLength(source->m_numTiles);
        for (int i = 0; i < source->m_numTiles; ++i) m_Tiles[i] = source->m_Tiles[i];
        m_numTiles = source->m_numTiles;
    }

    // Live instances of the source become instances of this room.
    for (CInstance* from = source->m_Active.m_pFirst; from != nullptr; from = from->m_pNext) {
        // Starts as a placeholder with the dummy object at 0, 0; Assign then fills it from the
        // original. Insertion comes after that because it sorts by the depth the copy has
        // received. The copy keeps the source's id.
        CInstance* copy = CInstance::Alloc(0.0f, 0.0f, from->m_ID, g_DummyObjectIndex, false);
        copy->Assign(from, true);
        InsertInstanceByDepth(copy);
    }
    for (CInstance* from = source->m_Deactive.m_pFirst; from != nullptr; from = from->m_pNext) {
        CInstance* copy = CInstance::Alloc(0.0f, 0.0f, from->m_ID, g_DummyObjectIndex, false);
        copy->Assign(from, false);
        Room_RegisterInstanceWithGC(copy);
        m_Deactive.Add(copy);
        // Records which of the two lists holds the instance.
        copy->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST;
        CInstance::ms_ID2Instance.Insert(copy->m_ID, copy);
    }
}

void CRoom::InstantiateStored(CRoom* source)
{
    void* instances = source->m_pStoredInstances;
    const int64_t count = CRoomStore<ZTRoomInstance>::Count(instances);
    if (instances != nullptr && count > 0) {
        // Sized for every stored record; skipped ones leave the end unused, so m_createdCount
        // gives the valid length.
        MemoryManager::Free(m_pCreatedIds);
        m_pCreatedIds = static_cast<int32_t*>(
            MemoryManager::Alloc(sizeof(int32_t) * static_cast<size_t>(count), __FILE__, __LINE__, true));
        m_createdCount = 0;
        for (int64_t i = 0; i < count; ++i) {
            const ZTRoomInstance* r = CRoomStore<ZTRoomInstance>::At(instances, i);
            // Skips empty entries, records without an object and instances that a carried one
            // already stands for.
            if (r == nullptr || r->object < 0 || IsCarried(r->id)) continue;
            CInstance* inst = CInstance::Alloc(static_cast<float>(r->x), static_cast<float>(r->y), r->id,
                                               r->object, true);
            inst->m_pCreationCode = Code_GetEntry(r->creationCode);
            inst->m_pPreCreationCode = Code_GetEntry(r->preCreateCode);
            inst->m_imageScaleX = r->xscale;
            inst->m_imageScaleY = r->yscale;
            inst->m_imageSpeed = r->imageSpeed;
            inst->m_imageIndex = static_cast<float>(r->imageIndex);
            inst->m_imageBlend = r->colour & 0xFFFFFF;
            // The colour word is unsigned, so the shift gives 0 to 255: 0x80FFFFFF yields blend
            // 0xFFFFFF and alpha 128 / 255, about 0.5.
            inst->m_imageAlpha = static_cast<float>(r->colour >> 24) / 255.0f;
            inst->m_imageAngle = r->angle;
            // Runs once scale, angle, blend and alpha are all in place, since it tests all of
            // them.
            UpdatePlainFlag(inst);
            Current_Object = r->object;
            inst->RebuildPhysicsBody(this);
            const int layerId = CLayerManager::GetLayerIDForInstance(this, r->id);
            CLayerManager::AddInstanceToLayer(this, CLayerManager::GetLayerFromID(this, layerId), inst);
            Room_RegisterInstanceWithGC(inst);
            InsertInstanceByDepth(inst);
            CInstance::ms_ID2Instance.Insert(inst->m_ID, inst);
            CollisionInsert(inst);
            m_pCreatedIds[m_createdCount++] = r->id;
        }
    }

    void* tiles = source->m_pStoredTiles;
    const int64_t tileCount = CRoomStore<ZTRoomTile>::Count(tiles);
    // Set to 0 first, so a source without stored tiles leaves the room with none.
    m_numTiles = 0;
    // The last test keeps the count times the size of a tile within an int, which also makes the
    // casts to int below exact.
    if (tiles != nullptr && tileCount > 0 && tileCount <= INT32_MAX / static_cast<int>(sizeof(RTile))) {
        m_Tiles.setLength(static_cast<int>(tileCount));
        for (int64_t i = 0; i < tileCount; ++i) {
            const ZTRoomTile* t = CRoomStore<ZTRoomTile>::At(tiles, i);
            RTile& out = m_Tiles[static_cast<int>(i)];
            // A null record still takes up its index, as a zeroed tile that is marked visible, so
            // positions in m_Tiles match those in the stored table.
            out = RTile{};
            if (t != nullptr) {
                out.x = static_cast<float>(t->x);
                out.y = static_cast<float>(t->y);
                out.index = t->background;
                out.xo = t->left;
                out.yo = t->top;
                out.w = t->width;
                out.h = t->height;
                out.depth = static_cast<float>(t->depth);
                out.id = t->id;
                out.xscale = t->xscale;
                out.yscale = t->yscale;
                out.blend = static_cast<int32_t>(t->colour & 0xFFFFFF);
                out.alpha = static_cast<float>(t->colour >> 24) / 255.0f;
            }
            out.visible = true;
        }
        m_numTiles = static_cast<int32_t>(tileCount);
    }
}
