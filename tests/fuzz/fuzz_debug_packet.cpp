// Feeds arbitrary debugger requests to ProcessDebugPacket over a connected
// socket pair: every count, length and offset a request names must be checked
// against the bytes that came; the replies are read and dropped.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Run/Run_Global.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 16)) return 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    static bool ready = false;
    if (!ready) VM::Init();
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
