// A writer-made game loaded as start-up loads it, with compiled events that
// log what runs, driven frame by frame through the main loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "gamedata/GameDataWriter.h"
#include "support/collector.h"

namespace rooms_test {

// What the compiled events logged, one line per run: "frame code object:id type,sub".
inline std::vector<std::string> g_log;
// Behaviour of a code index, run after its log line.
inline std::function<void(int code, CInstance* self)> g_action;

constexpr int kCodeCount = 32;

inline std::string Line(int code, CInstance* self)
{
    char text[96];
    const int id = self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE ? self->m_ID : -1;
    std::snprintf(text, sizeof text, "f%lld c%d o%d:%d e%d,%d", static_cast<long long>(g_GlobalGameFrame), code,
                  self != nullptr ? self->m_ObjectIndex : -1, id, Current_Event_Type, Current_Event_Number);
    return text;
}

template <int N> void Logged(CInstance* self, CInstance*)
{
    g_log.push_back(Line(N, self));
    if (g_action) g_action(N, self);
}

template <int... N> std::vector<ZTHVLFuncs> MakeTable(std::integer_sequence<int, N...>)
{
    return {ZTHVLFuncs{"hvl_Object_event",
                       reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&Logged<N>)), nullptr}...};
}

inline std::vector<ZTHVLFuncs>& Table()
{
    static std::vector<ZTHVLFuncs> table = MakeTable(std::make_integer_sequence<int, kCodeCount>{});
    return table;
}

inline gamedata::Event Ev(int type, int sub, int code) { return gamedata::Event{type, sub, code}; }

inline gamedata::RoomInstance At(int object, int id, int x = 10, int y = 10)
{
    gamedata::RoomInstance i;
    i.object = object;
    i.id = id;
    i.x = x;
    i.y = y;
    return i;
}

inline gamedata::Layer NamedLayer(const char* name, int id, gamedata::LayerType type, int depth)
{
    gamedata::Layer layer;
    layer.name = name;
    layer.id = id;
    layer.type = type;
    layer.depth = depth;
    return layer;
}

// One object with the given events and one room holding one instance of it
// (id 100001), without layers or a game timer.
inline gamedata::GameDataWriter& LegacyGame(gamedata::GameDataWriter& w, std::vector<gamedata::Event> events)
{
    w.header.majorVersion = 1;
    gamedata::Object o;
    o.name = "obj";
    o.events = std::move(events);
    w.objects = {o};
    gamedata::Room r;
    r.name = "rm";
    r.flags = 0;
    r.instances = {At(0, 100001)};
    w.rooms = {r};
    return w;
}

class RoomsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        m_vars = SLLVMVars{};
        m_vars.nFunctions = kCodeCount;
        m_vars.pCompiledFunctions = Table().data();
        m_savedVars = g_pLLVMVars;
        g_pLLVMVars = &m_vars;
        g_fZTC = true;
        g_log.clear();
        g_action = nullptr;
        g_bRoomSpeedSync = false;
        INITIALIZE_Run_Global();
        New_Room = ROOM_NONE;
        g_GlobalGameFrame = 0;
        Room_Set_maxid(100000);
    }

    void TearDown() override
    {
        g_action = nullptr;
        Unload();
        g_InstanceChangeArray.Clear();
        g_InstanceActivateDeactive.Clear();
        g_InstanceChangeDepth.Clear();
        // The next load makes its own global object, object container and
        // prototypes; nothing of this game's may reach into the next.
        FreeAllObjects();
        test_support::FreeLeftoverObjects();
        g_pHVLPrototype = nullptr;
        g_pInstancePrototype = nullptr;
        // The shared method prototype went with the objects, and its hook, which
        // the load installed, leaves with the game: later fixtures free their
        // objects without knowing of either.
        g_pZTHVLMethodPrototype = nullptr;
        g_ZTScriptRefHooks.methodPrototype = nullptr;
        g_pLLVMVars = m_savedVars;
        g_fZTC = false;
        g_fGarbageCollection = true;
        New_Room = ROOM_NONE;
        Run_Running = false;
        g_bRoomSpeedSync = true;
    }

    // Ends the game and frees what the load made.
    void Unload()
    {
        if (m_loaded) {
            Run_EndGame();
            FINALIZE_Run_Main();
            Room_Free();
            TimeLine_Quit();
            FINALIZE_Instance_Class();
            FINALIZE_Object_Main();
            g_pLLVMVars = nullptr;
            FINALIZE_Runner_Form();
            Run_Running = false;
            New_Room = ROOM_NONE;
            m_loaded = false;
        }
        Code_FreeEntries();
    }

    // Loads the writer's game through both start-up readers.
    void Load(gamedata::GameDataWriter& writer)
    {
        ASSERT_TRUE(LoadPatched(writer, [](std::vector<uint8_t>&) {}));
    }

    // Builds the writer's image, lets patch change it, loads it; the load's result.
    template <typename Patch> bool LoadPatched(gamedata::GameDataWriter& writer, Patch patch)
    {
        Unload();
        g_pLLVMVars = &m_vars;
        m_image = writer.Build();
        patch(m_image);
        uint8_t* image = m_image.data();
        const auto size = static_cast<uint32_t>(m_image.size());
        m_loaded = true;
        const bool ok = GetResolution(image, size) && LoadGameData(image, size);
        g_pLLVMVars = &m_vars;
        return ok;
    }

    // Loads the game as bytecode: no compiled functions.
    void LoadBytecode(gamedata::GameDataWriter& w)
    {
        Unload();
        g_fZTC = false;
        g_pLLVMVars = nullptr;
        m_image = w.Build();
        m_loaded = true;
        ASSERT_TRUE(GetResolution(m_image.data(), static_cast<uint32_t>(m_image.size())) &&
                    LoadGameData(m_image.data(), static_cast<uint32_t>(m_image.size())));
    }

    void Start()
    {
        Game_Prepare();
        Run_Start();
    }

    // Runs frames until n have completed or the game stopped.
    void Frames(int n)
    {
        for (int i = 0; i < n && Run_Running; ++i) MainLoop_Process();
    }

    std::vector<uint8_t> m_image;
    SLLVMVars m_vars{};
    SLLVMVars* m_savedVars = nullptr;
    bool m_loaded = false;
};

}  // namespace rooms_test
