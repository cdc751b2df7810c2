// Shared set-up for the instance tests: an object table, a running room and
// a clean collector state per test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Object/Object_Main.h"

class InstancesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fGarbageCollection = true;
        g_NewObjGCgen = 0;
        g_GCstate = 0;
        g_GCrangestart = g_GCrangeend = 0;
        for (auto& gen : g_GCGens) gen.Reset();
        ResetGCRefs();
        g_ZTInstanceHooks = ZTInstanceHooks{};
        Object_Init();
        g_pRunRoomInstances = &m_room;
        m_nextId = 100000;
    }

    void TearDown() override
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
        // What the test left alive (the shared prototype, structs) goes too.
        for (int i = 0; i < g_slotObjects.m_capacity; ++i)
            if (ZTObjectBase* object = g_slotObjects.m_slots[i]) ZTObjectBase::Free(object, true);
        ZTObjectBase::FreeAll();
        for (auto& gen : g_GCGens) gen.Reset();
        ResetGCRefs();
        g_ZTInstanceHooks = ZTInstanceHooks{};
    }

    // A new object, optionally under a parent.
    static int AddObject(int parent = -1, uint32_t flags = OBJECT_FLAG_VISIBLE)
    {
        const int index = Object_Add();
        CObjectHV* object = Object_Data(index);
        object->m_Flags = flags;
        object->m_ParentIndex = parent;
        object->m_pParent = Object_Data(parent);
        return index;
    }

    // An instance of an object, as a room makes one: in the object's lists,
    // the id table and the active list.
    CInstance* Spawn(int objectIndex)
    {
        CInstance* instance = CInstance::Alloc(0.0f, 0.0f, m_nextId, objectIndex, true);
        instance->SetID(m_nextId++, true);
        m_room.m_Active.Add(instance);
        return instance;
    }

    static std::vector<int> Ids(const std::vector<CInstance*>& instances)
    {
        std::vector<int> ids;
        for (const CInstance* instance : instances) ids.push_back(instance->m_ID);
        return ids;
    }

    static std::vector<int> ListIds(const CObjectInstanceList& list)
    {
        std::vector<int> ids;
        for (const SInstanceListNode* node = list.m_pFirst; node != nullptr; node = node->m_pNext)
            ids.push_back(node->m_pInstance->m_ID);
        return ids;
    }

    SRoomInstanceLists m_room;
    int m_nextId = 100000;
};
