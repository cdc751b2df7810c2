// Display and window built-ins: the display's size, refresh and mouse, the
// display reset and frame timing, automatic drawing, the window's caption,
// cursor, colour, limits, place and size, the mouse through the window and
// the views, and pictures of the window saved as PNG files. The rows that
// only have meaning on other platforms are registered all the same and do
// nothing here.
#include <cstdlib>

#include "Files/Code/Code_Arguments.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ScreenSave.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "macos/Mac_Stubs.h"
#include "macos/Mac_Window.h"

namespace {

// The value travels as a 64-bit integer before it becomes a real, so int and uint32_t results both
// arrive whole; a double holds integers exactly up to 2^53.
inline void SetInt(RValue& result, int64_t n) { Result_SetReal(result, static_cast<double>(n)); }

}  // namespace

// Engine-side twin of F_WindowSetCaption: both pass false as the second argument, so a change to
// that flag belongs in both places.
void ZTHVL_window_set_caption(const char* caption) { GR_Window_Set_Caption(caption, false); }

// ---------------------------------------------------------------------------
// The display

ZT_BUILTIN(F_DisplayGetWidth) { SetInt(result, Graphics_DisplayWidth()); }
ZT_BUILTIN(F_DisplayGetHeight) { SetInt(result, Graphics_DisplayHeight()); }
ZT_BUILTIN(F_DisplayGetFrequency) { Result_SetReal(result, g_DisplayRefresh); }
ZT_BUILTIN(F_DisplayGetOrientation) { SetInt(result, GetOrientation()); }

// The handler stores the two settings and raises a flag; it does not perform the reset itself.
ZT_BUILTIN(F_DisplayReset)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int samples = ZTGetInt32(args, 0);
    const bool vsync = ZTGetBool(args, 1);
    // Only the low byte of the sample count gets through: 4 stays 4, 256 becomes 0 and -1 becomes
    // 255.
    Graphics::SetMultiSample(samples & 0xFF);
    Graphics::SetVSync(vsync);
    // Raised last, after both settings are in place, so whoever acts on the flag finds the new
    // values.
    g_DoReset = 1;
}

ZT_BUILTIN(F_DisplayMouseGetX) { SetInt(result, DisplayGetMouseX()); }
ZT_BUILTIN(F_DisplayMouseGetY) { SetInt(result, DisplayGetMouseY()); }
ZT_BUILTIN(F_DisplayMouseSet)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int x = ZTGetInt32(args, 0);
    const int y = ZTGetInt32(args, 1);
    DisplaySetMouse(x, y);
}

ZT_BUILTIN(F_DrawEnableDrawEvent)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A global switch, so the choice stays in force until a later call changes it.
    Draw_Automatic = ZTGetBool(args, 0);
}

// Method 0 turns sleep timing on and 1 turns it off. Another number matches neither branch and
// leaves the current method as it was.
ZT_BUILTIN(F_DisplaySetTimingMethod)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int method = ZTGetInt32(args, 0);
    if (method == 0) g_UseSleepTiming = true;
    else if (method == 1) g_UseSleepTiming = false;
}

// Inverse of the mapping in F_DisplaySetTimingMethod: true reads back as 0 and false as 1. Change
// the two together.
ZT_BUILTIN(F_DisplayGetTimingMethod) { SetInt(result, g_UseSleepTiming ? 0 : 1); }
ZT_BUILTIN(F_DisplaySetSleepMargin)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Stored as given, with no range check at this point.
    g_SleepMargin = ZTGetInt32(args, 0);
}

// The margin is read back as an unsigned 32-bit number: a stored 10 gives 10, while a stored -1
// gives 4294967295.
ZT_BUILTIN(F_DisplayGetSleepMargin) { SetInt(result, static_cast<uint32_t>(g_SleepMargin)); }

// Returns one flat array with eight reals per display, in the order the window code wrote them, so
// two displays give 16 elements. Scripts have to step through it in eights.
ZT_BUILTIN(F_DisplayGetVisibleRects)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const double x1 = ZTGetReal(args, 0);
    const double y1 = ZTGetReal(args, 1);
    const double x2 = ZTGetReal(args, 2);
    const double y2 = ZTGetReal(args, 3);
    double* rects = nullptr;
    const int displays = GR_Display_Get_Visible_Rects(x1, y1, x2, y2, &rects);
    // The array is made before the null test, so a script that gets no rectangles still receives
    // an empty array rather than an unset result.
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (rects == nullptr) return;
    for (int i = 0; i < displays * 8; ++i) {
        RValue value;
        MakeReal(&value, rects[i]);
        AddRValueToArray(array, &value);
    }
    // The buffer becomes this handler's to release once the call has filled it in. It is released
    // with std::free, so the allocating side has to use the malloc family.
    std::free(rects);
}

// ---------------------------------------------------------------------------
// The window

ZT_BUILTIN(F_WindowGetVisible) { SetInt(result, g_Visible ? 1 : 0); }
ZT_BUILTIN(F_WindowSetFullscreen)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Window_Set_FullScreen(ZTGetBool(args, 0));
}

ZT_BUILTIN(F_WindowGetFullscreen) { SetInt(result, GR_Window_Get_FullScreen() ? 1 : 0); }

ZT_BUILTIN(F_WindowSetCaption)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The text goes straight from the argument to the window code; nothing here keeps the pointer
    // afterwards.
    GR_Window_Set_Caption(ZTGetString(args, 0), false);
}

ZT_BUILTIN(F_WindowGetCaption) { Result_SetString(result, GR_Window_Get_Caption()); }

ZT_BUILTIN(F_WindowSetCursor)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Window_Set_Cursor(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_WindowGetCursor) { SetInt(result, GR_Window_Get_Cursor()); }

ZT_BUILTIN(F_WindowSetColor)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The cast changes the type and not the bits, so a colour with its top bit set reaches the
    // window code intact.
    GR_Window_Set_Color(static_cast<uint32_t>(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_WindowGetColor) { SetInt(result, GR_Window_Get_Color()); }

// The four limit setters are independent: each passes its one number on, and none compares a
// minimum with a maximum here.
ZT_BUILTIN(F_WindowSetMinWidth)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Window_Set_Min_Width(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_WindowSetMaxWidth)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Window_Set_Max_Width(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_WindowSetMinHeight)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Window_Set_Min_Height(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_WindowSetMaxHeight)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GR_Window_Set_Max_Height(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_WindowSetPosition)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int x = ZTGetInt32(args, 0);
    const int y = ZTGetInt32(args, 1);
    GR_Window_Set_Position(x, y);
}

ZT_BUILTIN(F_WindowSetSize)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int width = ZTGetInt32(args, 0);
    const int height = ZTGetInt32(args, 1);
    GR_Window_Set_Size(width, height);
}

// Place and size go over in a single call, so the window code can apply them together instead of
// as a move followed by a resize.
ZT_BUILTIN(F_WindowSetRectangle)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const int x = ZTGetInt32(args, 0);
    const int y = ZTGetInt32(args, 1);
    const int width = ZTGetInt32(args, 2);
    const int height = ZTGetInt32(args, 3);
    GR_Window_Set_Rectangle(x, y, width, height);
}

ZT_BUILTIN(F_WindowCenter) { GR_Window_Center(); }

ZT_BUILTIN(F_WindowGetX) { SetInt(result, GR_Window_Get_X()); }
ZT_BUILTIN(F_WindowGetY) { SetInt(result, GR_Window_Get_Y()); }
ZT_BUILTIN(F_WindowGetWidth) { SetInt(result, GR_Window_Get_Width()); }
ZT_BUILTIN(F_WindowGetHeight) { SetInt(result, GR_Window_Get_Height()); }

// ---------------------------------------------------------------------------
// The mouse through the window and the views

ZT_BUILTIN(F_WindowMouseGetX) { SetInt(result, GR_Window_Mouse_Get_X()); }
ZT_BUILTIN(F_WindowMouseGetY) { SetInt(result, GR_Window_Mouse_Get_Y()); }
ZT_BUILTIN(F_WindowMouseSet)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int x = ZTGetInt32(args, 0);
    const int y = ZTGetInt32(args, 1);
    GR_Window_Mouse_Set(x, y);
}

// The argument is a view index, handed on without a range check here.
ZT_BUILTIN(F_WindowViewMouseGetX)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetInt(result, GR_Window_View_Mouse_Get_X(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_WindowViewMouseGetY)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetInt(result, GR_Window_View_Mouse_Get_Y(ZTGetInt32(args, 0)));
}

// Takes no view from the script: a fixed 0 fills the argument that the single-view functions use
// for their index.
ZT_BUILTIN(F_WindowViewsMouseGetX) { SetInt(result, GR_Window_Views_Mouse_Get_X(0)); }
ZT_BUILTIN(F_WindowViewsMouseGetY) { SetInt(result, GR_Window_Views_Mouse_Get_Y(0)); }

// ---------------------------------------------------------------------------
// Pictures of the window

ZT_BUILTIN(F_ScreenSave)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ScreenSave(ZTGetString(args, 0));
}

// The file name comes first, then the region as x, y, width and height. With fewer than five
// arguments nothing is saved.
ZT_BUILTIN(F_ScreenSavePart)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const char* name = ZTGetString(args, 0);
    const int x = ZTGetInt32(args, 1);
    const int y = ZTGetInt32(args, 2);
    const int width = ZTGetInt32(args, 3);
    const int height = ZTGetInt32(args, 4);
    ScreenSavePart(name, x, y, width, height);
}

// ---------------------------------------------------------------------------
// Rows of other platforms: registered so that their scripts run, inert here

ZT_BUILTIN(F_DrawSetWindowsAlternateSync) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_DisplaySetUIVisibility) { Result_SetReal(result, 0.0); }
// The handlers with an empty body leave result exactly as the caller passed it, while the getters
// among them write 0 so that a script reading one gets a number.
ZT_BUILTIN(F_WindowSetVisible) {}
ZT_BUILTIN(F_WindowSetShowborder) {}
ZT_BUILTIN(F_WindowGetShowborder) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_WindowSetShowicons) {}
ZT_BUILTIN(F_WindowGetShowicons) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_WindowSetStayontop) {}
ZT_BUILTIN(F_WindowGetStayontop) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_WindowSetSizeable) {}
ZT_BUILTIN(F_WindowGetSizeable) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_WindowDefault) {}
// Setting the mouse through a view does nothing, although reading it through a view works;
// F_WindowMouseSet is the setter that acts.
ZT_BUILTIN(F_WindowViewMouseSet) {}
ZT_BUILTIN(F_WindowViewsMouseSet) {}
