// With-iteration over instances, objects and structs.
#include "Files/Instance/Instance_With.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"

// Runs "with" loops in two ways. For compiled code, matching instances are first gathered on one
// program-wide linked list, then moved into an array owned by an iterator, which is walked
// backwards while self and other are swapped in the caller's variables. A loop starts with one of
// the ZTHVL_New calls, steps with ZTHVL_WithIteratorNext and ends with ZTHVL_DeleteWithIterator,
// which puts self and other back. The built-ins use WithObjIterator instead, which builds no array
// and walks the live instance lists stage by stage.
extern ZTObjectBase* g_pGlobal;

// The program-wide gathering list: empty except while a with gathers.
struct SWithList {
    CInstance* m_pFirst = nullptr;
    CInstance* m_pLast = nullptr;
    // Must equal the number of linked nodes, because TakeVisitArray sizes its array from this
    // count and not from the chain.
    int32_t m_Count = 0;
};

namespace {

SWithList s_withList;

// Expects an instance that is on the list; called for another one it would overwrite the list's
// ends and take the count too low. A missing neighbour means the instance was first or last, so
// the list's own end pointer moves instead.
void Unlink(CInstance* instance)
{
    SWithListNode& node = instance->m_withNode;
    if (node.m_pPrev != nullptr) node.m_pPrev->m_withNode.m_pNext = node.m_pNext;
    else s_withList.m_pFirst = node.m_pNext;
    if (node.m_pNext != nullptr) node.m_pNext->m_withNode.m_pPrev = node.m_pPrev;
    else s_withList.m_pLast = node.m_pPrev;
    // Resetting the node also drops its list pointer, which is the mark InstanceHandled tests for
    // membership.
    node = SWithListNode{};
    --s_withList.m_Count;
}

// Expects an instance that is not linked; InstanceHandled sees to that by unlinking first.
void WithAppend(CInstance* instance)
{
    SWithListNode& node = instance->m_withNode;
    node.m_pPrev = s_withList.m_pLast;
    node.m_pNext = nullptr;
    node.m_pList = &s_withList;
    if (s_withList.m_pLast != nullptr) s_withList.m_pLast->m_withNode.m_pNext = instance;
    else s_withList.m_pFirst = instance;
    s_withList.m_pLast = instance;
    ++s_withList.m_Count;
}

// The single-visit form: self is already set, nothing more follows.
int VisitOnce(SWithIterator* iterator)
{
    auto** list = static_cast<CInstance**>(ZTAlloc(sizeof(CInstance*)));
    if (list == nullptr) return 0;
    // The null in slot 0 is the end mark. With the cursor at list + 1, the first
    // ZTHVL_WithIteratorNext steps back onto it and returns false, so the block runs once, for the
    // self already set.
    list[0] = nullptr;
    iterator->m_pList = list;
    iterator->m_pCursor = list + 1;
    return 1;
}

// Moves the gathered instances into the iterator's visit array, the last
// gathered becoming self at once.
int TakeGathered(SWithIterator* iterator, CInstance** self, CInstance** other)
{
    // The count is read before TakeVisitArray, which empties the list.
    const int n = s_withList.m_Count;
    if (n == 0) return 0;
    CInstance* last = nullptr;
    CInstance** list = TakeVisitArray(&last);
    if (list == nullptr) return 0;
    iterator->m_pList = list;
    // Three gathered instances A, B, C give the array {null, A, B} with C as self. The cursor
    // starts at list + 3, so the next steps read B, then A, then the null that ends the loop.
    iterator->m_pCursor = list + n;
    *self = last;
    *other = iterator->m_pOriginalSelf;
    return n;
}

// Kinds that are turned into an integer target by INT32_RValue; undefined and object values are
// handled separately by the caller.
bool IsIntegerTargetKind(uint32_t kind)
{
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The gathering list

void InitialiseHandledContainer() {}

// Each node has to be reset along with the list head. A node left marked as listed would make the
// next InstanceHandled unlink it from a list it is no longer on.
void ClearHandledContainer()
{
    for (CInstance* instance = s_withList.m_pFirst; instance != nullptr;) {
        // The successor is saved first, since the reset on the following line wipes the link.
        CInstance* next = instance->m_withNode.m_pNext;
        instance->m_withNode = SWithListNode{};
        instance = next;
    }
    s_withList = SWithList{};
}

// Puts the instance at the end of the list and returns whether it was there already. Gathering A,
// B, A leaves B, A with a count of 2, so no instance is visited twice, and its latest gathering
// decides its place.
bool InstanceHandled(CInstance* instance)
{
    const bool listed = instance->m_withNode.m_pList == &s_withList;
    if (listed) Unlink(instance);
    WithAppend(instance);
    return listed;
}

void HandleInstance(CInstance* instance) { InstanceHandled(instance); }

int CountInstances() { return s_withList.m_Count; }

CInstance* FirstHandledInstance() { return s_withList.m_pFirst; }

// Adds to whatever the list already holds and returns the total count, not the number added. A
// target that names no object returns 0 and leaves the list alone.
int GatherWithTarget(int target)
{
    if (target == TARGET_ALL) {
        if (g_pRunRoomInstances != nullptr)
            for (CInstance* instance = g_pRunRoomInstances->m_Active.m_pFirst; instance != nullptr;
                 instance = instance->m_pNext)
                if (instance->IsVisitable()) HandleInstance(instance);
        return s_withList.m_Count;
    }
    CObjectHV* object = target >= 0 && target < TARGET_FIRST_INSTANCE_ID ? Object_Data(target) : nullptr;
    if (object == nullptr) return 0;
    // The pending arrays are gathered after the object's own list, and since the visit array is
    // walked from the end, pending instances are visited first.
    AddActiveInstances(object);
    AddChangingInstances(object);
    AddDeactivatingInstances(object);
    return s_withList.m_Count;
}

// Hands the caller an array to free with ZTFree and empties the list in every case, so a failed
// allocation leaves nothing behind for the next gathering. On null, the last pointer is not
// written.
CInstance** TakeVisitArray(CInstance** last)
{
    const int n = s_withList.m_Count;
    auto** list = n > 0 ? static_cast<CInstance**>(ZTAlloc(sizeof(CInstance*) * size_t(n))) : nullptr;
    if (list == nullptr) {
        ClearHandledContainer();
        return nullptr;
    }
    list[0] = nullptr;
    int k = 1;
    for (CInstance* instance = s_withList.m_pFirst; instance != nullptr; instance = instance->m_withNode.m_pNext) {
        // Slot 0 is taken by the end mark, so n slots hold n - 1 instances and the final one goes
        // out through last.
        if (k < n) list[k++] = instance;
        else *last = instance;
    }
    ClearHandledContainer();
    return list;
}

void AddActiveInstances(CObjectHV* object)
{
    for (SInstanceListNode* node = object->m_InstancesRecursive.m_pFirst; node != nullptr; node = node->m_pNext) {
        CInstance* instance = node->m_pInstance;
        if (instance != nullptr && instance->IsVisitable()) HandleInstance(instance);
    }
}

namespace {

// These arrays are not kept per object, so each entry is tested for descent from the object, which
// AddActiveInstances does not need to do.
void AddFromPending(const CInstanceArray& pending, const CObjectHV* object)
{
    for (int32_t i = 0; i < pending.m_Count; ++i) {
        CInstance* instance = pending.m_pArray[i];
        if (instance != nullptr && instance->IsVisitable() && instance->IsObjectOrDescendant(object->m_ObjectIndex))
            HandleInstance(instance);
    }
}

}  // namespace

void AddChangingInstances(CObjectHV* object) { AddFromPending(g_InstanceChangeArray, object); }

void AddDeactivatingInstances(CObjectHV* object) { AddFromPending(g_InstanceActivateDeactive, object); }

// ---------------------------------------------------------------------------
// Compiled-code with

SWithIterator::~SWithIterator()
{
    ZTFree(m_pList);
    m_pList = nullptr;
    m_pCursor = nullptr;
}

namespace {

// Saves self and other; an iterator used again without being deleted lets
// go of its earlier array here.
void StartIterator(SWithIterator* iterator, CInstance* self, CInstance* other)
{
    iterator->m_pOriginalSelf = self;
    iterator->m_pOriginalOther = other;
    ZTFree(iterator->m_pList);
    iterator->m_pList = nullptr;
    iterator->m_pCursor = nullptr;
}

}  // namespace

// Returns the number of visits, 0 for none. Self and other are saved before the early return, so
// ZTHVL_DeleteWithIterator can restore them even when no loop runs.
int ZTHVL_NewWithIteratorEx(SWithIterator* iterator, CInstance** self, CInstance** other, int objectIndex)
{
    StartIterator(iterator, *self, *other);
    // Only an object's index gathers: the special scopes are no objects.
    if (objectIndex < 0 || objectIndex >= TARGET_FIRST_INSTANCE_ID || Object_Data(objectIndex) == nullptr) return 0;
    GatherWithTarget(objectIndex);
    return TakeGathered(iterator, self, other);
}

// Returns the number of visits, 0 when there is nothing to visit, or -1 for an undefined value and
// for the local, global and noone targets.
int ZTHVL_NewWithIterator(SWithIterator* iterator, CInstance** self, CInstance** other, const ZTRValue& target)
{
    StartIterator(iterator, *self, *other);

    const uint32_t kind = target.kind & MASK_KIND_RVALUE;
    if (IsIntegerTargetKind(kind)) {
        const int t = INT32_RValue(&target);
        switch (t) {
        case TARGET_LOCAL:
        case TARGET_GLOBAL:
        case TARGET_NOONE:
            return -1;
        case TARGET_STACKTOP:
            return 0;
        case TARGET_SELF:
        // Self stays as it is and other becomes the same value, so both name the same instance
        // inside the block.
        case TARGET_BUILTIN:
            *other = iterator->m_pOriginalSelf;
            return VisitOnce(iterator);
        case TARGET_OTHER:
            *self = iterator->m_pOriginalOther;
            *other = iterator->m_pOriginalSelf;
            return VisitOnce(iterator);
        case TARGET_ALL:
            GatherWithTarget(TARGET_ALL);
            return TakeGathered(iterator, self, other);
        default:
            break;
        }
        if (t < 0) return 0;
        // Neither self nor other has changed yet, so the second StartIterator in that call saves
        // the same pair again.
        if (t < TARGET_FIRST_INSTANCE_ID) return ZTHVL_NewWithIteratorEx(iterator, self, other, t);
        CInstance* instance = CInstance::ms_ID2Instance.Find(t);
        if (instance == nullptr || !instance->IsVisitable()) return 0;
        *self = instance;
        *other = iterator->m_pOriginalSelf;
        return VisitOnce(iterator);
    }

    if (kind == VALUE_UNDEFINED) return -1;
    if (kind == VALUE_OBJECT && target.pObj != nullptr) {
        // A struct runs the block as self like an instance does; code reads its
        // variables through the object base only.
        *self = reinterpret_cast<CInstance*>(target.pObj);
        *other = iterator->m_pOriginalSelf;
        return VisitOnce(iterator);
    }
    // Reached by the remaining kinds and by an object value whose pointer is null.
    ZTError("invalid with reference");
    return 0;
}

// Replaces self only; other keeps the value set at the start. The array is a snapshot, so
// instances created by the block are not visited by this loop.
bool ZTHVL_WithIteratorNext(SWithIterator* iterator, CInstance** self, CInstance** other)
{
    // After the end mark has been read the cursor equals the array's start, so further calls keep
    // returning false without reading in front of it.
    if (iterator->m_pList == nullptr || iterator->m_pCursor <= iterator->m_pList) return false;
    CInstance* next = *--iterator->m_pCursor;
    if (next == nullptr) return false;
    *self = next;
    return true;
}

// Clearing the pointer after freeing keeps the destructor from freeing the same array again.
void ZTHVL_DeleteWithIterator(SWithIterator* iterator, CInstance** self, CInstance** other)
{
    ZTFree(iterator->m_pList);
    iterator->m_pList = nullptr;
    iterator->m_pCursor = nullptr;
    *self = iterator->m_pOriginalSelf;
    *other = iterator->m_pOriginalOther;
}

// ---------------------------------------------------------------------------
// Target iterator of the built-ins

namespace {

// An object target passes through the states 0 to 3 in rising order; the two negative states are
// complete walks of their own.
constexpr int kStateRoom = -2;
constexpr int kStateSingle = -1;
constexpr int kStateObjectList = 0;
constexpr int kStateChanged = 1;
constexpr int kStateActivations = 2;
constexpr int kStateDeactivated = 3;

}  // namespace

// The starting state is the single one with a null pointer, which reads as an empty walk, so
// branches that find nothing need no further setup.
WithObjIterator::WithObjIterator(int target, CInstance* self, CInstance* other, bool includeDeactivated)
    : m_pNode(nullptr),
      m_pRoomCursor(nullptr),
      m_pDeactiveCursor(nullptr),
      m_pObject(nullptr),
      m_pSingle(nullptr),
      m_target(target),
      m_state(kStateSingle),
      m_index(0),
      m_includeDeactivated(includeDeactivated)
{
    if (target == TARGET_GLOBAL) {
        m_pSingle = g_pGlobal;
    } else if (target == TARGET_ALL) {
        if (g_pRunRoomInstances != nullptr) {
            m_pRoomCursor = g_pRunRoomInstances->m_Active.m_pFirst;
            m_state = kStateRoom;
        }
    } else if (target == TARGET_OTHER) {
        m_pSingle = other;
    } else if (target == TARGET_SELF) {
        m_pSingle = self;
    } else if (target >= TARGET_FIRST_INSTANCE_ID) {
        m_pSingle = CInstance::ms_ID2Instance.Find(target);
    } else if ((m_pObject = Object_Data(target)) != nullptr) {
        m_pNode = m_pObject->m_InstancesRecursive.m_pFirst;
        // An object without listed instances can still have some waiting in the pending arrays, so
        // the walk starts there.
        m_state = m_pNode != nullptr ? kStateObjectList : kStateChanged;
    }
    // Anything else (noone, other negatives, an index that names no object) yields nothing.
}

// Returns the current item, or null at the end. For the later object stages the read itself skips
// entries that do not match and moves to the next stage, so each Next should follow a read.
ZTObjectBase* WithObjIterator::operator*()
{
    switch (m_state) {
    case kStateRoom:
        return m_pRoomCursor;
    case kStateSingle:
        return m_pSingle;
    case kStateObjectList:
        return m_pNode != nullptr ? m_pNode->m_pInstance : nullptr;
    default:
        break;
    }

    const int target = m_pObject->m_ObjectIndex;
    if (m_state == kStateChanged) {
        // With pending X, Y, Z and only Y matching, the first read stops at index 1. Next makes it
        // 2, and the following read rejects Z and goes on to the activations from index 0.
        for (; m_index < g_InstanceChangeArray.m_Count; ++m_index) {
            CInstance* instance = g_InstanceChangeArray.m_pArray[m_index];
            if (instance->IsObjectOrDescendant(target)) return instance;
        }
        m_state = kStateActivations;
        m_index = 0;
    }
    if (m_state == kStateActivations) {
        for (; m_index < g_InstanceActivateDeactive.m_Count; ++m_index) {
            CInstance* instance = g_InstanceActivateDeactive.m_pArray[m_index];
            // Only entries flagged as being on the deactive list count in this stage.
            if ((instance->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0 && instance->IsObjectOrDescendant(target))
                return instance;
        }
        m_state = kStateDeactivated;
        // Without the request for deactivated instances, or without a running room, the cursor is
        // null and the walk ends here.
        m_pDeactiveCursor = (m_includeDeactivated && g_pRunRoomInstances != nullptr)
                                ? g_pRunRoomInstances->m_Deactive.m_pFirst
                                : nullptr;
    }
    for (; m_pDeactiveCursor != nullptr; m_pDeactiveCursor = m_pDeactiveCursor->m_pNext)
        if (m_pDeactiveCursor->IsObjectOrDescendant(target)) return m_pDeactiveCursor;
    return nullptr;
}

void WithObjIterator::Next()
{
    switch (m_state) {
    case kStateRoom:
        if (m_pRoomCursor != nullptr) m_pRoomCursor = m_pRoomCursor->m_pNext;
        break;
    case kStateSingle:
        m_pSingle = nullptr;
        break;
    case kStateObjectList:
        if (m_pNode != nullptr) m_pNode = m_pNode->m_pNext;
        // A node without an instance ends this stage too, since a null read would look like the
        // end of the whole walk.
        if (m_pNode == nullptr || m_pNode->m_pInstance == nullptr) {
            m_state = kStateChanged;
            m_index = 0;
        }
        break;
    case kStateChanged:
    case kStateActivations:
        // Past the end the next read moves on to the following stage.
        ++m_index;
        break;
    case kStateDeactivated:
        if (m_pDeactiveCursor != nullptr) m_pDeactiveCursor = m_pDeactiveCursor->m_pNext;
        break;
    default:
        break;
    }
}
