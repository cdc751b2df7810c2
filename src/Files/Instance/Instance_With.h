// With-iteration: the iterator that resolves an instance target for built-ins,
// and the compiled-code with-statement over instances, objects and structs.
#pragma once

#include <cstdint>

#include "Files/Instance/Instance_Targets.h"

class CInstance;
class CObjectHV;
class ZTObjectBase;
struct SInstanceListNode;
struct ZTRValue;


// Walks the live lists for one target: a keyword, an instance id or an object
// index (its instances and its descendants'), then the instances whose object
// changed or whose activation is pending this step, and optionally the room's
// deactivated instances. It filters nothing else; callers test flags.
class WithObjIterator {
public:
    WithObjIterator(int target, CInstance* self, CInstance* other, bool includeDeactivated);

    // The current instance (or the global object for -5); null when done.
    ZTObjectBase* operator*();
    void Next();

private:
    SInstanceListNode* m_pNode;  // cursor of the object-list stage
    CInstance* m_pRoomCursor;   // target all
    CInstance* m_pDeactiveCursor;
    CObjectHV* m_pObject;
    ZTObjectBase* m_pSingle;
    int32_t m_target;
    int32_t m_state;            // -2 room list, -1 single, 0 object list, 1 changed, 2 activations, 3 deactivated
    int32_t m_index;
    bool m_includeDeactivated;
};

// Held by compiled code for one with-statement. The array holds the instances
// still to visit: entry 0 is null (the end) and m_pCursor points just past the
// next entry to take, so the visit runs from the last gathered to the first.
struct SWithIterator {
    CInstance* m_pOriginalSelf = nullptr;
    CInstance* m_pOriginalOther = nullptr;
    CInstance** m_pList = nullptr;
    CInstance** m_pCursor = nullptr;

    SWithIterator() = default;
    ~SWithIterator();
    SWithIterator(const SWithIterator&) = delete;
    SWithIterator& operator=(const SWithIterator&) = delete;
};

// Starts a with over a target value. Returns the number of visits (the block
// runs when above 0) with *self already the first; 0 or -1 when none.
int ZTHVL_NewWithIterator(SWithIterator* iterator, CInstance** self, CInstance** other, const ZTRValue& target);
int ZTHVL_NewWithIteratorEx(SWithIterator* iterator, CInstance** self, CInstance** other, int objectIndex);
// Moves *self to the next instance; false when the visit is over.
bool ZTHVL_WithIteratorNext(SWithIterator* iterator, CInstance** self, CInstance** other);
// Frees the list and restores self and other. Always called, also after 0 or -1.
void ZTHVL_DeleteWithIterator(SWithIterator* iterator, CInstance** self, CInstance** other);

// --- gathering for an object index: its visitable instances, in this order,
// an instance already gathered moving to the end.
void AddActiveInstances(CObjectHV* object);
void AddChangingInstances(CObjectHV* object);
void AddDeactivatingInstances(CObjectHV* object);

// --- the program-wide gathering list
void InitialiseHandledContainer();
// Unlinks every member and empties the list.
void ClearHandledContainer();
// Moves the instance to the end of the list (appending it when absent).
void HandleInstance(CInstance* instance);
// As HandleInstance; true when the instance was in the list before.
bool InstanceHandled(CInstance* instance);
int CountInstances();
CInstance* FirstHandledInstance();

// Gathers for a with over target all (the room's visitable instances in list
// order) or over an object index (the three steps above); other targets
// gather nothing. The list stays filled; returns its count.
int GatherWithTarget(int target);
// Empties the gathering list into a visit array of its n instances: entry 0
// null (the end), entry k the k-th gathered, counted from 1; the last
// gathered goes to *last instead. Freed with ZTFree; null for an empty list.
CInstance** TakeVisitArray(CInstance** last);
