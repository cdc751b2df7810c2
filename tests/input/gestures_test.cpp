// Gesture scenarios played from timed tables of finger positions, with a
// clock and a screen density of the test's own: taps, double taps, drags,
// flicks, pinches and rotations, raised on the instances under the fingers
// and globally, with their data maps.
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/IO/IO_Gestures.h"
#include "Files/Run/Run_Global.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Time/Timing.h"
#include "macos/Mac_Services.h"
#include "support/builtin_call.h"
#include "events/events_fixture.h"
#include "input_fixture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

using namespace events_test;
using namespace input_test;

namespace {

int64_t g_clock = 0;
int64_t FakeNow() { return g_clock; }
// 100 dots per inch: 10 pixels are a tenth of an inch.
float FakeDpi() { return 100.0f; }

struct Finger {
    int device;
    int x, y;  // down at (x, y); a finger not listed is up
};

struct Frame {
    int64_t time;
    std::vector<Finger> fingers;
};

struct GestureRun {
    int step;
    int self;
    int sub;
    double value;  // the sub's own map key, 0 where it has none
    bool operator==(const GestureRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const GestureRun& r)
{
    return out << "(step " << r.step << ", " << r.self << ": 13," << r.sub << " = " << r.value << ")";
}

double MapValue(int map, const char* key)
{
    CDS_Map* m = GetDsMap(map);
    if (m == nullptr) return -999;
    RValue k;
    k.kind = VALUE_UNDEFINED;
    ZTCreateString(&k, key);
    MapStore* store = m->Find(&k);
    FREE_RValue(&k);
    return store != nullptr ? REAL_RValue(&store->m_value) : -999;
}

// The map key that tells one event of a kind from another.
const char* KeyOf(int sub)
{
    switch (sub % GESTURE_GLOBAL_OFFSET) {
    case GESTURE_TAP: return "tapcount";
    case GESTURE_DRAG_END: return "isflick";
    case GESTURE_PINCH_START: case GESTURE_PINCH_IN: case GESTURE_PINCH_OUT: case GESTURE_PINCH_END:
        return "relativescale";
    case GESTURE_ROTATE_START: case GESTURE_ROTATING: case GESTURE_ROTATE_END: return "relativeangle";
    default: return nullptr;
    }
}

class Gestures : public EventsTest {
protected:
    void SetUp() override
    {
        EventsTest::SetUp();
        ResetInput();
        g_Visible = true;
        g_isVarnel = true;
        g_countUsesGestures = -1;
        g_GestureHost = {FakeNow, FakeDpi, FakeDpi};
        m_box.m_numFrames = 1;
        m_box.m_precise = false;
        m_savedSprites = g_SpriteItems;
        m_savedSpriteCount = g_NumberOfSprites;
        g_SpriteItems = {1, m_table};
        g_NumberOfSprites = 1;
        g_action = [this](int, CInstance*, CInstance*) {
            const int sub = Current_Event_Number;
            const char* key = KeyOf(sub);
            m_values.push_back(key != nullptr ? MapValue(g_Generic_EventData, key) : 0.0);
        };
    }
    void TearDown() override
    {
        CleanGestures();
        g_GestureUseTapCount = true;
        g_GestureHost = {Timing_Time, GetDPIX, GetDPIY};
        g_isVarnel = false;
        g_countUsesGestures = -1;
        g_SpriteItems = m_savedSprites;
        g_NumberOfSprites = m_savedSpriteCount;
        IO_Quit();
        EventsTest::TearDown();
    }

    // One object with these gesture events (each also in its global form) and
    // one instance of it over (0, 0)-(200, 200).
    void Objects(std::initializer_list<int> subs)
    {
        std::vector<gamedata::Event> events;
        for (int sub : subs) {
            events.push_back({EVENT_GESTURE, sub, 0});
            events.push_back({EVENT_GESTURE, sub + GESTURE_GLOBAL_OFFSET, 0});
        }
        gamedata::Object o = Obj("o", -1, std::move(events));
        o.sprite = 0;
        BuildAndLoad({o});
        Create_Object_Lists();
        CInstance* instance = Spawn(0);
        instance->m_bboxLeft = 0;
        instance->m_bboxTop = 0;
        instance->m_bboxRight = 200;
        instance->m_bboxBottom = 200;
        instance->m_instFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    }

    // Plays the frames, one gesture stage each; the events raised, global ones
    // included, with the step they ran in.
    std::vector<GestureRun> Play(const std::vector<Frame>& frames)
    {
        std::vector<GestureRun> raised;
        for (size_t step = 0; step < frames.size(); ++step) {
            const Frame& f = frames[step];
            g_clock = f.time;
            for (int d = 0; d < GESTURE_TOUCH_DEVICES; ++d) _IO_ButtonDown[d * IO_MOUSE_BUTTONS] = 0;
            for (const Finger& finger : f.fingers) {
                _IO_ButtonDown[finger.device * IO_MOUSE_BUTTONS] = 1;
                g_MousePosX[finger.device] = finger.x;
                g_MousePosY[finger.device] = finger.y;
            }
            g_runs.clear();
            m_values.clear();
            HandleGestures();
            for (size_t n = 0; n < g_runs.size(); ++n)
                raised.push_back({static_cast<int>(step), g_runs[n].self - 100000, g_runs[n].sub, m_values[n]});
        }
        return raised;
    }

    // Only the events of these subs (and their global forms).
    static std::vector<GestureRun> Only(const std::vector<GestureRun>& all, std::initializer_list<int> subs)
    {
        std::vector<GestureRun> kept;
        for (const GestureRun& r : all)
            for (int sub : subs)
                if (r.sub % GESTURE_GLOBAL_OFFSET == sub) kept.push_back(r);
        return kept;
    }

    CSprite m_box;
    CSprite* m_table[1] = {&m_box};
    SpriteTable m_savedSprites{};
    int32_t m_savedSpriteCount = 0;
    std::vector<double> m_values;
};

// A finger held at one place from time from to time to (exclusive), a frame every 16 ms.
std::vector<Frame> Hold(int64_t from, int64_t to, int x, int y)
{
    std::vector<Frame> frames;
    for (int64_t t = from; t < to; t += 16000) frames.push_back({t, {{0, x, y}}});
    return frames;
}

std::vector<Frame> Lifted(int64_t from, int64_t to)
{
    std::vector<Frame> frames;
    for (int64_t t = from; t < to; t += 16000) frames.push_back({t, {}});
    return frames;
}

std::vector<Frame> Join(std::initializer_list<std::vector<Frame>> parts)
{
    std::vector<Frame> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(Gestures, TapsAndDoubleTapsCountedOrNot)
{
    Objects({GESTURE_TAP, GESTURE_DOUBLE_TAP, GESTURE_DRAG_START});
    // Down for two frames, up (frame 2), then a second touch at frame 4 lifted at frame 5.
    const std::vector<Frame> quick = Join({Hold(0, 32000, 50, 50), Lifted(32000, 64000), Hold(64000, 80000, 52, 50),
                                           Lifted(80000, 320000)});
    const std::vector<Frame> single = Join({Hold(0, 32000, 50, 50), Lifted(32000, 320000)});
    struct Case {
        bool counting;
        const std::vector<Frame>* frames;
        std::vector<GestureRun> expected;
    } const kCases[] = {
        // The tap is raised the step after its release.
        {true, &single, {{3, 0, 0, 1}, {3, 0, 64, 1}}},
        {true, &quick, {{3, 0, 0, 1}, {3, 0, 64, 1}, {5, 0, 0, 2}, {5, 0, 64, 2}, {5, 0, 1, 0}, {5, 0, 65, 0}}},
        // Without counting a tap waits out the double-tap time (100 ms from its release).
        {false, &single, {{9, 0, 0, 1}, {9, 0, 64, 1}}},
        {false, &quick, {{5, 0, 1, 0}, {5, 0, 65, 0}}},
    };
    for (const Case& c : kCases) {
        g_GestureUseTapCount = c.counting;
        EXPECT_EQ(Play(*c.frames), c.expected) << "counting " << c.counting;
        CleanGestures();
        g_clock = 0;
    }
}

TEST_F(Gestures, AFingerHeldStillStartsADrag)
{
    Objects({GESTURE_TAP, GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END});
    // Held for more than 160 ms: the unknown gesture turns into a drag at frame 11, which starts at frame 12.
    const std::vector<GestureRun> raised = Play(Join({Hold(0, 240000, 50, 50), Lifted(240000, 272000)}));
    EXPECT_EQ(raised, (std::vector<GestureRun>{{12, 0, 2, 0}, {12, 0, 66, 0}, {15, 0, 4, 0}, {15, 0, 68, 0}}));
}

TEST_F(Gestures, DragsEndAsFlicksOnlyAboveTheFlickSpeed)
{
    Objects({GESTURE_DRAG_START, GESTURE_DRAG_END, GESTURE_FLICK});
    struct Case {
        int pixelsPerStep;  // every 100 ms: 10 pixels per step are 1 inch per second
        int64_t release;    // microseconds after the last step
        bool flick;
    } const kCases[] = {{20, 100000, false}, {21, 100000, true}, {40, 100000, true},
                        {3000, 1, true}};  // a velocity past the int range
    for (const Case& c : kCases) {
        std::vector<Frame> frames;
        for (int step = 0; step < 5; ++step) frames.push_back({step * 100000, {{0, 10 + step * c.pixelsPerStep, 50}}});
        frames.push_back({400000 + c.release, {}});
        std::vector<GestureRun> expected = {{2, 0, 2, 0}, {2, 0, 66, 0}, {5, 0, 4, c.flick ? 1.0 : 0.0},
                                        {5, 0, 68, c.flick ? 1.0 : 0.0}};
        if (c.flick) {
            expected.push_back({5, 0, 5, 0});
            expected.push_back({5, 0, 69, 0});
        }
        EXPECT_EQ(Play(frames), expected) << c.pixelsPerStep;
        CleanGestures();
    }
}

TEST_F(Gestures, FingersMovingApartPinchOut)
{
    Objects({GESTURE_PINCH_START, GESTURE_PINCH_IN, GESTURE_PINCH_OUT, GESTURE_PINCH_END});
    std::vector<Frame> frames;
    for (int step = 0; step < 4; ++step)
        frames.push_back({step * 16000, {{0, 80 - 15 * step, 100}, {1, 120 + 15 * step, 100}}});
    frames.push_back({64000, {{0, 35, 100}}});
    frames.push_back({80000, {}});
    const std::vector<GestureRun> raised = Play(frames);
    ASSERT_EQ(raised.size(), 6u) << testing::PrintToString(raised);
    // The pinch is found at frame 1 and starts at frame 2, 100 pixels apart.
    EXPECT_EQ(raised[0], (GestureRun{2, 0, GESTURE_PINCH_START, 1}));
    EXPECT_EQ(raised[1], (GestureRun{2, 0, GESTURE_PINCH_START + 64, 1}));
    // 130 pixels apart: out by 1.3.
    EXPECT_EQ(raised[2].sub, GESTURE_PINCH_OUT);
    EXPECT_EQ(raised[2].step, 3);
    EXPECT_NEAR(raised[2].value, 1.3, 1e-5);
    // A finger lifts: the pinch ends.
    EXPECT_EQ(raised[4], (GestureRun{4, 0, GESTURE_PINCH_END, 1}));
}

TEST_F(Gestures, RotationAcrossTheZeroAngleStaysSmallAndPositive)
{
    Objects({GESTURE_ROTATE_START, GESTURE_ROTATING, GESTURE_ROTATE_END});
    // Finger 1 circles finger 0 below it, passing straight below (angle 0) on the way.
    std::vector<Frame> frames;
    for (int step = 0; step < 14; ++step) {
        const double theta = -0.35 + 0.05 * step;
        frames.push_back({step * 40000,
                          {{0, 100, 100},
                           {1, 100 + static_cast<int>(std::lround(60 * std::sin(theta))),
                            100 + static_cast<int>(std::lround(60 * std::cos(theta)))}}});
    }
    const std::vector<GestureRun> raised = Only(Play(frames), {GESTURE_ROTATE_START, GESTURE_ROTATING});
    ASSERT_GE(raised.size(), 6u) << testing::PrintToString(raised);
    EXPECT_EQ(raised[0].sub, GESTURE_ROTATE_START);
    int rotating = 0;
    for (const GestureRun& r : raised) {
        if (r.sub != GESTURE_ROTATING) continue;
        ++rotating;
        EXPECT_GT(r.value, 0.0) << r;
        EXPECT_LT(r.value, 5.0) << r;
    }
    EXPECT_GE(rotating, 3);
}

TEST_F(Gestures, NothingWithoutLayersModeOrGestureEvents)
{
    Objects({GESTURE_TAP});
    const std::vector<Frame> frames = Join({Hold(0, 32000, 50, 50), Lifted(32000, 96000)});
    g_isVarnel = false;
    EXPECT_TRUE(Play(frames).empty());
    EXPECT_TRUE(g_TouchActions.empty());
    EXPECT_TRUE(g_Gestures.empty());
    g_isVarnel = true;
    // An instance made during a gesture event misses the rest of that step's events.
    g_action = [this](int, CInstance*, CInstance*) {
        m_values.push_back(0);
        if (Current_Event_Number == GESTURE_TAP) Spawn(0);
    };
    const std::vector<GestureRun> raised = Play(frames);
    EXPECT_EQ(raised, (std::vector<GestureRun>{{3, 0, 0, 0}, {3, 0, 64, 0}}));
}

TEST_F(Gestures, SettingsBuiltinsAndHelpers)
{
    EXPECT_EQ(ConvertGestureEventToHVEvent(0, false), 0);
    EXPECT_EQ(ConvertGestureEventToHVEvent(12, true), 76);
    EXPECT_EQ(ConvertGestureEventToHVEvent(13, false), -1);
    EXPECT_FLOAT_EQ(CalcDistInches(30, 40), 0.5f);
    float vx = 1, vy = 1;
    CalcVelocity(0, 0, 1, 2, 0, vx, vy);
    EXPECT_EQ(vx, 0.0f);
    CalcVelocity(0, 0, 1, 2, 0.5f, vx, vy);
    EXPECT_EQ(vy, 4.0f);
    // The ring keeps the newest 63 samples.
    CTouchAction action;
    for (int n = 0; n < 100; ++n) action.AddRecord(n * 1000, n, 0);
    EXPECT_EQ(action.Back(0)->m_rawX, 99);
    EXPECT_EQ(action.Back(62)->m_rawX, 37);
    EXPECT_EQ(action.Back(63), nullptr);
    EXPECT_NEAR(action.Back(0)->m_vx, 10.0f, 1e-4);

    // The latch holds ten pointers; other devices have no position.
    for (int d = 0; d < IO_MOUSE_DEVICES; ++d) g_MousePosX[d] = g_MousePosY[d] = 10 + d;
    EXPECT_EQ(GetRawMouseX(9), 19);
    EXPECT_EQ(GetRawMouseY(0), 10);
    for (int device : {-1, 10, 11, INT32_MIN}) {
        EXPECT_EQ(GetRawMouseX(device), 0) << device;
        EXPECT_EQ(GetRawMouseY(device), 0) << device;
    }
    float gx = 0, gy = 0;
    ConvertRawToGUI(3.5f, 4.25f, gx, gy);
    EXPECT_FLOAT_EQ(gx, 3.5f);
    EXPECT_FLOAT_EQ(gy, 4.25f);

    AddGestureFunctions();
    using test_support::CallBuiltin;
    ZTRValue seconds;
    seconds.kind = VALUE_UNDEFINED;
    MakeReal(&seconds, 0.25);
    CallBuiltin("gesture_drag_time", {seconds});
    EXPECT_EQ(g_GestureDragTriggerTime, 250000);
    const ZTRValue time = CallBuiltin("gesture_get_drag_time");
    EXPECT_DOUBLE_EQ(REAL_RValue(&time), 0.25);
    MakeReal(&seconds, 0.0);
    CallBuiltin("gesture_tap_count", {seconds});
    const ZTRValue counting = CallBuiltin("gesture_get_tap_count");
    EXPECT_EQ(REAL_RValue(&counting), 0.0);

    // Times a script gives that no clock reaches are held at +-2^62 microseconds.
    struct Time {
        double seconds;
        int64_t us;
    } const kTimes[] = {{-2.5, -2500000},   {NAN, 0},          {INFINITY, int64_t{1} << 62},
                        {1e300, int64_t{1} << 62}, {-INFINITY, -(int64_t{1} << 62)}};
    struct Setter {
        const char* name;
        int64_t* time;
    } const kSetters[] = {{"gesture_drag_time", &g_GestureDragTriggerTime},
                          {"gesture_double_tap_time", &g_GestureDoubleTapTriggerTime},
                          {"gesture_rotate_time", &g_GestureRotateTriggerTime}};
    for (const Setter& setter : kSetters) {
        const int64_t saved = *setter.time;
        for (const Time& t : kTimes) {
            MakeReal(&seconds, t.seconds);
            CallBuiltin(setter.name, {seconds});
            EXPECT_EQ(*setter.time, t.us) << setter.name << " " << t.seconds;
        }
        *setter.time = saved;
    }
    g_GestureDragTriggerTime = 160000;
}

}  // namespace
