// Movement, place tests, paths and motion planning called by name: random
// places on the snap grid, the wrap at both edges, the snapped test, the
// motion setters, and the planners' path and grid rows.
#include <cmath>
#include <string>
#include <vector>

#include "gamearea/gamearea_fixture.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace gamearea_test {
// Named: the folder's sources are compiled as one unit.
namespace movement {

// Drives movement, placement, path and motion-planning functions by name against a 1024-pixel room
// that holds one solid wall and one mover. SetUp starts the game and keeps the mover's pointer.
// The tests then place it, pass it as the calling instance and read the outcome from its fields,
// from the returned text or from the path it filled. Results come back as text with a type prefix,
// such as "real 1", so a change of return type fails as surely as a change of value. Several tests
// carry state from one call to the next, so their order matters.
enum Object { kWall = 0, kMover = 1 };
// Instance ids, counting up from 100001, so kM is 100002. They stay far from the object indices
// because the tests pass kWall as an object and use kW for the one instance of it.
enum Id : int { kW = 100001, kM };
constexpr int kRoom = 1024;

class Movement : public GameAreaTest {
protected:
    void SetUp() override
    {
        // The base must be set up before StartGame, and the room check stops SetUp before the
        // mover is looked up in a game that did not start.
        GameAreaTest::SetUp();
        StartGame({Obj("obj_wall", kBox, {}, true), Obj("obj_mover", kBox)},
                  {At(kWall, kW, 512, 512), At(kMover, kM, 100, 100)});
        ASSERT_NE(Run_Room, nullptr);
        m_mover = ById(kM);
    }

    void TearDown() override
    {
        // Runs before the base teardown. GoogleTest calls TearDown even when an ASSERT has left a
        // test early, so this is reached when GridRowsWorkOnGridsById stops before its own
        // mp_grid_destroy.
        FINALIZE_Motion_Grid();
        GameAreaTest::TearDown();
    }

    CInstance* m_mover = nullptr;
};

TEST_F(Movement, RandomPlacesLieOnTheSnapGridWithTheBoxInsideTheRoom)
{
    // A fixed seed repeats the same draws on each run, so a failure can be reproduced.
    InitRandom(7);
    for (int i = 0; i < 40; ++i) {
        Quiet("move_random", {32, 32}, m_mover);
        const float x = m_mover->m_x, y = m_mover->m_y;
        // Exact comparison works here because multiples of 32 in this range have exact float
        // values.
        EXPECT_EQ(std::fmod(x, 32.0f), 0.0f) << x;
        EXPECT_EQ(std::fmod(y, 32.0f), 0.0f) << y;
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x + 16.0f, float(kRoom));
        // The wall's corner (512, 512) is itself a multiple of 32, so a draw can land on it. This
        // check proves that such a place is rejected.
        EXPECT_EQ(Quiet("place_free", {x, y}, m_mover), "real 1");
    }
}

TEST_F(Movement, ARandomPlaceWithNoRoomOnAnAxisKeepsThatAxis)
{
    // The room is exactly as wide as the box: nothing to draw from horizontally.
    m_mover->Compute_BoundingBox(true);
    // The width is taken from the freshly computed box. Rounding matters because a plain int
    // conversion would turn a difference of 15.9999 into 15 and make the room narrower than the
    // box.
    Run_Room->m_width = int(std::nearbyint(m_mover->m_bboxRight - m_mover->m_bboxLeft));
    // 5 is no multiple of 16, so a horizontal draw or snap would show. The height is untouched,
    // which leaves the vertical axis free to be drawn.
    m_mover->SetPosition(5, 100);
    InitRandom(3);
    for (int i = 0; i < 10; ++i) {
        Quiet("move_random", {0, 16}, m_mover);
        EXPECT_EQ(m_mover->m_x, 5.0f);
        EXPECT_EQ(std::fmod(m_mover->m_y, 16.0f), 0.0f);
    }
}

TEST_F(Movement, ARandomPlaceInABlockedRoomLeavesTheCallerWhereItWas)
{
    // Every place of a 32 x 32 room meets the solid wall in its middle.
    Run_Room->m_width = Run_Room->m_height = 32;
    // The wall now spans 8 to 24 on both axes. A 16-pixel box inside the room starts between 0 and
    // 16, so it reaches past 8 and starts before 24 wherever it is put.
    ById(kW)->SetPosition(8, 8);
    // (100, 100) lies outside the shrunken room, so staying put cannot be mistaken for a drawn
    // place.
    m_mover->SetPosition(100, 100);
    Quiet("move_random", {0, 0}, m_mover);
    EXPECT_EQ(m_mover->m_x, 100.0f);
    EXPECT_EQ(m_mover->m_y, 100.0f);
}

TEST_F(Movement, WrapMovesAcrossTheRoomByItsSizeAndTheMargin)
{
    struct Case {
        float x, y, margin;
        bool horizontal, vertical;
        float wrappedX, wrappedY;
    };
    // The jump is the room size plus twice the margin: with margin 10, -11 is past -10 and becomes
    // -11 + 1024 + 20 = 1033, still inside the far limit of 1034. At -5 the margin has not been
    // crossed, and with the axis switched off -1 stays.
    const Case kCases[] = {
        {-1, 50, 0, true, false, kRoom - 1, 50},
        {kRoom + 1, 50, 0, true, false, 1, 50},
        {-1, 50, 0, false, false, -1, 50},
        {-11, 50, 10, true, false, -11 + kRoom + 20, 50},
        {-5, 50, 10, true, false, -5, 50},
        {50, kRoom + 3, 0, true, true, 50, 3},
    };
    for (const Case& c : kCases) {
        m_mover->SetPosition(c.x, c.y);
        Quiet("move_wrap", {V::Bool(c.horizontal), V::Bool(c.vertical), c.margin}, m_mover);
        EXPECT_EQ(m_mover->m_x, c.wrappedX) << c.x;
        EXPECT_EQ(m_mover->m_y, c.wrappedY) << c.y;
    }
}

TEST_F(Movement, SnappedTestAllowsATinyOffset)
{
    struct Case {
        float x, y;
        double hsnap, vsnap;
        const char* expected;
    };
    // A snap of 0 leaves that axis untested: (33, 48) passes with 0 and 16, while (33, 47) fails
    // because 47 is no multiple of 16. An offset of 0.0004 passes, but a whole pixel does not.
    const Case kCases[] = {
        {32, 48, 16, 16, "real 1"}, {32.0004f, 48, 16, 16, "real 1"}, {33, 48, 16, 16, "real 0"},
        {33, 47, 0, 0, "real 1"},   {33, 48, 0, 16, "real 1"},        {33, 47, 0, 16, "real 0"},
    };
    for (const Case& c : kCases) {
        m_mover->SetPosition(c.x, c.y);
        EXPECT_EQ(Quiet("place_snapped", {c.hsnap, c.vsnap}, m_mover), c.expected) << c.x << "," << c.y;
    }
}

TEST_F(Movement, MotionAndMovesChangeTheCaller)
{
    Quiet("motion_set", {90, 4}, m_mover);
    // y grows downwards, so direction 90 gives a negative vertical speed. The cosine of 90 degrees
    // is not exactly zero in floating point, hence the tolerance.
    EXPECT_NEAR(m_mover->m_vspeed, -4.0f, 1e-5f);
    EXPECT_NEAR(m_mover->m_hspeed, 0.0f, 1e-5f);
    Quiet("motion_add", {0, 3}, m_mover);
    // Adding 3 to the right to the 4 upwards gives the vector (3, -4), whose length is 5.
    EXPECT_NEAR(m_mover->m_speed, 5.0f, 1e-5f);
    Quiet("move_towards_point", {100, 200, 2}, m_mover);
    // The mover still stands at (100, 100), so the point is straight below. The result is 2 rather
    // than -4 + 2, which shows that the earlier motion is replaced.
    EXPECT_NEAR(m_mover->m_vspeed, 2.0f, 1e-5f);
    m_mover->SetPosition(33, 47);
    // Snapping goes to the nearest multiple, not the lower one: 33 falls to 32 and 47 rises to 48.
    Quiet("move_snap", {16, 16}, m_mover);
    EXPECT_EQ(m_mover->m_x, 32.0f);
    EXPECT_EQ(m_mover->m_y, 48.0f);
    // Toward the wall's left side, stopping in contact.
    m_mover->SetPosition(400, 512);
    Quiet("move_contact_solid", {0, 200}, m_mover);
    // The gap to the wall is about 96 pixels, well under the limit of 200, so contact ends the
    // move. Free here and blocked one pixel on means it stopped neither early nor inside the wall.
    EXPECT_EQ(Quiet("place_free", {m_mover->m_x, m_mover->m_y}, m_mover), "real 1");
    EXPECT_EQ(Quiet("place_free", {m_mover->m_x + 1, m_mover->m_y}, m_mover), "real 0");
    // A caller that is no instance is told so.
    Call("motion_set", {0, 1});
    EXPECT_EQ(m_errors, std::vector<std::string>{"current self is not an instance"});
}

TEST_F(Movement, PathsAndPlannersNeedAnExistingPath)
{
    const int path = Path_Add();
    Path_Data(path)->AddPoint(0, 0, 100);
    Path_Data(path)->AddPoint(100, 0, 100);
    Quiet("path_start", {path, 2, 0, false}, m_mover);
    EXPECT_EQ(m_mover->PathAndTimeline()->m_pathIndex, path);
    Quiet("path_end", {}, m_mover);
    EXPECT_EQ(m_mover->PathAndTimeline()->m_pathIndex, -1);

    m_mover->SetPosition(100, 100);
    EXPECT_EQ(Quiet("mp_linear_path", {path, 200, 100, 8, false}, m_mover), "real 1");
    ASSERT_GE(Path_Data(path)->GetCount(), 2);
    // The old path ended at x = 100, so 200 shows that the planner rewrote it. The distance of 100
    // is no multiple of the step 8, yet the last point is the goal itself.
    EXPECT_EQ(Path_Data(path)->GetPoint(Path_Data(path)->GetCount() - 1).x, 200.0f);
    Path_Delete(path);
    // The index in path is stale from here on. The mp_grid_path row names grid 0 though this test
    // makes no grid, and still the path's error is the one expected.
    const struct {
        const char* name;
        std::initializer_list<V> args;
    } kDeleted[] = {
        {"mp_linear_path", {path, 200, 100, 8, false}},
        {"mp_linear_path_object", {path, 200, 100, 8, kWall}},
        {"mp_potential_path", {path, 200, 100, 8, 4, false}},
        {"mp_potential_path_object", {path, 200, 100, 8, 4, kWall}},
        {"mp_grid_path", {0, path, 0, 0, 10, 10, true}},
    };
    for (const auto& c : kDeleted) {
        EXPECT_EQ(Call(c.name, c.args, m_mover), "undefined") << c.name;
        EXPECT_EQ(m_errors, std::vector<std::string>{"Trying to assign to a non-existing path."}) << c.name;
    }
}

TEST_F(Movement, PlannersStepTowardTheGoal)
{
    m_mover->SetPosition(100, 100);
    // One step of 8 goes from y = 100 to 108, short of 140, so the answer is 0. The next goal is
    // only 2 pixels away: the mover lands on it without overshooting and the answer is 1.
    EXPECT_EQ(Quiet("mp_linear_step", {100, 140, 8, false}, m_mover), "real 0");
    EXPECT_EQ(m_mover->m_y, 108.0f);
    EXPECT_EQ(Quiet("mp_linear_step_object", {100, 110, 8, kWall}, m_mover), "real 1");
    EXPECT_EQ(m_mover->m_y, 110.0f);
    Quiet("mp_potential_settings", {30, 10, 3, true});
    EXPECT_EQ(Quiet("mp_potential_step", {100, 200, 8, false}, m_mover), "real 0");
    // Only progress is checked, since a potential step may turn away from the straight line.
    EXPECT_GT(m_mover->m_y, 110.0f);
}

TEST_F(Movement, GridRowsWorkOnGridsById)
{
    const std::string made = Quiet("mp_grid_create", {0, 0, 8, 8, 32, 32});
    // The text reads "real N", so the number starts at offset 5.
    const int grid = std::stoi(made.substr(5));
    // The rows run in order on one grid, each get_cell reading what the row before it left. A
    // blocked cell answers -1, and so do a cell outside columns 0 to 7 and an unknown grid. The
    // rectangle's corner at 100 falls in cell 3, which spans 96 to 128.
    const struct {
        const char* name;
        std::initializer_list<V> args;
        std::string expected;
    } kSteps[] = {
        {"mp_grid_get_cell", {grid, 1, 1}, "real 0"},
        {"mp_grid_add_cell", {grid, 1, 1}, "undefined"},
        {"mp_grid_get_cell", {grid, 1, 1}, "real -1"},
        {"mp_grid_get_cell", {grid, 8, 0}, "real -1"},
        {"mp_grid_get_cell", {grid + 5, 0, 0}, "real -1"},
        {"mp_grid_clear_cell", {grid, 1, 1}, "undefined"},
        {"mp_grid_get_cell", {grid, 1, 1}, "real 0"},
        {"mp_grid_add_rectangle", {grid, 64, 64, 100, 100}, "undefined"},
        {"mp_grid_get_cell", {grid, 3, 3}, "real -1"},
        {"mp_grid_clear_rectangle", {grid, 64, 64, 100, 100}, "undefined"},
        {"mp_grid_get_cell", {grid, 3, 3}, "real 0"},
        // The mover at (100, 100) covers cell (3, 3).
        {"mp_grid_add_instances", {grid, kMover, false}, "undefined"},
        {"mp_grid_get_cell", {grid, 3, 3}, "real -1"},
        {"mp_grid_clear_all", {grid}, "undefined"},
        {"mp_grid_get_cell", {grid, 3, 3}, "real 0"},
    };
    for (const auto& s : kSteps) EXPECT_EQ(Quiet(s.name, s.args), s.expected) << s.name;

    const int path = Path_Add();
    // The ends are cell centres: 16 is the middle of cell 0 and 112 = 3 * 32 + 16 the middle of
    // cell 3.
    EXPECT_EQ(Quiet("mp_grid_path", {grid, path, 16, 16, 16, 112, false}), "real 1");
    ASSERT_GE(Path_Data(path)->GetCount(), 2);
    EXPECT_EQ(Path_Data(path)->GetPoint(Path_Data(path)->GetCount() - 1).y, 112.0f);
    // y from 64 to 80 is row 2, and x from 0 to 255 covers columns 0 to 7. The barrier leaves no
    // gap, so the same request now fails.
    Quiet("mp_grid_add_rectangle", {grid, 0, 64, 255, 80});
    EXPECT_EQ(Quiet("mp_grid_path", {grid, path, 16, 16, 16, 112, false}), "real 0");
    Path_Delete(path);
    Quiet("mp_grid_destroy", {grid});
    EXPECT_EQ(Quiet("mp_grid_get_cell", {grid, 0, 0}), "real -1");
}

}  // namespace movement
}  // namespace gamearea_test
