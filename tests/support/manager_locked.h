// Holds the memory manager's lock for a scope, so that no other thread takes
// or returns a pool block while a test reads counters or pool lists around its
// own calls (the lock is recursive: the test's own calls still go through).
// Nothing inside may report through gtest: that allocates too.
#pragma once

#include "Platform/MemoryManager.h"

namespace test_support {

class ManagerLocked {
public:
    ManagerLocked() { g_MemoryMutex->Lock(); }
    ~ManagerLocked() { g_MemoryMutex->Unlock(); }
    ManagerLocked(const ManagerLocked&) = delete;
    ManagerLocked& operator=(const ManagerLocked&) = delete;
};

}  // namespace test_support
