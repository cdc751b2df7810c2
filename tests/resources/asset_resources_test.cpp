// The resource built-ins over a writer-made game, called by name: asset
// look-up by name, scripts by id with their argument windows, paths,
// objects and their parents, rooms and their views, timelines, and asset
// tags with the TAGS chunk.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Resource_Assets.h"
#include "Files/Function/TagManager.h"
#include "Platform/CHashMap.h"
#include "resources_fixture.h"
#include "rooms/rooms_fixture.h"
#include "sprites/sprites_fixture.h"
#include "support/console_copy.h"

using builtins_test::Outcome;
using builtins_test::V;

namespace {

// The arguments the recording built-in was last called with, as reals.
std::vector<double> g_recorded;

// Keeps the real value of each argument in g_recorded and answers with the count, so a test can
// check both what was passed and how many. It reads val without looking at the kind, so it suits
// calls whose arguments are numbers. A call with no arguments leaves g_recorded empty.
void RecordArguments(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    g_recorded.clear();
    for (int i = 0; i < argc; ++i) g_recorded.push_back(args[i].val);
    result.kind = VALUE_REAL;
    result.val = argc;
}

// Reads its second argument whatever the count, as no handler may.
void ReadsSecond(RValue& result, CInstance*, CInstance*, int, RValue* args) { result = args[1]; }

// A parent is an index into the game's object list, and the default of -1 means none.
gamedata::Object NamedObject(const char* name, int parent = -1)
{
    gamedata::Object o;
    o.name = name;
    o.parent = parent;
    return o;
}

// Loads a small game with known asset indices and calls the built-ins on it by their registered
// names. Answers come back as text such as "number 0" or "array [ 1,5 ]", so one table can hold
// expected values of different kinds. Call returns errors along with the result, while Result also
// expects that there were none.
class AssetResources : public rooms_test::RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        // Arrays made during a test need a current owner, and the address of a member serves as
        // one that lasts as long as the test.
        g_CurrentArrayOwner = &m_owner;
    }
    void TearDown() override
    {
        // The room fixture frees every object the calls made.
        RoomsTest::TearDown();
        // Cleared after the base teardown, so that the pointer is still set while the fixture
        // frees its objects but does not outlive m_owner.
        g_CurrentArrayOwner = nullptr;
    }

    // Objects thing (0), a (1) under b (2) under c (3); sprite thing (0) and
    // spr_only (1); path pth; script scr_go; room rm; timeline tl.
    void LoadGame(std::function<void(gamedata::GameDataWriter&)> more = nullptr)
    {
        gamedata::GameDataWriter w;
        w.header.majorVersion = 2;
        // The parents point forward in this same list: a names index 2 (b), and b names index 3
        // (c). Reordering the list changes the parent chain as well as the ids the tests use.
        w.objects = {NamedObject("thing"), NamedObject("a", 2), NamedObject("b", 3), NamedObject("c")};
        for (const char* name : {"thing", "spr_only"}) w.sprites.push_back(sprites_test::MakeSprite(w, name, {{"#"}}));
        gamedata::Path p;
        p.name = "pth";
        // The third number of a point is its speed: path_get_point_speed for point 1 is expected
        // to answer 60.
        p.points = {{0, 0, 50}, {10, 0, 60}};
        w.paths = {p};
        w.scripts = {gamedata::Script{"scr_go", 3}};
        gamedata::Room r;
        r.name = "rm";
        r.instances = {rooms_test::At(0, 100001)};
        w.rooms = {r};
        gamedata::Timeline t;
        t.name = "tl";
        w.timelines = {t};
        // Runs after the base assets are in place, so whatever a test appends takes the following
        // indices (a path pushed here becomes 1, after pth at 0) and the base indices stay as they
        // are.
        if (more) more(w);
        Load(w);
        // One handler goes under two names that differ in the registered argument count, -1 here
        // and 2 for record_two. A test can then tell whether that count affects a call.
        Function_Add("record_arguments", RecordArguments, -1, false);
        Function_Add("record_two", RecordArguments, 2, false);
    }

    // Builds the argument values and calls the built-in by name. Errors are handed back unchecked,
    // so this is the one to use where an error is expected.
    static Outcome Call(const char* name, std::initializer_list<V> arguments)
    {
        std::vector<RValue> args;
        for (const V& a : arguments) args.push_back(a.Make());
        return builtins_test::CallRegistered(name, args);
    }
    static std::string Result(const char* name, std::initializer_list<V> arguments)
    {
        const Outcome outcome = Call(name, arguments);
        // The message is evaluated only when the check fails, which is when the list has an entry,
        // so front() is not called on an empty list.
        EXPECT_TRUE(outcome.errors.empty()) << name << ": " << outcome.errors.front();
        return outcome.result;
    }
    static int Id(const char* name)
    {
        // A failed look-up leaves -1, which then reaches the caller because the check does not
        // stop the test.
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        return id;
    }

    // Its address is what matters; the value is not read here.
    int m_owner = 0;
};

// The numbers from asset_get_type are the kinds: 0 object, 1 sprite, 3 room, 5 path, 6 script, 8
// timeline, and -1 for a name that is not found. Script indices start at 100000, the others at 0.
TEST_F(AssetResources, NamesAreFoundInTheSearchOrder)
{
    LoadGame();
    const builtins_test::Case cases[] = {
        // An object and a sprite share the name: the object is found.
        {"asset_get_index", {"thing"}, "number 0"},
        {"asset_get_type", {"thing"}, "number 0"},
        {"asset_get_index", {"spr_only"}, "number 1"},
        {"asset_get_type", {"spr_only"}, "number 1"},
        {"asset_get_index", {"scr_go"}, "number 100000"},
        {"asset_get_type", {"scr_go"}, "number 6"},
        {"asset_get_index", {"pth"}, "number 0"},
        {"asset_get_type", {"pth"}, "number 5"},
        {"asset_get_type", {"rm"}, "number 3"},
        {"asset_get_type", {"tl"}, "number 8"},
        {"asset_get_index", {"nothing"}, "number -1"},
        {"asset_get_type", {"nothing"}, "number -1"},
    };
    for (const builtins_test::Case& c : cases) EXPECT_EQ(Result(c.name, c.args), c.expected) << c.name;
    struct Named {
        int index;
        eAssetType kind;
        const char* name;
    };
    // The last two rows must give null: sprite 7 is past the two sprites loaded, and 13 is a kind
    // for which no name is found.
    const Named names[] = {
        {100000, eAssetType_Script, "scr_go"}, {1, eAssetType_Sprite, "spr_only"}, {0, eAssetType_Room, "rm"},
        {7, eAssetType_Sprite, nullptr},       {0, eAssetType(13), nullptr},
    };
    for (const Named& n : names) {
        const char* got = ResourceGetName(n.index, n.kind);
        // Null is turned into text before comparing, since a std::string cannot be built from a
        // null pointer.
        EXPECT_EQ(got == nullptr ? std::string("null") : std::string(got), n.name ? n.name : "null");
    }
}

// Each kind answers with its own walk's first match (the lowest index, the
// object table's walk, the last script) as the tables stand after every add,
// delete and the shift a timeline delete makes.
TEST_F(AssetResources, NamesAreFoundAsTheTablesStandAfterAddsAndDeletes)
{
    // The base game already has pth, tl and scr_go, so the first path added here is 1, the first
    // timeline 1, and the second scr_go is 100001. The duplicate names show which match each
    // kind's walk picks.
    LoadGame([](gamedata::GameDataWriter& w) {
        w.objects.push_back(NamedObject("twin"));
        w.objects.push_back(NamedObject("twin"));
        gamedata::Path p;
        p.points = {{0, 0, 50}, {10, 0, 60}};
        // The same path object is copied in three times with a new name each time, which gives dup
        // at 1 and 3 with p1 between them.
        for (const char* name : {"dup", "p1", "dup"}) {
            p.name = name;
            w.paths.push_back(p);
        }
        for (const char* name : {"t0", "t1", "t2"}) w.timelines.push_back(gamedata::Timeline{name, {}});
        w.scripts.push_back(gamedata::Script{"scr_go", 3});
    });
    // Objects: thing, a, b, c, twin (4), twin (5); paths: pth, dup (1), p1, dup (3);
    // timelines: tl, t0, t1, t2; scripts: scr_go twice.
    const builtins_test::Case steps[] = {
        {"asset_get_index", {"dup"}, "number 1"},
        {"asset_get_index", {"twin"}, "number 4"},
        {"asset_get_index", {"t2"}, "number 3"},
        {"asset_get_index", {"scr_go"}, "number 100001"},
        {"path_delete", {1}, nullptr},
        {"asset_get_index", {"dup"}, "number 3"},
        {"asset_get_index", {"p1"}, "number 2"},
        {"object_delete", {4}, nullptr},
        {"asset_get_index", {"twin"}, "number 5"},
        {"timeline_delete", {1}, nullptr},
        {"asset_get_index", {"t2"}, "number 2"},
        {"asset_get_index", {"t0"}, "number -1"},
        {"path_delete", {3}, nullptr},
        {"asset_get_index", {"dup"}, "number -1"},
        {"asset_get_type", {"dup"}, "number -1"},
    };
    // The rows run in order and build on each other. Deleting path 1 leaves p1 at 2, while
    // deleting timeline 1 (t0) moves t2 from 3 to 2. A null expected value marks a row run for its
    // effect, whose answer is not compared, though Result still expects no error from it.
    for (const builtins_test::Case& c : steps) {
        const std::string got = Result(c.name, c.args);
        if (c.expected != nullptr) {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
    // What is added is found by the name it was given.
    const std::pair<const char*, const char*> adds[] = {
        {"path_add", "path_get_name"}, {"object_add", "object_get_name"}, {"room_add", "room_get_name"},
        {"timeline_add", "timeline_get_name"}};
    // Each new asset is asked for its name, and that name must lead back to the same id, so a name
    // index that misses assets added at run time would fail here.
    for (const auto& [add, getName] : adds) {
        const std::string id = Result(add, {});
        ASSERT_EQ(id.rfind("number ", 0), 0u) << add;
        // Both "number " and "string " are seven characters long, so substr(7) leaves the bare
        // value. The prefix is asserted first, because std::stod throws on text that is not a
        // number.
        const std::string name = Result(getName, {std::stod(id.substr(7))});
        ASSERT_EQ(name.rfind("string ", 0), 0u) << getName;
        EXPECT_EQ(Result("asset_get_index", {name.substr(7).c_str()}), id) << add;
    }
}

TEST_F(AssetResources, ScriptNamesByIdAndMethod)
{
    LoadGame();
    // Held in a named string because the table below keeps just the pointer from c_str(), which
    // must stay valid until the loop has run.
    const std::string first = std::string("string ") + the_functions[0].f_name;
    const std::string unknownId = std::to_string(the_numb);
    // Ids below the_numb are built-in functions and ids from 100000 are the game's scripts. The
    // gap between them, tested at both ends with the_numb and 99999, answers <unknown>, while a
    // negative id or a script past the last answers <undefined>.
    const builtins_test::Case cases[] = {
        {"script_get_name", {100000}, "string scr_go"},
        {"script_get_name", {-1}, "string <undefined>"},
        {"script_get_name", {99999}, "string <unknown>"},
        {"script_get_name", {the_numb}, "string <unknown>"},
        {"script_get_name", {100005}, "string <undefined>"},
        {"script_get_name", {0}, first.c_str()},
        {"script_exists", {100000}, "number 1"},
        {"script_exists", {0}, "number 1"},
        {"script_exists", {100001}, "number 0"},
    };
    for (const builtins_test::Case& c : cases) EXPECT_EQ(Result(c.name, c.args), c.expected) << c.name;
}

// The third argument is the first array element to pass and the fourth is how many. For five
// elements, offset 3 with count 9 is cut to the two that remain, 13 and 14. Offset 5 is still in
// range and passes nothing, as does a negative count, but 6 and -1 are errors.
TEST_F(AssetResources, ScriptExecuteExtPassesTheWindowOfTheArray)
{
    LoadGame();
    const int recorder = Id("record_arguments");
    const V five = V::Array({10, 11, 12, 13, 14});
    struct Case {
        std::initializer_list<V> args;
        std::vector<double> passed;
        const char* error;
    };
    const Case cases[] = {
        {{recorder, five}, {10, 11, 12, 13, 14}, nullptr},
        {{recorder, five, 1, 2}, {11, 12}, nullptr},
        {{recorder, five, 3, 9}, {13, 14}, nullptr},
        {{recorder, five, 5}, {}, nullptr},
        {{recorder, five, 2, -1}, {}, nullptr},
        {{recorder, five, 6}, {}, "array base offset 6 is out of range 0..5"},
        {{recorder, five, -1}, {}, "array base offset -1 is out of range 0..5"},
        {{recorder, 7}, {}, "script_execute_ext : argument 2 is not an array"},
        {{recorder}, {}, "script_execute_ext : argument 2 is not an array"},
        {{100009, five}, {}, "Trying to execute non-existing script."},
    };
    for (const Case& c : cases) {
        // A value that no row passes. If it is still there afterwards, the recorder did not run,
        // which an empty list could not show because a call with no arguments also leaves one.
        g_recorded = {-99};
        const Outcome outcome = Call("script_execute_ext", c.args);
        if (c.error != nullptr) {
            // Asserted rather than expected, because the next line reads errors[0].
            ASSERT_EQ(outcome.errors.size(), 1u);
            EXPECT_EQ(outcome.errors[0], c.error);
            EXPECT_EQ(g_recorded, std::vector<double>{-99});
        } else {
            EXPECT_TRUE(outcome.errors.empty());
            EXPECT_EQ(g_recorded, c.passed);
        }
    }
}

TEST_F(AssetResources, ScriptExecuteCallsBuiltinsWithTheCountItIsGiven)
{
    LoadGame();
    const int two = Id("record_two");
    // The result is the count the handler was told, and g_recorded holds what it read, so the two
    // checks cover the count and the values separately.
    EXPECT_EQ(Result("script_execute", {two, 4, 5}), "number 2");
    EXPECT_EQ(g_recorded, (std::vector<double>{4, 5}));
    // The registered count is not compared: the handler is told the count and reads no more.
    const Outcome few = Call("script_execute", {two, 4});
    EXPECT_EQ(few.errors, std::vector<std::string>{});
    EXPECT_EQ(few.result, "number 1");
    EXPECT_EQ(g_recorded, (std::vector<double>{4}));
#if defined(__SANITIZE_ADDRESS__)
    // The block script_execute passes holds no value past the count: a
    // handler that read one anyway would be stopped there.
    Function_Add("reads_second", ReadsSecond, 2, false);
    // In this style the child process starts the test program again and runs this test up to the
    // death check, instead of carrying on from a fork of a process with several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the loaded game runs threads of its own
    // The pattern is matched against the AddressSanitizer report, so the check passes only if the
    // read of args[1] lands in poisoned memory, not on any crash.
    EXPECT_DEATH(Call("script_execute", {Id("reads_second"), 4}), "use-after-poison");
#endif
    // Script 100000 exists and runs without error. An id past the last script and a call with no
    // arguments at all both give the same error.
    EXPECT_EQ(Call("script_execute", {100000, 1}).errors, std::vector<std::string>{});
    EXPECT_EQ(Call("script_execute", {100004}).errors, std::vector<std::string>{"Trying to execute non-existing script."});
    EXPECT_EQ(Call("script_execute", {}).errors, std::vector<std::string>{"Trying to execute non-existing script."});
}

// Path 0 has points 0 and 1, so point 2 answers the defaults, x 0 and speed 1. Precision is
// clamped to 0..8 (20 becomes 8, -3 becomes 0), and kind 5 reads back as 0. Each setter row must
// stand directly before the row that reads it back, and path_add before the rows that use path 1.
TEST_F(AssetResources, PathsClampTheirSettingsAndAnswerDefaultPoints)
{
    LoadGame();
    const builtins_test::Case cases[] = {
        {"path_get_point_x", {0, 2}, "number 0"},
        {"path_get_point_speed", {0, 2}, "number 1"},
        {"path_get_point_speed", {0, 1}, "number 60"},
        {"path_get_number", {0}, "number 2"},
        {"path_get_number", {5}, "number -1"},
        {"path_get_closed", {5}, "number 0"},
        {"path_get_name", {5}, "string <undefined>"},
        {"path_set_precision", {0, 20}, "undefined undefined"},
        {"path_get_precision", {0}, "number 8"},
        {"path_set_precision", {0, -3}, "undefined undefined"},
        {"path_get_precision", {0}, "number 0"},
        {"path_set_kind", {0, 5}, "undefined undefined"},
        {"path_get_kind", {0}, "number 0"},
        {"path_add", {}, "number 1"},
        {"path_get_name", {1}, "string __newpath1"},
        {"path_get_length", {1}, "number 0"},
    };
    for (const builtins_test::Case& c : cases) EXPECT_EQ(Result(c.name, c.args), c.expected) << c.name;
    // Reading a missing path gives a default answer, as the rows for path 5 show, but appending to
    // it or deleting it is an error.
    const Outcome missing = Call("path_append", {7, 0});
    EXPECT_EQ(missing.errors, std::vector<std::string>{"Appending to non-existing path."});
    EXPECT_EQ(Call("path_delete", {7}).errors, std::vector<std::string>{"Trying to delete non-existing path."});
}

TEST_F(AssetResources, ParentsFormNoCycle)
{
    LoadGame();
    // The chain is 1 under 2 under 3, so 3 is an ancestor of 1 through 2, but not the other way
    // round. An object is not its own ancestor, and object 9, which does not exist, has none.
    const builtins_test::Case cases[] = {
        {"object_is_ancestor", {1, 1}, "number 0"},
        {"object_is_ancestor", {1, 3}, "number 1"},
        {"object_is_ancestor", {3, 1}, "number 0"},
        {"object_is_ancestor", {9, 1}, "number 0"},
        {"object_get_parent", {1}, "number 2"},
        {"object_get_name", {9}, "string <undefined>"},
    };
    for (const builtins_test::Case& c : cases) EXPECT_EQ(Result(c.name, c.args), c.expected) << c.name;
    // c under a, where a already descends from c.
    EXPECT_EQ(Call("object_set_parent", {3, 1}).errors,
              std::vector<std::string>{"Creating a cycle in the parent relation."});
    // The refused call must leave the old parent in place, so c still has none.
    EXPECT_EQ(Result("object_get_parent", {3}), "number -1");
    EXPECT_EQ(Call("object_set_parent", {3, 40}).errors, std::vector<std::string>{"Setting a non-existing parent."});
    EXPECT_EQ(Result("object_set_parent", {1, -1}), "undefined undefined");
    EXPECT_EQ(Result("object_get_parent", {1}), "number -1");
    // Object 1 has just lost its parent, and -1 itself is then expected to count as its ancestor.
    EXPECT_EQ(Result("object_is_ancestor", {1, -1}), "number 1");
}

TEST_F(AssetResources, ViewsOutsideZeroToSevenAnswerZerosAndNoCamera)
{
    LoadGame();
    // After the room and the view come visible, x, y, width and height, which room_get_viewport
    // gives back as one array of five.
    Result("room_set_viewport", {0, 2, 1, 5, 6, 70, 80});
    const builtins_test::Case cases[] = {
        {"room_get_viewport", {0, 8}, "array [ 0,0,0,0,0 ]"},
        {"room_get_viewport", {9, 0}, "array [ 0,0,0,0,0 ]"},
        {"room_get_viewport", {0, 2}, "array [ 1,5,6,70,80 ]"},
        {"room_get_camera", {0, 8}, "number -1"},
        {"room_get_camera", {0, -1}, "number -1"},
    };
    for (const builtins_test::Case& c : cases) EXPECT_EQ(Result(c.name, c.args), c.expected) << c.name;
    // Room 0 is the only one loaded, yet adding an instance to room 4 must still answer a
    // reference. Just the prefix is compared, as the rest depends on the instance made.
    const Outcome added = Call("room_instance_add", {4, 1, 1, 0});
    EXPECT_EQ(added.result.substr(0, 3), "ref");
}

// Two scripts added at moment 10 share one moment, so with 30 the size is 2, not 3. Clearing 30
// brings the largest moment down to 10. An empty timeline answers 0 and a missing one -1, so the
// rows must keep their order.
TEST_F(AssetResources, TimelinesCountTheirMoments)
{
    LoadGame();
    const builtins_test::Case cases[] = {
        {"timeline_max_moment", {0}, "number 0"},
        {"timeline_max_moment", {4}, "number -1"},
        {"timeline_moment_add_script", {0, 30, 100000}, "undefined undefined"},
        {"timeline_moment_add_script", {0, 10, 100000}, "undefined undefined"},
        {"timeline_moment_add_script", {0, 10, 100000}, "undefined undefined"},
        {"timeline_size", {0}, "number 2"},
        {"timeline_max_moment", {0}, "number 30"},
        {"timeline_moment_clear", {0, 30}, "undefined undefined"},
        {"timeline_max_moment", {0}, "number 10"},
    };
    for (const builtins_test::Case& c : cases) EXPECT_EQ(Result(c.name, c.args), c.expected) << c.name;
}

// --- tags

TEST_F(AssetResources, TagsAreAddedRemovedAndAskedFor)
{
    LoadGame([](gamedata::GameDataWriter& w) {
        // A record is written kind first and then index, the reverse of the built-ins' arguments:
        // {0, 3, ...} tags object 3 and {1, 1, ...} tags sprite 1.
        w.assetTags = {{0, 0, {"fire", "ice"}}, {0, 3, {"fire"}}, {1, 1, {"a", "b", "c"}}};
    });
    struct Case {
        const char* name;
        std::initializer_list<V> args;
        const char* expected;
    };
    // The rows share one store and depend on their order. Removing "a" from a, b, c leaves c, b,
    // as the last tag fills the gap. Repeated, empty and non-string tags are not added. The add to
    // rm answers 0, yet rm then answers 1 both to a query with no usable tag and to a clear, while
    // tl, never given tags, answers 0 to its clear.
    const Case cases[] = {
        {"asset_get_tags", {"thing"}, "array [ \"fire\",\"ice\" ]"},
        {"asset_get_tags", {0, 0}, "array [ \"fire\",\"ice\" ]"},
        {"asset_get_tags", {0, 1}, "array [  ]"},
        {"asset_has_tags", {"thing", V::Array({"fire", "unknown"})}, "number 0"},
        {"asset_has_any_tag", {"thing", V::Array({"fire", "unknown"})}, "number 1"},
        {"asset_has_tags", {0, V::Array({5}), 0}, "number 1"},
        {"asset_has_tags", {0, V::Array({5}), 1}, "number 0"},
        {"asset_has_any_tag", {0, V::Array({5}), 0}, "number 0"},
        {"asset_remove_tags", {1, V::Array({"a"}), 1}, "number 1"},
        {"asset_get_tags", {1, 1}, "array [ \"c\",\"b\" ]"},
        {"asset_add_tags", {"spr_only", "wet"}, "number 1"},
        {"asset_add_tags", {"spr_only", "wet"}, "number 0"},
        {"asset_add_tags", {"pth", V::Array({"x", "y", "x"})}, "number 1"},
        {"asset_get_tags", {"pth"}, "array [ \"x\",\"y\" ]"},
        {"asset_add_tags", {"rm", V::Array({"", 5})}, "number 0"},
        {"asset_has_tags", {"rm", V::Array({5})}, "number 1"},
        {"asset_clear_tags", {"rm"}, "number 1"},
        {"asset_clear_tags", {"tl"}, "number 0"},
        {"asset_add_tags", {"nothing", "fire"}, "number 0"},
        {"tag_get_asset_ids", {V::Array({"fire", "ice"}), -1}, "array [ 0,3 ]"},
        {"tag_get_asset_ids", {"c", 1}, "array [ 1 ]"},
        {"tag_get_asset_ids", {"fire", 1}, "array [  ]"},
        {"tag_get_assets", {V::Array({"nothing"})}, "array [  ]"},
        {"tag_get_assets", {"ice"}, "array [ \"thing\" ]"},
    };
    for (const Case& c : cases) {
        Outcome outcome = Call(c.name, c.args);
        EXPECT_TRUE(outcome.errors.empty()) << c.name;
        std::string got = outcome.result;
        // Results of every kind come from a walk in no particular order.
        if (std::string(c.name) == "tag_get_asset_ids" && got == "array [ 3,0 ]") got = "array [ 0,3 ]";
        EXPECT_EQ(got, c.expected) << c.name << " " << c.expected;
    }
}

// Queries answer in the order the store keeps its entries, through every
// change: the same keys entered in the same order into a map of the store's
// own kind give that order.
TEST_F(AssetResources, TagQueriesAnswerInTheStoresOrderThroughChanges)
{
    // The test's own model of the store: tagsOf holds which tags an asset has, and order holds
    // where the store's walk meets it.
    std::map<int32_t, std::set<std::string>> tagsOf;
    CHashMap<int, int, 7> order;
    // A key goes into the map once, at its first tag, and later tags change just the set.
    // Inserting it again could disturb the order that the map is there to reproduce.
    const auto enter = [&](int index, eAssetType kind, const std::string& tag) {
        const int32_t key = TagAssetKey(index, kind);
        if (order.FindPositionCheckKey(key) < 0) order.Insert(key, 0);
        tagsOf[key].insert(tag);
    };
    // Spreads seven tags over the indices, so that index 10 gets t3 and each tag is shared by many
    // assets.
    const auto tagOf = [](int i) { return "t" + std::to_string(i % 7); };
    // Most of these indices have no asset behind them in the small game; the tag store is still
    // expected to answer them. The order of this list matters, as it is both the order of the
    // records in the chunk and the order entered in the model.
    std::vector<std::pair<int, eAssetType>> loaded;
    for (int i = 0; i < 300; ++i) loaded.emplace_back(i, eAssetType_Object);
    for (int i = 0; i < 100; ++i) loaded.emplace_back(i, eAssetType_Path);
    LoadGame([&](gamedata::GameDataWriter& w) {
        for (const auto& [index, kind] : loaded) w.assetTags.push_back({int32_t(kind), index, {tagOf(index)}});
    });
    for (const auto& [index, kind] : loaded) enter(index, kind, tagOf(index));

    // Works out the expected answer by walking the model's slots, then compares it as text. asked
    // goes to the built-in and may repeat a tag, while tags lists what to look for. With no match
    // the text becomes "array [  ]", the same as the built-in's empty array.
    const auto check = [&](std::initializer_list<V> asked, std::vector<std::string> tags, int kind) {
        std::string expected;
        for (int i = 0; i < order.m_curSize; ++i) {
            // A hash of 0 marks an empty slot.
            if (order.m_elements[i].hash == 0) continue;
            const int32_t key = order.m_elements[i].k;
            // The key holds the kind above bit 24 and the index in the low 24 bits: kind 5 with
            // index 1000 is 83887080, which gives back 5 when shifted and 1000 when masked. A kind
            // of -1 turns this filter off.
            if (kind >= 0 && (key >> 24) != kind) continue;
            const std::set<std::string>& held = tagsOf[key];
            // One matching tag is enough, and an asset that holds several of them is still listed
            // once.
            if (std::none_of(tags.begin(), tags.end(), [&](const std::string& t) { return held.count(t) != 0; })) continue;
            expected += (expected.empty() ? "" : ",") + std::to_string(key & 0xFFFFFF);
        }
        EXPECT_EQ(Result("tag_get_asset_ids", {V::Array(asked), kind}), "array [ " + expected + " ]")
            << tags.front() << " kind " << kind;
    };
    // Covers a query over every kind, one with a repeated tag limited to objects, and one limited
    // to paths, where "new" matches nothing until the paths below are added.
    const auto checkAll = [&] {
        check({"t3"}, {"t3"}, -1);
        check({"t1", "t5", "t1"}, {"t1", "t5"}, int(eAssetType_Object));
        check({"t6", "new"}, {"t6", "new"}, int(eAssetType_Path));
    };
    checkAll();
    // New entries (the store grows and moves its entries), then removals and clears.
    for (int i = 1000; i < 1400; i += 3) {
        const char* tags[] = {"new", "t1"};
        ASSERT_TRUE(g_TagManager.AddTags(i, eAssetType_Path, tags, 2));
        // Both calls use the same key, so the model gains one entry with two tags, as the store
        // does from its single AddTags call.
        enter(i, eAssetType_Path, "new");
        enter(i, eAssetType_Path, "t1");
    }
    checkAll();
    // Object 10 holds just t3 and loses it, while object 0 holds t0 and keeps it. The model
    // empties the set but leaves the key in its map; an empty set matches no query, so such an
    // asset drops out of the expected answer without moving the others.
    for (int i = 0; i < 300; i += 5) {
        const char* tags[] = {"t1", "t3", "t5"};
        g_TagManager.RemoveTags(i, eAssetType_Object, tags, 3);
        for (const char* t : tags) tagsOf[TagAssetKey(i, eAssetType_Object)].erase(t);
    }
    for (int i = 1000; i < 1100; i += 3) {
        g_TagManager.RemoveAllTags(i, eAssetType_Path);
        tagsOf[TagAssetKey(i, eAssetType_Path)].clear();
    }
    checkAll();
}

// An asset given by index needs its kind as a further argument, whereas a name does not. A missing
// argument raises an error, while a tag of the wrong type just prints a line to the console. In
// both cases the call still answers an empty array or 0.
TEST_F(AssetResources, TagArgumentsAreCheckedBeforeUse)
{
    LoadGame();
    struct Case {
        const char* name;
        std::initializer_list<V> args;
        const char* result;
        const char* error;
        const char* line;
    };
    const Case cases[] = {
        {"asset_get_tags", {3}, "array [  ]", "asset_get_tags() - asset type argument is required", ""},
        {"asset_has_tags", {3, "x"}, "number 0", "asset_has_tag() - asset type argument is required", ""},
        {"asset_has_any_tag", {3, "x"}, "number 0", "asset_has_any_tag() - asset type argument is required", ""},
        {"tag_get_asset_ids", {"x"}, "array [  ]", "tag_get_asset_ids() - wrong number of arguments", ""},
        {"asset_has_tags", {"thing"}, "number 0", "asset_has_tag() - wrong number of arguments", ""},
        {"tag_get_asset_ids", {7, -1}, "array [  ]", nullptr,
         "tag_get_asset_ids: parameter 1 should be string or array of strings\n"},
        {"asset_add_tags", {"thing", 7}, "number 0", nullptr,
         "asset_add_tags: parameter 2 should be string or array of strings\n"},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so that a line printed by one row is not compared with the next
        // row's text.
        ConsoleCopy console;
        const Outcome outcome = Call(c.name, c.args);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        if (c.error != nullptr)
            EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(console.Text(), c.line) << c.name;
    }
}

TEST_F(AssetResources, TagChunksOfAnotherVersionOrDamagedLeaveTheStoreEmpty)
{
    {
        ConsoleCopy console;
        LoadGame([](gamedata::GameDataWriter& w) {
            w.tagsVersion = 2;
            w.assetTags = {{1, 0, {"fire"}}};
        });
        // Searched for rather than compared whole, since loading may print other lines too.
        EXPECT_NE(console.Text().find("unknown TAGS_VERSION:2 expected:1\n"), std::string::npos);
    }
    // Sprite 0 is the asset the refused chunk tagged, so null here shows that its record was not
    // taken in.
    EXPECT_EQ(g_TagManager.GetTags(0, eAssetType_Sprite), nullptr);
    EXPECT_EQ(Result("tag_get_asset_ids", {"fire", -1}), "array [  ]");

    // A record offset past the image: the chunk is refused whole.
    gamedata::GameDataWriter w;
    w.header.majorVersion = 2;
    w.assetTags = {{1, 0, {"fire"}}, {1, 1, {"ice"}}};
    const bool loaded = LoadPatched(w, [](std::vector<uint8_t>& image) {
        // Starts after the outer header's name and length. Each chunk is a four-letter name, a
        // little-endian 32-bit length and then that many bytes, so adding 8 + length reaches the
        // next one. The loop condition keeps the eight header bytes inside the image.
        for (size_t at = 8; at + 8 <= image.size();) {
            const uint32_t length = uint32_t(image[at + 4]) | uint32_t(image[at + 5]) << 8 |
                                    uint32_t(image[at + 6]) << 16 | uint32_t(image[at + 7]) << 24;
            if (std::string(reinterpret_cast<const char*>(&image[at]), 4) == "TAGS") {
                // Words: version, 2 texts, their offsets, 2 records, then the first record's offset.
                const size_t record = at + 8 + 4 * 5;
                // Makes the offset 0xF0F0F0F0, about four thousand million, far past the end of
                // this small image.
                for (int i = 0; i < 4; ++i) image[record + size_t(i)] = 0xF0;
                return;
            }
            at += 8 + length;
        }
        // Reached only if the walk ends without finding the chunk, so the test cannot pass on an
        // image that was never changed.
        ADD_FAILURE() << "no TAGS chunk";
    });
    EXPECT_FALSE(loaded);
    // Sprite 1 belongs to the second record, whose offset was left alone, so null here shows that
    // one bad record discards the good one as well.
    EXPECT_EQ(g_TagManager.GetTags(1, eAssetType_Sprite), nullptr);
}

}  // namespace
