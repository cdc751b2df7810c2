// Run-wide globals and their start and end.
#include "Files/Run/Run_Global.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Variable/Variable_Main.h"

namespace {
}

bool Run_Running = false;
bool Run_Paused = false;
bool Run_Exit = false;
int32_t Transition_Kind = 0;
int32_t g_ReturnCode = 0;
int32_t Score = 0;
bool Score_ShowCaption = true;
bool Score_ShowCaptionSet = false;
int32_t Lives = -1;
bool Lives_ShowCaption = false;
double Health = 100.0;
bool Health_ShowCaption = false;
// The three captions are heap strings owned here, null until INITIALIZE_Run_Global. Replace them
// through SetCaption, which frees the old text, so a literal must not be assigned directly.
char* Score_Caption = nullptr;
char* Lives_Caption = nullptr;
char* Health_Caption = nullptr;
int32_t Current_View = 0;
bool Secure_Mode = false;
int32_t Cursor_Sprite = -1;
int32_t Cursor_Subimage = 0;
bool Draw_Automatic = true;
bool g_Visible = true;
int32_t g_ApplicationSurface = NO_APPLICATION_SURFACE;
bool g_Application_Surface_Autodraw = true;
int32_t g_NewApplicationWidth = -1;
int32_t g_NewApplicationHeight = -1;
bool g_NewApplicationSize = false;
int32_t g_MouseTimer = -1;

namespace {

// Run at both start and end. It only forgets the surface id and the pending size; no surface is
// freed here.
void ResetApplicationSurface()
{
    g_ApplicationSurface = NO_APPLICATION_SURFACE;
    g_Application_Surface_Autodraw = true;
    g_NewApplicationWidth = g_NewApplicationHeight = -1;
    g_NewApplicationSize = false;
}

// The old caption is freed before text is copied, so text must not point into the caption being
// replaced. Null text leaves the caption null.
void SetCaption(char*& caption, const char* text)
{
    ZTFree(caption);
    caption = text != nullptr ? ZTStrDup(text) : nullptr;
}

}  // namespace

// Repeats the initial values above, so a later start does not inherit score, lives or cursor from
// the run before. g_ReturnCode and g_Visible are not touched and keep their values.
void INITIALIZE_Run_Global()
{
    SetCaption(Score_Caption, "Score: ");
    SetCaption(Lives_Caption, "Lives: ");
    SetCaption(Health_Caption, "Health: ");
    Run_Running = Run_Paused = Run_Exit = false;
    Transition_Kind = 0;
    Score = 0;
    Score_ShowCaption = true;
    Score_ShowCaptionSet = false;
    Lives = -1;
    Lives_ShowCaption = false;
    Health = 100.0;
    Health_ShowCaption = false;
    Current_View = 0;
    Secure_Mode = false;
    Cursor_Sprite = -1;
    Cursor_Subimage = 0;
    Draw_Automatic = true;
    Game_Id = 0;
    ResetApplicationSurface();
    g_MouseTimer = -1;
}

void FINALIZE_Run_Global()
{
    // Null frees each caption and clears its pointer, so the next start does not free it twice.
    SetCaption(Score_Caption, nullptr);
    SetCaption(Lives_Caption, nullptr);
    SetCaption(Health_Caption, nullptr);
    ZTFree(Load_GameName);
    Load_GameName = nullptr;
    ZTFree(g_pGameName);
    g_pGameName = nullptr;
    Game_Id = 0;
    for (uint8_t& b : Game_GUID) b = 0;
    ResetApplicationSurface();
    // Cleared before the collection, so DoFullGC runs with none of these set. Queued methods get
    // g_pGlobal as their self and other, so none should run from here on.
    g_pGlobal = nullptr;
    g_pScopeHead = nullptr;
    g_pGCObjectContainer = nullptr;
    DoFullGC();
    ZTObjectBase::FreeAll();
}
