// Movement commands: snapping to a grid, wrapping around the room, heading
// for a point, moving until contact or out of it, and bouncing. Positions
// change only through SetPosition and motion only through the speed and
// direction setters, so the spatial index and the derived motion stay true.
// "all" tests against every instance, otherwise against solid ones.
#pragma once

class CInstance;

void Command_Snap(CInstance* self, float cellWidth, float cellHeight);
void Command_Wrap(CInstance* self, bool horizontal, bool vertical);
void Command_MoveTowards(CInstance* self, float x, float y, float speed);
void Command_MoveContact(CInstance* self, float direction, float maximum, bool all);
void Command_MoveOutside(CInstance* self, float direction, float maximum, bool all);
void Command_Bounce(CInstance* self, bool advanced, bool all);

// The free-position tests of contact and bounce: no instance met (all), else no solid instance met.
bool Contact_TestFree(CInstance* self, bool all, float x, float y);
bool Bounce_Test(CInstance* self, bool all, float x, float y);
