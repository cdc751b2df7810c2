// The data-structure built-ins and the id tables: one table per kind, a
// structure's id being its index there. A create takes the first empty slot,
// else appends; a full table grows by 16 slots; the number of ids in use
// never shrinks.
#pragma once

#include <cstdint>

#include "Platform/FreeIds.h"

struct RValue;
struct ZTRValue;
class CInstance;
class ZTObjectBase;
class CDS_Stack;
class CDS_Queue;
class CDS_List;
class CDS_Priority;
class CDS_Grid;
class CDS_Map;

template <typename T> struct DSTable {
    int32_t m_capacity = 0;
    T** m_slots = nullptr;
    // Slots of storage, all null past the capacity: the capacity grows by 16
    // slots at a time and the storage ahead of it, so that growing seldom copies.
    int32_t m_allocated = 0;
    // No slot below this one is empty: a create searches from here.
    int32_t m_lowestFree = 0;
    // Marks every empty slot below the used count, so that a create finds
    // the lowest without walking the taken ones.
    FreeIds m_free;

    // Empties the slot of id (below the used count) and hands back what it held.
    // Every emptying goes through here, so that m_lowestFree and m_free stay true.
    T* Vacate(int id)
    {
        T* structure = m_slots[id];
        m_slots[id] = nullptr;
        if (id < m_lowestFree) m_lowestFree = id;
        m_free.Mark(id);
        return structure;
    }
};

// The structure of a live id, or null.
template <typename T> inline T* DS_Find(const DSTable<T>& table, int32_t used, int id)
{
    return id >= 0 && id < used ? table.m_slots[id] : nullptr;
}

namespace Function_Data_Structures {
extern DSTable<CDS_Stack> thestacks;
extern int32_t stacknumb;
extern DSTable<CDS_Queue> thequeues;
extern int32_t queuenumb;
extern DSTable<CDS_Priority> theprio;
extern int32_t prionumb;
extern DSTable<CDS_Grid> thegrids;
extern int32_t gridnumb;
}  // namespace Function_Data_Structures

extern DSTable<CDS_List> thelists;
extern int32_t listnumb;
extern DSTable<CDS_Map> themaps;
extern int32_t mapnumb;

// Registers the data-structure built-ins in their fixed order.
void InitDataStructuresFunctions();
// Binds ds_grid_set and ds_grid_get to their validating (true) or fast handlers.
void Setup_SetupDataStructureFunctions(bool checked);
// Frees every structure at game end; the id counts stay.
void FreeAllDataStructures();

// --- table access for the collector, the debugger and the diagnostics
CDS_Stack** GetTheStacks(int& count);
CDS_Queue** GetTheQueues(int& count);
CDS_Priority** GetThePriorityQueues(int& count);
CDS_Grid** GetTheGrids(int& count);
CDS_List** GetTheLists(int& count);
// Live structures of a kind; highest = last live id (-1 when none), count = ids in use.
int CountDsStackEntries(int& highest, int& count);
int CountDsQueueEntries(int& highest, int& count);
int CountDsListEntries(int& highest, int& count);
int CountDsPrioEntries(int& highest, int& count);
int CountDsGridEntries(int& highest, int& count);
// The id a new list takes (appending a slot when needed); the caller stores the list there.
int FindFreeDsListIndex();
// Under "DsMutex", marks the objects held by every live structure, one level
// (the collector's whole-table pass).
void DS_MarkOnlyChildren(unsigned* bits, int numSlots);

// --- maps: the runner's helpers, callable from any thread (each takes "DsMutex")
CDS_Map** GetTheMaps(int& count);
// Reads the table without the lock (the debug-event built-in, main thread).
int CountDsMapEntries(int& highest, int& count);
// Under "DsMutex": the id a new map takes (appending a slot when needed); the
// caller stores the map there.
int FindFreeDsMapIndex();
// The map of a live id, looked up under "DsMutex"; null otherwise.
CDS_Map* GetDsMap(int id);
// count triples (key text, number, value text or null): a new map holding
// each key with the text, or with the number when the text is null; its id.
int CreateDsMap(int count, ...);
// False for a null key or a map that does not exist; else true (also when
// the key was already there, which keeps its value).
bool AddToDsMap(int id, const char* key, double value);
bool AddToDsMap(int id, const char* key, const char* value);
bool AddBoolToDsMap(int id, const char* key, bool value);
// As ds_map_destroy and ds_list_destroy.
void DestroyDsMap(int id);
void DestroyDsList(int id);
// Under "DsMutex", Add into a live map; whether it added.
bool F_DsMapAdd_Internal(int id, const char* key, double value);
bool F_DsMapAdd_Internal(int id, const char* key, int64_t value);
bool F_DsMapAdd_Internal(int id, const char* key, RValue* value);
bool F_DsMapAdd_Internal(int id, const char* key, const char* value);
bool F_DsMapAdd_Internal(int id, double key, double value);
bool F_DsMapAdd_Internal(int id, double key, const char* value);

// --- engine functions
CDS_List* F_DsListGetCDS(int id);
int F_DsListSize_Internal(int id);
int DsQueueCreate();
void DsQueueEnqueue(int id, int count, ...);
void DsQueueEnqueuePtr(int id, int count, ...);
void DsQueueDequeue(int id, RValue& out);
int DsQueueSize(int id);
void DsQueueClear(int id);

// --- compiled-code fast paths
int ZTHVL_ds_stack_create();
void ZTHVL_ds_stack_push(int argc, ZTRValue** args);
// The popped value, valid until the next pop; undefined when empty or on a bad id.
ZTRValue& ZTHVL_ds_stack_pop(int id);
int ZTHVL_ds_grid_create(int width, int height);
// (ds_grid_set and ds_grid_get: Function_DS_Grid.h.)
// Add into a live map under "DsMutex"; a bad id is reported, and gives false.
bool ZTHVL_ds_map_add(int id, const ZTRValue& key, const ZTRValue& value);

// --- functions exported to native extensions under their plain names
extern "C" {
int dsListCreate();
void dsListClear(int id);
void dsListAddInt(int id, int value);
void dsListAddInt64(int id, int64_t value);
void dsListAddDouble(int id, double value);
void dsListAddString(int id, const char* text);
void dsListAddMap(int id, int mapId);
const char* dsListGetValueString(int id, int position);
double dsListGetValueDouble(int id, int position);
int dsListGetSize(int id);
int dsMapCreate();
void dsMapClear(int id);
void dsMapAddInt(int id, const char* key, int value);
void dsMapAddDouble(int id, const char* key, double value);
void dsMapAddInt64(int id, const char* key, int64_t value);
void dsMapAddString(int id, const char* key, const char* value);
void dsMapAddPtr(int id, const char* key, void* value);
void dsMapAddList(int id, const char* key, int listId);
void dsMapAddRValue(int id, const char* key, RValue* value);
}
