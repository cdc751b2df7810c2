/*
 * Answers script built-ins and platform calls by passing them to the shell or by giving a fixed
 * answer. A handler that needs arguments first checks their count, then converts them with
 * ZTGetInt32 and calls a shared helper; when there are too few it returns early and the result
 * keeps what the caller put there. Handlers that produce a value themselves go through SetReal or
 * SetPointer. The remaining functions have empty bodies or return constants, and nothing here
 * keeps state of its own.
 */
#include "macos/Mac_Stubs.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "macos/ZTGLView.h"

namespace {

// Payload, flags and kind are written together, because the caller's result may still hold another
// kind and kind tells a reader which member to use.
void SetReal(RValue& result, double value)
{
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

void SetPointer(RValue& result, void* pointer)
{
    result.ptr = pointer;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

}  // namespace

// Handlers that leave the caller's default result.
void F_KeyboardGetNumlock(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_KeyboardSetNumlock(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_CheckKeyDirect(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_KeyboardVirtualShow(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_KeyboardVirtualHide(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_KeyboardVirtualGetStatus(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_KeyboardVirtualGetHeight(RValue&, CInstance*, CInstance*, int, RValue*) {}

// Sends only the press; the matching release has to come from a separate F_KeyboardKeyRelease
// call. The result is not written.
void F_KeyboardKeyPress(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    FakeKeyDown(ZTGetInt32(args, 0));
}

void F_KeyboardKeyRelease(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    FakeKeyUp(ZTGetInt32(args, 0));
}

void F_CheckMouseButton(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // The count check must come before ZTGetInt32, which would otherwise read an entry the caller
    // did not supply.
    if (ZTTooFewArgs(argc, 1)) return;
    // The closing 0 fills the place that the F_Zantor_ variants take from the script.
    F_CheckMouseButton_Common(result, self, other, ZTGetInt32(args, 0), 0);
}

void F_CheckMouseButtonPressed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    F_CheckMouseButtonPressed_Common(result, self, other, ZTGetInt32(args, 0), 0);
}

void F_CheckMouseButtonReleased(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    F_CheckMouseButtonReleased_Common(result, self, other, ZTGetInt32(args, 0), 0);
}

// The script's order is the reverse of the helper's: a call with (2, 1) reaches
// F_CheckMouseButton_Common as 1, then 2. Swapping them still compiles, as both are integers.
void F_Zantor_MouseCheckButton(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    F_CheckMouseButton_Common(result, self, other, ZTGetInt32(args, 1), ZTGetInt32(args, 0));
}

void F_Zantor_MouseCheckButtonPressed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    F_CheckMouseButtonPressed_Common(result, self, other, ZTGetInt32(args, 1), ZTGetInt32(args, 0));
}

void F_Zantor_MouseCheckButtonReleased(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    F_CheckMouseButtonReleased_Common(result, self, other, ZTGetInt32(args, 1), ZTGetInt32(args, 0));
}

void F_Zantor_MouseX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetReal(result, double(GR_Window_Views_Mouse_Get_X(ZTGetInt32(args, 0))));
}

void F_Zantor_MouseY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetReal(result, double(GR_Window_Views_Mouse_Get_Y(ZTGetInt32(args, 0))));
}

void F_WindowHandle(RValue& result, CInstance*, CInstance*, int, RValue*) { SetPointer(result, GetWindow()); }

// Whatever the name suggests, the value is the pointer from GetOglContext, tagged VALUE_PTR.
void F_WindowD3DDevice(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetPointer(result, GetOglContext());
}

int GetOrientation() { return 0; }
void RestrictOrientation(bool, bool, bool, bool) {}
int LeaveRating(char*, const char*, const char*, const char*) { return 0; }
int AdDisplayWidth(int) { return 0; }
int AdDisplayHeight(int) { return 0; }
// GR_Window_Get_Width and GR_Window_Get_Height cut these back to int, so they report the device
// globals, not g_WindowWidth and g_WindowHeight.
double GetBrowserWidthM() { return double(g_DeviceWidth); }
double GetBrowserHeightM() { return double(g_DeviceHeight); }
int GetDeviceM() { return -1; }
int GetCPUDetailsM() { return 0; }
void InitZantorFunctionsM() {}
void InitZantorConstantsM() {}
void UpdateZantorFunctionsM() {}
void QuitZantorFunctionsM() {}
// No cloud service exists here: no request starts, so no cloud event follows.
bool Cloud_String_Save(const char*, const char*, PFUNC_async) { return false; }
bool Cloud_Synchronise(PFUNC_async) { return false; }
void ZTPowersaveEnable(bool) {}
void ZTLockOrientation(bool) {}
void ZTAnalyticsEvent(const char*) {}
// The values are never read, so any count or a null array is accepted.
void ZTAnalyticsEventExt(const char*, int, const SKeyValueNumber*) {}
