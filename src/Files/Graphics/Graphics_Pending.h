// Calls of units the renderer uses that are not built yet: frozen vertex
// buffers.
// Their definitions in Graphics_Pending.cpp are weak placeholders; the unit
// that takes one over deletes it from both files.
#pragma once

#include <cstdint>

// --- frozen vertex buffers
void InvalidateFrozenVBs();
