// The room list, the room names and the room order.
#include "Files/Room/Room_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Draw.h"

namespace {

// The room list holds at most this many rooms; a larger count is a damaged file.
constexpr uint32_t kMaxRooms = 1u << 16;

CRoom** s_rooms = nullptr;
char** s_names = nullptr;
int s_count = 0;
int* s_order = nullptr;
int s_orderCount = 0;
int room_maxid = 0;
int room_maxtileid = 0;

// Resizes both lists; rooms beyond the new length are destroyed, new slots are empty.
void Resize(int count)
{
    AssetNames_Changed();
    for (int i = count; i < s_count; ++i) {
        delete s_rooms[i];
        ZTFree(s_names[i]);
    }
    if (count <= 0) {
        MemoryManager::Free(s_rooms);
        MemoryManager::Free(s_names);
        s_rooms = nullptr;
        s_names = nullptr;
        s_count = 0;
        return;
    }
    s_rooms = static_cast<CRoom**>(MemoryManager::ReAlloc(s_rooms, sizeof(CRoom*) * size_t(count), __FILE__, __LINE__));
    s_names = static_cast<char**>(MemoryManager::ReAlloc(s_names, sizeof(char*) * size_t(count), __FILE__, __LINE__));
    for (int i = s_count; i < count; ++i) {
        s_rooms[i] = nullptr;
        s_names[i] = nullptr;
    }
    s_count = count;
}

int Append(CRoom* room, const char* name)
{
    AssetNames_Changed();
    const int index = s_count;
    Resize(s_count + 1);
    s_rooms[index] = room;
    s_names[index] = ZTStrDup(name);
    return index;
}

// A room copy that stays in the room list keeps the cameras cloned for its
// views: no room end may take them.
void KeepViewCameras(CRoom* room)
{
    for (const CViewHV& view : room->m_Views)
        if (view.cameraId >= 0) Camera_SetPersistent(view.cameraId, true);
}

}  // namespace

void Room_Init()
{
    Room_Free();
    Room_ResetDisplay();
}

bool Room_Prepare() { return true; }

namespace {

// A header whose highest ids lie below its rooms' own would hand those ids
// out again to new instances and tiles, which then share them.
void KeepCountersAboveStoredIds(CRoom* room)
{
    const int64_t instances = CRoomStore<ZTRoomInstance>::Count(room->m_pStoredInstances);
    for (int64_t i = 0; i < instances; ++i)
        if (const ZTRoomInstance* r = CRoomStore<ZTRoomInstance>::At(room->m_pStoredInstances, i))
            if (r->id > room_maxid) room_maxid = r->id;
    const int64_t tiles = CRoomStore<ZTRoomTile>::Count(room->m_pStoredTiles);
    for (int64_t i = 0; i < tiles; ++i)
        if (const ZTRoomTile* t = CRoomStore<ZTRoomTile>::At(room->m_pStoredTiles, i))
            if (t->id > room_maxtileid) room_maxtileid = t->id;
}

}  // namespace

bool Room_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    AssetNames_Changed();
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    if (!chunk.Fits() || !chunk.U32(0, count) || count > kMaxRooms || !chunk.HasRecords(4, count, 4)) {
        rel_csol->Output("Error on load\nThe ROOM chunk (%u bytes) does not fit the file\n", length);
        return false;
    }
    Resize(static_cast<int>(count));
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t offset = 0;
        chunk.U32(4 + 4 * j, offset);
        delete s_rooms[j];
        s_rooms[j] = nullptr;
        ZTFree(s_names[j]);
        s_names[j] = nullptr;
        if (offset == 0) continue;
        CRoom* room = new CRoom();
        s_rooms[j] = room;
        if (!room->LoadFromChunk(chunk, offset, nullptr)) {
            rel_csol->Output("Error on load\nRoom %u could not be read\n", j);
            return false;
        }
        s_names[j] = room->m_pName != nullptr ? ZTStrDup(room->m_pName) : nullptr;
        KeepCountersAboveStoredIds(room);
    }
    CameraManager_SetLoadWatermark();
    return true;
}

void Room_Free()
{
    Run_Room = nullptr;
    g_pRunRoomInstances = nullptr;
    Run_Room_FreeAll();
    Resize(0);
    MemoryManager::Free(s_order);
    s_order = nullptr;
    s_orderCount = 0;
}

int CountRooms()
{
    int n = 0;
    for (int i = 0; i < s_count; ++i)
        if (s_rooms[i] != nullptr) ++n;
    return n;
}

int Room_Number() { return s_count; }

bool Room_Exists(int index) { return index >= 0 && index < s_count && s_rooms[index] != nullptr; }

CRoom* Room_Data(int index) { return index >= 0 && index < s_count ? s_rooms[index] : nullptr; }

const char* Room_Name(int index)
{
    if (!Room_Exists(index) || s_names[index] == nullptr) return "<undefined>";
    return s_names[index];
}

int Room_Find(const char* name)
{
    if (name == nullptr) return -1;
    static AssetNameIndex s_index;
    return s_index.Find(name, [](auto add) {
        for (int i = 0; i < s_count; ++i)
            if (s_rooms[i] != nullptr && s_names[i] != nullptr) add(s_names[i], i);
    });
}

int Room_Find(const CRoom* room)
{
    for (int i = 0; i < s_count; ++i)
        if (s_rooms[i] == room) return i;
    return -1;
}

int Room_Add()
{
    char name[32];
    std::snprintf(name, sizeof name, "__newroom%d", s_count);
    CRoom* room = new CRoom();
    room->m_pName = ZTStrDup(name);
    room->CreateWADStorage();
    return Append(room, name);
}

int Room_Duplicate(int index)
{
    if (!Room_Exists(index)) return -1;
    char name[32];
    std::snprintf(name, sizeof name, "__newroom%d", s_count);
    CRoom* source = s_rooms[index];
    CRoom* room = new CRoom();
    room->m_pName = ZTStrDup(name);
    room->m_ownsStorage = true;
    const int at = Append(room, name);
    room->Assign(source, false, false);
    KeepViewCameras(room);
    return at;
}

bool Room_Assign(int destination, int source)
{
    AssetNames_Changed();
    if (!Room_Exists(destination) || !Room_Exists(source)) return false;
    // A room is a copy of itself already; replacing it would free the tables
    // its copy was made from.
    if (destination == source) return true;
    CRoom* room = new CRoom();
    room->m_pName = ZTStrDup(s_names[destination]);
    // Tables the source owns go when the source is replaced in its turn: the
    // copy takes its own.
    room->m_ownsStorage = s_rooms[source]->OwnsStoredTables();
    // A template holds stored records only: its instances are made when the room starts.
    room->Assign(s_rooms[source], false, false);
    KeepViewCameras(room);
    // The copy takes the slot; the replaced room is not used again.
    delete s_rooms[destination];
    s_rooms[destination] = room;
    return true;
}

void Room_LoadOrder(uint8_t* header, uint32_t length, int version)
{
    MemoryManager::Free(s_order);
    s_order = nullptr;
    s_orderCount = 0;
    if (header == nullptr) return;
    uint32_t at = 128;
    if (version <= 7) at = 44;
    else if (version <= 9) at = 100;
    else if (version == 10) at = 104;
    else if (version == 11) at = 112;
    else if (version == 12) at = 120;
    else if (version == 13) at = 124;
    if (length < 4 || at > length - 4) return;
    uint32_t count = 0;
    std::memcpy(&count, header + at, 4);
    if (count > kMaxRooms || count > (length - at - 4) / 4) return;
    if (count == 0) return;
    s_order = static_cast<int*>(MemoryManager::Alloc(sizeof(int) * count, __FILE__, __LINE__, false));
    std::memcpy(s_order, header + at + 4, sizeof(int) * count);
    s_orderCount = static_cast<int>(count);
}

int Room_OrderCount() { return s_orderCount; }
int Room_First() { return s_orderCount > 0 ? s_order[0] : -1; }
int Room_Last() { return s_orderCount > 0 ? s_order[s_orderCount - 1] : -1; }

int Room_Previous(int room)
{
    if (s_orderCount < 2) return -1;
    int i = 1;
    while (i < s_orderCount - 1 && s_order[i] != room) ++i;
    return s_order[i - 1];
}

int Room_Next(int room)
{
    if (s_orderCount < 2) return -1;
    int i = s_orderCount - 2;
    while (i > 0 && s_order[i] != room) --i;
    return s_order[i + 1];
}

// The counters only grow from 0 up: a negative one (a damaged header) would
// hand out -1, which stands for no id left.
int Room_Get_maxid() { return room_maxid; }
void Room_Set_maxid(int id) { room_maxid = id < 0 ? 0 : id; }
int Room_Get_maxtileid() { return room_maxtileid; }
void Room_Set_maxtileid(int id) { room_maxtileid = id < 0 ? 0 : id; }

void Room_KeepCountersAboveStoredIds()
{
    for (int i = 0; i < s_count; ++i)
        if (s_rooms[i] != nullptr) KeepCountersAboveStoredIds(s_rooms[i]);
}

int Room_NextInstanceId() { return room_maxid < INT32_MAX ? ++room_maxid : -1; }
int Room_NextTileId() { return room_maxtileid < INT32_MAX ? ++room_maxtileid : -1; }

void FINALIZE_Room_Main()
{
    Room_Free();
    Cursor_Subimage = 0;
}
