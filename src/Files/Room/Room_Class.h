// Rooms: the template read from the game data and the running copy, with its
// settings, legacy backgrounds and views, its instance lists, legacy tiles,
// the stored instance and tile records, and its layers with their id maps.
#pragma once

#include <cstdint>

#include "Files/Instance/Instance.h"
#include "Files/Platform/cARRAY_STRUCTURE.h"
#include "Platform/CHashMap.h"
#include "Platform/LinkedList.h"

class CCode;
class IBuffer;
class CLayer;
class CLayerElementBase;
class CLayerInstanceElement;
class CPhysicsWorld;
class CWadChunk;

constexpr int ROOM_BACKGROUNDS = 8;
constexpr int ROOM_VIEWS = 8;

// Legacy background slot.
struct CBackHV {
    bool visible = false;
    bool foreground = false;
    int32_t index = -1;
    float x = 0.0f, y = 0.0f;
    bool tileH = true, tileV = true;
    float hspeed = 0.0f, vspeed = 0.0f;
    float xscale = 1.0f, yscale = 1.0f;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;

    void Serialise(IBuffer* buffer) const;
    bool DeSerialise(IBuffer* buffer);
};

// View slot. Clearing a room leaves the surface id alone.
struct CViewHV {
    bool visible = false;
    float viewX = 0.0f, viewY = 0.0f, viewW = 640.0f, viewH = 480.0f;
    int32_t portX = 0, portY = 0, portW = 640, portH = 480;
    float angle = 0.0f;
    int32_t borderH = 32, borderV = 32;
    int32_t speedH = -1, speedV = -1;  // -1: unlimited
    int32_t object = -1;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;

    // The view rectangle is saved as ints, truncated toward zero.
    void Serialise(IBuffer* buffer) const;
    bool DeSerialise(IBuffer* buffer);
};

// Legacy tile of a running room.
struct RTile {
    float x, y;
    int32_t index;
    int32_t xo, yo, w, h;
    float depth;
    int32_t id;
    float xscale, yscale;
    int32_t blend;  // 24 bits
    float alpha;
    bool visible;

    void Serialise(IBuffer* buffer) const;
    bool DeSerialise(IBuffer* buffer);
};

// The room record of the game data, 24 little-endian words; also the shape
// of the record a room made at run time owns.
struct ZTRoom {
    uint32_t name, caption;
    int32_t width, height, speed;
    uint32_t persistent, colour, showColour;
    int32_t creationCode;
    uint32_t flags;
    uint32_t backgrounds, views, instances, tiles;
    uint32_t physics;
    uint32_t unused[4];
    float gravityX, gravityY, pixelsToMetres;
    uint32_t layers;
    uint32_t sequences;
};
static_assert(sizeof(ZTRoom) == 96);

// Stored instance record (the game data's instance entry). Loading replaces
// both code ids by code-entry indices.
struct ZTRoomInstance {
    int32_t x, y;
    int32_t object;
    int32_t id;
    int32_t creationCode;
    float xscale, yscale;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour;  // blend in the low 24 bits, alpha on top
    float angle;
    int32_t preCreateCode;
};
static_assert(sizeof(ZTRoomInstance) == 48);

// Stored tile record (the game data's tile entry).
struct ZTRoomTile {
    int32_t x, y;
    int32_t background;
    int32_t left, top, width, height;
    int32_t depth;
    int32_t id;
    float xscale, yscale;
    uint32_t colour;
};
static_assert(sizeof(ZTRoomTile) == 48);

// A storage table: one memory-manager block holding a 64-bit count, that
// many record pointers (null allowed) and, when the room built the table
// itself, the records right behind the pointers.
template <typename R> struct CRoomStore {
    static int64_t Count(const void* table) { return table != nullptr ? *static_cast<const int64_t*>(table) : 0; }
    static R** Items(void* table) { return reinterpret_cast<R**>(static_cast<int64_t*>(table) + 1); }
    static R* At(void* table, int64_t i) { return Items(table)[i]; }
    // A table of count pointers; with owned records they follow the pointers,
    // zeroed, and each pointer already names its record.
    static void* Make(int64_t count, bool ownRecords);
    // A table owning copies of the source's records (a null pointer stays
    // null), followed by extra zeroed records.
    static void* Copy(void* source, int64_t extra);
};

// Growable int list {items, count, capacity}: capacity starts at 1 and doubles.
struct CRoomIdList {
    int32_t* m_pItems = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;

    bool Contains(int32_t id) const;
    void Append(int32_t id);
    // Moves the last id into the removed one's place.
    void Remove(int32_t id);
    void Free();
};

using CLayerMap = CHashMap<int, CLayer*, 7>;
using CLayerElementMap = CHashMap<int, CLayerElementBase*, 7>;
using CLayerInstanceMap = CHashMap<int, CLayerInstanceElement*, 7>;

// The instance lists (m_Active, m_Deactive) and the persistent flag live in
// the base, which g_pRunRoomInstances names while the room runs.
class CRoom : public SRoomInstanceLists {
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // --- the record and copies
    // Fills the room from the record at file offset record of the chunk's
    // image. False, with a console line, when the record is damaged.
    bool LoadFromChunk(const CWadChunk& chunk, uint32_t record, void* data);
    void Clear();
    void Assign(CRoom* source, bool clearFirst, bool instantiate);
    void CreateWADStorage();
    void Debug();

    // --- instances
    CInstance* AddInstance(float x, float y, int object);
    CInstance* AddInstance(float x, float y, int object, float depth);
    CInstance* AddInstance(float x, float y, CLayer* layer, int object);
    void AddInstance(CInstance* instance);
    // Inserts into the active list after every instance of equal or smaller
    // sorted depth, and records the depth it was sorted by.
    void InsertInstanceByDepth(CInstance* instance);
    void DeleteInstance(CInstance* instance, bool release);
    void RemovePersistentInstance(CInstance* instance);
    void RemoveDeadInstance(CInstance* instance);
    void CleanPersistent();
    void ClearInstances();
    void ClearDeactiveInstances();
    void ClearManagedInstances();
    void RemoveMarked(bool useCurrentFrame);
    void UpdateActive();
    void UpdateLayers();
    void ScrollBackground();

    // --- legacy tiles
    int AddTile(const RTile& tile);
    void ClearTiles();
    int FindTile(int id);
    void DeleteTile(int index);
    void SortTiles();
    void HideTilesDepth(float depth);
    void ShowTilesDepth(float depth);
    void DeleteTilesDepth(float depth);
    void ShiftTilesDepth(float depth, float dx, float dy);
    int FindTileAtDepth(float depth, float x, float y);
    void DeleteTilesAtDepth(float depth, float x, float y);
    void ChangeTilesDepth(float from, float to);

    // --- storage
    int AddInstanceToStorage(float x, float y, int object);
    int AddTileToStorage(int background, int left, int top, int width, int height, float x, float y, float depth,
                         float xscale, float yscale, uint32_t colour);
    void ClearStorageTiles();
    void ClearStorageInstances();
    // Whether a table or record of the storage is this room's own (freed with it).
    bool OwnsStoredTables() const { return m_ownsStorage || m_ownsInstanceTable || m_ownsTileTable; }

    // --- sequence instances and effect layers
    void AddSeqInstance(int id) { m_SeqInstances.Append(id); }
    void RemoveSeqInstance(int id) { m_SeqInstances.Remove(id); }
    void AddEffectLayerID(int id);
    void RemoveEffectLayerID(int id) { m_EffectLayerIDs.Remove(id); }
    void ClearEffectLayerIDs() { m_EffectLayerIDs.m_count = 0; }

    void SetPhysicsWorld(CPhysicsWorld* world);
    bool HasPhysicsWorld() const;

    // --- saved block (Room_Serialise.cpp)
    // False, with the error raised and nothing written, for a room with a physics world.
    bool Serialise(IBuffer* buffer);
    // Reads a block into this new, empty room; false when the block is
    // damaged (the room then holds part of it and is discarded). current
    // also makes the room's elements and instances those of the running room.
    bool DeSerialise(IBuffer* buffer, bool current);
    // What a room read from a saved block needs to run: element run-time
    // data, its instances in the id map, the collision tree and on their
    // layers, and with addToObjects its active ones in their objects' lists.
    void AdoptAsRunning(bool addToObjects);
    // Deletes a room read from a saved block that never ran, running no
    // event of its instances.
    void DiscardUnstarted();

    // --- the record (fields in the specified order)
    int32_t m_lastTile;
    char* m_pCaption;
    int32_t m_speed;
    int32_t m_width, m_height;
    uint32_t m_colour;
    bool m_showColour;
    CBackHV m_Backgrounds[ROOM_BACKGROUNDS];
    bool m_enableViews;
    bool m_clearViewBackground;
    bool m_clearDisplayBuffer;
    CViewHV m_Views[ROOM_VIEWS];
    char* m_pCreationCodeText;  // present (empty) when the game runs compiled code or bytecode
    CCode* m_pCreationCode;     // shared by copies
    bool m_physics;
    int32_t m_gravityX, m_gravityY;
    float m_pixelsToMetres;
    int32_t* m_pCreatedIds;     // ids of the instances Assign made from stored records
    int32_t m_createdCount;
    ZTRoom* m_pRecord;          // in the game data, or the room's own storage record
    void* m_pLoaderData;
    CPhysicsWorld* m_pPhysicsWorld;
    cARRAY_STRUCTURE<RTile> m_Tiles;  // Length is the capacity
    int32_t m_numTiles;
    void* m_pStoredTiles;       // CRoomStore<ZTRoomTile> table
    void* m_pStoredInstances;   // CRoomStore<ZTRoomInstance> table
    char* m_pName;
    bool m_ownsStorage;
    LinkedList<CLayer> m_Layers;  // ascending depth
    CLayerMap m_LayerLookup;
    CLayerElementMap m_ElementLookup;
    CLayerElementBase* m_pLastElementLookedUp;
    CLayerInstanceMap m_InstanceElementLookup;
    CRoomIdList m_SeqInstances;
    CRoomIdList m_EffectLayerIDs;

private:
    bool m_ownsInstanceTable;  // the table blocks are this room's (copies may share them)
    bool m_ownsTileTable;

    void FreeStorageTables();
    void FreeInstanceList(LinkedList<CInstance>& list, bool managedOnly);
    // Appends the tile as it is, id included; its index, or -1 without room.
    int AppendTile(const RTile& tile);
    void InstantiateStored(CRoom* source);
};

// Unlinks an instance from a room list, clearing its links.
void Room_UnlinkInstance(LinkedList<CInstance>& list, CInstance* instance);

// A room keeps its instances alive for the collector while it holds them:
// registering makes an instance a global object, releasing takes it out.
void Room_RegisterInstanceWithGC(CInstance* instance);
void Room_ReleaseInstanceFromGC(CInstance* instance);
