// Keyboard and mouse events raised from the latched state, and the replay of
// a recorded run raising the same events.
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Function/Function_Resource.h"
#include "Files/IO/IO_Events.h"
#include "Files/Run/Run_Global.h"
#include "events/events_fixture.h"
#include "input_fixture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

using namespace events_test;
using namespace input_test;

namespace {

struct Raised {
    int self;
    int type;
    int sub;
    bool operator==(const Raised&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Raised& r)
{
    return out << "(" << r.self << ": " << r.type << "," << r.sub << ")";
}

class InputEvents : public EventsTest {
protected:
    void SetUp() override
    {
        EventsTest::SetUp();
        ResetInput();
        g_Visible = true;
        // Sprite 0 of the instances: one frame whose shape is its plain box.
        m_box.m_numFrames = 1;
        m_box.m_precise = false;
        m_savedSprites = g_SpriteItems;
        m_savedSpriteCount = g_NumberOfSprites;
        g_SpriteItems = {1, m_table};
        g_NumberOfSprites = 1;
    }
    void TearDown() override
    {
        g_SpriteItems = m_savedSprites;
        g_NumberOfSprites = m_savedSpriteCount;
        g_pInputSink->Reset();
        IO_Quit();
        EventsTest::TearDown();
    }

    // One object o of the box sprite whose events all run code 0, with an instance list ready.
    void Objects(std::vector<gamedata::Event> events)
    {
        gamedata::Object o = Obj("o", -1, std::move(events));
        o.sprite = 0;
        BuildAndLoad({o});
        Create_Object_Lists();
    }

    // An instance whose shape is the box (x1, y1)-(x2, y2) (its sprite's box
    // holds it, and the box is plain).
    CInstance* At(float x1, float y1, float x2, float y2)
    {
        CInstance* instance = Spawn(0);
        instance->m_bboxLeft = x1;
        instance->m_bboxTop = y1;
        instance->m_bboxRight = x2;
        instance->m_bboxBottom = y2;
        instance->m_instFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        return instance;
    }

    // The input stage of one step; the events it raised.
    std::vector<Raised> Step()
    {
        g_runs.clear();
        IO_Start_Step();
        HandleKeyboard();
        HandleMouse();
        std::vector<Raised> raised;
        for (const EventRun& run : g_runs) raised.push_back({run.self - 100000, run.type, run.sub});
        return raised;
    }

    CSprite m_box;
    CSprite* m_table[1] = {&m_box};
    SpriteTable m_savedSprites{};
    int32_t m_savedSpriteCount = 0;
};

std::vector<gamedata::Event> KeyEvents(std::initializer_list<int> keys)
{
    std::vector<gamedata::Event> events;
    for (int type : {EVENT_KEYBOARD, EVENT_KEYPRESS, EVENT_KEYRELEASE})
        for (int key : keys) events.push_back({type, key, 0});
    return events;
}

std::vector<gamedata::Event> MouseEvents(std::initializer_list<int> subs)
{
    std::vector<gamedata::Event> events;
    for (int sub : subs) events.push_back({EVENT_MOUSE, sub, 0});
    return events;
}

}  // namespace

TEST_F(InputEvents, KeysRaiseTheirEventsThenNoKeyOrAnyKey)
{
    Objects(KeyEvents({0, 1, 7, 65}));
    At(0, 0, 1, 1);

    // Nothing pressed: exactly one "no key" event of each type.
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 5, 0}, {0, 9, 0}, {0, 10, 0}}));

    // Holding key 65 for three steps.
    ViewKeyDown(65);
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 5, 65}, {0, 9, 65}, {0, 5, 1}, {0, 9, 1}, {0, 10, 0}}));
    for (int step = 0; step < 2; ++step)
        EXPECT_EQ(Step(), (std::vector<Raised>{{0, 5, 65}, {0, 5, 1}, {0, 9, 0}, {0, 10, 0}}));
    ViewKeyUp(65);
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 10, 65}, {0, 5, 0}, {0, 9, 0}, {0, 10, 1}}));

    // Codes below 8 raise nothing and do not count for "any key".
    ViewKeyDown(7);
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 5, 0}, {0, 9, 0}, {0, 10, 0}}));
}

TEST_F(InputEvents, KeysAtTheEdgesOfTheScanRaiseTheirEventsInOrder)
{
    // The first code that raises events and codes either side of block boundaries.
    Objects(KeyEvents({8, 15, 16, 127}));
    At(0, 0, 1, 1);
    for (int key : {127, 16, 15, 8}) ViewKeyDown(key);
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 5, 8},
                                           {0, 9, 8},
                                           {0, 5, 15},
                                           {0, 9, 15},
                                           {0, 5, 16},
                                           {0, 9, 16},
                                           {0, 5, 127},
                                           {0, 9, 127}}));
    for (int key : {8, 127}) ViewKeyUp(key);
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 10, 8}, {0, 5, 15}, {0, 5, 16}, {0, 10, 127}}));
}

TEST_F(InputEvents, InstanceMadeByAnEventMissesTheRestOfThatDispatch)
{
    Objects(KeyEvents({65}));
    At(0, 0, 1, 1);
    g_action = [this](int, CInstance*, CInstance*) {
        if (Current_Event_Type == EVENT_KEYPRESS) At(0, 0, 1, 1);
    };
    ViewKeyDown(65);
    // The instance made by the key press misses the press; it is held for it from the next step on.
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 5, 65}, {0, 9, 65}}));
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 5, 65}, {1, 5, 65}}));
}

// An event that rebuilds the per-event lists in the middle of a dispatch
// (here object 0 leaves the key's list while object 1 runs): the dispatch
// goes on after object 1, so object 2 is not passed over.
TEST_F(InputEvents, ADispatchGoesOnAfterItsObjectWhenTheListsAreRebuilt)
{
    const std::vector<gamedata::Event> key = {{EVENT_KEYBOARD, 65, 0}};
    BuildAndLoad({Obj("a", -1, key), Obj("b", -1, key), Obj("c", -1, key)});
    Create_Object_Lists();
    for (int object = 0; object < 3; ++object) Spawn(object);
    g_action = [](int, CInstance* self, CInstance*) {
        if (self->m_ObjectIndex != 1 || Current_Event_Type != EVENT_KEYBOARD) return;
        RValue args[3];
        for (int k = 0; k < 3; ++k) {
            args[k].v64 = 0;
            args[k].flags = 0;
            args[k].kind = VALUE_REAL;
        }
        args[0].val = 0;
        args[1].val = EVENT_KEYBOARD;
        args[2].val = 65;
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        F_ObjectEventClear(result, self, self, 3, args);
    };
    ViewKeyDown(65);
    std::vector<Raised> keyboard;
    for (const Raised& r : Step())
        if (r.type == EVENT_KEYBOARD && r.sub == 65) keyboard.push_back(r);
    EXPECT_EQ(keyboard, (std::vector<Raised>{{0, 5, 65}, {1, 5, 65}, {2, 5, 65}}));
}

TEST_F(InputEvents, LeftPressOverAnInstance)
{
    Objects(MouseEvents({0, 3, 4, 12, 50, 53}));
    At(0, 0, 10, 10);     // instance 0, under the pointer
    At(20, 20, 30, 30);   // instance 1, elsewhere
    g_MouseX = g_MouseY = 5;

    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 6, 3}}));  // "No Button" under the pointer only
    ViewButton(1, true);
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 6, 0}, {0, 6, 50}, {1, 6, 50}, {0, 6, 4}, {0, 6, 12}, {1, 6, 12},
                                           {0, 6, 53}, {1, 6, 53}}));
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 6, 0}, {0, 6, 50}, {1, 6, 50}}));

    // The new timing takes the pressed block first.
    g_isVarnel = true;
    ViewButton(1, false);
    Step();
    ViewButton(1, true);
    const std::vector<Raised> varnel = Step();
    g_isVarnel = false;
    ASSERT_FALSE(varnel.empty());
    EXPECT_EQ(varnel.front(), (Raised{0, 6, 4}));
}

TEST_F(InputEvents, EnterAndLeaveFollowThePointer)
{
    Objects(MouseEvents({10, 11}));
    At(0, 0, 10, 10);    // instance 0: made under the pointer
    At(50, 50, 60, 60);  // instance 1: elsewhere
    g_MouseX = g_MouseY = 5;
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 6, 10}}));
    EXPECT_EQ(Step(), (std::vector<Raised>{}));
    g_MouseX = g_MouseY = 55;
    EXPECT_EQ(Step(), (std::vector<Raised>{{1, 6, 10}, {0, 6, 11}}));
    EXPECT_EQ(Step(), (std::vector<Raised>{}));
}

TEST_F(InputEvents, WheelAndHiddenWindow)
{
    Objects(MouseEvents({3, 60, 61}));
    At(0, 0, 10, 10);
    g_MouseWheelUp = g_MouseWheelDown = 1;
    EXPECT_EQ(Step(), (std::vector<Raised>{{0, 6, 3}, {0, 6, 60}}));

    g_Visible = false;
    g_MouseWheelDown = 1;
    EXPECT_EQ(Step(), (std::vector<Raised>{}));
}

// A run recorded with the input sink and played back in a fresh state raises
// the same events step by step, and draws the same random numbers.
TEST_F(InputEvents, PlayedBackRecordingReproducesTheEventLog)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    std::vector<gamedata::Event> events = KeyEvents({0, 1, 65, 66});
    for (int sub : {0, 1, 3, 4, 7, 10, 11, 60}) events.push_back({EVENT_MOUSE, sub, 0});
    Objects(events);
    At(0, 0, 10, 10);
    At(20, 0, 30, 10);

    // The scripted run: what the view records before each step.
    const std::vector<std::function<void()>> script = {
        [] { g_MouseX = 5, g_MouseY = 5; },
        [] { ViewButton(1, true); },
        [] { ViewKeyDown(65), g_MouseX = 25; },
        [] { ViewButton(1, false), ViewKeyDown(66), g_MouseWheelUp = 1; },
        [] { ViewKeyUp(65), ViewButton(2, true); },
        [] { ViewKeyUp(66), ViewButton(2, false), g_MouseX = 90; },
        [] {},
    };

    InitRandom(99);
    g_pInputSink->StartRecording(INPUT_RECORD_MOUSE0 | INPUT_RECORD_KEYBOARD);
    const uint32_t firstDraw = ZTRandom();
    std::vector<std::vector<Raised>> recorded;
    for (const auto& before : script) {
        before();
        recorded.push_back(Step());
    }
    g_pInputSink->SaveRecording("run.rec");
    ASSERT_FALSE(save.Read("run.rec").empty());

    // A fresh state, the generator elsewhere, no live input.
    ResetInput();
    for (CInstance* i = m_room.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) i->m_mouseOver = 2;
    InitRandom(1);
    g_pInputSink->LoadPlaybackBuffer("run.rec");
    EXPECT_EQ(g_pInputSink->m_frameCount, static_cast<int>(script.size()));
    g_pInputSink->StartPlayback();
    EXPECT_EQ(ZTRandom(), firstDraw);
    std::vector<std::vector<Raised>> replayed;
    for (size_t step = 0; step < script.size(); ++step) replayed.push_back(Step());
    EXPECT_EQ(replayed, recorded);
    EXPECT_FALSE(recorded[3].empty());

    // The data are used up: the next step ends the playback.
    Step();
    EXPECT_FALSE(g_pInputSink->m_playing);
}

// The raw step recording of "-record" and "-playback" replays the whole state.
TEST_F(InputEvents, RawStepRecordingReplaysEveryStep)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    Objects(KeyEvents({0, 1, 65}));
    At(0, 0, 10, 10);

    char name[] = "steps.raw";
    g_pRecordFileName = name;
    g_fRecordInput = true;
    IO_Init();
    ASSERT_TRUE(g_IO_Record);
    std::vector<std::vector<Raised>> recorded;
    ViewKeyDown(65);
    recorded.push_back(Step());
    ViewKeyUp(65);
    recorded.push_back(Step());
    recorded.push_back(Step());
    IO_Quit();
    EXPECT_EQ(save.Read("steps.raw").size(), 3u * IO_RAW_RECORD_SIZE);

    ResetInput();
    g_fPlaybackInput = true;
    g_pPlaybackFileName = name;
    IO_Init();
    ASSERT_TRUE(g_IO_Playback);
    ViewKeyDown(66);  // live input is not latched during raw playback
    std::vector<std::vector<Raised>> replayed;
    for (int step = 0; step < 3; ++step) replayed.push_back(Step());
    EXPECT_EQ(replayed, recorded);
    g_fPlaybackInput = false;
    g_pPlaybackFileName = g_pRecordFileName = nullptr;
}
