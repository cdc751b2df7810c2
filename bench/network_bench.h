// What the networking benchmarks share: calls of built-ins by name, the
// set-up they need, and a pump that waits for queued network events.
#pragma once

#include <poll.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Run/Run_Async.h"
#include "bench_support.h"

namespace network_bench {

// A built-in is found by name once per name, as a compiled script calls it
// by its index: the lookup is no part of what the benchmarks measure.
inline double Call(const char* name, std::vector<ZTRValue> args)
{
    static std::map<std::string, int, std::less<>> s_found;
    auto found = s_found.find(std::string_view(name));
    if (found == s_found.end()) {
        int index = -1;
        Code_Function_Find(name, &index);
        found = s_found.emplace(name, index).first;
    }
    const int id = found->second;
    ZTRValue result;
    result.kind = VALUE_UNDEFINED;
    the_functions[id].f_routine(result, nullptr, nullptr, int(args.size()), args.data());
    return result.val;
}

inline ZTRValue Str(const char* text)
{
    ZTRValue v;
    v.kind = VALUE_UNDEFINED;
    ZTCreateString(&v, text);
    return v;
}

inline void Setup()
{
    bench::InitOnce([] {
        InitDataStructuresFunctions();
        InitBufferFunctions();
        InitNetworkingFunctions();
    });
}

// Destroys a run's sockets and frees its buffer, then delivers what closing them queued.
inline void CloseRun(std::initializer_list<double> sockets, double buffer)
{
    for (double socket : sockets) Call("network_destroy", {ZTRValue(socket)});
    FreeIBuffer(int(buffer));
    HandleAsyncEvents();
}

// Waits at most a millisecond for input on any socket of the pool: a pump
// that has nothing to do sleeps, as the plain twins sleep in their reads,
// rather than spend the time it waits as work.
inline void WaitForInput()
{
    pollfd ready[kMaxSockets];
    nfds_t count = 0;
    for (const SSocketSlot& slot : g_SocketPool) {
        if (!slot.m_bInUse) continue;
        const ztSocket* socket = slot.m_pSocket != nullptr ? slot.m_pSocket
                                 : slot.m_pServer != nullptr ? slot.m_pServer->m_pSocket
                                                             : nullptr;
        if (socket != nullptr && socket->m_socket >= 0) ready[count++] = pollfd{socket->m_socket, POLLIN, 0};
    }
    poll(ready, count, 1);
}

// Pumps until count network events are queued, then delivers and frees them.
inline void PumpEvents(int count)
{
    for (int spins = 0; spins < 10000000; ++spins) {
        ProcessNetworking();
        int queued = 0;
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c != nullptr; c = c->m_pNext) ++queued;
        if (queued >= count) break;
        WaitForInput();
    }
    HandleAsyncEvents();
}

}  // namespace network_bench
