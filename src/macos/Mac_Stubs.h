// Built-in handlers and platform functions that only forward to the shell or
// have nothing to do on this platform.
#pragma once

#include <cstdint>

#include "Files/Run/Run_Async.h"

class CInstance;
struct RValue;
struct SKeyValueNumber;

// --- built-ins of the platform (the keyboard and mouse handlers the
// interaction area registers are declared with it)
void F_Zantor_MouseCheckButton(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Zantor_MouseCheckButtonPressed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Zantor_MouseCheckButtonReleased(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Zantor_MouseX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Zantor_MouseY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WindowHandle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WindowD3DDevice(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// --- platform functions
int GetOrientation();
void RestrictOrientation(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
int LeaveRating(char* text, const char* a, const char* b, const char* c);
int AdDisplayWidth(int index);
int AdDisplayHeight(int index);
// The drawable's width and height in pixels.
double GetBrowserWidthM();
double GetBrowserHeightM();
int GetDeviceM();
int GetCPUDetailsM();
void InitZantorFunctionsM();
void InitZantorConstantsM();
void UpdateZantorFunctionsM();
void QuitZantorFunctionsM();
// Cloud requests: each finishes through the callback with its request context;
// false when no request was started (so no result will ever come).
bool Cloud_String_Save(const char* text, const char* description, PFUNC_async callback);
bool Cloud_Synchronise(PFUNC_async callback);
void ZTPowersaveEnable(bool enable);
void ZTLockOrientation(bool lock);
void ZTAnalyticsEvent(const char* event);
void ZTAnalyticsEventExt(const char* event, int count, const SKeyValueNumber* values);
