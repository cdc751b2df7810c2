// Program entry: the start-up sequence of the shell and its frame timer,
// without a window until the shell and graphics units exist. A relaunch
// request runs the program again with the relaunch arguments.
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/RefString.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "macos/FrameTimer.h"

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

}  // namespace

int main(int argc, char** argv)
{
    // The platform start-up switches the memory manager's pools on before the runner starts.
    MemoryManager::Init();
    const std::string line = JoinArguments(argc, argv);
    ProcessCommandLine(line.c_str());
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
