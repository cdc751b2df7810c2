/*
 * Recognises taps, drags, flicks, pinches and rotations from the state of button 1 on each touch
 * device and raises them as gesture events. Once a step HandleGestures records finger samples,
 * updates the running gestures, delivers what they queued, deletes the finished ones and only then
 * looks for new ones. A single finger starts as an unknown gesture that hands over to a tap or a
 * drag, while pairs of fingers are compared through their recorded touch histories. Touch actions,
 * gestures and queued events are owned by three global lists of raw pointers, so whatever leaves a
 * list must also be deleted. Updates only queue events, and handlers run after all updates of the
 * step.
 */
#include "Files/IO/IO_Gestures.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Dispatch.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "macos/Mac_Services.h"

// Times are in microseconds (160000 is 0.16 s), distances in inches, the flick speed in inches per
// second and angles in degrees.
int64_t g_GestureDragTriggerTime = 160000;
float g_GestureDragTriggerDistance = 0.1f;
float g_GestureFlickTriggerSpeed = 2.0f;
int64_t g_GestureDoubleTapTriggerTime = 100000;
float g_GestureDoubleTapTriggerDistance = 0.1f;
float g_GesturePinchTriggerDistance = 0.1f;
float g_GesturePinchPointAngleTowardsThreshold = 45.0f;
float g_GesturePinchPointAngleAwayThreshold = 45.0f;
float g_GesturePinchVelAngleAwayThreshold = 45.0f;
int64_t g_GestureRotateTriggerTime = 160000;
float g_GestureRotateTriggerAngle = 5.0f;
bool g_GestureUseTapCount = true;
// The instance forms 0 to 12 and the global forms 64 to 76; UsesGestures adds up the listeners
// over this table.
const int g_gesturetypes[2 * GESTURE_KINDS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                               64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76};
// Negative means not counted yet. The count is kept after the first use, so this must go back to
// -1 before a change in obj_numb_event can be noticed.
int g_countUsesGestures = -1;
// Clock and screen density are read through these pointers, so replacing one changes the time or
// the scale for all gesture code here.
SGestureHost g_GestureHost = {Timing_Time, GetDPIX, GetDPIY};

std::vector<CTouchAction*> g_TouchActions;
std::vector<CGesture*> g_Gestures;
std::vector<CGestureEvent*> g_Gesture_Events;

namespace {

// Numbers are handed out in rising order and CleanGestures does not reset them, so a finger that
// comes back on the same device is told apart from the one before.
int32_t g_TouchUID = 0;
int32_t g_GestureID = 0;
constexpr float kPi = 3.14159265358979f;
constexpr float kDegreesPerRadian = 57.295776f;

// Without a window there is no screen to measure; a common desktop density
// keeps distances finite.
float Dpi(float (*measure)())
{
    const float dpi = measure();
    return dpi > 0.0f ? dpi : 96.0f;
}

bool FingerDown(int device) { return IO_Button_Down(1, device); }

// The distance of a movement in inches.
float Length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// Into (-pi, pi].
float Wrap(float a)
{
    while (a > kPi) a -= 2.0f * kPi;
    while (a <= -kPi) a += 2.0f * kPi;
    // For example 3.5 becomes about -2.78, and -pi becomes pi.
    return a;
}

// The angle of the vector from a to b in [0, 2 pi); false where they coincide.
bool AngleBetween(const STouchSample& a, const STouchSample& b, float& angle)
{
    const float x = b.m_x - a.m_x;
    const float y = b.m_y - a.m_y;
    const float length = Length(x, y);
    if (length == 0.0f) return false;
    // The angle is measured from the positive y axis. acos covers only half a turn, so a negative
    // x is mirrored into the other half: b at (1, 0) from a gives pi/2, b at (-1, 0) gives 3 pi/2.
    // The clamp keeps a quotient rounded just past 1 from turning into NaN.
    angle = std::acos(std::clamp(y / length, -1.0f, 1.0f));
    if (x < 0.0f) angle = 2.0f * kPi - angle;
    return true;
}

// Room and GUI coordinates of a raw position, through the gesture's view when
// it has one, else through the view under the point.
void ConvertRawPos(float x, float y, int view, float& roomX, float& roomY, float& guiX, float& guiY)
{
    // Room conversion works on whole pixels, so fractions are cut off here, while the GUI
    // conversion below gets the uncut position.
    int rx = static_cast<int>(x);
    int ry = static_cast<int>(y);
    if (view >= 0)
        GR_Window_View_Convert(view, rx, ry, rx, ry);
    else
        GR_Window_Views_Convert(rx, ry, rx, ry);
    roomX = static_cast<float>(rx);
    roomY = static_cast<float>(ry);
    ConvertRawToGUI(x, y, guiX, guiY);
}

void Add(int map, const char* key, double value) { AddToDsMap(map, key, value); }

// Nothing runs here: the event waits for ProcessGestureEvents. Destroying the event destroys the
// map, so the caller must not free it or raise it twice.
void Raise(int sub, int map, const std::vector<int32_t>& instances)
{
    auto* event = new CGestureEvent{sub, map, instances};
    g_Gesture_Events.push_back(event);
}

// Looks at the first count entries only, which lets a caller leave out those it has just added.
bool Contains(const std::vector<int32_t>& list, size_t count, int32_t id)
{
    return std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count), id) !=
           list.begin() + static_cast<std::ptrdiff_t>(count);
}

// --- one finger

class CSingleFingerGesture : public CGesture {
public:
    CSingleFingerGesture(Kind kind, int device, int x, int y, int64_t now)
        : CGesture(kind, now), m_device(device), m_x(x), m_y(y), m_prevX(x), m_prevY(y), m_startX(x), m_startY(y)
    {
    }
    bool IsUsingTouch(int device) const override { return device == m_device; }
    // One-finger gestures know their finger by device, not by touch id, so a search by id never
    // matches them.
    bool IsUsingTouchUID(int) const override { return false; }
    int NumUsedTouches() const override { return 1; }

    // With the finger up nothing is touched, so the last position, the one before it and their
    // difference outlive the release. The drag's end event and its flick test depend on that.
    virtual void CommonUpdate(int64_t now)
    {
        if (!FingerDown(m_device)) return;
        m_prevX = m_x;
        m_prevY = m_y;
        m_x = GetRawMouseX(m_device);
        m_y = GetRawMouseY(m_device);
        m_dx = m_x - m_prevX;
        m_dy = m_y - m_prevY;
        if (now > m_lastUpdateTime)
            m_speed = CalcDistInches(m_dx, m_dy) / (static_cast<float>(now - m_lastUpdateTime) / 1000000.0f);
        // The first view found is kept, so later positions are converted through it even after the
        // finger has left it. With no view under the finger the search is repeated at the next
        // update.
        if (m_view == -1) m_view = GR_Window_Views_Get_ID(m_x, m_y);
    }

    // All three points go through the same view, so the room differences are taken within one
    // coordinate system. The caller must hand the returned map to Raise, whose event then frees
    // it.
    virtual int GenerateMap(int x, int y, int previousX, int previousY, int64_t)
    {
        float roomX, roomY, guiX, guiY, prevRoomX, prevRoomY, prevGuiX, prevGuiY, startRoomX, startRoomY, startGuiX,
            startGuiY;
        ConvertRawPos(x, y, m_view, roomX, roomY, guiX, guiY);
        ConvertRawPos(previousX, previousY, m_view, prevRoomX, prevRoomY, prevGuiX, prevGuiY);
        ConvertRawPos(m_startX, m_startY, m_view, startRoomX, startRoomY, startGuiX, startGuiY);
        const int map = CreateDsMap(0);
        Add(map, "gesture", m_id);
        Add(map, "touch", m_device);
        Add(map, "posX", roomX);
        Add(map, "posY", roomY);
        Add(map, "rawposX", x);
        Add(map, "rawposY", y);
        Add(map, "guiposX", guiX);
        Add(map, "guiposY", guiY);
        Add(map, "diffX", roomX - prevRoomX);
        Add(map, "diffY", roomY - prevRoomY);
        Add(map, "rawdiffX", x - previousX);
        Add(map, "rawdiffY", y - previousY);
        Add(map, "guidiffX", guiX - prevGuiX);
        Add(map, "guidiffY", guiY - prevGuiY);
        Add(map, "rawstartposX", m_startX);
        Add(map, "rawstartposY", m_startY);
        Add(map, "guistartposX", startGuiX);
        Add(map, "guistartposY", startGuiY);
        Add(map, "viewstartposX", startRoomX);
        Add(map, "viewstartposY", startRoomY);
        return map;
    }

    // Compares the movement of the latest update, not the way since the start. A slow finger
    // therefore becomes a drag through HeldLong instead.
    bool Moved() const { return CalcDistInches(m_dx, m_dy) > g_GestureDragTriggerDistance; }
    bool HeldLong(int64_t now) const { return now - m_startTime > g_GestureDragTriggerTime; }

    // Raises a tap at (x, y) to the instances there that define it.
    void RaiseTap(int x, int y, int count, int64_t now)
    {
        // Passing the position as its own predecessor makes all difference values zero.
        const int map = GenerateMap(x, y, x, y, now);
        Add(map, "tapcount", count);
        GetInstanceListWithEventType(EVENT_GESTURE, GESTURE_TAP, x, y, m_instances, false);
        Raise(GESTURE_TAP, map, m_instances);
    }

    int32_t m_device;
    // -1 until a view has been found under the finger; conversion then uses whichever view lies
    // under the point.
    int32_t m_view = -1;
    // Positions are raw pixels; they become inches only in CalcDistInches.
    int32_t m_x, m_y;
    int32_t m_prevX, m_prevY;
    int32_t m_startX, m_startY;
    int32_t m_dx = 0, m_dy = 0;
    float m_speed = 0.0f;
    // Used only while taps are counted.
    int32_t m_tapCount = 0;
};

class CGestureDrag : public CSingleFingerGesture {
public:
    CGestureDrag(int device, int x, int y, int64_t now) : CSingleFingerGesture(kDrag, device, x, y, now) {}

    // State 0 raises the start, state 1 follows the finger, and the first update with the finger
    // up raises the end and finishes.
    void Update(int64_t now) override
    {
        CommonUpdate(now);
        if (m_state == 0) {
            // CommonUpdate may already have moved the position. Putting it back to the start makes
            // the first dragging event cover the whole way from the start point instead of losing
            // the part before it.
            m_x = m_prevX = m_startX;
            m_y = m_prevY = m_startY;
            // The first kind replaces the list and the others add to it. It is gathered once at
            // the start point, so an instance goes on receiving the drag after the finger has left
            // its shape.
            for (int sub : {GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK})
                GetInstanceListWithEventType(EVENT_GESTURE, sub, m_startX, m_startY, m_instances, sub != GESTURE_DRAG_START);
            Raise(GESTURE_DRAG_START, GenerateMap(m_startX, m_startY, m_startX, m_startY, now), m_instances);
            m_state = 1;
            return;
        }
        if (FingerDown(m_device)) {
            // A finger that rests raises nothing but keeps the drag alive.
            if (m_x != m_prevX || m_y != m_prevY)
                Raise(GESTURE_DRAGGING, GenerateMap(m_x, m_y, m_prevX, m_prevY, now), m_instances);
            return;
        }
        const int map = GenerateMap(m_x, m_y, m_prevX, m_prevY, now);
        // HandleGestures moves m_lastUpdateTime only after Update, so this is the time since the
        // previous step. A last move of 40 pixels and a step of 16000 microseconds give about 2500
        // pixels per second, or 26 inches per second at 96 dpi, well above the default flick speed
        // of 2.
        const float seconds = static_cast<float>(now - m_lastUpdateTime) / 1000000.0f;
        // A release microseconds after the last move gives speeds beyond the int range.
        const int vx = seconds > 0.0f ? IO_TruncatedInt(static_cast<float>(m_x - m_prevX) / seconds) : 0;
        const int vy = seconds > 0.0f ? IO_TruncatedInt(static_cast<float>(m_y - m_prevY) / seconds) : 0;
        // The arguments are speeds in pixels per second here, so the result is in inches per
        // second.
        const bool flick = CalcDistInches(vx, vy) > g_GestureFlickTriggerSpeed;
        Add(map, "isflick", flick ? 1 : 0);
        Raise(GESTURE_DRAG_END, map, m_instances);
        if (flick) {
            // Instances under the release point that listen for flicks join those gathered at the
            // start of the drag.
            GetInstanceListWithEventType(EVENT_GESTURE, GESTURE_FLICK, m_x, m_y, m_instances, true);
            Raise(GESTURE_FLICK, GenerateMap(m_x, m_y, m_prevX, m_prevY, now), m_instances);
        }
        m_state = kFinished;
    }
};

void StartDrag(int device, int x, int y, int64_t now) { g_Gestures.push_back(new CGestureDrag(device, x, y, now)); }

class CGestureDoubleTap : public CSingleFingerGesture {
public:
    CGestureDoubleTap(int device, int x, int y, int64_t now) : CSingleFingerGesture(kDoubleTap, device, x, y, now) {}

    // Made when the second touch begins. Lifting the finger in time raises the double tap; holding
    // or moving it ends this gesture without one.
    void Update(int64_t now) override
    {
        CommonUpdate(now);
        if (!FingerDown(m_device)) {
            GetInstanceListWithEventType(EVENT_GESTURE, GESTURE_DOUBLE_TAP, m_x, m_y, m_instances, false);
            Raise(GESTURE_DOUBLE_TAP, GenerateMap(m_x, m_y, m_x, m_y, now), m_instances);
            m_state = kFinished;
            return;
        }
        if (!HeldLong(now) && !Moved()) return;
        // With counting on, the tap this came from turns into the drag.
        if (!g_GestureUseTapCount) {
            // With counting off, UpdatePlain handed over without raising the first tap, so its
            // event is raised here, with a tapcount of 0, next to the new drag.
            StartDrag(m_device, m_startX, m_startY, now);
            RaiseTap(m_startX, m_startY, 0, now);
        }
        m_state = kFinished;
    }
};

class CGestureTap : public CSingleFingerGesture {
public:
    CGestureTap(int device, int x, int y, int startX, int startY, int64_t now)
        : CSingleFingerGesture(kTap, device, startX, startY, now)
    {
        // The start stays where the finger first went down, while the current position is where it
        // was lifted.
        m_x = m_prevX = x;
        m_y = m_prevY = y;
    }

    void Update(int64_t now) override
    {
        CommonUpdate(now);
        if (g_GestureUseTapCount)
            UpdateCounting(now);
        else
            UpdatePlain(now);
    }

private:
    // Measured from where the first touch went down, not from where it was lifted.
    bool WithinDoubleTapDistance() const
    {
        return CalcDistInches(m_x - m_startX, m_y - m_startY) < g_GestureDoubleTapTriggerDistance;
    }

    // State 0 raises the first tap at once, state 1 waits for another touch and state 2 waits for
    // that touch to lift. Two quick taps thus raise tapcount 1, then tapcount 2 together with a
    // double tap from the gesture made between them; a third raises tapcount 3 alone.
    void UpdateCounting(int64_t now)
    {
        const bool down = FingerDown(m_device);
        switch (m_state) {
        case 0:
            m_tapCount = 1;
            RaiseTap(m_x, m_y, m_tapCount, now);
            m_startTime = now;
            m_state = 1;
            return;
        case 1:
            // If a finger is down again when the wait has run out, this gesture is removed first
            // and AddSingleFingerGestures then starts a new unknown gesture for that finger in the
            // same step. The same holds for a touch that lands too far away.
            if (now - m_startTime > g_GestureDoubleTapTriggerTime) {
                m_state = kFinished;
                return;
            }
            if (!down) return;
            if (!WithinDoubleTapDistance()) {
                m_state = kFinished;
                return;
            }
            // The clock restarts with the touch, so HeldLong in state 2 measures how long this
            // touch lasts.
            m_startTime = now;
            m_state = 2;
            // Only the second touch gets a double tap gesture; from the third on the count alone
            // goes up.
            if (m_tapCount == 1) g_Gestures.push_back(new CGestureDoubleTap(m_device, m_x, m_y, now));
            return;
        default:
            if (down) {
                // The double tap gesture on the same finger ends under the same conditions but
                // starts no drag while counting is on, so just one drag is made.
                if (HeldLong(now) || Moved()) {
                    StartDrag(m_device, m_startX, m_startY, now);
                    m_state = kFinished;
                }
                return;
            }
            ++m_tapCount;
            RaiseTap(m_x, m_y, m_tapCount, now);
            m_startTime = now;
            m_state = 1;
            return;
        }
    }

    // A single tap is held back until the double tap time is over, by default 0.1 s, because a
    // second touch nearby replaces it with a double tap gesture.
    void UpdatePlain(int64_t now)
    {
        if (now - m_startTime > g_GestureDoubleTapTriggerTime) {
            RaiseTap(m_x, m_y, 1, now);
            m_state = kFinished;
            return;
        }
        if (!FingerDown(m_device)) return;
        if (WithinDoubleTapDistance())
            g_Gestures.push_back(new CGestureDoubleTap(m_device, m_x, m_y, now));
        else
            RaiseTap(m_x, m_y, 1, now);
        m_state = kFinished;
    }
};

class CGestureUnknown : public CSingleFingerGesture {
public:
    CGestureUnknown(int device, int x, int y, int64_t now) : CSingleFingerGesture(kUnknown, device, x, y, now) {}

    // Whichever happens first decides: a lift makes a tap, while a hold or a quick move makes a
    // drag. With the defaults at 96 dpi that is more than 0.16 s, or at least 10 pixels within one
    // update, since 9 pixels are only 0.094 inches.
    void Update(int64_t now) override
    {
        CommonUpdate(now);
        if (!FingerDown(m_device)) {
            g_Gestures.push_back(new CGestureTap(m_device, m_x, m_y, m_startX, m_startY, now));
            m_state = kFinished;
        } else if (HeldLong(now) || Moved()) {
            StartDrag(m_device, m_startX, m_startY, now);
            m_state = kFinished;
        }
    }
};

// --- two fingers

class CTwoFingerGesture : public CGesture {
public:
    // The fingers are kept by id and looked up at each update, because UpdateTouchActions deletes
    // touch actions and a stored pointer would dangle.
    CTwoFingerGesture(Kind kind, int uid1, int uid2, int64_t now) : CGesture(kind, now), m_uid1(uid1), m_uid2(uid2) {}

    bool IsUsingTouch(int device) const override
    {
        const CTouchAction* a = GetTouchActionFromUID(m_uid1);
        const CTouchAction* b = GetTouchActionFromUID(m_uid2);
        return (a != nullptr && a->m_device == device) || (b != nullptr && b->m_device == device);
    }
    bool IsUsingTouchUID(int uid) const override { return uid == m_uid1 || uid == m_uid2; }
    int NumUsedTouches() const override { return 2; }

protected:
    // Both fingers' newest samples; false when either is gone or lifted.
    bool Fingers(const STouchSample*& a, const STouchSample*& b, CTouchAction*& ta, CTouchAction*& tb) const
    {
        // Both actions are stored even when the result is false, since End needs whichever finger
        // is still known. A lifted finger stays in the list for the step of its release, so its
        // last sample can still be read.
        ta = GetTouchActionFromUID(m_uid1);
        tb = GetTouchActionFromUID(m_uid2);
        if (ta == nullptr || tb == nullptr || ta->m_released || tb->m_released) return false;
        a = ta->Back(0);
        b = tb->Back(0);
        return a != nullptr && b != nullptr;
    }

    // First update: the centre between both fingers, the instances listening for the gesture's events (the first
    // kind replaces the list, the others add to it) and the view under the centre.
    void Begin(const STouchSample& a, const STouchSample& b, std::initializer_list<int> subs, float& cx, float& cy)
    {
        cx = (static_cast<float>(a.m_rawX) + static_cast<float>(b.m_rawX)) * 0.5f;
        cy = (static_cast<float>(a.m_rawY) + static_cast<float>(b.m_rawY)) * 0.5f;
        bool first = true;
        for (int sub : subs) {
            GetInstanceListWithEventType(EVENT_GESTURE, sub, cx, cy, m_instances, !first);
            first = false;
        }
        // The view is fixed from here on, so all later events of the gesture are converted through
        // the same one.
        m_view = GR_Window_Views_Get_ID(static_cast<int>(cx), static_cast<int>(cy));
    }

    // The end event shows the fingers as last seen; a finger already gone reads as device -1 at the origin.
    template <typename RaiseEnd> void End(const CTouchAction* ta, const CTouchAction* tb, RaiseEnd raise)
    {
        const STouchSample* lastA = ta != nullptr ? ta->Back(0) : nullptr;
        const STouchSample* lastB = tb != nullptr ? tb->Back(0) : nullptr;
        const STouchSample none{};
        raise(lastA != nullptr ? *lastA : none, lastB != nullptr ? *lastB : none, ta != nullptr ? ta->m_device : -1,
              tb != nullptr ? tb->m_device : -1);
        m_state = kFinished;
    }

    // The map of both fingers and the gesture's centre.
    int Map(const STouchSample& a, const STouchSample& b, int deviceA, int deviceB, const char* centre, float cx,
            float cy) const
    {
        const int map = CreateDsMap(0);
        Add(map, "gesture", m_id);
        Add(map, "touch1", deviceA);
        Add(map, "touch2", deviceB);
        const STouchSample* fingers[2] = {&a, &b};
        for (int n = 0; n < 2; ++n) {
            float roomX, roomY, guiX, guiY;
            ConvertRawPos(fingers[n]->m_rawX, fingers[n]->m_rawY, m_view, roomX, roomY, guiX, guiY);
            const char* suffix = n == 0 ? "1" : "2";
            const std::string s = suffix;
            Add(map, ("posX" + s).c_str(), roomX);
            Add(map, ("posY" + s).c_str(), roomY);
            Add(map, ("rawposX" + s).c_str(), fingers[n]->m_rawX);
            Add(map, ("rawposY" + s).c_str(), fingers[n]->m_rawY);
            Add(map, ("guiposX" + s).c_str(), guiX);
            Add(map, ("guiposY" + s).c_str(), guiY);
        }
        float roomX, roomY, guiX, guiY;
        ConvertRawPos(cx, cy, m_view, roomX, roomY, guiX, guiY);
        // The name is a stem: "pivot" gives pivotX, rawpivotX and guipivotX, and likewise for Y.
        const std::string c = centre;
        Add(map, (c + "X").c_str(), roomX);
        Add(map, (c + "Y").c_str(), roomY);
        Add(map, ("raw" + c + "X").c_str(), cx);
        Add(map, ("raw" + c + "Y").c_str(), cy);
        Add(map, ("gui" + c + "X").c_str(), guiX);
        Add(map, ("gui" + c + "Y").c_str(), guiY);
        return map;
    }

    int32_t m_uid1, m_uid2;
    int32_t m_view = -1;
};

class CGesturePinch : public CTwoFingerGesture {
public:
    CGesturePinch(int uid1, int uid2, int64_t now) : CTwoFingerGesture(kPinch, uid1, uid2, now) {}

    // The first update raises the start, later ones compare finger distances, and the first update
    // without both fingers raises the end. If a finger is already gone at the first update, no
    // event is raised at all.
    void Update(int64_t now) override
    {
        const STouchSample *a = nullptr, *b = nullptr;
        CTouchAction *ta = nullptr, *tb = nullptr;
        const bool both = Fingers(a, b, ta, tb);
        if (m_state == 0) {
            if (!both) {
                m_state = kFinished;
                return;
            }
            Begin(*a, *b, {GESTURE_PINCH_IN, GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END}, m_midX, m_midY);
            // Samples are stored in inches, the unit CalcDistInches returns below, so the later
            // ratios carry no unit.
            m_startDistance = m_previousDistance = Length(b->m_x - a->m_x, b->m_y - a->m_y);
            RaiseScaled(GESTURE_PINCH_START, *a, *b, ta->m_device, tb->m_device, 1.0f, 1.0f);
            m_state = 1;
            return;
        }
        if (!both) {
            End(ta, tb, [&](const STouchSample& la, const STouchSample& lb, int da, int db) {
                RaiseScaled(GESTURE_PINCH_END, la, lb, da, db, 1.0f, 1.0f);
            });
            return;
        }
        // Each step adds a sample even for a resting finger, so a pair that did not move is passed
        // over here.
        if (!MovedSinceLast(*ta) && !MovedSinceLast(*tb)) return;
        const float d = CalcDistInches(b->m_rawX - a->m_rawX, b->m_rawY - a->m_rawY);
        const float absolute = m_startDistance > 0.0f ? d / m_startDistance : 1.0f;
        if (!(m_previousDistance > 0.0f)) return;
        // Relative compares with the last measured distance, absolute with the first. From 2
        // inches to 3 both are 1.5 and the pinch goes out; on to 2.4 they are 0.8 and 1.2 and it
        // goes in.
        const float relative = d / m_previousDistance;
        m_previousDistance = d;
        // An unchanged distance raises nothing, as when both fingers slide along together.
        if (relative > 1.0f)
            RaiseScaled(GESTURE_PINCH_OUT, *a, *b, ta->m_device, tb->m_device, relative, absolute);
        else if (relative < 1.0f)
            RaiseScaled(GESTURE_PINCH_IN, *a, *b, ta->m_device, tb->m_device, relative, absolute);
    }

private:
    static bool MovedSinceLast(const CTouchAction& t)
    {
        const STouchSample* now = t.Back(0);
        const STouchSample* before = t.Back(1);
        return now != nullptr && before != nullptr && (now->m_rawX != before->m_rawX || now->m_rawY != before->m_rawY);
    }

    void RaiseScaled(int sub, const STouchSample& a, const STouchSample& b, int deviceA, int deviceB, float relative,
                     float absolute)
    {
        const int map = Map(a, b, deviceA, deviceB, "midpoint", m_midX, m_midY);
        Add(map, "relativescale", relative);
        Add(map, "absolutescale", absolute);
        Raise(sub, map, m_instances);
    }

    // Set by Begin only: the events go on reporting the centre of the first update, not the
    // present one.
    float m_midX = 0.0f, m_midY = 0.0f;
    float m_startDistance = 0.0f, m_previousDistance = 0.0f;
};

class CGestureRotate : public CTwoFingerGesture {
public:
    CGestureRotate(int uid1, int uid2, int64_t now) : CTwoFingerGesture(kRotate, uid1, uid2, now) {}

    // The same course as the pinch, with the angle of the line between the fingers in place of its
    // length.
    void Update(int64_t now) override
    {
        const STouchSample *a = nullptr, *b = nullptr;
        CTouchAction *ta = nullptr, *tb = nullptr;
        const bool both = Fingers(a, b, ta, tb);
        if (m_state == 0) {
            if (!both) {
                m_state = kFinished;
                return;
            }
            Begin(*a, *b, {GESTURE_ROTATING, GESTURE_ROTATE_START, GESTURE_ROTATE_END}, m_pivotX, m_pivotY);
            float angle;
            if (AngleBetween(*a, *b, angle)) m_startAngle = m_previousAngle = angle;
            RaiseAngles(GESTURE_ROTATE_START, *a, *b, ta->m_device, tb->m_device, 0.0f, 0.0f);
            m_state = 1;
            return;
        }
        if (!both) {
            End(ta, tb, [&](const STouchSample& la, const STouchSample& lb, int da, int db) {
                // The end event carries the whole turn since the start as its absolute angle.
                RaiseAngles(GESTURE_ROTATE_END, la, lb, da, db, 0.0f, m_accumulated * kDegreesPerRadian);
            });
            return;
        }
        float angle;
        if (!AngleBetween(*a, *b, angle) || angle == m_previousAngle) return;
        // Without the wrap, passing through zero would count as nearly a full turn: from 350 to 10
        // degrees the plain difference is -340, the wrapped one 20.
        const float delta = Wrap(angle - m_previousAngle);
        m_accumulated += delta;
        m_previousAngle = angle;
        RaiseAngles(GESTURE_ROTATING, *a, *b, ta->m_device, tb->m_device, delta * kDegreesPerRadian,
                    m_accumulated * kDegreesPerRadian);
    }

private:
    void RaiseAngles(int sub, const STouchSample& a, const STouchSample& b, int deviceA, int deviceB, float relative,
                     float absolute)
    {
        const int map = Map(a, b, deviceA, deviceB, "pivot", m_pivotX, m_pivotY);
        Add(map, "relativeangle", relative);
        Add(map, "absoluteangle", absolute);
        Raise(sub, map, m_instances);
    }

    float m_pivotX = 0.0f, m_pivotY = 0.0f;
    float m_startAngle = 0.0f, m_previousAngle = 0.0f;
    // In radians and signed. It is not wrapped, so it can grow past a full turn.
    float m_accumulated = 0.0f;
};

// Whether a pair of fingers may start a two-finger gesture of this kind.
template <typename Gesture> bool PairFree(int uidA, int uidB)
{
    for (const CGesture* g : g_Gestures) {
        if (g->NumUsedTouches() != 2) continue;
        const bool usesA = g->IsUsingTouchUID(uidA);
        const bool usesB = g->IsUsingTouchUID(uidB);
        // A finger already paired with a third one cannot join a second pair.
        if (usesA != usesB) return false;
        // Only the same kind blocks the same pair, so a pinch and a rotation can run on two
        // fingers at once.
        if (usesA && usesB && dynamic_cast<const Gesture*>(g) != nullptr) return false;
    }
    return true;
}

// Unreleased touch actions in list order.
template <typename Visit> void ForEachPair(Visit&& visit)
{
    // Each pair is visited once, the earlier action first. The visitor may add gestures but must
    // not change g_TouchActions, whose elements and size are in use here.
    for (size_t i = 0; i < g_TouchActions.size(); ++i) {
        if (g_TouchActions[i]->m_released) continue;
        for (size_t j = i + 1; j < g_TouchActions.size(); ++j)
            if (!g_TouchActions[j]->m_released) visit(*g_TouchActions[i], *g_TouchActions[j]);
    }
}

// Deleting an event also destroys its map, so a map from one step lasts until HandleGestures runs
// again.
void DeleteEvents()
{
    for (CGestureEvent* e : g_Gesture_Events) delete e;
    g_Gesture_Events.clear();
}

}  // namespace

// The number is what scripts see as "gesture". It stays the same for the gesture's life, but a
// drag that grew out of a tap has a new one.
CGesture::CGesture(Kind kind, int64_t now) : m_id(g_GestureID++), m_kind(kind), m_startTime(now), m_lastUpdateTime(now)
{
}

CGestureEvent::~CGestureEvent()
{
    if (m_map >= 0) DestroyDsMap(m_map);
}

float ConvertXDPI(float px) { return px / Dpi(g_GestureHost.dpiX); }
float ConvertYDPI(float px) { return px / Dpi(g_GestureHost.dpiY); }

// Each axis is scaled by its own density before the length is taken: 48 pixels across at 96 dpi
// are 0.5 inches.
float CalcDistInches(int dx, int dy)
{
    return Length(ConvertXDPI(static_cast<float>(dx)), ConvertYDPI(static_cast<float>(dy)));
}

void CalcVelocity(float x0, float y0, float x1, float y1, float seconds, float& vx, float& vy)
{
    if (seconds == 0.0f) {
        vx = vy = 0.0f;
        return;
    }
    vx = (x1 - x0) / seconds;
    vy = (y1 - y0) / seconds;
}

// Kinds outside the table give -1 rather than a wrong sub-number.
int ConvertGestureEventToHVEvent(int kind, bool global)
{
    if (kind < 0 || kind >= GESTURE_KINDS) return -1;
    return global ? kind + GESTURE_GLOBAL_OFFSET : kind;
}

const STouchSample* CTouchAction::Back(int steps) const
{
    // The samples form a ring in which equal write and oldest positions mean empty, so it holds at
    // most TOUCH_HISTORY - 1. With write at 3 and oldest at 0, Back(0) is sample 2, Back(2) is
    // sample 0 and Back(3) is null.
    const int held = (m_write - m_oldest + TOUCH_HISTORY) % TOUCH_HISTORY;
    if (steps < 0 || steps >= held) return nullptr;
    // The added multiple keeps the left side of the remainder from going negative when the walk
    // back passes slot 0.
    return &m_samples[(m_write - 1 - steps + 2 * TOUCH_HISTORY) % TOUCH_HISTORY];
}

// The position is kept both in raw pixels and in inches, and the velocity is in inches per second.
// The first sample has no predecessor, so its velocity is zero.
void CTouchAction::AddRecord(int64_t time, int x, int y)
{
    const STouchSample* previous = Back(0);
    STouchSample& s = m_samples[m_write];
    s.m_time = time;
    s.m_rawX = x;
    s.m_rawY = y;
    s.m_x = ConvertXDPI(static_cast<float>(x));
    s.m_y = ConvertYDPI(static_cast<float>(y));
    s.m_vx = s.m_vy = 0.0f;
    if (previous != nullptr && &s != previous)
        CalcVelocity(previous->m_x, previous->m_y, s.m_x, s.m_y,
                     static_cast<float>(time - previous->m_time) / 1000000.0f, s.m_vx, s.m_vy);
    m_write = (m_write + 1) % TOUCH_HISTORY;
    // A full ring gives up its oldest sample; otherwise the two positions would meet and the ring
    // would read as empty.
    if (m_write == m_oldest) m_oldest = (m_oldest + 1) % TOUCH_HISTORY;
}

bool UsesGestures()
{
    if (g_countUsesGestures < 0) {
        int count = 0;
        for (int sub : g_gesturetypes) count += obj_numb_event[EVENT_GESTURE][sub];
        g_countUsesGestures = count;
    }
    return g_countUsesGestures > 0;
}

// A uid of -1 accepts any touch on the device. Released actions are found too, unlike in
// IsTouchDown.
CTouchAction* GetTouchAction(int device, int uid)
{
    for (CTouchAction* t : g_TouchActions)
        if (t->m_device == device && (uid == -1 || t->m_uid == uid)) return t;
    return nullptr;
}

bool IsTouchDown(int device, int uid)
{
    for (const CTouchAction* t : g_TouchActions)
        if (!t->m_released && t->m_device == device && (uid == -1 || t->m_uid == uid)) return true;
    return false;
}

CTouchAction* GetTouchActionFromUID(int uid)
{
    for (CTouchAction* t : g_TouchActions)
        if (t->m_uid == uid) return t;
    return nullptr;
}

// A finger gets one sample per step while down, is marked released in the step it lifts and is
// deleted in the next. Gestures therefore have one step in which to see the release.
void UpdateTouchActions(int64_t now)
{
    std::vector<CTouchAction*> gone;
    for (CTouchAction* t : g_TouchActions) {
        if (t->m_released)
            gone.push_back(t);
        else if (FingerDown(t->m_device))
            t->AddRecord(now, GetRawMouseX(t->m_device), GetRawMouseY(t->m_device));
        else {
            t->m_released = true;
            t->m_releaseTime = now;
        }
    }
    // Removal waits until the loop above is done, since erasing inside it would invalidate its
    // iterators. It comes before the scan for new fingers, so a finger that is down again gets a
    // fresh action and id.
    for (CTouchAction* t : gone) {
        g_TouchActions.erase(std::find(g_TouchActions.begin(), g_TouchActions.end(), t));
        delete t;
    }
    for (int device = 0; device < GESTURE_TOUCH_DEVICES; ++device) {
        if (!FingerDown(device) || GetTouchAction(device, -1) != nullptr) continue;
        auto* t = new CTouchAction();
        t->m_device = device;
        t->m_uid = g_TouchUID++;
        t->AddRecord(now, GetRawMouseX(device), GetRawMouseY(device));
        // The start is kept outside the ring, where later samples would overwrite it.
        t->m_start = t->m_samples[0];
        g_TouchActions.push_back(t);
    }
}

// A tap that waits for its next touch still counts as using the device, so that touch goes to the
// tap and not to a new unknown gesture. Two-finger gestures hold their fingers back in the same
// way.
void AddSingleFingerGestures(int64_t now)
{
    for (int device = 0; device < GESTURE_TOUCH_DEVICES; ++device) {
        if (!FingerDown(device)) continue;
        bool used = false;
        for (const CGesture* g : g_Gestures) used = used || g->IsUsingTouch(device);
        if (!used) g_Gestures.push_back(new CGestureUnknown(device, GetRawMouseX(device), GetRawMouseY(device), now));
    }
}

void TestForNewPinches(int64_t now)
{
    // The limits are turned into cosines so that no angle has to be computed below: within 45
    // degrees of a direction means a cosine above about 0.707.
    const float b = std::cos(g_GesturePinchPointAngleTowardsThreshold / kDegreesPerRadian);
    const float c = std::cos(g_GesturePinchPointAngleAwayThreshold / kDegreesPerRadian);
    const float d = std::cos(g_GesturePinchVelAngleAwayThreshold / kDegreesPerRadian);
    ForEachPair([&](CTouchAction& A, CTouchAction& B) {
        if (!PairFree<CGesturePinch>(A.m_uid, B.m_uid)) return;
        const STouchSample* nowA = A.Back(0);
        const STouchSample* nowB = B.Back(0);
        if (nowA == nullptr || nowB == nullptr) return;
        const float mAx = nowA->m_x - A.m_start.m_x, mAy = nowA->m_y - A.m_start.m_y;
        const float mBx = nowB->m_x - B.m_start.m_x, mBy = nowB->m_y - B.m_start.m_y;
        const float lenA = Length(mAx, mAy), lenB = Length(mBx, mBy);
        // One finger moving far enough from its starting point is sufficient; the other may rest.
        if (!(lenA > g_GesturePinchTriggerDistance || lenB > g_GesturePinchTriggerDistance)) return;
        float tx = nowB->m_x - nowA->m_x, ty = nowB->m_y - nowA->m_y;
        const float lenT = Length(tx, ty);
        if (lenT > 0.0f) {
            tx /= lenT;
            ty /= lenT;
        } else {
            tx = ty = 0.0f;
        }
        // The cosine between A's movement and the direction to B: 1 is straight towards it, -1
        // straight away. For B the sign is turned round, because its way to A is the opposite
        // direction.
        const float wA = lenA > 0.0f ? (mAx * tx + mAy * ty) / lenA : 0.0f;
        const float wB = lenB > 0.0f ? -(tx * mBx + ty * mBy) / lenB : 0.0f;
        bool start;
        // A finger that moved under 0.001 inches has no usable direction, so the other one decides
        // alone. If A moves 0.2 inches straight towards a resting B, wA is 1 and the pinch starts.
        if (lenA < 0.001f || lenB < 0.001f) {
            start = lenB >= 0.001f ? (wB > b || wB < -c) : (wA > b || wA < -c);
        } else {
            const float apart = (mAx * mBx + mAy * mBy) / (lenA * lenB);
            // With both moving, the movements must also oppose each other. Two fingers sliding the
            // same way give 1 here and start nothing.
            start = apart < -d && (wB > b || wB < -c || wA > b || wA < -c);
        }
        if (start) g_Gestures.push_back(new CGesturePinch(A.m_uid, B.m_uid, now));
    });
}

// Walks back through both fingers' samples from the newest and adds up the change of angle. A
// rotation starts when the turn in one direction reaches back over the whole trigger time and
// exceeds the trigger angle.
void TestForNewRotates(int64_t now)
{
    const float trigger = g_GestureRotateTriggerAngle / kDegreesPerRadian;
    ForEachPair([&](CTouchAction& A, CTouchAction& B) {
        if (!PairFree<CGestureRotate>(A.m_uid, B.m_uid)) return;
        int ia = 0, ib = 0;
        const STouchSample* a = A.Back(0);
        const STouchSample* b = B.Back(0);
        if (a == nullptr || b == nullptr) return;
        const int64_t horizon = now - g_GestureRotateTriggerTime;
        float total = 0.0f, previous = 0.0f;
        bool havePrevious = false;
        int64_t oldest = std::max(a->m_time, b->m_time);
        for (;;) {
            float angle;
            if (AngleBetween(*a, *b, angle)) {
                if (havePrevious) {
                    // Walking back in time: the change from this angle to the later one.
                    const float change = Wrap(previous - angle);
                    const float next = total + change;
                    // The walk ends where the turning changed direction, so only the latest
                    // stretch in one direction counts.
                    if ((total > 0.0f && next < 0.0f) || (total < 0.0f && next > 0.0f)) break;
                    total = next;
                }
                previous = angle;
                havePrevious = true;
            }
            // The later of the two times, that is, how far back both fingers have been followed.
            oldest = std::max(a->m_time, b->m_time);
            if (a->m_time < horizon && b->m_time < horizon) break;
            // The finger with the newer sample steps back, or both when the times are equal, so
            // the compared samples stay close in time.
            const bool backA = a->m_time >= b->m_time;
            const bool backB = b->m_time >= a->m_time;
            const STouchSample* na = backA ? A.Back(ia + 1) : a;
            const STouchSample* nb = backB ? B.Back(ib + 1) : b;
            if (na == nullptr || nb == nullptr) break;
            if (backA) ++ia;
            if (backB) ++ib;
            a = na;
            b = nb;
        }
        // With the defaults, a steady turn of 6 degrees over the last 0.16 s starts a rotation.
        // The same turn by fingers that have been down for only 0.1 s does not yet, because their
        // samples end before the horizon.
        if (oldest <= horizon && std::fabs(total) > trigger)
            g_Gestures.push_back(new CGestureRotate(A.m_uid, B.m_uid, now));
    });
}

void AddMultiFingerGestures(int64_t now)
{
    TestForNewPinches(now);
    TestForNewRotates(now);
}

void GetInstanceListWithEventType(int type, int sub, float x, float y, std::vector<int32_t>& list, bool append)
{
    if (!append) list.clear();
    // Only entries from earlier calls are compared, so an instance already listed for one kind of
    // event is not added again for the next.
    const size_t earlier = list.size();
    int rx = static_cast<int>(x), ry = static_cast<int>(y);
    // Takes raw window positions and converts them through the view under the point, not through a
    // view the gesture has fixed.
    GR_Window_Views_Convert(rx, ry, rx, ry);
    const int64_t mark = TakeCreateMark();
    ForEachInstanceWithEvent(type, sub, mark, [&](CInstance* i) {
        if (!i->Collision_Point(static_cast<float>(rx), static_cast<float>(ry), true)) return;
        if (earlier > 0 && Contains(list, earlier, i->m_ID)) return;
        list.push_back(i->m_ID);
    });
}

void ProcessGestureEvents()
{
    // One mark for the whole step: an instance made by one gesture event gets none of this step's.
    const int64_t mark = TakeCreateMark();
    for (const CGestureEvent* event : g_Gesture_Events) {
        // Handlers reach the event's map through this global; it goes back to -1 once the event is
        // done.
        g_Generic_EventData = event->m_map;
        for (int32_t id : event->m_instances) {
            if (id < 0) continue;
            // Instances are kept by id and looked up again, because an earlier handler in this
            // step may have destroyed or deactivated one.
            CInstance* i = CInstance::ms_ID2Instance.Find(id);
            if (i == nullptr || !i->IsVisitable() || i->m_createStamp > mark || i->m_pObject == nullptr) continue;
            // The list is gathered for several kinds of event together, so being listed does not
            // mean that the instance handles this one.
            if (i->m_pObject->HasEventRecursive(EVENT_GESTURE, event->m_sub))
                Perform_Event(i, i, EVENT_GESTURE, event->m_sub);
        }
        const int global = event->m_sub + GESTURE_GLOBAL_OFFSET;
        // The global form follows the listed instances and is raised without a position test.
        ForEachInstanceWithEvent(EVENT_GESTURE, global, mark,
                                 [global](CInstance* i) { Perform_Event(i, i, EVENT_GESTURE, global); });
        g_Generic_EventData = -1;
    }
}

void HandleGestures()
{
    if (!g_isVarnel || !UsesGestures()) return;
    DeleteEvents();
    const int64_t now = g_GestureHost.now();
    // Samples come first, so the updates below see this step's positions and releases.
    UpdateTouchActions(now);
    // Gestures made during the updates are first updated in the next step.
    const size_t existing = g_Gestures.size();
    std::vector<CGesture*> finished;
    for (size_t n = 0; n < existing; ++n) {
        CGesture* g = g_Gestures[n];
        g->Update(now);
        // Set after the update, because the gestures measure the time since the previous step
        // against the old value.
        g->m_lastUpdateTime = now;
        if (g->m_state == CGesture::kFinished) finished.push_back(g);
    }
    ProcessGestureEvents();
    // Finished gestures are found again by pointer. They leave before the search for new ones, so
    // their fingers are free in this same step.
    for (CGesture* g : finished) {
        g_Gestures.erase(std::find(g_Gestures.begin(), g_Gestures.end(), g));
        delete g;
    }
    AddSingleFingerGestures(now);
    AddMultiFingerGestures(now);
}

// Drops queued events with their maps, gestures and touch actions without raising end events. It
// must not be called from a gesture handler, since ProcessGestureEvents would still be walking the
// list.
void CleanGestures()
{
    DeleteEvents();
    for (CGesture* g : g_Gestures) delete g;
    g_Gestures.clear();
    for (CTouchAction* t : g_TouchActions) delete t;
    g_TouchActions.clear();
}
