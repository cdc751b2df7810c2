// Linked into every test program: the memory manager's pools are switched on
// before any test runs, as the program's start-up does, so that values,
// strings, arrays and everything else under test live in pool blocks.
//
// Test programs also run headless on the software renderer's legacy profile
// unless the environment already says otherwise, so a bare `ctest` or a test
// program started by hand behaves as under tools/test.sh. The software
// renderer always rasterises on the drawing thread: a test then costs the
// same on any number of cores, and a window kept open to the end (to keep
// the driver loaded for the leak check) keeps no rasteriser threads.
//
// A test program ends every thread it started before it exits: the leak
// check at exit stops each thread to scan it, which threads still running
// (or starting) make fragile on a busy machine. One left running fails the
// program, named.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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
    setenv("LP_NUM_THREADS", "0", 1);
    return true;
}();

const bool s_poolsOn = [] {
    MemoryManager::Init();
    return true;
}();

// The thread sanitizer keeps a thread of its own, named as the program, to the
// end: there the check of a quiet exit is left to the other builds.
#if !defined(__SANITIZE_THREAD__)
// The process's threads other than this one, as "name (id)".
std::string OtherThreads()
{
    std::string names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    const std::string self = std::to_string(gettid());
    while (const dirent* entry = readdir(tasks)) {
        const std::string id = entry->d_name;
        if (id[0] == '.' || id == self) continue;
        std::string name = "?";
        if (std::FILE* comm = std::fopen(("/proc/self/task/" + id + "/comm").c_str(), "r")) {
            char text[32] = {};
            if (std::fgets(text, sizeof text, comm) != nullptr) name = text;
            std::fclose(comm);
            while (!name.empty() && name.back() == '\n') name.pop_back();
        }
        names += (names.empty() ? "" : ", ") + name + " (" + id + ")";
    }
    closedir(tasks);
    return names;
}

// Registered before the runner's own statics are made, so it runs after they are gone.
void RequireQuietExit()
{
    // A thread joined a moment ago may still be on its way out of the process list.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::string left = OtherThreads();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = OtherThreads();
    }
    if (left.empty()) return;
    std::fprintf(stderr, "Threads still running at the test program's exit: %s\n", left.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

const bool s_quietExit = [] {
    std::atexit(RequireQuietExit);
    return true;
}();
#endif

}  // namespace
