// Events: loading a handler, running it, the dispatch path and event names.
#include "Files/Object/Object_Event.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"

// Dispatches events to the handlers that objects define, loads those handlers from the object
// chunk and turns event numbers into readable names. An entry point first applies the admission
// rules, then looks the handler up by object, type and number, and runs it inside one nesting
// level with the current event set. The entry points differ mainly in who supplies the handler and
// in whether a script exception is caught here or passes to the caller. Timeline moments take a
// separate path with their own room check. The name functions return literals or shared static
// buffers, so a result may last only until the next naming call.
extern int New_Room;

// While a handler runs, this is the handler's m_owner, which need not be the instance's own object
// index. During a timeline moment it holds the timeline index instead.
int Current_Object = -1;
int Current_Event_Type = 0;
int Current_Event_Number = 0;
int Current_Action_Index = 0;
int32_t g_Generic_EventData = -1;
// Run compares the count from before its own increment, so an outermost event sees 0 and an event
// it triggers sees 1. One that sees MAX_EVENT_DEPTH is reported and not run.
int g_EventDepth = 0;

namespace {

using event_dispatch::Admitted;
using event_dispatch::IsInstance;
using event_dispatch::Run;
using event_dispatch::RunCode;

// A byte offset from the start of the action record, not a word index: the code index is the ninth
// 32-bit word.
constexpr uint32_t kActionCodeWord = 32;
constexpr int kNoRoomChange = event_dispatch::kNoRoomChange;

// Does no admission check, so callers ask Admitted first. object is separate from self's own index
// so that an instance can run another object's handler. A missing definition or handler ends
// quietly, without taking a nesting level.
void LookupAndRun(CInstance* self, CInstance* other, int object, int type, int sub)
{
    const CObjectHV* definition = Object_Data(object);
    if (definition == nullptr) return;
    CEvent* event = definition->GetEventRecursive(type, sub);
    if (event != nullptr) Run(self, other, event, type, sub);
}

}  // namespace

// ---------------------------------------------------------------------------
// The handler

CEvent::CEvent() : m_pCode(nullptr), m_owner(-1), m_useCount(0), m_retired(false) {}

// The handler owns its CCode. Where the handler may be running, dispose of it through Retire,
// since deleting it directly would free code still being read.
CEvent::~CEvent()
{
    delete m_pCode;
    m_pCode = nullptr;
}

// Follows file offsets: the list holds an action count, then the first action's offset, and that
// action holds the code index. Further actions are not read. False means a word could not be read;
// a handler without code still loads as true, with m_pCode null.
bool CEvent::LoadFromChunk(const CWadChunk& chunk, uint32_t actionList)
{
    // Action lists and records lie inside the object chunk.
    const auto word = [&chunk](uint64_t fileOffset, uint32_t& out) {
        // The start is tested before subtracting because the difference is unsigned: with a start
        // of 1000, offset 1040 reads at 40, while 900 would wrap to a huge position.
        return fileOffset >= chunk.Start() && chunk.U32(static_cast<size_t>(fileOffset - chunk.Start()), out);
    };
    uint32_t actions = 0;
    uint32_t action = 0;
    uint32_t code = 0;
    if (!word(actionList, actions)) return false;
    // An event without actions has no code; its list holds no action offset.
    if (actions == 0) return true;
    // Widened to 64 bits before adding, so a corrupt offset such as 0xFFFFFFFE plus 4 cannot wrap
    // round to 2.
    if (!word(uint64_t(actionList) + 4, action)) return false;
    if (action == 0) return true;
    if (!word(uint64_t(action) + kActionCodeWord, code)) return false;
    // -1 names no code entry.
    const int32_t index = static_cast<int32_t>(code);
    // The stored word 0xFFFFFFFF becomes -1 here. With neither flag set, the handler stays without
    // code and the load still succeeds.
    if ((g_fZTC || g_fCompiledToVM) && index != -1) m_pCode = new CCode(index, false);
    return true;
}

// Runs the bare code: no admission check, nesting level, current event or hold on the handler. A
// caller that needs these sets them up itself, as Perform_Event_TimeLine does for the last two.
bool CEvent::Execute(CInstance* self, CInstance* other) { return RunCode(m_pCode, self, other); }

// A handler in use is only marked, because the running code may be the very thing that removes it.
// Either way the caller must treat the pointer as gone.
void CEvent::Retire(CEvent* event)
{
    if (event == nullptr) return;
    if (event->m_useCount > 0)
        event->m_retired = true;
    else
        delete event;
}

// ---------------------------------------------------------------------------
// Dispatch

void Perform_Event(CInstance* self, CInstance* other, int type, int sub)
{
    if (self == nullptr) return;
    try {
        // The object index exists only on instances: anything else is reported
        // and runs nothing, since reading the index would read past the object.
        if (!IsInstance(self)) {
            ZTError("Attempt to dispatch event on non-instance object");
            return;
        }
        const int object = self->m_ObjectIndex;
        // With a room change pending, type 7 passes if the instance or the room is persistent, as
        // bit 7 of 0x4087 is set, while type 3 is refused even then.
        if (!Admitted(self, type)) return;
        LookupAndRun(self, other, object, type, sub);
    } catch (const ZTHVLException& exception) {
        ZTCatchHVLException(exception);
    }
}

// For callers that already hold the handler, for example from Find_Event. Unlike Perform_Event it
// tests neither pointer, so self and event must not be null.
void Perform_Event_Found(CInstance* self, CInstance* other, CEvent* event, int type, int sub)
{
    try {
        event_dispatch::RunFound(self, other, event, type, sub);
    } catch (const ZTHVLException& exception) {
        ZTCatchHVLException(exception);
    }
}

// Runs object's handler on self, whose own object index is neither read nor changed. Script
// exceptions pass to the caller, so a call from inside a handler unwinds that handler too.
void Perform_Event_Object(CInstance* self, CInstance* other, int object, int type, int sub)
{
    if (self == nullptr) return;
    if (!Admitted(self, type)) return;
    LookupAndRun(self, other, object, type, sub);
}

// Runs each instance as its own other. A room change requested by a handler does not stop the
// walk: Admitted is asked again for each instance and then lets through only what may still run.
// Script exceptions end the walk and reach the caller.
void Perform_Event_All(int type, int sub)
{
    if (New_Room != kNoRoomChange || g_pRunRoomInstances == nullptr) return;
    CInstance* instance = g_pRunRoomInstances->m_Active.m_pFirst;
    while (instance != nullptr) {
        // The event may take the current instance out of the list.
        CInstance* next = instance->m_pNext;
        if (instance->IsVisitable() && Admitted(instance, type))
            LookupAndRun(instance, instance, instance->m_ObjectIndex, type, sub);
        instance = next;
        // A handler may leave no room running; the walk then stops before touching the saved next
        // instance.
        if (g_pRunRoomInstances == nullptr) return;
    }
}

void Perform_Event_TimeLine(CInstance* self, CInstance* other, int timeline, int moment)
{
    // Stricter than Admitted: a pending room change stops the moment even for persistent
    // instances.
    if (New_Room != kNoRoomChange) return;
    const CTimeLine* line = TimeLine_Data(timeline);
    if (line == nullptr) return;
    const TimeLineHandler handler = line->GetEvent(moment);
    if (handler == 0) return;
    // The event number is the moment's step, not its index in the timeline. The scope stands
    // outside the try, so the current event is still set when the catch block handles an
    // exception.
    CurrentEventScope current(timeline, EVENT_TYPE_TIMELINE, line->GetStep(moment));
    try {
        if (TimeLine_IsScript(handler)) {
            ZTRValue result;
            Script_Perform(TimeLine_ScriptIndex(handler), self, other, 0, result, nullptr);
        } else {
            // The moment's code may clear its own moment or timeline.
            CEvent* event = TimeLine_Event(handler);
            const CEvent::Use use(event);
            event->Execute(self, other);
        }
    } catch (const ZTHVLException& exception) {
        ZTCatchHVLException(exception);
    }
}

// Nothing is deferred: the handler has finished when this returns. It differs from
// Perform_Event_Object only in catching script exceptions here.
void Perform_Event_Object_ASync(CInstance* self, CInstance* other, int object, int type, int sub)
{
    try {
        Perform_Event_Object(self, other, object, type, sub);
    } catch (const ZTHVLException& exception) {
        ZTCatchHVLException(exception);
    }
}

// Only looks up, without admission rules. owner equals object when nothing is found, so test the
// returned pointer, not owner.
CEvent* Find_Event(int object, int type, int sub, int& owner)
{
    owner = object;
    const CObjectHV* definition = Object_Data(object);
    if (definition == nullptr) return nullptr;
    CEvent* event = definition->GetEventRecursive(type, sub);
    if (event != nullptr) owner = event->m_owner;
    return event;
}

// ---------------------------------------------------------------------------
// Names

namespace {

constexpr const char* kUnknown = "<unknown>";

// Kept apart from s_eventName because KeyToStr's result is passed as text to EventName; with one
// buffer, snprintf would read from the memory it is writing.
char s_keyName[64];
char s_eventName[512];

// Indexed directly by the event number, so 12 gives "User Defined 2". The gaps must stay filled to
// keep later names in place.
constexpr const char* kOtherNames[59] = {
    "Outside Room", "Intersect Boundary", "Game Start", "Game End", "Room Start", "Room End",
    "No More Lives", "Animation End", "End Of Path", "No More Health",
    "User Defined 0", "User Defined 1", "User Defined 2", "User Defined 3", "User Defined 4",
    "User Defined 5", "User Defined 6", "User Defined 7", "User Defined 8", "User Defined 9",
    "User Defined 10", "User Defined 11", "User Defined 12", "User Defined 13", "User Defined 14",
    "User Defined 15", kUnknown, kUnknown, kUnknown, kUnknown,
    "Close Button", kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown,
    "Outside View 0", "Outside View 1", "Outside View 2", "Outside View 3", "Outside View 4",
    "Outside View 5", "Outside View 6", "Outside View 7", kUnknown, kUnknown,
    "Boundary View 0", "Boundary View 1", "Boundary View 2", "Boundary View 3", "Boundary View 4",
    "Boundary View 5", "Boundary View 6", "Boundary View 7", "Animation Update",
};

// Indexed by the distance from EVENT_OTHER_ASYNC_FIRST: 7 past it is "Cloud".
constexpr const char* kWebNames[16] = {
    "Image Loaded", "Sound Loaded", "HTTP", "Dialog", kUnknown, kUnknown, kUnknown, "Cloud",
    "Networking", "Steam", "Social", "Push", "Save-Load", "Audio Recording", "Audio Playback", "System Event",
};

constexpr const char* kMouseNames[62] = {
    "Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed", "Right Pressed",
    "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave",
    kUnknown, kUnknown, kUnknown, kUnknown,
    "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up", "Joystick 1 Down", kUnknown,
    "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3", "Joystick 1 Button 4",
    "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7", "Joystick 1 Button 8",
    kUnknown, kUnknown,
    "Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up", "Joystick 2 Down", kUnknown,
    "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3", "Joystick 2 Button 4",
    "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7", "Joystick 2 Button 8",
    kUnknown, kUnknown, kUnknown, kUnknown, kUnknown, kUnknown,
    "Glob Left Button", "Glob Right Button", "Glob Middle Button", "Glob Left Pressed", "Glob Right Pressed",
    "Glob Middle Pressed", "Glob Left Released", "Glob Right Released", "Glob Middle Released", kUnknown,
    "Mouse Wheel Up", "Mouse Wheel Down",
};

// Null tells KeyToStr to try its numeric ranges. From 8 up, the codes match Windows virtual-key
// codes.
const char* FixedKeyName(int code)
{
    switch (code) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: return nullptr;
    }
}

// text must not point into s_eventName. Output too long for the buffer is cut off but still
// terminated.
const char* EventName(const char* format, const char* text)
{
    std::snprintf(s_eventName, sizeof s_eventName, format, text);
    return s_eventName;
}

const char* EventName(const char* format, int number)
{
    std::snprintf(s_eventName, sizeof s_eventName, format, number);
    return s_eventName;
}

}  // namespace

const char* StepToStr(int sub)
{
    if (sub == EVENT_STEP_BEGIN) return "Begin";
    if (sub == EVENT_STEP_END) return "End";
    return "";
}

// Fixed names come first, then ranges: 65 gives "A-key", 100 "Keypad-4" and 112 "F1". Range names
// share one buffer, so copy a result before asking for another.
const char* KeyToStr(int code)
{
    if (const char* name = FixedKeyName(code)) return name;
    if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90))
        std::snprintf(s_keyName, sizeof s_keyName, "%c-key", code);
    else if (code >= 96 && code <= 105)
        std::snprintf(s_keyName, sizeof s_keyName, "Keypad-%d", code - 96);
    else if (code >= 112 && code <= 123)
        std::snprintf(s_keyName, sizeof s_keyName, "F%d", code - 111);
    else
        return kUnknown;
    return s_keyName;
}

const char* MouseToStr(int sub)
{
    // The cast turns a negative number into a very large one, so one comparison guards both ends
    // of the table.
    return static_cast<unsigned>(sub) < std::size(kMouseNames) ? kMouseNames[sub] : kUnknown;
}

const char* OtherToStr(int sub)
{
    return static_cast<unsigned>(sub) < std::size(kOtherNames) ? kOtherNames[sub] : kUnknown;
}

const char* WebToStr(int sub)
{
    // Numbers below the first async event wrap to large offsets and come out as unknown.
    const unsigned offset = static_cast<unsigned>(sub) - EVENT_OTHER_ASYNC_FIRST;
    return offset < std::size(kWebNames) ? kWebNames[offset] : kUnknown;
}

const char* Get_Event_Name(int type, int sub)
{
    switch (type) {
    case EVENT_CREATE: return "Create Event";
    case EVENT_DESTROY: return "Destroy Event";
    case EVENT_ALARM: return EventName("Alarm Event for alarm %d", sub);
    case EVENT_STEP: return EventName(" Step Event%d", sub);
    case EVENT_COLLISION: return EventName(" Step Event%s", Object_Name(sub));
    case EVENT_KEYBOARD: return EventName("Keyboard Event for %s Key", KeyToStr(sub));
    case EVENT_MOUSE: return EventName("Mouse Event for %s", MouseToStr(sub));
    case EVENT_OTHER:
        if (sub < EVENT_OTHER_ASYNC_FIRST) return EventName("Other Event: %s", OtherToStr(sub));
        return EventName("Async Event: %s", WebToStr(sub));
    case EVENT_DRAW: return "Draw Event";
    case EVENT_KEYPRESS: return EventName("Key Press Event for %s Key", KeyToStr(sub));
    case EVENT_KEYRELEASE: return EventName("Key Release Event for %s Key", KeyToStr(sub));
    case EVENT_PRE_CREATE: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
}

// Shares its buffer with Get_Event_Name, so a formatted long name held by the caller is
// overwritten by a formatted short one.
const char* Get_Event_Name_Short(int type, int sub)
{
    switch (type) {
    case EVENT_CREATE: return "Create";
    case EVENT_DESTROY: return "Destroy";
    case EVENT_ALARM: return EventName("Alarm %d", sub);
    // Gives "BeginStep", "EndStep" or, for other numbers, plain "Step".
    case EVENT_STEP: return EventName("%sStep", StepToStr(sub));
    // The name goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    case EVENT_COLLISION: return EventName("%s", Object_Name(sub));
    case EVENT_KEYBOARD: return EventName("%s", KeyToStr(sub));
    case EVENT_MOUSE: return EventName("%s", MouseToStr(sub));
    case EVENT_OTHER:
        if (sub < EVENT_OTHER_ASYNC_FIRST) return EventName("%s", OtherToStr(sub));
        return EventName("%s", WebToStr(sub));
    case EVENT_DRAW: return "Draw";
    case EVENT_KEYPRESS: return EventName("press %s", KeyToStr(sub));
    case EVENT_KEYRELEASE: return EventName("release %s", KeyToStr(sub));
    case EVENT_PRE_CREATE: return "PreCreate";
    default: return "<Unknown Event>";
    }
}
