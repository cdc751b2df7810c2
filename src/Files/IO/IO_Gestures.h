// The gesture recogniser: fingers on the surface are pointer devices 0 to 9
// (button 1 down while the finger touches); their movements become gesture
// events (type 13) on the instances under them and as global events.
#pragma once

#include <cstdint>
#include <vector>

// Gesture event sub-numbers; the global form of each is sub + 64.
enum : int {
    GESTURE_TAP = 0,
    GESTURE_DOUBLE_TAP = 1,
    GESTURE_DRAG_START = 2,
    GESTURE_DRAGGING = 3,
    GESTURE_DRAG_END = 4,
    GESTURE_FLICK = 5,
    GESTURE_PINCH_START = 6,
    GESTURE_PINCH_IN = 7,
    GESTURE_PINCH_OUT = 8,
    GESTURE_PINCH_END = 9,
    GESTURE_ROTATE_START = 10,
    GESTURE_ROTATING = 11,
    GESTURE_ROTATE_END = 12,
    GESTURE_GLOBAL_OFFSET = 64,
};
constexpr int GESTURE_KINDS = 13;
constexpr int GESTURE_TOUCH_DEVICES = 10;

extern int64_t g_GestureDragTriggerTime;
extern float g_GestureDragTriggerDistance;
extern float g_GestureFlickTriggerSpeed;
extern int64_t g_GestureDoubleTapTriggerTime;
extern float g_GestureDoubleTapTriggerDistance;
extern float g_GesturePinchTriggerDistance;
extern float g_GesturePinchPointAngleTowardsThreshold;
extern float g_GesturePinchPointAngleAwayThreshold;
extern float g_GesturePinchVelAngleAwayThreshold;
extern int64_t g_GestureRotateTriggerTime;
extern float g_GestureRotateTriggerAngle;
extern bool g_GestureUseTapCount;
extern const int g_gesturetypes[2 * GESTURE_KINDS];
// Objects defining a gesture event, counted on the first gesture stage; -1 before.
extern int g_countUsesGestures;

// Where the recogniser reads the time and the display's dots per inch
// (replaceable, for scripted finger tables).
struct SGestureHost {
    int64_t (*now)();
    float (*dpiX)();
    float (*dpiY)();
};
extern SGestureHost g_GestureHost;

struct STouchSample {
    int64_t m_time;
    int32_t m_rawX, m_rawY;
    float m_x, m_y;    // inches
    float m_vx, m_vy;  // inches per second
};

constexpr int TOUCH_HISTORY = 64;

class CTouchAction {
public:
    int32_t m_device = -1;
    int32_t m_uid = 0;
    STouchSample m_start{};
    STouchSample m_samples[TOUCH_HISTORY]{};
    int32_t m_write = 0;
    int32_t m_oldest = 0;
    bool m_released = false;
    int64_t m_releaseTime = -1;

    void AddRecord(int64_t time, int x, int y);
    bool Empty() const { return m_write == m_oldest; }
    // Samples back from the newest (0 the newest); null past the oldest.
    const STouchSample* Back(int steps) const;
};

class CGesture {
public:
    enum Kind : int32_t { kUnknown, kTap, kDoubleTap, kDrag, kPinch, kRotate };
    enum : int32_t { kFinished = -1 };

    explicit CGesture(Kind kind, int64_t now);
    virtual ~CGesture() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool IsUsingTouch(int device) const = 0;
    virtual bool IsUsingTouchUID(int uid) const = 0;
    virtual int NumUsedTouches() const = 0;

    int32_t m_id;
    int32_t m_kind;
    std::vector<int32_t> m_instances;
    int32_t m_state = 0;
    int64_t m_startTime;
    int64_t m_lastUpdateTime;
};

// A gesture event of the current step: delivered to the instances listed,
// then globally, with its map as the event data.
struct CGestureEvent {
    int32_t m_sub;
    int32_t m_map;
    std::vector<int32_t> m_instances;
    ~CGestureEvent();
};

extern std::vector<CTouchAction*> g_TouchActions;
extern std::vector<CGesture*> g_Gestures;
extern std::vector<CGestureEvent*> g_Gesture_Events;

// The per-step stage, at the start of the mouse stage.
void HandleGestures();
bool UsesGestures();
void UpdateTouchActions(int64_t now);
bool IsTouchDown(int device, int uid);
CTouchAction* GetTouchAction(int device, int uid);
CTouchAction* GetTouchActionFromUID(int uid);
void AddSingleFingerGestures(int64_t now);
void TestForNewPinches(int64_t now);
void TestForNewRotates(int64_t now);
void AddMultiFingerGestures(int64_t now);
void ProcessGestureEvents();
// The ids of the instances under the raw position whose objects define
// (type, sub), added to list (replacing it unless appending; ids already in
// an appended-to list are not added again).
void GetInstanceListWithEventType(int type, int sub, float x, float y, std::vector<int32_t>& list, bool append);
// Shut-down: every touch action, gesture and pending event goes.
void CleanGestures();
// kind 0 to 12 and whether global: the event's sub-number; -1 for other kinds.
int ConvertGestureEventToHVEvent(int kind, bool global);

float ConvertXDPI(float px);
float ConvertYDPI(float px);
float CalcDistInches(int dx, int dy);
void CalcVelocity(float x0, float y0, float x1, float y1, float seconds, float& vx, float& vy);

// The gesture built-ins.
void AddGestureFunctions();
