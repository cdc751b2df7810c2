// What the gamepad tests share: the pad table emptied around each test, and
// the connection events read back from the asynchronous queue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Run/Run_Async.h"
#include "Files/Support/Support_DS_Map.h"

namespace gamepad_test {

struct ConnectionEvent {
    std::string type;
    int pad;
    bool operator==(const ConnectionEvent&) const = default;
};

inline std::string MapText(CDS_Map* map, const char* key)
{
    RValue k;
    k.kind = VALUE_UNDEFINED;
    ZTCreateString(&k, key);
    MapStore* store = map->Find(&k);
    FREE_RValue(&k);
    if (store == nullptr || (store->m_value.kind & MASK_KIND_RVALUE) != VALUE_STRING) return "";
    return store->m_value.pRefString->get();
}

inline double MapReal(CDS_Map* map, const char* key)
{
    RValue k;
    k.kind = VALUE_UNDEFINED;
    ZTCreateString(&k, key);
    MapStore* store = map->Find(&k);
    FREE_RValue(&k);
    return store != nullptr ? REAL_RValue(&store->m_value) : -99.0;
}

// The connection events queued since the last call, in order; the queue is emptied.
inline std::vector<ConnectionEvent> TakeConnectionEvents()
{
    std::vector<ConnectionEvent> events;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c != nullptr; c = c->m_pNext) {
        const auto* payload = static_cast<const SAsyncDSMapPayload*>(c->m_pUser);
        if (payload == nullptr || payload->m_kind != GAMEPAD_ASYNC_SYSTEM_EVENT) continue;
        CDS_Map* map = GetDsMap(payload->m_map);
        if (map == nullptr) continue;
        events.push_back({MapText(map, "event_type"), static_cast<int>(MapReal(map, "pad_index"))});
    }
    while (HTTP_REQ_CONTEXT* c = g_pHttpHead) {
        g_pHttpHead = c->m_pNext;
        delete c;
    }
    FreeAllDataStructures();
    return events;
}

class GamepadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TakeConnectionEvents();
        SGamepadMapping::ClearDatabase();
    }
    void TearDown() override
    {
        GamepadQuitM();
        for (int i = 0; i < HVGamePad::msGamePadCount; ++i) delete HVGamePad::ms_ppGamePads[i];
        HVGamePad::SetGamePadCount(0);
        TakeConnectionEvents();
        SGamepadMapping::ClearDatabase();
    }
    // A table of count pads of the given size, owned by the fixture.
    static void MakePads(int count, int buttons, int axes)
    {
        HVGamePad::SetGamePadCount(count);
        for (int i = 0; i < count; ++i) HVGamePad::ms_ppGamePads[i] = new HVGamePad(buttons, axes);
    }
};

}  // namespace gamepad_test
