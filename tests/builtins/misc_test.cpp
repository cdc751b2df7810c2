// The misc area: its registration under the two modes, debug output, the
// overlay switch, the call stack, and the game speed.
#include <string>
#include <vector>

#include "Files/Code/Code_LLVM.h"
#include "Files/Code/VM_CallStack.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "builtins_fixture.h"
#include "support/console_copy.h"

namespace builtins_test {
namespace {

// These tests change process-wide state: two mode flags, the timer's frame rate and the display
// flags. All four are recorded before the base set-up and put back after the base tear-down, so a
// value that a failed test leaves behind does not reach the next one.
class MiscBuiltins : public BuiltinTest {
protected:
    void Register() override { InitMiscFunctions(); }

    void SetUp() override
    {
        m_varnel = g_isVarnel;
        m_workshop = g_SteamWorkshop;
        m_rate = g_GameTimer.m_frameRate.load();
        m_flags = GraphicsPerf::ms_DisplayFlags;
        BuiltinTest::SetUp();
    }
    void TearDown() override
    {
        BuiltinTest::TearDown();
        g_isVarnel = m_varnel;
        g_SteamWorkshop = m_workshop;
        g_GameTimer.SetFrameRate(m_rate);
        GraphicsPerf::ms_DisplayFlags = m_flags;
    }

    // What one call of show_debug_message writes to the console.
    std::string Written(const char* name, std::initializer_list<V> arguments)
    {
        // The copy must exist before the call and be read before it goes out of scope.
        ConsoleCopy console;
        const Outcome outcome = Call(name, arguments);
        EXPECT_TRUE(outcome.errors.empty()) << name;
        return console.Text();
    }

    bool m_varnel = false;
    bool m_workshop = false;
    double m_rate = 0;
    uint32_t m_flags = 0;
};

std::vector<std::string> Registered()
{
    // The names are copied into strings in index order, which is registration order, and the
    // comparison below relies on that order.
    std::vector<std::string> names;
    for (int i = 0; i < the_numb; ++i) names.emplace_back(the_functions[i].f_name);
    return names;
}

const std::vector<std::string> kDates = {
    "date_current_datetime", "date_create_datetime", "date_valid_datetime", "date_inc_year", "date_inc_month",
    "date_inc_week", "date_inc_day", "date_inc_hour", "date_inc_minute", "date_inc_second", "date_get_year",
    "date_get_month", "date_get_week", "date_get_day", "date_get_hour", "date_get_minute", "date_get_second",
    "date_get_weekday", "date_get_day_of_year", "date_get_hour_of_year", "date_get_minute_of_year",
    "date_get_second_of_year", "date_year_span", "date_month_span", "date_week_span", "date_day_span",
    "date_hour_span", "date_minute_span", "date_second_span", "date_compare_datetime", "date_compare_date",
    "date_compare_time", "date_date_of", "date_time_of", "date_datetime_string", "date_date_string",
    "date_time_string", "date_days_in_month", "date_days_in_year", "date_leap_year", "date_is_today",
    "date_set_timezone", "date_get_timezone"};

// The area's rows in order; the mode flags leave out the external, GIF and collector groups.
TEST_F(MiscBuiltins, RegistersItsRowsInOrderByMode)
{
    const std::vector<std::string> events = {"event_inherited", "event_perform", "event_perform_async", "event_user",
                                             "event_perform_object"};
    const std::vector<std::string> external = {"external_define", "external_call", "external_free"};
    const std::vector<std::string> output = {"window_handle",        "window_device",      "show_debug_message",
                                             "show_debug_message_ext", "show_debug_overlay", "debug_event",
                                             "debug_get_callstack"};
    const std::vector<std::string> gif = {"gif_add_surface", "gif_save", "gif_save_buffer", "gif_open"};
    const std::vector<std::string> alarms = {"alarm_set", "alarm_get"};
    const std::vector<std::string> variables = {
        "variable_global_exists",   "variable_global_get",           "variable_global_set",
        "variable_instance_exists", "variable_instance_get",         "variable_instance_set",
        "variable_instance_get_names", "variable_instance_names_count", "variable_struct_exists",
        "variable_struct_get",      "variable_struct_set",           "variable_struct_set_pre",
        "variable_struct_set_post", "variable_struct_get_names",     "variable_struct_names_count",
        "variable_struct_remove"};
    const std::vector<std::string> collector = {"gc_collect",   "gc_enable",            "gc_is_enabled",
                                                "gc_get_stats", "gc_target_frame_time", "gc_get_target_frame_time"};
    const std::vector<std::string> clipboard = {"clipboard_has_text", "clipboard_set_text", "clipboard_get_text"};
    const std::vector<std::string> last = {"game_set_speed",
                                           "game_get_speed",
                                           "extension_exists",
                                           "extension_get_options",
                                           "extension_get_option_count",
                                           "extension_get_option_names",
                                           "extension_get_option_value"};
    // The counts are a second check on the lists above. All ten groups make 96 rows; the workshop
    // flag drops the 3 external ones, giving 93; without varnel the 4 GIF and 6 collector rows go,
    // giving 86; both together leave 83.
    struct Mode {
        bool varnel;
        bool workshop;
        size_t count;
    } const kModes[] = {{true, false, 96}, {true, true, 93}, {false, false, 86}, {false, true, 83}};
    for (const Mode& m : kModes) {
        SCOPED_TRACE(testing::Message() << "varnel " << m.varnel << ", workshop " << m.workshop);
        g_isVarnel = m.varnel;
        g_SteamWorkshop = m.workshop;
        // The table has to be emptied before each registration. InitMiscFunctions adds rows, and
        // those of the previous mode would otherwise stand in front of the expected ones.
        FINALIZE_Code_Function();
        InitMiscFunctions();
        std::vector<std::string> expected;
        // A group that a mode leaves out is skipped in place, so the rest keep their order. Groups
        // are told apart by address, not by content.
        for (const auto* group : {&events, &external, &output, &gif, &alarms, &variables, &collector, &clipboard,
                                  &kDates, &last}) {
            if ((group == &external && m.workshop) || ((group == &gif || group == &collector) && !m.varnel)) continue;
            expected.insert(expected.end(), group->begin(), group->end());
        }
        EXPECT_EQ(Registered(), expected);
        EXPECT_EQ(Registered().size(), m.count);
    }

    // The argument counts are checked in the mode that registers everything, since some of the
    // names looked up are missing from each of the others.
    g_isVarnel = true;
    g_SteamWorkshop = false;
    FINALIZE_Code_Function();
    InitMiscFunctions();
    struct Count {
        const char* name;
        // -1 marks a row without a fixed number of arguments: show_debug_message is called with
        // none, one, two and three of them in the next test.
        int argc;
    } const kCounts[] = {{"event_inherited", 0},   {"event_perform_object", 3}, {"external_define", -1},
                         {"external_call", -1},    {"show_debug_message", -1},  {"show_debug_message_ext", 2},
                         {"debug_get_callstack", 0}, {"gif_add_surface", 3},    {"gif_open", -1},
                         {"alarm_get", 1},         {"game_set_speed", 2},       {"game_get_speed", 2},
                         {"extension_get_option_value", 2}};
    for (const Count& c : kCounts) {
        int id = -1;
        // Fatal on failure, because id may still be -1 and would index outside the_functions.
        ASSERT_TRUE(Code_Function_Find(c.name, &id)) << c.name;
        EXPECT_EQ(the_functions[id].f_argnumb, c.argc) << c.name;
    }
}

TEST_F(MiscBuiltins, DebugMessagesWriteOneLine)
{
    const std::string longText(2047, 'a');
    // Longer than one console write takes whole: only pieces get it all through.
    const std::string longerText = std::string(3000, 'b') + std::string(2000, 'c');
    // Later arguments are filled in only when the first is a string: {0}-{1} with 1 and x gives
    // 1-x, while 5 and 6 print just 5. A string on its own is written as it stands, so plain {0}
    // keeps its braces. No argument, like an empty string, still writes the newline.
    struct Line {
        const char* name;
        std::initializer_list<V> args;
        std::string written;
    } const kLines[] = {
        {"show_debug_message", {2.5}, "2.50\n"},
        {"show_debug_message", {"{0}-{1}", 1, "x"}, "1-x\n"},
        {"show_debug_message", {5, 6}, "5\n"},
        {"show_debug_message", {"plain {0}"}, "plain {0}\n"},
        {"show_debug_message", {V{1, "two"}}, "[ 1,\"two\" ]\n"},
        {"show_debug_message", {""}, "\n"},
        {"show_debug_message", {}, "\n"},
        {"show_debug_message", {longText.c_str()}, longText + "\n"},
        {"show_debug_message", {longerText.c_str()}, longerText + "\n"},
        {"show_debug_message_ext", {"{1}/{0}", V{"a", 2}}, "2/a\n"},
    };
    for (const Line& l : kLines) EXPECT_EQ(Written(l.name, l.args), l.written) << l.written.substr(0, 20);

    // A template that is not a string and values that are not in an array are both refused. The
    // errors carry the name string_build_ext, not that of the built-in called.
    struct Refused {
        std::initializer_list<V> args;
        const char* error;
    } const kRefused[] = {
        {{1, V{"a"}}, "string_build_ext :: argument 0 is not a string"},
        {{"{0}", "a"}, "string_build_ext :: argument 1 is not an array"},
    };
    for (const Refused& r : kRefused) {
        ConsoleCopy console;
        const Outcome outcome = Call("show_debug_message_ext", r.args);
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0], r.error);
        // Had the second row been filled in, an a and a newline would be on the console. Only that
        // text is ruled out, not all console output.
        EXPECT_EQ(console.Text().find("a\n"), std::string::npos);
    }
}

TEST_F(MiscBuiltins, TheOverlaySwitchTouchesOnlyItsBit)
{
    // The switch is the bit of value 2. From 0x81 the flags become 0x83 and then 0x81 again; from
    // 0xFF turning on changes nothing and turning off leaves 0xFD. Both expectations are computed
    // from the starting value, so a lost neighbouring bit shows at either step.
    for (uint32_t before : {0u, 0xFFu, 0x81u}) {
        GraphicsPerf::ms_DisplayFlags = before;
        EXPECT_EQ(Result("show_debug_overlay", {V::Bool(true)}), "undefined undefined");
        EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, before | 2u);
        Result("show_debug_overlay", {V::Bool(false)});
        EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, before & ~2u);
    }
}

TEST_F(MiscBuiltins, TheCallStackListsTheTraceInnermostFirst)
{
    SZTStackTrace** saved = g_ppZTStackTrace;
    // debug_get_callstack finds the trace through this pointer. It is put back at the end, since
    // the entries below are locals that vanish with the test.
    g_ppZTStackTrace = &SZTStackTrace::s_pStart;
    // Made from outermost to innermost, so the last one is listed first. Line numbers are held
    // from zero and shown from one: 2 comes out as :3 and 9 as :10. An entry with -1 is shown by
    // its name alone.
    SZTStackTrace a("hvl_Script_a", 2);
    SZTStackTrace b("hvl_Script_b", 0);
    SZTStackTrace c("hvl_Script_c", 9);
    SZTStackTrace builtin("debug_get_callstack", -1);
    // The argument limits how many entries are listed, and the closing 0 is not counted: 2 gives
    // two names and then 0. Without an argument the whole trace comes, and zero or a negative
    // depth leaves just the 0.
    struct Depth {
        std::initializer_list<V> args;
        const char* shown;
    } const kDepths[] = {
        {{}, "array [ \"debug_get_callstack\",\"hvl_Script_c:10\",\"hvl_Script_b:1\",\"hvl_Script_a:3\",0 ]"},
        {{2}, "array [ \"debug_get_callstack\",\"hvl_Script_c:10\",0 ]"},
        {{0}, "array [ 0 ]"},
        {{-3}, "array [ 0 ]"},
    };
    for (const Depth& d : kDepths) {
        std::vector<RValue> args;
        for (const V& v : d.args) args.push_back(v.Make());
        RValue result;
        SetUndefined(&result);
        F_VMGetCallStack(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        EXPECT_EQ(Show(result), d.shown);
        FREE_RValue(&result);
    }
    // Without a trace pointer the answer is the closing 0 alone, even though the four entries are
    // still in scope.
    g_ppZTStackTrace = nullptr;
    EXPECT_EQ(Result("debug_get_callstack"), "array [ 0 ]");
    g_ppZTStackTrace = saved;
}

TEST_F(MiscBuiltins, GameSpeedInFramesOrMicroseconds)
{
    // Type 0 means frames per second and type 1 microseconds per frame, each being a million
    // divided by the other: 60 frames read back as 16666.67 microseconds. Reading with the unknown
    // type 7 answers in microseconds, so a rate of 25 gives 40000. The steps run in order on one
    // timer, and the third expects the rate that the second left.
    struct Step {
        double speed;
        int type;
        double fps;         // the rate afterwards
        int getType;
        double got;
    } const kSteps[] = {
        {60, 0, 60, 1, 1000000.0 / 60},
        {16666, 1, 1000000.0 / 16666, 0, 1000000.0 / 16666},
        {30, 2, 1000000.0 / 16666, 0, 1000000.0 / 16666},  // an unknown type changes nothing
        {0, 1, 0, 0, 0},                                   // no rate, and no division
        {25, 0, 25, 7, 40000},
    };
    g_GameTimer.SetFrameRate(45);
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.speed);
        EXPECT_EQ(Result("game_set_speed", {s.speed, s.type}), "undefined undefined");
        EXPECT_DOUBLE_EQ(g_GameTimer.m_frameRate.load(), s.fps);
        // The expected number goes through Show like the result, so both are rounded to text in
        // the same way.
        RValue expected;
        MakeReal(&expected, s.got);
        EXPECT_EQ(Result("game_get_speed", {s.getType}), Show(expected));
    }

    // A negative speed is refused and leaves the timer alone: the rate is still 25 from the last
    // step.
    const Outcome backwards = Call("game_set_speed", {-1, 0});
    ASSERT_EQ(backwards.errors.size(), 1u);
    EXPECT_EQ(backwards.errors[0], "game_set_speed() - game time can't run backwards");
    EXPECT_DOUBLE_EQ(g_GameTimer.m_frameRate.load(), 25);
}

}  // namespace
}  // namespace builtins_test
