/*
 * Exercises two ways to walk the target of a with. Compiled code calls ZTHVL_NewWithIterator, then
 * ZTHVL_WithIteratorNext until it fails, then ZTHVL_DeleteWithIterator; the instances are gathered
 * up front and visited last first, while the caller's self and other are swapped for each visit
 * and put back by the delete call. WithObjIterator instead yields objects in forward order and
 * leaves marked ones in. Both look past the object's own lists at the pending change and
 * activation arrays, because instances may be waiting there to be relinked.
 */
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/ZTRValue.h"
#include "instances_fixture.h"
#include "support/blocks_in_use.h"
#include "support/with_order.h"

// Declared here because the test of the global target puts its own object in place for a while.
extern ZTObjectBase* g_pGlobal;

namespace {

struct WithRun {
    // This is the raw result of starting the iterator, so it can be -1 as well as a number of
    // visits.
    int count = 0;
    std::vector<ZTObjectBase*> visited;
    // This starts out true and is only ever lowered, so it says nothing when there were no visits.
    bool otherWasCallerSelf = true;
};

}  // namespace

// A room with a caller (self), its other, and three instances of one object.
class WithTest : public InstancesTest {
protected:
    void SetUp() override
    {
        InstancesTest::SetUp();
        m_callerObject = AddObject();
        m_target = AddObject();
        m_empty = AddObject();
        // The order of these five calls matters: ids are handed out upwards from 100000, so
        // m_second gets 100003, which a test below spells out as text.
        m_self = Spawn(m_callerObject);
        m_other = Spawn(m_callerObject);
        m_first = Spawn(m_target);
        m_second = Spawn(m_target);
        m_third = Spawn(m_target);
    }

    // Runs a with as compiled code does; body runs for each visit.
    template <typename Body> WithRun Run(const ZTRValue& target, Body body)
    {
        // The iterator writes through pointers to these locals, leaving the members unchanged to
        // compare with after the delete call.
        CInstance* self = m_self;
        CInstance* other = m_other;
        WithRun run;
        SWithIterator iterator;
        run.count = ZTHVL_NewWithIterator(&iterator, &self, &other, target);
        if (run.count > 0) {
            // Starting the iterator already sets self to the first visit, so the body runs before
            // the first advance. The limit of 100 visits ends the loop if an iterator fails to
            // finish.
            do {
                run.visited.push_back(self);
                run.otherWasCallerSelf = run.otherWasCallerSelf && other == m_self;
                body(self);
            } while (ZTHVL_WithIteratorNext(&iterator, &self, &other) && run.visited.size() < 100);
        }
        // The delete call is made even when nothing was visited, and self and other must match the
        // caller's in that case too.
        ZTHVL_DeleteWithIterator(&iterator, &self, &other);
        EXPECT_EQ(self, m_self);
        EXPECT_EQ(other, m_other);
        return run;
    }
    WithRun Run(const ZTRValue& target)
    {
        return Run(target, [](CInstance*) {});
    }

    static std::vector<ZTObjectBase*> Collect(int target, CInstance* self, CInstance* other, bool deactivated)
    {
        std::vector<ZTObjectBase*> out;
        WithObjIterator iterator(target, self, other, deactivated);
        // A null object marks the end of the iteration; the size limit keeps a faulty iterator
        // from running forever.
        for (ZTObjectBase* object; (object = *iterator) != nullptr && out.size() < 100; iterator.Next())
            out.push_back(object);
        return out;
    }

    int m_callerObject = -1, m_target = -1, m_empty = -1;
    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
    CInstance* m_first = nullptr;
    CInstance* m_second = nullptr;
    CInstance* m_third = nullptr;
};

using CompiledWith = WithTest;

// The scene and targets shared with the interpreter's with tests.
class CompiledWithOrder : public InstancesTest {
protected:
    void SetUp() override
    {
        InstancesTest::SetUp();
        // The shared scene cannot reach the fixture's own helpers, so it is handed them as
        // callables.
        m_scene.Build([](int parent) { return AddObject(parent); }, [this](int object) { return Spawn(object); });
    }
    test_support::WithScene m_scene;
};

TEST_F(CompiledWithOrder, EachTargetVisitsItsGatheringLastFirst)
{
    for (const test_support::WithOrderCase& c : test_support::WithOrderCases(m_scene)) {
        SCOPED_TRACE(c.name);
        CInstance* self = m_scene.self;
        CInstance* other = m_scene.other;
        SWithIterator iterator;
        const int count = ZTHVL_NewWithIterator(&iterator, &self, &other, ZTRValue(c.target));
        std::vector<CInstance*> visits;
        bool otherWasCallerSelf = true;
        if (count > 0) {
            do {
                visits.push_back(self);
                otherWasCallerSelf = otherWasCallerSelf && other == m_scene.self;
            } while (ZTHVL_WithIteratorNext(&iterator, &self, &other) && visits.size() < 100);
        }
        ZTHVL_DeleteWithIterator(&iterator, &self, &other);
        // The count and the visits are compared separately, since a right total could still hide a
        // wrong order, and an early stop would not change the total.
        EXPECT_EQ(count, c.compiledCount);
        EXPECT_EQ(visits, test_support::CompiledVisits(c.gathered));
        EXPECT_TRUE(otherWasCallerSelf);
        EXPECT_EQ(self, m_scene.self);
        EXPECT_EQ(other, m_scene.other);
        EXPECT_EQ(CountInstances(), 0);  // the gathering list is left empty
    }
}

TEST_F(CompiledWith, ValueTargetsOtherThanNumbers)
{
    ZTRValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    // An undefined target gives -1, which sets it apart from a valid target that has nothing to
    // visit; no error capture is needed here.
    EXPECT_EQ(Run(undefined).count, -1);

    ZTRValue id(static_cast<const char*>("100003"), true);
    ASSERT_EQ(m_second->m_ID, 100003);
    // A numeric string works as an instance id.
    EXPECT_EQ(Run(id).visited, std::vector<ZTObjectBase*>{m_second});

    ZTRValue int64Id;
    int64Id.kind = VALUE_INT64;
    int64Id.v64 = m_third->m_ID;
    EXPECT_EQ(Run(int64Id).visited, std::vector<ZTObjectBase*>{m_third});

    // A struct is no CInstance, yet it becomes self for one visit through the same pointer. This
    // is why the visits are stored as ZTObjectBase pointers.
    ZTObjectBase* record = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZTRValue structValue;
    structValue.kind = VALUE_OBJECT;
    structValue.pObj = record;
    WithRun run = Run(structValue);
    EXPECT_EQ(run.count, 1);
    EXPECT_EQ(run.visited, std::vector<ZTObjectBase*>{record});
    EXPECT_TRUE(run.otherWasCallerSelf);

    ZTRValue instanceValue;
    instanceValue.kind = VALUE_OBJECT;
    instanceValue.pObj = m_first;
    EXPECT_EQ(Run(instanceValue).visited, std::vector<ZTObjectBase*>{m_first});

    for (uint32_t kind : {uint32_t(VALUE_PTR), uint32_t(VALUE_NULL), uint32_t(VALUE_UNSET)}) {
        SCOPED_TRACE(kind);
        // The capture is made anew on each pass so that its messages are those of this kind alone.
        ZTErrorCapture capture;
        ZTRValue bad;
        bad.kind = kind;
        EXPECT_EQ(Run(bad).count, 0);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], "invalid with reference");
    }
    ZTErrorCapture capture;
    ZTRValue nullObject;
    // An object value with a null pointer is refused with a message as well, and does not count as
    // an empty target.
    nullObject.kind = VALUE_OBJECT;
    nullObject.pObj = nullptr;
    EXPECT_EQ(Run(nullObject).count, 0);
    EXPECT_EQ(capture.messages().size(), 1u);
}

TEST_F(CompiledWith, ObjectGathersDescendantsChangesAndActivationsSkippingTheUnvisitable)
{
    const int parent = AddObject();
    const int child = AddObject(parent);
    const int unrelated = AddObject();
    CInstance* p1 = Spawn(parent);
    CInstance* c1 = Spawn(child);
    CInstance* p2 = Spawn(parent);
    // One child instance is made for each flag, and each flag alone is enough to keep its instance
    // out.
    for (uint32_t skip : {INSTANCE_FLAG_MARKED, INSTANCE_FLAG_DEACTIVATED, INSTANCE_FLAG_DESTROY_DEFERRED})
        Spawn(child)->m_instFlags |= skip;
    EXPECT_EQ(Run(ZTRValue(parent)).visited, (std::vector<ZTObjectBase*>{p2, c1, p1}));

    // Changed this step into a child object: found through the change table.
    CInstance* changed = Spawn(unrelated);
    // The object pointer changes without any relinking, as during a step: the instance is still
    // listed under unrelated, and only the change array leads to it from its new object.
    changed->m_pObject = Object_Data(child);
    g_InstanceChangeArray.AddUnique(changed);
    // Reactivated this step: off the object's lists, still on the room's deactivated list.
    CInstance* woken = Spawn(child);
    Object_Data(child)->RemoveInstance(woken);
    woken->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED;
    woken->Activate();
    // Listed twice (object list and activation table): visited once, gathered last.
    p1->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST;
    p1->Activate();
    // Deactivated this step: queued, but no longer visitable.
    CInstance* sleeping = Spawn(parent);
    sleeping->Deactivate();

    // The list gives p1, c1, p2, the change array adds changed, and the activation array adds
    // woken and p1 again. Keeping the later p1 leaves c1, p2, changed, woken, p1, and the visits
    // run backwards through that. sleeping is listed but deactivated, so it is skipped.
    EXPECT_EQ(Run(ZTRValue(parent)).visited, (std::vector<ZTObjectBase*>{p1, woken, changed, p2, c1}));
    // Until the lists are relinked the changed instance still sits in its old object's list.
    EXPECT_EQ(Run(ZTRValue(unrelated)).visited, std::vector<ZTObjectBase*>{changed});
    // p1 and p2 belong to the parent object, so they drop out here: c1, changed and woken are
    // gathered and visited in reverse.
    EXPECT_EQ(Run(ZTRValue(child)).visited, (std::vector<ZTObjectBase*>{woken, changed, c1}));
}

TEST_F(CompiledWith, BlockMayDestroyAndCreateInstancesSafely)
{
    std::vector<CInstance*> created;
    WithRun run = Run(ZTRValue(m_target), [&](CInstance* self) {
        // m_third is gathered last and so visited first, which means the changes are made while
        // both other visits are still to come.
        if (self != m_third) return;
        // Destroying marks and unlinks; creating appends to the object's list.
        m_first->m_instFlags |= INSTANCE_FLAG_MARKED;
        m_second->DisconnectFromLists();
        created.push_back(Spawn(m_target));
    });
    // The gathered instances are all visited; the new one waits for the next with.
    EXPECT_EQ(run.visited, (std::vector<ZTObjectBase*>{m_third, m_second, m_first}));
    // Gathering afresh skips the marked m_first and no longer finds the unlinked m_second. The
    // list now holds m_third and then the new instance, so the new one is visited first.
    EXPECT_EQ(Run(ZTRValue(m_target)).visited, (std::vector<ZTObjectBase*>{created[0], m_third}));
}

TEST_F(CompiledWith, NestedWithsRestoreTheirOwnSelfAndOther)
{
    CInstance* self = m_self;
    CInstance* other = m_other;
    SWithIterator outer;
    std::vector<std::pair<int, int>> pairs;
    ASSERT_EQ(ZTHVL_NewWithIterator(&outer, &self, &other, ZTRValue(m_target)), 3);
    do {
        CInstance* outerSelf = self;
        SWithIterator inner;
        // The inner iterator works on the same two variables, so it has to remember the outer
        // visit's pair by itself. The target means the current other, which during an outer visit
        // is the code's self.
        if (ZTHVL_NewWithIterator(&inner, &self, &other, ZTRValue(TARGET_OTHER)) > 0) {
            do pairs.emplace_back(self->m_ID, other->m_ID);
            while (ZTHVL_WithIteratorNext(&inner, &self, &other));
        }
        // The inner delete must come before the outer advance, so that the outer loop goes on with
        // its own self and other.
        ZTHVL_DeleteWithIterator(&inner, &self, &other);
        EXPECT_EQ(self, outerSelf);
        EXPECT_EQ(other, m_self);
    } while (ZTHVL_WithIteratorNext(&outer, &self, &other));
    ZTHVL_DeleteWithIterator(&outer, &self, &other);
    EXPECT_EQ(self, m_self);
    EXPECT_EQ(other, m_other);
    // Inside with(other) of the outer block: self is the code's self, other the visited instance.
    const std::vector<std::pair<int, int>> expected = {
        {m_self->m_ID, m_third->m_ID}, {m_self->m_ID, m_second->m_ID}, {m_self->m_ID, m_first->m_ID}};
    EXPECT_EQ(pairs, expected);
}

TEST_F(CompiledWith, IteratorLeftEarlyFreesItsListOnDestruction)
{
    CInstance* self = m_self;
    CInstance* other = m_other;
    {
        // The inner scope makes the iterator's destructor run before the count is taken. The five
        // are self, other and the three target instances.
        SWithIterator iterator;
        ASSERT_EQ(ZTHVL_NewWithIterator(&iterator, &self, &other, ZTRValue(TARGET_ALL)), 5);
        // An exception leaving the block skips the delete call; the leak check sees no list.
    }
    EXPECT_EQ(CountInstances(), 0);
}

TEST_F(CompiledWith, AnIndexThatNamesNoObjectVisitsNothing)
{
    struct Case {
        const char* what;
        int index;
        int count;
    };
    const Case kCases[] = {
        {"all", TARGET_ALL, 0},
        {"self", TARGET_SELF, 0},
        {"noone", TARGET_NOONE, 0},
        {"an index past the objects", TARGET_FIRST_INSTANCE_ID - 1, 0},
        {"an instance id", m_first->m_ID, 0},
        {"an object without instances", m_empty, 0},
        {"an object with three", m_target, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        CInstance* self = m_self;
        CInstance* other = m_other;
        SWithIterator iterator;
        // This entry point takes a plain object index, so keywords and instance ids have no
        // special meaning and give 0, even though the same values name instances for
        // ZTHVL_NewWithIterator.
        EXPECT_EQ(ZTHVL_NewWithIteratorEx(&iterator, &self, &other, c.index), c.count);
        // With no visits self must stay as it was; otherwise it already points at the first visit,
        // so the check applies only to a count of 0.
        if (c.count == 0) {
            EXPECT_EQ(self, m_self);
        }
        ZTHVL_DeleteWithIterator(&iterator, &self, &other);
        EXPECT_EQ(CountInstances(), 0);
    }
}

TEST_F(CompiledWith, AnIteratorStartedAgainLetsGoOfItsEarlierArray)
{
    // The number is taken before the iterator exists and compared after its scope ends, so any
    // gathered array that a restart dropped without freeing would show as a difference.
    const int64_t before = test_support::BlocksInUse();
    {
        CInstance* self = m_self;
        CInstance* other = m_other;
        SWithIterator iterator;
        ASSERT_EQ(ZTHVL_NewWithIterator(&iterator, &self, &other, ZTRValue(TARGET_ALL)), 5);
        // Started again without a delete, by both entry points.
        self = m_self;
        ASSERT_EQ(ZTHVL_NewWithIteratorEx(&iterator, &self, &other, m_target), 3);
        // Each start moves self to a visited instance and remembers the value it found, so self is
        // put back before starting again; otherwise the final delete would restore an instance
        // from the earlier run. other is not put back, which is why only self is checked.
        self = m_self;
        ASSERT_EQ(ZTHVL_NewWithIterator(&iterator, &self, &other, ZTRValue(TARGET_ALL)), 5);
        ZTHVL_DeleteWithIterator(&iterator, &self, &other);
        EXPECT_EQ(self, m_self);
    }
    EXPECT_EQ(test_support::BlocksInUse(), before);
}

using TargetIterator = WithTest;

TEST_F(TargetIterator, EachTargetYieldsWhatItNames)
{
    ZTObjectBase* global = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZTObjectBase* savedGlobal = g_pGlobal;
    // A struct of the test's own stands in as the global object, so the expected pointer is known;
    // the previous one is put back at the end.
    g_pGlobal = global;
    const int child = AddObject(m_target);
    CInstance* c1 = Spawn(child);
    m_second->m_instFlags |= INSTANCE_FLAG_MARKED;  // the iterator does not filter
    struct Case {
        const char* name;
        int target;
        std::vector<ZTObjectBase*> yields;
    };
    // Objects come out in forward order, the reverse of a compiled with. c1 belongs to a child
    // object made after the three, so it follows them under m_target.
    const Case kCases[] = {
        {"self", TARGET_SELF, {m_self}},
        {"other", TARGET_OTHER, {m_other}},
        {"all", TARGET_ALL, {m_self, m_other, m_first, m_second, m_third, c1}},
        {"noone", TARGET_NOONE, {}},
        {"global", TARGET_GLOBAL, {global}},
        {"unknown keyword", -6, {}},
        {"instance id", m_second->m_ID, {m_second}},
        {"id naming nothing", 199999, {}},
        {"object with descendants", m_target, {m_first, m_second, m_third, c1}},
        {"object without instances", m_empty, {}},
        {"index naming no object", 4000, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Collect(c.target, m_self, m_other, false), c.yields);
    }
    // Without a room's instance list there is nothing to walk, and the target for all has to yield
    // nothing.
    g_pRunRoomInstances = nullptr;
    EXPECT_TRUE(Collect(TARGET_ALL, m_self, m_other, false).empty());
    g_pGlobal = savedGlobal;
}

TEST_F(TargetIterator, PendingChangesAndTheDeactivatedListFollowTheObjectList)
{
    const int child = AddObject(m_target);
    // Changed into the child this step while still listed under its old object.
    CInstance* changed = Spawn(m_callerObject);
    changed->m_pObject = Object_Data(child);
    g_InstanceChangeArray.AddUnique(changed);
    // Queued for activation: yielded only while on the room's deactivated list.
    CInstance* queued = Spawn(child);
    // queued is in its object's list but lacks the bit for the deactivated list, so the activation
    // array must not yield it a second time.
    g_InstanceActivateDeactive.AddUnique(queued);
    CInstance* waking = Spawn(m_callerObject);
    // The object pointer is changed while the instance stays listed under m_callerObject, so the
    // activation array is the only way to reach it from child or m_target.
    waking->m_pObject = Object_Data(child);
    waking->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST;
    g_InstanceActivateDeactive.AddUnique(waking);
    // Parked on the deactivated list, off its object's lists.
    CInstance* parked = CInstance::Alloc(0, 0, 150000, child, false);
    parked->SetID(150000, true);
    parked->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED;
    m_room.m_Deactive.Add(parked);

    // The order shows the sources in turn: the object's list with its descendants (m_first to
    // queued), then the change array (changed), then the activation array (waking). The
    // deactivated list comes last, and only when asked for, which adds parked.
    const std::vector<ZTObjectBase*> live = {m_first, m_second, m_third, queued, changed, waking};
    EXPECT_EQ(Collect(m_target, m_self, m_other, false), live);
    std::vector<ZTObjectBase*> withParked = live;
    withParked.push_back(parked);
    EXPECT_EQ(Collect(m_target, m_self, m_other, true), withParked);

    // After its own list, an object yields what changed into it or wakes up.
    EXPECT_EQ(Collect(child, m_self, m_other, false), (std::vector<ZTObjectBase*>{queued, changed, waking}));
    EXPECT_EQ(Collect(child, m_self, m_other, true), (std::vector<ZTObjectBase*>{queued, changed, waking, parked}));
    // An object without instances must not pick up the pending or parked ones, since none of them
    // descends from it.
    EXPECT_TRUE(Collect(m_empty, m_self, m_other, true).empty());
}
