// Built-ins called with their optional arguments, or with fewer than their
// recorded count where their descriptions allow it, from the bytecode of a
// writer-made game: the game loads, and each call does what it should.
// Results reach the test through a recording built-in the bytecode calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "builtinargs/started_program.h"
#include "builtins/builtins_fixture.h"
#include "gamedata/GameDataWriter.h"
#include "support/one_drawer_game.h"
#include "support/bytecode_program.h"

namespace optional_forms {
namespace {

// The recorded calls: tag -> the first value recorded under it, with the
// errors reported since the record before ("value | error; error").
std::map<std::string, std::string> g_recorded;
ZTErrorCapture* g_capture = nullptr;
size_t g_errorsSeen = 0;

// "test_record"(tag, value).
void F_TestRecord(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 2 || (args[0].kind & MASK_KIND_RVALUE) != VALUE_STRING) return;
    std::string line = builtins_test::Show(args[1]);
    const std::vector<std::string>& errors = g_capture->messages();
    for (size_t i = g_errorsSeen; i < errors.size(); ++i) line += (i == g_errorsSeen ? " | " : "; ") + errors[i];
    g_errorsSeen = errors.size();
    g_recorded.emplace(args[0].pRefString->get(), line);
    result.kind = VALUE_UNDEFINED;
}

using Program = test_support::BytecodeProgram;

enum ObjectIndex : int { kController = 0, kThing = 1, kPlayer = 2 };

// The controller's Create event: every optional form but the rollback ones.
int WriteCreate(gamedata::GameDataWriter& w)
{
    Program p(w);
    // layer_create(depth): the depth taken, and a name of its own.
    p.Real(-50).Call("layer_create", 1).Call("layer_get_depth", 1).Record("layer_create depth");
    p.Real(7).Call("layer_create", 1).Call("layer_get_name", 1).Record("layer_create name");
    // camera_create_view with an angle.
    p.Real(45).Real(32).Real(32).Real(0).Real(0).Call("camera_create_view", 5);
    p.Call("camera_get_view_angle", 1).Record("camera_create_view angle");
    // instance_create_depth and _layer with a struct whose variables the instance takes.
    p.Text("hp").Real(5).Text("hp").Call("@@NewObject@@", 2);
    p.Real(kThing).Real(0).Real(20).Real(10).Call("instance_create_depth", 5);
    p.Call("variable_instance_get", 2).Record("instance_create_depth struct");
    p.Text("hp").Real(6).Text("hp").Call("@@NewObject@@", 2);
    p.Real(kThing).Text("Instances").Real(20).Real(10).Call("instance_create_layer", 5);
    p.Call("variable_instance_get", 2).Record("instance_create_layer struct");
    // matrix_stack_push with a matrix, which becomes the top.
    p.Real(1).Real(1).Real(1).Real(0).Real(0).Real(0).Real(3).Real(2).Real(1).Call("matrix_build", 9);
    p.Call("matrix_stack_push", 1).Drop().Call("matrix_stack_top", 0).Record("matrix_stack_push");
    p.Call("matrix_stack_pop", 0).Drop();
    // matrix_transform_vertex with w: four components.
    p.Real(0).Real(3).Real(2).Real(1);
    p.Real(1).Real(1).Real(1).Real(0).Real(0).Real(0).Real(30).Real(20).Real(10).Call("matrix_build", 9);
    p.Call("matrix_transform_vertex", 5).Record("matrix_transform_vertex w");
    // array_get with the prepare flag: without it the element, with it a pointer to the element.
    p.Real(0).Real(1).Real(7).Real(2).Call("array_create", 2).Call("array_get", 3).Record("array_get no prepare");
    p.Real(1).Real(1).Real(7).Real(2).Call("array_create", 2).Call("array_get", 3).Record("array_get prepare");
    // ds_map_create with a bucket count.
    p.Real(64).Call("ds_map_create", 1).Call("ds_map_size", 1).Record("ds_map_create buckets");
    // The data structures read with the legacy flag (0: the current text form).
    struct Kind {
        const char* name;
        std::vector<std::pair<const char*, int>> fill;  // built-in, the argument count with the id
        const char* get;
        std::vector<double> getArgs;  // after the id
    };
    const Kind kinds[] = {
        {"list", {{"ds_list_add", 2}}, "ds_list_find_value", {0}},
        {"stack", {{"ds_stack_push", 2}}, "ds_stack_pop", {}},
        {"queue", {{"ds_queue_enqueue", 2}}, "ds_queue_dequeue", {}},
        {"priority", {{"ds_priority_add", 3}}, "ds_priority_find_max", {}},
    };
    for (const Kind& k : kinds) {
        const std::string create = std::string("ds_") + k.name + "_create";
        p.Call(create, 0).Set("source");
        for (const auto& [fill, argc] : k.fill) {
            for (int i = argc - 1; i > 0; --i) p.Real(5);
            p.Get("source").Call(fill, argc).Drop();
        }
        p.Real(0).Get("source").Call(std::string("ds_") + k.name + "_write", 1);
        p.Call(create, 0).Set("target").Get("target").Call(std::string("ds_") + k.name + "_read", 3);
        p.Drop();
        for (auto a = k.getArgs.rbegin(); a != k.getArgs.rend(); ++a) p.Real(*a);
        p.Get("target").Call(k.get, 1 + static_cast<int>(k.getArgs.size())).Record(std::string(k.name) + " read legacy");
    }
    p.Real(5).Text("k").Call("ds_map_create", 0).Set("source").Get("source").Call("ds_map_add", 3).Drop();
    p.Real(0).Get("source").Call("ds_map_write", 1).Call("ds_map_create", 0).Set("target").Get("target");
    p.Call("ds_map_read", 3).Drop();
    p.Text("k").Get("target").Call("ds_map_find_value", 2).Record("map read legacy");
    p.Real(5).Real(1).Real(1).Real(2).Real(2).Call("ds_grid_create", 2).Set("source").Get("source");
    p.Call("ds_grid_set", 4).Drop();
    p.Real(0).Get("source").Call("ds_grid_write", 1).Real(1).Real(1).Call("ds_grid_create", 2).Set("target");
    p.Get("target").Call("ds_grid_read", 3).Drop();
    p.Real(1).Real(1).Get("target").Call("ds_grid_get", 3).Record("grid read legacy");
    // layer_tile_exists with the element alone.
    p.Real(1).Real(1).Real(0).Real(0).Real(0).Real(0).Real(0).Text("Instances").Call("layer_tile_create", 8);
    p.Call("layer_tile_exists", 1).Record("layer_tile_exists element");
    // The tag built-ins with an asset index and a kind (0: objects).
    p.Real(0).Text("blue").Real(kThing).Call("asset_add_tags", 3).Record("asset_add_tags index kind");
    p.Real(0).Text("blue").Real(kThing).Call("asset_has_tags", 3).Record("asset_has_tags index kind");
    p.Real(0).Text("red").Real(kThing).Call("asset_has_any_tag", 3).Record("asset_has_any_tag index kind");
    p.Real(0).Real(kThing).Call("asset_get_tags", 2).Record("asset_get_tags index kind");
    p.Real(0).Text("blue").Real(kThing).Call("asset_remove_tags", 3).Record("asset_remove_tags index kind");
    p.Real(0).Real(kThing).Call("asset_clear_tags", 2).Record("asset_clear_tags index kind");
    // gif_add_surface with offsets, and with the quantise flag.
    p.Real(32).Real(32).Call("gif_open", 2).Set("gif");
    p.Real(32).Real(32).Call("surface_create", 2).Set("surface");
    p.Real(2).Real(2).Real(1).Get("surface").Get("gif").Call("gif_add_surface", 5).Record("gif_add_surface offsets");
    p.Real(0).Real(0).Real(0).Real(1).Get("surface").Get("gif").Call("gif_add_surface", 6);
    p.Record("gif_add_surface quantise");
    // device_mouse_dbclick_enable(true): the test reads the switch afterwards.
    p.Real(1).Call("device_mouse_dbclick_enable", 1).Drop();
    // tilemap_set_width and _height take the map and the size.
    p.Real(2).Real(2).Real(0).Real(0).Real(0).Text("Instances").Call("layer_tilemap_create", 6).Set("map");
    p.Real(5).Get("map").Call("tilemap_set_width", 2).Drop();
    p.Real(3).Get("map").Call("tilemap_set_height", 2).Drop();
    p.Get("map").Call("tilemap_get_width", 1).Record("tilemap_set_width");
    p.Get("map").Call("tilemap_get_height", 1).Record("tilemap_set_height");
    // A call short of the arguments its built-in reads takes none of what the
    // caller left on the stack: "," lies below string_split's one argument.
    p.Text(",").Text("a,b").Call("string_split", 1).Record("string_split one argument").Drop();
    // The rollback game the player's Step event reads from.
    p.Real(kPlayer).Call("rollback_define_player", 1).Drop();
    p.Real(0).Real(1).Call("rollback_create_game", 2).Drop();
    return p.Finish("hvl_Object_obj_ctl_Create_0");
}

// The player's Step event: the rollback readers without a player id read
// the calling player's.
int WritePlayerStep(gamedata::GameDataWriter& w)
{
    Program p(w);
    p.Call("rollback_get_input", 0).Call("is_struct", 1).Record("rollback_get_input self");
    p.Text("player_name").Call("rollback_get_info", 0).Call("variable_struct_get", 2).Record("rollback_get_info self");
    return p.Finish("hvl_Object_obj_player_Step_0");
}

[[noreturn]] void RunGame()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(2);
    gamedata::GameDataWriter w;
    test_support::MakeOneDrawerGame(w, "obj_ctl", "rm", 64, 64);
    const int create = WriteCreate(w);
    const int step = WritePlayerStep(w);
    gamedata::Object controller;
    controller.name = "obj_ctl";
    controller.events = {gamedata::Event{0, 0, create}};
    gamedata::Object thing;
    thing.name = "obj_thing";
    gamedata::Object player;
    player.name = "obj_player";
    player.managed = true;
    player.events = {gamedata::Event{3, 0, step}};
    w.objects = {controller, thing, player};

    Function_Add("test_record", F_TestRecord, 2, false);
    ZTErrorCapture capture;
    g_capture = &capture;
    if (!builtinargs_test::StartProgram(w, true)) std::_Exit(3);
    for (int frame = 0; frame < 5 && Run_Running; ++frame) MainLoop_Process();

    const std::pair<const char*, const char*> kExpected[] = {
        {"layer_create depth", "number -50"},
        {"layer_create name", "string _layer_*"},
        {"camera_create_view angle", "number 45"},
        {"instance_create_depth struct", "number 5"},
        {"instance_create_layer struct", "number 6"},
        {"matrix_stack_push", "array [ 1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1 ]"},
        {"matrix_transform_vertex w", "array [ 1,2,3,0 ]"},
        {"array_get no prepare", "number 7"},
        {"array_get prepare", "ptr *"},
        {"ds_map_create buckets", "number 0"},
        {"list read legacy", "number 5"},
        {"stack read legacy", "number 5"},
        {"queue read legacy", "number 5"},
        {"priority read legacy", "number 5"},
        {"map read legacy", "number 5"},
        {"grid read legacy", "number 5"},
        {"layer_tile_exists element", "number 1"},
        {"asset_add_tags index kind", "number 1"},
        {"asset_has_tags index kind", "number 1"},
        {"asset_has_any_tag index kind", "number 0"},
        {"asset_get_tags index kind", "array [ \"blue\" ]"},
        {"asset_remove_tags index kind", "number 1"},
        {"asset_clear_tags index kind", "number 1"},
        {"gif_add_surface offsets", "number 0"},
        {"gif_add_surface quantise", "number 0"},
        {"tilemap_set_width", "number 5"},
        {"tilemap_set_height", "number 3"},
        {"string_split one argument", "array [  ] | string_split() - wrong number of arguments"},
        {"rollback_get_input self", "number 1"},
        {"rollback_get_info self", "string player 0"},
    };
    int wrong = 0;
    for (const auto& [tag, expected] : kExpected) {
        const auto found = g_recorded.find(tag);
        const std::string got = found != g_recorded.end() ? found->second : "<not recorded>";
        std::string want = expected;
        const bool prefix = !want.empty() && want.back() == '*';
        if (prefix) want.pop_back();
        if (prefix ? got.rfind(want, 0) == 0 : got == want) continue;
        std::fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", tag, got.c_str(), expected);
        ++wrong;
    }
    if (!g_fDoubleClickAsMbRight) {
        std::fprintf(stderr, "device_mouse_dbclick_enable(true) left the switch off\n");
        ++wrong;
    }
    std::fprintf(stderr, "%d of %zu forms wrong\n", wrong, std::size(kExpected) + 1);
    std::_Exit(wrong == 0 ? 0 : 1);
}

TEST(OptionalForms, LoadFromBytecodeAndDoWhatTheyShould)
{
    EXPECT_EXIT(RunGame(), testing::ExitedWithCode(0), "0 of [0-9]+ forms wrong");
}

}  // namespace
}  // namespace optional_forms
