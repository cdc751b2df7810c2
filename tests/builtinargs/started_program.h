// The program started in this process as the shell starts it: a game file
// written by the game data writer into a save area of its own, an OpenGL
// context when asked for (without one the runner draws nothing), then the
// runner's one-time initialisation and its two start-up passes, which
// register every built-in, load the game and enter its first room. The
// program starts once per process: the tests run it in a child process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Files/Code/RefString.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Run/Run_Main.h"
#include "gamedata/GameDataWriter.h"
#include "host/host_gl.h"
#include "support/temp_folder.h"

namespace builtinargs_test {

// False when no context could be made or the start-up failed.
inline bool StartProgram(gamedata::GameDataWriter& w, bool device)
{
    static TempFolder home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const std::vector<uint8_t> image = w.Build();
    home.Write("game.ios", std::string(image.begin(), image.end()));
    g_pGameName = ZTStrDup((home / "game.ios").c_str());
    if (device) {
#if defined(__SANITIZE_ADDRESS__)
        // The driver keeps blocks from its start-up for the life of the process.
        __lsan::ScopedDisabler driverStartUp;
#endif
        if (Host_GL_OpenWindow("builtins", 64, 64, false) == nullptr || !OpenGL_Init()) return false;
    }
    if (!Init()) return false;
    g_bGetResolution = true;
    BeginToEnd();
    BeginToEnd();
    return true;
}

}  // namespace builtinargs_test
