#include "Files/Motion/Motion_Potential.h"

#include <cmath>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Path/Path_Class.h"

namespace Motion_Potential {
float Pot_Maxrot = 30.0f;
float Pot_Step = 10.0f;
float Pot_Ahead = 3.0f;
bool Pot_OnSpot = true;
}  // namespace Motion_Potential

using namespace Motion_Potential;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kRouteSpeed = 100.0f;

// Into 0 .. 360; fmod rather than repeated steps, so that no value can keep it turning.
float Normalised(float degrees)
{
    float d = std::fmod(degrees, 360.0f);
    if (d < 0.0f) d += 360.0f;
    if (d >= 360.0f) d -= 360.0f;
    return d;
}

float Distance(float x1, float y1, float x2, float y2) { return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)); }

inline bool Finite(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// A planner moves an instance only between finite places, toward a goal at a
// finite distance, by steps of a length that is a number: the free test
// answers "free" for a place that is not a number, and the instance would be
// lost there.
inline bool CanPlan(const CInstance* inst, float goalX, float goalY, float stepLength)
{
    return Finite(inst->m_x, inst->m_y) && Finite(goalX, goalY) && !std::isnan(stepLength) &&
           std::isfinite(Distance(inst->m_x, inst->m_y, goalX, goalY));
}

// Records the route from where inst stands and gives back its place
// afterwards. The points are gathered and handed to the path once: a path
// recomputes itself after every change.
class RouteRecorder {
public:
    RouteRecorder(CInstance* inst, CPath* path)
        : m_inst(inst), m_path(path), m_x(inst->m_x), m_y(inst->m_y), m_direction(inst->m_direction)
    {
        m_route.push_back({m_x, m_y, kRouteSpeed});
    }
    ~RouteRecorder()
    {
        m_path->Clear();
        m_path->SetKind(0);
        m_path->SetClosed(false);
        m_path->SetPoints(m_route.data(), int(m_route.size()));
        m_inst->SetPosition(m_x, m_y);
        m_inst->SetDirection(m_direction);
    }
    RouteRecorder(const RouteRecorder&) = delete;
    RouteRecorder& operator=(const RouteRecorder&) = delete;

    void Add(float x, float y)
    {
        const ZTPathPoint& last = m_route.back();
        // As the path sums its legs: in single precision, in order.
        const float dx = x - last.x, dy = y - last.y;
        m_length += std::sqrt(dx * dx + dy * dy);
        m_route.push_back({x, y, kRouteSpeed});
    }
    // The length of the straight open path through the points so far.
    float Length() const { return m_length; }

private:
    CInstance* m_inst;
    CPath* m_path;
    float m_x, m_y, m_direction;
    std::vector<ZTPathPoint> m_route;
    float m_length = 0.0f;
};

}  // namespace

bool TestFree(CInstance* inst, float x, float y, int obj, bool anyInstance)
{
    if (obj != TARGET_ALL) return !Command_IsMeeting(inst, obj, x, y);
    if (anyInstance) return Command_IsEmpty(inst, x, y, TARGET_ALL);
    return Command_IsFree(inst, x, y);
}

float ComputeDir(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    if (dx != 0.0f) {
        const float a = std::atan2(dy, dx) * 180.0f / kPi;
        return a <= 0.0f ? -a : 360.0f - a;
    }
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
}

float DiffDir(float a, float b)
{
    const float diff = std::fabs(Normalised(a) - Normalised(b));
    return diff > 180.0f ? 360.0f - diff : diff;
}

bool Motion_Linear_Step(CInstance* inst, float goalX, float goalY, float stepLength, int obj, bool anyInstance)
{
    if (inst == nullptr || !CanPlan(inst, goalX, goalY, stepLength)) return false;
    const float x = inst->m_x;
    const float y = inst->m_y;
    if (x == goalX && y == goalY) return true;
    const float dist = Distance(x, y, goalX, goalY);
    const bool reached = stepLength >= dist;
    const float nx = reached ? goalX : x + stepLength * (goalX - x) / dist;
    const float ny = reached ? goalY : y + stepLength * (goalY - y) / dist;
    if (!Finite(nx, ny)) return false;
    if (TestFree(inst, nx, ny, obj, anyInstance)) {
        inst->SetDirection(ComputeDir(x, y, nx, ny));
        inst->SetPosition(nx, ny);
    }
    return reached;
}

bool Motion_Linear_Path(CInstance* inst, CPath* path, float goalX, float goalY, float stepLength, int obj,
                        bool anyInstance)
{
    if (inst == nullptr || path == nullptr || !(stepLength > 0.0f) || !CanPlan(inst, goalX, goalY, stepLength))
        return false;
    RouteRecorder route(inst, path);
    float dist = Distance(inst->m_x, inst->m_y, goalX, goalY);
    for (;;) {
        const float x = inst->m_x;
        const float y = inst->m_y;
        if (Motion_Linear_Step(inst, goalX, goalY, stepLength, obj, anyInstance)) {
            route.Add(goalX, goalY);
            return true;
        }
        if (inst->m_x == x && inst->m_y == y) return false;
        route.Add(inst->m_x, inst->m_y);
        // A step too small for the precision of the place may round away
        // from the goal: the route goes no further than it got.
        const float now = Distance(inst->m_x, inst->m_y, goalX, goalY);
        if (!(now < dist)) return false;
        dist = now;
    }
}

void Motion_Potential_Settings(float maxRot, float angleStep, float ahead, bool onSpot)
{
    // Written so that NaN also becomes 1: a step of NaN or below 1 would stall the search of directions.
    Pot_Maxrot = maxRot >= 1.0f ? maxRot : 1.0f;
    Pot_Step = angleStep >= 1.0f ? angleStep : 1.0f;
    Pot_Ahead = ahead >= 1.0f ? ahead : 1.0f;
    Pot_OnSpot = onSpot;
}

bool TryDir(float dir, CInstance* inst, float stepLength, int obj, bool anyInstance)
{
    if (DiffDir(dir, inst->m_direction) > Pot_Maxrot) return false;
    const float a = dir * kPi / 180.0f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    const float x = inst->m_x;
    const float y = inst->m_y;
    const float aheadX = x + c * stepLength * Pot_Ahead, aheadY = y - s * stepLength * Pot_Ahead;
    const float nx = x + c * stepLength;
    const float ny = y - s * stepLength;
    if (!Finite(aheadX, aheadY) || !Finite(nx, ny)) return false;
    if (!TestFree(inst, aheadX, aheadY, obj, anyInstance)) return false;
    if (!TestFree(inst, nx, ny, obj, anyInstance)) return false;
    inst->SetDirection(dir);
    inst->SetPosition(nx, ny);
    return true;
}

bool Motion_Potential_Step(CInstance* inst, float goalX, float goalY, float stepLength, int obj, bool anyInstance)
{
    if (inst == nullptr || !CanPlan(inst, goalX, goalY, stepLength)) return false;
    const float x = inst->m_x;
    const float y = inst->m_y;
    if (x == goalX && y == goalY) return true;
    if (stepLength >= Distance(x, y, goalX, goalY)) {
        if (TestFree(inst, goalX, goalY, obj, anyInstance)) {
            inst->SetDirection(ComputeDir(x, y, goalX, goalY));
            inst->SetPosition(goalX, goalY);
        }
        return true;
    }
    const float dir = ComputeDir(x, y, goalX, goalY);
    for (float s = 0.0f; s < 180.0f; s += Pot_Step) {
        if (TryDir(dir - s, inst, stepLength, obj, anyInstance)) return false;
        if (TryDir(dir + s, inst, stepLength, obj, anyInstance)) return false;
    }
    if (Pot_OnSpot) inst->SetDirection(inst->m_direction + Pot_Maxrot);
    return false;
}

bool Motion_Potential_Path(CInstance* inst, CPath* path, float goalX, float goalY, float stepLength, float factor,
                           int obj, bool anyInstance)
{
    if (inst == nullptr || path == nullptr || !(factor >= 1.0f) || !(stepLength > 0.0f) ||
        !CanPlan(inst, goalX, goalY, stepLength))
        return false;
    const float limit = Distance(inst->m_x, inst->m_y, goalX, goalY) * factor;
    RouteRecorder route(inst, path);
    float previous = route.Length();
    int unchanged = 0;
    for (;;) {
        if (Motion_Potential_Step(inst, goalX, goalY, stepLength, obj, anyInstance)) {
            route.Add(goalX, goalY);
            return true;
        }
        route.Add(inst->m_x, inst->m_y);
        const float length = route.Length();
        if (length > limit) return false;
        if (length == previous) {
            if (unchanged > 99) return false;
            ++unchanged;
        } else {
            unchanged = 0;
        }
        previous = length;
    }
}
