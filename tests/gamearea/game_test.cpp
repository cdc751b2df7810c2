// The area's registration, the geometry tests, the room and game requests
// over a two-room game, and the application's own loop, in a process of its
// own, running a game whose compiled code moves to the next room and ends
// the game with an exit code.
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gamearea/gamearea_fixture.h"
#include "Files/Function/Function_Game.h"
#include "Files/Run/Run_Main.h"
#include "support/console_copy.h"
#include "support/spawn.h"
#include "support/temp_folder.h"
#include "support/own_process.h"
#include "host/host_gl.h"
#include "macos/ZTApplication.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"

namespace gamearea_test {
// Named: the folder's sources are compiled as one unit.
namespace game {

// Registers all functions and checks that ids 0 to 98 carry these names and argument counts in
// this order. Both directions are checked: the table entry at an id, and the lookup from a name
// back to that id.
TEST(GameAreaRegistration, ItsRowsComeFirstInTheirOrderWithTheirCounts)
{
    // An argc of -1 marks a function that takes a varying number of arguments: game_end is called
    // below both with an exit code and without one.
    struct Row {
        const char* name;
        int argc;
    };
    // A row's index is the id it must get, so a row put in or moved here shifts the expected id of
    // every row behind it.
    const Row kRows[] = {
        {"move_random", 2}, {"place_free", 2}, {"place_empty", 2}, {"place_meeting", 3}, {"place_snapped", 2},
        {"move_snap", 2}, {"move_towards_point", 3}, {"move_contact_solid", 2}, {"move_contact_all", 2},
        {"move_outside_solid", 2}, {"move_outside_all", 2}, {"move_bounce_solid", 1}, {"move_bounce_all", 1},
        {"move_wrap", 3}, {"motion_set", 2}, {"motion_add", 2}, {"distance_to_point", 2}, {"distance_to_object", 1},
        {"path_start", 4}, {"path_end", 0}, {"mp_linear_step", 4}, {"mp_linear_path", 5},
        {"mp_linear_step_object", 4}, {"mp_linear_path_object", 5}, {"mp_potential_settings", 4},
        {"mp_potential_step", 4}, {"mp_potential_path", 6}, {"mp_potential_step_object", 4},
        {"mp_potential_path_object", 6}, {"mp_grid_create", 6}, {"mp_grid_destroy", 1}, {"mp_grid_clear_all", 1},
        {"mp_grid_clear_cell", 3}, {"mp_grid_clear_rectangle", 5}, {"mp_grid_add_cell", 3}, {"mp_grid_get_cell", 3},
        {"mp_grid_add_rectangle", 5}, {"mp_grid_add_instances", 3}, {"mp_grid_path", 7}, {"mp_grid_draw", 1},
        {"mp_grid_to_ds_grid", 2}, {"collision_point", 5}, {"collision_point_list", 7}, {"collision_rectangle", 7},
        {"collision_rectangle_list", 9}, {"collision_circle", 6}, {"collision_circle_list", 8},
        {"collision_ellipse", 7}, {"collision_ellipse_list", 9}, {"collision_line", 7}, {"collision_line_list", 9},
        {"instance_find", 2}, {"instance_exists", 1}, {"instance_number", 1}, {"instance_position", 3},
        {"instance_position_list", 5}, {"instance_nearest", 3}, {"instance_furthest", 3}, {"instance_place", 3},
        {"instance_place_list", 5}, {"instance_create_depth", 4}, {"instance_create_layer", 4}, {"instance_copy", 1},
        {"instance_change", 2}, {"instance_destroy", -1}, {"position_empty", 2}, {"position_meeting", 3},
        {"position_destroy", 2}, {"position_change", 4}, {"instance_id_get", 1}, {"instance_deactivate_all", 1},
        {"instance_deactivate_object", 1}, {"instance_deactivate_region", 6}, {"instance_activate_all", 0},
        {"instance_activate_object", 1}, {"instance_activate_region", 5}, {"room_goto", 1},
        {"room_goto_previous", 0}, {"room_goto_next", 0}, {"room_previous", 1}, {"room_next", 1},
        {"room_restart", 0}, {"game_end", -1}, {"game_restart", 0}, {"game_load", 1}, {"game_save", 1},
        {"game_save_buffer", 1}, {"game_load_buffer", 1}, {"transition_define", 2}, {"transition_exists", 1},
        {"sleep", 1}, {"scheduler_resolution_set", 1}, {"scheduler_resolution_get", 0}, {"point_in_rectangle", 6},
        {"point_in_triangle", 8}, {"point_in_circle", 5}, {"rectangle_in_rectangle", 8},
        {"rectangle_in_triangle", 10}, {"rectangle_in_circle", 7},
    };
    // The row count is written out here, in the size check and in the loop bound; a new row needs
    // all three changed.
    static_assert(sizeof kRows / sizeof kRows[0] == 99);
    FINALIZE_Code_Function();
    InitHVLFunctions();
    // Other functions may be registered behind these rows, so only a lower bound holds. It is an
    // assertion because the loop would otherwise index a table that is too short.
    ASSERT_GE(the_numb, 99);
    for (int id = 0; id < 99; ++id) {
        EXPECT_STREQ(the_functions[id].f_name, kRows[id].name) << id;
        EXPECT_EQ(the_functions[id].f_argnumb, kRows[id].argc) << kRows[id].name;
        // Starts at -1 so that a lookup that writes nothing cannot pass as id 0.
        int found = -1;
        EXPECT_TRUE(Code_Function_Find(kRows[id].name, &found));
        EXPECT_EQ(found, id) << kRows[id].name;
    }
    FINALIZE_Code_Function();
}

class Geometry : public builtins_test::BuiltinTest {
protected:
    void Register() override { InitGameFunctions(); }
};

// Pins the edge rules of the geometry tests. The arguments are doubles but compare as floats: 1 +
// 1e-9 rounds to exactly 1, as neighbouring floats there lie about 1.2e-7 apart, and so still
// counts as inside a rectangle ending at 1.
TEST_F(Geometry, TestsInThirtyTwoBitFloats)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Point tests give 1 inside and 0 outside. Rectangles include both corners but want them in
    // order; a triangle includes its corner (0, 0) but not (10, 0), (0, 10) or (5, 5), and a flat
    // one holds nothing. On the circle 9 + 16 = 25 is inside, while 4.01 gives 25.08 and is not.
    // Shape tests give 1 when the first shape lies wholly in the second, 2 for a partial overlap,
    // also when the first encloses the second or they cross without a corner inside, and 0
    // otherwise.
    const builtins_test::Case kCases[] = {
        {"point_in_rectangle", {10, 10, 10, 10, 20, 20}, "number 1"},
        {"point_in_rectangle", {20, 20, 10, 10, 20, 20}, "number 1"},
        {"point_in_rectangle", {15, 15, 20, 20, 10, 10}, "number 0"},
        {"point_in_rectangle", {1 + 1e-9, 0.5, 0, 0, 1, 1}, "number 1"},
        {"point_in_rectangle", {nan, 0.5, 0, 0, 1, 1}, "number 0"},
        {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, "number 1"},
        {"point_in_triangle", {10, 0, 0, 0, 10, 0, 0, 10}, "number 0"},
        {"point_in_triangle", {0, 10, 0, 0, 10, 0, 0, 10}, "number 0"},
        {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, "number 0"},
        {"point_in_triangle", {3, 3, 0, 0, 10, 0, 0, 10}, "number 1"},
        {"point_in_triangle", {1, 1, 0, 0, 5, 5, 10, 10}, "number 0"},
        {"point_in_circle", {3, 4, 0, 0, 5}, "number 1"},
        {"point_in_circle", {3, 4.01, 0, 0, 5}, "number 0"},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, "number 1"},
        {"rectangle_in_rectangle", {10, 10, 0, 0, 0, 0, 10, 10}, "number 1"},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 0, 20, 10}, "number 2"},
        {"rectangle_in_rectangle", {0, 0, 100, 100, 10, 10, 20, 20}, "number 2"},
        {"rectangle_in_rectangle", {0, 10, 100, 20, 10, 0, 20, 100}, "number 2"},
        {"rectangle_in_rectangle", {0, 0, 5, 5, 10, 10, 20, 20}, "number 0"},
        {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, "number 1"},
        {"rectangle_in_triangle", {2, 2, 20, 20, 0, 0, 10, 0, 0, 10}, "number 2"},
        {"rectangle_in_triangle", {-5, -5, 20, 20, 0, 0, 10, 0, 0, 10}, "number 2"},
        {"rectangle_in_triangle", {10, 0, 20, 10, 0, 0, 10, 0, 0, 10}, "number 0"},
        {"rectangle_in_triangle", {30, 30, 40, 40, 0, 0, 10, 0, 0, 10}, "number 0"},
        {"rectangle_in_circle", {-3, -4, 3, 4, 0, 0, 5}, "number 1"},
        {"rectangle_in_circle", {0, 0, 10, 10, 0, 0, 5}, "number 2"},
        {"rectangle_in_circle", {10, 10, 20, 20, 0, 0, 5}, "number 0"},
        {"transition_define", {0, 0}, "number -1"},
        {"transition_exists", {0}, "number -1"},
        {"scheduler_resolution_get", {}, "number -1"},
        {"scheduler_resolution_set", {1}, "undefined undefined"},
        {"sleep", {0}, "undefined undefined"},
        {"sleep", {-1}, "undefined undefined"},
    };
    ExpectResults(kCases);
}

// Two rooms, one instance in each.
class Rooms : public GameAreaTest {
protected:
    // The position in w.rooms is the room's number, so rm_first is 0 and rm_second is 1. The image
    // must be loaded before Start enters the first room.
    void SetUp() override
    {
        GameAreaTest::SetUp();
        gamedata::GameDataWriter w;
        AddSprites(w);
        w.objects = {Obj("obj", kBox)};
        gamedata::Room first, second;
        first.name = "rm_first";
        second.name = "rm_second";
        first.instances = {At(0, 100001)};
        second.instances = {At(0, 100002)};
        w.rooms = {first, second};
        Load(w);
        Start();
        // The tests below count their neighbours from room 0, so none of them would mean anything
        // from another start.
        ASSERT_EQ(Current_Room, 0);
    }

    // The exit code is a global that game_end sets; left alone it would reach the tests that run
    // later in this process.
    void TearDown() override
    {
        g_ReturnCode = 0;
        GameAreaTest::TearDown();
    }
};

TEST_F(Rooms, NeighboursInTheRoomOrder)
{
    // A missing neighbour and a number outside the order both give -1. So room_next of -1 is not
    // 0, as plainly adding one would make it.
    const Case kCases[] = {
        {"room_previous", {0}, "real -1"}, {"room_previous", {1}, "real 0"}, {"room_previous", {99}, "real -1"},
        {"room_next", {0}, "real 1"},      {"room_next", {1}, "real -1"},    {"room_next", {-1}, "real -1"},
    };
    for (const Case& c : kCases) EXPECT_EQ(Quiet(c.name, c.args), c.expected) << c.name;
}

TEST_F(Rooms, RequestsSetThePendingRoomOrStop)
{
    struct Request {
        const char* name;
        std::initializer_list<V> args;
        int pending;
        std::vector<std::string> errors;
    };
    // No frame runs between the rows, so each request starts from room 0. The last row has to be
    // one that stops the game, because the check after the loop relies on the ROOM_ABORTGAME it
    // leaves behind.
    const Request kRequests[] = {
        {"room_goto_next", {}, 1, {}},
        {"room_restart", {}, 0, {}},
        {"room_goto", {1}, 1, {}},
        {"game_restart", {}, ROOM_RESTARTGAME, {}},
        {"room_goto_previous", {}, ROOM_ABORTGAME, {"Moving to previous room before the first room."}},
        {"room_goto", {99}, ROOM_ABORTGAME, {"Unexisting room number: 99"}},
    };
    for (const Request& r : kRequests) {
        // Without this the row after an aborting one would be turned away instead of reporting its
        // own error.
        New_Room = ROOM_NONE;
        Call(r.name, r.args);
        EXPECT_EQ(New_Room, r.pending) << r.name;
        EXPECT_EQ(m_errors, r.errors) << r.name;
    }
    // Stopping: later requests only say so.
    ConsoleCopy console;
    // The refusal is a console line and not an error, so Quiet accepts the call while the pending
    // abort stays as it was.
    Quiet("room_goto", {1});
    EXPECT_EQ(New_Room, ROOM_ABORTGAME);
    EXPECT_NE(console.Text().find("Unable to change room when exiting the game\n"), std::string::npos);
}

TEST_F(Rooms, TheLastRoomHasNoNextAndGameEndRunsOnce)
{
    // The request only sets the pending room; the frame that follows makes the change.
    Quiet("room_goto_next");
    Frames(1);
    ASSERT_EQ(Current_Room, 1);
    Call("room_goto_next");
    EXPECT_EQ(m_errors, std::vector<std::string>{"Moving to next room after the last room."});
    EXPECT_EQ(New_Room, ROOM_ABORTGAME);

    // Clears the abort left by the failed request, so that the ROOM_ENDGAME seen below can only
    // come from game_end.
    New_Room = ROOM_NONE;
    ConsoleCopy console;
    Quiet("game_end", {5});
    // The second call gives no exit code; it must neither replace the 5 nor write a second line.
    Quiet("game_end");
    EXPECT_EQ(New_Room, ROOM_ENDGAME);
    EXPECT_EQ(g_ReturnCode, 5);
    const std::string text = console.Text();
    const size_t first = text.find("###game_end###5\n");
    // Must hold before the next search: npos + 1 wraps to 0, and that search would then start from
    // the beginning.
    ASSERT_NE(first, std::string::npos) << text;
    // Searches without the exit code, so that a second line with any code is found.
    EXPECT_EQ(text.find("###game_end###", first + 1), std::string::npos) << text;
}

// Saves at (40, 50), moves the instance to (300, 300), and expects the load to bring the saved
// position back, though not before a step has run.
TEST_F(Rooms, SavesAndLoadsTheGameThroughABuffer)
{
    const std::string made = Quiet("buffer_create", {1024, 1, 1});
    // The result reads like "real 0"; the number starts behind the five characters of "real ".
    const int buffer = std::stoi(made.substr(5));
    ById(100001)->SetPosition(40, 50);
    Quiet("game_save_buffer", {buffer});
    ById(100001)->SetPosition(300, 300);
    Quiet("buffer_seek", {buffer, 0, 0});
    Quiet("game_load_buffer", {buffer});
    // The load waits for the next step.
    EXPECT_EQ(ById(100001)->m_x, 300.0f);
    Frames(1);
    // The instance is looked up anew, since the load may have replaced the object behind the id.
    ASSERT_NE(ById(100001), nullptr);
    EXPECT_EQ(ById(100001)->m_x, 40.0f);
    EXPECT_EQ(ById(100001)->m_y, 50.0f);
    Quiet("buffer_delete", {buffer});
}

// The compiled code of the two-room game: the first room's instance moves
// on to the next room in its create event, the second room's ends the game
// with exit code 3 in its own.
void FirstCreate(CInstance*, CInstance*) { ZTHVL_room_goto_next(); }
// Calls the built-in as compiled code does, with an argument count and an array; the one real, 3,
// becomes the exit code.
void SecondCreate(CInstance*, CInstance*)
{
    RValue code;
    MakeReal(&code, 3);
    ZTHVL_game_end(1, &code);
}

// The names carry the object names obj_first and obj_second of the game built below, and the
// entries stand in the order of the code numbers in its events. The casts pass through void (*)()
// because compilers may warn about a direct cast between unlike function types.
ZTHVLFuncs g_compiled[] = {
    {"hvl_Object_obj_first_Create_0", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&FirstCreate)),
     nullptr},
    {"hvl_Object_obj_second_Create_0", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&SecondCreate)),
     nullptr},
};

TEST(GameAreaProgram, ACompiledGameMovesToItsNextRoomAndEndsWithItsExitCode)
{
    // The application loop takes over globals of the whole process, so the body runs only in the
    // process started for it.
    if (!test_support::InOwnProcess()) return;
    // A second window keeps the video driver loaded for the life of the
    // process, so that the driver's own blocks stay attributable at exit.
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";

    gamedata::GameDataWriter w;
    // The third number of each event is its code, 0 for the first object and 1 for the second.
    gamedata::Object first, second;
    first.name = "obj_first";
    first.events = {gamedata::Event{0, 0, 0}};
    second.name = "obj_second";
    second.events = {gamedata::Event{0, 0, 1}};
    w.objects = {first, second};
    gamedata::Room one, two;
    one.name = "rm_one";
    two.name = "rm_two";
    one.speed = two.speed = 60;
    one.instances = {At(0, 100001)};
    two.instances = {At(1, 100002)};
    w.rooms = {one, two};
    TempFolder folder;
    const std::string game = folder / "game.ios";
    const std::vector<uint8_t> image = w.Build();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // application opens the file.
    std::ofstream(game, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // The global owns its string, so the old one is freed and the new one must come from ZTStrDup,
    // not point into the local string.
    ZTFree(g_pGameName);
    g_pGameName = ZTStrDup(game.c_str());
    // Without the game's own end, "-runTest" would end it after a few frames with status 0.
    g_RunTest = true;

    ConsoleCopy console;
    // The 3 can only come by way of both rooms: the first create event asks for the next room, and
    // the create event there ends the game with that code.
    EXPECT_EQ(ZTApplication::run(0, nullptr), 3);
    const std::string text = console.Text();
    EXPECT_NE(text.find("###game_end###3\n"), std::string::npos) << text;
    g_RunTest = false;
}

}  // namespace game
}  // namespace gamearea_test

// The compiled code of the two-room game; the test program links no project.
void InitLLVM(SLLVMVars* vars)
{
    // The count follows from the array, so a further entry needs no change here. The runtime gets
    // the array itself and not a copy, which is why it has static storage.
    vars->nFunctions = int(sizeof gamearea_test::game::g_compiled / sizeof gamearea_test::game::g_compiled[0]);
    vars->pCompiledFunctions = gamearea_test::game::g_compiled;
}
