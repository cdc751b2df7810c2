// The data-structure built-ins and the id tables: one table per kind, a
// structure's id being its index there. A create takes the first empty slot,
// else appends; a full table grows by 16 slots; the number of ids in use
// never shrinks.
#pragma once

#include <cstdint>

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
};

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
// The map table; the map unit fills it.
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

// --- services of the map unit (maps come with their own unit)
// Destroys the live map of id with its nested structures and empties its slot,
// unless a nested destroy reached it already.
void DS_DestroyNestedMap(int id);
// ds_map_destroy for every map id, at game end.
void DS_DestroyAllMaps();
// MarkOnlyChildren4GC of every live map.
void DS_MarkAllMaps(unsigned* bits, int numSlots);
// The map rows of the registry, between the list and the priority-queue rows.
void InitDsMapFunctions();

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
void ZTHVL_ds_grid_set(int id, int x, int y, const ZTRValue& value);
ZTRValue& ZTHVL_ds_grid_get(ZTRValue& result, int id, int x, int y);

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
}
