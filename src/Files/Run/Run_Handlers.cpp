// Alarms, step events, other events, timelines and time sources of a step.
// Every handler takes a creation mark first and passes over instances made
// after it, and those marked, deactivated or pending a rollback destroy.
#include "Files/Run/Run_Handlers.h"

#include <cmath>

#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Time/Time_Source.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Graphics/Graphics_Camera.h"

namespace {

// Raises the events one step owes to the room's instances. Alarms, step events and the room and
// view tests go through ForEachWithEvent, which hands a visited instance and the event found for
// its object to a lambda that decides whether to raise it. Timelines walk the room's active list
// directly, and time sources need no instance walk. RaiseFoundListed is the slow path behind the
// inline RaiseFound.
constexpr int kAlarms = 12;
// The view's index is added to the base: view 1 raises sub-event 41 for outside and 51 for
// boundary.
constexpr int kOtherOutsideView = 40;
constexpr int kOtherBoundaryView = 50;

// Without a sprite or a mask there is no box to test, so the callers use the point m_x, m_y or
// skip the instance.
bool HasShape(const CInstance* i) { return Sprite_Exists(i->m_SpriteIndex) || Sprite_Exists(i->m_MaskIndex); }

struct SBox {
    float left, top, right, bottom;
};

SBox BoxOf(CInstance* i)
{
    // The stored box is stale while the dirty flag is set, so it is computed before the fields are
    // read.
    if ((i->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) i->Compute_BoundingBox(true);
    return {i->m_bboxLeft, i->m_bboxTop, i->m_bboxRight, i->m_bboxBottom};
}

// A view's region: its bounds and, when rotated, its four corners in order.
struct SViewRegion {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool rotated = false;
    // Filled only for a rotated region; the edge tests below read nothing else.
    float cx[4] = {}, cy[4] = {};

    // Which side of edge e (a -> b) the point lies on; the same sign as the
    // region's winding means inside.
    float Side(int e, float x, float y) const
    {
        // The mask wraps edge 3 back to corner 0.
        const int n = (e + 1) & 3;
        // Cross product of the edge and the point's offset. For the edge (0,0) to (10,0), the
        // point (5,2) gives 10 * 2 = 20 and (5,-2) gives -20.
        return (cx[n] - cx[e]) * (y - cy[e]) - (cy[n] - cy[e]) * (x - cx[e]);
    }
    float Winding() const
    {
        // Sums to twice the signed area, of which only the sign matters. The corners (0,0),
        // (10,0), (10,10), (0,10) give 200, hence 1; listed the other way round they give -1.
        float area = 0;
        for (int e = 0; e < 4; ++e) area += cx[e] * cy[(e + 1) & 3] - cx[(e + 1) & 3] * cy[e];
        return area >= 0 ? 1.0f : -1.0f;
    }
    bool Contains(float x, float y, bool strictly) const
    {
        // Multiplying by the winding makes inside positive whichever way the corners run. A point
        // on an edge gives 0, which only the strict test rejects.
        const float w = Winding();
        for (int e = 0; e < 4; ++e) {
            const float s = Side(e, x, y) * w;
            if (s < 0 || (strictly && s == 0)) return false;
        }
        return true;
    }
    // Every corner of the box lies beyond one edge of the region.
    bool BoxBeyondAnEdge(const SBox& b) const
    {
        const float xs[4] = {b.left, b.right, b.right, b.left};
        const float ys[4] = {b.top, b.top, b.bottom, b.bottom};
        // Tests the region's own edges only; callers have already compared the bounds, which
        // covers the box's axes. A corner touching the edge gives 0 and does not count as beyond
        // it.
        const float w = Winding();
        for (int e = 0; e < 4; ++e) {
            int outside = 0;
            for (int k = 0; k < 4; ++k)
                if (Side(e, xs[k], ys[k]) * w < 0) ++outside;
            if (outside == 4) return true;
        }
        return false;
    }
    bool BoxStrictlyInside(const SBox& b) const
    {
        // The region is convex, so four corners inside mean the whole box is inside.
        return Contains(b.left, b.top, true) && Contains(b.right, b.top, true) && Contains(b.right, b.bottom, true) &&
               Contains(b.left, b.bottom, true);
    }
};

void SetCornersBounds(SViewRegion& r)
{
    float minX = r.cx[0], maxX = r.cx[0], minY = r.cy[0], maxY = r.cy[0];
    for (int k = 1; k < 4; ++k) {
        minX = std::fmin(minX, r.cx[k]);
        maxX = std::fmax(maxX, r.cx[k]);
        minY = std::fmin(minY, r.cy[k]);
        maxY = std::fmax(maxY, r.cy[k]);
    }
    // Truncation goes toward zero: -3.7 becomes -3 and 12.9 becomes 12. The exact corners stay in
    // cx and cy.
    r.left = std::trunc(minX);
    r.top = std::trunc(minY);
    r.right = std::trunc(maxX);
    r.bottom = std::trunc(maxY);
    r.rotated = true;
}

SViewRegion RegionOf(const CViewHV& view)
{
    SViewRegion r;
    if (g_isVarnel) {
        // In this mode even an upright view is handled through its corners, as a rotated region.
        if (!CameraManager_GetViewCorners(view.cameraId, r.cx, r.cy)) return r;
        SetCornersBounds(r);
        return r;
    }
    if (view.angle <= 0.0001f) {
        // Upright views need only bounds, rounded to whole units: viewX 10.4 with viewW 100 gives
        // 10 to 110.
        r.left = std::round(view.viewX);
        r.top = std::round(view.viewY);
        r.right = std::round(view.viewX + view.viewW);
        r.bottom = std::round(view.viewY + view.viewH);
        return r;
    }
    const float centreX = view.viewX + view.viewW * 0.5f;
    const float centreY = view.viewY + view.viewH * 0.5f;
    // The corners turn about the view's centre by the negated angle. At 90 degrees c is about 0
    // and s is -1, so the offset (-50, -30) becomes (-30, 50).
    const float radians = -view.angle * static_cast<float>(M_PI) / 180.0f;
    const float c = std::cos(radians), s = std::sin(radians);
    const float xs[4] = {view.viewX, view.viewX + view.viewW, view.viewX + view.viewW, view.viewX};
    const float ys[4] = {view.viewY, view.viewY, view.viewY + view.viewH, view.viewY + view.viewH};
    for (int k = 0; k < 4; ++k) {
        const float dx = xs[k] - centreX, dy = ys[k] - centreY;
        r.cx[k] = centreX + dx * c - dy * s;
        r.cy[k] = centreY + dx * s + dy * c;
    }
    SetCornersBounds(r);
    return r;
}

bool OutsideView(CInstance* i, const SViewRegion& r)
{
    if (!HasShape(i)) {
        if (i->m_x < r.left || i->m_x > r.right || i->m_y < r.top || i->m_y > r.bottom) return true;
        return r.rotated && !r.Contains(i->m_x, i->m_y, false);
    }
    const SBox b = BoxOf(i);
    // The cheap bounds test settles most cases; only a box overlapping the bounds of a rotated
    // region needs the edge test. Touching a bound is not outside.
    if (b.right < r.left || b.left > r.right || b.bottom < r.top || b.top > r.bottom) return true;
    return r.rotated && r.BoxBeyondAnEdge(b);
}

bool OnViewBoundary(CInstance* i, const SViewRegion& r)
{
    const SBox b = BoxOf(i);
    if (b.right < r.left || b.left > r.right || b.bottom < r.top || b.top > r.bottom) return false;
    // Touching a side from within already counts: in a region from 0 to 100, a box from 0 to 16 is
    // on the boundary.
    if (!r.rotated) return !(b.left > r.left && b.right < r.right && b.top > r.top && b.bottom < r.bottom);
    return !r.BoxBeyondAnEdge(b) && !r.BoxStrictlyInside(b);
}

}  // namespace

void RaiseFoundListed(CInstance* instance, SObjectEvent& found, int type, int sub)
{
    // An earlier event of the walk may have changed the event maps, so the found event is looked
    // up again before use.
    if (found.version != g_ObjectEventsVersion) found.Find(type, sub);
    if (instance->m_ObjectIndex != found.object || found.event == nullptr) {
        // Perform_Event does its own lookup and dispatch, so the walk gives up its outer event
        // first.
        found.outer.Leave();
        Perform_Event(instance, instance, type, sub);
        return;
    }
    try {
        event_dispatch::RunListed(instance, found.event, found.straight, type, sub, found.outer);
    } catch (const ZTHVLException& exception) {
        // Caught per instance, so that the walk goes on with the next one after the exception is
        // reported.
        found.outer.Leave();
        ZTCatchHVLException(exception);
    }
}

void HandleAlarm()
{
    // One mark serves the whole set of alarms: an instance made by alarm 0's event gets no other
    // alarm in this call.
    const int64_t mark = TakeMark();
    for (int a = 0; a < kAlarms; ++a) {
        // With no alarm a set anywhere the walk would change nothing.
        if (CInstance::ms_alarmsSet[a] == 0) {
            CheckPassedBy([a](const CInstance* i) { return i->m_alarm[a] >= 0; });
            continue;
        }
        ForEachWithEvent(EVENT_ALARM, a, mark, [a](CInstance* instance, SObjectEvent& found) {
            int32_t& timer = instance->m_alarm[a];
            if (timer < 0) return;
            // Counted down before the event runs, so an event that sets its alarm again keeps the
            // new value. A timer of 1 reaches 0 and fires; left alone, it goes to -1 on the next
            // step, which is off.
            if (--timer == 0) RaiseFound(instance, found, EVENT_ALARM, a);
            else if (timer < 0) instance->NoteAlarm(a);
        });
    }
}

void HandleStep(int k)
{
    const int64_t mark = TakeMark();
    ForEachWithEvent(EVENT_STEP, k, mark,
                     [k](CInstance* instance, SObjectEvent& found) { RaiseFound(instance, found, EVENT_STEP, k); });
}

void HandleOther()
{
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    const float width = static_cast<float>(room->m_width);
    const float height = static_cast<float>(room->m_height);

    // Unlike the alarms, each walk here takes a fresh mark, so an instance made by an outside
    // event can still get the boundary test.
    ForEachWithEvent(EVENT_OTHER, EVENT_OTHER_OUTSIDE, TakeMark(), [&](CInstance* i, SObjectEvent& found) {
        bool inside;
        if (!HasShape(i)) {
            inside = i->m_x >= 0 && i->m_x <= width && i->m_y >= 0 && i->m_y <= height;
        } else {
            const SBox b = BoxOf(i);
            inside = b.right >= 0 && b.left <= width && b.bottom >= 0 && b.top <= height;
        }
        if (inside) {
            i->m_instFlags &= ~INSTANCE_FLAG_OUTSIDE_ROOM;
            return;
        }
        // The flag makes this event fire once on leaving the room; coming back inside clears it
        // and arms the event again.
        if ((i->m_instFlags & INSTANCE_FLAG_OUTSIDE_ROOM) == 0)
            RaiseFoundAlone(i, found, EVENT_OTHER, EVENT_OTHER_OUTSIDE);
        i->m_instFlags |= INSTANCE_FLAG_OUTSIDE_ROOM;
    });

    ForEachWithEvent(EVENT_OTHER, EVENT_OTHER_BOUNDARY, TakeMark(), [&](CInstance* i, SObjectEvent& found) {
        bool crossing;
        if (!HasShape(i)) {
            crossing = i->m_x < 0 || i->m_x > width || i->m_y < 0 || i->m_y > height;
        } else {
            const SBox b = BoxOf(i);
            // No flag limits this event: it fires on each step while the box reaches past a
            // border, also when the box is wholly outside.
            crossing = b.left < 0 || b.right > width || b.top < 0 || b.bottom > height;
        }
        if (crossing) RaiseFoundAlone(i, found, EVENT_OTHER, EVENT_OTHER_BOUNDARY);
    });

    if (!room->m_enableViews) return;
    // Computed before the view events run, so an event that moves a view does not change the
    // regions tested in this step.
    SViewRegion regions[ROOM_VIEWS];
    for (int j = 0; j < ROOM_VIEWS; ++j)
        if (room->m_Views[j].visible) regions[j] = RegionOf(room->m_Views[j]);
    for (int j = 0; j < ROOM_VIEWS; ++j) {
        if (!room->m_Views[j].visible) continue;
        const SViewRegion& r = regions[j];
        ForEachWithEvent(EVENT_OTHER, kOtherOutsideView + j, TakeMark(), [&](CInstance* i, SObjectEvent& found) {
            if (OutsideView(i, r)) RaiseFoundAlone(i, found, EVENT_OTHER, kOtherOutsideView + j);
        });
        ForEachWithEvent(EVENT_OTHER, kOtherBoundaryView + j, TakeMark(), [&](CInstance* i, SObjectEvent& found) {
            if (HasShape(i) && OnViewBoundary(i, r)) RaiseFoundAlone(i, found, EVENT_OTHER, kOtherBoundaryView + j);
        });
    }
}

void HandleTimeLine()
{
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    const int64_t mark = TakeMark();
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
        // Read before any moment runs, since a moment's code may take the instance out of the
        // list.
        CInstance* next = i->m_pNext;
        CPathAndTimeline* state = i->m_pPathAndTimeline;
        if (!Visits(i, mark) || (i->m_instFlags & INSTANCE_FLAG_TIMELINE_RUNNING) == 0 || state == nullptr ||
            state->m_timelineIndex < 0) {
            i = next;
            continue;
        }
        const int index = state->m_timelineIndex;
        const CTimeLine* line = TimeLine_Data(index);
        if (line == nullptr || line->GetCount() == 0) {
            i = next;
            continue;
        }
        const float p = state->m_timelinePosition;
        const float s = state->m_timelineSpeed;
        float position = p;
        if (s > 0) {
            // Runs the moments from FindLarger(p) up to, but not including, FindLarger(p + s). The
            // next step starts at p + s, so neighbouring steps meet without overlap or gap.
            const int to = line->FindLarger(static_cast<double>(p + s));
            for (int m = line->FindLarger(p); m < to; ++m) Perform_Event_TimeLine(i, i, index, m);
            position = p + s;
        } else if (s == 0) {
            // At speed 0 only a position changed from outside passes moments: those between the
            // previous position and this one run once, as the previous position is then set to p.
            const int to = line->FindLarger(p);
            for (int m = line->FindLarger(state->m_timelinePositionPrevious); m < to; ++m)
                Perform_Event_TimeLine(i, i, index, m);
        } else {
            // Moments in (p + s, p], latest first.
            const int stop = line->FindSmaller(static_cast<double>(p + s));
            for (int m = line->FindSmaller(p); m > stop; --m) Perform_Event_TimeLine(i, i, index, m);
            position = p + s;
        }
        // Fetched again, because the moments' code ran since the pointer was taken.
        state = i->PathAndTimeline();
        // Advances only if no moment moved the position: at p 10 and speed 1, a jump to 50 stays
        // 50 instead of becoming 11.
        if (state->m_timelinePosition == p) state->m_timelinePosition = position;
        state->m_timelinePositionPrevious = p;
        // Looked up by the current index, as a moment may have switched the timeline.
        const CTimeLine* after = TimeLine_Data(state->m_timelineIndex);
        if ((i->m_instFlags & INSTANCE_FLAG_TIMELINE_LOOP) != 0 && after != nullptr && after->GetCount() > 0) {
            const float last = static_cast<float>(after->GetStep(after->GetCount() - 1));
            // With the last moment at step 60, position 61 wraps to 0; running backwards, a
            // position below 0 wraps to 60. Exactly 60 does not wrap yet.
            if (s >= 0 && state->m_timelinePosition > last) state->m_timelinePosition = 0;
            else if (s < 0 && state->m_timelinePosition < 0) state->m_timelinePosition = last;
        }
        i = next;
    }
}

void HandleTimeSources()
{
    // Only the children are ticked for these two: MainLoop_Process has already ticked the sources
    // themselves with the time since the previous frame. The game source gets both here.
    g_GlobalTimeSource.TickChildren();
    g_SDTimeSourceParent.TickChildren();
    g_GameTimeSource.Tick(g_HVL_DeltaTime);
    g_GameTimeSource.TickChildren();
    // Checking starts only after the three trees have been ticked, so what a check sets off sees
    // up-to-date times.
    g_GlobalTimeSource.CheckChildren();
    g_SDTimeSourceParent.CheckChildren();
    g_GameTimeSource.CheckChildren();
}
