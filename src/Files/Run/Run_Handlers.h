// The handlers of the update stages: alarms, the three step events, the
// "other" events that test instances against the room and the views,
// timelines and time sources.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"

void HandleAlarm();
// k: 1 begin, 0 normal, 2 end.
void HandleStep(int k);
void HandleOther();
void HandleTimeLine();
void HandleTimeSources();
// Run_Collision.cpp: the collision stage; the joystick stage, which does nothing.
void HandleCollision();
void HandleJoystick();

// A handler's creation mark: instances made from here on are not visited.
inline int64_t TakeMark() { return CInstance::ms_CurrentCreateCounter++; }

inline bool Visits(const CInstance* instance, int64_t mark)
{
    return instance->IsVisitable() && instance->m_createStamp <= mark;
}

// A pass passed by because its count (CInstance::ms_alarmsSet, ms_movingCount)
// is 0 finds what it would act on in no active instance. Asserted in builds
// that check: a write of a counted field that went around its setter fails
// here, not as an alarm or a move that silently never happens.
template <typename Acts> void CheckPassedBy([[maybe_unused]] Acts&& acts)
{
#ifndef NDEBUG
    if (g_pRunRoomInstances == nullptr) return;
    for (const CInstance* i = g_pRunRoomInstances->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
        ZT_ASSERT(!acts(i));
#endif
}

// What the instances of one object listed for an event run: the event its
// map holds, found once for all of them and found again whenever an event
// map or the lists changed since (an event may clear an event, reparent or
// delete an object); and the walk's outer event.
struct SObjectEvent {
    int32_t object;
    CEvent* event;
    PFUNC_ZTEvent straight;  // event_dispatch::StraightFunction(event)
    int32_t owner;           // event->m_owner, when there is an event
    uint32_t version;
    event_dispatch::SOuterEvent outer;

    SObjectEvent(int32_t index, CEvent* found)
        : object(index),
          event(found),
          straight(event_dispatch::StraightFunction(found)),
          owner(found != nullptr ? found->m_owner : -1),
          version(g_ObjectEventsVersion)
    {
    }
    // The walk of the object's instances ends here, also when an exception passes.
    ~SObjectEvent() { outer.Leave(); }
    SObjectEvent(const SObjectEvent&) = delete;
    SObjectEvent& operator=(const SObjectEvent&) = delete;

    void Find(int type, int sub)
    {
        const CObjectHV* definition = Object_Data(object);
        event = definition != nullptr ? definition->GetEventRecursive(type, sub) : nullptr;
        straight = event_dispatch::StraightFunction(event);
        owner = event != nullptr ? event->m_owner : -1;
        version = g_ObjectEventsVersion;
        // The function the walk's last event ran through may be another one's.
        outer.compiled = false;
    }
};

// Calls visit(instance, found) for every visited instance of every object
// that has event (type, sub), reading the next node first: events may add
// instances. The list is read again after each object: events may rebuild it,
// and then the walk goes on after the object it stood at, found by index
// (Object_EventListResume), not by its old position.
template <typename Visit> void ForEachWithEvent(int type, int sub, int64_t mark, Visit visit)
{
    uint32_t listed = g_ObjectEventsVersion;
    for (int k = 0; k < obj_numb_event[type][sub]; ++k) {
        const int32_t index = obj_has_event[type][sub].m_pObjects[k];
        CObjectHV* object = Object_Data(index);
        if (object != nullptr) {
            SObjectEvent found(index, object->GetEventRecursive(type, sub));
            for (SInstanceListNode* node = object->m_Instances.m_pFirst; node != nullptr;) {
                SInstanceListNode* next = node->m_pNext;
                CInstance* instance = node->m_pInstance;
                if (instance != nullptr && Visits(instance, mark)) visit(instance, found);
                node = next;
            }
        }
        if (g_ObjectEventsVersion != listed) [[unlikely]] {
            listed = g_ObjectEventsVersion;
            k = Object_EventListResume(type, sub, index) - 1;
        }
    }
}

// RaiseFound's every case but the common one: the found event or the
// instance's object changed, no compiled function, no event of the walk ran
// through it yet (the walk holds no nesting level), the level has reached the
// limit, or the event is not admitted now.
// Out of the walk's line: a walk of compiled events calls it for an object's
// first event only; beside an interpreted event's run, its place costs nothing.
[[gnu::cold]] void RaiseFoundListed(CInstance* instance, SObjectEvent& found, int type, int sub);

// Perform_Event(instance, instance, type, sub) through the event the walk
// found; an instance whose object changed since it was listed finds its own.
// The common case (the walk's last event ran through the found compiled
// function, found for the instance's own object, and the walk holds its
// level below the limit) runs inline: it is the per-instance path of the
// stages.
[[gnu::always_inline]] inline void RaiseFound(CInstance* instance, SObjectEvent& found, int type, int sub)
{
    if (!found.outer.compiled || found.outer.Before() >= MAX_EVENT_DEPTH || found.version != g_ObjectEventsVersion ||
        instance->m_ObjectIndex != found.object || !event_dispatch::AdmittedInRoom(instance, true, type)) [[unlikely]] {
        RaiseFoundListed(instance, found, type, sub);
        return;
    }
    found.outer.Set(found.owner, type, sub);
    Code_Error_Occured = false;
    try {
        found.straight(instance, instance);
    } catch (const ZTHVLException& exception) {
        found.outer.Leave();
        ZTCatchHVLException(exception);
    }
}

// RaiseFound for a walk that does more between its events than reading the
// instance's own fields (a box may be computed and filed, memory taken):
// that work finds the walk's outer event in place, as it did before the event.
inline void RaiseFoundAlone(CInstance* instance, SObjectEvent& found, int type, int sub)
{
    RaiseFound(instance, found, type, sub);
    found.outer.Leave();
}
