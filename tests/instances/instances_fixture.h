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
#include "support/collector.h"
#include "support/running_room.h"

class InstancesTest : public ::testing::Test, protected test_support::RunningRoom {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        g_ZTInstanceHooks = ZTInstanceHooks{};
        Object_Init();
        EnterRoom();
        m_nextId = 100000;
    }

    void TearDown() override
    {
        LeaveRoom();
        // What the test left alive (the shared prototype, structs) goes too.
        test_support::FreeLeftoverObjects();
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
};
