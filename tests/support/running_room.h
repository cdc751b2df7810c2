// A running room for tests that make instances: instances join its active
// list as a room's would, and leaving it empties the instance and object
// tables so the next test starts without either.
#pragma once

#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Object/Object_Main.h"

namespace test_support {

class RunningRoom {
protected:
    void EnterRoom() { g_pRunRoomInstances = &m_room; }

    // An instance of an object, as a room makes one: in the object's lists,
    // the id table and the active list.
    CInstance* Spawn(int objectIndex, bool persistent = false)
    {
        CInstance* instance = CInstance::Alloc(0.0f, 0.0f, m_nextId, objectIndex, true);
        instance->SetID(m_nextId++, true);
        if (persistent) instance->m_instFlags |= INSTANCE_FLAG_PERSISTENT;
        m_room.m_Active.Add(instance);
        return instance;
    }

    // The room's lists only link instances the instance table owns: they are
    // dropped, and the table frees the instances.
    void LeaveRoom()
    {
        ClearHandledContainer();
        m_room.m_Active.m_pFirst = m_room.m_Active.m_pLast = nullptr;
        m_room.m_Active.m_Count = 0;
        m_room.m_Deactive.m_pFirst = m_room.m_Deactive.m_pLast = nullptr;
        m_room.m_Deactive.m_Count = 0;
        g_pRunRoomInstances = nullptr;
        FINALIZE_Instance_Class();
        FINALIZE_Object_Main();
        g_InstanceChangeArray.Clear();
        g_InstanceActivateDeactive.Clear();
        g_InstanceChangeDepth.Clear();
        g_ActiveListDirty = g_DeactiveListDirty = false;
        g_pInstancePrototype = nullptr;
    }

    SRoomInstanceLists m_room;
    int m_nextId = 100000;
};

}  // namespace test_support
