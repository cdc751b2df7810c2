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

// Whether event type runs on self now. Reports dispatch on a non-instance and
// goes on (the report only returns while errors are suppressed).
[[gnu::always_inline]] inline bool Admitted(CInstance* self, int type)
{
    const bool instance = IsInstance(self);
    if (!instance) ZTError("Attempt to dispatch event on non-instance object");
    if (g_pRunRoomInstances == nullptr) return false;
    if (type == EVENT_CLEAN_UP) return !Code_Error_Occured;
    if (New_Room == kNoRoomChange) return true;
    // Only instances carry a flags word; anything else counts as not persistent.
    const bool persistent = instance && (self->m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0;
    if (!persistent && !g_pRunRoomInstances->m_Persistent) return false;
    return type >= 0 && type < 32 && ((kPendingRoomTypes >> type) & 1u) != 0;
}

// CEvent::Execute: the code with Argument_Relative cleared, the result dropped.
[[gnu::always_inline]] inline bool RunCode(CCode* code, CInstance* self, CInstance* other)
{
    struct RelativeScope {
        bool saved = Argument_Relative;
        RelativeScope() { Argument_Relative = false; }
        ~RelativeScope() { Argument_Relative = saved; }
    } relative;
    // A compiled event writes no result: it is called straight, as Code_Execute would.
    if (code != nullptr && code->m_pFunc != nullptr && code->m_entry != 1) {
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

}  // namespace event_dispatch
