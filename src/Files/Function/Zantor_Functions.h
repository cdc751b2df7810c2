// The maker-prefixed area: on-screen virtual keys, cloud saves, opening
// addresses, the platform and device queries, the pause event, GUI scaling,
// digests, analytics, input recording and the rows that stand for other
// platforms' features; its registration and per-step hooks.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Support.h"

class HTTP_REQ_CONTEXT;

// --- host-written device state (this host never writes it: all read 0)
extern float g_AccelX, g_AccelY, g_AccelZ;
extern uint8_t g_fKeypadOpen;

// --- the operating system's pause event: the host raises it when the game
// window stops being the key window; the step after reports it once.
extern uint8_t g_OSPauseEventRaised;
extern uint8_t g_OSPauseEvent;
extern "C" void RaiseOSPauseEvent();
extern "C" void RaiseOSPauseEvent_Metro(bool raise);
// Once per step in the input stage.
void UpdateOSEvents();

// --- engine-facing operations
// The platform code (1 on this host).
double Zantor_GetPlatform_DoWork();
// The latched pointer of a device in window pixels; 0 for a device the latch does not hold.
int GetRawMouseX(int device);
int GetRawMouseY(int device);
// A window position in GUI coordinates (the screen-to-GUI transform, no rounding).
void ConvertRawToGUI(float x, float y, float& gx, float& gy);
// Why url_open would stop the game with a fatal error for text, in words
// for the user ("it names ..."): a file name that names neither a saved nor
// an included file, or a file: address; null when it would not. Code that
// hands on an address it did not write itself (a setting) asks first.
const char* URL_FatalReason(const char* text);
// The completion of a cloud request: the five-key result map, event kind 67.
int CloudFuncAsync(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);
constexpr int ASYNC_EVENT_CLOUD = 67;

// An analytics pair.
struct SKeyValueNumber {
    const char* key;
    double value;
};

// --- the area's life cycle
void InitZantorFunctions();
void UpdateZantorFunctions();
void QuitZantorFunctions();
void InitZantorFunctionConstants();

// --- handlers
ZT_BUILTIN(F_IO_AddVirtualKey);
ZT_BUILTIN(F_IO_DeleteVirtualKey);
ZT_BUILTIN(F_IO_ShowVirtualKey);
ZT_BUILTIN(F_IO_HideVirtualKey);
ZT_BUILTIN(F_Zantor_CloudFileSave);
ZT_BUILTIN(F_Zantor_CloudStringSave);
ZT_BUILTIN(F_Zantor_CloudSynchronise);
ZT_BUILTIN(F_Zantor_OpenURL);
ZT_BUILTIN(F_Zantor_OpenURL_ext);
ZT_BUILTIN(F_Zantor_OpenURL_full);
ZT_BUILTIN(F_Zantor_GetDomain);
ZT_BUILTIN(F_Zantor_LeaveRating);
ZT_BUILTIN(F_Zantor_GetTimer);
ZT_BUILTIN(F_Zantor_GetPlatform);
ZT_BUILTIN(F_Zantor_GetDevice);
ZT_BUILTIN(F_Zantor_GetCPUDetails);
ZT_BUILTIN(F_Zantor_GetConfig);
ZT_BUILTIN(F_Zantor_OsGetInfo);
ZT_BUILTIN(F_Zantor_GetLanguage);
ZT_BUILTIN(F_Zantor_GetRegion);
ZT_BUILTIN(F_Zantor_RequestPermission);
ZT_BUILTIN(F_Zantor_CheckPermission);
ZT_BUILTIN(F_CodeIsCompiled);
ZT_BUILTIN(F_Zantor_MouseXRaw);
ZT_BUILTIN(F_Zantor_MouseYRaw);
ZT_BUILTIN(F_Zantor_GetTiltX);
ZT_BUILTIN(F_Zantor_GetTiltY);
ZT_BUILTIN(F_Zantor_GetTiltZ);
ZT_BUILTIN(F_Zantor_IsKeypadOpen);
ZT_BUILTIN(F_Zantor_OSPauseEvent);
ZT_BUILTIN(F_Zantor_OSHasFocus);

ZT_BUILTIN(F_Zantor_GetDPIX);
ZT_BUILTIN(F_Zantor_GetDPIY);
ZT_BUILTIN(F_Zantor_SetGUISize);
ZT_BUILTIN(F_Zantor_SetGUIMaximise);
ZT_BUILTIN(F_Zantor_GetGUIWidth);
ZT_BUILTIN(F_Zantor_GetGUIHeight);
ZT_BUILTIN(F_MouseXToGUI);
ZT_BUILTIN(F_MouseYToGUI);
ZT_BUILTIN(F_Zantor_Base64Encode);
ZT_BUILTIN(F_Zantor_Base64Decode);
ZT_BUILTIN(F_Zantor_MD5Unicode);
ZT_BUILTIN(F_Zantor_MD5Utf8);
ZT_BUILTIN(F_Zantor_MD5File);
ZT_BUILTIN(F_Zantor_SHA1Unicode);
ZT_BUILTIN(F_Zantor_SHA1Utf8);
ZT_BUILTIN(F_Zantor_SHA1File);
ZT_BUILTIN(F_Zantor_IsNetworkConnected);
ZT_BUILTIN(F_Zantor_PowersaveEnable);
ZT_BUILTIN(F_Zantor_LockOrientation);
ZT_BUILTIN(F_Zantor_SetLockOrientation);
ZT_BUILTIN(F_Zantor_AnalyticsEvent);
ZT_BUILTIN(F_Zantor_AnalyticsEventExt);
ZT_BUILTIN(F_vrk_record_input_playback);
ZT_BUILTIN(F_vrk_save_input_playback);
ZT_BUILTIN(F_vrk_input_playback);
ZT_BUILTIN(F_HVLReleaseMode);
ZT_BUILTIN(F_HVLApplicationSurfaceDrawEnable);
ZT_BUILTIN(F_AppSurfaceEnable);
ZT_BUILTIN(F_AppSurfaceIsEnabled);
ZT_BUILTIN(F_ApplicationGetPos);
// Stubs of features this host does not have: 0, the empty string, -1.
ZT_BUILTIN(F_StubFuncReal);
ZT_BUILTIN(F_StubFuncString);
ZT_BUILTIN(F_Platform_Function_Not_Supported);

// --- the registration tables, each in its order
extern const FunctionRow g_ZantorPushAchievementRows[25];
extern const FunctionRow g_ZantorClickableRows[8];
extern const FunctionRow g_ZantorTileRows[17];
extern const FunctionRow g_ZantorConsoleRows[215];
extern const FunctionRow g_ZantorMoreConsoleRows[14];
extern const FunctionRow g_ZantorHandheldRows[138];
