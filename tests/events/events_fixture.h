// Shared set-up of the event tests: objects read from a writer-made object
// chunk, compiled event functions that log what they saw, a running room.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "gamedata/GameDataWriter.h"
#include "support/collector.h"
#include "support/running_room.h"

extern int New_Room;

namespace events_test {

// One run of a compiled event function.
struct EventRun {
    int code;       // the function's index in the compiled table
    int self;       // the instance id
    int object;     // Current_Object during the run
    int type;
    int sub;
    bool operator==(const EventRun&) const = default;
};

inline std::vector<EventRun> g_runs;
// Optional behaviour of a code index, run after the log entry.
inline std::function<void(int code, CInstance* self, CInstance* other)> g_action;

constexpr int kCodeCount = 16;

template <int N>
void EventFunction(CInstance* self, CInstance* other)
{
    // Events may run on a struct, which has no id.
    const int id = self->m_kind == OBJECT_KIND_INSTANCE ? self->m_ID : -1;
    g_runs.push_back({N, id, Current_Object, Current_Event_Type, Current_Event_Number});
    if (g_action) g_action(N, self, other);
}

template <int... N>
std::vector<ZTHVLFuncs> MakeTable(std::integer_sequence<int, N...>)
{
    return {ZTHVLFuncs{"hvl_Object_event", reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&EventFunction<N>)), nullptr}...};
}

struct ProgramEnded : std::runtime_error {
    int status;
    explicit ProgramEnded(int s) : std::runtime_error("program ended"), status(s) {}
};
inline void ThrowEnded(int status) { throw ProgramEnded(status); }

// An object description for the writer.
inline gamedata::Object Obj(const char* name, int parent = -1, std::vector<gamedata::Event> events = {})
{
    gamedata::Object o;
    o.name = name;
    o.parent = parent;
    o.events = std::move(events);
    return o;
}

class EventsTest : public ::testing::Test, protected test_support::RunningRoom {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        g_ZTInstanceHooks = ZTInstanceHooks{};
        m_table = MakeTable(std::make_integer_sequence<int, kCodeCount>{});
        m_vars = SLLVMVars{};
        m_vars.nFunctions = kCodeCount;
        m_vars.pCompiledFunctions = m_table.data();
        m_savedVars = g_pLLVMVars;
        g_pLLVMVars = &m_vars;
        g_fZTC = true;
        New_Room = -1;
        g_EventDepth = 0;
        Current_Object = -1;
        Current_Event_Type = Current_Event_Number = 0;
        Code_Error_Occured = false;
        CInstance::ms_markedCount = 0;
        g_runs.clear();
        g_action = nullptr;
        Object_Init();
        m_room.m_Persistent = false;
        EnterRoom();
    }

    void TearDown() override
    {
        g_action = nullptr;
        LeaveRoom();
        test_support::FreeLeftoverObjects();
        g_pLLVMVars = m_savedVars;
        g_fZTC = false;
        New_Room = -1;
        g_pWADBaseAddress = nullptr;
        g_GameFileSize = 0;
    }

    // Builds the game data with these objects and keeps the image.
    void Build(std::vector<std::optional<gamedata::Object>> objects, uint8_t version = gamedata::kDefaultVersion)
    {
        gamedata::GameDataWriter writer;
        writer.header.version = version;
        writer.objects = std::move(objects);
        m_image = writer.Build();
        m_version = version;
        FindChunk("OBJT");
    }

    // Points the loader's image at the kept bytes and reads the object chunk.
    bool Load()
    {
        g_pWADBaseAddress = m_image.data();
        g_GameFileSize = static_cast<int32_t>(m_image.size());
        g_wadVersion = m_version;
        return Object_Load(m_image.data() + m_chunk, m_chunkLength, m_image.data());
    }

    void BuildAndLoad(std::vector<std::optional<gamedata::Object>> objects)
    {
        Build(std::move(objects));
        ASSERT_TRUE(Load());
    }

    uint32_t Word(size_t at) const
    {
        uint32_t v = 0;
        std::memcpy(&v, m_image.data() + at, 4);
        return v;
    }
    void Put(size_t at, uint32_t v) { std::memcpy(m_image.data() + at, &v, 4); }

    std::vector<uint8_t> m_image;
    size_t m_chunk = 0;          // file offset of the object chunk's data
    uint32_t m_chunkLength = 0;
    uint8_t m_version = gamedata::kDefaultVersion;

private:
    void FindChunk(const char* tag)
    {
        for (size_t at = 8; at + 8 <= m_image.size();) {
            const uint32_t length = Word(at + 4);
            if (std::memcmp(m_image.data() + at, tag, 4) == 0) {
                m_chunk = at + 8;
                m_chunkLength = length;
                return;
            }
            at += 8 + length;
        }
        FAIL() << "no " << tag << " chunk";
    }

    std::vector<ZTHVLFuncs> m_table;
    SLLVMVars m_vars{};
    SLLVMVars* m_savedVars = nullptr;
};

}  // namespace events_test
