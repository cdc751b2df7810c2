// What the shell uses of units that are not built yet. Their definitions in
// Mac_Pending.cpp are weak placeholders; the unit that takes one over
// deletes it from both files.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_Pending.h"

// --- rendering: the window's size as last set
extern int32_t g_WindowWidth;
extern int32_t g_WindowHeight;

// --- the game data header's version numbers
extern int32_t g_MajorVersion;
extern int32_t g_MinorVersion;
extern int32_t g_BuildVersion;
