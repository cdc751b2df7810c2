// Movement of the calling instance, its place tests and distances, paths,
// and the motion planners with their grids. The handlers read their
// arguments and call the instance commands and the planners; only the
// random placement, the wrap, the snapped test and the distances are worked
// out here.
#include "Files/Function/Function_Movement.h"

#include <array>
#include <cmath>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Movement.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Potential.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Base/Common.h"

namespace {

// The answer of the distances when there is nothing to measure to.
constexpr float kNoDistance = 1000000.0f;
// F_MoveRandom tests at most this many places. When all 100 are taken it gives up and the instance
// stays where it was.
constexpr int kRandomTries = 100;
// Random places are kept well inside the int range whatever the box says.
constexpr float kPlaceLimit = 1073741824.0f;

// Has to run before any m_bbox field is read: while the dirty flag is set the fields may still
// describe an earlier place or shape. With the flag clear it costs one test.
inline void UpdateBox(CInstance* instance)
{
    if ((instance->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(true);
}

// Rounded to the nearest integer (ties to even); NaN counts as 0.
int RoundedPlace(float v)
{
    // Only NaN differs from itself. It must be caught before the cast below, since converting NaN
    // to int is undefined.
    if (!(v == v)) return 0;
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const float r = std::nearbyint(v);
    // The clamp comes before the cast because a float outside the int range has no defined
    // conversion. The limit is 2 to the power 30, which a float holds exactly.
    return static_cast<int>(std::fmax(-kPlaceLimit, std::fmin(kPlaceLimit, r)));
}

// One coordinate of a random try: min plus a draw below |range|, on the snap
// grid when snap is positive. A range of 0 has nothing to draw from: the
// coordinate stays where it is.
float RandomPlace(int min, int range, int snap, float current)
{
    if (range == 0) return current;
    // The draw is added to min: with min 10 a draw of 37 gives 47.
    int v = min + static_cast<int32_t>(ZTRandom(range));
    // Snaps down to a multiple of snap counted from 0, not from min: 47 with snap 16 is 2.94
    // cells, floored to 2, so 32. Flooring also moves negative places down: -5 with snap 16
    // becomes -16, where plain integer division would give 0.
    if (snap > 0) v = static_cast<int>(std::trunc(std::floor(static_cast<float>(v) / static_cast<float>(snap)))) * snap;
    return static_cast<float>(v);
}

// The planned path's asset, or null after the error for an index that names none.
CPath* PlanningPath(RValue* args, int index)
{
    const int path = ZTGetInt32(args, index);
    // The index is tested before the path is fetched. Callers leave on null, so no planner is ever
    // handed a missing path and their result stays as it was.
    if (!Path_Exists(path)) {
        ZTError("Trying to assign to a non-existing path.");
        return nullptr;
    }
    return Path_Data(path);
}

// Gap between two intervals, 0 when they overlap.
inline float Gap(float lo1, float hi1, float lo2, float hi2)
{
    // Expects lo <= hi in both intervals. 0 to 10 against 14 to 20 gives 4 in either order;
    // intervals that just touch, such as 0 to 10 and 10 to 20, fall through to 0.
    if (lo2 > hi1) return lo2 - hi1;
    if (lo1 > hi2) return lo1 - hi2;
    return 0.0f;
}

// Truth is returned to scripts as the real 1 or 0, not as a boolean value.
inline void SetTruth(RValue& result, bool b) { Result_SetReal(result, b ? 1.0 : 0.0); }

// N int arguments from the first.
template <int N> std::array<int, N> Ints(RValue* args, int first = 0)
{
    // Reads args[first] to args[first + N - 1] without knowing argc, so the caller's count check
    // must already cover them. Ints<4>(args, 2) reads arguments 2 to 5.
    std::array<int, N> v{};
    for (int i = 0; i < N; ++i) v[size_t(i)] = ZTGetInt32(args, first + i);
    return v;
}

}  // namespace

// Measures box to box, not origin to origin: the gaps on the two axes are the sides of a right
// triangle, so gaps of 3 and 4 give 5. Boxes that touch or overlap on both axes give 0.
float FindDist(CInstance* a, CInstance* b)
{
    // An instance is as good as infinitely far from itself. That lets F_DistanceToObject measure
    // to the caller's own object without the caller winning with 0.
    if (a == nullptr || a == b || LiveInstance(b) == nullptr) return kNoDistance;
    UpdateBox(a);
    UpdateBox(b);
    const float dx = Gap(a->m_bboxLeft, a->m_bboxRight, b->m_bboxLeft, b->m_bboxRight);
    const float dy = Gap(a->m_bboxTop, a->m_bboxBottom, b->m_bboxTop, b->m_bboxBottom);
    return std::sqrt(dx * dx + dy * dy);
}

// ---------------------------------------------------------------------------
// Moving the caller

void F_MoveRandom(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The count is checked before any argument is read. A call that is too short leaves the result
    // untouched, as in the handlers below.
    if (ZTTooFewArgs(argc, 2)) return;
    if (Run_Room == nullptr) return;
    CInstance* inst = RequireSelf(self);
    if (inst == nullptr) return;
    // The range for an instance with neither sprite nor mask: its origin may land anywhere in the
    // room.
    int xmin = 0, ymin = 0, xmax = Run_Room->m_width, ymax = Run_Room->m_height;
    if (Sprite_Exists(inst->m_SpriteIndex) || Sprite_Exists(inst->m_MaskIndex)) {
        // The whole box stays inside the room.
        UpdateBox(inst);
        // The least x at which the left edge sits on 0, and the greatest at which the right edge
        // sits on the room's width. With x 100, a box from 84 to 115 and a room 640 wide, xmin is
        // 16 and xmax is 640 + 100 - 115 = 625.
        xmin = RoundedPlace(inst->m_x - inst->m_bboxLeft);
        xmax = RoundedPlace(static_cast<float>(Run_Room->m_width) + inst->m_x - inst->m_bboxRight);
        ymin = RoundedPlace(inst->m_y - inst->m_bboxTop);
        ymax = RoundedPlace(static_cast<float>(Run_Room->m_height) + inst->m_y - inst->m_bboxBottom);
    }
    const int hsnap = ZTGetInt32(args, 0);
    const int vsnap = ZTGetInt32(args, 1);
    // A box as large as the room leaves a range of 0, and that coordinate then keeps its current
    // value in every try. A larger box makes the range negative.
    const int w = xmax - xmin, h = ymax - ymin;
    // Draws both coordinates anew for each try and takes the first free place, so the instance
    // moves at most once.
    for (int attempt = 0; attempt < kRandomTries; ++attempt) {
        const float x = RandomPlace(xmin, w, hsnap, inst->m_x);
        const float y = RandomPlace(ymin, h, vsnap, inst->m_y);
        if (Command_IsFree(inst, x, y)) {
            inst->SetPosition(x, y);
            return;
        }
    }
}

// Goes through the fast path, so the built-in and compiled code snap alike.
void F_MoveSnap(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ZTHVL_move_snap(self, ZTGetFloat(args, 0), ZTGetFloat(args, 1));
}

// Brings an instance that has left the room by more than the margin back in at the opposite side.
// The origin is tested, not the box, so a margin of about the sprite's size hides the jump.
void F_MoveWrap(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (Run_Room == nullptr) return;
    CInstance* inst = RequireSelf(self);
    if (inst == nullptr) return;
    const bool horizontal = ZTGetBool(args, 0);
    const bool vertical = ZTGetBool(args, 1);
    const float margin = ZTGetFloat(args, 2);
    const float width = static_cast<float>(Run_Room->m_width), height = static_cast<float>(Run_Room->m_height);
    if (horizontal) {
        // The shift is the room plus a margin on each side. With width 640 and margin 16 an x of
        // -20 becomes 652, which is within the right limit of 656, so the next test does not send
        // it back. It shifts once per call: an x of -1000 becomes -328 and is still outside.
        if (inst->m_x < -margin) inst->SetPosition(inst->m_x + width + 2.0f * margin, inst->m_y);
        // The mirror case: 660 is past 656 and becomes 660 - 672 = -12.
        if (inst->m_x > width + margin) inst->SetPosition(inst->m_x - width - 2.0f * margin, inst->m_y);
    }
    // Reads m_x again after the horizontal wrap, so an instance leaving through a corner wraps on
    // both axes in one call.
    if (vertical) {
        if (inst->m_y < -margin) inst->SetPosition(inst->m_x, inst->m_y + height + 2.0f * margin);
        if (inst->m_y > height + margin) inst->SetPosition(inst->m_x, inst->m_y - height - 2.0f * margin);
    }
}

void F_MoveTowardsPoint(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    const float speed = ZTGetFloat(args, 2);
    // Without a calling instance nothing moves.
    if (CInstance* inst = RequireSelf(self)) Command_MoveTowards(inst, x, y, speed);
}

void F_MoveBounceSolid(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The last argument is all that separates this from F_MoveBounceAll: false for the solid form,
    // true for the all form. The contact and outside pairs below work the same way. Here self is
    // passed on as it is, with no check in the handler.
    Command_Bounce(self, ZTGetBool(args, 0), false);
}

void F_MoveBounceAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Command_Bounce(self, ZTGetBool(args, 0), true);
}

void F_MoveContactSolid(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Command_MoveContact(self, ZTGetFloat(args, 0), ZTGetFloat(args, 1), false);
}

void F_MoveContactAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Command_MoveContact(self, ZTGetFloat(args, 0), ZTGetFloat(args, 1), true);
}

void F_MoveOutsideSolid(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Command_MoveOutside(self, ZTGetFloat(args, 0), ZTGetFloat(args, 1), false);
}

void F_MoveOutsideAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Command_MoveOutside(self, ZTGetFloat(args, 0), ZTGetFloat(args, 1), true);
}

// Only unpacks direction and speed; the instance is looked up in ZTHVL_motion_set.
void F_MotionSet(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    ZTHVL_motion_set(self, ZTGetFloat(args, 0), ZTGetFloat(args, 1));
}

void F_MotionAdd(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float direction = ZTGetFloat(args, 0);
    const float speed = ZTGetFloat(args, 1);
    // Adds a motion to the one the instance already has, where F_MotionSet replaces it.
    if (CInstance* inst = RequireSelf(self)) inst->AddTo_Speed(direction, speed);
}

void F_PathStart(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const int path = ZTGetInt32(args, 0);
    const float speed = ZTGetFloat(args, 1);
    const int endAction = ZTGetInt32(args, 2);
    const bool absolute = ZTGetBool(args, 3);
    // The script says whether the path is absolute, while Assign_Path is given the opposite, so
    // the flag is turned round here. The end action is the script's third argument but goes last.
    if (CInstance* inst = RequireSelf(self)) inst->Assign_Path(path, speed, 1.0f, 0.0f, !absolute, endAction);
}

void F_PathEnd(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    // Ending a path is assigning path -1 at speed 0. The built-in reads no arguments, so there is
    // no count to check.
    if (CInstance* inst = RequireSelf(self)) inst->Assign_Path(-1, 0.0f, 1.0f, 0.0f, false, 0);
}

// Called by F_MoveSnap as well as by compiled code; a change here reaches both.
void ZTHVL_move_snap(CInstance* self, float hsnap, float vsnap) { Command_Snap(self, hsnap, vsnap); }

// Shared by F_MotionSet and compiled code, so the check for a calling instance sits here rather
// than in the handler.
void ZTHVL_motion_set(CInstance* self, float direction, float speed)
{
    CInstance* inst = RequireSelf(self);
    if (inst == nullptr) return;
    inst->SetDirection(direction);
    inst->SetSpeed(speed);
}

// ---------------------------------------------------------------------------
// Place tests and distances

bool ZTHVL_place_free(CInstance* self, float x, float y) { return Command_IsFree(self, x, y); }

void F_PlaceFree(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    // Uses the same test as the fast path, so both give the same answer for a place.
    SetTruth(result, ZTHVL_place_free(self, x, y));
}

void F_PlaceEmpty(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    // The target is optional. It is read only when exactly three arguments came; otherwise every
    // instance counts.
    const int target = argc == 3 ? ZTGetInt32(args, 2) : TARGET_ALL;
    SetTruth(result, Command_IsEmpty(self, x, y, target));
}

void F_PlaceMeeting(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // The target is resolved against self and other first, as the script may have named it by a
    // keyword instead of an object or an instance.
    const int target = ResolveTarget(ZTGetInt32(args, 2), self, other);
    // Nobody can be met, so the answer is 0 and the coordinates are not read.
    if (target == TARGET_NOONE) {
        Result_SetReal(result, 0.0);
        return;
    }
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    SetTruth(result, Command_IsMeeting(self, target, x, y));
}

void F_PlaceSnapped(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Set first, so a call without an instance answers 0.
    Result_SetReal(result, 0.0);
    const double hsnap = ZTGetReal(args, 0);
    const double vsnap = ZTGetReal(args, 1);
    CInstance* inst = RequireSelf(self);
    if (inst == nullptr) return;
    // A snap of 0 or less means no grid on that axis, which always passes. Otherwise v is compared
    // with the nearest grid line: 47.9995 with snap 16 is 0.0005 from 48 and passes, while 40 is 8
    // from the nearest line and fails. The tolerance absorbs rounding in the float position.
    auto onGrid = [](double v, double snap) {
        if (snap <= 0.0) return true;
        const double n = std::nearbyint(v / snap);
        return std::fabs(v - n * snap) < 0.001;
    };
    SetTruth(result, onGrid(inst->m_x, hsnap) && onGrid(inst->m_y, vsnap));
}

void F_DistanceToPoint(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const double x = ZTGetReal(args, 0);
    const double y = ZTGetReal(args, 1);
    CInstance* inst = RequireSelf(self);
    if (inst == nullptr) return;
    UpdateBox(inst);
    // The signed offset from the nearer edge, 0 between the edges; squaring drops the sign. With a
    // box from 84 to 115 on x, a point at 120 is 5 away, and 12 above the top it gives dy -12, so
    // the distance is 13.
    const double dx = x < inst->m_bboxLeft ? x - inst->m_bboxLeft : (x > inst->m_bboxRight ? x - inst->m_bboxRight : 0.0);
    const double dy = y < inst->m_bboxTop ? y - inst->m_bboxTop : (y > inst->m_bboxBottom ? y - inst->m_bboxBottom : 0.0);
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int target = ZTGetInt32(args, 0);
    // SelfInstance is used here, not RequireSelf, and a null is no reason to leave: the handler
    // still answers 1000000.
    CInstance* inst = SelfInstance(self);
    float best = kNoDistance;
    if (inst != nullptr) {
        // Walks the instances the target stands for and keeps the smallest distance. FindDist
        // answers 1000000 for the caller itself and for instances that are not live. As best
        // starts there too, the answer is never above 1000000, and it stays there when the target
        // matches nobody.
        for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next()) {
            const float d = FindDist(inst, LiveInstance(*it));
            if (!(d > best)) best = d;
        }
    }
    Result_SetReal(result, best);
}

// ---------------------------------------------------------------------------
// Motion planning

void F_MpLinearStep(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), step = ZTGetFloat(args, 2);
    const bool checkAll = ZTGetBool(args, 3);
    // This form steps round everything, and the script's flag is passed on to say what counts. The
    // object form below names one target and always passes true. The potential steps and the two
    // kinds of path follow the same pattern.
    if (CInstance* inst = RequireSelf(self)) SetTruth(result, Motion_Linear_Step(inst, x, y, step, TARGET_ALL, checkAll));
}

void F_MpLinearStepObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), step = ZTGetFloat(args, 2);
    const int target = ZTGetInt32(args, 3);
    if (CInstance* inst = RequireSelf(self)) SetTruth(result, Motion_Linear_Step(inst, x, y, step, target, true));
}

void F_MpPotentialStep(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), step = ZTGetFloat(args, 2);
    const bool checkAll = ZTGetBool(args, 3);
    // The answer is written only when there is a calling instance; otherwise the result is left
    // alone.
    if (CInstance* inst = RequireSelf(self))
        SetTruth(result, Motion_Potential_Step(inst, x, y, step, TARGET_ALL, checkAll));
}

void F_MpPotentialStepObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), step = ZTGetFloat(args, 2);
    const int target = ZTGetInt32(args, 3);
    if (CInstance* inst = RequireSelf(self)) SetTruth(result, Motion_Potential_Step(inst, x, y, step, target, true));
}

// Takes no instance: the settings go to the planner itself, not to the caller, so they are not
// kept per instance.
void F_MpPotentialSettings(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float maxRot = ZTGetFloat(args, 0), rotStep = ZTGetFloat(args, 1), ahead = ZTGetFloat(args, 2);
    Motion_Potential_Settings(maxRot, rotStep, ahead, ZTGetBool(args, 3));
}

void F_MpLinearPath(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    // The path is checked before the other arguments and the caller, so a bad index ends the call
    // before anything is planned.
    CPath* path = PlanningPath(args, 0);
    if (path == nullptr) return;
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2), step = ZTGetFloat(args, 3);
    const bool checkAll = ZTGetBool(args, 4);
    if (CInstance* inst = RequireSelf(self))
        SetTruth(result, Motion_Linear_Path(inst, path, x, y, step, TARGET_ALL, checkAll));
}

void F_MpLinearPathObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    CPath* path = PlanningPath(args, 0);
    if (path == nullptr) return;
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2), step = ZTGetFloat(args, 3);
    const int target = ZTGetInt32(args, 4);
    if (CInstance* inst = RequireSelf(self)) SetTruth(result, Motion_Linear_Path(inst, path, x, y, step, target, true));
}

void F_MpPotentialPath(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    CPath* path = PlanningPath(args, 0);
    if (path == nullptr) return;
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2), step = ZTGetFloat(args, 3);
    // The factor sits between the step and the last argument, which moves the flag to index 5 and
    // the count to 6, compared with the linear form.
    const float factor = ZTGetFloat(args, 4);
    const bool checkAll = ZTGetBool(args, 5);
    if (CInstance* inst = RequireSelf(self))
        SetTruth(result, Motion_Potential_Path(inst, path, x, y, step, factor, TARGET_ALL, checkAll));
}

void F_MpPotentialPathObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    CPath* path = PlanningPath(args, 0);
    if (path == nullptr) return;
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2), step = ZTGetFloat(args, 3);
    const float factor = ZTGetFloat(args, 4);
    // Index 5 holds the target here, where F_MpPotentialPath has its flag.
    const int target = ZTGetInt32(args, 5);
    if (CInstance* inst = RequireSelf(self))
        SetTruth(result, Motion_Potential_Path(inst, path, x, y, step, factor, target, true));
}

// ---------------------------------------------------------------------------
// Motion-planning grids

void F_MpGridCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const auto v = Ints<6>(args);
    // The number returned is what the other grid built-ins take as the grid's index.
    Result_SetReal(result, Motion_Grid_Create(v[0], v[1], v[2], v[3], v[4], v[5]));
}

// Neither this handler nor the other grid handlers test the index; it goes to the grid code as the
// script gave it.
void F_MpGridDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Motion_Grid_Destroy(ZTGetInt32(args, 0));
}

void F_MpGridClearAll(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Motion_Grid_ClearAll(ZTGetInt32(args, 0));
}

void F_MpGridDraw(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Motion_Grid_Draw(ZTGetInt32(args, 0));
}

void F_MpGridClearCell(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Motion_Grid_ClearCell(ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetInt32(args, 2));
}

void F_MpGridAddCell(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Motion_Grid_AddCell(ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetInt32(args, 2));
}

void F_MpGridGetCell(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, Motion_Grid_GetCell(ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetInt32(args, 2)));
}

void F_MpGridClearRectangle(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    // The grid's index comes first, then the four values of the rectangle. F_MpGridAddRectangle
    // has the same layout.
    const auto v = Ints<5>(args);
    Motion_Grid_ClearRectangle(v[0], v[1], v[2], v[3], v[4]);
}

void F_MpGridAddRectangle(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const auto v = Ints<5>(args);
    Motion_Grid_AddRectangle(v[0], v[1], v[2], v[3], v[4]);
}

void F_MpGridAddInstances(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int grid = ZTGetInt32(args, 0);
    const int target = ZTGetInt32(args, 1);
    const bool precise = ZTGetBool(args, 2);
    // The iterator turns the target into instances, seen from self and other. Entries without a
    // live instance are skipped, so the grid code never gets a null.
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next())
        if (CInstance* instance = LiveInstance(*it)) Motion_Grid_AddInstance(grid, instance, precise);
}

void F_MpGridPath(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const int grid = ZTGetInt32(args, 0);
    // The path is the second argument here, after the grid, not the first as in the other
    // planners.
    CPath* path = PlanningPath(args, 1);
    if (path == nullptr) return;
    // Arguments 2 to 5 are the start and the goal; the diagonal flag follows at 6, which is why
    // seven are needed.
    const auto v = Ints<4>(args, 2);
    const bool diagonal = ZTGetBool(args, 6);
    SetTruth(result, Motion_Grid_Path(grid, path, v[0], v[1], v[2], v[3], diagonal));
}

// The motion grid comes first, the ds grid that receives it second.
void F_MpGrid_to_DSGrid(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Motion_Grid_to_dsGrid(ZTGetInt32(args, 0), ZTGetInt32(args, 1));
}
