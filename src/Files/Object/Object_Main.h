// Object definitions: the template every instance is made from, its two
// instance lists, and the table of objects by index.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"
#include "Platform/Hash.h"

class CEvent;
class CInstance;
class CObjectHV;
class CWadChunk;

// Object flags (m_Flags).
constexpr uint32_t OBJECT_FLAG_SOLID = 0x1;
constexpr uint32_t OBJECT_FLAG_VISIBLE = 0x2;
constexpr uint32_t OBJECT_FLAG_PERSISTENT = 0x4;
constexpr uint32_t OBJECT_FLAG_COLLISION = 0x8;        // takes part in a collision event
constexpr uint32_t OBJECT_FLAG_COLLISION_ENABLED = 0x10;  // its instances may be filed in the collision tree
constexpr uint32_t OBJECT_FLAG_IN_TREE = 0x20;         // its instances go into the collision tree
constexpr uint32_t OBJECT_FLAG_EXPANDED = 0x40;        // collision events expanded
constexpr uint32_t OBJECT_FLAG_MANAGED = 0x80;

// Node of an object's instance list (memory-manager block).
struct SInstanceListNode {
    SInstanceListNode* m_pNext;
    SInstanceListNode* m_pPrev;
    CInstance* m_pInstance;
};

// List of instance pointers in insertion order; it never owns the instances.
// Every instance it holds is indexed by its address, so removal finds the node
// without walking the list and never reads the instance itself (the list may
// be cleared or removed from after the instance is gone).
struct CObjectInstanceList {
    SInstanceListNode* m_pFirst = nullptr;
    SInstanceListNode* m_pLast = nullptr;
    int32_t m_Count = 0;

    // The first node holding an instance, and how many nodes hold it. The index
    // shrinks as its list empties and is back at its first size once the list
    // is empty, as after Clear.
    struct SNodeRef {
        SInstanceListNode* m_pNode;
        int32_t m_Nodes;
    };
    static constexpr int kIndexStartBits = 3;
    CHashMap<uint64_t, SNodeRef, kIndexStartBits> m_Index;

    CObjectInstanceList() = default;
    ~CObjectInstanceList() { Clear(); }
    CObjectInstanceList(const CObjectInstanceList&) = delete;
    CObjectInstanceList& operator=(const CObjectInstanceList&) = delete;

    // Adds the instance at the end; when no node or index entry can be had it
    // is not listed at all.
    void Append(CInstance* instance);
    // Removes the first node holding the instance; false when none does.
    bool Remove(const CInstance* instance);
    bool Holds(const CInstance* instance) const;
    // Frees every node, leaving the instances alone.
    void Clear();
};

using CEventMap = CHashMap<uint64_t, CEvent*, 3>;
using CObjectChildMap = CHashMap<int, CObjectHV*, 2>;

class CObjectHV {
public:
    explicit CObjectHV(int index);
    ~CObjectHV();
    CObjectHV(const CObjectHV&) = delete;
    CObjectHV& operator=(const CObjectHV&) = delete;

    // Back to a new object's state: visible only, no sprite, mask, parent or
    // name, no instances, no children, no events (its own events are deleted).
    void Clear();
    // Copies the text; an empty or null text leaves no name.
    void SetName(const char* name);
    // Takes ownership of a memory-manager text.
    void SetNameRef(char* name);
    // Frees both instance lists' nodes without touching the instances.
    void ClearInstanceInfo();

    // Reads the object record at file offset record: the fields, the physics
    // block of version 6 and up, and one event per event record with this
    // object as owner. False, with a console line, when the record is damaged.
    bool LoadFromChunk(const CWadChunk& chunk, uint32_t record);

    // --- events
    // The entry of the event map: own, inherited or expanded; null when none.
    CEvent* GetEventRecursive(int type, int sub) const;
    // The entry only when this object defines it.
    CEvent* GetEventDirect(int type, int sub) const;
    // A type outside 0-14 is an internal assertion failure.
    bool HasEventRecursive(int type, int sub) const;
    // Shares every ancestor event whose key this object lacks; the nearest wins.
    void CopyParentEvents();
    // Drops every entry that another object defines.
    void ClearParentEvents();
    // Extends collision events with an object to that object's descendants,
    // and takes the parent's collision entries; once per object.
    void ExpandCollisionEvents();
    // Enters event under (type, c) for each descendant c of other that has no
    // entry yet; an existing entry shields its whole subtree.
    void AddEventForChildrenRecursively(CEvent* event, CObjectHV* other, int type);
    // Puts this object and its descendants' instances into the collision tree.
    void SetInCollisionRecursive();

    // True when object is among this object's ancestors (never itself).
    bool IsDecendentOf(int object) const;
    // Own list, and the with-descendants list of this object and every ancestor.
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);

    char* m_pName;
    CObjectHV* m_pParent;
    CObjectChildMap* m_pChildren;   // direct children by index
    CEventMap* m_pEvents;           // own, inherited and expanded collision events
    float* m_pShapePoints;          // m_PointCount (x, y) pairs, memory manager
    bool m_UsesPhysics;
    bool m_Sensor;
    bool m_Awake;
    bool m_Kinematic;
    int32_t m_Shape;                // 0 circle, 1 box, 2 polygon
    int32_t m_Group;
    float m_Density;
    float m_Restitution;
    float m_LinearDamping;
    float m_AngularDamping;
    float m_Friction;
    int32_t m_PointCount;
    CObjectInstanceList m_Instances;             // own instances, in creation order
    CObjectInstanceList m_InstancesRecursive;    // own instances and those of all descendants
    uint32_t m_Flags;
    int32_t m_SpriteIndex;
    int32_t m_Depth;
    int32_t m_ParentIndex;
    int32_t m_MaskIndex;
    int32_t m_ObjectIndex;

private:
    void DeleteOwnEvents();

    mutable int32_t m_LastEventSlot = -1;   // event map slot of the last key found
};

// --- the object table
extern Hash<CObjectHV>* g_ObjectHash;  // null until Object_Init
extern int32_t g_ObjectNumber;          // the next free object index
extern int32_t g_DummyObjectIndex;      // object of instances that belong to no real object
extern bool g_AnyManagedObject;         // the object chunk holds a managed object
// Moves on with every change of an event map (own, inherited or collision
// entries) and every rebuild of the per-event lists: what a walk found before
// a change is found again after it.
extern uint32_t g_ObjectEventsVersion;

void Object_Init();
// Reads "OBJT": every object, then the parents, inherited and collision events
// and the internal object. False, with a console line, for a damaged chunk or
// a cycle of parents. A table that holds objects already (a second object
// chunk) is emptied first: the later chunk replaces the earlier.
bool Object_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// Prints "Preparing %d objects:\n" to the start-up console; true.
bool Object_Prepare();
// Links parents and children, then folds inherited and collision events into
// every event map. False when the parents form a cycle (nothing is linked).
bool PatchParents();
// A new empty object at the next index, named "__ZTInternalObject__<index>"; its index.
int Object_Add();
void CreateDummyObject();
bool Object_Exists(int index);
// The object's name, "<undefined>" when there is none.
const char* Object_Name(int index);
// First object in table order with exactly that name; -1 when none.
int Object_Find(const char* name);
// The object with that index, or null.
CObjectHV* Object_Data(int index);
// Removes the object from the table and destroys it; no other object keeps
// one of its events or a link to it.
bool Object_Delete(int index);
void Object_ClearAllInstanceInfo();
// Deletes the internal object and every other, in any order of parents and
// children, and the table.
void FINALIZE_Object_Main();

// --- per-event object lists and collision pairs
// Highest sub-number with a list, per event type; -1 for no lists.
extern const int g_ObjectEventListMax[15];

// Object indexes, ascending, that have one event (own or inherited).
struct SObjectEventList {
    int32_t m_Capacity;
    int32_t* m_pObjects;  // memory manager
};
extern int32_t obj_numb_event[15][256];
extern SObjectEventList obj_has_event[15][256];

// Where a walk over list (type, sub) goes on after an event changed the maps
// or rebuilt the lists while it stood at object `after`: the position of the
// first listed object with a higher index. The lists are ascending, so an
// object is never visited twice and none listed after `after` is passed
// over, whether `after` is still listed, left the list or others joined it;
// an object that joined before `after` waits for the next walk.
int Object_EventListResume(int type, int sub, int32_t after);

// Pairs of objects joined by a collision event: larger index high, smaller low.
using CCollisionPairSet = CHashMap<uint64_t, bool, 7>;
extern CCollisionPairSet* g_col_pairs;
inline constexpr uint64_t CollisionPairKey(int a, int b)
{
    return a > b ? (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b)
                 : (static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32) | static_cast<uint32_t>(a);
}

// Rebuilds the per-event lists and the collision pairs.
void Create_Object_Lists();
void CreateColPairs();
// Frees every per-event list and the pair set.
void FINALIZE_Object_Lists();
