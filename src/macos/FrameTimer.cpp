// The frame timer of the shell. The display's vertical blank is not waited
// for here: a tick comes every 1 / rate seconds, and the frame itself waits
// the rest of its time when refresh snapping is off.
#include "macos/FrameTimer.h"

#include <csignal>

#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Room.h"

namespace {

volatile std::sig_atomic_t s_quitRequested = 0;

}  // namespace

void FrameTimer_RequestQuit() { s_quitRequested = 1; }

void FrameTimer_Run()
{
    int64_t tick = Timing_Time();
    while (Run_Running) {
        if (s_quitRequested != 0) {
            Run_Running = false;
            break;
        }
        const int rate = MainLoop_Process();
        tick += 1000000 / (rate > 0 ? rate : 1);
        const int64_t now = Timing_Time();
        // A late frame starts the next tick now instead of catching up.
        if (tick < now) tick = now;
        else Timing_Sleep(tick - now, false);
    }
    if (!Run_Running) Run_EndGame();
}
