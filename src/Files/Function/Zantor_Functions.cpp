#include "Files/Function/Zantor_Functions.h"

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Draw.h"

// The latch holds exactly IO_MOUSE_DEVICES pointers; no other device has a position.
int GetRawMouseX(int device) { return device >= 0 && device < IO_MOUSE_DEVICES ? g_MousePosX[device] : 0; }

int GetRawMouseY(int device) { return device >= 0 && device < IO_MOUSE_DEVICES ? g_MousePosY[device] : 0; }

void ConvertRawToGUI(float x, float y, float& gx, float& gy)
{
    const ztMatrix& m = g_ScreenToGUITransform;
    gx = m.m[0] * x + m.m[4] * y + m.m[12];
    gy = m.m[1] * x + m.m[5] * y + m.m[13];
}
