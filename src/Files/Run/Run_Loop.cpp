// One frame of the main loop and the frame's timing.
#include "Files/Debug/Debugger.h"
#include "Files/Run/Run_Loop.h"

#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Debug/Profiler.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/IO/IO_Main.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Support/Support_Various.h"
#include "Files/Time/Time_Source.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "macos/Mac_Runner.h"

int64_t g_curtime = 0;
int64_t g_lasttime = 0;
int64_t g_lastfpstime = 0;
int32_t g_newfps = 0;
int32_t Fps = 0;
int32_t g_RoomSpeed = 30;
int64_t g_GlobalGameFrame = 0;
int64_t g_HVL_LastTime = 0;

float g_DisplayRefresh = 60.0f;
int32_t g_SyncInterval = 1;
bool g_bRoomSpeedSync = true;
bool g_UseSleepTiming = false;
bool g_ForceSleepTiming = false;
int32_t g_DoReset = 0;


namespace {

constexpr int kDefaultRate = 60;
constexpr int64_t kMaxWait = 1000000;
// The clock is read once per this many freed objects.
constexpr int kFreesPerClockCheck = 8;

// g_curtime of the previous frame: the time sources get what passed since.
int64_t s_previousFrameStart = 0;

// Destroys deferred objects list by list until budget microseconds have passed.
void FreeDeferred(int64_t budget)
{
    const int64_t start = Timing_Time();
    for (int list = 0; list < OBJECT_KIND_MAX; ++list) {
        ZTObjectBase*& head = ZTObjectBase::ms_pFreeList[list];
        int freed = 0;
        while (head != nullptr) {
            ZTObjectBase* object = head;
            head = object->m_pNext;
            delete object;
            if (++freed % kFreesPerClockCheck == 0 && Timing_Time() - start > budget) return;
        }
    }
}

// The rate of the frame that just ran, for the shell's timer.
int RateOfFrame()
{
    if (g_isVarnel) return static_cast<int>(g_GameTimer.GetFPS());
    if (Run_Room == nullptr) return kDefaultRate;
    return Run_Room->m_speed < 1 ? 1 : Run_Room->m_speed;
}

// A paused frame serves only the debugger; otherwise one step between the
// start and the end of a graphics frame, then the pending room change. True
// when the frame counts as completed (the game did not end in it).
bool RunStepAndRoomChange()
{
    if (Run_Paused) {
        Profiler_EndFrame();
        TickDebugger();
        return true;
    }
    if (g_DoReset > 1) {
        GR_D3D_PartialReset();
        --g_DoReset;
    } else if (g_DoReset == 1) {
        GR_D3D_Reset();
        g_DoReset = 0;
    }
    GR_D3D_Start_Frame();
    // A breakpoint in the step pauses the profiler; the step's node is still left.
    const bool profiled = g_bProfile;
    if (profiled) Profiler_BeginStep();
    DoAStep();
    if (profiled) Profiler_EndStep();
    IO_Render();
    GR_D3D_Finish_Frame(New_Room < 0 && Draw_Automatic);
    if (g_pExecuteGameName != nullptr) New_Room = ROOM_ABORTGAME;
    if (DoAStep_CheckRoomChange()) return false;
    Profiler_EndFrame();
    TickDebugger();
    return true;
}

}  // namespace

SFrameSync FrameSync(float refresh, int rate, uint8_t sync)
{
    SFrameSync result{sync, false};
    if (rate <= 0) return result;
    const double q = static_cast<double>(refresh) / rate;
    const double f = q - std::floor(q);
    if (std::fmin(f, 1.0 - f) >= 0.1) return result;
    const int n = static_cast<int>(f > 1.0 - f ? std::ceil(q) : std::floor(q));
    if (n > 4) return result;
    result.interval = n > sync ? n : sync;
    result.snapped = true;
    return result;
}

int64_t FrameWait(int rate, int64_t curtime, int64_t lasttime, int64_t profilerTime)
{
    float wait = 1000000.0f / static_cast<float>(rate) - static_cast<float>(curtime - lasttime - profilerTime);
    if (wait < 0.0f) wait = 0.0f;
    if (wait > static_cast<float>(kMaxWait)) wait = static_cast<float>(kMaxWait);
    return static_cast<int64_t>(wait);
}

double Runner_TargetFrameRate()
{
    if (g_isVarnel) return g_GameTimer.GetFPS();
    return Run_Room != nullptr ? static_cast<double>(Run_Room->m_speed) : 1.0;
}

int64_t CleanUpStructs(int64_t budget)
{
    const int64_t note = Timing_Time();
    FreeDeferred(budget);
    const int64_t left = note + budget - Timing_Time();
    return left > 0 ? left : 0;
}

void MainLoop_Init()
{
    g_curtime = g_lasttime = g_lastfpstime = s_previousFrameStart = Timing_Time();
    g_newfps = 0;
    ProcessMessages();
    rel_csol->Output("**********************************.\n");
    rel_csol->Output("Entering main loop.\n");
    rel_csol->Output("**********************************.\n");
    g_HVL_LastTime = Timing_Time();
}

int MainLoop_Process()
{
    NurseryReset();
    // The frame's start decides whether the profiler runs in it.
    Profiler_BeginFrame();
    MemoryManager::Memory_Tick();

    g_curtime = Timing_Time();
    if (g_curtime < g_lasttime) g_lasttime = g_curtime;
    const int64_t sinceLastFrame = g_curtime - s_previousFrameStart;
    s_previousFrameStart = g_curtime;
    g_GlobalTimeSource.Tick(sinceLastFrame);
    g_SDTimeSourceParent.Tick(sinceLastFrame);

    int rate = kDefaultRate;
    bool computeWait = true;
    bool snapAllowed = true;
    if (g_isVarnel) {
        g_GameTimer.Update();
        if (g_GameTimer.m_frameRate > 0.0) {
            rate = static_cast<int>(g_GameTimer.GetFPS());
        } else {
            computeWait = snapAllowed = false;
        }
    } else if (Run_Room != nullptr) {
        if (Run_Room->m_speed <= 0) Run_Room->m_speed = 1;
        rate = Run_Room->m_speed;
    }
    if (rate <= 0) rate = 1;
    g_RoomSpeed = rate;
    int64_t wait =
        computeWait ? FrameWait(rate, g_curtime, g_lasttime, g_ProfileCodeTime) : 0;

    if (g_bRoomSpeedSync) {
        if (!g_UseSleepTiming && !g_ForceSleepTiming) {
            g_SyncInterval = g_Sync ? 1 : 0;
            if (snapAllowed) {
                const SFrameSync sync = FrameSync(g_DisplayRefresh, rate, g_Sync ? 1 : 0);
                if (sync.snapped) {
                    g_SyncInterval = sync.interval;
                    wait = 0;
                }
            }
        }
        GraphicsPerf::Push(0xff804040, "TimingWait");
        if (g_bProfile) g_Profiler.Push(ePRF_Engine, ePRF_RoomSpeedSync);
        if (g_pJobMan != nullptr) wait = g_pJobMan->Process(wait);
        if (wait > 0) {
            const int64_t note = Timing_Time();
            FreeDeferred(wait);
            wait = note + wait - Timing_Time();
            if (wait < 0) wait = 0;
        }
        Timing_Wait(wait, true);
        if (g_bProfile) g_Profiler.Pop();
        GraphicsPerf::Pop();
    }

    g_lasttime = Timing_Time();
    if (g_lasttime < g_lastfpstime) g_lastfpstime = g_lasttime;
    if (g_lasttime / 1000000 > g_lastfpstime / 1000000) {
        Fps = g_newfps;
        g_newfps = 0;
        g_lastfpstime = g_lasttime;
    }
    ++g_newfps;

    if (g_pBufferMutex == nullptr) ZTAssertFailed("g_pBufferMutex != NULL", __FILE__, __LINE__);
    MutexLock bufferLock(g_pBufferMutex);
    Audio_Tick();
    bool completed = false;
    // Room start and end, game start and end run scripts outside any event
    // dispatch that would catch what they raise: the frame is their last stop.
    try {
        completed = RunStepAndRoomChange();
    } catch (const ZTHVLException& e) {
        ZTCatchHVLException(e);
    }
    if (!completed) return kDefaultRate;
    ++g_GlobalGameFrame;
    return RateOfFrame();
}
