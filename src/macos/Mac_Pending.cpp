// Placeholders for units not built yet (see Mac_Pending.h), and for the
// shell's own parts that other work builds: the download mode and the
// in-window message window.
#include "macos/Mac_Pending.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Exception.h"
#include "host/host_messagebox.h"
#include "macos/Mac_RunnerAppDelegate.h"

#define PENDING __attribute__((weak))

PENDING int32_t g_WindowWidth = 0;
PENDING int32_t g_WindowHeight = 0;

PENDING int32_t g_MajorVersion = 1;
PENDING int32_t g_MinorVersion = 0;
PENDING int32_t g_BuildVersion = 0;

PENDING uint8_t g_OSPauseEventRaised = 0;

// The download mode is not built: without a game file the program says so
// and ends through the runner's end.
void Mac_RunnerAppDelegate::performDownloadStep(int32_t)
{
    Host_ShowMessageBox("", "Unable to find game!!: no game file");
    if (g_ZTExitStatus == 0) g_ZTExitStatus = 1;
    enterState(kStateEnding);
}
