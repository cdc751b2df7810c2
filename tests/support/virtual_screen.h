// An X server of a test's own (Xvfb) with one screen of a chosen size, for
// tests of the program on a real window system: placement on common screen
// sizes, a window closed as a window manager closes it.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn.h"
#include "support/temp_folder.h"

namespace test_support {

// The server of one screen of the given size ("1280x800"), on a display
// number it chooses itself; display() is empty when there is none.
class VirtualScreen {
public:
    explicit VirtualScreen(const std::string& size)
    {
        constexpr const char* kServer = "/usr/bin/Xvfb";
        if (!std::filesystem::exists(kServer)) return;
        const std::vector<std::string> args = {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"};
        m_server = test_support::SpawnWithOutput(kServer, args, test_support::EnvironmentWith({}), m_folder / "server.txt");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_server != 0 && m_display.empty() && std::chrono::steady_clock::now() < deadline) {
            // The server names its display once it takes connections.
            const std::string text = m_folder.Read("server.txt");
            for (size_t at = 0, end; at < text.size(); at = end + 1) {
                end = text.find('\n', at);
                if (end == std::string::npos) break;
                const std::string line = text.substr(at, end - at);
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) m_display = ":" + line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_server != 0 && m_display.empty())
            ADD_FAILURE() << "the X server named no display:\n" << m_folder.Read("server.txt");
    }
    ~VirtualScreen()
    {
        if (m_server == 0) return;
        kill(m_server, SIGTERM);
        test_support::WaitForChild(m_server, nullptr, std::chrono::seconds(10), "the X server");
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    const std::string& display() const { return m_display; }
    // The server's process: 0 when none started.
    pid_t server() const { return m_server; }

private:
    TempFolder m_folder;
    pid_t m_server = 0;
    std::string m_display;
};

// Asks every top-level window on the display to close, as a window
// manager's close button does; false when there was none or no display.
// (A unit of its own outside the unity batches: the window system's header
// defines macros no other test source may see.)
bool CloseTopLevelWindows(const std::string& display);
// Destroys every top-level window on the display, as any other client of the
// server may (a window tool, a crashing window manager); false when there was
// none or no display.
bool DestroyTopLevelWindows(const std::string& display);

// Input made by the server's test extension, which the server handles as it
// handles a real keyboard's and mouse's: it reaches the focused window (keys)
// or the window under the pointer (buttons) through the window system.
struct FakeInput {
    enum Kind { kKeyPress, kKeyRelease, kButtonPress, kButtonRelease, kPointerTo };
    Kind kind;
    unsigned long code;  // a key symbol (XK_...) or a button number
    int x = 0, y = 0;    // kPointerTo: on the root window
    // The server waits this long before it handles the input (after the one before).
    unsigned delayMs = 0;
};
// Sends the inputs in order and waits until the server has taken them all;
// false when there is no display or it lacks the extension.
bool SendFakeInput(const std::string& display, const std::vector<FakeInput>& inputs);
// Gives the keyboard focus to the first top-level window that is shown;
// false when there is none.
bool FocusTopLevelWindow(const std::string& display);

}  // namespace test_support
