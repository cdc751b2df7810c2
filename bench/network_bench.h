// What the networking benchmarks share: calls of built-ins by name, the
// set-up they need, and a pump that waits for queued network events.
#pragma once

#include <functional>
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
#include "Files/Run/Run_Async.h"
#include "Platform/MemoryManager.h"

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
    static const bool s_done = [] {
        MemoryManager::Init();
        InitDataStructuresFunctions();
        InitBufferFunctions();
        InitNetworkingFunctions();
        return true;
    }();
    (void)s_done;
}

// Pumps until count network events are queued, then delivers and frees them.
inline void PumpEvents(int count)
{
    for (int spins = 0; spins < 10000000; ++spins) {
        ProcessNetworking();
        int queued = 0;
        for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c != nullptr; c = c->m_pNext) ++queued;
        if (queued >= count) break;
    }
    HandleAsyncEvents();
}

}  // namespace network_bench
