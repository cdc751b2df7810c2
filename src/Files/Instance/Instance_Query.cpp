// Collision and instance queries. Point and ellipse queries, queries over one
// instance id and over managed objects walk the candidates directly; the
// others search the spatial index, after filing on first use the instances
// of the object they name. Every walk passes over instances marked for
// removal, deactivated or pending a rollback destroy.
//
// A query shape with a coordinate that is not a number meets nothing: each
// command answers its "nothing met" before any test, so no box rejection and
// no rounding to whole pixels ever sees the NaN.
#include "Files/Instance/Instance_Query.h"

#include <cfloat>
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Instance/RTree.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Main.h"

namespace {

// The query state of one index search; set before it, read by the callbacks.
CInstance* s_instancePtr = nullptr;
// Null asks for the first hit only, kept in s_instancePtr; otherwise hits go to this caller-owned
// list, and EndQuery drops the pointer so that no later search appends to it.
CDS_List* s_instanceList = nullptr;
int s_target = TARGET_NOONE;
float s_x1 = 0.0f, s_y1 = 0.0f, s_x2 = 0.0f, s_y2 = 0.0f;
bool s_precise = false;
CInstance* s_notMe = nullptr;  // the caller to pass over, or null
CInstance* s_self = nullptr;   // the placed caller of the placement queries
bool s_answer = true;          // place_empty and place_free

constexpr uint32_t kSkip = INSTANCE_SKIP_MASK;

inline bool IsInstance(const CInstance* self) { return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE; }
inline bool Skipped(const CInstance* instance) { return (instance->m_instFlags & kSkip) != 0; }
// NaN is the one value that differs from itself. Compiler modes that assume there are no NaNs may
// fold this test to false.
inline bool IsNaN(float v) { return v != v; }
inline bool AnyNaN(float a, float b) { return IsNaN(a) || IsNaN(b); }
inline bool AnyNaN(float a, float b, float c, float d) { return IsNaN(a) || IsNaN(b) || IsNaN(c) || IsNaN(d); }

void ReportNotAnInstance() { ZTError("current self is not an instance"); }

// The entry holds the bare instance pointer, so it is usable only as long as the instance exists.
void Append(CDS_List* list, CInstance* instance)
{
    RValue value;
    value.ptr = instance;
    value.flags = 0;
    value.kind = VALUE_PTR;
    list->Add(&value);
}

// The instances a tree search may report: live instances of the target.
inline bool TakenByTarget(const CInstance* found, int target)
{
    if (found->m_kind != OBJECT_KIND_INSTANCE || Skipped(found)) return false;
    if (target == TARGET_ALL) return true;
    // Instance ids and object indices share one integer range, split at TARGET_FIRST_INSTANCE_ID,
    // so this test must come before the value is taken for an object.
    if (target >= TARGET_FIRST_INSTANCE_ID) return found->m_ID == target;
    return found->IsObjectOrDescendant(target);
}

// A hit of a tree search: appended (the search goes on) or kept (it stops).
inline bool Hit(CInstance* found)
{
    if (s_instanceList != nullptr) {
        Append(s_instanceList, found);
        return true;
    }
    s_instancePtr = found;
    return false;
}

// Direct walk over the target's candidates: the id's instance, the active
// list for all, else the object's with-descendants list. Returns the first
// hit, or null after appending every hit to the list.
template <class Test>
CInstance* DirectWalk(CInstance* self, int target, bool notMe, CDS_List* list, Test test)
{
    // A caller that is not an instance excludes nobody, even with notMe set.
    CInstance* const skip = notMe && IsInstance(self) ? self : nullptr;
    // Returns true only to stop the walk, which happens on a hit without a list. With a list each
    // hit is appended and the answer is false, so the walk runs to its end and returns null.
    auto visit = [&](CInstance* candidate) -> bool {
        if (candidate == nullptr || candidate == skip || Skipped(candidate) || !test(candidate)) return false;
        if (list == nullptr) return true;
        Append(list, candidate);
        return false;
    };
    if (target >= TARGET_FIRST_INSTANCE_ID) {
        if (skip != nullptr && skip->m_ID == target) return nullptr;
        CInstance* instance = CInstance::ms_ID2Instance.Find(target);
        return visit(instance) ? instance : nullptr;
    }
    if (target == TARGET_ALL) {
        for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance != nullptr; instance = instance->m_pNext)
            if (visit(instance)) return instance;
        return nullptr;
    }
    // A negative target other than TARGET_ALL names no object and so matches nothing.
    const CObjectHV* object = target >= 0 ? Object_Data(target) : nullptr;
    if (object == nullptr) return nullptr;
    for (const SInstanceListNode* node = object->m_InstancesRecursive.m_pFirst; node != nullptr; node = node->m_pNext)
        if (visit(node->m_pInstance)) return node->m_pInstance;
    return nullptr;
}

// The first query over all instances files every object's own instances.
void FileAllObjects()
{
    // While this is set, ShouldUseFastCollision does not start the pass again and takes the
    // instances of any object as already filed.
    g_fast_collision_add_all_objects = true;
    for (int index = 0; index < g_ObjectNumber; ++index) {
        CObjectHV* object = Object_Data(index);
        // Either flag means the object's instances are in the index already;
        // ShouldUseFastCollision reads the two flags the same way.
        if (object == nullptr || (object->m_Flags & (OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_TREE)) != 0) continue;
        object->m_Flags |= OBJECT_FLAG_IN_TREE;
        // The object's own list is enough because the outer loop visits each object. The
        // with-descendants list would file an instance once more for every ancestor.
        for (const SInstanceListNode* node = object->m_Instances.m_pFirst; node != nullptr; node = node->m_pNext) {
            CInstance* instance = node->m_pInstance;
            if (instance == nullptr) continue;
            // A mask sprite takes the place of the drawn sprite for collisions. An instance whose
            // chosen sprite does not exist has no shape to file.
            const int sprite = instance->m_MaskIndex >= 0 ? instance->m_MaskIndex : instance->m_SpriteIndex;
            if (Sprite_Exists(sprite)) CollisionFileForQuery(instance);
        }
    }
}

// The caller stands at (x, y) for the length of a placement test.
class CPlaced {
public:
    // The old position is read in the initialiser list, before the body moves the caller; the
    // destructor could not restore it otherwise.
    CPlaced(CInstance* self, float x, float y) : m_self(self), m_x(self->m_x), m_y(self->m_y)
    {
        self->SetPosition(x, y);
    }
    // Runs on every way out of the scope, so a return from the middle of a walk also puts the
    // caller back. The class cannot be copied, since a second copy would restore the position
    // again later.
    ~CPlaced() { m_self->SetPosition(m_x, m_y); }
    CPlaced(const CPlaced&) = delete;
    CPlaced& operator=(const CPlaced&) = delete;

private:
    CInstance* m_self;
    float m_x, m_y;
};

// With refile false the index keeps the box it already holds for the instance;
// Command_InstancePlace relies on this.
inline void RecomputeDirtyBox(CInstance* instance, bool refile)
{
    if ((instance->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(refile);
}

// Searches the index with the caller's box at (x, y), the box filed there
// for the search; false when the callback answered.
bool SearchPlaced(CInstance* self, float x, float y, bool (*callback)(CInstance*, void*))
{
    // The order matters: the index is brought up to date with the caller still in its own place,
    // then the caller moves, and only then is its box recomputed, because the search uses that
    // box. The callers set s_answer, and s_target where their callback reads it, beforehand and
    // call EndQuery afterwards.
    UpdateTree();
    CPlaced placed(self, x, y);
    RecomputeDirtyBox(self, true);
    s_self = self;
    return CollisionSearchBox(self, callback, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Choosing the way

int ShouldUseFastCollision(int target, CObjectHV** objectOut)
{
    *objectOut = nullptr;
    // Instances of managed objects stay out of the index, so a query over such an object must test
    // them directly.
    if (g_enableManagedObjects && target >= 0 && target < TARGET_FIRST_INSTANCE_ID) {
        CObjectHV* object = Object_Data(target);
        if (object != nullptr && (object->m_Flags & OBJECT_FLAG_MANAGED) != 0) {
            *objectOut = object;
            return 2;
        }
    }
    if (target >= TARGET_FIRST_INSTANCE_ID) return 2;
    if (target == TARGET_ALL) {
        if (!g_fast_collision_add_all_objects) FileAllObjects();
        return 1;
    }
    CObjectHV* object = target >= 0 ? Object_Data(target) : nullptr;
    if (object == nullptr) return -1;
    *objectOut = object;
    // The count includes descendants. With none there is nothing to test, and -1 lets the commands
    // answer without a search.
    const int count = object->m_InstancesRecursive.m_Count;
    if (count == 0) return -1;
    // Walking fewer instances than the tree has levels is cheaper than descending it. With the
    // root at level 3, two instances are walked directly and three go to the index. Without a tree
    // the depth is 0 and this shortcut is not taken.
    const int depth = g_tree != nullptr ? g_tree->m_root->m_level : 0;
    if (count < depth) return 2;
    if ((object->m_Flags & (OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_TREE)) != 0 || g_fast_collision_add_all_objects)
        return 1;
    // The mark is set for the descendants too, matching the with-descendants list filed below, so
    // a later query over a child object finds its instances already filed.
    object->SetInCollisionRecursive();
    for (const SInstanceListNode* node = object->m_InstancesRecursive.m_pFirst; node != nullptr; node = node->m_pNext)
        if (node->m_pInstance != nullptr) CollisionFileForQuery(node->m_pInstance);
    return 1;
}

// ---------------------------------------------------------------------------
// Shape queries

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int target, bool precise, bool notMe,
                                  CDS_List* list)
{
    // The room test must come first: the walk over all instances reads Run_Room without checking
    // it.
    if (Run_Room == nullptr || AnyNaN(x, y)) return nullptr;
    return DirectWalk(self, target, notMe, list,
                      [&](CInstance* i) { return i->Collision_Point(x, y, precise); });
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int target,
                                    bool precise, bool notMe, CDS_List* list)
{
    if (Run_Room == nullptr || AnyNaN(x1, y1, x2, y2)) return nullptr;
    return DirectWalk(self, target, notMe, list,
                      [&](CInstance* i) { return i->Collision_Ellipse(x1, y1, x2, y2, precise); });
}

bool command_collision_rectangle_callback(CInstance* found, void*)
{
    // Returning true means "not this one, go on searching". The cheap tests of target and caller
    // come before the shape test.
    if (!TakenByTarget(found, s_target) || found == s_notMe) return true;
    // The index only proposes candidates; the instance's own test, with the corners as the command
    // received them, decides.
    if (!found->Collision_Rectangle(s_x1, s_y1, s_x2, s_y2, s_precise)) return true;
    return Hit(found);
}

bool command_collision_line_callback(CInstance* found, void*)
{
    if (!TakenByTarget(found, s_target) || found == s_notMe) return true;
    if (!found->Collision_Line(s_x1, s_y1, s_x2, s_y2, s_precise)) return true;
    return Hit(found);
}

namespace {

// Readies the shared state for one rectangle or line search. Clearing s_instancePtr matters
// because EndQuery returns it: a hit left from an earlier query would otherwise be reported when
// this one finds nothing.
void SetShapeQuery(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise, bool notMe,
                   CDS_List* list)
{
    UpdateTree();
    s_instancePtr = nullptr;
    s_instanceList = list;
    s_target = target;
    s_x1 = x1, s_y1 = y1, s_x2 = x2, s_y2 = y2;
    s_precise = precise;
    s_notMe = notMe && IsInstance(self) ? self : nullptr;
}

// Clears the pointers that belong to the finished query and hands back the kept hit. After a list
// query that is null, since Hit appended the instances instead of keeping one.
CInstance* EndQuery()
{
    s_instanceList = nullptr;
    s_notMe = nullptr;
    s_self = nullptr;
    return s_instancePtr;
}

}  // namespace

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int target,
                                      bool precise, bool notMe, CDS_List* list)
{
    if (Run_Room == nullptr || AnyNaN(x1, y1, x2, y2)) return nullptr;
    CObjectHV* object;
    const int way = ShouldUseFastCollision(target, &object);
    if (way == -1) return nullptr;
    if (way == 2)
        return DirectWalk(self, target, notMe, list,
                          [&](CInstance* i) { return i->Collision_Rectangle(x1, y1, x2, y2, precise); });
    SetShapeQuery(self, x1, y1, x2, y2, target, precise, notMe, list);
    // The caller asks for itself while excluding itself, so nothing can match. Leaving through
    // EndQuery still clears the state set just above.
    if (s_notMe != nullptr && target == s_notMe->m_ID) return EndQuery();
    // The corners may come in any order, but the index gets the smaller ones first: (30, 40) and
    // (10, 20) become left 10, top 20, right 30, bottom 40.
    CollisionSearchRect(std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2),
                        command_collision_rectangle_callback, nullptr);
    return EndQuery();
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                 bool notMe, CDS_List* list)
{
    if (Run_Room == nullptr || AnyNaN(x1, y1, x2, y2)) return nullptr;
    CObjectHV* object;
    const int way = ShouldUseFastCollision(target, &object);
    if (way == -1) return nullptr;
    if (way == 2)
        return DirectWalk(self, target, notMe, list,
                          [&](CInstance* i) { return i->Collision_Line(x1, y1, x2, y2, precise); });
    SetShapeQuery(self, x1, y1, x2, y2, target, precise, notMe, list);
    // The index search is handed a start and an extent whose x part is never negative. A line from
    // (50, 10) to (20, 40) is searched from (20, 40) with extent (30, -30); a vertical line takes
    // the second branch with an x extent of 0.
    if (x1 < x2) CollisionSearchLine(x1, y1, x2 - x1, y2 - y1, command_collision_line_callback, nullptr);
    else CollisionSearchLine(x2, y2, x1 - x2, y1 - y2, command_collision_line_callback, nullptr);
    return EndQuery();
}

CInstance* Command_InstancePosition(float x, float y, int target, CDS_List* list)
{
    if (Run_Room == nullptr || AnyNaN(x, y)) return nullptr;
    // No caller is passed, so no instance is left out for being the one that asks.
    return DirectWalk(nullptr, target, false, list, [&](CInstance* i) { return i->Collision_Point(x, y, true); });
}

bool Command_ObjectAt(float x, float y, int target) { return Command_InstancePosition(x, y, target, nullptr) != nullptr; }

// ---------------------------------------------------------------------------
// Placement queries

bool command_instance_place_callback(CInstance* found, void*)
{
    if (found == s_self || !TakenByTarget(found, s_target)) return true;
    if (!found->Collision_Instance(s_self, false)) return true;
    return Hit(found);
}

// Needs only a yes or no, so the first instance met sets s_answer to false and stops the search;
// nothing is kept in s_instancePtr.
bool command_is_empty_callback(CInstance* found, void*)
{
    if (found->m_kind != OBJECT_KIND_INSTANCE || found->m_ID == s_self->m_ID || !TakenByTarget(found, s_target))
        return true;
    if (!found->Collision_Instance(s_self, false)) return true;
    s_answer = false;
    return false;
}

bool command_is_free_callback(CInstance* found, void*)
{
    // No target is read here, because any live solid instance other than the caller blocks the
    // place.
    if (found->m_kind != OBJECT_KIND_INSTANCE || Skipped(found) || found->m_ID == s_self->m_ID) return true;
    if ((found->m_instFlags & INSTANCE_FLAG_SOLID) == 0 || !found->Collision_Instance(s_self, false)) return true;
    s_answer = false;
    return false;
}

CInstance* Command_InstancePlace(CInstance* self, float x, float y, int target, CDS_List* list)
{
    if (Run_Room == nullptr) return nullptr;
    if (!IsInstance(self)) {
        ReportNotAnInstance();
        return nullptr;
    }
    if (AnyNaN(x, y)) return nullptr;
    CObjectHV* object;
    const int way = ShouldUseFastCollision(target, &object);
    if (way == -1) return nullptr;
    if (way == 2) {
        // The walk has finished and its result is fixed before the destructor moves the caller
        // back.
        CPlaced placed(self, x, y);
        return DirectWalk(nullptr, target, false, list, [&](CInstance* i) { return i->Collision_Instance(self, true); });
    }
    UpdateTree();
    // Must come before the box is saved: a dirty box would be saved stale, then restored below and
    // declared up to date.
    RecomputeDirtyBox(self, true);
    const float left = self->m_bboxLeft, top = self->m_bboxTop, right = self->m_bboxRight, bottom = self->m_bboxBottom;
    {
        // The inner scope ends before the box is restored, so the destructor's SetPosition comes
        // first and any dirty flag it raises is cleared afterwards.
        CPlaced placed(self, x, y);
        // The box is recomputed for the search only. The index keeps the one filed for the
        // caller's real place, which spares two re-filings for each query.
        RecomputeDirtyBox(self, false);
        s_instancePtr = nullptr;
        s_instanceList = list;
        s_target = target;
        s_self = self;
        CollisionSearchBox(self, command_instance_place_callback, nullptr);
    }
    // The box of the old place is the one filed: the caller needs no re-filing.
    self->m_bboxLeft = left, self->m_bboxTop = top, self->m_bboxRight = right, self->m_bboxBottom = bottom;
    self->m_instFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    return EndQuery();
}

bool Command_IsMeeting(CInstance* self, int target, float x, float y)
{
    if (Run_Room == nullptr) return false;
    if (!IsInstance(self)) {
        ReportNotAnInstance();
        return false;
    }
    // Passing no list makes the search stop at the first instance met, which is all a yes or no
    // needs.
    return Command_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

bool Command_IsEmpty(CInstance* self, float x, float y, int target)
{
    // Without a room there is nothing to meet, so the place counts as empty; the other early exits
    // give the same answer.
    if (Run_Room == nullptr) return true;
    if (!IsInstance(self)) {
        ReportNotAnInstance();
        return true;
    }
    if (AnyNaN(x, y)) return true;
    CObjectHV* object;
    // Only way 1 searches the index. Ways 2 and -1 share the direct tests below, where a target
    // without instances finds nothing and the answer is true.
    if (ShouldUseFastCollision(target, &object) == 1) {
        // The callback can only turn the answer to false, so it must start as true for each query;
        // EndQuery leaves it alone.
        s_answer = true;
        s_target = target;
        SearchPlaced(self, x, y, command_is_empty_callback);
        EndQuery();
        return s_answer;
    }
    CPlaced placed(self, x, y);
    if (target >= TARGET_FIRST_INSTANCE_ID) {
        CInstance* instance = CInstance::ms_ID2Instance.Find(target);
        // An id that is no longer known, or whose instance is passed over, counts as nothing met.
        return instance == nullptr || Skipped(instance) || !instance->Collision_Instance(self, true);
    }
    return DirectWalk(nullptr, target, false, nullptr,
                      [&](CInstance* i) { return i->Collision_Instance(self, true); }) == nullptr;
}

bool Command_IsFree(CInstance* self, float x, float y)
{
    if (Run_Room == nullptr) return true;
    // A caller that is not an instance has no place to move, whichever way the test goes.
    if (!IsInstance(self)) {
        ReportNotAnInstance();
        return true;
    }
    if (AnyNaN(x, y)) return true;
    if (g_enableManagedObjects) {
        // Managed instances stay out of the index while a rollback game runs.
        CPlaced placed(self, x, y);
        for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance != nullptr; instance = instance->m_pNext) {
            // The flags are read before the shape test, so instances that are not solid cost
            // almost nothing.
            if (Skipped(instance) || (instance->m_instFlags & INSTANCE_FLAG_SOLID) == 0) continue;
            if (instance->Collision_Instance(self, true)) return false;
        }
        return true;
    }
    // s_target is left unset because command_is_free_callback does not read it.
    s_answer = true;
    SearchPlaced(self, x, y, command_is_free_callback);
    EndQuery();
    return s_answer;
}

// ---------------------------------------------------------------------------
// Counting and distances

int Command_InstanceNumber(int target)
{
    if (Run_Room == nullptr) return 0;
    int count = 0;
    if (target == TARGET_ALL) {
        for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance != nullptr; instance = instance->m_pNext)
            if (!Skipped(instance)) ++count;
        return count;
    }
    if (target >= TARGET_FIRST_INSTANCE_ID) {
        const CInstance* instance = CInstance::ms_ID2Instance.Find(target);
        // An id stands for at most one instance, so the count is 0 or 1.
        return instance != nullptr && !Skipped(instance) ? 1 : 0;
    }
    const CObjectHV* object = target >= 0 ? Object_Data(target) : nullptr;
    if (object == nullptr) return 0;
    // An instance changing object this step is counted for its new object only.
    for (const SInstanceListNode* node = object->m_InstancesRecursive.m_pFirst; node != nullptr; node = node->m_pNext) {
        const CInstance* instance = node->m_pInstance;
        // Changing instances are left out here and counted from the change array below. If one of
        // three instances changes into a descendant of the target, the list gives 2 and the array
        // 1, so the total stays 3 and nobody is counted twice.
        if (instance != nullptr && !Skipped(instance) && (instance->m_instFlags & INSTANCE_FLAG_OBJECT_CHANGED) == 0)
            ++count;
    }
    for (int32_t n = 0; n < g_InstanceChangeArray.m_Count; ++n) {
        const CInstance* instance = g_InstanceChangeArray.m_pArray[n];
        if (!Skipped(instance) && instance->IsObjectOrDescendant(target)) ++count;
    }
    for (int32_t n = 0; n < g_InstanceActivateDeactive.m_Count; ++n) {
        const CInstance* instance = g_InstanceActivateDeactive.m_pArray[n];
        // Skipped already rules out the instances that are still deactivated, so this adds those
        // on the deactive list that have been activated again but not yet moved back.
        if ((instance->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0 && !Skipped(instance) &&
            instance->IsObjectOrDescendant(target))
            ++count;
    }
    return count;
}

namespace {

// The instance of the target whose squared distance the comparison prefers;
// only a strictly better one replaces the best so far.
template <class Better>
CInstance* ByDistance(float x, float y, int target, float start, Better better)
{
    // Unlike the other queries, this one does not accept an instance id as target and answers
    // null.
    if (Run_Room == nullptr || target >= TARGET_FIRST_INSTANCE_ID) return nullptr;
    CInstance* best = nullptr;
    float bestDistance = start;
    auto consider = [&](CInstance* instance) {
        if (instance == nullptr || Skipped(instance)) return;
        const float dx = x - instance->m_x, dy = y - instance->m_y;
        // Squared distances sort the same way as real ones and need no root. If x or y is NaN the
        // distance is NaN too, both comparisons fail and the result is null.
        const float distance = dx * dx + dy * dy;
        if (better(distance, bestDistance)) {
            best = instance;
            bestDistance = distance;
        }
    };
    if (target == TARGET_ALL) {
        for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance != nullptr; instance = instance->m_pNext)
            consider(instance);
        return best;
    }
    const CObjectHV* object = target >= 0 ? Object_Data(target) : nullptr;
    if (object == nullptr) return nullptr;
    for (const SInstanceListNode* node = object->m_InstancesRecursive.m_pFirst; node != nullptr; node = node->m_pNext)
        consider(node->m_pInstance);
    return best;
}

}  // namespace

CInstance* Command_InstanceNearest(float x, float y, int target)
{
    // Any finite squared distance below FLT_MAX beats the start value; one that overflows to
    // infinity does not, so such an instance is never reported as nearest.
    return ByDistance(x, y, target, FLT_MAX, [](float d, float best) { return d < best; });
}

CInstance* Command_InstanceFurthest(float x, float y, int target)
{
    // A squared distance is never negative, so starting at -1 lets even an instance exactly at the
    // point, with distance 0, be chosen.
    return ByDistance(x, y, target, -1.0f, [](float d, float best) { return d > best; });
}

// ---------------------------------------------------------------------------
// Changes at a point

void Command_DestroyAt(float x, float y)
{
    if (Run_Room == nullptr || AnyNaN(x, y)) return;
    // Destroyed instances stay linked until the stage ends.
    for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance != nullptr;) {
        // The successor is read before the destroy, so the walk does not depend on what that call
        // does to the instance.
        CInstance* next = instance->m_pNext;
        if (instance->Collision_Point(x, y, true)) Command_Destroy(instance);
        instance = next;
    }
}

void Command_ChangeAt(float x, float y, int object, bool performEvents)
{
    if (Run_Room == nullptr) return;
    // Checked before the coordinates, so a wrong object index is reported even when the point
    // could not hit anything.
    if (!Object_Exists(object)) {
        ZTError("Asking to change into non-existing object: %d", object);
        return;
    }
    if (AnyNaN(x, y)) return;
    for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance != nullptr;) {
        // Read before the change for the same reason as in Command_DestroyAt: the walk goes on
        // from the link as it stood before the instance was altered.
        CInstance* next = instance->m_pNext;
        if (instance->Collision_Point(x, y, true)) Command_Change(instance, object, performEvents);
        instance = next;
    }
}
