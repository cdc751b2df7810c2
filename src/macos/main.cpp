// Program entry: the start-up sequence of the shell and its frame timer,
// without a window until the shell and graphics units exist. A relaunch
// request runs the program again with the relaunch arguments.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/RefString.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "macos/FrameTimer.h"
#include "macos/Mac_Paths.h"

namespace {

// The command line as one text, each argument quoted, for ProcessCommandLine.
// Arguments that hold a quote are dropped: the tokeniser cannot keep them whole.
std::string JoinArguments(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg(argv[i]);
        if (arg.find('"') != std::string::npos) {
            std::fprintf(stderr, "Ignoring an argument that holds a quote: %s\n", arg.c_str());
            continue;
        }
        if (!line.empty()) line += ' ';
        line += '"' + arg + '"';
    }
    return line;
}

// Without "-game" the game is the one the bundle carries, when it carries one.
void ChooseGame()
{
    if (g_pGameName != nullptr && g_pGameName[0] != '\0') return;
    const std::string bundled =
        std::filesystem::path(Runner_BundleFolder() + "/game.ios").lexically_normal().string();
    std::error_code error;
    if (!std::filesystem::is_regular_file(bundled, error)) return;
    ZTFree(g_pGameName);
    g_pGameName = ZTStrDup(bundled.c_str());
    g_InitFilePathBuffer = false;
}

// An interrupt or a termination request ends the game the way closing its
// window does: at the next tick, through the runner's own end.
void QuitOnSignal(int) { FrameTimer_RequestQuit(); }

void InstallQuitSignals()
{
    struct sigaction action = {};
    action.sa_handler = QuitOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    // The platform start-up switches the memory manager's pools on before the runner starts.
    MemoryManager::Init();
    const std::string line = JoinArguments(argc, argv);
    ProcessCommandLine(line.c_str());
    ChooseGame();
    InstallQuitSignals();
    Init();
    BeginToEnd();
    BeginToEnd();
    FrameTimer_Run();
    EndOfGame();
    Quit();
    RunGame();
    if (g_ReStart) {
        std::vector<std::string> args = RelaunchArguments();
        std::vector<char*> argvNew;
        argvNew.push_back(argv[0]);
        for (std::string& a : args) argvNew.push_back(a.data());
        argvNew.push_back(nullptr);
        ::execv("/proc/self/exe", argvNew.data());
        return 1;
    }
    return g_ZTExitStatus;
}
