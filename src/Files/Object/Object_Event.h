// Events: the handler record, the numbering of event types and sub-numbers,
// the one dispatch path from an instance to its object's code, and the
// readable names of events.
#pragma once

#include <cstdint>

class CCode;
class CInstance;
class CWadChunk;

// Event types. The game data, the compiled project and saved data share them.
constexpr int EVENT_CREATE = 0;
constexpr int EVENT_DESTROY = 1;
constexpr int EVENT_ALARM = 2;
constexpr int EVENT_STEP = 3;
constexpr int EVENT_COLLISION = 4;
constexpr int EVENT_KEYBOARD = 5;
constexpr int EVENT_MOUSE = 6;
constexpr int EVENT_OTHER = 7;
constexpr int EVENT_DRAW = 8;
constexpr int EVENT_KEYPRESS = 9;
constexpr int EVENT_KEYRELEASE = 10;
constexpr int EVENT_UNNAMED = 11;  // never raised by the runner; only explicit dispatch runs it
constexpr int EVENT_CLEAN_UP = 12;
constexpr int EVENT_GESTURE = 13;
constexpr int EVENT_PRE_CREATE = 14;
constexpr int MAX_EVENT_TYPE = 14;
constexpr int NUM_EVENT_TYPES = 15;

// Step sub-numbers.
constexpr int EVENT_STEP_NORMAL = 0;
constexpr int EVENT_STEP_BEGIN = 1;
constexpr int EVENT_STEP_END = 2;

// Draw sub-numbers.
constexpr int EVENT_DRAW_NORMAL = 0;
constexpr int EVENT_DRAW_GUI = 64;
constexpr int EVENT_DRAW_RESIZE = 65;
constexpr int EVENT_DRAW_BEGIN = 72;
constexpr int EVENT_DRAW_END = 73;
constexpr int EVENT_DRAW_GUI_BEGIN = 74;
constexpr int EVENT_DRAW_GUI_END = 75;
constexpr int EVENT_DRAW_PRE = 76;
constexpr int EVENT_DRAW_POST = 77;

// Other sub-numbers.
constexpr int EVENT_OTHER_OUTSIDE = 0;
constexpr int EVENT_OTHER_BOUNDARY = 1;
constexpr int EVENT_OTHER_GAME_START = 2;
constexpr int EVENT_OTHER_GAME_END = 3;
constexpr int EVENT_OTHER_ROOM_START = 4;
constexpr int EVENT_OTHER_ROOM_END = 5;
constexpr int EVENT_OTHER_ANIMATION_END = 7;
constexpr int EVENT_OTHER_END_OF_PATH = 8;
constexpr int EVENT_OTHER_USER0 = 10;  // user event n is 10 + n, n 0-15
constexpr int EVENT_OTHER_CLOSE_BUTTON = 30;
constexpr int EVENT_OTHER_ANIMATION_UPDATE = 58;
constexpr int EVENT_OTHER_ASYNC_FIRST = 60;  // asynchronous events from here on
constexpr int EVENT_OTHER_ASYNC_IMAGE_LOADED = 60;
constexpr int EVENT_OTHER_BROADCAST = 76;

// Current_Event_Type while a timeline moment runs.
constexpr int EVENT_TYPE_TIMELINE = 100000;

// Nested dispatches allowed; the next one is refused.
constexpr int MAX_EVENT_DEPTH = 32;

// Event map key: type in the high 32 bits, sub-number in the low 32 bits.
inline constexpr uint64_t EventKey(int type, int sub)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) | static_cast<uint32_t>(sub);
}
inline constexpr int EventKeyType(uint64_t key) { return static_cast<int>(key >> 32); }
inline constexpr int EventKeySub(uint64_t key) { return static_cast<int>(static_cast<uint32_t>(key)); }

// One handler. Inherited copies in a child's event map share the record and
// keep the defining object as owner.
class CEvent {
public:
    CEvent();
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Clear() {}
    bool Compile() { return true; }

    // Reads the action list that starts at file offset actionList of the
    // chunk's image: {count, action offsets}; the first action's word 8 is the
    // code entry index. The code entry is made only when the game runs
    // compiled code or bytecode. False when a count or offset leaves the image.
    bool LoadFromChunk(const CWadChunk& chunk, uint32_t actionList);

    // Runs the code with Argument_Relative cleared; the result is dropped.
    bool Execute(CInstance* self, CInstance* other);

    // The handler has left its timeline or object: it is deleted now, or when
    // the last run of its code ends (that code may be what removed it).
    static void Retire(CEvent* event);
    // Held by every run of the handler's code for as long as the run lasts;
    // the last one ends a deferred delete.
    class Use {
    public:
        explicit Use(CEvent* event) : m_pEvent(event) { ++event->m_useCount; }
        ~Use()
        {
            if (--m_pEvent->m_useCount == 0 && m_pEvent->m_retired) delete m_pEvent;
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        CEvent* m_pEvent;
    };

    CCode* m_pCode;      // owned; null when the game data carries no code for this mode
    int32_t m_owner;     // index of the defining object
    int32_t m_useCount;  // runs of the code under way
    bool m_retired;      // removed while running; the last Use deletes it
};

// --- the event that is running (the defining object, not the instance's)
extern int Current_Object;
extern int Current_Event_Type;
extern int Current_Event_Number;
// The action of the event that runs; code events are one action, 0.
extern int Current_Action_Index;
// The map of the other event's data while such an event runs (event_data); -1 otherwise.
extern int32_t g_Generic_EventData;
// Dispatches nested right now.
extern int g_EventDepth;

// Sets the three current-event values and puts them back on every way out.
class CurrentEventScope {
public:
    CurrentEventScope(int object, int type, int number)
        : m_object(Current_Object), m_type(Current_Event_Type), m_number(Current_Event_Number)
    {
        Current_Object = object;
        Current_Event_Type = type;
        Current_Event_Number = number;
    }
    ~CurrentEventScope()
    {
        Current_Object = m_object;
        Current_Event_Type = m_type;
        Current_Event_Number = m_number;
    }
    CurrentEventScope(const CurrentEventScope&) = delete;
    CurrentEventScope& operator=(const CurrentEventScope&) = delete;

private:
    int m_object, m_type, m_number;
};

// Runs event (type, sub) of self's own object on self. A script exception
// that leaves the event is handed to ZTCatchHVLException.
void Perform_Event(CInstance* self, CInstance* other, int type, int sub);
// Perform_Event for a caller that found the event itself: event is what
// self's own object holds under (type, sub), never null.
void Perform_Event_Found(CInstance* self, CInstance* other, CEvent* event, int type, int sub);
// The same for the event of a given object; exceptions pass to the caller.
void Perform_Event_Object(CInstance* self, CInstance* other, int object, int type, int sub);
// Runs the event on every active instance of the running room, each its own other.
void Perform_Event_All(int type, int sub);
// Runs moment number moment (an index, not a step) of a timeline on self;
// the moment does not count towards the nesting depth.
void Perform_Event_TimeLine(CInstance* self, CInstance* other, int timeline, int moment);
// Perform_Event_Object for the asynchronous stage: an exception that leaves
// the event is reported and the stage goes on.
void Perform_Event_Object_ASync(CInstance* self, CInstance* other, int object, int type, int sub);
// The event an object would run (own or inherited), or null. owner receives
// the defining object's index, or object itself when there is none.
CEvent* Find_Event(int object, int type, int sub, int& owner);

// --- names. Key names share one buffer, event names another; each call
// overwrites the previous result.
const char* StepToStr(int sub);
const char* KeyToStr(int code);
const char* MouseToStr(int sub);
const char* OtherToStr(int sub);
const char* WebToStr(int sub);
// The long name that error reports print.
const char* Get_Event_Name(int type, int sub);
const char* Get_Event_Name_Short(int type, int sub);
