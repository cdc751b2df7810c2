#include "Files/Debug/Profiler.h"

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Runner/Runner_Pending.h"
#include "Files/Time/Timing.h"

CProfiler g_Profiler;
bool g_bProfile = false;

namespace {

uint64_t Now() { return uint64_t(Timing_Time()); }

}  // namespace

CProfiler::CProfiler() = default;

CProfiler::~CProfiler()
{
    std::free(m_pNodes);
    std::free(m_pStack);
}

int32_t CProfiler::FindOrAddChild(uint32_t key)
{
    if (m_NodeCount == 0) {
        // The root, made on first use.
        m_NodeCapacity = 128;
        m_pNodes = static_cast<ProfileNode*>(std::calloc(size_t(m_NodeCapacity), sizeof(ProfileNode)));
        m_pNodes[0] = {0, 0, 0, 0, -1, -1, 0};
        m_NodeCount = 1;
    }
    int32_t last = -1;
    for (int32_t i = m_pNodes[m_CurrentNode].firstChild; i != -1; i = m_pNodes[i].nextSibling) {
        if (m_pNodes[i].key == key) return i;
        last = i;
    }
    if (m_NodeCount >= m_NodeCapacity - 1) {
        m_NodeCapacity *= 2;
        m_pNodes = static_cast<ProfileNode*>(std::realloc(m_pNodes, sizeof(ProfileNode) * size_t(m_NodeCapacity)));
    }
    const int32_t node = m_NodeCount++;
    m_pNodes[node] = {key, 0, 0, 0, -1, -1, 0};
    if (last == -1) m_pNodes[m_CurrentNode].firstChild = node;
    else m_pNodes[last].nextSibling = node;
    return node;
}

void CProfiler::Push(int type, int id)
{
    const uint64_t t0 = Now();
    if (id < 0) ZTAssertFailed("_id>=0", __FILE__, __LINE__);
    const bool inRange = (type == ePRF_Script && id < m_ScriptCount) || (type == ePRF_Function && id < m_FuncCount) ||
                         (type == ePRF_Engine && id < ePRF_TagCount);
    if (!inRange || id < 0) {
        ZTAssertFailed("(_type == TYPE_SCRIPT && _id < m_scriptCount ) || ( _type == TYPE_FUNCTION && _id < "
                       "m_funcCount ) || (_type == TYPE_ENGINE && _id < ePRF_TagCount )",
                       __FILE__, __LINE__);
        return;
    }
    const int32_t node = FindOrAddChild(uint32_t(type) << 28 | uint32_t(id));
    m_CurrentNode = node;
    if (m_StackCount >= m_StackCapacity) {
        m_StackCapacity += 10;
        m_pStack = static_cast<Call*>(std::realloc(m_pStack, sizeof(Call) * size_t(m_StackCapacity)));
    }
    m_pStack[m_StackCount++] = {type, id, node, t0 - m_Overhead};
    m_Overhead += Now() - t0;
}

void CProfiler::Pop()
{
    const uint64_t now = Now();
    if (m_StackCount <= 0) {
        ZTAssertFailed("pNode != NULL", __FILE__, __LINE__);
        return;
    }
    const Call call = m_pStack[--m_StackCount];
    const uint32_t elapsed = uint32_t(now - call.start - m_Overhead);
    ProfileNode& node = m_pNodes[call.node];
    ++node.calls;
    node.totalTime += elapsed;
    node.frameTime += int32_t(elapsed);
    m_CurrentNode = m_StackCount > 0 ? m_pStack[m_StackCount - 1].node : 0;
}

// The interpreter's and the object model's way into the call tree: they name
// these weakly and push only while g_bProfile is set.
void Profiler_Push(int type, int id) { g_Profiler.Push(type, id); }
void Profiler_Pop() { g_Profiler.Pop(); }
