// Linked into every test program: the memory manager's pools are switched on
// before any test runs, as the program's start-up does, so that values,
// strings, arrays and everything else under test live in pool blocks.
//
// Test programs also run headless on the software renderer's legacy profile
// unless the environment already says otherwise, so a bare `ctest` or a test
// program started by hand behaves as under tools/test.sh.
#include <cstdlib>

#include "Platform/MemoryManager.h"

namespace {

const bool s_headless = [] {
    static const char* const kDefaults[][2] = {
        {"SDL_VIDEODRIVER", "offscreen"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"MESA_GL_VERSION_OVERRIDE", "2.1"},
        {"MESA_GLSL_VERSION_OVERRIDE", "120"},
    };
    for (const auto& kv : kDefaults) setenv(kv[0], kv[1], 0);
    return true;
}();

const bool s_poolsOn = [] {
    MemoryManager::Init();
    return true;
}();

}  // namespace
