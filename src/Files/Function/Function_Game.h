// The game area's built-ins: room and game requests, fixed-answer
// compatibility functions, sleep and the geometry tests, and the one
// registration of the whole area (movement, collisions, instances, rooms and
// geometry).
#pragma once

struct RValue;
class CInstance;

// A point of the separating-axis test.
struct SPoint {
    float x, y;
};

// Registers the area's 99 rows in their fixed order.
void InitGameFunctions();

// Inside by the barycentric rule: the edges from vertex 1 count as inside,
// the edge from vertex 2 to vertex 3 as outside; a degenerate triangle holds no point.
bool Point_In_Triangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
// The smallest and largest dot product of the points with the axis.
void project_pts(const SPoint* points, int count, const SPoint& axis, float* min, float* max);
// The normal of the edge from a to b.
SPoint get_axis(const SPoint& a, const SPoint& b);

// --- handlers, registered by InitGameFunctions
void F_RoomGoto(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomGotoPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomGotoNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomRestart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameRestart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameLoad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameLoadBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TransitionDefine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TransitionExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sleep(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Point_In_Rectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Point_In_Triangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Point_In_Circle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Rectangle_In_Rectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Rectangle_In_Triangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Rectangle_In_Circle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// --- compiled-code fast paths, with the built-ins' effects
void ZTHVL_room_goto_previous();
void ZTHVL_room_goto_next();
void ZTHVL_room_restart();
void ZTHVL_game_restart();
// The exit code from the first argument when argc is above 0.
void ZTHVL_game_end(int argc, RValue* args);
