// The gamepad built-ins.
#pragma once

// Registers the gamepad built-ins, loads the mapping database and starts the
// gamepad back end.
void InitGamepadFunctions();
