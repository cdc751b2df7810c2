// The registered built-in variables on a writer-made game: the registry's
// layout, and per family what a write leaves and what a read gives or which
// error it raises.
#include "motion/motion_fixture.h"

#include <cstring>
#include <functional>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"

namespace motion_test {
namespace {

// The result owns a string reference, so the caller releases it with FREE_RValue once the value
// has been handed on.
RValue Str(const char* text)
{
    RValue v{};
    v.kind = VALUE_UNSET;
    ZTCreateString(&v, text);
    return v;
}

// What a read gives, as text: reals in shortest form, strings quoted.
std::string Shown(RValue v)
{
    // The value is used up: its reference is dropped before returning, so a caller passes a fresh
    // read and does not touch it afterwards. Nine significant digits keep a colour such as
    // 16711935 whole and still print 0.5 as 0.5.
    std::string text;
    switch (v.kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.9g", v.val);
        text = buffer;
        break;
    }
    case VALUE_STRING: text = "\"" + std::string(v.pRefString != nullptr ? v.pRefString->get() : "") + "\""; break;
    case VALUE_UNDEFINED: text = "undefined"; break;
    case VALUE_UNSET: text = "unset"; break;
    default: text = "kind " + std::to_string(v.kind & MASK_KIND_RVALUE); break;
    }
    FREE_RValue(&v);
    return text;
}

class BuiltInValues : public MotionTest {
protected:
    // Builds and starts a game with two instances, 100001 at (100, 100) and 100002 at (50, 50),
    // and returns the first. Tests that write through self therefore leave the second one as a
    // bystander, which still counts for instance_count and for events sent to every instance.
    CInstance* StartGame(std::vector<gamedata::Event> events = {})
    {
        gamedata::GameDataWriter w;
        BaseGame(w, {At(0, 100001, 100, 100), At(0, 100002, 50, 50)}, kSpriteCorner, std::move(events));
        Load(w);
        Start();
        return ById(100001);
    }

    // One step of a table: an optional write followed by one read. The write may go to another
    // variable or index than the read, which is how a row shows a side effect, such as hspeed
    // changing speed.
    struct Row {
        const char* name;
        int index;
        std::function<void(CInstance*)> write;  // null: read only
        const char* read;                       // the read afterwards; "" when only the errors count
        const char* error;                      // the one error raised, "" none
    };

    // Runs the rows in order on the same instance without resetting anything, so a row can depend
    // on the writes above it; moving or removing one may change what later rows read.
    void Check(CInstance* self, std::initializer_list<Row> rows)
    {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + "[" + std::to_string(r.index) + "]");
            // The capture starts before the write and lasts through the read, so errors from both
            // land in the same list. A row with an empty error text expects that list to be empty,
            // and a second error fails the row too.
            ZTErrorCapture errors;
            if (r.write) r.write(self);
            // The read is made even when its text is not compared, because the read itself may be
            // what raises the expected error.
            const std::string read = Shown(Get(self, r.name, r.index));
            if (r.read[0] != '\0') {
                EXPECT_EQ(read, r.read);
            }
            std::vector<std::string> expected;
            if (r.error[0] != '\0') expected.push_back(r.error);
            EXPECT_EQ(errors.messages(), expected);
        }
    }

    // Makes the write step of a row. The lambda copies the name pointer and not the text, so the
    // name has to outlive the row; string literals do.
    static std::function<void(CInstance*)> W(const char* name, double value, int index = 0)
    {
        return [=](CInstance* self) { Set(self, name, value, index); };
    }
};

TEST_F(BuiltInValues, RegistryHoldsEveryNameInOrder)
{
    // Registers the real names without loading a game, as only the layout of the table is checked
    // here.
    INITIALIZE_Variable_BuiltIn();
    EXPECT_EQ(builtin_numb, 221);
    EXPECT_EQ(g_nStartGlobalVariables, 90);
    // The rows sample the ends of groups of names, so a name added or dropped in between shifts a
    // later row. The per-instance names end at index 89 and the global ones start at 90 with
    // argument_relative, which matches g_nStartGlobalVariables; the last name sits at 220, one
    // below the count of 221.
    const struct {
        const char* name;
        int index;
        bool writable;
    } kRows[] = {
        {"x", 0, true},
        {"id", 15, false},
        {"depth", 21, true},
        {"bbox_left", 22, false},
        {"image_number", 29, false},
        {"path_index", 41, false},
        {"async_load", 53, false},
        {"event_data", 54, false},
        {"phy_rotation", 55, true},
        {"phy_col_normal_y", 82, false},
        {"drawn_by_sequence", 89, true},
        {"argument_relative", 90, false},
        {"argument", 91, true},
        {"argument15", 107, true},
        {"argument_count", 108, false},
        {"NaN", 113, false},
        {"room", 115, true},
        {"background_colour", 139, true},
        {"view_camera", 174, true},
        {"audio_bus_main", 208, false},
        {"os_type", 209, false},
        {"browser_height", 214, false},
        {"rollback_current_frame", 215, false},
        {"rollback_api_server", 220, false},
    };
    for (const auto& r : kRows) {
        EXPECT_EQ(Variable_BuiltIn_Find(r.name), r.index) << r.name;
        EXPECT_EQ(builtin_variables[r.index].f_canset, r.writable) << r.name;
        // The flag and the presence of a setter have to agree, since a writable entry without a
        // routine would leave a write nothing to call.
        EXPECT_EQ(builtin_variables[r.index].f_setroutine != nullptr, r.writable) << r.name;
    }
    // The two spellings of the room colour share their routines.
    EXPECT_EQ(builtin_variables[Variable_BuiltIn_Find("background_colour")].f_setroutine,
              builtin_variables[Variable_BuiltIn_Find("background_color")].f_setroutine);
}

TEST_F(BuiltInValues, ReadOnlyNamesRefuseWritesAndStructsKeepTheirOwn)
{
    CInstance* self = StartGame();
    // Each refused write raises exactly one error that names the variable, and the text ends with
    // a newline.
    for (const char* name : {"id", "object_index", "bbox_left", "image_number", "path_index", "phy_mass"}) {
        ZTErrorCapture errors;
        Set(self, name, 5);
        ASSERT_EQ(errors.messages().size(), 1u) << name;
        EXPECT_EQ(errors.messages()[0], std::string("unable to set built in variable ") + name + "\n");
    }
    EXPECT_EQ(self->m_ID, 100001);
    // id with a plain struct as self is -1.
    ZTObjectBase* plain = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    plain->m_class = "Object";
    RValue out{};
    out.kind = VALUE_UNSET;
    // The getter is called directly with the struct in place of an instance, so it has to answer
    // without relying on the fields of an instance.
    builtin_variables[Variable_BuiltIn_Find("id")].f_getroutine(reinterpret_cast<CInstance*>(plain), 0, &out);
    EXPECT_EQ(Shown(out), "-1");
    // A per-instance name on a struct is the struct's own variable: the instance is untouched.
    RValue v{};
    MakeReal(&v, 77);
    // Uses the index of the built-in x but a struct as the target. The instance still has the 100
    // it was placed at, so the write did not reach it through the setter.
    Variable_SetValue_Direct(plain, Variable_BuiltIn_Find("x"), ARRAY_INDEX_NO_INDEX, &v);
    EXPECT_EQ(self->m_x, 100.0f);
}

TEST_F(BuiltInValues, PositionMotionFlagsAndDepth)
{
    CInstance* self = StartGame();
    // The motion rows build on each other: hspeed 3 gives speed 3, direction -90 wraps to 270, and
    // since 270 points down the screen vspeed then reads 3. Alarm indices outside the array fall
    // back to slot 0, so the 5 written at 12 is read at 0 and at -1, while the value 2.9 is
    // truncated to 2. The flags differ: visible and persistent take -1 as true, timeline_running
    // takes it as false.
    Check(self, {
                    {"x", 0, W("x", 5.5), "5.5", ""},
                    {"speed", 0, W("hspeed", 3), "3", ""},
                    {"direction", 0, W("direction", -90), "270", ""},
                    {"vspeed", 0, nullptr, "3", ""},
                    {"alarm", 0, W("alarm", 5, 12), "5", ""},
                    {"alarm", -1, nullptr, "5", ""},
                    {"alarm", 3, W("alarm", 2.9, 3), "2", ""},
                    {"visible", 0, W("visible", -1), "1", ""},
                    {"visible", 0, W("visible", 0.5), "0", ""},
                    {"persistent", 0, W("persistent", -1), "1", ""},
                    {"solid", 0, W("solid", 1.5), "1", ""},
                    {"timeline_running", 0, W("timeline_running", -1), "0", ""},
                    {"timeline_running", 0, W("timeline_running", 1), "1", ""},
                    {"mask_index", 0, W("mask_index", 0.4), "0", ""},
                    {"sprite_index", 0, W("sprite_index", kSpriteCentred), "0", ""},
                    {"sprite_xoffset", 0, W("image_xscale", 2), "32", ""},
                    {"sprite_width", 0, W("image_xscale", -1), "-32", ""},
                    {"sprite_height", 0, W("sprite_index", 9), "0", ""},
                });

    // Depth: the same value lists nothing, two changes list the instance once.
    g_InstanceChangeDepth.Clear();
    // The list was cleared just before, so a count of 0 shows that writing the current depth is
    // recognised as no change.
    Set(self, "depth", self->m_depth);
    EXPECT_EQ(g_InstanceChangeDepth.m_Count, 0);
    Set(self, "depth", 10);
    Set(self, "depth", 20);
    EXPECT_EQ(g_InstanceChangeDepth.m_Count, 1);
    // Any float reaches the re-sort safely, NaN included.
    Set(self, "depth", NAN);
    Set(self, "depth", 1e30);
    // Running a frame makes the engine work through the depth changes that the writes only listed.
    Frames(1);
}

TEST_F(BuiltInValues, ImageState)
{
    CInstance* self = StartGame();
    // A negative image_single is stored as -1 and leaves image_index at 1 and image_speed at 1. A
    // value of 2 is kept and stops the animation, so image_speed reads 0. The blend 0xFF00FF is
    // 255 * 65536 + 255, which reads back as 16711935.
    Check(self, {
                    {"image_index", 0, W("image_index", 1), "1", ""},
                    {"image_single", 0, W("image_single", -3), "-1", ""},
                    {"image_speed", 0, nullptr, "1", ""},
                    {"image_index", 0, nullptr, "1", ""},
                    {"image_single", 0, W("image_single", 2), "2", ""},
                    {"image_speed", 0, nullptr, "0", ""},
                    {"image_blend", 0, W("image_blend", 0xFF00FF), "16711935", ""},
                    {"image_number", 0, nullptr, "2", ""},
                });
    // The simple-drawing flag follows alpha and blend with unit scales and no angle.
    Set(self, "image_blend", 0xFFFFFF);
    // White blend and full alpha are the neutral values, so the flag is set here; the alpha of 0.5
    // below is enough to clear it.
    Set(self, "image_alpha", 1);
    EXPECT_NE(self->m_instFlags & INSTANCE_FLAG_UNTRANSFORMED, 0u);
    Set(self, "image_alpha", 0.5);
    EXPECT_EQ(self->m_instFlags & INSTANCE_FLAG_UNTRANSFORMED, 0u);
}

TEST_F(BuiltInValues, PathAndTimelineRecordIsMadeByTheFirstWrite)
{
    CInstance* self = StartGame();
    // The first four rows only read and get the defaults for a missing record, -1 or 0. Writing
    // path_speed makes the record, which shows in timeline_speed going from -1 to 1 while
    // timeline_index stays -1. Path positions are held within 0 to 1, so 2 becomes 1 and -1
    // becomes 0. Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    Check(self, {
                    {"timeline_speed", 0, nullptr, "-1", ""},
                    {"timeline_position", 0, nullptr, "-1", ""},
                    {"path_index", 0, nullptr, "-1", ""},
                    {"path_speed", 0, nullptr, "0", ""},
                    {"timeline_speed", 0, W("path_speed", 2), "1", ""},
                    {"timeline_index", 0, nullptr, "-1", ""},
                    {"path_position", 0, W("path_position", 2), "1", ""},
                    {"path_positionprevious", 0, W("path_positionprevious", -1), "0", ""},
                    {"path_endaction", 0, W("path_endaction", 2.5), "2", ""},
                    {"timeline_index", 0, W("timeline_index", 3.5), "4", ""},
                    {"path_scale", 0, W("path_scale", 0), "0", ""},
                });
}

TEST_F(BuiltInValues, PhysicsWithoutWorldOrBody)
{
    CInstance* self = StartGame();
    // Two different checks can refuse a physics write. Position and speed report the missing world
    // of the room, rotation and bullet report the missing body of the object.
    const char* kWorld = "Can not set any physics properties as physics has not been in this room.";
    const char* kBody =
        "Can not set the physics property for object \"obj\", as physics have not been enabled for this object.";
    // In the rows with a write the error comes from the write, as reading a physics value without
    // a body gives undefined and raises nothing. The exception is the collision normal, where the
    // read itself rejects the index -2. Setting layer to an id that no layer has leaves it at -1.
    Check(self, {
                    {"phy_position_x", 0, W("phy_position_x", 10), "undefined", kWorld},
                    {"phy_speed_y", 0, W("phy_speed_y", 10), "undefined", kWorld},
                    {"phy_rotation", 0, W("phy_rotation", 10), "undefined", kBody},
                    {"phy_bullet", 0, W("phy_bullet", 1), "undefined", kBody},
                    {"phy_mass", 0, nullptr, "undefined", ""},
                    {"phy_collision_points", 0, nullptr, "undefined", ""},
                    {"phy_collision_x", 0, nullptr, "undefined", ""},
                    {"phy_col_normal_y", -2, nullptr, "", "Invalid index passed to phy_col_normal_y -2"},
                    {"layer", 0, W("layer", 987654), "-1", ""},
                    {"sequence_instance", 0, nullptr, "undefined", ""},
                    {"webgl_enabled", 0, nullptr, "1", ""},
                    {"event_data", 0, nullptr, "-1", ""},
                    {"async_load", 0, nullptr, "-1", ""},
                });
}

TEST_F(BuiltInValues, ScriptArgumentsStayInsideTheCall)
{
    CInstance* self = StartGame();
    RValue args[4];
    // The values are 10, 11, 12 and 13, so each slot can be told apart when it is read back.
    for (int k = 0; k < 4; ++k) MakeReal(&args[k], 10 + k);
    {
        // A call of two arguments whose array has room beyond them: what lies
        // there belongs to someone else and is never written.
        ZTArgumentScope call(args, 2);
        // Only slots 0 and 1 belong to the call. The numbered names are quiet beyond it: argument3
        // reads undefined and the write to argument2 is dropped. The array form raises an error
        // for index 3, both on read and on write, and the failed write leaves argument[1] at 21.
        // Index 16 lies outside the 16 argument slots and falls back to 0, so argument[0] reads
        // 30.
        Check(self, {
                        {"argument_count", 0, nullptr, "2", ""},
                        {"argument1", 0, nullptr, "11", ""},
                        {"argument3", 0, nullptr, "undefined", ""},
                        {"argument", 3, nullptr, "",
                         "illegal access of argument, argument is not provided to script"},
                        {"argument", 1, W("argument", 21, 1), "21", ""},
                        {"argument0", 0, W("argument0", 20), "20", ""},
                        {"argument", 0, W("argument", 30, 16), "30", ""},
                        {"argument2", 0, W("argument2", 99), "undefined", ""},
                        {"argument", 1, W("argument", 99, 3), "21",
                         "illegal access of argument, argument is not provided to script"},
                    });
    }
    // These two lie past the end of the call, so they must hold their first values despite the
    // writes aimed at indices 2 and 3.
    EXPECT_EQ(args[2].val, 12);
    EXPECT_EQ(args[3].val, 13);
    // Outside any script there is no argument to write.
    ZTArgumentScope none(nullptr, 0);
    // With no arguments the write is dropped without an error and the read gives undefined.
    Check(self, {{"argument0", 0, W("argument0", 5), "undefined", ""}});
}

TEST_F(BuiltInValues, GameStateAndItsEvents)
{
    // The last number of each event marks its lines in the log, c1 for the one run by lives and c2
    // for the one run by health.
    CInstance* self = StartGame({Ev(EVENT_OTHER, 6, 1), Ev(EVENT_OTHER, 9, 2)});
    // Both start above zero because the events run on the step from above zero to zero or below.
    Lives = 3;
    Health = 10;
    // Drops what was logged while the game started, so the counts below cover only the writes in
    // the table.
    rooms_test::g_log.clear();
    // Lives goes from 3 to 0, which runs its event, and then from 0 to -1, which does not run it
    // again. Health goes from 10 to 0.5 without an event and then to -2, which runs it. Score
    // rounds halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Text variables given a
    // number become empty, and the transition settings read 0 whatever is written.
    Check(self, {
                    {"score", 0, W("score", 2.5), "2", ""},
                    {"score", 0, W("score", 3.5), "4", ""},
                    {"lives", 0, W("lives", 0), "0", ""},
                    {"lives", 0, W("lives", -1), "-1", ""},
                    {"health", 0, W("health", 0.5), "0.5", ""},
                    {"health", 0, W("health", -2), "-2", ""},
                    {"transition_kind", 0, W("transition_kind", 1), "0", ""},
                    {"transition_steps", 0, W("transition_steps", 5), "0", ""},
                    {"error_occurred", 0, W("error_occurred", 0.5), "1", ""},
                    {"show_score", 0, W("show_score", 0.5), "0", ""},
                    {"keyboard_string", 0, W("keyboard_string", 12), "\"\"", ""},
                    {"caption_score", 0, [](CInstance* s) { RValue t = Str("Points"); SetValue(s, "caption_score", &t); FREE_RValue(&t); }, "\"Points\"", ""},
                    {"caption_score", 0, W("caption_score", 1), "\"\"", ""},
                    {"room_speed", 0, W("room_speed", 0.4), "", "Trying to set the room speed to a value <= 0."},
                });
    // Each event ran once on each of the two instances.
    int lives = 0, health = 0;
    // Each comparison adds 1 for a line that carries the mark and 0 otherwise.
    for (const std::string& line : rooms_test::g_log) {
        lives += line.find(" c1 ") != std::string::npos;
        health += line.find(" c2 ") != std::string::npos;
    }
    EXPECT_EQ(lives, 2);
    EXPECT_EQ(health, 2);

    // The new timing reads and writes the game timer; the old one the room, truncated.
    Set(self, "room_speed", 45);
    EXPECT_EQ(GetReal(self, "room_speed"), 45);
    // The switch is global, so its value is kept and put back for the tests that follow.
    const bool varnel = g_isVarnel;
    // From here room_speed goes to the room, which keeps whole numbers: 30.7 is cut to 30 and not
    // rounded to 31.
    g_isVarnel = false;
    Set(self, "room_speed", 30.7);
    EXPECT_EQ(GetReal(self, "room_speed"), 30);
    g_isVarnel = varnel;
}

TEST_F(BuiltInValues, RoomBackgroundsViewsAndInstances)
{
    CInstance* self = StartGame();
    // An index outside the arrays falls back to slot 0: the background_index written at 42 is read
    // at 0, and view_xview read at 9 gives the 40 written to view 0. Whole-number fields round,
    // 7.5 to 8 and 99.5 to 100, while background_x keeps its 2.5 and room_width cuts 320.5 to 320.
    // Instance_id has no such fallback: with two instances, indices 2 and -1 both give -4.
    Check(self, {
                    {"background_color", 0, W("background_colour", 255), "255", ""},
                    {"background_showcolour", 0, W("background_showcolor", 0), "0", ""},
                    {"background_x", 3, W("background_x", 2.5, 3), "2.5", ""},
                    {"background_index", 0, W("background_index", 7.5, 42), "8", ""},
                    {"background_width", 0, nullptr, "0", ""},
                    {"view_xview", 9, W("view_xview", 40, 0), "40", ""},
                    {"view_hport", 2, W("view_hport", 99.5, 2), "100", ""},
                    {"view_visible", 1, W("view_visible", 0.5, 1), "0", ""},
                    {"view_camera", 0, W("view_camera", 3), "3", ""},
                    {"instance_count", 0, nullptr, "2", ""},
                    {"instance_id", 2, nullptr, "-4", ""},
                    {"instance_id", -1, nullptr, "-4", ""},
                    {"room_width", 0, W("room_width", 320.5), "320", ""},
                    {"room_caption", 0, W("room_caption", 3), "\"\"", ""},
                    {"room_persistent", 0, W("room_persistent", 1), "1", ""},
                });
    // The room's colour is unsigned: colours with alpha bits read back whole.
    const struct {
        double written, read;
    } kColours[] = {{4294967295.0, 4294967295.0}, {2147483648.4, 2147483648.0}, {-1, 4294967295.0}, {1e12, 4294967295.0}};
    // The third pair wraps and the last one saturates: -1 becomes 4294967295, and 1e12 is held at
    // the same largest value, where wrapping would have given 3567587328. The second pair shows
    // that the fraction is cut off.
    for (const auto& c : kColours) {
        Set(self, "background_colour", c.written);
        EXPECT_EQ(GetReal(self, "background_color"), c.read) << c.written;
    }
    // Either order is accepted, as the test only requires that the two indices give the two
    // instances once each.
    const double first = GetReal(self, "instance_id", 0), second = GetReal(self, "instance_id", 1);
    EXPECT_TRUE((first == 100001 && second == 100002) || (first == 100002 && second == 100001));

    // Without a room: -1 reads and ignored writes, with the exceptions decided for them.
    CRoom* room = Run_Room;
    // The room pointer was kept just above so that the same room can be put back after the rows
    // without one.
    Run_Room_Set(nullptr);
    // Most reads fall back to -1, but the caption is empty text, instance_id is -4, and
    // background_width and view_camera give 0. None of the writes raises an error.
    Check(self, {
                    {"room_width", 0, W("room_width", 5), "-1", ""},
                    {"room_caption", 0, nullptr, "\"\"", ""},
                    {"instance_count", 0, nullptr, "-1", ""},
                    {"instance_id", 0, nullptr, "-4", ""},
                    {"background_width", 0, nullptr, "0", ""},
                    {"background_visible", 0, W("background_visible", 1), "-1", ""},
                    {"view_camera", 0, W("view_camera", 4), "0", ""},
                    {"view_surface_id", 0, W("view_surface_id", 4), "-1", ""},
                    {"view_xview", 0, W("view_xview", 4), "-1", ""},
                    {"view_current", 0, nullptr, "-1", ""},
                });
    // The room has to be current again before its width is read. It still has the 320 from the
    // earlier table, so the write of 5 made without a room did not reach it.
    Run_Room_Set(room);
    EXPECT_EQ(Run_Room->m_width, 320);
}

TEST_F(BuiltInValues, ConstantsFoldersAndRoomChange)
{
    CInstance* self = StartGame();
    RValue nan = Get(self, "NaN");
    // The bits are compared because NaN is not equal to anything, itself included, so a check on
    // the number could not pass.
    EXPECT_EQ(nan.v64, 0x7FF8000000000000ull);
    RValue null = Get(self, "pointer_null");
    EXPECT_EQ(null.kind, VALUE_PTR);
    EXPECT_EQ(null.ptr, nullptr);
    RValue invalid = Get(self, "pointer_invalid");
    // The invalid pointer is the address with all bits set, which reads as -1 when taken as a
    // signed integer.
    EXPECT_EQ(reinterpret_cast<intptr_t>(invalid.ptr), -1);
    EXPECT_EQ(GetReal(self, "infinity"), HUGE_VAL);
    EXPECT_EQ(Shown(Get(self, "undefined")), "undefined");
    EXPECT_EQ(GetReal(self, "debug_mode"), 1);  // the writer's header leaves the debugger on
    for (const char* name : {"game_save_id", "working_directory", "temp_directory", "program_directory"}) {
        const std::string folder = Shown(Get(self, name));
        // The text includes the quotes added by Shown, so three characters mean at least one
        // between them. The check also has to stop the test here, as the start position size() - 2
        // below would wrap around for a shorter text.
        ASSERT_GE(folder.size(), 3u) << name;
        EXPECT_EQ(folder.substr(folder.size() - 2), "/\"") << name;
    }
    EXPECT_EQ(GetReal(self, "os_type"), 1);
    EXPECT_EQ(GetReal(self, "os_browser"), -1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the quote in front comes from Shown.
    EXPECT_EQ(Shown(Get(self, "rollback_api_server")).rfind("\"https://", 0), 0u);
    const double year = GetReal(self, "current_year"), month = GetReal(self, "current_month");
    // The clock is real, so only bounds that hold on any later run are checked.
    EXPECT_GE(year, 2024);
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);

    // The index 0.4 ends up as room 0. The write only records the wanted room in New_Room.
    Set(self, "room", 0.4);
    EXPECT_EQ(New_Room, 0);
    // Takes the request back, so no room change is left waiting when the fixture shuts the game
    // down.
    New_Room = ROOM_NONE;
}

TEST_F(BuiltInValues, DebuggerDisabledBitTurnsDebugModeOff)
{
    // Only bit 0 of the byte counts: 1 and 3 turn debug_mode off and set g_DebugBuild, while 0 and
    // 2, which differ in bit 1, behave alike.
    struct Case {
        uint8_t byte0;
        double debugMode;
        bool debugBuild;
    } const kCases[] = {{0, 1, false}, {1, 0, true}, {2, 1, false}, {3, 0, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.byte0));
        gamedata::GameDataWriter w;
        BaseGame(w, {At(0, 100001)});
        // The byte has to be in the header before Load, which takes the finished data from the
        // writer.
        w.header.debugBuild = c.byte0;
        Load(w);
        Start();
        EXPECT_EQ(g_DebugBuild, c.debugBuild);
        EXPECT_EQ(GetReal(ById(100001), "debug_mode"), c.debugMode);
        // Each case loads its own game, so the previous one is removed before the next round.
        Unload();
    }
}

}  // namespace
}  // namespace motion_test
