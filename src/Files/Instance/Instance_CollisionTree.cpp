// The spatial index of instance boxes: one R-tree brought up to date lazily
// from the dirty list just before it is searched, and the test list of the
// instances that look for collision events in the next collision stage.
// Invariant: an instance is in the tree exactly when its in-tree flag is set,
// and only boxes whose four coordinates are finite are ever filed.
#include <cmath>

#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/RTree.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Room.h"
#include "Files/Variable/Variable_Main.h"

// Moves and shape changes put an instance on the dirty list; UpdateTree later empties that list,
// recomputing boxes so that CollisionUpdate can swap the old entry for a new one.
// CollisionFileForQuery is the second way in, for instances with no entry yet. Both set the
// in-tree flag right after inserting, and RemoveFiled clears it. A running search raises
// s_searching, and CollisionUpdate then puts its work off to the dirty list. The searches do not
// call UpdateTree themselves, so a caller that needs current boxes calls it first.
CInstanceTree* g_tree = nullptr;
SInstanceLinkList s_dirty_list(&CInstance::m_collisionDirtyLink);
SInstanceLinkList s_test_list(&CInstance::m_collisionTestLink);
uint32_t g_CollisionTestFlags = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_TREE |
                                INSTANCE_FLAG_DESTROY_DEFERRED;
bool g_fast_collision_add_all_objects = false;

namespace {

constexpr uint32_t kObjectInTreeBits = OBJECT_FLAG_COLLISION | OBJECT_FLAG_IN_TREE;

// Searches of the tree under way.
int s_searching = 0;

// A counter rather than a flag, so that searches can nest: when an inner one ends the count drops
// from 2 to 1, not to 0, and re-filing stays held back until the outer one ends too.
struct SSearching {
    SSearching() { ++s_searching; }
    ~SSearching() { --s_searching; }
    SSearching(const SSearching&) = delete;
    SSearching& operator=(const SSearching&) = delete;
};

inline CInstanceTree* Tree()
{
    if (g_tree == nullptr) g_tree = new CInstanceTree();
    return g_tree;
}

// The box normalised per axis; false when a coordinate is not finite.
inline bool FiledRect(float left, float top, float right, float bottom, CInstanceTree::Rect* rect)
{
    // The finite test comes first because a NaN fails each comparison below and would give a box
    // with no usable order. A mirrored box is turned round: left 40 and right 10 become min 10 and
    // max 40.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return false;
    rect->m_min[0] = left < right ? left : right;
    rect->m_max[0] = left < right ? right : left;
    rect->m_min[1] = top < bottom ? top : bottom;
    rect->m_max[1] = top < bottom ? bottom : top;
    return true;
}

// Takes the instance out of the tree: under the rectangle first, else under
// the root's cover, which covers every stored rectangle.
void RemoveFiled(CInstance* instance, const CInstanceTree::Rect* rect)
{
    CInstanceTree* tree = g_tree;
    // RemoveRect returns true when it found no entry under the rectangle. That can happen when the
    // box has changed since it was filed, so the second pass uses a rectangle that no stored entry
    // falls outside.
    if (rect == nullptr || tree->RemoveRect(rect, instance, &tree->m_root)) {
        if (tree->m_root->m_count > 0) {
            const CInstanceTree::Rect cover = CInstanceTree::NodeCover(tree->m_root);
            tree->RemoveRect(&cover, instance, &tree->m_root);
        }
    }
    instance->m_instFlags &= ~INSTANCE_FLAG_IN_TREE;
}

// The filing rules that do not depend on the instance's state in the tree.
inline bool MayBeFiled(const CInstance* instance)
{
    const CObjectHV* object = instance->m_pObject;
    // Collision must be enabled on the object before anything else counts; after that, one of the
    // three reasons below is enough.
    if (object == nullptr || (object->m_Flags & OBJECT_FLAG_COLLISION_ENABLED) == 0) return false;
    return g_fast_collision_add_all_objects || (object->m_Flags & kObjectInTreeBits) != 0 ||
           (instance->m_instFlags & INSTANCE_FLAG_SOLID) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The lists

void SInstanceLinkList::AddFront(CInstance* instance)
{
    // An instance already here is unlinked first, or its old neighbours would still point at it.
    // With A, B, C on the list, adding C again gives C, A, B.
    if (Holds(instance)) Remove(instance);
    SInstanceLink& link = instance->*m_link;
    link.m_pPrev = nullptr;
    link.m_pNext = m_pFirst;
    link.m_pList = this;
    if (m_pFirst != nullptr) (m_pFirst->*m_link).m_pPrev = instance;
    else m_pLast = instance;
    m_pFirst = instance;
}

void SInstanceLinkList::Remove(CInstance* instance)
{
    SInstanceLink& link = instance->*m_link;
    if (link.m_pList != this) return;
    // A missing neighbour means the instance is at that end, so the list's own pointer moves
    // instead. For a sole element both become null.
    if (link.m_pPrev != nullptr) (link.m_pPrev->*m_link).m_pNext = link.m_pNext;
    else m_pFirst = link.m_pNext;
    if (link.m_pNext != nullptr) (link.m_pNext->*m_link).m_pPrev = link.m_pPrev;
    else m_pLast = link.m_pPrev;
    link = SInstanceLink{};
}

void SInstanceLinkList::Clear()
{
    for (CInstance* instance = m_pFirst; instance != nullptr;) {
        // The next element is read before the reset wipes the link that holds it.
        CInstance* next = (instance->*m_link).m_pNext;
        instance->*m_link = SInstanceLink{};
        instance = next;
    }
    m_pFirst = m_pLast = nullptr;
}

// ---------------------------------------------------------------------------
// Index maintenance

void CollisionUpdate(CInstance* instance, const tagZTRECT& old)
{
    const bool inTree = (instance->m_instFlags & INSTANCE_FLAG_IN_TREE) != 0;
    // The skip flags bar a first filing, not the re-filing of an instance that already has an
    // entry.
    if (!inTree && (instance->m_instFlags & INSTANCE_SKIP_MASK) != 0) return;
    if (!MayBeFiled(instance)) return;
    if (g_enableManagedObjects && (instance->m_instFlags & INSTANCE_FLAG_MANAGED) != 0) return;
    if (s_searching > 0) {
        // The next update re-files it, finding its entry under the root's cover.
        s_dirty_list.AddFront(instance);
        return;
    }
    CInstanceTree* tree = Tree();
    if (inTree) {
        CInstanceTree::Rect previous;
        // The old box is where the entry should be. When it is not finite, null is passed and the
        // entry is looked for under the root's cover.
        RemoveFiled(instance, FiledRect(old.left, old.top, old.right, old.bottom, &previous) ? &previous : nullptr);
    }
    CInstanceTree::Branch branch{};
    // RemoveFiled has already cleared the flag, so returning here leaves flag and tree agreeing
    // that the instance is out.
    if (!FiledRect(instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom,
                   &branch.m_rect))
        return;
    branch.m_data = instance;
    tree->InsertRect(branch, &tree->m_root, 0);
    instance->m_instFlags |= INSTANCE_FLAG_IN_TREE;
}

void CollisionInsert(CInstance* instance)
{
    Tree();
    instance->Compute_BoundingBox(true);
    CollisionMarkTest(instance);
}

void CollisionRemove(CInstance* instance)
{
    if (g_tree != nullptr && (instance->m_instFlags & INSTANCE_FLAG_IN_TREE) != 0) {
        CInstanceTree::Rect rect;
        // The current box is tried first. It may be newer than the one filed, which RemoveFiled
        // allows for with its second pass.
        RemoveFiled(instance, FiledRect(instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight,
                                        instance->m_bboxBottom, &rect)
                                  ? &rect
                                  : nullptr);
    }
    s_dirty_list.Remove(instance);
    s_test_list.Remove(instance);
}

void CollisionMarkDirty(CInstance* instance)
{
    const CObjectHV* object = instance->m_pObject;
    if (object == nullptr) return;
    // A solid instance is listed as dirty even when its object has neither tree bit, but the test
    // list below still needs the object's collision flag.
    if ((object->m_Flags & kObjectInTreeBits) == 0 && (instance->m_instFlags & INSTANCE_FLAG_SOLID) == 0) return;
    s_dirty_list.AddFront(instance);
    if ((object->m_Flags & OBJECT_FLAG_COLLISION) != 0) s_test_list.AddFront(instance);
}

void CollisionMarkTest(CInstance* instance)
{
    const CObjectHV* object = instance->m_pObject;
    if (object != nullptr && (object->m_Flags & OBJECT_FLAG_COLLISION) != 0) s_test_list.AddFront(instance);
}

void CollisionFileForQuery(CInstance* instance)
{
    if ((instance->m_instFlags & g_CollisionTestFlags) != 0) return;
    // What CollisionUpdate would never re-file stays out, so a filed box never goes stale.
    const CObjectHV* object = instance->m_pObject;
    if (object == nullptr || (object->m_Flags & OBJECT_FLAG_COLLISION_ENABLED) == 0) return;
    if (g_enableManagedObjects && (instance->m_instFlags & INSTANCE_FLAG_MANAGED) != 0) return;
    CInstanceTree* tree = Tree();
    // Passing false keeps the box computation from filing the instance itself, which would lead to
    // a second entry below.
    if ((instance->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(false);
    CInstanceTree::Branch branch{};
    if (!FiledRect(instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom,
                   &branch.m_rect))
        return;
    branch.m_data = instance;
    tree->InsertRect(branch, &tree->m_root, 0);
    instance->m_instFlags |= INSTANCE_FLAG_IN_TREE;
}

bool CollisionIsRemoved(CInstance* instance) { return (instance->m_instFlags & INSTANCE_FLAG_IN_TREE) == 0; }

void UpdateTree()
{
    // The head is read afresh each round because the work inside may reorder the list. Each round
    // removes the instance it took, including one with a skip flag, whose box is left alone.
    while (CInstance* instance = s_dirty_list.m_pFirst) {
        if ((instance->m_instFlags & INSTANCE_SKIP_MASK) == 0) {
            CSkeletonInstance* skeleton = instance->SkeletonAnimation();
            if (skeleton != nullptr) {
                // The pose writes the box in place, so the earlier coordinates are kept:
                // CollisionUpdate needs them to find the entry.
                const tagZTRECT saved = {instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight,
                                         instance->m_bboxBottom};
                if (!PoseSkeletonBox(instance, skeleton)) instance->Compute_BoundingBox(true);
                CollisionUpdate(instance, saved);
            } else {
                instance->Compute_BoundingBox(true);
            }
        }
        s_dirty_list.Remove(instance);
    }
}

void RebuildTree(bool clearQueryMarks)
{
    delete g_tree;
    g_tree = new CInstanceTree();
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    if (clearQueryMarks) {
        // Every object is filed again only by the next query over all instances.
        g_fast_collision_add_all_objects = false;
        for (int index = 0; index < g_ObjectNumber; ++index)
            if (CObjectHV* object = Object_Data(index)) object->m_Flags &= ~OBJECT_FLAG_IN_TREE;
    }
    for (CInstance* instance = room->m_Active.m_pFirst; instance != nullptr; instance = instance->m_pNext) {
        // The new tree is empty, so the in-tree flag must go before the mask is tested: that bit
        // is in g_CollisionTestFlags, and the loop would pass over the instances that were filed
        // before.
        instance->m_instFlags = (instance->m_instFlags & ~INSTANCE_FLAG_IN_TREE) | INSTANCE_FLAG_BBOX_DIRTY;
        CollisionMarkDirty(instance);
        if ((instance->m_instFlags & g_CollisionTestFlags) != 0) continue;
        const CObjectHV* object = instance->m_pObject;
        if (object != nullptr && (object->m_Flags & OBJECT_FLAG_COLLISION_ENABLED) != 0)
            instance->Compute_BoundingBox(true);
    }
    for (CInstance* instance = room->m_Deactive.m_pFirst; instance != nullptr; instance = instance->m_pNext)
        instance->m_instFlags &= ~INSTANCE_FLAG_IN_TREE;
}

void CleanCollisions()
{
    delete g_tree;
    g_tree = new CInstanceTree();
    s_dirty_list.Clear();
    s_test_list.Clear();
}

void Runner_StartRollbackMultiplayerGame()
{
    // The mask is changed before the rebuild, which reads it to choose the instances whose boxes
    // it computes at once.
    g_CollisionTestFlags |= INSTANCE_FLAG_MANAGED;
    RebuildTree(true);
}

void Runner_EndRollbackMultiplayerGame()
{
    g_CollisionTestFlags &= ~INSTANCE_FLAG_MANAGED;
    RebuildTree(true);
}

bool CollisionSearchRect(float minX, float minY, float maxX, float maxY, CollisionCallback callback, void* context)
{
    // True means that no callback stopped the search, so having no tree counts as a search that
    // found nothing.
    if (g_tree == nullptr) return true;
    const CInstanceTree::Rect rect = {{minX, minY}, {maxX, maxY}};
    SSearching searching;
    int found = 0;
    return g_tree->Search(g_tree->m_root, &rect, found, callback, context);
}

bool CollisionSearchLine(float x, float y, float vx, float vy, CollisionCallback callback, void* context)
{
    if (g_tree == nullptr) return true;
    // A segment that runs leftwards has to be given from its other end: (30, 5) to (10, 25)
    // becomes x 10, y 25, vx 20, vy -20.
    const CInstanceTree::Line line = {x, y, vx, vy};
    SSearching searching;
    int found = 0;
    return g_tree->SearchLine(g_tree->m_root, &line, found, callback, context);
}

bool CollisionSearchBox(CInstance* instance, CollisionCallback callback, void* context)
{
    CInstanceTree::Rect rect;
    if (!FiledRect(instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom, &rect))
        return true;
    return CollisionSearchRect(rect.m_min[0], rect.m_min[1], rect.m_max[0], rect.m_max[1], callback, context);
}
