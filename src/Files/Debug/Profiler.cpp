/*
 * Times calls and writes where a game's frame time goes, either into a text dump or into a buffer
 * for the debugger. Push and Pop bracket each call and grow a tree in which a node stands for one
 * call path, while a stack holds the calls still open. BeginFrame must come before a frame's
 * pushes, as it raises g_bProfile and empties that stack; EndFrame adds up the frame and, by the
 * mode chosen in Init, records a per-frame graph or dumps at an interval. The profiler's own cost
 * in Push is gathered in m_Overhead and taken out of the measured times.
 */
#include "Files/Debug/Profiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"

CProfiler g_Profiler;
// The gate that callers test before they push. BeginFrame alone raises it here, so profiling
// starts on a frame boundary, while Pause and Enable can lower it at once.
bool g_bProfile = false;
// Microseconds of profiler overhead gathered up to the latest profiled BeginFrame.
int64_t g_ProfileCodeTime = 0;

namespace {

constexpr int32_t kFirstNodes = 128;
// Counted in 32-bit words, not bytes; ReserveGraph only ever doubles it.
constexpr int32_t kStackStep = 10;
constexpr int32_t kFirstGraph = 32768;
// Type x 100,000 + id names a node to the debugger.
constexpr uint32_t kTypeScale = 100000;
constexpr int kDumpLine = 1022;

// Indexed by engine id, so the order must follow the ePRF_ enumeration. A missing entry at the end
// would compile and leave a null name.
const char* const kEngineNames[ePRF_TagCount] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush",
    "SpriteDraw", "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process",
    "RoomSpeedSync", "DoAStep", "RoundTrip", "ProfileCode", "TickDebugger",
    "Start_Frame", "End_Frame",
};

const char* const kPlatformNames[] = {
    "Win32", "MacOSX", "PSP", "iOS", "Android", "Symbian", "Linux", "WindowsPhone", "Tizen", "Windows8Native",
    "WiiU", "3DS", "PSVita", "BB10", "PS4", "XboxOne", "PS3", "Xbox360", "Windows UWP",
};
// An index into kPlatformNames; 1 gives "MacOSX" in the dump's first line.
constexpr int kPlatformCode = 1;

// Microseconds: the totals are divided by 1000 for milliseconds, and the dump interval counts
// 1,000,000 to the second.
uint64_t Now() { return uint64_t(Timing_Time()); }

// Node keys hold the type in the top 4 bits and the id in the low 28. Type 2 with id 37 is
// 0x20000025 in the tree and 200037 here.
uint32_t DebuggerKey(uint32_t key) { return (key & 0x0FFFFFFFu) + (key >> 28) * kTypeScale; }

void Put32(Buffer_Standard* out, uint32_t value) { out->Write(&value, 4, 1); }
void ProfilerPutF32(Buffer_Standard* out, float value) { out->Write(&value, 4, 1); }

// One dump line, cut to the line limit and ended by a line feed.
void DumpLine(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DumpLine(FILE* file, const char* format, ...)
{
    char line[kDumpLine];
    va_list args;
    va_start(args, format);
    // The limit of 1021 includes the terminator, so at most 1020 characters are kept; a longer
    // line is cut but still gets its line feed.
    std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    std::fputs(line, file);
    std::fputc('\n', file);
}

}  // namespace

CProfiler::CProfiler() = default;

CProfiler::~CProfiler() { Clean(); }

// Starts an empty tree in the existing array, allocating it only the first time. Older nodes are
// not cleared, just overwritten as slots are handed out again, so no node index may be kept across
// this call.
void CProfiler::MakeRoot()
{
    if (m_pNodes == nullptr) {
        m_NodeCapacity = kFirstNodes;
        m_pNodes = static_cast<ProfileNode*>(std::calloc(size_t(m_NodeCapacity), sizeof(ProfileNode)));
    }
    m_pNodes[0] = {0, 0, 0, 0, -1, -1, 0};
    m_NodeCount = 1;
    m_CurrentNode = 0;
}

// Finds the key among the current node's children or appends it as the last one, so siblings stay
// in the order of their first call. The same function under two callers gets two nodes, and a
// recursive call gets a node below its own.
int32_t CProfiler::FindOrAddChild(uint32_t key)
{
    if (m_NodeCount == 0) MakeRoot();
    int32_t last = -1;
    for (int32_t i = m_pNodes[m_CurrentNode].firstChild; i != -1; i = m_pNodes[i].nextSibling) {
        if (m_pNodes[i].key == key) return i;
        last = i;
    }
    // Grows one slot early: at 127 nodes of 128 the array doubles to 256. The realloc may move it,
    // which is why nodes link by index and no ProfileNode reference may be held across this
    // method.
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

// A non-empty file name selects dump mode, which is enabled at once; without one the profiler
// waits for Enable. May be called again: the node, stack and graph arrays are reused and the old
// path is freed.
void CProfiler::Init(const char* dumpFile, int intervalSeconds)
{
    const bool toFile = dumpFile != nullptr && dumpFile[0] != '\0';
    m_Initialised = true;
    m_Enabled = m_Paused = m_InFrame = false;
    m_DumpToFile = toFile;
    m_UseGraphBuffer = !toFile && !g_isVarnel;
    m_FrameCount = 0;
    m_TotalFrameTime = m_TotalFramePeriod = m_TotalStepTime = m_LastStepTime = 0;
    m_FrameStart = m_StepStart = m_LastDumpTime = 0;
    m_Overhead = 0;
    // Push checks ids against these two counts, so functions and scripts must be registered before
    // Init; ids added later are refused.
    m_FuncCount = the_numb;
    m_ScriptCount = g_nZTCode;
    // 0 turns the timed dumps off and leaves only those asked for through ProfileDump.
    m_DumpInterval = toFile ? intervalSeconds : 0;
    m_StackCount = 0;
    if (m_pStack == nullptr) {
        m_StackCapacity = kStackStep;
        m_pStack = static_cast<Call*>(std::malloc(sizeof(Call) * size_t(m_StackCapacity)));
    }
    MakeRoot();
    g_bProfile = false;
    m_GraphFill = 0;
    if (m_UseGraphBuffer && m_pGraph == nullptr) {
        m_GraphSize = kFirstGraph;
        m_pGraph = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(m_GraphSize)));
    }
    std::free(m_pDumpFile);
    m_pDumpFile = nullptr;
    if (toFile) {
        m_Enabled = true;
        // A bare name goes to the save path, or is used as it stands when that comes back empty. A
        // name with a slash is taken as given.
        if (std::strchr(dumpFile, '/') == nullptr) {
            const std::string path = LoadSave::SavePath(dumpFile);
            m_pDumpFile = strdup(path.empty() ? dumpFile : path.c_str());
        } else {
            m_pDumpFile = strdup(dumpFile);
        }
    }
}

void CProfiler::BeginFrame()
{
    if (m_Enabled) g_bProfile = !m_Paused;
    if (m_Enabled && !m_Paused) {
        m_InFrame = true;
        g_ProfileCodeTime = int64_t(m_Overhead);
        m_Overhead = 0;
        // Entries whose Pop never came, as when a pause lowered g_bProfile inside a call, are
        // dropped here; otherwise they would become the parents of this frame's calls.
        m_StackCount = 0;
        m_CurrentNode = 0;
        const uint64_t now = Now();
        // The period runs from start to start and so includes the time between frames. The first
        // profiled frame has no predecessor and adds nothing.
        if (m_FrameStart != 0) m_TotalFramePeriod += now - m_FrameStart;
        m_FrameStart = now;
    } else {
        g_bProfile = false;
        // Forgets the last start, so that the length of a pause is not counted as one long period
        // when profiling resumes.
        m_FrameStart = 0;
    }
}

// Opens a call below the current node and makes its node current. An id outside the counts taken
// in Init raises an assertion and opens nothing.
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
        m_StackCapacity += kStackStep;
        m_pStack = static_cast<Call*>(std::realloc(m_pStack, sizeof(Call) * size_t(m_StackCapacity)));
    }
    // The start is stored less the overhead so far, before this push adds its own cost. Pop
    // subtracts the overhead as it stands then, which removes just what was added in between. With
    // t0 = 1000 and overhead 50 the start is 950; if overhead reaches 55 and Pop comes at 1105,
    // the result is 1105 - 950 - 55 = 100.
    m_pStack[m_StackCount++] = {type, id, node, t0 - m_Overhead};
    m_Overhead += Now() - t0;
}

// Closes the innermost call and books its time, callees included, then returns to the caller's
// node, or to the root when nothing is left open.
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

// Books a time measured elsewhere as one call below the current node. It uses no stack entry, so
// it needs no Pop, and later pushes still go under the same parent.
void CProfiler::AddNodeDirect(int type, int id, unsigned int time)
{
    if (!g_bProfile) return;
    const uint32_t key = uint32_t(type) << 28 | (uint32_t(id) & 0x0FFFFFFFu);
    const int32_t saved = m_CurrentNode;
    const int32_t node = FindOrAddChild(key);
    m_CurrentNode = saved;
    ++m_pNodes[node].calls;
    m_pNodes[node].totalTime += time;
    m_pNodes[node].frameTime += int32_t(time);
}

void CProfiler::BeginStep()
{
    // Taken before the Push and less the overhead, as for a call, so EndStep can subtract the
    // later overhead and leave out the cost of all pushes in the step.
    m_StepStart = Now() - m_Overhead;
    m_LastStepTime = 0;
    Push(ePRF_Engine, ePRF_DoAStep);
}

void CProfiler::EndStep()
{
    // Expects the step's own entry on top of the stack, so every call opened during the step must
    // be closed by now.
    Pop();
    m_LastStepTime = Now() - m_Overhead - m_StepStart;
    m_TotalStepTime += m_LastStepTime;
}

// Makes room for count more words by doubling the size. On false the old buffer and its contents
// remain, and the caller leaves the frame out of the graph.
bool CProfiler::ReserveGraph(int64_t count)
{
    int64_t size = m_GraphSize > 0 ? m_GraphSize : kFirstGraph;
    while (m_GraphFill + count > size) size *= 2;
    // Keeps the byte size within a signed 32-bit integer. Doubling from 32,768 words, the largest
    // size accepted is 268,435,456 words, or 1 GiB.
    if (size > INT32_MAX / int64_t(sizeof(uint32_t))) return false;
    if (size != m_GraphSize || m_pGraph == nullptr) {
        auto* grown = static_cast<uint32_t*>(std::realloc(m_pGraph, sizeof(uint32_t) * size_t(size)));
        if (grown == nullptr) return false;
        m_pGraph = grown;
        m_GraphSize = int32_t(size);
    }
    return true;
}

void CProfiler::EndFrame()
{
    // Cleared before the gate is tested, so a frame in which profiling was paused still counts as
    // closed and WriteProfileData is not held back.
    m_InFrame = false;
    if (!g_bProfile) return;
    ++m_FrameCount;
    const uint64_t now = Now();
    const uint64_t frameTime = now - m_FrameStart - m_Overhead;
    m_TotalFrameTime += frameTime;
    // Three header words and three for each node: a tree of 4 nodes needs 15.
    if (m_UseGraphBuffer && ReserveGraph(3 + 3 * int64_t(m_NodeCount))) {
        uint32_t* out = m_pGraph + m_GraphFill;
        *out++ = uint32_t(frameTime);
        *out++ = uint32_t(m_LastStepTime);
        *out++ = uint32_t(m_NodeCount);
        // A tree with only the root writes the header alone, with a node count of 1 and no records
        // after it.
        if (m_NodeCount >= 2) {
            for (int32_t i = 0; i < m_NodeCount; ++i) {
                ProfileNode& node = m_pNodes[i];
                *out++ = DebuggerKey(node.key);
                *out++ = uint32_t(node.frameTime);
                // Restarts the per-frame time for the next frame. The word after it packs both
                // links, 16 bits each, with -1 stored as 0xFFFF: next sibling 5 and no child gives
                // 0x0005FFFF.
                node.frameTime = 0;
                *out++ = uint32_t(node.nextSibling) << 16 | (uint32_t(node.firstChild) & 0xFFFFu);
            }
        }
        m_GraphFill = int32_t(out - m_pGraph);
    }
    if (m_DumpToFile && m_DumpInterval > 0) {
        // The first profiled frame only starts the clock. With an interval of 10, the first dump
        // comes at the first frame that ends more than 10,000,000 microseconds later. Dumps do not
        // reset the totals, so each one covers everything since they were last cleared.
        if (m_LastDumpTime == 0) m_LastDumpTime = now;
        if (now - m_LastDumpTime > uint64_t(m_DumpInterval) * 1000000u) {
            DumpProfileData();
            m_LastDumpTime = now;
        }
    }
}

void CProfiler::Pause(bool pause)
{
    // Lifting the pause only clears the flag; the gate opens again at the next BeginFrame, so no
    // frame is measured from its middle.
    m_Paused = pause;
    if (pause) g_bProfile = false;
}

void CProfiler::Enable(bool enable)
{
    m_Enabled = enable;
    if (!enable) g_bProfile = false;
}

// Empties the stack along with the tree, since open calls hold node indices that MakeRoot makes
// invalid. The graph buffer is left to WriteProfileData.
void CProfiler::ResetData()
{
    m_FrameCount = 0;
    m_TotalFrameTime = m_TotalFramePeriod = m_TotalStepTime = 0;
    m_StackCount = 0;
    MakeRoot();
}

// Hands the totals to the debugger and starts them afresh. The layout is the frame count, three
// times in milliseconds as floats, the node count and its records, then a flag and, if that is 1,
// the graph words. A frame count of 0 ends the data.
void CProfiler::WriteProfileData(Buffer_Standard* out)
{
    // Inside a frame calls are open: their nodes must outlive this read, so
    // the data waits for the next read.
    if (m_InFrame || m_FrameCount == 0) {
        Put32(out, 0);
        if (!m_InFrame) ResetData();
        return;
    }
    if (m_NodeCount == 0) MakeRoot();
    Put32(out, uint32_t(m_FrameCount));
    ProfilerPutF32(out, float(double(m_TotalFrameTime) / 1000.0));
    ProfilerPutF32(out, float(double(m_TotalStepTime) / 1000.0));
    ProfilerPutF32(out, float(double(m_TotalFramePeriod) / 1000.0));
    Put32(out, uint32_t(m_NodeCount));
    if (m_NodeCount >= 2) {
        for (int32_t i = 0; i < m_NodeCount; ++i) {
            const ProfileNode& node = m_pNodes[i];
            // Links are full 32-bit values here, with -1 as 0xFFFFFFFF, unlike the halved ones in
            // the graph. The total time keeps only its low 32 bits.
            const uint32_t record[5] = {DebuggerKey(node.key), uint32_t(node.calls), uint32_t(node.totalTime),
                                        uint32_t(node.firstChild), uint32_t(node.nextSibling)};
            out->Write(record, sizeof record, 1);
        }
    }
    if (m_UseGraphBuffer) {
        Put32(out, 1);
        // No word count precedes the graph; each frame in it carries its own node count.
        if (m_GraphFill > 0) out->Write(m_pGraph, int(sizeof(uint32_t)), m_GraphFill);
        m_GraphFill = 0;
    } else {
        Put32(out, 0);
    }
    ResetData();
}

const char* CProfiler::RowName(uint32_t key)
{
    // Shared by all engine rows: a returned engine name holds only until the next call, so it must
    // be printed or copied first.
    static char engine[64];
    const int type = int(key >> 28);
    const int id = int(key & 0x0FFFFFFFu);
    switch (type) {
    case ePRF_Script:
        return id < m_CodeNameCount && m_ppCodeNames[id] != nullptr ? m_ppCodeNames[id] : "<?>";
    case ePRF_Engine:
        std::snprintf(engine, sizeof engine, "[%s]", id < ePRF_TagCount ? kEngineNames[id] : "?");
        return engine;
    default:
        return id < the_numb && the_functions != nullptr && the_functions[id].f_name != nullptr ? the_functions[id].f_name
                                                                                                  : "<?>";
    }
}

void CProfiler::DumpProfileData()
{
    if (m_pDumpFile == nullptr) return;
    dbg_csol->Output("Dumping profile data to %s\n", m_pDumpFile);
    // The dump is written whole beside the file and then takes its place, so
    // the file is tried first, as it stands: one that cannot be opened for
    // writing stops the dump before anything is gathered. A file made only
    // for the try goes again when the dump fails.
    struct stat before;
    // lstat looks at a link itself, so a link whose target is gone still counts as existing and is
    // not removed after a failed dump.
    const bool existed = lstat(m_pDumpFile, &before) == 0;
    // Opened without O_TRUNC, so the last dump keeps its contents. O_NONBLOCK makes a pipe with no
    // reader fail at once instead of stalling the game.
    const int probe = open(m_pDumpFile, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (probe < 0) {
        dbg_csol->Output("...FAILED to open file\n");
        return;
    }
    close(probe);
    // Script names are gathered at the first dump and kept as copies until Clean. The zeroed table
    // leaves a null for a script without a name, which RowName prints as "<?>".
    if (m_ppCodeNames == nullptr && m_ScriptCount > 0) {
        m_CodeNameCount = m_ScriptCount;
        m_ppCodeNames = static_cast<char**>(std::calloc(size_t(m_CodeNameCount), sizeof(char*)));
        for (int32_t i = 0; i < m_CodeNameCount; ++i) {
            const char* name = nullptr;
            if (g_fZTC) {
                if (const ZTHVLFuncs* record = Code_CompiledRecord(i)) name = record->pName;
            } else {
                SCodeRecord record;
                if (Code_ReadRecord(i, record)) name = record.name;
            }
            if (name != nullptr) m_ppCodeNames[i] = strdup(name);
        }
    }

    struct Row {
        uint32_t key;
        uint64_t calls;
        uint64_t total;
    };
    // Merges the nodes of one function from all its call paths into one row, starting at 1 because
    // the root is no call. The stable sort puts the largest total first and keeps rows with equal
    // totals in the order they were met.
    std::vector<Row> rows;
    for (int32_t i = 1; i < m_NodeCount; ++i) {
        const ProfileNode& node = m_pNodes[i];
        auto same = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.key == node.key; });
        if (same == rows.end()) rows.push_back({node.key, node.calls, node.totalTime});
        else same->calls += node.calls, same->total += node.totalTime;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.total > b.total; });

    const char* game = g_pGameDisplayName != nullptr ? g_pGameDisplayName
                       : g_pGameProjectName != nullptr ? g_pGameProjectName : "";
    const int platforms = int(sizeof kPlatformNames / sizeof kPlatformNames[0]);
    const double frames = double(m_FrameCount);
    const double totalMs = double(m_TotalFrameTime) / 1000.0;
    // A dump that cannot be written whole leaves the last one as it was.
    bool opened = false;
    const bool written = LoadSave::_WriteFileWith(m_pDumpFile, [&](FILE* file) {
        opened = true;
        DumpLine(file, "%s (%s)", game, kPlatformCode < platforms ? kPlatformNames[kPlatformCode] : "?");
        DumpLine(file, "%-30s %d", "Frame Count:", m_FrameCount);
        DumpLine(file, "%-30s %d", "Frame total ms:", int(totalMs));
        DumpLine(file, "%-30s %.2f", "Average frame time(ms):", totalMs / frames);
        DumpLine(file, "%-30s %.2f", "Average step time(ms):", double(m_TotalStepTime) / 1000.0 / frames);
        DumpLine(file, "%s", "");
        DumpLine(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
        for (const Row& row : rows) {
            // Totals are in microseconds, hence the 0.001. A row with 30,000 over 60 frames and
            // 120 calls prints 0.500 per frame, 0.250 per call and 2.000 calls per frame.
            DumpLine(file, "%-50s %-12.3f %-12.3f %.3f", RowName(row.key), double(row.total) / frames * 0.001,
                     double(row.total) / double(row.calls) * 0.001, double(row.calls) / frames);
        }
        // DumpLine ignores its write results; the stream's error flag keeps any failure until this
        // one check.
        return std::ferror(file) == 0;
    });
    if (written) return;
    dbg_csol->Output(opened ? "...FAILED to write file\n" : "...FAILED to open file\n");
    if (!existed) unlink(m_pDumpFile);
}

void CProfiler::ProfileDump()
{
    if (m_Initialised && m_DumpToFile && m_pDumpFile != nullptr) DumpProfileData();
}

// Releases everything and zeroes the pointers and counts, so a later Init allocates anew and the
// destructor may run after Profiler_Clean without freeing twice.
void CProfiler::Clean()
{
    std::free(m_pNodes);
    std::free(m_pStack);
    std::free(m_pGraph);
    std::free(m_pDumpFile);
    for (int32_t i = 0; i < m_CodeNameCount; ++i) std::free(m_ppCodeNames[i]);
    std::free(m_ppCodeNames);
    m_pNodes = nullptr;
    m_pStack = nullptr;
    m_pGraph = nullptr;
    m_pDumpFile = nullptr;
    m_ppCodeNames = nullptr;
    m_NodeCount = m_NodeCapacity = m_StackCount = m_StackCapacity = m_CodeNameCount = 0;
    m_GraphSize = m_GraphFill = 0;
    m_CurrentNode = 0;
    m_Initialised = m_Enabled = false;
    g_bProfile = false;
}

void Profiler_Init(const char* file, int interval) { g_Profiler.Init(file, interval); }
void Profiler_BeginFrame() { g_Profiler.BeginFrame(); }
void Profiler_EndFrame() { g_Profiler.EndFrame(); }
void Profiler_BeginStep() { g_Profiler.BeginStep(); }
void Profiler_EndStep() { g_Profiler.EndStep(); }
void Profiler_Dump() { g_Profiler.ProfileDump(); }
void Profiler_Clean()
{
    if (g_Profiler.m_Initialised) g_Profiler.Clean();
}
// Takes effect at once, even inside a frame; calls still open then lose their timing if their Pop
// is skipped.
void Profiler_PauseForBreakpoint() { g_Profiler.Pause(true); }
void Debug_WriteProfileData(Buffer_Standard* out) { g_Profiler.WriteProfileData(out); }

// The interpreter's and the object model's way into the call tree: they push
// only while g_bProfile is set.
void Profiler_Push(int type, int id) { g_Profiler.Push(type, id); }
// Needs an open call pushed since the last BeginFrame; with none it raises an assertion and
// changes nothing.
void Profiler_Pop() { g_Profiler.Pop(); }
