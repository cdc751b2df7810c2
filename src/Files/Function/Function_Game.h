// The game area's built-ins: movement, collisions, instances, rooms and geometry.
#pragma once

// Registers the area's rows in their fixed order.
void InitGameFunctions();
