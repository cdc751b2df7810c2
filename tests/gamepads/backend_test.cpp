// The two back ends driven by SDL's virtual joysticks: the built-in four pads
// and the gamepad library, each through the input latch's poll.
#include <gtest/gtest.h>

#include <SDL.h>
#include <dlfcn.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gamepad_fixture.h"
#include "host/host_gamepad.h"

namespace {

using gamepad_test::ConnectionEvent;
using gamepad_test::GamepadTest;
using gamepad_test::TakeConnectionEvents;

constexpr int kFace1 = 32769;
constexpr int kShoulderLB = 32775;
constexpr int kPadUp = 32781;
constexpr int kAxisLH = 32785;
constexpr int kAxisLV = 32786;

// The clock the back ends time their looks for new devices by, while none is
// open; the tests move it.
uint64_t s_now = 0;
uint64_t Now() { return s_now; }

// One virtual game controller with SDL's standard layout (with hats, another
// model, whose mapping the test gives); the test's own handle sets its controls.
class VirtualPad {
public:
    explicit VirtualPad(int hats = 0)
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.nhats = static_cast<Uint16>(hats);
        desc.vendor_id = 0x1234;
        desc.product_id = hats == 0 ? 0x5678 : 0x5679;
        desc.name = hats == 0 ? "Virtual Test Pad" : "Virtual Hat Pad";
        m_device = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(m_device, 0) << SDL_GetError();
        m_joystick = SDL_JoystickOpen(m_device);
        EXPECT_NE(m_joystick, nullptr) << SDL_GetError();
    }
    ~VirtualPad() { Unplug(); }
    void Button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(m_joystick, b, down ? 1 : 0); }
    void Axis(SDL_GameControllerAxis a, Sint16 v) { SDL_JoystickSetVirtualAxis(m_joystick, a, v); }
    void Hat(Uint8 value) { SDL_JoystickSetVirtualHat(m_joystick, 0, value); }
    SDL_JoystickGUID Guid() const { return SDL_JoystickGetGUID(m_joystick); }
    void Unplug()
    {
        if (m_joystick == nullptr) return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(m_joystick);
        SDL_JoystickClose(m_joystick);
        m_joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }

private:
    int m_device = -1;
    SDL_Joystick* m_joystick = nullptr;
};

// Both back ends start the controller service themselves; the test holds it
// too so that its virtual devices outlive the back end's stop.
class BackendTest : public GamepadTest {
protected:
    void SetUp() override
    {
        GamepadTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        s_now = 0;
        Host_Controllers_SetScanClock(Now);
    }
    void TearDown() override
    {
        GamepadTest::TearDown();
        Host_Controllers_SetScanClock(nullptr);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // The loaded library's scan clock, as Host_Controllers_SetScanClock sets the built-in one's.
    static void SetLibraryScanClock(uint64_t (*clock)())
    {
        void* handle = dlopen(PELLARY_GAMEPAD_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto set = reinterpret_cast<void (*)(uint64_t (*)())>(dlsym(handle, "ZantorGamepadSetScanClockM"));
        ASSERT_NE(set, nullptr);
        set(clock);
        dlclose(handle);
    }
    static int Button(int pad, int code)
    {
        HVGamePad* p = GamePadAt(pad);
        return p != nullptr && p->ButtonDown(TranslateGamepadButtonM(pad, code));
    }
    static float Axis(int pad, int code)
    {
        HVGamePad* p = GamePadAt(pad);
        return p != nullptr ? p->AxisValue(TranslateGamepadAxisM(pad, code)) : -9.0f;
    }
};

TEST_F(BackendTest, WithoutTheLibraryFourPadsFollowTheSystemsControllers)
{
    testing::internal::CaptureStdout();
    GamepadInitFromLibrary("/nonexistent/libZantorGamepad.so");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unable to find libZantorGamepad.so at path /nonexistent/libZantorGamepad.so. Error "),
              std::string::npos)
        << out;
    EXPECT_FALSE(GamepadLibraryInUse());
    ASSERT_EQ(HVGamePad::msGamePadCount, 4);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(GamePadAt(i)->m_connected);
    GamepadUpdateM();
    EXPECT_TRUE(TakeConnectionEvents().empty());
    EXPECT_EQ(TranslateIOSGamepadButton(0, kFace1), -1);

    // With no controller open, a controller attached between looks for
    // devices is found by the next look that is due, not before.
    VirtualPad vpad;
    s_now += 99;
    GamepadUpdateM();
    EXPECT_FALSE(GamePadAt(0)->m_connected);
    EXPECT_TRUE(TakeConnectionEvents().empty());
    s_now += 1;
    GamepadUpdateM();
    HVGamePad* pad = GamePadAt(0);
    ASSERT_TRUE(pad->m_connected);
    EXPECT_EQ(pad->ButtonCount(), 26);
    EXPECT_EQ(pad->AxisCount(), 4);
    EXPECT_STREQ(pad->m_description, "Virtual Test Pad");
    EXPECT_EQ(TakeConnectionEvents(), (std::vector<ConnectionEvent>{{"gamepad discovered", 0}}));

    vpad.Button(SDL_CONTROLLER_BUTTON_A, true);
    vpad.Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    vpad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    vpad.Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    vpad.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    GamepadUpdateM();
    EXPECT_EQ(Button(0, kFace1), 1);
    EXPECT_EQ(Button(0, kPadUp), 1);
    EXPECT_EQ(Button(0, kShoulderLB), 1);
    EXPECT_TRUE(pad->ButtonPressed(TranslateGamepadButtonM(0, kFace1)));
    EXPECT_FLOAT_EQ(Axis(0, kAxisLH), 1.0f);
    EXPECT_FLOAT_EQ(Axis(0, kAxisLV), -1.0f);
    // Plain indices pass through untranslated.
    EXPECT_EQ(TranslateGamepadButtonM(0, 11), 11);
    EXPECT_EQ(TranslateIOSGamepadAxis(0, 32789), -1);
    EXPECT_EQ(TranslateIOSGamepadButton(7, kFace1), -1);

    vpad.Unplug();
    GamepadUpdateM();
    EXPECT_FALSE(pad->m_connected);
    EXPECT_FLOAT_EQ(pad->ButtonValue(11), 0.0f);
    EXPECT_FLOAT_EQ(pad->AxisValue(0), 0.0f);
    EXPECT_EQ(TakeConnectionEvents(), (std::vector<ConnectionEvent>{{"gamepad lost", 0}}));
}

TEST_F(BackendTest, TheLibraryPresentsMappedPadsThroughThePadTable)
{
    testing::internal::CaptureStdout();
    GamepadInitFromLibrary(PELLARY_GAMEPAD_LIBRARY);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(GamepadLibraryInUse()) << out;
    EXPECT_NE(out.find("libZantorGamepad.so found at path"), std::string::npos) << out;
    EXPECT_EQ(HVGamePad::msGamePadCount, 4);
    SetLibraryScanClock(Now);
    GamepadUpdateM();

    VirtualPad vpad;
    // The runner's own mapping for this controller wins over SDL's: A on button 1, the d-pad up on the left stick's negative y.
    char guid[33];
    SDL_JoystickGetGUIDString(vpad.Guid(), guid, sizeof guid);
    SGamepadMapping::AddToDatabase(SGamepadMapping::CreateFromString(
        (std::string(guid) + ",Ours,a:b1,dpup:-a1,leftx:a0,lefty:a1,lefttrigger:a4,platform:Mac OS X").c_str()));
    // Found by the next look for devices that is due, as the built-in pads' controllers are.
    GamepadUpdateM();
    EXPECT_FALSE(GamePadAt(0)->m_connected);
    s_now += 100;
    GamepadUpdateM();
    HVGamePad* pad = GamePadAt(0);
    ASSERT_TRUE(pad->m_connected);
    EXPECT_STREQ(pad->GetGuid(), guid);
    ASSERT_NE(pad->m_pMapping, nullptr);
    EXPECT_STREQ(pad->m_pMapping->m_pName, "Ours");
    EXPECT_EQ(pad->ButtonCount(), 17);
    EXPECT_EQ(pad->AxisCount(), 4);
    EXPECT_EQ(TakeConnectionEvents(), (std::vector<ConnectionEvent>{{"gamepad discovered", 0}}));

    vpad.Button(SDL_CONTROLLER_BUTTON_B, true);
    vpad.Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    vpad.Axis(SDL_CONTROLLER_AXIS_LEFTX, 16384);
    GamepadUpdateM();
    EXPECT_EQ(Button(0, kFace1), 1);
    EXPECT_EQ(Button(0, kPadUp), 1);
    EXPECT_NEAR(Axis(0, kAxisLH), 0.5f, 1e-3);
    // The threshold and the dead zone apply to what the library presents.
    pad->m_axisDeadzone = 0.5f;
    EXPECT_NEAR(Axis(0, kAxisLH), 0.0f, 1e-3);
    vpad.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384);
    GamepadUpdateM();
    pad->m_buttonThreshold = 0.8f;
    EXPECT_EQ(Button(0, kShoulderLB), 0);
    pad->m_buttonThreshold = 0.7f;
    EXPECT_EQ(Button(0, kShoulderLB), 1);

    // Without a mapping the pad shows its raw controls and the control codes name nothing.
    pad->RemoveMapping();
    GamepadUpdateM();
    EXPECT_EQ(pad->ButtonCount(), SDL_CONTROLLER_BUTTON_MAX);
    EXPECT_EQ(TranslateGamepadButtonM(0, kFace1), -1);
    EXPECT_FLOAT_EQ(pad->ButtonValue(SDL_CONTROLLER_BUTTON_B), 1.0f);

    vpad.Unplug();
    GamepadUpdateM();
    EXPECT_FALSE(pad->m_connected);
    EXPECT_EQ(pad->ButtonCount(), 0);
    EXPECT_EQ(TakeConnectionEvents(), (std::vector<ConnectionEvent>{{"gamepad lost", 0}}));
    SetLibraryScanClock(nullptr);
}

struct PadStep {
    bool down, pressed, released;
    bool operator==(const PadStep&) const = default;
};

std::string Describe(const std::vector<PadStep>& steps)
{
    std::string text;
    for (const PadStep& s : steps)
        text += std::string(" ") + (s.down ? "d" : "-") + (s.pressed ? "p" : "-") + (s.released ? "r" : "-");
    return text;
}

// Presses ("D") and releases ("U") of one control, each read by SDL at once,
// as a real device's queued changes are read in order at its next update,
// and the steps' updates ("."): what the pad shows after each update.
std::vector<PadStep> Play(const char* script, const std::function<void(bool)>& set, int code)
{
    std::vector<PadStep> steps;
    for (const char* c = script; *c != '\0'; ++c) {
        if (*c != '.') {
            set(*c == 'D');
            SDL_JoystickUpdate();
            continue;
        }
        GamepadUpdateM();
        HVGamePad* pad = GamePadAt(0);
        const int index = TranslateGamepadButtonM(0, code);
        steps.push_back({pad->ButtonDown(index), pad->ButtonPressed(index), pad->ButtonReleased(index)});
    }
    return steps;
}

// The back end of the library or the built-in one, with its pad 0 on the
// controller attached; false when it does not come up.
bool StartBackend(bool library)
{
    testing::internal::CaptureStdout();
    GamepadInitFromLibrary(library ? PELLARY_GAMEPAD_LIBRARY : "/nonexistent/libZantorGamepad.so");
    const std::string out = testing::internal::GetCapturedStdout();
    GamepadUpdateM();
    TakeConnectionEvents();
    HVGamePad* pad = GamePadAt(0);
    EXPECT_EQ(GamepadLibraryInUse(), library) << out;
    return pad != nullptr && pad->m_connected;
}

// The hat pad's mapping in SDL's database, which both back ends take: the
// d-pad on its hat.
void MapHatPad(const VirtualPad& vpad)
{
    char guid[33];
    SDL_JoystickGetGUIDString(vpad.Guid(), guid, sizeof guid);
    const std::string mapping = std::string(guid) +
                                ",Virtual Hat Pad,a:b0,b:b1,x:b2,y:b3,start:b6,dpup:h0.1,dpright:h0.2,dpdown:h0.4,"
                                "dpleft:h0.8,leftx:a0,lefty:a1,";
    ASSERT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
}

TEST_F(BackendTest, EveryTapBetweenTwoUpdatesIsPressedInAStepAndReleasedInTheNext)
{
    constexpr PadStep kPressed{true, true, false}, kHeld{true, false, false}, kReleased{false, false, true},
        kNone{false, false, false};
    struct Case {
        const char* what;
        const char* script;
        std::vector<PadStep> steps;
    };
    const Case kCases[] = {
        {"a tap between two updates", "DU...", {kPressed, kReleased, kNone}},
        {"three taps between two updates", "DUDUDU.......",
         {kPressed, kReleased, kPressed, kReleased, kPressed, kReleased, kNone}},
        {"two taps, then held", "DUDUD......U..",
         {kPressed, kReleased, kPressed, kReleased, kPressed, kHeld, kReleased, kNone}},
        {"held, let go and pressed again", "D.UD...U..", {kPressed, kReleased, kPressed, kHeld, kReleased, kNone}},
        {"held across updates, then let go", "D...U..", {kPressed, kHeld, kHeld, kReleased, kNone}},
        {"a tap after taps that still wait", "DUDU.DU......",
         {kPressed, kReleased, kPressed, kReleased, kPressed, kReleased, kNone}},
    };
    struct Control {
        const char* what;
        bool library, raw, hat;
        int code;
    };
    const Control kControls[] = {
        {"built-in pads: A", false, false, false, kFace1},
        {"built-in pads: the d-pad's up on a hat", false, false, true, kPadUp},
        {"library: A", true, false, false, kFace1},
        {"library: the d-pad's up on a hat", true, false, true, kPadUp},
        {"library without a mapping: button 0", true, true, false, 0},
    };
    for (const Control& control : kControls) {
        SCOPED_TRACE(control.what);
        VirtualPad vpad(control.hat ? 1 : 0);
        if (control.hat) MapHatPad(vpad);
        ASSERT_TRUE(StartBackend(control.library));
        if (control.raw) {
            GamePadAt(0)->RemoveMapping();
            GamepadUpdateM();
        }
        const std::function<void(bool)> set = [&](bool down) {
            if (control.hat)
                vpad.Hat(down ? SDL_HAT_UP : SDL_HAT_CENTERED);
            else
                vpad.Button(SDL_CONTROLLER_BUTTON_A, down);
        };
        for (const Case& c : kCases) {
            const std::vector<PadStep> steps = Play(c.script, set, control.code);
            EXPECT_EQ(steps, c.steps) << c.what << ":" << Describe(steps);
        }

        // Taps past those that may wait are merged into the last: 32 of 40 are shown.
        std::string many;
        for (int i = 0; i < 40; ++i) many += "DU";
        const std::vector<PadStep> steps = Play((many + std::string(80, '.')).c_str(), set, control.code);
        int pressed = 0, released = 0;
        for (const PadStep& s : steps) {
            pressed += s.pressed ? 1 : 0;
            released += s.released ? 1 : 0;
        }
        EXPECT_EQ(pressed, 32);
        EXPECT_EQ(released, 32);
        EXPECT_EQ(steps.back(), kNone);
        // Nothing reads SDL's queue here: the changes do not pile up in it.
        EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYHATMOTION, SDL_CONTROLLERBUTTONUP), 0);
        GamepadQuitM();
    }
}

// A pad without a mapping shows its raw hats' changes one an update as well.
TEST_F(BackendTest, ARawHatShowsEveryChangeBetweenTwoUpdates)
{
    VirtualPad vpad(1);
    ASSERT_TRUE(StartBackend(true));
    HVGamePad* pad = GamePadAt(0);
    pad->RemoveMapping();
    GamepadUpdateM();
    ASSERT_EQ(pad->HatCount(), 1);
    for (Uint8 value : {SDL_HAT_UP, SDL_HAT_RIGHTUP, SDL_HAT_CENTERED, SDL_HAT_LEFT, SDL_HAT_CENTERED}) {
        vpad.Hat(value);
        SDL_JoystickUpdate();
    }
    std::vector<unsigned> shown;
    for (int i = 0; i < 6; ++i) {
        GamepadUpdateM();
        shown.push_back(pad->HatValue(0));
    }
    EXPECT_EQ(shown, (std::vector<unsigned>{SDL_HAT_UP, SDL_HAT_RIGHTUP, SDL_HAT_CENTERED, SDL_HAT_LEFT,
                                            SDL_HAT_CENTERED, SDL_HAT_CENTERED}));
}

TEST_F(BackendTest, ALibraryLackingAnEntryIsNotUsed)
{
    // A shared library that is not the gamepad library: it loads but has none of the entries.
    testing::internal::CaptureStdout();
    GamepadInitFromLibrary("libSDL2-2.0.so.0");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("lacks the entry EnumerateGamepads"), std::string::npos) << out;
    EXPECT_FALSE(GamepadLibraryInUse());
    EXPECT_EQ(HVGamePad::msGamePadCount, 4);
}

}  // namespace
