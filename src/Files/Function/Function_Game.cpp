// The game area: room and game requests, the fixed-answer compatibility
// functions, sleep, the geometry tests, and the registration of every row of
// the area. The requests only record what the step carries out.
#include "Files/Function/Function_Game.h"

#include <cmath>
#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Movement.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Time/Timing.h"

namespace {

// The longest sleep a script may ask for.
constexpr int64_t kSleepCapMicroseconds = 3000000;

// Ends the game once. ZTHVL_game_end stores the exit code in g_ReturnCode before calling this, so
// the line printed here carries the code of the request that started the end.
void EndGame()
{
    // Once the end is under way (its scripts running or the end pending) a
    // second request neither reports nor ends again.
    if (g_InEndGame || New_Room == ROOM_ENDGAME) return;
    // The report comes before the end command and follows the guard, so one end writes one such
    // line. A later game_end with an argument still changes g_ReturnCode, but that value is not
    // printed here.
    rel_csol->Output("###game_end###%d\n", g_ReturnCode);
    Command_EndGame();
}

// Corner tests of rectangle_in_rectangle: inclusive on every side.
struct SBox {
    // Holds and Touches need left <= right and top <= bottom. Normalised sets up that order, so
    // build boxes through it when the corners come from a script.
    float left, top, right, bottom;
    // A point on an edge counts as inside: x = 10 is held by a box whose right side is 10. A NaN
    // coordinate fails its comparisons and is never held.
    bool Holds(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    // Two boxes overlap when neither lies wholly past the other on x or on y. Sharing an edge is
    // enough: 0..10 and 10..20 touch because 10 >= 10.
    bool Touches(const SBox& o) const { return left <= o.right && right >= o.left && top <= o.bottom && bottom >= o.top; }
};

// Accepts any two opposite corners: (10, 8) and (2, 3) become left 2, top 3, right 10, bottom 8.
SBox Normalised(float x1, float y1, float x2, float y2)
{
    // fmin and fmax return the other operand when one is NaN, so a single NaN coordinate collapses
    // the box to zero size on that axis.
    return {std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2)};
}

// 0 none, 1 all, 2 some of the four corners inside.
template <class Inside> int CornerVerdict(const SPoint (&corners)[4], Inside inside)
{
    // The test is a template parameter, so rectangle and triangle callers share this count and
    // differ only in the lambda they pass.
    int in = 0;
    for (const SPoint& c : corners)
        if (inside(c)) ++in;
    // Three corners inside give 2 and four give 1. A 0 does not prove the shapes apart, since one
    // may cross the other without any corner inside, so both callers run a further overlap test on
    // 0.
    return in == 4 ? 1 : (in > 0 ? 2 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Rooms and the game

void F_RoomGoto(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The argument count is tested before the first read of args, as in the other handlers here
    // that need arguments.
    if (ZTTooFewArgs(argc, 1)) return;
    Command_GotoRoom(ZTGetInt32(args, 0));
}

// This and the next two handlers read no arguments and issue the same commands as their ZTHVL_
// counterparts below, so both routes must be changed together.
void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) { Command_PreviousRoom(); }
void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) { Command_NextRoom(); }
void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_CurrentRoom(); }

// Only looks up a room index and requests no change of room, unlike F_RoomGotoPrevious.
void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int room = ZTGetInt32(args, 0);
    // The && binds tighter than the ?:, so Room_Previous is asked only for a room that exists and
    // is not the first. An unknown room and the first room both give -1.
    Result_SetReal(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

// Mirror of F_RoomPrevious with the last room as the limit, where the answer is -1.
void F_RoomNext(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int room = ZTGetInt32(args, 0);
    Result_SetReal(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

// The row for game_end carries -1 as its count and this handler passes argc on unchecked, because
// ZTHVL_game_end accepts a call with no argument.
void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args) { ZTHVL_game_end(argc, args); }
void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RestartGame(); }
void F_GameLoad(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The argument's type selects the command: a string here, an integer in F_GameLoadBuffer.
    // Changing the getter would therefore change which overload runs.
    Command_LoadGame(ZTGetString(args, 0));
}

void F_GameSave(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The string form of the save command; F_GameSaveBuffer uses the integer form of the same
    // name.
    Command_SaveGame(ZTGetString(args, 0));
}

void F_GameSaveBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The value goes on as a plain integer with no check here that such a buffer exists.
    Command_SaveGame(ZTGetInt32(args, 0));
}

void F_GameLoadBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Command_LoadGame(ZTGetInt32(args, 0));
}

// Answers -1 whatever is passed and reads no argument. The row still declares two, so scripts that
// call it keep a matching name and count.
void F_TransitionDefine(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, -1.0); }
void F_TransitionExists(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, -1.0); }
// Accepts its argument without storing it, so F_SchedulerResolutionGet keeps answering -1 after
// any set.
void F_SchedulerResolutionSet(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, -1.0); }

void F_Sleep(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Held in 64 bits so that the multiplication below cannot overflow: the largest 32-bit value,
    // 2147483647, times 1000 needs more than 32 bits.
    const int64_t milliseconds = ZTGetInt32(args, 0);
    // Zero and negative times return at once and never reach Timing_Sleep.
    if (milliseconds <= 0) return;
    const int64_t microseconds = milliseconds * 1000;
    // A request for 16 ms sleeps 16000 microseconds, while 5000 ms would be 5000000 and is cut to
    // the cap of 3000000.
    Timing_Sleep(microseconds < kSleepCapMicroseconds ? microseconds : kSleepCapMicroseconds, false);
}

// The fast paths take no script values, so there is no argument check and no result to fill in.
void ZTHVL_room_goto_previous() { Command_PreviousRoom(); }
void ZTHVL_room_goto_next() { Command_NextRoom(); }
void ZTHVL_room_restart() { Command_CurrentRoom(); }
void ZTHVL_game_restart() { Command_RestartGame(); }

// Shared end of both routes to game_end: F_GameEnd forwards here, and compiled code calls it
// directly.
void ZTHVL_game_end(int argc, RValue* args)
{
    // Without an argument g_ReturnCode keeps the value it already had, and EndGame prints that.
    // The assignment must come before EndGame, which reads it.
    if (argc > 0) g_ReturnCode = ZTGetInt32(args, 0);
    EndGame();
}

// ---------------------------------------------------------------------------
// Geometry, all in 32-bit floats

bool Point_In_Triangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3)
{
    // The two edges leaving vertex 1 serve as a basis: a runs to vertex 3, b to vertex 2, and c
    // runs to the point. The code solves c = u * a + w * b, so u is the weight of vertex 3 and w
    // that of vertex 2.
    const float ax = x3 - x1, ay = y3 - y1;
    const float bx = x2 - x1, by = y2 - y1;
    const float cx = px - x1, cy = py - y1;
    const float aa = ax * ax + ay * ay, ab = ax * bx + ay * by, ac = ax * cx + ay * cy;
    const float bb = bx * bx + by * by, bc = bx * cx + by * cy;
    // The divisor is zero when the three vertices lie on one line. The weights then become
    // infinite or NaN, and the final test fails for them without a separate branch.
    const float inv = 1.0f / (aa * bb - ab * ab);
    const float u = (bb * ac - ab * bc) * inv;
    const float w = (aa * bc - ab * ac) * inv;
    // For (0,0), (4,0), (0,4) the point (1,1) gives u = w = 0.25 and is inside. The point (2,2)
    // gives 0.5 + 0.5 = 1, which the strict comparison rejects. The winding of the vertices does
    // not matter.
    return u >= 0.0f && w >= 0.0f && u + w < 1.0f;
}

void project_pts(const SPoint* points, int count, const SPoint& axis, float* min, float* max)
{
    // Starting from the first point avoids sentinel limits, but it means count must be at least 1.
    // The axis is not normalised, so the results are scaled by its length and can be compared only
    // with projections on the same axis.
    float lo = points[0].x * axis.x + points[0].y * axis.y;
    float hi = lo;
    for (int i = 1; i < count; ++i) {
        const float p = points[i].x * axis.x + points[i].y * axis.y;
        if (p < lo) lo = p;
        if (p > hi) hi = p;
    }
    *min = lo;
    *max = hi;
}

// Turns the edge by a right angle: from (4,0) to (0,4) the axis is (-4,-4), whose dot product with
// the edge is 0. Two equal points give a zero axis, on which finite points all project to 0.
SPoint get_axis(const SPoint& a, const SPoint& b) { return {a.y - b.y, b.x - a.x}; }

// px, py, x1, y1, x2, y2: the corners as given, compared in this order.
void F_Point_In_Rectangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const float px = ZTGetFloat(args, 0);
    const float py = ZTGetFloat(args, 1);
    const float x1 = ZTGetFloat(args, 2);
    const float y1 = ZTGetFloat(args, 3);
    const float x2 = ZTGetFloat(args, 4);
    const float y2 = ZTGetFloat(args, 5);
    // The corners are not reordered, so x1 = 10 and x2 = 0 hold no point: 5 >= 10 already fails.
    // All four sides are inclusive when the corners are in order.
    Result_SetReal(result, px >= x1 && px <= x2 && py >= y1 && py <= y2 ? 1.0 : 0.0);
}

void F_Point_In_Triangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 8)) return;
    float v[8];
    // The point comes first, then the three vertices as x, y pairs, which is the parameter order
    // of Point_In_Triangle.
    for (int i = 0; i < 8; ++i) v[i] = ZTGetFloat(args, i);
    Result_SetReal(result, Point_In_Triangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1.0 : 0.0);
}

void F_Point_In_Circle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const float px = ZTGetFloat(args, 0);
    const float py = ZTGetFloat(args, 1);
    const float cx = ZTGetFloat(args, 2);
    const float cy = ZTGetFloat(args, 3);
    const float r = ZTGetFloat(args, 4);
    const float dx = px - cx, dy = py - cy;
    // The rim counts as inside: an offset of (3,4) has length 5 and passes for r = 5. A negative
    // radius matches nothing, because the root is never below 0.
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy) <= r ? 1.0 : 0.0);
}

// Answers 1 when the source lies wholly in the destination, 2 when they overlap otherwise and 0
// when they are apart. Swapping the two rectangles can change the answer.
void F_Rectangle_In_Rectangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 8)) return;
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = ZTGetFloat(args, i);
    // Both rectangles are put in order first, so scripts may give any two opposite corners.
    const SBox source = Normalised(v[0], v[1], v[2], v[3]);
    const SBox destination = Normalised(v[4], v[5], v[6], v[7]);
    const SPoint corners[4] = {
        {source.left, source.top}, {source.right, source.top}, {source.right, source.bottom}, {source.left, source.bottom}};
    // Source 0..10 on both axes against destination 5..20 has only the corner (10,10) inside and
    // gives 2. Against destination 2..4 no corner is inside, and the Touches test that follows
    // turns 0 into 2.
    int verdict = CornerVerdict(corners, [&](const SPoint& c) { return destination.Holds(c.x, c.y); });
    // No corner inside: the destination may lie inside the source, or edges cross.
    if (verdict == 0 && source.Touches(destination)) verdict = 2;
    Result_SetReal(result, verdict);
}

// Arguments 0 to 3 are two opposite rectangle corners and 4 to 9 the triangle's vertices. The
// answer uses the same 0, 1, 2 scale as F_Rectangle_In_Rectangle.
void F_Rectangle_In_Triangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 10)) return;
    float v[10];
    for (int i = 0; i < 10; ++i) v[i] = ZTGetFloat(args, i);
    // No ordering is needed: reversed corners produce the same four points, and neither the corner
    // count nor the projections depend on their order.
    const SPoint rect[4] = {{v[0], v[1]}, {v[2], v[1]}, {v[2], v[3]}, {v[0], v[3]}};
    const SPoint tri[3] = {{v[4], v[5]}, {v[6], v[7]}, {v[8], v[9]}};
    int verdict = CornerVerdict(rect, [&](const SPoint& c) {
        return Point_In_Triangle(c.x, c.y, tri[0].x, tri[0].y, tri[1].x, tri[1].y, tri[2].x, tri[2].y);
    });
    // Reached when no rectangle corner is in the triangle. The triangle may still lie inside the
    // rectangle, or the edges may cross.
    if (verdict == 0) {
        // Separating axes; shapes that only touch along one count as apart.
        const SPoint axes[5] = {{0.0f, 1.0f}, {1.0f, 0.0f}, get_axis(tri[0], tri[1]), get_axis(tri[1], tri[2]),
                                get_axis(tri[2], tri[0])};
        // Overlap is assumed until an axis disproves it. For two convex shapes the normals of
        // their edges are enough to try, and the rectangle's parallel sides need only two.
        verdict = 2;
        for (const SPoint& axis : axes) {
            float triMin, triMax, rectMin, rectMax;
            project_pts(tri, 3, axis, &triMin, &triMax);
            project_pts(rect, 4, axis, &rectMin, &rectMax);
            // With the triangle spanning 0..4 and the rectangle 4..8, triMax > rectMin fails and
            // the shapes are apart. The negated form also treats NaN as apart, and the zero axis
            // of two equal vertices ends here too.
            if (!(rectMax > triMin) || !(triMax > rectMin)) {
                verdict = 0;
                // One separating axis settles the answer, so the remaining ones are skipped.
                break;
            }
        }
    }
    Result_SetReal(result, verdict);
}

void F_Rectangle_In_Circle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const float sx1 = ZTGetFloat(args, 0);
    const float sy1 = ZTGetFloat(args, 1);
    const float sx2 = ZTGetFloat(args, 2);
    const float sy2 = ZTGetFloat(args, 3);
    const float cx = ZTGetFloat(args, 4);
    const float cy = ZTGetFloat(args, 5);
    const float r = ZTGetFloat(args, 6);
    // Distances are compared as squares, which saves the roots. A negative radius therefore acts
    // like its absolute value, unlike in F_Point_In_Circle.
    const float rr = r * r;
    auto within = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rr; };
    // Clamping the centre to the rectangle gives the rectangle's point nearest to it: for sides
    // 0..10 and a centre at 15 the result is 10. This relies on x1 <= x2 and y1 <= y2, as the
    // corners are used in the order given.
    const float nx = std::fmin(sx2, std::fmax(sx1, cx));
    const float ny = std::fmin(sy2, std::fmax(sy1, cy));
    int verdict = 0;
    // If even the nearest point is beyond the radius the answer stays 0. Otherwise four corners
    // within mean the whole rectangle is, since a circle is convex. A 0..10 square around centre
    // (5,5) has squared corner distance 50: r = 5 gives 2, r = 8 gives 1.
    if (!((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy) > rr))
        verdict = within(sx1, sy1) && within(sx2, sy1) && within(sx2, sy2) && within(sx1, sy2) ? 1 : 2;
    Result_SetReal(result, verdict);
}

// ---------------------------------------------------------------------------
// Registration

void InitGameFunctions()
{
    // Each row holds the script name, its handler and the argument count. The rows for
    // instance_destroy and game_end carry -1 instead of a count. Counts should agree with the
    // minimum each handler tests for.
    static const FunctionRow kRows[] = {
        {"move_random", F_MoveRandom, 2},
        {"place_free", F_PlaceFree, 2},
        {"place_empty", F_PlaceEmpty, 2},
        {"place_meeting", F_PlaceMeeting, 3},
        {"place_snapped", F_PlaceSnapped, 2},
        {"move_snap", F_MoveSnap, 2},
        {"move_towards_point", F_MoveTowardsPoint, 3},
        {"move_contact_solid", F_MoveContactSolid, 2},
        {"move_contact_all", F_MoveContactAll, 2},
        {"move_outside_solid", F_MoveOutsideSolid, 2},
        {"move_outside_all", F_MoveOutsideAll, 2},
        {"move_bounce_solid", F_MoveBounceSolid, 1},
        {"move_bounce_all", F_MoveBounceAll, 1},
        {"move_wrap", F_MoveWrap, 3},
        {"motion_set", F_MotionSet, 2},
        {"motion_add", F_MotionAdd, 2},
        {"distance_to_point", F_DistanceToPoint, 2},
        {"distance_to_object", F_DistanceToObject, 1},
        {"path_start", F_PathStart, 4},
        {"path_end", F_PathEnd, 0},
        {"mp_linear_step", F_MpLinearStep, 4},
        {"mp_linear_path", F_MpLinearPath, 5},
        {"mp_linear_step_object", F_MpLinearStepObject, 4},
        {"mp_linear_path_object", F_MpLinearPathObject, 5},
        {"mp_potential_settings", F_MpPotentialSettings, 4},
        {"mp_potential_step", F_MpPotentialStep, 4},
        {"mp_potential_path", F_MpPotentialPath, 6},
        {"mp_potential_step_object", F_MpPotentialStepObject, 4},
        {"mp_potential_path_object", F_MpPotentialPathObject, 6},
        {"mp_grid_create", F_MpGridCreate, 6},
        {"mp_grid_destroy", F_MpGridDestroy, 1},
        {"mp_grid_clear_all", F_MpGridClearAll, 1},
        {"mp_grid_clear_cell", F_MpGridClearCell, 3},
        {"mp_grid_clear_rectangle", F_MpGridClearRectangle, 5},
        {"mp_grid_add_cell", F_MpGridAddCell, 3},
        {"mp_grid_get_cell", F_MpGridGetCell, 3},
        {"mp_grid_add_rectangle", F_MpGridAddRectangle, 5},
        {"mp_grid_add_instances", F_MpGridAddInstances, 3},
        {"mp_grid_path", F_MpGridPath, 7},
        {"mp_grid_draw", F_MpGridDraw, 1},
        {"mp_grid_to_ds_grid", F_MpGrid_to_DSGrid, 2},
        {"collision_point", F_CollisionPoint, 5},
        {"collision_point_list", F_CollisionPointList, 7},
        {"collision_rectangle", F_CollisionRectangle, 7},
        {"collision_rectangle_list", F_CollisionRectangleList, 9},
        {"collision_circle", F_CollisionCircle, 6},
        {"collision_circle_list", F_CollisionCircleList, 8},
        {"collision_ellipse", F_CollisionEllipse, 7},
        {"collision_ellipse_list", F_CollisionEllipseList, 9},
        {"collision_line", F_CollisionLine, 7},
        {"collision_line_list", F_CollisionLineList, 9},
        {"instance_find", F_InstanceFind, 2},
        {"instance_exists", F_InstanceExists, 1},
        {"instance_number", F_InstanceNumber, 1},
        {"instance_position", F_InstancePosition, 3},
        {"instance_position_list", F_InstancePositionList, 5},
        {"instance_nearest", F_InstanceNearest, 3},
        {"instance_furthest", F_InstanceFurthest, 3},
        {"instance_place", F_InstancePlace, 3},
        {"instance_place_list", F_InstancePlaceList, 5},
        {"instance_create_depth", F_InstanceCreateDepth, 4},
        {"instance_create_layer", F_InstanceCreateLayer, 4},
        {"instance_copy", F_InstanceCopy, 1},
        {"instance_change", F_InstanceChange, 2},
        {"instance_destroy", F_InstanceDestroy, -1},
        {"position_empty", F_PositionEmpty, 2},
        {"position_meeting", F_PositionMeeting, 3},
        {"position_destroy", F_PositionDestroy, 2},
        {"position_change", F_PositionChange, 4},
        {"instance_id_get", F_InstanceIdGet, 1},
        {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
        {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
        {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
        {"instance_activate_all", F_InstanceActivateAll, 0},
        {"instance_activate_object", F_InstanceActivateObject, 1},
        {"instance_activate_region", F_InstanceActivateRegion, 5},
        {"room_goto", F_RoomGoto, 1},
        {"room_goto_previous", F_RoomGotoPrevious, 0},
        {"room_goto_next", F_RoomGotoNext, 0},
        {"room_previous", F_RoomPrevious, 1},
        {"room_next", F_RoomNext, 1},
        {"room_restart", F_RoomRestart, 0},
        {"game_end", F_GameEnd, -1},
        {"game_restart", F_GameRestart, 0},
        {"game_load", F_GameLoad, 1},
        {"game_save", F_GameSave, 1},
        {"game_save_buffer", F_GameSaveBuffer, 1},
        {"game_load_buffer", F_GameLoadBuffer, 1},
        {"transition_define", F_TransitionDefine, 2},
        {"transition_exists", F_TransitionExists, 1},
        {"sleep", F_Sleep, 1},
        {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
        {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
        {"point_in_rectangle", F_Point_In_Rectangle, 6},
        {"point_in_triangle", F_Point_In_Triangle, 8},
        {"point_in_circle", F_Point_In_Circle, 5},
        {"rectangle_in_rectangle", F_Rectangle_In_Rectangle, 8},
        {"rectangle_in_triangle", F_Rectangle_In_Triangle, 10},
        {"rectangle_in_circle", F_Rectangle_In_Circle, 7},
    };
    // Adding or dropping a row stops the build until this number is changed, which guards against
    // losing a row by accident. The comment on InitGameFunctions in the header repeats the number.
    static_assert(sizeof kRows / sizeof kRows[0] == 99, "the game area registers 99 rows");
    Function_AddRows(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}
