// Program entry: the process arguments and the bundle's information, then
// the application until the state machine has ended the runner. A relaunch
// request runs the program again with the relaunch arguments.
#include <unistd.h>

#include <string>
#include <vector>

#include "Files/Run/Run_Main.h"
#include "host/host_bundle.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"

int main(int argc, char** argv)
{
    g_argc = argc;
    g_argv = argv;
    Host_Bundle_Load(Host_ExecutablePath());
    const char* version = Host_Bundle_InfoString("CFBundleShortVersionString");
    global_bundleVersion = version != nullptr ? version : "";
    const char* identifier = Host_Bundle_Identifier();
    global_bundleIdentifier = identifier != nullptr ? identifier : "";
    g_pBundleVersion = global_bundleVersion.c_str();
    g_pBundleID = identifier != nullptr ? global_bundleIdentifier.c_str() : nullptr;

    const int status = ZTApplication::run(argc, argv);
    if (g_ReStart) {
        std::vector<std::string> args = RelaunchArguments();
        std::vector<char*> argvNew;
        argvNew.push_back(argv[0]);
        for (std::string& a : args) argvNew.push_back(a.data());
        argvNew.push_back(nullptr);
        ::execv("/proc/self/exe", argvNew.data());
        return 1;
    }
    return status;
}
