/*
 * Checks the bookkeeping under the collector: the slot table that hands out object indices, the
 * write barrier that records references between generations, the context stack, and the traversal
 * maps. The tests place objects in chosen generations with NewStruct, store one in another, and
 * then look at the root sets in g_GCGens. Some set g_GCstate and the collecting range by hand to
 * imitate a running collection, and they put these globals back before they free their objects.
 */
#include <vector>

#include "objects_fixture.h"

using SlotTable = ObjectsTest;

TEST_F(SlotTable, LowestFreeIndexFirstAndReleasedIndicesComeBack)
{
    ZTSlot<ZTObjectBase> table(4);
    // A made-up address: the table may store it but must not read through it.
    auto* fake = reinterpret_cast<ZTObjectBase*>(0x1000);
    EXPECT_EQ(table.allocSlot(fake), 0);
    EXPECT_EQ(table.allocSlot(fake), 1);
    EXPECT_EQ(table.allocSlot(fake), 2);
    // Releasing slot 1 pulls the hint down to 1 and the count from 3 to 2, which is why the next
    // allocation returns 1 and not 3.
    table.freeSlot(1);
    EXPECT_EQ(table.m_hint, 1);
    EXPECT_EQ(table.m_count, 2);
    EXPECT_EQ(table.allocSlot(fake), 1);
    // Growing keeps the old capacity as the next index.
    EXPECT_EQ(table.allocSlot(fake), 3);
    // The four slots are taken, so the table grows from 4 to 6 and hands out old capacity 4 as the
    // new index.
    EXPECT_EQ(table.allocSlot(fake), 4);
    EXPECT_EQ(table.m_capacity, 6);
}

TEST_F(SlotTable, NewObjectsStayOutOfTheRangeBeingCollected)
{
    ZTSlot<ZTObjectBase> table(8);
    auto* fake = reinterpret_cast<ZTObjectBase*>(0x1000);
    for (int i = 0; i < 8; ++i) table.allocSlot(fake);
    // Free everything inside [2, 6) and a little outside it.
    for (int i = 1; i < 7; ++i) table.freeSlot(i);
    g_GCstate = 1;
    g_GCrangestart = 2;
    g_GCrangeend = 6;
    std::vector<int> given;
    // Slots 2 to 5 are free but lie inside the range. The six requests therefore get 1 and 6 and
    // then four new indices from 8 upwards.
    for (int i = 0; i < 6; ++i) given.push_back(table.allocSlot(fake));
    for (int index : given) {
        EXPECT_TRUE(index < 2 || index >= 6) << index;
        EXPECT_LT(index, table.m_capacity);
    }
    // Only slots 1 and 6 were free outside the range: the table had to grow.
    EXPECT_GT(table.m_capacity, 8);
    g_GCstate = 0;
    g_GCrangestart = g_GCrangeend = 0;
}

using WriteBarrier = ObjectsTest;

TEST_F(WriteBarrier, StoresIntoSameOrYoungerHoldersAddNoRoots)
{
    struct Case {
        int holderGen;
        int targetGen;
    };
    // A higher number is an older generation. In each pair the target is at least as old as its
    // holder, so collecting the holder's generation or a younger one needs no extra root.
    const Case kCases[] = {{0, 0}, {2, 2}, {0, 3}, {1, 4}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.holderGen << " <- " << c.targetGen);
        ZTObjectBase* holder = NewStruct(c.holderGen);
        ZTObjectBase* target = NewStruct(c.targetGen);
        holder->Add("wb_field", target, 0);
        for (int gen = 0; gen < GC_NUM_GENERATIONS; ++gen) {
            EXPECT_FALSE(g_GCGens[gen].IsRoot(target)) << gen;
            EXPECT_FALSE(g_GCGens[gen].IsRoot(holder)) << gen;
        }
        ZTObjectBase::Free(holder, false);
        ZTObjectBase::Free(target, false);
    }
}

TEST_F(WriteBarrier, YoungObjectStoredInOldHolderIsRecorded)
{
    ZTObjectBase* global = NewStruct(4);
    ZTObjectBase* young = NewStruct(0);
    // The holder is in generation 4 and the target in 0. The target becomes a root of its own
    // generation, and the holder a root of the ones strictly between, 1 to 3.
    global->Add("wb_young", young, 0);

    EXPECT_TRUE(g_GCGens[0].IsRoot(young));
    for (int gen = 1; gen <= 3; ++gen) EXPECT_TRUE(g_GCGens[gen].IsRoot(global)) << gen;
    EXPECT_FALSE(g_GCGens[0].IsRoot(global));
    EXPECT_FALSE(g_GCGens[4].IsRoot(global));

    // RemoveGCRoot clears the object from its own generation and below.
    RemoveGCRoot(young);
    EXPECT_FALSE(g_GCGens[0].IsRoot(young));

    ZTObjectBase::Free(young, false);
    ZTObjectBase::Free(global, false);
}

TEST_F(WriteBarrier, ValueCopyNamesTheContextStackTopAsHolder)
{
    ZTObjectBase* old = NewStruct(3);
    ZTObjectBase* young = NewStruct(1);
    RValue value;
    value.kind = VALUE_OBJECT;
    value.flags = 0;
    value.pObj = young;
    // This form passes a value, so the barrier learns the holder from the context stack, where Add
    // puts the object. With generations 3 and 1, the generation in between is 2.
    old->Add("wb_copied", value, 0);
    EXPECT_TRUE(g_GCGens[1].IsRoot(young));
    EXPECT_TRUE(g_GCGens[2].IsRoot(old));
    EXPECT_EQ(g_ContextStackTop, 0) << "Add pops what it pushed";
    ZTObjectBase::Free(old, false);
    ZTObjectBase::Free(young, false);
}

TEST_F(WriteBarrier, DuringACollectionUnmarkedTargetsOfMarkedHoldersAreQueued)
{
    ZTObjectBase* holder = NewStruct(0);
    ZTObjectBase* target = NewStruct(0);
    g_GCstate = 1;
    g_GCcollectinggen = 0;
    g_GCrangestart = target->m_slot < holder->m_slot ? target->m_slot : holder->m_slot;
    // The range end is exclusive, hence the + 1: both objects have to lie inside whichever got the
    // lower slot.
    g_GCrangeend = (target->m_slot > holder->m_slot ? target->m_slot : holder->m_slot) + 1;

    // An unmarked holder inside the range will still be traced: nothing queued.
    DeterminePotentialRoot(holder, target);
    EXPECT_EQ(g_numGCRefs, 0);

    // A marked holder will not be traced again, so a target stored in it now would be missed
    // unless it is queued.
    MarkObjectAsCurrent(holder);
    DeterminePotentialRoot(holder, target);
    ASSERT_EQ(g_numGCRefs, 1);
    EXPECT_EQ(g_pGCRefs[0].m_pObj, target);
    EXPECT_NE(target->m_flags & ZTOBJ_FLAG_IN_GCREFS, 0u);
    // Queued once only.
    DeterminePotentialRoot(holder, target);
    EXPECT_EQ(g_numGCRefs, 1);

    ResetGCRefs();
    EXPECT_EQ(target->m_flags & ZTOBJ_FLAG_IN_GCREFS, 0u);
    // Undoes the mark set above, so that holder is freed in the state it was created in.
    holder->m_markCounter = 0;
    g_GCstate = 0;
    g_GCrangestart = g_GCrangeend = 0;
    ZTObjectBase::Free(holder, false);
    ZTObjectBase::Free(target, false);
}

TEST_F(WriteBarrier, ContextStackNeverGoesBelowEmpty)
{
    EXPECT_EQ(GetContextStackTop(), nullptr);
    ZTObjectBase* a = NewStruct();
    ZTObjectBase* b = NewStruct();
    PushContextStack(a);
    PushContextStack(b);
    EXPECT_EQ(GetContextStackTop(), b);
    // The return value is the depth that remains: 2 - 1 = 1 here, and 0 for the request to pop
    // five when just one entry is left.
    EXPECT_EQ(PopContextStack(1), 1);
    EXPECT_EQ(GetContextStackTop(), a);
    EXPECT_EQ(PopContextStack(5), 0);
    EXPECT_EQ(GetContextStackTop(), nullptr);
    ZTObjectBase::Free(a, false);
    ZTObjectBase::Free(b, false);
}

TEST_F(WriteBarrier, NewObjectsWidenTheirGenerationsRange)
{
    ZTObjectBase* object = NewStruct(2);
    EXPECT_EQ(object->m_gcGen, 2);
    EXPECT_LE(g_GCGens[2].m_rangeMin, object->m_slot);
    EXPECT_GE(g_GCGens[2].m_rangeMax, object->m_slot);
    ZTObjectBase::Free(object, false);
}

TEST(SlotTraversalMaps, DivergenceOfEqualPrefixAndDifferentMaps)
{
    for (int map = 0; map < 2; ++map) {
        SetCurrSlotTraversalMap(map);
        ResetSlotTraversalMap();
        for (int slot : {4, 8, 15}) AddToSlotTraversalMap(slot);
    }
    EXPECT_EQ(GetFirstSlotTraversalDivergence(0, 1), -1);
    // Map 1 is still the current one after the loop, so it alone gets a fourth entry. The maps
    // then differ at index 3, where map 0 has ended.
    AddToSlotTraversalMap(16);
    EXPECT_EQ(GetFirstSlotTraversalDivergence(0, 1), 3);
    SetCurrSlotTraversalMap(0);
    ResetSlotTraversalMap();
    AddToSlotTraversalMap(4);
    AddToSlotTraversalMap(9);
    // Map 0 is now 4, 9 and map 1 begins 4, 8, so the first difference is at index 1.
    EXPECT_EQ(GetFirstSlotTraversalDivergence(0, 1), 1);
}
