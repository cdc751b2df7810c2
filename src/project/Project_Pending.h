// Direct calls of the runner that the calculator makes and whose units have
// not landed yet; each goes when its unit's header does.
#pragma once

class CInstance;
struct ZTRValue;

// Drawing: red + 256 × green + 65536 × blue.
int ZTHVL_make_color_rgb(int red, int green, int blue);
