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
// objects added to it during the dispatch are reached.
template <typename Visit> void ForEachInstanceWithEvent(int type, int sub, int64_t mark, Visit&& visit)
{
    for (int k = 0; k < obj_numb_event[type][sub]; ++k) {
        CObjectHV* object = Object_Data(obj_has_event[type][sub].m_pObjects[k]);
        if (object == nullptr) continue;
        for (SInstanceListNode* node = object->m_Instances.m_pFirst; node != nullptr;) {
            SInstanceListNode* next = node->m_pNext;
            CInstance* instance = node->m_pInstance;
            if (instance != nullptr && instance->IsVisitable() && instance->m_createStamp <= mark) visit(instance);
            node = next;
        }
    }
}
