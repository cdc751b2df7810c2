// Built-ins of platforms this runner does not target, and the empty action area.
#pragma once

#include "Files/Function/Function_Support.h"

ZT_BUILTIN(F_Zantor_Win8_NULL);
ZT_BUILTIN(F_Zantor_WinUWP_NULL);

// Binds each name of the other platforms to a stub that says so and gives 0,
// so script code that calls them still binds.
void InitMetroFunctions();
// Registers nothing.
void InitActionFunctions();
