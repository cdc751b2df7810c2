// Asynchronous dialogs answered through the panel host's script: one panel at
// a time in call order, the "Dialog" events' maps delivered to a listening
// instance by the asynchronous stage, the waiting get-string and yes/no calls, and the panels
// answering with no dialog pending.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"
#include "host/host_events.h"
#include "macos/InputQuery.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "macos/ZTPanel.h"
#include "rooms/rooms_fixture.h"
#include "support/builtin_call.h"
#include "support/console_copy.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace {

using namespace rooms_test;
using test_support::CallBuiltin;
using test_support::Str;

// A "Dialog" event's map: strings and numbers apart.
struct DialogEvent {
    std::map<std::string, std::string> text;
    std::map<std::string, double> number;
};

ZTPanelStep TypeInto(const char* field, const char* text) { return {ZTPanelStep::kType, field, text}; }
ZTPanelStep PressButton(const char* title) { return {ZTPanelStep::kPress, title, ""}; }

class DialogsTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        std::filesystem::create_directories(m_folder / "save");
        std::filesystem::create_directories(m_folder / "game");
        gamedata::GameDataWriter w;
        gamedata::Object listener;
        listener.name = "listener";
        listener.events = {Ev(7, DIALOG_EVENT_KIND, 0)};
        w.objects = {listener};
        gamedata::Room room;
        room.name = "rm";
        room.instances = {At(0, 100001)};
        w.rooms = {room};
        Load(w);
        Start();
        g_action = [this](int, CInstance*) {
            DialogEvent e;
            if (CDS_Map* map = GetDsMap(g_HTTP_AsyncLoad)) {
                map->ForEach([&](MapStore* entry) {
                    const std::string key = test_support::TextOf(entry->m_key);
                    if ((entry->m_value.kind & MASK_KIND_RVALUE) == VALUE_STRING)
                        e.text[key] = test_support::TextOf(entry->m_value);
                    else
                        e.number[key] = entry->m_value.val;
                });
            }
            m_events.push_back(e);
        };
    }

    void TearDown() override
    {
        ZTPanel_SetScript({});
        // Unanswered dialogs are cancelled and delivered before the game goes.
        for (int i = 0; i < 8 && g_pFirstDialog != nullptr; ++i) {
            ZTPanel_SetScript({});
            Mac_ServePanels();
            HandleAsyncEvents();
        }
        RoomsTest::TearDown();
    }

    // The panel shown now answers with steps, then the next step's
    // asynchronous stage runs (the stage alone: the shell's other tests leave
    // no drawing context for a whole frame).
    void Answer(std::vector<ZTPanelStep> steps)
    {
        ZTPanel_SetScript(std::move(steps));
        Mac_ServePanels();
        EXPECT_EQ(ZTPanel_ScriptRemaining(), 0u);
        HandleAsyncEvents();
    }

    double Ask(const char* name, std::vector<ZTRValue> args) { return CallBuiltin(name, std::move(args)).val; }

    TempFolder m_folder;
    FileRoots m_roots{m_folder / "game", m_folder / "save"};
    std::vector<DialogEvent> m_events;
};

TEST_F(DialogsTest, TwoGetStringsShowOneAfterTheOtherAndDeliverInOrder)
{
    const double first = Ask("get_string_async", {Str("First?"), Str("")});
    const double second = Ask("get_integer_async", {Str("Second?"), ZTRValue(5.0)});
    EXPECT_NE(first, second);
    EXPECT_TRUE(InputQueryVisible());
    EXPECT_EQ(g_messagePanel.label, "First?");
    EXPECT_EQ(g_idDialog, int(first));

    ZTPanel_SetScript({TypeInto("message", "42"), PressButton("OK")});
    Mac_ServePanels();
    // The second waits for the step that delivers the first answer.
    EXPECT_FALSE(InputQueryVisible());
    HandleAsyncEvents();
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].number["id"], first);
    EXPECT_EQ(m_events[0].text["result"], "42");
    EXPECT_EQ(m_events[0].number["value"], 42);
    EXPECT_EQ(m_events[0].number["status"], 1);
    ASSERT_TRUE(InputQueryVisible());
    EXPECT_EQ(g_messagePanel.label, "Second?");
    EXPECT_EQ(g_messagePanel.message, "5");

    Answer({PressButton("Exit")});
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[1].number["id"], second);
    EXPECT_EQ(m_events[1].text["result"], "");
    EXPECT_EQ(m_events[1].number["value"], 0);
    EXPECT_EQ(m_events[1].number["status"], 0);
    EXPECT_EQ(g_pFirstDialog, nullptr);
    EXPECT_EQ(g_idDialog, -1);
}

TEST_F(DialogsTest, QuestionMessageAndLoginEventsCarryTheirAnswers)
{
    struct Case {
        const char* what;
        const char* builtin;
        std::vector<ZTPanelStep> steps;
        std::map<std::string, std::string> text;
        std::map<std::string, double> number;
    };
    const std::vector<Case> cases = {
        {"yes", "show_question_async", {PressButton("Yes")}, {{"result", "1"}}, {{"value", 1}, {"status", 1}}},
        {"no", "show_question_async", {PressButton("No")}, {{"result", "0"}}, {{"value", 0}, {"status", 0}}},
        {"message OK", "show_message_async", {PressButton("OK")}, {}, {{"status", 1}}},
        {"login with # inside",
         "get_login_async",
         {TypeInto("username", "a#b"), TypeInto("password", "p#q"), PressButton("OK")},
         {{"username", "a#b"}, {"password", "p#q"}},
         {{"status", 4}}},
        {"login with an empty user",
         "get_login_async",
         {TypeInto("username", ""), TypeInto("password", "secret"), PressButton("OK")},
         {{"username", ""}, {"password", "secret"}},
         {{"status", 0}}},
        {"login cancelled", "get_login_async", {PressButton("Cancel")}, {{"username", ""}, {"password", ""}},
         {{"status", 0}}},
    };
    for (const Case& c : cases) {
        m_events.clear();
        const bool login = std::string(c.builtin) == "get_login_async";
        const double id = login ? Ask(c.builtin, {Str("user"), Str("pw")}) : Ask(c.builtin, {Str("Sure?")});
        Answer(c.steps);
        ASSERT_EQ(m_events.size(), 1u) << c.what;
        EXPECT_EQ(m_events[0].number["id"], id) << c.what;
        for (const auto& [key, value] : c.text) EXPECT_EQ(m_events[0].text[key], value) << c.what << " " << key;
        for (const auto& [key, value] : c.number) EXPECT_EQ(m_events[0].number[key], value) << c.what << " " << key;
    }
}

TEST_F(DialogsTest, WaitingCallsServeTheirPanelUntilItIsAnswered)
{
    char* slot = nullptr;
    ZTPanel_SetScript({TypeInto("message", "typed"), PressButton("OK")});
    EXPECT_TRUE(InputQuery::Input("caption", "Name?", "preset", &slot));
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "typed");
    ZTFree(slot);

    ZTPanel_SetScript({PressButton("No")});
    EXPECT_FALSE(InputQuery::Question("caption", "Really?"));
    ZTPanel_SetScript({PressButton("Yes")});
    EXPECT_TRUE(InputQuery::Question("caption", "Really?"));
    // With no dialog pending the panels raise no event.
    HandleAsyncEvents();
    EXPECT_TRUE(m_events.empty());
}

// "value" is the decimal number at the start of the answer, read alike under
// every locale: no hexadecimal or infinity forms, and too large a number is
// the largest there is.
TEST_F(DialogsTest, TheValueIsTheDecimalNumberTheAnswerStartsWith)
{
    struct Case {
        const char* typed;
        double value;
    } const kCases[] = {
        {"3.5", 3.5},  {" -2.5e1kg", -25}, {".5", 0.5},       {"7.", 7},       {"0x1A", 0},  {"inf", 0},
        {"nan", 0},    {"abc", 0},         {"1e400", DBL_MAX}, {"-1e400", -DBL_MAX}, {"2e", 2}, {"+4", 4},
    };
    const auto check = [this, &kCases](const char* locale) {
        for (const Case& c : kCases) {
            m_events.clear();
            Ask("get_string_async", {Str("Number?"), Str("")});
            Answer({TypeInto("message", c.typed), PressButton("OK")});
            ASSERT_EQ(m_events.size(), 1u) << c.typed;
            EXPECT_EQ(m_events[0].text["result"], c.typed);
            EXPECT_EQ(m_events[0].number["value"], c.value) << c.typed << " in " << locale;
        }
    };
    check("C");
    // A locale whose decimal separator is a comma, where this host has one.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* comma : {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, comma) == nullptr) continue;
        check(comma);
        break;
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// OK and Cancel close the login panel even with no dialog pending (nothing
// is answered then); a panel left open would be shown again every frame.
TEST_F(DialogsTest, TheLoginPanelClosesWithNoDialogPending)
{
    for (const char* button : {"OK", "Cancel"}) {
        g_idDialog = -1;
        g_loginPanel.visible = true;
        Answer({PressButton(button)});
        EXPECT_FALSE(g_loginPanel.visible) << button;
    }
    EXPECT_TRUE(m_events.empty());
}

TEST_F(DialogsTest, AnAnswerForAGoneRequestChangesNothing)
{
    InputQuery::SetResult(987654, 1, ZTStrDup("late"));
    InputQuery::SetUserNamePassword(987654, 2, ZTStrDup("ab#c"));
    HandleAsyncEvents();
    EXPECT_TRUE(m_events.empty());
}

TEST_F(DialogsTest, TheLoginPanelNeverWritesThePassword)
{
    ConsoleCopy console;
    Ask("get_login_async", {Str("user"), Str("hunter2")});
    Answer({TypeInto("username", "me"), PressButton("OK")});
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].text["password"], "hunter2");
    EXPECT_EQ(console.Text().find("hunter2"), std::string::npos);
}

TEST(ModalMessage, ShowMessageLogsTheMessageOnceTheBoxIsClosed)
{
    ConsoleCopy console;
    ShowMessage("Failed to compile the scripts.");
    EXPECT_NE(console.Text().find("Halvane: Failed to compile the scripts.\n"), std::string::npos);
}

// The modal message is the shell's own panel, which its OK ends; with no one
// to see it (no window shown, no script) the text goes to standard error.
TEST(ModalMessage, APanelWithOKShowsItOrStandardErrorTakesIt)
{
    for (const bool scripted : {true, false}) {
        SCOPED_TRACE(scripted ? "scripted" : "no one to see it");
        if (scripted) ZTPanel_SetScript({PressButton("OK"), PressButton("OK")});
        testing::internal::CaptureStderr();
        ShowMessage("The file was saved.");
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(written.find("The file was saved.") == std::string::npos, scripted) << written;
        EXPECT_EQ(ZTPanel_ScriptRemaining(), scripted ? 1u : 0u) << "one press of OK ended the panel";
        ZTPanel_SetScript({});
    }
}

TEST(DebugWindow, CommandDOpensItAndItsButtonsDriveThePause)
{
    ZTApplication app;
    Mac_RunnerAppDelegate delegate;
    app.delegate = &delegate;
    macRunnerDelegate = &delegate;
    HostEvent key;
    key.kind = HostEventKind::kKeyDown;
    key.keyCode = MAC_KEY_D;
    key.modifiers = HOST_MOD_COMMAND;

    ZTPanel_SetScript({PressButton("Step")});
    EXPECT_TRUE(app.performKeyEquivalent(key));
    EXPECT_TRUE(Run_Paused);
    EXPECT_TRUE(delegate.singleStep);
    ZTPanel_SetScript({PressButton("Run")});
    EXPECT_TRUE(app.performKeyEquivalent(key));
    EXPECT_FALSE(Run_Paused);

    // Pause and step wait while an in-window message holds the game.
    delegate.singleStep = false;
    delegate.windowMessage.bIsInMessageMode = true;
    ZTPanel_SetScript({PressButton("Pause")});
    app.performKeyEquivalent(key);
    ZTPanel_SetScript({PressButton("Step")});
    app.performKeyEquivalent(key);
    EXPECT_FALSE(Run_Paused);
    EXPECT_FALSE(delegate.singleStep);
    delegate.windowMessage.bIsInMessageMode = false;

    // Stop ends a running game once; an ending game stays where it is.
    delegate.now = [] { return 0.0; };
    delegate.enterState(kStateRunning);
    ZTPanel_SetScript({PressButton("Stop")});
    app.performKeyEquivalent(key);
    EXPECT_EQ(delegate.engineState, kStateEnding);
    delegate.enterState(kStateEnded);
    ZTPanel_SetScript({PressButton("Stop")});
    app.performKeyEquivalent(key);
    EXPECT_EQ(delegate.engineState, kStateEnded);
    macRunnerDelegate = nullptr;
    app.delegate = nullptr;
}

}  // namespace
