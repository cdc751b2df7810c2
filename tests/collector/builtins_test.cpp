#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_GC.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Runner/Runner_Form.h"
#include "collector_fixture.h"

namespace {

double Member(const RValue& stats, const char* name) { return stats.pObj->FindValue(name)->val; }

RValue Call(TRoutine routine, std::initializer_list<RValue> arguments = {})
{
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    std::vector<RValue> args(arguments);
    routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    return result;
}

}  // namespace

using CollectorBuiltins = CollectorTest;

TEST_F(CollectorBuiltins, StatsReportTheLastCollectionAndTheObjectsPerGeneration)
{
    RValue before = Call(F_GCGetStats);
    Store(m_root, "before", before);  // keep it reachable
    EXPECT_EQ(Member(before, "objects_touched"), 0);
    EXPECT_EQ(Member(before, "objects_collected"), 0);
    EXPECT_EQ(Member(before, "traversal_time"), 0);
    EXPECT_EQ(Member(before, "num_generations"), 5);
    // Scripts may change the struct's members as those of a struct literal.
    EXPECT_EQ(before.pObj->FindValue("gc_frame")->flags, 7u);

    NewStruct();  // garbage
    NewStruct(2);
    DoGenerationalGC(0);
    RValue after = Call(F_GCGetStats);
    // The root and the earlier stats struct are reached; the new garbage struct is not.
    EXPECT_EQ(Member(after, "objects_collected"), 1);
    EXPECT_EQ(Member(after, "generation_collected"), 0);
    EXPECT_EQ(Member(after, "gc_frame"), 1);
    const RefDynamicArrayOfRValue* counts = after.pObj->FindValue("num_objects_in_generation")->pRefArray;
    ASSERT_EQ(counts->m_length, 5);
    EXPECT_EQ(counts->m_Array[2].val, 1);  // the generation-2 struct
    EXPECT_EQ(counts->m_Array[4].val, 1);  // the root
}

TEST_F(CollectorBuiltins, TargetFrameTimeIsNeverNegativeAndCollectForcesGenerationThree)
{
    Call(F_GCTargetFrameTime, {RValue{{-5.0}, 0, VALUE_REAL}});
    const RValue target = Call(F_GCGetTargetFrameTime);
    EXPECT_EQ(target.kind, VALUE_INT64);
    EXPECT_EQ(target.v64, 0);

    Call(F_GCEnable, {RValue{{0.0}, 0, VALUE_REAL}});
    EXPECT_EQ(Call(F_GCIsEnabled).val, 0);
    Call(F_GCCollect);
    DoGenerationalGC(-1);  // a requested collection runs even while collection is off
    EXPECT_TRUE(g_fDidGC);
    EXPECT_EQ(g_LastGenCollected, 3);
}

TEST_F(CollectorBuiltins, RegisteredOnlyInTheNewTimingMode)
{
    const bool saved = g_isVarnel;
    int id = -1;
    g_isVarnel = false;
    InitMiscFunctions();
    EXPECT_FALSE(Code_Function_Find("gc_get_stats", &id));
    g_isVarnel = true;
    InitMiscFunctions();
    EXPECT_TRUE(Code_Function_Find("gc_get_target_frame_time", &id));
    EXPECT_EQ(Function_GetArguments(id), 1);
    g_isVarnel = saved;
    FINALIZE_Code_Function();
}

// A weak reference does not keep its target: alive while something else holds
// it, false once a collection frees it; the reference itself lives on.
TEST_F(CollectorBuiltins, WeakReferencesReadFalseOnceTheirTargetIsCollected)
{
    ZTObjectBase* held = NewStruct();
    ZTObjectBase* loose = NewStruct();
    Store(m_root, "held", ObjectValue(held));
    const RValue toHeld = Call(F_WeakRefCreate, {ObjectValue(held)});
    const RValue toLoose = Call(F_WeakRefCreate, {ObjectValue(loose)});
    Store(m_root, "toHeld", toHeld);
    Store(m_root, "toLoose", toLoose);
    const RValue both = NewArray({toHeld, toLoose});
    Store(m_root, "both", both);

    EXPECT_EQ(Call(F_WeakRefAlive, {toLoose}).val, 1);
    const int liveBefore = g_slotObjects.m_count;
    EXPECT_EQ(Call(F_WeakRefAnyAlive, {both, RValue{{1.0}, 0, VALUE_REAL}}).val, 1);
    DoGenerationalGC(GC_NUM_GENERATIONS - 1);

    EXPECT_EQ(g_slotObjects.m_count, liveBefore - 1);  // the loose target alone
    const RValue aliveLoose = Call(F_WeakRefAlive, {toLoose});
    EXPECT_EQ(aliveLoose.kind, VALUE_BOOL);
    EXPECT_EQ(aliveLoose.val, 0);
    EXPECT_EQ(Call(F_WeakRefAlive, {toHeld}).val, 1);
    EXPECT_EQ(Call(F_WeakRefAnyAlive, {both}).val, 1);
    const RValue anyFromLoose = Call(F_WeakRefAnyAlive, {both, RValue{{1.0}, 0, VALUE_REAL}});
    EXPECT_EQ(anyFromLoose.kind, VALUE_BOOL);
    EXPECT_EQ(anyFromLoose.val, 0);
}
