// Placeholders for units not built yet (see Mac_Pending.h).
#include "macos/Mac_Pending.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Exception.h"
#include "host/host_messagebox.h"
#include "macos/Mac_RunnerAppDelegate.h"

// A weak definition gives way at link time to an ordinary one of the same name, instead of
// clashing as a duplicate symbol.
#define PENDING __attribute__((weak))

PENDING int32_t g_WindowWidth = 0;
PENDING int32_t g_WindowHeight = 0;

PENDING int32_t g_MajorVersion = 1;
PENDING int32_t g_MinorVersion = 0;
PENDING int32_t g_BuildVersion = 0;

