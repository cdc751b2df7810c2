// The resource area's built-ins (the effect and layer-effect rows).
#pragma once

#include "Files/Function/Function_Support.h"

// Registers the area's rows.
void InitResourceFunctions();

ZT_BUILTIN(F_FXCreate);
ZT_BUILTIN(F_FXGetName);
ZT_BUILTIN(F_FXGetParameterNames);
ZT_BUILTIN(F_FXGetParameter);
ZT_BUILTIN(F_FXGetParameters);
ZT_BUILTIN(F_FXGetSingleLayer);
ZT_BUILTIN(F_FXSetParameter);
ZT_BUILTIN(F_FXSetParameters);
ZT_BUILTIN(F_FXSetSingleLayer);
ZT_BUILTIN(F_LayerSetFX);
ZT_BUILTIN(F_LayerGetFX);
ZT_BUILTIN(F_LayerClearFX);
ZT_BUILTIN(F_LayerEnableFX);
ZT_BUILTIN(F_LayerFXIsEnabled);
