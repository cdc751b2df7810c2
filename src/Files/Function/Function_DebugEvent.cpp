// debug_event: one diagnostic entry point that takes a command word, sets the
// runtime's diagnostic switches and reports memory use and resource counts.
#include <cstring>

#include "Files/Debug/Debugger.h"
#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Time/Time_Source.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/MemoryManager.h"

// A script's command word is matched by prefix against the rows of kCommands, and the first row
// that fits runs its action with the result struct and the quiet flag. Some actions flip global
// switches that other parts of the runtime read, while others fill the struct with numbers.
// Resource counts come from the table of kinds, so a new kind needs a row there and no new code in
// the report. The switches keep their values after the call; this one is set by BreakOnError, and
// no command clears it.
bool g_ForceBreakOnError = false;

namespace {

using TableCount = int (*)(int& highest, int& allocated);
using PlainCount = int (*)();

// Passes the addresses of its reference parameters on, so that a counter taking pointers fits the
// TableCount signature.
int ParticleSystemCount(int& highest, int& allocated) { return CountParticleSystems(&highest, &allocated); }
int ParticleTypeCount(int& highest, int& allocated) { return CountParticleTypes(&highest, &allocated); }
int ParticleEmitterCount() { return activeParticleEmitters; }

// One counted kind: the prefix of its struct members, its console line, and
// the owner's count (with highest index and table length, or the live count alone).
struct ResourceKind {
    const char* member;
    const char* line;
    // Each row sets one of table and plain and leaves the other null. The report tests table and
    // otherwise calls plain unchecked, so a row with neither would call through a null pointer.
    TableCount table;
    PlainCount plain;
};

// Row order is the order of both the struct members and the console lines. Every line is used as a
// format string with a single int, so it must hold exactly one %d.
const ResourceKind kResourceKinds[] = {
    {"list", "DS Lists: %d\n", CountDsListEntries, nullptr},
    {"map", "DS Maps: %d\n", CountDsMapEntries, nullptr},
    {"queue", "DS Queues: %d\n", CountDsQueueEntries, nullptr},
    {"grid", "DS Grids: %d\n", CountDsGridEntries, nullptr},
    {"priority", "DS Priority: %d\n", CountDsPrioEntries, nullptr},
    {"stack", "DS Stacks: %d\n", CountDsStackEntries, nullptr},
    {"mpGrid", "MP Grids: %d\n", CountMpGridEntries, nullptr},
    {"buffer", "Buffers: %d\n", CountBuffers, nullptr},
    {"surface", "Surfaces: %d\n", nullptr, GR_Surface_Count},
    {"audioEmitter", "Audio Emitters: %d\n", CountAudioEmitters, nullptr},
    {"partSystem", "Particle Systems: %d\n", ParticleSystemCount, nullptr},
    {"partEmitter", "Particle Emitters: %d\n", nullptr, ParticleEmitterCount},
    {"partType", "Particle Types: %d\n", ParticleTypeCount, nullptr},
    {"timeSource", "Time Sources: %d\n", nullptr, CountTimeSources},
    {"sprite", "Sprites: %d\n", nullptr, CountSprites},
    {"path", "Paths: %d\n", nullptr, CountPaths},
    {"font", "Fonts: %d\n", nullptr, CountFonts},
    {"room", "Rooms: %d\n", nullptr, CountRooms},
    {"timeline", "Timelines: %d\n", nullptr, CountTimelines},
};

void AddCount(ZTObjectBase* report, const char* member, const char* suffix, int value)
{
    // The longest name built from the table is audioEmitterArrayAllocatedSize, 30 characters plus
    // the terminator. A longer one would be cut at 63 characters rather than overrun the buffer.
    char name[64];
    std::snprintf(name, sizeof name, "%s%s", member, suffix);
    report->Add(name, static_cast<long long>(value), 0);
}

void ReportResourceCounts(ZTObjectBase* report, bool quiet)
{
    constexpr int kKinds = sizeof kResourceKinds / sizeof kResourceKinds[0];
    // The counts are kept so that the console lines, written after the struct is filled, show the
    // same numbers without counting twice.
    int live[kKinds];
    for (int i = 0; i < kKinds; ++i) {
        const ResourceKind& kind = kResourceKinds[i];
        if (kind.table != nullptr) {
            // These starting values are what the struct shows if a counter leaves its outputs
            // unwritten: no highest index and no allocated slots.
            int highest = -1;
            int allocated = 0;
            live[i] = kind.table(highest, allocated);
            AddCount(report, kind.member, "Count", live[i]);
            AddCount(report, kind.member, "MaxIndex", highest);
            AddCount(report, kind.member, "ArrayAllocatedSize", allocated);
        } else {
            live[i] = kind.plain();
            AddCount(report, kind.member, "Count", live[i]);
        }
    }
    // Quiet silences the console only; the struct members have already been added by now.
    if (!quiet) {
        dbg_csol->Output("Resource Counts\n");
        for (int i = 0; i < kKinds; ++i) dbg_csol->Output(kResourceKinds[i].line, live[i]);
    }
    // Without a current room there is neither an instanceCount member nor an Instances line, so a
    // reader of the struct must allow for its absence.
    if (Run_Room != nullptr) {
        const int instances = Run_Room->m_Active.m_Count;
        report->Add("instanceCount", static_cast<long long>(instances), 0);
        if (!quiet) dbg_csol->Output("Instances: %d\n", instances);
    }
}

void CheckGLError(const char* command)
{
    // The entry point is a loaded pointer and may be null, which counts as no error. Reading an
    // OpenGL error also clears it, so a second check does not show the same one again.
    const uint32_t error = gl.GetError != nullptr ? gl.GetError() : zgl::NO_ERROR;
    // The whole command is printed, not just the keyword, so text after the prefix labels the
    // line: CheckGLErrorAfterDraw matches on its first 12 characters and appears in full.
    if (error != zgl::NO_ERROR) dbg_csol->Output("OpenGL Error Check: %s: 0x%04X\n", command, error);
}

// A command matches a keyword when it begins with the keyword's first n characters.
struct Command {
    const char* keyword;
    // May be shorter than the keyword: DumpMemory compares 6 characters, so DumpMe is enough. It
    // must still tell neighbours apart, as VMTraceOn does with 9, where VMTraceOff differs in the
    // ninth.
    size_t n;
    void (*act)(const char* command, ZTObjectBase* report, bool quiet);
};

const Command kCommands[] = {
    {"DumpMemory", 6,
     [](const char*, ZTObjectBase* report, bool quiet) { MemoryManager::DumpMemory(AddEntryToStruct, report, quiet); }},
    {"CheckGLError", 12, [](const char* command, ZTObjectBase*, bool) { CheckGLError(command); }},
    {"gg_callback", 11, [](const char*, ZTObjectBase*, bool) {}},
    {"VMTraceOn", 9, [](const char*, ZTObjectBase*, bool) { g_fVMDebug = true; }},
    {"VMTraceOff", 10, [](const char*, ZTObjectBase*, bool) { g_fVMDebug = false; }},
    {"VMBadRefsIgnore", 15, [](const char*, ZTObjectBase*, bool) { g_fJSIgnoreBadRefs = true; }},
    {"VMBadRefsCrash", 14, [](const char*, ZTObjectBase*, bool) { g_fJSIgnoreBadRefs = false; }},
    {"MultithreadGCOn", 15, [](const char*, ZTObjectBase*, bool) { g_TargetMultithreadedGC = true; }},
    {"MultithreadGCOff", 15, [](const char*, ZTObjectBase*, bool) { g_TargetMultithreadedGC = false; }},
    {"OutputDebugOn", 13, [](const char*, ZTObjectBase*, bool) { g_OutputDebugOutput = true; }},
    {"OutputDebugOff", 14, [](const char*, ZTObjectBase*, bool) { g_OutputDebugOutput = false; }},
    {"BreakOnError", 12, [](const char*, ZTObjectBase*, bool) { g_ForceBreakOnError = true; }},
    {"ResourceCounts", 14, [](const char*, ZTObjectBase* report, bool quiet) { ReportResourceCounts(report, quiet); }},
    {"GetUsedMem", 10, [](const char*, ZTObjectBase* report, bool) { report->Add("usedMem", -1LL, 0); }},
};

}  // namespace

// Has the callback shape that DumpMemory is given, which is why the struct arrives as an untyped
// pointer. A null report drops the entry, and values of 2^63 or more turn negative in the signed
// member.
void AddEntryToStruct(void* report, const char* name, unsigned long long value)
{
    if (report == nullptr) return;
    static_cast<ZTObjectBase*>(report)->Add(name, static_cast<long long>(value), 0);
}

void F_DebugEvent(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc < 1) {
        ZTError("debug_event() - requires a command argument");
        return;
    }
    const char* command = ZTGetString(args, 0);
    // The command goes in as an argument to "%s", so percent signs in script text are not taken as
    // format codes.
    memLogEvent("%s", command);
    // Made before the lookup, so switch commands and unknown words also get a struct, one to which
    // no action has added members.
    ZTObjectBase* report = Result_NewGenericObject(result, self, other);
    // The second argument is read only when exactly two are passed; with any other count the
    // console output stays on.
    const bool quiet = argc == 2 && ZTGetBool(args, 1);
    for (const Command& c : kCommands) {
        // The comparison is case-sensitive and ignores whatever follows the first n characters.
        if (std::strncmp(command, c.keyword, c.n) != 0) continue;
        c.act(command, report, quiet);
        break;
    }
    if (g_isVarnel && !g_DebugBuild) Debug_AddTag(eTagName_User, "%s", command);
}
