// The profiler's call tree of built-in calls, code entries and engine
// phases, its per-frame graph for the debugger and its periodic dump file.
// Instrumented code tests g_bProfile before it calls in.
#pragma once

#include <cstdint>

class Buffer_Standard;

enum eProfileType : int {
    ePRF_Function = 0,
    ePRF_Script = 1,
    ePRF_Engine = 6,
};
// Engine phase ids.
enum : int {
    ePRF_HandleCollision = 0,
    ePRF_PreciseCollision = 3,
    ePRF_HandleStep = 4,
    ePRF_SpriteDraw = 15,
    ePRF_SpriteDrawSimple = 16,
    ePRF_RoomSpeedSync = 20,
    ePRF_DoAStep = 21,
    ePRF_TickDebugger = 24,
    ePRF_StartFrame = 25,
    ePRF_EndFrame = 26,
    ePRF_TagCount = 27,
};

struct ProfileNode {
    uint32_t key;        // type in the top 4 bits, id below
    uint32_t reserved;
    uint64_t calls;
    uint64_t totalTime;
    int32_t firstChild;  // -1 none
    int32_t nextSibling; // -1 none
    int32_t frameTime;
};

class CProfiler {
public:
    CProfiler();
    ~CProfiler();
    CProfiler(const CProfiler&) = delete;
    CProfiler& operator=(const CProfiler&) = delete;

    // dumpFile: the "-profiledump" file or null; interval in seconds.
    void Init(const char* dumpFile, int intervalSeconds);
    void BeginFrame();
    void EndFrame();
    void BeginStep();
    void EndStep();
    // Enters the (type, id) node under the current one, made on first use.
    void Push(int type, int id);
    // Leaves the current node, adding the call's time to it.
    void Pop();
    // One call of time microseconds under the current node.
    void AddNodeDirect(int type, int id, unsigned int time);
    void Pause(bool pause);
    void Enable(bool enable);
    void ResetData();
    // The debugger's profile block, then the data is reset.
    void WriteProfileData(Buffer_Standard* out);
    void ProfileDump();
    void DumpProfileData();
    void Clean();

    ProfileNode* m_pNodes = nullptr;
    int32_t m_NodeCount = 0;
    int32_t m_NodeCapacity = 0;
    int32_t m_CurrentNode = 0;
    uint64_t m_Overhead = 0;   // time spent inside Push this frame
    int32_t m_FuncCount = 0;   // limits of the function and code-entry ids
    int32_t m_ScriptCount = 0;

    bool m_Initialised = false;
    bool m_Enabled = false;
    bool m_Paused = false;
    bool m_InFrame = false;
    bool m_UseGraphBuffer = false;
    bool m_DumpToFile = false;
    char* m_pDumpFile = nullptr;
    uint64_t m_LastDumpTime = 0;
    int32_t m_DumpInterval = 0;
    int32_t m_FrameCount = 0;
    uint64_t m_FrameStart = 0;
    uint64_t m_TotalFrameTime = 0;
    uint64_t m_TotalFramePeriod = 0;
    uint64_t m_StepStart = 0;
    uint64_t m_TotalStepTime = 0;
    uint64_t m_LastStepTime = 0;
    uint32_t* m_pGraph = nullptr;
    int32_t m_GraphSize = 0;
    int32_t m_GraphFill = 0;

private:
    struct Call {
        int32_t type;
        int32_t id;
        int32_t node;
        uint64_t start;
    };
    Call* m_pStack = nullptr;
    int32_t m_StackCount = 0;
    int32_t m_StackCapacity = 0;
    char** m_ppCodeNames = nullptr;  // by code index, built on the first dump
    int32_t m_CodeNameCount = 0;

    void MakeRoot();
    int32_t FindOrAddChild(uint32_t key);
    // Room for count more graph entries; false when it cannot be had.
    bool ReserveGraph(int64_t count);
    const char* RowName(uint32_t key);
};

extern CProfiler g_Profiler;
extern bool g_bProfile;
// The previous frame's time inside Push; the frame wait leaves it out.
extern int64_t g_ProfileCodeTime;

// The runner's calls, on g_Profiler.
void Profiler_Init(const char* file, int interval);
void Profiler_BeginFrame();
void Profiler_EndFrame();
void Profiler_BeginStep();
void Profiler_EndStep();
void Profiler_Dump();
void Profiler_Clean();
// A breakpoint holds the game: its time is not measured.
void Profiler_PauseForBreakpoint();
void Debug_WriteProfileData(Buffer_Standard* out);

// Times the scope as an engine phase while the profiler runs.
class ProfileSection {
public:
    explicit ProfileSection(int id) : m_on(g_bProfile)
    {
        if (m_on) g_Profiler.Push(ePRF_Engine, id);
    }
    ~ProfileSection()
    {
        if (m_on) g_Profiler.Pop();
    }
    ProfileSection(const ProfileSection&) = delete;
    ProfileSection& operator=(const ProfileSection&) = delete;

private:
    bool m_on;
};
