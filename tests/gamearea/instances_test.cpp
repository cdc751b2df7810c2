// Copy, change, destruction and activation of instances called by name: the
// events each runs, the managed-object guard, the provisional destroy of a
// rollback session, and the region and object activations over the cached lists.
#include <string>
#include <vector>

#include "gamearea/gamearea_fixture.h"
#include "Files/Run/Run_Step.h"
#include "Files/Variable/Variable_Main.h"

namespace gamearea_test {
// Named: the folder's sources are compiled as one unit.
namespace instances {

using rooms_test::Ev;
using rooms_test::g_log;

enum Object { kLogged = 0, kPlain = 1, kManaged = 2, kShapeless = 3 };
// Logged codes: 0 create, 1 destroy, 2 clean-up, 3 pre-create.
enum Id : int { kA1 = 100001, kA2, kB, kM, kS };
constexpr int kAll = -3;

class Instances : public GameAreaTest {
protected:
    void SetUp() override
    {
        GameAreaTest::SetUp();
        gamedata::Object managed = Obj("obj_managed", kBox);
        managed.managed = true;
        StartGame({Obj("obj_logged", kBox, {Ev(0, 0, 0), Ev(1, 0, 1), Ev(12, 0, 2), Ev(14, 0, 3)}), Obj("obj_plain", kBox),
                   managed, Obj("obj_shapeless", -1)},
                  {At(kLogged, kA1, 100, 100), At(kLogged, kA2, 300, 100), At(kPlain, kB, 500, 100),
                   At(kManaged, kM, 700, 100), At(kShapeless, kS, 600, 600)});
        ASSERT_NE(Run_Room, nullptr);
        g_log.clear();
    }

    void TearDown() override
    {
        g_InRollbackMultiplayer = false;
        g_managedObjectGuardError = "No error";
        GameAreaTest::TearDown();
    }

    // The codes logged since the last call, each with the id it ran for.
    static std::vector<std::string> Ran()
    {
        std::vector<std::string> ran;
        for (const std::string& line : g_log) {
            const size_t code = line.find(" c"), colon = line.find(':'), space = line.find(' ', colon);
            ran.push_back(line.substr(code + 2, line.find(' ', code + 1) - code - 2) + "@" +
                          line.substr(colon + 1, space - colon - 1));
        }
        g_log.clear();
        return ran;
    }

    static std::vector<int> LiveOf(std::initializer_list<int> ids)
    {
        std::vector<int> live;
        for (int id : ids)
            if (Live(id)) live.push_back(id);
        return live;
    }
};

TEST_F(Instances, DestroyRunsTheEventsItsArgumentsChoose)
{
    struct Case {
        const char* name;
        std::initializer_list<V> args;
        CInstance* self;
        std::vector<std::string> ran;
    };
    const Case kCases[] = {
        {"caller, with its destroy event", {}, ById(kA1), {"1@100001", "2@100001"}},
        {"by id without it: clean-up only", {kA2, false}, nullptr, {"2@100002"}},
        {"again: nothing", {kA2}, nullptr, {}},
        {"already destroyed caller: nothing", {}, ById(kA1), {}},
    };
    for (const Case& c : kCases) {
        Quiet("instance_destroy", c.args, c.self);
        EXPECT_EQ(Ran(), c.ran) << c.name;
    }
    EXPECT_EQ(LiveOf({kA1, kA2, kB}), std::vector<int>{kB});
}

TEST_F(Instances, ARollbackSessionOnlyMarksAManagedInstanceProvisionallyDead)
{
    g_InRollbackMultiplayer = true;
    const int32_t before = CInstance::ms_provisionallyDeadCount;
    CInstance* managed = ById(kM);
    Quiet("instance_destroy", {kM, false});
    Quiet("instance_destroy", {kM});
    EXPECT_EQ(CInstance::ms_provisionallyDeadCount, before + 1);
    EXPECT_EQ(managed->m_instFlags & (INSTANCE_FLAG_DESTROY_DEFERRED | INSTANCE_FLAG_MARKED |
                                      INSTANCE_FLAG_DEFERRED_RUNS_DESTROY),
              INSTANCE_FLAG_DESTROY_DEFERRED);
    EXPECT_EQ(Quiet("instance_exists", {kM}), "real 0");
    // An instance the session does not manage goes at once.
    Quiet("instance_destroy", {kA1});
    EXPECT_FALSE(Live(kA1));
    managed->m_instFlags &= ~INSTANCE_FLAG_DESTROY_DEFERRED;
    CInstance::ms_provisionallyDeadCount = before;
}

TEST_F(Instances, TheManagedObjectGuardReportsDestroyAndChange)
{
    // As while a rollback session draws: the guard is up with its reason.
    g_nManagedObjectGuard = 1;
    g_managedObjectGuardError = "drawing";
    Call("instance_destroy", {kM});
    EXPECT_EQ(m_errors, std::vector<std::string>{
                            "Unable to destroy managed object during draw or destroy event and before the rollback start event."});
    // With errors suppressed the destroy goes on.
    EXPECT_FALSE(Live(kM));
    CInstance* other = ById(kA1);
    other->SetObjectIndex(kManaged, true);
    Call("instance_change", {kPlain, false}, other);
    EXPECT_EQ(m_errors, std::vector<std::string>{"Unable to change managed object: drawing"});
    // Unmanaged instances pass the guard.
    Quiet("instance_destroy", {kB});
    EXPECT_FALSE(Live(kB));
}

TEST_F(Instances, ACopyIsANewInstanceOfTheRoomWithOrWithoutItsEvents)
{
    CInstance* original = ById(kA1);
    original->SetPosition(120, 140);
    const int next = Room_Get_maxid() + 1;
    EXPECT_EQ(Quiet("instance_copy", {true}, original), Ref(next));
    EXPECT_EQ(Ran(), (std::vector<std::string>{"3@" + std::to_string(next), "0@" + std::to_string(next)}));
    EXPECT_EQ(Quiet("instance_copy", {false}, original), Ref(next + 1));
    EXPECT_EQ(Ran(), std::vector<std::string>{});
    for (int id : {next, next + 1}) {
        const CInstance* copy = ById(id);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->m_ObjectIndex, kLogged);
        EXPECT_EQ(copy->m_x, 120.0f);
        EXPECT_EQ(copy->m_y, 140.0f);
    }
    // The copies stand in the room: the queries find them.
    EXPECT_EQ(Quiet("instance_number", {kLogged}), "real 4");
    const int list = ListWithMarker();
    EXPECT_EQ(Quiet("collision_point_list", {125, 145, kAll, false, false, list, false}), "real 3");

    // A copy made in the original's destroy event is not being destroyed: it can be.
    original->m_instFlags |= INSTANCE_FLAG_DESTROY_STARTED;  // as the destroy does before its events
    EXPECT_EQ(Quiet("instance_copy", {false}, original), Ref(next + 2));
    original->m_instFlags &= ~INSTANCE_FLAG_DESTROY_STARTED;
    Quiet("instance_destroy", {next + 2});
    EXPECT_FALSE(Live(next + 2));
}

TEST_F(Instances, AChangeRunsTheOldObjectsEndAndCountsForTheNewObject)
{
    Quiet("instance_change", {kPlain, true}, ById(kA1));
    EXPECT_EQ(Ran(), (std::vector<std::string>{"1@100001", "2@100001"}));
    EXPECT_EQ(Quiet("instance_number", {kPlain}), "real 2");
    EXPECT_EQ(Quiet("instance_number", {kLogged}), "real 1");
    Call("instance_change", {99, true}, ById(kA2));
    EXPECT_EQ(m_errors, std::vector<std::string>{"Asking to change into non-existing object: 99"});
}

TEST_F(Instances, RegionsActOnBoxesThatOverlapOrTouchAndSpritelessInstancesByPosition)
{
    // The region reaches x = 500, where the caller's box begins: it stays active.
    Quiet("instance_deactivate_region", {100, 100, 400, 16, true, true}, ById(kB));
    EXPECT_EQ(LiveOf({kA1, kA2, kB, kM, kS}), (std::vector<int>{kB, kM, kS}));

    Quiet("instance_deactivate_all", {false});
    EXPECT_EQ(LiveOf({kA1, kA2, kB, kM, kS}), std::vector<int>{});
    // Inside: the shapeless instance whose position lies in the region.
    Quiet("instance_activate_region", {590, 590, 20, 20, true});
    EXPECT_EQ(LiveOf({kA1, kA2, kB, kM, kS}), std::vector<int>{kS});
    // Outside: every other one; none of them overlaps the region.
    Quiet("instance_activate_region", {590, 590, 20, 20, false});
    EXPECT_EQ(LiveOf({kA1, kA2, kB, kM, kS}), (std::vector<int>{kA1, kA2, kB, kM, kS}));
    // Wholly outside a region the shapeless one's position lies in: it stays.
    Quiet("instance_deactivate_all", {false});
    Quiet("instance_activate_region", {590, 590, 20, 20, false});
    EXPECT_EQ(LiveOf({kA1, kA2, kB, kM, kS}), (std::vector<int>{kA1, kA2, kB, kM}));
}

TEST_F(Instances, ActivationByObjectIdAndAll)
{
    struct Step {
        const char* name;
        std::initializer_list<V> args;
        CInstance* self;
        std::vector<int> live;
    };
    const Step kSteps[] = {
        {"instance_deactivate_object", {kLogged}, nullptr, {kB, kM, kS}},
        {"instance_activate_object", {kA2}, nullptr, {kA2, kB, kM, kS}},
        {"instance_activate_object", {kLogged}, nullptr, {kA1, kA2, kB, kM, kS}},
        {"instance_deactivate_all", {true}, ById(kB), {kB}},
        {"instance_activate_object", {kAll}, nullptr, {kA1, kA2, kB, kM, kS}},
        {"instance_deactivate_object", {-1}, ById(kM), {kA1, kA2, kB, kS}},
        {"instance_activate_object", {-1}, ById(kM), {kA1, kA2, kB, kM, kS}},
        {"instance_deactivate_all", {false}, ById(kB), {}},
        {"instance_activate_all", {}, nullptr, {kA1, kA2, kB, kM, kS}},
    };
    for (const Step& s : kSteps) {
        Quiet(s.name, s.args, s.self);
        EXPECT_EQ(LiveOf({kA1, kA2, kB, kM, kS}), s.live) << s.name;
    }
    // The step's stage end files them in the room's lists; all stay active.
    Frames(1);
    EXPECT_EQ(Quiet("instance_number", {kAll}), "real 5");
}

TEST_F(Instances, TheCachedListsSeeInstancesMadeAfterThem)
{
    Quiet("instance_deactivate_all", {false});
    Quiet("instance_activate_all");
    const std::string made = Quiet("instance_create_depth", {50, 50, 0, kPlain});
    const int id = std::stoi(made.substr(4));
    Quiet("instance_deactivate_all", {false});
    EXPECT_FALSE(Live(id));
    Quiet("instance_activate_all");
    EXPECT_TRUE(Live(id));
}

}  // namespace instances
}  // namespace gamearea_test
