// The maker-prefixed area: the engine-side helpers other units call.
#pragma once

// The latched pointer of device 0 to 9 in window pixels; 0 for any other device.
int GetRawMouseX(int device);
int GetRawMouseY(int device);
// A window position in GUI coordinates (the screen-to-GUI transform, no rounding).
void ConvertRawToGUI(float x, float y, float& gx, float& gy);
