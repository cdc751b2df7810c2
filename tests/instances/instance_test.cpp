/*
 * Exercises the life of an instance: its entry in the id table, its place in the lists of its
 * object and that object's ancestors, the arrays that queue activations and changes, and its
 * release by delete or by the collector. Objects come first, through AddObject; Spawn then gives
 * an instance already linked to its object, while the last argument of CInstance::Alloc decides
 * whether the instance joins the lists. The checks read global tables directly, so their counts
 * rely on the fixture starting each test with a fresh object table and room. The later tests cover
 * the object table and CObjectInstanceList by itself.
 */
#include <algorithm>
#include <cstring>

#include "Files/Code/RValue.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/ScriptRef.h"
#include "instances_fixture.h"
#include "object-model/Javascript_Core.h"

using InstanceIds = InstancesTest;

TEST_F(InstanceIds, SetIdMovesTheTableEntryAndRepeatedIdsFindTheFirst)
{
    const int object = AddObject();
    CInstance* first = Spawn(object);
    const int firstId = first->m_ID;
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(firstId), first);

    // With true as second argument SetID moves the table entry along with the field, so the old id
    // stops finding the instance at once.
    first->SetID(123456, true);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(firstId), nullptr);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(123456), first);

    // Same bucket (512 apart) and same id: entries chain at the tail.
    CInstance* neighbour = CInstance::Alloc(0, 0, 123456 + 512, object, false);
    neighbour->SetID(123456 + 512, true);
    CInstance* twin = CInstance::Alloc(0, 0, 123456, object, false);
    twin->SetID(123456, true);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(123456), first);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(123456 + 512), neighbour);

    // Without the update only the field changes.
    twin->SetID(777777, false);
    EXPECT_EQ(twin->m_ID, 777777);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(777777), nullptr);

    // Moving the twin removes its own entry, not the first instance's.
    twin->m_ID = 123456;
    // The field was set back to 123456 first because the twin's entry still sits under that id.
    // Two entries share it, so the removal has to match the instance and not only the id.
    twin->SetID(200001, true);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(123456), first);
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(200001), twin);
    // One entry is left for each instance: first at 123456, neighbour at 123968 and twin at
    // 200001. A larger count would mean that a move had left a stale entry behind.
    EXPECT_EQ(CInstance::ms_ID2Instance.m_Count, 3);
}

TEST_F(InstanceIds, IdAndDepthReachTheObjectModel)
{
    const int object = AddObject();
    // The depth is set before Spawn because an instance takes its depth from the object while it
    // is being built.
    Object_Data(object)->m_Depth = -15;
    CInstance* instance = Spawn(object);
    EXPECT_FLOAT_EQ(ZTObjectBase::GetInstanceDepth(instance), -15.0f);

    RValue value{};
    value.kind = VALUE_OBJECT;
    value.pObj = instance;
    // The result starts out undefined, so finding VALUE_REAL afterwards shows that the conversion
    // wrote it.
    RValue number{};
    number.kind = VALUE_UNDEFINED;
    ASSERT_EQ(F_JS_ToNumber(number, value, false), JS_STATUS_OK);
    EXPECT_EQ(number.kind, VALUE_REAL);
    EXPECT_DOUBLE_EQ(number.val, instance->m_ID);
}

using InstanceLifecycle = InstancesTest;

TEST_F(InstanceLifecycle, ConstructionTakesStateFromTheObject)
{
    // Flags named in neither mask are left unchecked, so a case states only the bits it is about;
    // the persistent case, for example, says nothing of solidity.
    struct Case {
        const char* name;
        uint32_t objectFlags;
        uint32_t expectSet;
        uint32_t expectClear;
    };
    const Case kCases[] = {
        {"solid", OBJECT_FLAG_SOLID | OBJECT_FLAG_VISIBLE, INSTANCE_FLAG_BBOX_DIRTY | INSTANCE_FLAG_SOLID | INSTANCE_FLAG_VISIBLE,
         INSTANCE_FLAG_PERSISTENT},
        {"invisible, not solid", 0, INSTANCE_FLAG_BBOX_DIRTY, INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_SOLID},
        {"persistent", OBJECT_FLAG_PERSISTENT, INSTANCE_FLAG_PERSISTENT, INSTANCE_FLAG_VISIBLE},
        {"managed", OBJECT_FLAG_MANAGED | OBJECT_FLAG_VISIBLE, INSTANCE_FLAG_MANAGED | INSTANCE_FLAG_VISIBLE, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const int object = AddObject(-1, c.objectFlags);
        // These must be set before Spawn, since the instance copies them during construction.
        Object_Data(object)->m_MaskIndex = 4;
        Object_Data(object)->m_Depth = 20;
        Object_Data(object)->m_SpriteIndex = 3;
        CInstance* instance = Spawn(object);
        // Comparing with the whole mask demands every expected bit; a plain non-zero test would
        // pass with just one of them. The next line demands that none of the unwanted bits is set.
        EXPECT_EQ(instance->m_instFlags & c.expectSet, c.expectSet);
        EXPECT_EQ(instance->m_instFlags & c.expectClear, 0u);
        EXPECT_EQ(instance->m_pObject, Object_Data(object));
        EXPECT_EQ(instance->m_MaskIndex, 4);
        EXPECT_EQ(instance->m_SpriteIndex, 3);
        EXPECT_FLOAT_EQ(instance->m_depth, 20.0f);
    }
}

TEST_F(InstanceLifecycle, NewInstanceIsACollectedObjectWithTheSharedPrototype)
{
    const int object = AddObject();
    CInstance* a = CInstance::Alloc(3.0f, 4.0f, 100500, object, false);
    CInstance* b = CInstance::Alloc(0.0f, 0.0f, 100501, object, false);
    EXPECT_EQ(a->m_kind, OBJECT_KIND_INSTANCE);
    // This has to stop the test on failure because the slot is used as an array index on the next
    // line.
    ASSERT_GE(a->m_slot, 0);
    EXPECT_EQ(g_slotObjects.m_slots[a->m_slot], a);
    ASSERT_NE(g_pInstancePrototype, nullptr);
    EXPECT_STREQ(g_pInstancePrototype->m_class, "[[Instance]]");
    EXPECT_EQ(a->m_pPrototype, g_pInstancePrototype);
    EXPECT_EQ(b->m_pPrototype, g_pInstancePrototype);
    EXPECT_EQ(a->m_xstart, 3.0f);
    EXPECT_EQ(a->m_yprevious, 4.0f);
    EXPECT_EQ(a->m_alarm[11], -1);
    EXPECT_EQ(a->m_ObjectIndex, object);
    // Not asked to join the object's lists.
    EXPECT_EQ(Object_Data(object)->m_Instances.m_Count, 0);

    // Variables live in the instance's own map; reads of unset slots do not leak between instances.
    RValue& cell = a->GetZTVarRefL(100003);
    cell.kind = VALUE_REAL;
    cell.val = 9.5;
    EXPECT_EQ(a->GetZTVarRef(100003).val, 9.5);
    EXPECT_NE(b->GetZTVarRef(100003).kind, VALUE_REAL);

    // The slot number is read out now because a no longer exists after Free, and the check below
    // still needs it.
    const int slot = a->m_slot;
    ZTObjectBase::Free(a, true);
    ZTObjectBase::Free(b, true);
    EXPECT_EQ(g_slotObjects.m_slots[slot], nullptr);
}

TEST_F(InstanceLifecycle, ObjectIndexesThatNameNothing)
{
    const int object = AddObject();
    // The next step depends on this index: -1 is stored as 0, so object 0 must exist for the
    // instance to get an object pointer.
    ASSERT_EQ(object, 0);
    // -1 is stored as object 0.
    CInstance* minusOne = CInstance::Alloc(0, 0, 100600, -1, true);
    EXPECT_EQ(minusOne->m_ObjectIndex, 0);
    EXPECT_EQ(minusOne->m_pObject, Object_Data(0));
    // An unknown index is kept as given while the object pointer stays null, so the ancestry
    // question has to be answered without an object.
    CInstance* missing = CInstance::Alloc(0, 0, 100601, 42, true);
    EXPECT_EQ(missing->m_ObjectIndex, 42);
    EXPECT_EQ(missing->m_pObject, nullptr);
    EXPECT_FALSE(missing->IsObjectOrDescendant(0));
    // minusOne joined object 0's list when it was made, so the count of 0 below shows that its
    // destructor took it out again.
    delete minusOne;
    delete missing;
    EXPECT_EQ(Object_Data(0)->m_Instances.m_Count, 0);
}

TEST_F(InstanceLifecycle, PreFreeLeavesNoListNamingTheInstance)
{
    const int parent = AddObject();
    const int child = AddObject(parent);
    // keep is a sibling that stays listed throughout, so the checks can tell the removal of one
    // instance from the emptying of a list.
    CInstance* keep = Spawn(child);
    CInstance* gone = CInstance::Alloc(0, 0, 100700, child, true);
    g_InstanceActivateDeactive.AddUnique(gone);
    g_InstanceChangeArray.AddUnique(gone);
    // Both instances go into this array, keep first, to show that only the entry for gone is taken
    // out.
    g_InstanceChangeDepth.AddUnique(keep);
    g_InstanceChangeDepth.AddUnique(gone);

    // Listed for the collision tree's next update and to search.
    Object_Data(child)->m_Flags |= OBJECT_FLAG_COLLISION | OBJECT_FLAG_COLLISION_ENABLED;
    CollisionMarkDirty(gone);
    // Without these two checks the matching ones after PreFree would also pass for an instance
    // that had never been listed.
    ASSERT_TRUE(s_dirty_list.Holds(gone));
    ASSERT_TRUE(s_test_list.Holds(gone));

    CWeakRef* weak = new CWeakRef();
    // The link is made from both ends: the reference names its target, and the target records the
    // reference. PreFree has to undo both, leaving a null target and a count of 0.
    weak->SetReference(gone);
    gone->AddWeakReference(weak);

    // PreFree only detaches the instance. The object remains readable, which the checks below rely
    // on, and its memory goes later through ZTObjectBase::Free.
    gone->PreFree();
    EXPECT_EQ(weak->m_pTarget, nullptr);
    EXPECT_EQ(gone->m_numWeakRefs, 0u);
    EXPECT_EQ(gone->m_pObject, nullptr);
    EXPECT_EQ(ListIds(Object_Data(child)->m_Instances), std::vector<int>{keep->m_ID});
    EXPECT_EQ(ListIds(Object_Data(parent)->m_InstancesRecursive), std::vector<int>{keep->m_ID});
    EXPECT_FALSE(g_InstanceActivateDeactive.Contains(gone));
    EXPECT_FALSE(g_InstanceChangeArray.Contains(gone));
    ASSERT_EQ(g_InstanceChangeDepth.m_Count, 1);
    EXPECT_EQ(g_InstanceChangeDepth.m_pArray[0], keep);
    EXPECT_FALSE(s_test_list.Holds(gone));
    EXPECT_FALSE(s_dirty_list.Holds(gone));

    // The collector's release: slot back, variables gone, the instance deleted
    // without touching shared state again.
    const int slot = gone->m_slot;
    ZTObjectBase::Free(gone, true);
    EXPECT_EQ(g_slotObjects.m_slots[slot], nullptr);
    // The weak reference is a collected object of its own and outlives its target, so it is freed
    // separately.
    ZTObjectBase::Free(weak, true);
}

TEST_F(InstanceLifecycle, DeletingAnInstanceTakesItOutOfItsObjectsLists)
{
    const int grand = AddObject();
    const int parent = AddObject(grand);
    const int child = AddObject(parent);
    CInstance* a = CInstance::Alloc(0, 0, 100800, child, true);
    CInstance* b = CInstance::Alloc(0, 0, 100801, parent, true);
    CInstance* c = CInstance::Alloc(0, 0, 100802, child, true);
    // An instance is listed in m_Instances of its own object and in m_InstancesRecursive of that
    // object and its ancestors. So 100800, made for child, also appears under parent and grand,
    // while grand has no instances directly. The recursive lists follow the order of creation
    // across objects.
    EXPECT_EQ(ListIds(Object_Data(child)->m_Instances), (std::vector<int>{100800, 100802}));
    EXPECT_EQ(ListIds(Object_Data(parent)->m_Instances), (std::vector<int>{100801}));
    EXPECT_EQ(ListIds(Object_Data(grand)->m_InstancesRecursive), (std::vector<int>{100800, 100801, 100802}));
    EXPECT_EQ(Object_Data(grand)->m_Instances.m_Count, 0);

    delete a;
    EXPECT_EQ(ListIds(Object_Data(grand)->m_InstancesRecursive), (std::vector<int>{100801, 100802}));
    EXPECT_EQ(ListIds(Object_Data(parent)->m_InstancesRecursive), (std::vector<int>{100801, 100802}));
    // Disconnecting takes the instance out of the lists and clears its object pointer but leaves
    // it alive, so it still has to be deleted below, by then with no object to leave.
    c->DisconnectFromLists();
    EXPECT_EQ(c->m_pObject, nullptr);
    EXPECT_EQ(ListIds(Object_Data(grand)->m_InstancesRecursive), (std::vector<int>{100801}));
    delete b;
    delete c;
    EXPECT_EQ(Object_Data(grand)->m_InstancesRecursive.m_Count, 0);
}

TEST_F(InstanceLifecycle, AssignCopiesStateVariablesAndObjectLists)
{
    const int from = AddObject();
    const int to = AddObject();
    CInstance* source = Spawn(from);
    CInstance* copy = Spawn(to);
    source->m_x = 12.0f;
    source->m_alarm[11] = 4;
    // The flags are changed from what construction gives, one bit set and the dirty bit cleared,
    // so that equal flags on the copy must come from Assign.
    source->m_instFlags |= INSTANCE_FLAG_TIMELINE_RUNNING;
    source->m_instFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    source->m_bboxRight = 9.0f;
    source->m_pPathAndTimeline = new CPathAndTimeline();
    // Writing the field directly puts it at 1.5, beyond the end of the path; the copy ends up with
    // 1.0.
    source->m_pPathAndTimeline->m_pathPosition = 1.5f;
    source->m_pPathAndTimeline->m_timelineIndex = 3;
    RValue* cell = source->InternalGetZTVar(7);
    cell->kind = VALUE_REAL;
    cell->val = 2.5;

    // The copy changes objects here: with true it leaves the lists of its old object and joins
    // those of the source's, so the counts become 0 and 2. It also takes over the source's id, so
    // two instances now carry the same one.
    copy->Assign(source, true);
    EXPECT_EQ(copy->m_ID, source->m_ID);
    EXPECT_EQ(copy->m_x, 12.0f);
    EXPECT_EQ(copy->m_alarm[11], 4);
    EXPECT_EQ(copy->m_instFlags, source->m_instFlags);
    EXPECT_EQ(copy->m_bboxRight, 9.0f);
    EXPECT_EQ(copy->m_pObject, Object_Data(from));
    EXPECT_EQ(Object_Data(to)->m_Instances.m_Count, 0);
    EXPECT_EQ(Object_Data(from)->m_Instances.m_Count, 2);
    ASSERT_NE(copy->m_pPathAndTimeline, nullptr);
    EXPECT_EQ(copy->m_pPathAndTimeline->m_pathPosition, 1.0f);  // clamped to the path
    EXPECT_EQ(copy->m_pPathAndTimeline->m_timelineIndex, 3);
    const RValue* copied = copy->InternalReadZTVar(7);
    ASSERT_NE(copied, nullptr);
    // The variable must be held in a cell of the copy's own; with a shared cell a later write to
    // one instance would change the other.
    EXPECT_NE(copied, cell);
    EXPECT_EQ(copied->val, 2.5);

    // No record on the source reads as no path on the copy too.
    delete source->m_pPathAndTimeline;
    // The pointer is cleared after the delete because the next Assign reads it to decide whether
    // there is a record to copy.
    source->m_pPathAndTimeline = nullptr;
    copy->Assign(source, false);
    EXPECT_EQ(copy->m_pPathAndTimeline, nullptr);
    // With false as second argument the copy leaves the list it had joined and is not added again,
    // so the count drops from 2 to 1.
    EXPECT_EQ(Object_Data(from)->m_Instances.m_Count, 1);
}

TEST_F(InstanceLifecycle, FinalizeDeletesEveryInstanceLeftInTheTable)
{
    const int object = AddObject();
    for (int i = 0; i < 5; ++i) Spawn(object);
    // No pointer to the five instances is kept, so the id table is what the clean-up finds them
    // by; deleting them must also unlink them from their object.
    FINALIZE_Instance_Class();
    EXPECT_EQ(CInstance::ms_ID2Instance.m_Count, 0);
    EXPECT_EQ(Object_Data(object)->m_Instances.m_Count, 0);
}

using InstanceActivation = InstancesTest;

TEST_F(InstanceActivation, PendingListHoldsEachInstanceOnceAndDirtyFlagsFollowChanges)
{
    const int object = AddObject();
    CInstance* active = Spawn(object);
    CInstance* parked = Spawn(object);
    // The bits are set by hand to stand for an instance that the room already keeps on its
    // deactivated list.
    parked->m_instFlags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_ON_DEACTIVE_LIST;

    active->Deactivate();
    // The second call must not queue the instance again, so the count stays at 1.
    active->Deactivate();
    EXPECT_EQ(g_InstanceActivateDeactive.m_Count, 1);
    EXPECT_TRUE(g_ActiveListDirty && g_DeactiveListDirty);

    // The dirty flags are lowered by hand before a step so that the checks after it show what that
    // step alone did.
    g_ActiveListDirty = g_DeactiveListDirty = false;
    active->Activate();  // still on the active list: not queued again
    EXPECT_EQ(g_InstanceActivateDeactive.m_Count, 1);
    EXPECT_EQ(active->m_instFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_TRUE(g_ActiveListDirty && g_DeactiveListDirty);

    // Unlike active, this instance carries the bit for the deactivated list, so activating it has
    // to queue a move and the count goes to 2.
    parked->Activate();
    EXPECT_TRUE(g_InstanceActivateDeactive.Contains(parked));
    EXPECT_EQ(g_InstanceActivateDeactive.m_Count, 2);

    // Activating an active instance changes nothing.
    g_ActiveListDirty = g_DeactiveListDirty = false;
    active->Activate();
    EXPECT_FALSE(g_ActiveListDirty || g_DeactiveListDirty);

    // SetDeactivated only flips the bit.
    CInstance* plain = Spawn(object);
    plain->SetDeactivated(true);
    EXPECT_NE(plain->m_instFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_FALSE(g_InstanceActivateDeactive.Contains(plain));
    // The dirty flag follows a real change of the bit: the first call raises it, and the repeated
    // call below, which changes nothing, leaves it down.
    EXPECT_TRUE(g_ActiveListDirty);
    g_ActiveListDirty = false;
    plain->SetDeactivated(true);
    EXPECT_FALSE(g_ActiveListDirty);
}

TEST_F(InstanceActivation, PendingArrayGrowsAndRemovesInOrder)
{
    const int object = AddObject();
    std::vector<CInstance*> made;
    for (int i = 0; i < 40; ++i) made.push_back(Spawn(object));
    CInstanceArray array;
    for (CInstance* instance : made) EXPECT_TRUE(array.AddUnique(instance));
    EXPECT_FALSE(array.AddUnique(made[7]));
    EXPECT_EQ(array.m_Count, 40);
    // Forty entries sit in room for 64, so the array has grown ahead of its count.
    EXPECT_EQ(array.m_Capacity, 64);
    // Removal closes the gap and keeps the order. Taking out made[0] moves made[20] to position
    // 19; taking that out moves made[21] there, and made[39] ends at 37.
    array.Remove(made[0]);
    array.Remove(made[20]);
    ASSERT_EQ(array.m_Count, 38);
    EXPECT_EQ(array.m_pArray[0], made[1]);
    EXPECT_EQ(array.m_pArray[19], made[21]);
    EXPECT_EQ(array.m_pArray[37], made[39]);
}

using ObjectTable = InstancesTest;

TEST_F(ObjectTable, NamesLookupsAndAncestry)
{
    const int a = AddObject();
    const int b = AddObject(a);
    const int c = AddObject(b);
    const int orphan = AddObject(99);  // parent index naming no object
    // The default name carries the object's index, which is 1 for b as the second object added.
    EXPECT_STREQ(Object_Name(b), "__ZTInternalObject__1");
    EXPECT_STREQ(Object_Name(500), "<undefined>");
    EXPECT_TRUE(Object_Exists(c));
    EXPECT_FALSE(Object_Exists(-1));

    Object_Data(a)->SetName("obj_shared");
    Object_Data(c)->SetName("obj_shared");
    // When two objects share a name, the search returns the one with the lower index.
    EXPECT_EQ(Object_Find("obj_shared"), a);
    EXPECT_EQ(Object_Find("obj_missing"), -1);
    Object_Data(b)->SetName("");
    EXPECT_STREQ(Object_Name(b), "<undefined>");

    EXPECT_TRUE(Object_Data(c)->IsDecendentOf(a));
    EXPECT_TRUE(Object_Data(c)->IsDecendentOf(b));
    // An object does not count as its own descendant.
    EXPECT_FALSE(Object_Data(c)->IsDecendentOf(c));
    EXPECT_FALSE(Object_Data(a)->IsDecendentOf(c));
    EXPECT_FALSE(Object_Data(orphan)->IsDecendentOf(99));

    // A damaged chain that loops ends instead of hanging.
    Object_Data(a)->m_ParentIndex = c;
    Object_Data(a)->m_pParent = Object_Data(c);
    // The parents now run c, b, a and back to c. orphan is not on that loop, so the walk can
    // neither meet it nor reach a root, and has to end by some other rule.
    EXPECT_FALSE(Object_Data(c)->IsDecendentOf(orphan));

    EXPECT_TRUE(Object_Delete(c));
    EXPECT_FALSE(Object_Exists(c));
    FINALIZE_Object_Main();
    EXPECT_STREQ(Object_Name(a), "<undefined>");
    EXPECT_FALSE(Object_Exists(a));
}

using ObjectInstanceList = InstancesTest;

// Removal in any order keeps the rest in the order they were added; an
// instance the list does not hold (never added, removed, or cleared away) is
// refused. Instance 9 is never added; 'a' appends, 'r' removes, 'c' clears.
TEST_F(ObjectInstanceList, RemovalInAnyOrderKeepsTheRestInOrder)
{
    struct Step {
        char op;
        int who;
        // This is the result expected from Remove; appending and clearing ignore it.
        bool removed;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;       // after appending 0..4 in order
        std::vector<int> remaining;
    };
    // The double entries show which node goes: appending 0 again gives 0, 1, 2, 3, 4, 0, and one
    // removal drops the front node and leaves 1, 2, 3, 4, 0. A second removal takes the last one,
    // and a third is refused.
    const std::vector<Case> kCases = {
        {"front", {{'r', 0, true}}, {1, 2, 3, 4}},
        {"back", {{'r', 4, true}}, {0, 1, 2, 3}},
        {"middle", {{'r', 2, true}}, {0, 1, 3, 4}},
        {"newest first", {{'r', 4, true}, {'r', 3, true}, {'r', 2, true}, {'r', 1, true}}, {0}},
        {"all newest first", {{'r', 4, true}, {'r', 3, true}, {'r', 2, true}, {'r', 1, true}, {'r', 0, true}}, {}},
        {"not in the list", {{'r', 9, false}}, {0, 1, 2, 3, 4}},
        {"twice", {{'r', 2, true}, {'r', 2, false}}, {0, 1, 3, 4}},
        {"removed then added again goes last", {{'r', 1, true}, {'a', 1, true}}, {0, 2, 3, 4, 1}},
        {"listed twice: the first node goes first", {{'a', 0, true}, {'r', 0, true}}, {1, 2, 3, 4, 0}},
        {"listed twice: both go", {{'a', 0, true}, {'r', 0, true}, {'r', 0, true}, {'r', 0, false}}, {1, 2, 3, 4}},
        {"cleared", {{'c', 0, true}, {'r', 3, false}, {'a', 3, true}}, {3}},
    };
    const int object = AddObject();
    std::vector<CInstance*> made;
    // These are kept out of the object's own lists, so the list under test is the only one they
    // join. Ids start at 100900, so an id is 100900 plus the number used in the steps.
    for (int i = 0; i < 10; ++i) made.push_back(CInstance::Alloc(0, 0, 100900 + i, object, false));

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CObjectInstanceList list;
        for (int i = 0; i < 5; ++i) list.Append(made[size_t(i)]);
        for (const Step& step : c.steps) {
            if (step.op == 'a') list.Append(made[size_t(step.who)]);
            else if (step.op == 'c') list.Clear();
            else EXPECT_EQ(list.Remove(made[size_t(step.who)]), step.removed) << "removing " << step.who;
        }
        std::vector<int> expected;
        for (int who : c.remaining) expected.push_back(100900 + who);
        EXPECT_EQ(ListIds(list), expected);
        EXPECT_EQ(list.m_Count, int(expected.size()));
        // All ten instances are asked about, so the index behind Holds is checked both for what
        // should be present and for what should be gone.
        for (int who = 0; who < 10; ++who)
            EXPECT_EQ(list.Holds(made[size_t(who)]), std::count(c.remaining.begin(), c.remaining.end(), who) > 0)
                << "holds " << who;
        // The tail is checked separately because ListIds walks forward from the head and would not
        // notice a wrong m_pLast, which the next Append depends on.
        EXPECT_EQ(list.m_pLast != nullptr ? list.m_pLast->m_pInstance->m_ID : -1, expected.empty() ? -1 : expected.back());
    }

    // A long list emptied newest-first down to a few, then from the middle,
    // past several growths of the index.
    CObjectInstanceList list;
    std::vector<CInstance*> many;
    for (int i = 0; i < 300; ++i) many.push_back(CInstance::Alloc(0, 0, 101000 + i, object, false));
    for (CInstance* instance : many) list.Append(instance);
    // Going down from 299 to 4 leaves 0, 1, 2 and 3; taking out 1 then leaves the three ids
    // expected below. Instance 200 went in this loop, so asking for it again is refused.
    for (int i = 299; i >= 4; --i) ASSERT_TRUE(list.Remove(many[size_t(i)]));
    EXPECT_TRUE(list.Remove(many[1]));
    EXPECT_FALSE(list.Remove(many[200]));
    EXPECT_EQ(ListIds(list), (std::vector<int>{101000, 101002, 101003}));
    // The list does not own what it names, so the test deletes the instances itself.
    for (CInstance* instance : many) delete instance;
    for (CInstance* instance : made) delete instance;
}

// A list's index follows what the list holds: waves of thousands of
// instances leave an emptied list its first index, and a list down to a few
// a small one, whichever end they leave from.
TEST_F(ObjectInstanceList, AnEmptiedListGivesItsIndexBack)
{
    const int object = AddObject();
    std::vector<CInstance*> crowd;
    for (int i = 0; i < 20000; ++i) crowd.push_back(CInstance::Alloc(0, 0, 110000 + i, object, false));
    constexpr int kFirstSize = 1 << CObjectInstanceList::kIndexStartBits;
    CObjectInstanceList list;
    for (bool newestFirst : {true, false}) {
        SCOPED_TRACE(newestFirst ? "newest first" : "oldest first");
        // The second wave shows that an index which has shrunk back can grow again and shrink once
        // more.
        for (int wave = 0; wave < 2; ++wave) {
            for (CInstance* instance : crowd) list.Append(instance);
            // The index has to offer at least one place for each listed instance.
            EXPECT_GE(list.m_Index.m_curSize, 20000);
            for (size_t k = 0; k < crowd.size(); ++k)
                ASSERT_TRUE(list.Remove(crowd[newestFirst ? crowd.size() - 1 - k : k]));
            EXPECT_EQ(list.m_Index.m_curSize, kFirstSize) << "wave " << wave;
        }
        for (CInstance* instance : crowd) list.Append(instance);
        // The loop stops ten short of the end, written as k + 10 so that nothing is subtracted
        // from an unsigned size. Newest first leaves positions 0 to 9, oldest first 19990 to
        // 19999, which is what the Holds checks look for.
        for (size_t k = 0; k + 10 < crowd.size(); ++k) list.Remove(crowd[newestFirst ? crowd.size() - 1 - k : k]);
        EXPECT_LE(list.m_Index.m_curSize, 64);
        EXPECT_EQ(list.m_Count, 10);
        for (size_t k = 0; k < 10; ++k)
            EXPECT_TRUE(list.Holds(crowd[newestFirst ? k : crowd.size() - 10 + k]));
        // The ten survivors are cleared so that the other direction starts from an empty list.
        list.Clear();
    }
    for (CInstance* instance : crowd) delete instance;
}
