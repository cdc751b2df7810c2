// The linear and the potential planners. Each moves an instance one step
// toward a goal (the step forms) or simulates the steps from where it stands,
// records them as a straight open path and puts it back (the path forms).
// obj is an object index, or -3 for every instance; with -3, anyInstance
// chooses between meeting any instance and meeting a solid one.
#pragma once

class CInstance;
class CPath;

// Settings of the potential planner, shared by every instance.
namespace Motion_Potential {
extern float Pot_Maxrot;  // largest turn in one step, degrees
extern float Pot_Step;    // increment between tried directions, degrees
extern float Pot_Ahead;   // look-ahead distance in step lengths
extern bool Pot_OnSpot;   // turn on the spot when no direction works
}  // namespace Motion_Potential

// True when the goal was reached (or is reached by this step, moved or not).
bool Motion_Linear_Step(CInstance* inst, float goalX, float goalY, float stepLength, int obj, bool anyInstance);
bool Motion_Linear_Path(CInstance* inst, CPath* path, float goalX, float goalY, float stepLength, int obj,
                        bool anyInstance);
// Each float is raised to at least 1.
void Motion_Potential_Settings(float maxRot, float angleStep, float ahead, bool onSpot);
bool Motion_Potential_Step(CInstance* inst, float goalX, float goalY, float stepLength, int obj, bool anyInstance);
// factor bounds the route's length as a multiple of the straight distance (at least 1).
bool Motion_Potential_Path(CInstance* inst, CPath* path, float goalX, float goalY, float stepLength, float factor,
                           int obj, bool anyInstance);
// One step in direction dir when the turn is within Pot_Maxrot and both the
// look-ahead point and the step point are free.
bool TryDir(float dir, CInstance* inst, float stepLength, int obj, bool anyInstance);

// The free test of a position; the instance stays where it was.
bool TestFree(CInstance* inst, float x, float y, int obj, bool anyInstance);
// Degrees from (x1, y1) to (x2, y2), y growing downward.
float ComputeDir(float x1, float y1, float x2, float y2);
// The angle between two directions, 0 .. 180.
float DiffDir(float a, float b);
