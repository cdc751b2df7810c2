// Keys and buttons from a real window system reach the latched input state:
// input made by the X server's test extension, as a keyboard and a mouse make
// it, read by the host's event pump, handed to the view and latched once a step.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "macos/ZTGLView.h"
#include "shell/view_window.h"
#include "support/deadline.h"
#include "support/own_process.h"
#include "support/virtual_screen.h"

namespace view_input_unit {

namespace {

using test_support::FakeInput;

constexpr const char* kDisplayVariable = "PELLARY_TEST_VIEW_INPUT_DISPLAY";
constexpr int kUpKey = 38;     // the runner's code of the Up arrow
constexpr int kUpPlatform = 126;

struct Latched {
    bool down, pressed, released;
    bool operator==(const Latched&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Latched& l)
{
    return out << "{down " << l.down << ", pressed " << l.pressed << ", released " << l.released << "}";
}

constexpr Latched kTap{false, true, true};
constexpr Latched kNothing{false, false, false};

std::vector<FakeInput> Taps(int count, bool key, unsigned delayMs)
{
    std::vector<FakeInput> inputs;
    for (int i = 0; i < count; ++i) {
        if (key) {
            inputs.push_back({FakeInput::kKeyPress, XK_Up, 0, 0, delayMs});
            inputs.push_back({FakeInput::kKeyRelease, XK_Up, 0, 0, delayMs});
        } else {
            inputs.push_back({FakeInput::kButtonPress, 1, 0, 0, delayMs});
            inputs.push_back({FakeInput::kButtonRelease, 1, 0, 0, delayMs});
        }
    }
    return inputs;
}

class TappedWindow {
public:
    explicit TappedWindow(std::string display) : m_display(std::move(display)) {}

    bool Open()
    {
        if (!shell_test::OpenViewWindow(m_view, 160, 120)) return false;
        // The window is mapped a little after it is made; the focus waits for that.
        return test_support::TurnUntil([&] { return m_focused; },
                                       [&] {
                                           test_support::FocusTopLevelWindow(m_display);
                                           Pump();
                                           std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                       });
    }

    ~TappedWindow() { Host_Video_Quit(); }

    // What the window system has sent so far, through the view into the mailbox.
    void Pump()
    {
        for (HostEvent event; Host_PollEvent(&event);) {
            if (event.kind == HostEventKind::kWindowFocusGained) m_focused = true;
            if (event.kind == HostEventKind::kKeyUp && event.keyCode == kUpPlatform) ++m_keysUp;
            if (event.kind == HostEventKind::kButtonUp && event.button == 0) ++m_buttonsUp;
            m_view.handleInputEvent(event);
        }
    }

    // Pumps until the view has had this many releases in all.
    bool PumpUntilReleases(int keys, int buttons)
    {
        return test_support::TurnUntil([&] { return m_keysUp >= keys && m_buttonsUp >= buttons; },
                                       [&] {
                                           Pump();
                                           std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                       });
    }

    int KeysUp() const { return m_keysUp; }
    HostRect Content() const { return Host_Window_Content(m_view.getContext()); }

private:
    std::string m_display;
    ZTGLView m_view;
    bool m_focused = false;
    int m_keysUp = 0, m_buttonsUp = 0;
};

// The latches of as many steps, of the Up key or of the left button.
std::vector<Latched> Steps(int count, bool key)
{
    std::vector<Latched> steps;
    for (int i = 0; i < count; ++i) {
        IO_Start_Step();
        steps.push_back(key ? Latched{IO_Key_Down(kUpKey), IO_Key_Pressed(kUpKey), IO_Key_Released(kUpKey)}
                            : Latched{IO_Button_Down(1, 0), IO_Button_Pressed(1, 0), IO_Button_Released(1, 0)});
    }
    return steps;
}

void TapTheWindow(const std::string& display)
{
    TappedWindow window(display);
    ASSERT_TRUE(window.Open()) << "the window never had the keyboard focus";
    IO_Init();
    const HostRect content = window.Content();
    ASSERT_TRUE(test_support::SendFakeInput(
        display, {{FakeInput::kPointerTo, 0, int(content.x + content.width / 2), int(content.y + content.height / 2)}}))
        << "the X server has no test extension";

    // Three taps between two steps, all read in one pump and in several:
    // each is pressed and released in a step of its own.
    struct Case {
        const char* what;
        bool key;
        int pumps;  // the taps are read in this many pumps
    };
    const Case kCases[] = {
        {"keys read in one pump", true, 1},
        {"keys read in a pump each", true, 3},
        {"clicks read in one pump", false, 1},
        {"clicks read in a pump each", false, 3},
    };
    int keysUp = 0, buttonsUp = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (int pump = 0; pump < c.pumps; ++pump) {
            const int taps = 3 / c.pumps;
            // A millisecond or two between a release and the next press of one
            // key is how auto-repeat shows itself to the host; people are slower.
            ASSERT_TRUE(test_support::SendFakeInput(display, Taps(taps, c.key, 5)));
            (c.key ? keysUp : buttonsUp) += taps;
            ASSERT_TRUE(window.PumpUntilReleases(keysUp, buttonsUp)) << "the releases never came";
        }
        EXPECT_EQ(Steps(4, c.key), (std::vector<Latched>{kTap, kTap, kTap, kNothing}));
    }

    // As a user taps while the game draws slowly: ten taps 30 ms apart while
    // a step takes 100 ms, so that two or three fall between two steps.
    std::thread tapper([&] { test_support::SendFakeInput(display, Taps(10, true, 30)); });
    keysUp += 10;
    int pressedSteps = 0;
    Latched last = kTap;
    const bool ended = test_support::TurnUntil([&] { return window.KeysUp() >= keysUp && last == kNothing; },
                                               [&] {
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                                   window.Pump();
                                                   last = Steps(1, true)[0];
                                                   pressedSteps += last.pressed ? 1 : 0;
                                               });
    tapper.join();
    EXPECT_TRUE(ended) << "the taps never ended";
    EXPECT_EQ(pressedSteps, 10) << "steps in which Up was pressed";
}

TEST(ViewInput, EveryQuickTapOfAKeyOrAButtonOnTheWindowSystemIsPressedInAStepOfItsOwn)
{
    if (const char* display = std::getenv(kDisplayVariable)) return TapTheWindow(display);
    test_support::VirtualScreen screen("640x480");
    if (screen.display().empty()) GTEST_SKIP() << "no X server to test on";
    // The X server's drivers unload their libraries before the copy ends: no leak check there.
    test_support::InOwnProcess({"DISPLAY=" + screen.display(), "SDL_VIDEODRIVER=x11", "LSAN_OPTIONS=detect_leaks=0",
                                std::string(kDisplayVariable) + "=" + screen.display()});
}

}  // namespace

}  // namespace view_input_unit
