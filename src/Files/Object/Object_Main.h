// Object definitions: the template every instance is made from, its two
// instance lists, and the table of objects by index.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class CInstance;

// Object flags (m_Flags).
constexpr uint32_t OBJECT_FLAG_SOLID = 0x1;
constexpr uint32_t OBJECT_FLAG_VISIBLE = 0x2;
constexpr uint32_t OBJECT_FLAG_PERSISTENT = 0x4;
constexpr uint32_t OBJECT_FLAG_COLLISION = 0x8;        // takes part in a collision event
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
struct CObjectInstanceList {
    SInstanceListNode* m_pFirst = nullptr;
    SInstanceListNode* m_pLast = nullptr;
    int32_t m_Count = 0;

    CObjectInstanceList() = default;
    ~CObjectInstanceList() { Clear(); }
    CObjectInstanceList(const CObjectInstanceList&) = delete;
    CObjectInstanceList& operator=(const CObjectInstanceList&) = delete;

    void Append(CInstance* instance);
    // Removes the first node holding the instance; false when none does.
    bool Remove(const CInstance* instance);
    // Frees every node, leaving the instances alone.
    void Clear();
};

class CObjectHV {
public:
    explicit CObjectHV(int index);
    ~CObjectHV();
    CObjectHV(const CObjectHV&) = delete;
    CObjectHV& operator=(const CObjectHV&) = delete;

    // Back to a new object's state: visible only, no sprite, mask, parent or name, no instances.
    void Clear();
    // Copies the text; an empty or null text leaves no name.
    void SetName(const char* name);
    // Takes ownership of a memory-manager text.
    void SetNameRef(char* name);
    // Frees both instance lists' nodes without touching the instances.
    void ClearInstanceInfo();

    // True when object is among this object's ancestors (never itself).
    bool IsDecendentOf(int object) const;
    // Own list, and the with-descendants list of this object and every ancestor.
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);

    char* m_pName;
    CObjectHV* m_pParent;
    CObjectInstanceList m_Instances;             // own instances, in creation order
    CObjectInstanceList m_InstancesRecursive;    // own instances and those of all descendants
    uint32_t m_Flags;
    int32_t m_SpriteIndex;
    int32_t m_Depth;
    int32_t m_ParentIndex;
    int32_t m_MaskIndex;
    int32_t m_ObjectIndex;
};

// --- the object table
extern Hash<CObjectHV>* g_ObjectHash;  // null until Object_Init
extern int32_t g_ObjectNumber;          // the next free object index
extern int32_t g_DummyObjectIndex;      // object of instances that belong to no real object

void Object_Init();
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
bool Object_Delete(int index);
void Object_ClearAllInstanceInfo();
void FINALIZE_Object_Main();
