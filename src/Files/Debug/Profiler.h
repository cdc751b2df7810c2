// The profiler's call tree of built-in calls, code entries and engine
// phases. Instrumented code tests g_bProfile before it calls in.
#pragma once

#include <cstdint>

enum eProfileType : int {
    ePRF_Function = 0,
    ePRF_Script = 1,
    ePRF_Engine = 6,
};
// Engine phases measured by the renderer.
enum : int {
    ePRF_PreciseCollision = 3,
    ePRF_SpriteDraw = 15,
    ePRF_SpriteDrawSimple = 16,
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

    // Enters the (type, id) node under the current one, made on first use.
    void Push(int type, int id);
    // Leaves the current node, adding the call's time to it.
    void Pop();

    ProfileNode* m_pNodes = nullptr;
    int32_t m_NodeCount = 0;
    int32_t m_NodeCapacity = 0;
    int32_t m_CurrentNode = 0;
    uint64_t m_Overhead = 0;   // time spent inside Push this frame
    int32_t m_FuncCount = 0;   // limits of the function and code-entry ids
    int32_t m_ScriptCount = 0;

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

    int32_t FindOrAddChild(uint32_t key);
};

extern CProfiler g_Profiler;
extern bool g_bProfile;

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
