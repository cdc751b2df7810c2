// Allocations that fail on demand, for tests of what code does when memory
// runs out: a ceiling on the memory the process may still take, in a copy of
// the test program whose allocator answers a request it cannot serve with
// null (the sanitizer would otherwise stop the program).
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/MemoryManager.h"
#include "support/own_process.h"

namespace test_support {

// InOwnProcess, in a copy whose failed allocations return null.
inline bool InOwnProcessWhereAllocationsMayFail()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string value = options != nullptr ? options : "";
    if (!value.empty()) value += ":";
    return InOwnProcess({"ASAN_OPTIONS=" + value + "allocator_may_return_null=1"});
}

// While it lives the process may take at most about `bytes` more data memory
// (blocks the memory manager kept after their release go back first: they
// would serve requests past the ceiling).
class MemoryCeiling {
public:
    explicit MemoryCeiling(size_t bytes)
    {
        MemoryManager::GiveBackKeptBlocks(0);
        getrlimit(RLIMIT_DATA, &m_saved);
        rlimit ceiling = m_saved;
        ceiling.rlim_cur = DataInUse() + bytes;
        setrlimit(RLIMIT_DATA, &ceiling);
    }
    ~MemoryCeiling() { setrlimit(RLIMIT_DATA, &m_saved); }
    MemoryCeiling(const MemoryCeiling&) = delete;
    MemoryCeiling& operator=(const MemoryCeiling&) = delete;

private:
    // The process's data memory now, in bytes.
    static rlim_t DataInUse()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmData:", 0) == 0) return rlim_t(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
        return 0;
    }

    rlimit m_saved{};
};

}  // namespace test_support
