// Linked into every test program: the memory manager's pools are switched on
// before any test runs, as the program's start-up does, so that values,
// strings, arrays and everything else under test live in pool blocks.
#include "Platform/MemoryManager.h"

namespace {

const bool s_poolsOn = [] {
    MemoryManager::Init();
    return true;
}();

}  // namespace
