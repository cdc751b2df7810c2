// Run-wide globals: whether the game runs, score, lives and health with their
// captions, the cursor, automatic drawing and the application surface settings.
#pragma once

#include <cstdint>


extern bool Run_Running;
extern bool Run_Paused;
extern bool Run_Exit;
extern int32_t Transition_Kind;
// The program's exit status once the game ends normally; game_end sets it.
extern int32_t g_ReturnCode;
extern int32_t Score;
extern bool Score_ShowCaption;
extern bool Score_ShowCaptionSet;
extern int32_t Lives;
extern bool Lives_ShowCaption;
extern double Health;
extern bool Health_ShowCaption;
extern char* Score_Caption;
extern char* Lives_Caption;
extern char* Health_Caption;
extern int32_t Current_View;
extern bool Secure_Mode;
extern int32_t Cursor_Sprite;
extern int32_t Cursor_Subimage;
extern bool Draw_Automatic;
// The window is shown: no mouse or gesture events while it is not.
extern bool g_Visible;
// The application surface id while there is none.
constexpr int32_t NO_APPLICATION_SURFACE = int32_t(0xFEEEDEAD);
extern int32_t g_ApplicationSurface;     // NO_APPLICATION_SURFACE until made
extern bool g_Application_Surface_Autodraw;
extern int32_t g_NewApplicationWidth;
extern int32_t g_NewApplicationHeight;
extern bool g_NewApplicationSize;
extern int32_t g_MouseTimer;

void INITIALIZE_Run_Global();
void FINALIZE_Run_Global();
