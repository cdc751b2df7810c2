// The movement built-ins of the calling instance, its place tests and
// distances, paths, and the motion planners with their grids.
#pragma once

// Gives scripts the means to move the calling instance, test places, measure distances, follow
// paths and plan motion. The handlers share one signature: the answer goes into result, self is
// the instance the script runs on, and args holds argc values. The fast paths take plain floats
// instead. F_PlaceFree, F_MoveSnap and F_MotionSet only unpack their arguments and call them, so
// both routes behave alike. The two types need no definition here, as they appear only behind
// pointers and references.
struct RValue;
class CInstance;

// The gap between the two instances' boxes (0 on an axis where they
// overlap); 1000000 when a is null or b itself, or b is not live.
float FindDist(CInstance* a, CInstance* b);

// --- handlers, registered by InitGameFunctions
void F_MoveRandom(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PlaceFree(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Takes x and y, and a target as an optional third argument; without it every instance counts.
void F_PlaceEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Answers 0 at once when the target resolves to nobody.
void F_PlaceMeeting(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// An axis whose snap is 0 or less counts as snapped.
void F_PlaceSnapped(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MoveSnap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MoveTowardsPoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MoveContactSolid(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MoveContactAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MoveOutsideSolid(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MoveOutsideAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MoveBounceSolid(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MoveBounceAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Tests the origin, not the box, and shifts at most once per axis in a call.
void F_MoveWrap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MotionSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MotionAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Measured from the caller's box, so a point inside it gives 0. Without a calling instance the
// result is left untouched.
void F_DistanceToPoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The nearest instance decides. The answer is 1000000 when there is no caller or no match, so
// scripts always get a number to compare.
void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PathStart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PathEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// The forms without Object test against everything and take a flag; the Object forms take a target
// in that place.
void F_MpLinearStep(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpLinearPath(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpLinearStepObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpLinearPathObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Works without a calling instance, since the settings belong to the planner.
void F_MpPotentialSettings(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialStep(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialPath(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialStepObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpPotentialPathObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridClearAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridClearCell(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridClearRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridAddCell(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridGetCell(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridAddRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridAddInstances(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Needs seven arguments: the grid, an existing path, four coordinates and the diagonal flag.
void F_MpGridPath(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGridDraw(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MpGrid_to_DSGrid(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// --- compiled-code fast paths
bool ZTHVL_place_free(CInstance* self, float x, float y);
// Accepts the same values as F_MoveSnap, already converted to floats.
void ZTHVL_move_snap(CInstance* self, float hsnap, float vsnap);
// Does nothing without a calling instance.
void ZTHVL_motion_set(CInstance* self, float direction, float speed);
