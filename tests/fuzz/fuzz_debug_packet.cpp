// Feeds arbitrary debugger requests to ProcessDebugPacket over a connected
// socket pair: every count, length and offset a request names must be checked
// against the bytes that came; the replies are read and dropped. A live array,
// a live struct and structures of five kinds stand, and in the address
// lists of the array and object commands the addresses 1 and 2 name that
// array and that struct, so that their dumps run as well as the refusals.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define PELLARY_LEAK_CHECK 1
#endif
#endif

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Run/Run_Global.h"

namespace {

constexpr uint32_t kObjects = 8;
constexpr uint32_t kArrays = 12;

RValue s_array;
ZTObjectBase* s_struct = nullptr;

void MakeLiveThings()
{
    SetUndefined(&s_array);
    RefDynamicArrayOfRValue* array = Result_NewArray(s_array);
    RValue one;
    MakeReal(&one, 1.0);
    AddRValueToArray(array, &one);
    s_struct = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    s_struct->Add("field", 2.0, 0);
    // A structure of each kind the engine makes without scripts, ids 0: list, map, stack, queue, grid.
    dsListAddDouble(dsListCreate(), 1.0);
    dsMapAddDouble(dsMapCreate(), "key", 1.0);
    ZTHVL_ds_stack_create();
    DsQueueCreate();
    ZTHVL_ds_grid_create(3, 2);
}

// Addresses 1 and 2 in the address lists become the live array and struct.
void NameLiveAddresses(std::vector<uint8_t>& request, uint32_t command)
{
    if (command != kObjects && command != kArrays) return;
    const size_t stride = command == kObjects ? 8 : 12;
    for (size_t at = 20; at + 8 <= request.size(); at += stride) {
        uint64_t address;
        std::memcpy(&address, request.data() + at, 8);
        if (address == 1) address = reinterpret_cast<uintptr_t>(s_array.pRefArray);
        else if (address == 2) address = reinterpret_cast<uintptr_t>(s_struct);
        std::memcpy(request.data() + at, &address, 8);
    }
}

// The end's leak check, run while the collector's slot table stands: what an
// input left to the collector (the statics a watch made) is in it, as a
// game's objects are until its last collection. Run later, after the table's
// own destructor, the check would name them lost.
void CheckLeaksWhileTheSlotTableStands()
{
#if defined(PELLARY_LEAK_CHECK)
    __lsan_do_leak_check();
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 16)) return 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    static bool ready = false;
    if (!ready) {
        VM::Init();
        MakeLiveThings();
        // A watch that never ends is stopped by the game's own bound, at a
        // smaller share here: such an input then takes milliseconds, not seconds.
        g_VMSnippetInstructionLimit = 100000;
        // Registered after the program's statics were made, so it runs before they go.
        std::atexit(CheckLeaksWhileTheSlotTableStands);
    }
    ready = true;
    {
        DbgSocket socket(ends[0], eSocketType_tcp, true);
        socket.m_pDebugBuffer = new Buffer_Standard(4096, eBuffer_Format_Grow, 1);
        // The input after its first word is the command data; the header is made whole.
        std::vector<uint8_t> request(16 + size - 4);
        const uint32_t header[4] = {0xBE11C0DEu, 44, uint32_t(request.size()), 0};
        std::memcpy(request.data(), header, 16);
        std::memcpy(request.data() + 12, data, 4);
        std::memcpy(request.data() + 16, data + 4, size - 4);
        // Commands that would end or restart the game are passed over.
        uint32_t command;
        std::memcpy(&command, data, 4);
        NameLiveAddresses(request, command);
        if (command != 14) {
            auto* reply = static_cast<Buffer_Standard*>(socket.m_pDebugBuffer);
            ProcessDebugPacket(&socket, reply, reinterpret_cast<SNetwork_Packet*>(request.data()), int(request.size()));
        }
        char drain[65536];
        while (recv(ends[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
    close(ends[1]);
    VM::ResetBreakpoints();
    Run_Paused = false;
    g_DebugStepType = -1;
    g_bKillDebugServer = false;
    return 0;
}
