// Start-up options: the option globals and their defaults, the options chunk
// in both layouts, and the platform keys of "options.ini".
#pragma once

#include <cstdint>

class IniFile;

extern bool option_fullscreen;
extern bool option_interpolate;
extern bool g_UseNewAudio;
extern bool option_noborder;
extern bool option_showcursor;
extern int32_t option_scale;
extern bool option_sizeable;
extern bool option_stayontop;
extern uint32_t option_windowcolor;
extern bool option_nobuttons;
extern bool option_freeze;
extern int32_t option_sync_vertex;
extern bool option_screenkey;
extern bool option_helpkey;
extern bool option_quitkey;
extern bool option_savekey;
extern bool option_screenshotkey;
extern bool option_closeesc;
extern int32_t option_priority;
extern bool option_use_front_touch;
extern bool option_use_rear_touch;
extern bool option_showprogress;
extern bool option_scaleprogress;
extern bool option_loadtransparent;
extern int32_t option_loadalpha;
extern uint8_t* option_WADloadimage;
extern bool option_writeerrors;
extern bool option_variableerrors;
extern bool option_CreationEventOrder;
extern bool option_disablesandbox;
extern bool g_Collision_Compatibility_Mode;
// option_displayerrors and option_aborterrors live with the error path,
// g_fCopyOnWriteEnabled with the arrays.

// Option constants kept from the chunk (copies), "@@" keys excluded.
extern char** option_constant_names;
extern char** option_constant_values;
extern int32_t option_constant_number;

extern int32_t g_GameVersionMajor;
extern int32_t g_GameVersionMinor;

// "options.ini" of the game, kept for the life of the game (null without one).
extern IniFile* g_pGameINI;
// Application version numbers and texts of "options.ini" (the About panel shows the numbers).
extern int32_t g_MajorVersion;
extern int32_t g_MinorVersion;
extern int32_t g_BuildVersion;
extern char* g_pCopyright;
// Allowed orientations: landscape, landscape flipped, portrait, portrait flipped.
extern bool g_Orientations[4];

void Option_Init();
void Option_Quit();
// False for a new-layout chunk whose version word is not 2 (nothing is read),
// or a chunk that does not fit the image.
bool Option_Load(uint8_t* chunk, uint32_t length, uint8_t* base);

void Platform_Setup(IniFile* ini);
void Platform_SetupM(IniFile* ini);
void OverwriteGameINIKey(IniFile* target, IniFile* source, const char* section, const char* key);
void OverwriteGameINI();

float Speed_Factor();
