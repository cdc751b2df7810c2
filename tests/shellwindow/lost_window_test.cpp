// A window another client of the X server destroys: what the program still
// draws afterwards must not reach the drawable that is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <SDL.h>

#include "host/host_events.h"
#include "host/host_window.h"
#include "support/own_process.h"
#include "support/virtual_screen.h"

namespace {

constexpr const char* kDisplayVariable = "PELLARY_TEST_LOST_WINDOW_DISPLAY";

// The most memory the process has held at once, in KiB.
long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void DrawPastTheWindowsDestruction(const std::string& display)
{
    ASSERT_TRUE(Host_Video_Init());
    HostWindow* window = Host_Window_Create("lost", 320, 200, false);
    ASSERT_NE(window, nullptr);
    Host_Window_Show(window, true);
    using Clear = void (*)(unsigned);
    using Finish = void (*)();
    const auto clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
    const auto finish = reinterpret_cast<Finish>(SDL_GL_GetProcAddress("glFinish"));
    ASSERT_TRUE(clear != nullptr && finish != nullptr);
    constexpr unsigned kColourBuffer = 0x4000;
    auto frame = [&] {
        Host_Window_MakeCurrent(window);
        clear(kColourBuffer);
        finish();
        Host_Window_Present(window);
    };
    for (int i = 0; i < 3; ++i) frame();

    ASSERT_TRUE(test_support::DestroyTopLevelWindows(display));
    const long before = PeakKiB();
    for (int i = 0; i < 3; ++i) frame();
    // Asked about a drawable that is gone, the GL driver takes the size the
    // failed answer left: buffers of up to gigabytes, cleared in full.
    EXPECT_LT(PeakKiB() - before, 64 * 1024) << "KiB more at the peak after the window was destroyed";

    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (HostEvent event; !closed && std::chrono::steady_clock::now() < deadline;)
        if (Host_WaitEvent(&event, 50)) closed = event.kind == HostEventKind::kWindowClose;
    EXPECT_TRUE(closed) << "the loss was heard of as the window's close";
    frame();
    Host_Window_Destroy(window);
    Host_Video_Quit();
}

TEST(LostWindow, WhatIsDrawnAfterAnotherClientDestroyedTheWindowDoesNotReachIt)
{
    if (const char* display = std::getenv(kDisplayVariable)) return DrawPastTheWindowsDestruction(display);
    test_support::VirtualScreen screen("1024x768");
    if (screen.display().empty()) GTEST_SKIP() << "no X server to test on";
    // The X server's drivers unload their libraries before the copy ends: no leak check there.
    test_support::InOwnProcess({"DISPLAY=" + screen.display(), "SDL_VIDEODRIVER=x11", "LSAN_OPTIONS=detect_leaks=0",
                                std::string(kDisplayVariable) + "=" + screen.display()});
}

}  // namespace
