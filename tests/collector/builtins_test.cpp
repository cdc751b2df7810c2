#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_GC.h"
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
