// The walk the input stages raise their events with: every instance of every
// object that has an event, skipping those made after a dispatch began.
#pragma once

#include <cstdint>

#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"

// A dispatch's creation mark: instances made from here on are not visited.
inline int64_t TakeCreateMark() { return CInstance::ms_CurrentCreateCounter++; }

// Calls visit(instance) for every instance, neither marked, deactivated nor
// pending a rollback destroy and not newer than the mark, of every object
// that has event (type, sub). The list is read again after each object, so
// objects added to it during the dispatch are reached; after a rebuild the
// walk goes on after the object it stood at, found by index
// (Object_EventListResume), not by its old position.
template <typename Visit> void ForEachInstanceWithEvent(int type, int sub, int64_t mark, Visit&& visit)
{
    uint32_t listed = g_ObjectEventsVersion;
    for (int k = 0; k < obj_numb_event[type][sub]; ++k) {
        const int32_t index = obj_has_event[type][sub].m_pObjects[k];
        CObjectHV* object = Object_Data(index);
        if (object != nullptr) {
            for (SInstanceListNode* node = object->m_Instances.m_pFirst; node != nullptr;) {
                SInstanceListNode* next = node->m_pNext;
                CInstance* instance = node->m_pInstance;
                if (instance != nullptr && instance->IsVisitable() && instance->m_createStamp <= mark)
                    visit(instance);
                node = next;
            }
        }
        if (g_ObjectEventsVersion != listed) [[unlikely]] {
            listed = g_ObjectEventsVersion;
            k = Object_EventListResume(type, sub, index) - 1;
        }
    }
}
