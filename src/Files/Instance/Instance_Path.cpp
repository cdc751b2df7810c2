// Instances following a path: starting, stepping along it and its ends.
#include <cmath>

#include "Files/Instance/Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace {

// Pi enters at float precision and is only then widened, so placed positions carry that rounding;
// a double-precision pi here would shift them slightly.
constexpr double kPathToRadians = static_cast<double>(3.1415927f) / 180.0;

// The path's offset from a point at position 0, turned by the orientation and
// scaled: where that point lies relative to the start point.
inline void Place(const CPathAndTimeline& r, double dx, double dy, float& x, float& y)
{
    const double a = static_cast<double>(r.m_pathOrientation) * kPathToRadians;
    const double c = std::cos(a), s = std::sin(a);
    // With orientation 90, scale 2 and offset (10, 0), c is about 0 and s is 1, which gives about
    // (0, -20): a positive angle turns the path towards negative y.
    x = static_cast<float>((c * dx + s * dy) * r.m_pathScale);
    y = static_cast<float>((c * dy - s * dx) * r.m_pathScale);
}

}  // namespace

void CInstance::Assign_Path(int path, float speed, float scale, float orientation, bool relative, int endAction)
{
    CPathAndTimeline& r = *PathAndTimeline();
    r.m_pathIndex = path;
    if (path < 0) {
        NoteMotion();
        return;
    }
    const CPath* data = Path_Data(path);
    // The negated comparison also turns away a length that is NaN, which a plain "<= 0" would let
    // through to the division in Adapt_Path.
    if (data == nullptr || !(data->GetPathLength() > 0.0f)) {
        r.m_pathIndex = -1;
        NoteMotion();
        return;
    }
    r.m_pathSpeed = speed;
    // A negative speed runs the path backwards, so it starts at the far end, position 1.
    r.m_pathPosition = r.m_pathPositionPrevious = speed < 0.0f ? 1.0f : 0.0f;
    r.m_pathScale = scale;
    if (scale < 0.0f) {
        r.m_pathIndex = -1;
        NoteMotion();
        return;
    }
    NoteMotion();
    r.m_pathOrientation = orientation;
    r.m_pathEndAction = endAction;
    if (relative) {
        r.m_pathStartX = m_x;
        r.m_pathStartY = m_y;
    } else {
        const float at = r.m_pathPosition;
        SetPosition(data->XPosition(at), data->YPosition(at));
        // The start point is the path's point at position 0 even when a backward run begins at 1,
        // because Adapt_Path measures its offsets from position 0.
        r.m_pathStartX = data->XPosition(0.0f);
        r.m_pathStartY = data->YPosition(0.0f);
    }
}

bool CInstance::Adapt_Path()
{
    CPathAndTimeline* record = m_pPathAndTimeline;
    if (record == nullptr || record->m_pathIndex < 0) return false;
    const CPath* path = Path_Data(record->m_pathIndex);
    if (path == nullptr) return false;
    const float length = path->GetPathLength();
    if (!(length > 0.0f)) return false;
    CPathAndTimeline& r = *record;

    bool ended = false;
    // A path scaled to nothing is a point: the instance stays on it and no
    // step ever reaches an end.
    if (r.m_pathScale != 0.0f) {
        float px, py, pointSpeed;
        path->GetPosition(r.m_pathPosition, px, py, pointSpeed);
        // Speed is a distance per step and the point's speed a percentage, while position is a
        // fraction of the length. Speed 4 at 100 percent on a path of length 200 adds 0.02; scale
        // 2 halves that to 0.01, so the distance covered on the enlarged path is still 4.
        const double step = pointSpeed / (static_cast<double>(r.m_pathScale) * 100.0) * r.m_pathSpeed / length;
        SetPathPosition(static_cast<float>(r.m_pathPosition + step));
        const float position = r.m_pathPosition;

        if (position == 0.0f || position == 1.0f) {
            ended = r.m_pathSpeed != 0.0f;
            const bool forwardEnd = position == 1.0f && r.m_pathSpeed > 0.0f;
            const bool backwardEnd = position == 0.0f && r.m_pathSpeed < 0.0f;
            // An end action outside 0 to 3 drops the path and leaves the position at 1, whichever
            // end was reached.
            if (r.m_pathEndAction < 0 || r.m_pathEndAction > 3) {
                r.m_pathIndex = -1;
                r.m_pathPosition = 1.0f;
            } else if (forwardEnd || backwardEnd) {
                switch (r.m_pathEndAction) {
                case 0:
                    r.m_pathIndex = -1;
                    break;
                case 1:
                    r.m_pathPosition = forwardEnd ? 0.0f : 1.0f;
                    break;
                case 2: {
                    float dx, dy;
                    Place(r, path->XPosition(1.0f) - path->XPosition(0.0f), path->YPosition(1.0f) - path->YPosition(0.0f),
                          dx, dy);
                    const float sign = forwardEnd ? 1.0f : -1.0f;
                    // The start point shifts by the path's whole displacement, so the next lap
                    // begins where this one ended. A forward lap from (0, 0) to (100, 0), unscaled
                    // and unturned, moves it by 100 in x.
                    r.m_pathStartX += sign * dx;
                    r.m_pathStartY += sign * dy;
                    r.m_pathPosition = forwardEnd ? 0.0f : 1.0f;
                    break;
                }
                case 3:
                    // The sign comes from the end reached, not from flipping the speed, so the
                    // next step leads away from that end.
                    r.m_pathSpeed = forwardEnd ? -std::fabs(r.m_pathSpeed) : std::fabs(r.m_pathSpeed);
                    break;
                }
            }
        }
    }

    float qx, qy, pointSpeed;
    // This also runs when the path was just dropped: the local path pointer still places the
    // instance on the end point for this last step.
    path->GetPosition(r.m_pathPosition, qx, qy, pointSpeed);
    float nx, ny;
    Place(r, qx - path->XPosition(0.0f), qy - path->YPosition(0.0f), nx, ny);
    nx += r.m_pathStartX;
    ny += r.m_pathStartY;

    // The displacement goes through the speed setters so that the direction follows from it. The
    // speeds are then zeroed, as the move itself is made by SetPosition below.
    if (nx - m_x != m_hspeed) SetHspeed(nx - m_x);
    if (ny - m_y != m_vspeed) SetVspeed(ny - m_y);
    // The direction keeps the path's heading while the instance moves by position alone.
    if (m_speed != 0.0f) m_speed = m_hspeed = m_vspeed = 0.0f;
    SetPosition(nx, ny);
    NoteMotion();
    return ended;
}
