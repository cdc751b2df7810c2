// The gesture built-ins: setters take one argument and leave the result
// alone; getters take none.
#include "Files/Code/Code_Arguments.h"
#include "Files/Function/Function_Support.h"
#include "Files/IO/IO_Gestures.h"

namespace {

// Truncated; held within +-2^62 (about 146,000 years), so that the
// recogniser's sums and differences of times never overflow, and NaN is 0.
int64_t Microseconds(double seconds)
{
    // 2^62 is a power of two, so the double holds it exactly and the cast below stays in range at
    // both ends.
    constexpr double kLimit = 4611686018427387904.0;
    // For example, 0.5 becomes 500000, and 0.0000019 gives 1.9, which the cast cuts to 1.
    const double us = seconds * 1000000.0;
    // NaN is the one value unequal to itself. It has to go before the limits, since both
    // comparisons are false for it and casting NaN to an integer is undefined.
    if (!(us == us)) return 0;
    // The choice is made on doubles before the cast, so an infinite argument also ends at a limit.
    return static_cast<int64_t>(us > kLimit ? kLimit : us < -kLimit ? -kLimit : us);
}
// The inverse for the getters: 250000 gives 0.25. A time set below one microsecond was cut to 0
// and reads back as 0.
double Seconds(int64_t microseconds) { return static_cast<double>(microseconds) / 1000000.0; }

}  // namespace

// Stores the script's seconds as whole microseconds. Negative times are not refused here, only
// converted.
ZT_BUILTIN(F_GestureDragTime)
{
    // Leaving before the argument is read keeps the earlier setting when a script passes none.
    if (ZTTooFewArgs(argc, 1)) return;
    g_GestureDragTriggerTime = Microseconds(ZTGetReal(args, 0));
}

// Distances, speeds and angles are stored as given, with no change of unit; only the time setters
// go through Microseconds.
ZT_BUILTIN(F_GestureDragDistance)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GestureDragTriggerDistance = ZTGetFloat(args, 0);
}

ZT_BUILTIN(F_GestureFlickSpeed)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GestureFlickTriggerSpeed = ZTGetFloat(args, 0);
}

ZT_BUILTIN(F_GestureDoubleTapTime)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GestureDoubleTapTriggerTime = Microseconds(ZTGetReal(args, 0));
}

ZT_BUILTIN(F_GestureDoubleTapDistance)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GestureDoubleTapTriggerDistance = ZTGetFloat(args, 0);
}

ZT_BUILTIN(F_GesturePinchDistance)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GesturePinchTriggerDistance = ZTGetFloat(args, 0);
}

// The towards and away thresholds are separate settings: changing one leaves the other as it was.
ZT_BUILTIN(F_GesturePinchAngleTowards)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GesturePinchPointAngleTowardsThreshold = ZTGetFloat(args, 0);
}

ZT_BUILTIN(F_GesturePinchAngleAway)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GesturePinchPointAngleAwayThreshold = ZTGetFloat(args, 0);
}

ZT_BUILTIN(F_GestureRotateTime)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GestureRotateTriggerTime = Microseconds(ZTGetReal(args, 0));
}

ZT_BUILTIN(F_GestureRotateAngle)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GestureRotateTriggerAngle = ZTGetFloat(args, 0);
}

// The argument is reduced to a flag, so its number is lost and the getter can answer only 1 or 0.
ZT_BUILTIN(F_GestureTapCount)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_GestureUseTapCount = ZTGetBool(args, 0);
}

// Time getters must go through Seconds, or scripts would read a value a million times too large.
ZT_BUILTIN(F_GestureGetDragTime) { Result_SetReal(result, Seconds(g_GestureDragTriggerTime)); }
ZT_BUILTIN(F_GestureGetDragDistance) { Result_SetReal(result, g_GestureDragTriggerDistance); }
ZT_BUILTIN(F_GestureGetFlickSpeed) { Result_SetReal(result, g_GestureFlickTriggerSpeed); }
ZT_BUILTIN(F_GestureGetDoubleTapTime) { Result_SetReal(result, Seconds(g_GestureDoubleTapTriggerTime)); }
ZT_BUILTIN(F_GestureGetDoubleTapDistance) { Result_SetReal(result, g_GestureDoubleTapTriggerDistance); }
ZT_BUILTIN(F_GestureGetPinchDistance) { Result_SetReal(result, g_GesturePinchTriggerDistance); }
ZT_BUILTIN(F_GestureGetPinchAngleTowards) { Result_SetReal(result, g_GesturePinchPointAngleTowardsThreshold); }
ZT_BUILTIN(F_GestureGetPinchAngleAway) { Result_SetReal(result, g_GesturePinchPointAngleAwayThreshold); }
ZT_BUILTIN(F_GestureGetRotateTime) { Result_SetReal(result, Seconds(g_GestureRotateTriggerTime)); }
ZT_BUILTIN(F_GestureGetRotateAngle) { Result_SetReal(result, g_GestureRotateTriggerAngle); }
ZT_BUILTIN(F_GestureGetTapCount) { Result_SetReal(result, g_GestureUseTapCount ? 1.0 : 0.0); }

namespace {

// The last column is the argument count: 1 for the setters, which also check it themselves, and 0
// for the getters. A new setting needs a row for each of its two functions.
const FunctionRow kGestureRows[] = {
    {"gesture_drag_time", F_GestureDragTime, 1},
    {"gesture_drag_distance", F_GestureDragDistance, 1},
    {"gesture_flick_speed", F_GestureFlickSpeed, 1},
    {"gesture_double_tap_time", F_GestureDoubleTapTime, 1},
    {"gesture_double_tap_distance", F_GestureDoubleTapDistance, 1},
    {"gesture_pinch_distance", F_GesturePinchDistance, 1},
    {"gesture_pinch_angle_towards", F_GesturePinchAngleTowards, 1},
    {"gesture_pinch_angle_away", F_GesturePinchAngleAway, 1},
    {"gesture_rotate_time", F_GestureRotateTime, 1},
    {"gesture_rotate_angle", F_GestureRotateAngle, 1},
    {"gesture_tap_count", F_GestureTapCount, 1},
    {"gesture_get_drag_time", F_GestureGetDragTime, 0},
    {"gesture_get_drag_distance", F_GestureGetDragDistance, 0},
    {"gesture_get_flick_speed", F_GestureGetFlickSpeed, 0},
    {"gesture_get_double_tap_time", F_GestureGetDoubleTapTime, 0},
    {"gesture_get_double_tap_distance", F_GestureGetDoubleTapDistance, 0},
    {"gesture_get_pinch_distance", F_GestureGetPinchDistance, 0},
    {"gesture_get_pinch_angle_towards", F_GestureGetPinchAngleTowards, 0},
    {"gesture_get_pinch_angle_away", F_GestureGetPinchAngleAway, 0},
    {"gesture_get_rotate_time", F_GestureGetRotateTime, 0},
    {"gesture_get_rotate_angle", F_GestureGetRotateAngle, 0},
    {"gesture_get_tap_count", F_GestureGetTapCount, 0},
};

}  // namespace

// Hands over the whole table at once, so a function without a row is not registered here.
void AddGestureFunctions() { RegisterBuiltins(kGestureRows); }
