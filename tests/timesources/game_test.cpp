// Time sources in a running game: a create event asks for a call 3 frames
// later and for a source on the game clock that fires every 2 frames without
// end, through the script built-ins; the frame loop fires both.
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Time.h"
#include "Files/Time/Time_Source.h"
#include "rooms/rooms_fixture.h"
#include "support/value_makers.h"

namespace timesource_game_test {
namespace {

constexpr int kAsk = 1;

// Which run of the frame loop is under way, counted from 1 after the start.
int g_frame = 0;
std::vector<int> g_laterFrames, g_loopFrames;

ZTRValue& hvl_later(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    g_laterFrames.push_back(g_frame);
    return result;
}

ZTRValue& hvl_loop(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    g_loopFrames.push_back(g_frame);
    return result;
}

// A counted copy, which the call below frees with the other arguments.
RValue Copy(const RValue& value)
{
    RValue copy = MakeValue(VALUE_UNDEFINED);
    COPY_RValue(&copy, &value);
    return copy;
}

double CallBuiltin(const char* name, std::vector<RValue> args)
{
    int id = -1;
    if (!Code_Function_Find(name, &id)) {
        ADD_FAILURE() << name << " is not registered";
        return -1;
    }
    RValue result = MakeValue(VALUE_UNDEFINED);
    the_functions[id].f_routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (RValue& a : args) FREE_RValue(&a);
    const double value = (result.kind & MASK_KIND_RVALUE) == VALUE_REAL ? result.val : -2;
    FREE_RValue(&result);
    return value;
}

class TimeSourcesInAGame : public rooms_test::RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        g_laterFrames.clear();
        g_loopFrames.clear();
        int id = -1;
        if (!Code_Function_Find("call_later", &id)) InitTimeFunctions();
        m_later = new ZTRValue(hvl_later, nullptr);
        m_loop = new ZTRValue(hvl_loop, nullptr);
    }

    void TearDown() override
    {
        Unload();
        FINALIZE_Time_Source();
        delete m_later;
        delete m_loop;
        RoomsTest::TearDown();
    }

    ZTRValue* m_later = nullptr;
    ZTRValue* m_loop = nullptr;
};

TEST_F(TimeSourcesInAGame, CallLaterFiresOnceAfterItsFramesAndALoopingSourceEveryPeriod)
{
    gamedata::GameDataWriter w;
    rooms_test::LegacyGame(w, {rooms_test::Ev(0, 0, kAsk)});
    Load(w);
    int64_t askedAt = -1;
    double later = -1, source = -1;
    rooms_test::g_action = [&](int code, CInstance*) {
        if (code != kAsk) return;
        askedAt = g_GlobalGameFrame;
        later = CallBuiltin("call_later", {Real(3), Real(eTimeSourceUnits_Frames), Copy(*m_later)});
        source = CallBuiltin("time_source_create", {Real(eTimeSource_Game), Real(2), Real(eTimeSourceUnits_Frames),
                                                    Copy(*m_loop), MakeValue(VALUE_UNDEFINED), Real(-1)});
        CallBuiltin("time_source_start", {Real(source)});
    };
    g_frame = 0;
    Start();
    ASSERT_EQ(askedAt, 0) << "asked by the first room's create event";
    EXPECT_GE(later, 0);
    EXPECT_GE(source, 0);
    for (g_frame = 1; g_frame <= 9; ++g_frame) Frames(1);
    ASSERT_TRUE(Run_Running);
    EXPECT_EQ(g_laterFrames, (std::vector<int>{3}));
    EXPECT_EQ(g_loopFrames, (std::vector<int>{2, 4, 6, 8}));
    EXPECT_EQ(CallBuiltin("time_source_get_reps_completed", {Real(source)}), 4);
}

}  // namespace
}  // namespace timesource_game_test
