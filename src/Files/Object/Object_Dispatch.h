// The dispatch of an event whose record the caller already holds: the
// admission rules, one nesting level, the current event and the code. Inline
// for the step's handlers, whose per-instance path it is; Object_Event.cpp's
// entry points use the same functions.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Event.h"

extern int New_Room;

namespace event_dispatch {

// Types that still run on persistent instances or in persistent rooms while
// a room change is pending: create, destroy, alarm, other and pre-create.
constexpr uint32_t kPendingRoomTypes = 0x4087;
constexpr int kNoRoomChange = -1;

inline bool IsInstance(const CInstance* self) { return self->m_kind == OBJECT_KIND_INSTANCE; }

// Whether event type runs on self now, self being an instance or not as
// given, where a room is known to run: a walk's next event after one it ran
// (the running room changes only at a room's start or end, a saved game's
// load and the game's end, all of which happen between steps).
[[gnu::always_inline]] inline bool AdmittedInRoom(const CInstance* self, bool instance, int type)
{
    if (type == EVENT_CLEAN_UP) return !Code_Error_Occured;
    if (New_Room == kNoRoomChange) [[likely]] return true;
    // Only instances carry a flags word; anything else counts as not persistent.
    const bool persistent = instance && (self->m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0;
    if (!persistent && !g_pRunRoomInstances->m_Persistent) return false;
    return type >= 0 && type < 32 && ((kPendingRoomTypes >> type) & 1u) != 0;
}

// Whether event type runs on self now, self being an instance or not as given.
[[gnu::always_inline]] inline bool AdmittedAs(const CInstance* self, bool instance, int type)
{
    return g_pRunRoomInstances != nullptr && AdmittedInRoom(self, instance, type);
}

// Whether event type runs on self now. Reports dispatch on a non-instance and
// goes on (the report only returns while errors are suppressed).
[[gnu::always_inline]] inline bool Admitted(CInstance* self, int type)
{
    const bool instance = IsInstance(self);
    if (!instance) ZTError("Attempt to dispatch event on non-instance object");
    return AdmittedAs(self, instance, type);
}

// A compiled event writes no result: it is called straight, as Code_Execute
// would call it (a compiled script goes through Code_Execute).
inline bool CalledStraight(const CCode* code)
{
    return code != nullptr && code->m_pFunc != nullptr && code->m_entry != 1;
}

// The function an event's code is called straight through, or null.
inline PFUNC_ZTEvent StraightFunction(const CEvent* event)
{
    const CCode* code = event != nullptr ? event->m_pCode : nullptr;
    return CalledStraight(code) ? ZTEventFunction(*code->m_pFunc) : nullptr;
}

// CEvent::Execute: the code with Argument_Relative cleared, the result dropped.
[[gnu::always_inline]] inline bool RunCode(CCode* code, CInstance* self, CInstance* other)
{
    struct RelativeScope {
        bool saved = Argument_Relative;
        RelativeScope() { Argument_Relative = false; }
        ~RelativeScope() { Argument_Relative = saved; }
    } relative;
    if (CalledStraight(code)) {
        Code_Error_Occured = false;
        if (PFUNC_ZTEvent event = ZTEventFunction(*code->m_pFunc)) event(self, other);
        return true;
    }
    ZTRValue result;
    return Code_Execute(self, other, code, &result, 1);
}

// Counts one nesting level for its lifetime, also when an exception passes.
class DepthScope {
public:
    DepthScope() : m_depth(g_EventDepth++) {}
    ~DepthScope() { --g_EventDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
    int Before() const { return m_depth; }

private:
    int m_depth;
};

// Runs an admitted event: one nesting level and the current event around its code.
[[gnu::always_inline]] inline void Run(CInstance* self, CInstance* other, CEvent* event, int type, int sub)
{
    DepthScope depth;
    if (depth.Before() >= MAX_EVENT_DEPTH) {
        ZTError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    CurrentEventScope current(event->m_owner, type, sub);
    // The code may delete the object that holds it.
    const CEvent::Use use(event);
    RunCode(event->m_pCode, self, other);
}

// Perform_Event_Found without its exception handler: the caller catches.
[[gnu::always_inline]] inline void RunFound(CInstance* self, CInstance* other, CEvent* event, int type, int sub)
{
    // The object index exists only on instances: anything else is reported
    // and runs nothing.
    if (!IsInstance(self)) {
        ZTError("Attempt to dispatch event on non-instance object");
        return;
    }
    if (Admitted(self, type)) Run(self, other, event, type, sub);
}

// The current event and the relative flag as they stand outside the events
// of a handler's walk. Every event run puts them back as it found them, what
// the walk does between its events reads none of them, and a script
// exception it catches ends the program: so they stay the same over the walk
// and are read once for it. The walk's first event takes one nesting level
// and the walk keeps it, and its events leave the current event and the flag
// at theirs (Enter, Set); the walk gives all back once (Leave): after its
// last event and before anything that reads them (a report, a dispatch of
// another event). Set stores all four without reading them: in a run of
// events of one object and event they keep their values, and storing them
// again costs less than reading and testing each after every event.
struct SOuterEvent {
    int object = Current_Object;
    int type = Current_Event_Type;
    int number = Current_Event_Number;
    bool relative = Argument_Relative;
    bool entered = false;  // the walk holds a nesting level; the globals may differ from the fields
    // Entered, and the walk's last event was run through its compiled function:
    // the next event of the walk may be run straight through the same one.
    bool compiled = false;

    void Enter()
    {
        if (entered) return;
        entered = true;
        ++g_EventDepth;
    }
    // The nesting depth outside the walk's events, as Enter left it or an event after it.
    int Before() const { return g_EventDepth - 1; }
    [[gnu::always_inline]] void Set(int eventObject, int eventType, int eventNumber)
    {
        Current_Object = eventObject;
        Current_Event_Type = eventType;
        Current_Event_Number = eventNumber;
        Argument_Relative = false;
    }
    void PutBack()
    {
        compiled = false;
        Current_Object = object;
        Current_Event_Type = type;
        Current_Event_Number = number;
        Argument_Relative = relative;
    }
    void Leave()
    {
        if (!entered) return;
        entered = false;
        PutBack();
        --g_EventDepth;
    }
};

// Code that is interpreted goes on reading its event's code, which a built-in
// it calls may delete: the event is held, as Run holds it. A straight call
// reads neither, so RunListed's compiled path takes no hold; this path stays
// out of its line.
[[gnu::noinline]] inline void RunHeld(CInstance* self, CEvent* event, CCode* code)
{
    const CEvent::Use use(event);
    ZTRValue result;
    Code_Execute(self, self, code, &result, 1);
}

// RunFound on an instance taken from an object's instance list, as its own
// other, within a walk's outer event; straight is StraightFunction(event).
// Only instances are listed, so its kind is not read: that field lies
// outside those the step's passes read of each instance. Run and RunCode's
// scopes take the nesting level and set the current event and the relative
// flag: here outer does, and the walk calls outer.Leave.
[[gnu::always_inline]] inline void RunListed(CInstance* self, CEvent* event, PFUNC_ZTEvent straight, int type, int sub,
                                             SOuterEvent& outer)
{
    if (!AdmittedAs(self, true, type)) return;
    outer.Enter();
    if (outer.Before() >= MAX_EVENT_DEPTH) {
        // Reported within the level, as Run reports it.
        outer.PutBack();
        ZTError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        outer.Leave();
        return;
    }
    outer.Set(event->m_owner, type, sub);
    outer.compiled = straight != nullptr;
    CCode* code = event->m_pCode;
    if (straight != nullptr || CalledStraight(code)) {
        Code_Error_Occured = false;
        if (straight != nullptr) straight(self, self);
        return;
    }
    RunHeld(self, event, code);
}

}  // namespace event_dispatch
