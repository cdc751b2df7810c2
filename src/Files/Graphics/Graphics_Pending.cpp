// Placeholders for units not built yet (see Graphics_Pending.h).
#include "Files/Graphics/Graphics_Pending.h"

#define PENDING __attribute__((weak))


PENDING void InvalidateFrozenVBs() {}
