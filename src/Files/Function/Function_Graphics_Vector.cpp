// The vector-sprite antialiasing built-ins: the fringe switch and the fringe
// width factor.
#include "Files/Code/Code_Arguments.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Result.h"
#include "Files/Sprite/Sprite_Vector.h"

ZT_BUILTIN(F_DrawEnableSWFAA)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_SWF_AA = ZTGetBool(args, 0);
}

ZT_BUILTIN(F_DrawSetSWFAAlevel)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const double level = ZTGetReal(args, 0);
    // NaN compares false both ways and ends as 0.
    g_AA_extrascale = level >= 1.0 ? 1.0f : level > 0.0 ? float(level) : 0.0f;
}

ZT_BUILTIN(F_DrawGetSWFAAlevel) { Result_SetReal(result, g_AA_extrascale); }
