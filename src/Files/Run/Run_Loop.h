// The frame: time sources fed, the wait until the frame is due (spent on jobs
// and deferred frees), the frame counter, then one step between the start
// and the end of a graphics frame and the pending room change.
#pragma once

#include <cstdint>

#include "Files/Time/Timing.h"

extern int64_t g_curtime;
extern int64_t g_lasttime;
extern int64_t g_lastfpstime;
extern int32_t g_newfps;
extern int32_t Fps;
extern int32_t g_RoomSpeed;
extern int64_t g_GlobalGameFrame;
extern int64_t g_HVL_LastTime;

extern float g_DisplayRefresh;
extern int32_t g_SyncInterval;
extern bool g_bRoomSpeedSync;
extern bool g_UseSleepTiming;
extern bool g_ForceSleepTiming;
extern int32_t g_DoReset;

// One frame; returns the frame rate wanted for the next one.
int MainLoop_Process();
// Frees deferred objects for at most budget microseconds; returns what is left.
int64_t CleanUpStructs(int64_t budget);
void MainLoop_Init();

// The rate the frame aims at: the game timer's in Varnel mode, else the
// running room's speed; 1 without a room.
double Runner_TargetFrameRate();

// Refresh snapping: with the display refresh and target rate R, the swap
// interval and whether the display's vertical sync paces the frame (no wait).
struct SFrameSync {
    int32_t interval;
    bool snapped;
};
SFrameSync FrameSync(float refresh, int rate, uint8_t sync);
// The wait W of a frame that began at curtime after a wait that ended at lasttime.
int64_t FrameWait(int rate, int64_t curtime, int64_t lasttime, int64_t profilerTime);
