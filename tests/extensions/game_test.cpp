// A writer-made game with an extension package in the test library: the
// load binds it, the game start runs its initialisation, an object's
// bytecode calls it, and the map the library queues through the interface
// table arrives in that object's asynchronous event.
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "extensions_fixture.h"
#include "gamedata/GameDataWriter.h"
#include "support/collector.h"
#include "support/extension_image.h"
#include "support/value_makers.h"
#include "support/vm_assembler.h"

namespace extensions_test {
namespace {

using test_support::Function;
using test_support::Package;

// What the asynchronous event saw of async_load.
struct Seen {
    int events = 0;
    double value = 0;
    std::string text;
    std::string via;
};
// Written by F_ExtTestSeen, which bytecode calls and which therefore cannot hand anything back to
// the test directly. SetUp clears it, so the values belong to one test.
Seen g_seen;

// Gives an empty text both for a key that is absent and for a value that is no string. The key is
// a string value of its own and has to be released after the lookup.
std::string MapText(CDS_Map* map, const char* name)
{
    RValue key = String(name);
    MapStore* entry = map->Find(&key);
    FREE_RValue(&key);
    return entry != nullptr ? TextOf(entry->m_value) : "";
}

// "ext_test_seen": records the map of the asynchronous event running now.
void F_ExtTestSeen(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Counted before the map is looked up, so an event that arrives without a usable map still
    // shows as an event, only with empty fields.
    ++g_seen.events;
    CDS_Map* map = GetDsMap(g_HTTP_AsyncLoad);
    if (map == nullptr) return;
    RValue key = String("value");
    if (MapStore* entry = map->Find(&key)) g_seen.value = entry->m_value.val;
    FREE_RValue(&key);
    g_seen.text = MapText(map, "text");
    g_seen.via = MapText(map, "via");
    result = Real(0.0);
}

// Thrown in place of ending the process: a load that gives up unwinds to ExtensionGame::Load,
// which turns it into a plain false.
struct ProgramEnded {};
void ThrowEnded(int) { throw ProgramEnded{}; }

// Assembled bytecode, and the offset of each label.
struct Code {
    std::vector<uint8_t> bytes;
    std::map<std::string, int> labels;
};

// An assembly error is recorded as a test failure but does not stop the test. Without a buffer the
// result has no bytes and no labels, and a later labels.at() throws.
Code Assemble(const std::string& text)
{
    test_support::VMAssembler assembler({});
    test_support::VMAssembled out = assembler.Assemble(text);
    EXPECT_EQ(out.error, "");
    Code code;
    if (out.buffer == nullptr) return code;
    code.bytes.assign(out.buffer->m_pCode, out.buffer->m_pCode + out.buffer->Written());
    code.labels = out.labels;
    return code;
}

class ExtensionGame : public ::testing::Test {
protected:
    // The end-of-program hook and g_pLLVMVars belong to the whole process, so both are saved
    // before they are replaced and TearDown puts them back.
    void SetUp() override
    {
        test_support::ResetCollector();
        m_savedEnd = g_pZTEndProgram;
        g_pZTEndProgram = ThrowEnded;
        m_savedVars = g_pLLVMVars;
        g_pLLVMVars = nullptr;
        g_fZTC = false;
        g_bRoomSpeedSync = false;
        INITIALIZE_Run_Global();
        New_Room = ROOM_NONE;
        g_GlobalGameFrame = 0;
        Room_Set_maxid(100000);
        g_seen = Seen{};
    }

    void TearDown() override
    {
        // Load sets m_loaded before it starts, so a load that failed halfway is taken down too.
        // The game is ended first, while its rooms, objects and extensions still exist.
        if (m_loaded) {
            Run_EndGame();
            FINALIZE_Run_Main();
            Room_Free();
            TimeLine_Quit();
            FINALIZE_Instance_Class();
            FINALIZE_Object_Main();
            FINALIZE_Runner_Form();
            FINALIZE_Extension_Main();
        }
        Code_FreeEntries();
        // Events still queued name their maps by number, so the queue is worked off before the
        // data structures are freed.
        HandleAsyncEvents();
        FreeAllDataStructures();
        g_InstanceChangeArray.Clear();
        g_InstanceActivateDeactive.Clear();
        g_InstanceChangeDepth.Clear();
        FreeAllObjects();
        test_support::FreeLeftoverObjects();
        g_pInstancePrototype = nullptr;
        g_pLLVMVars = m_savedVars;
        g_pZTEndProgram = m_savedEnd;
        New_Room = ROOM_NONE;
        Run_Running = false;
        g_bRoomSpeedSync = true;
    }

    // The resolution is read first, and the game data is loaded only if that succeeds. A false
    // result covers a refusal by either step as well as a program end raised inside them.
    bool Load(gamedata::GameDataWriter& writer)
    {
        m_image = writer.Build();
        m_loaded = true;
        try {
            return GetResolution(m_image.data(), static_cast<uint32_t>(m_image.size())) &&
                   LoadGameData(m_image.data(), static_cast<uint32_t>(m_image.size()));
        } catch (const ProgramEnded&) {
            return false;
        }
    }

    // The loader works on this memory, so it is a member: it is destroyed with the fixture, after
    // TearDown has run.
    std::vector<uint8_t> m_image;
    bool m_loaded = false;
    SLLVMVars* m_savedVars = nullptr;
    void (*m_savedEnd)(int) = nullptr;
};

TEST_F(ExtensionGame, BytecodeCallsTheLibraryAndItsEventArrives)
{
    if (!Code_Function_Find("ext_test_seen", nullptr)) Function_Add("ext_test_seen", F_ExtTestSeen, 0, false);
    auto initCalls = Export<double (*)()>("ext_init_calls");
    ASSERT_NE(initCalls, nullptr);
    // The library stays open for the whole program and its counter keeps running, so only the
    // difference from this value means anything.
    const double inits = initCalls();

    gamedata::GameDataWriter w;
    gamedata::ExtensionPackage package =
        Package("Native", kLibrary, {Function("ext_queue", 0, {2, 1}, 2, "ext_queue_event"), Function("ext_init", 1)});
    package.files[0]->initFunction = "ext_init";
    w.extensions = {package};
    // Arguments go on the stack last first: ext_queue(2.5, "hello").
    const uint32_t hello = w.InternString("hello");
    // The label stands directly before the call instruction, so labels.at("call") is the offset of
    // that instruction within the entry.
    const Code create = Assemble("push.s " + std::to_string(hello) +
                                 "\n conv.s.v\n push.d 2.5\n conv.d.v\ncall:\n call.i 0 2\n popz.v\n exit.i\n");
    const Code async = Assemble("call:\n call.i 0 0\n popz.v\n exit.i\n");
    w.code = {{"hvl_Object_obj_Create_0", create.bytes}, {"hvl_Object_obj_Other_70", async.bytes}};
    // Both call instructions carry 0 as their function. Which one each means is told here, by the
    // index of the code entry and the offset of the call in it: entry 0 calls ext_queue, entry 1
    // calls ext_test_seen.
    w.functions = {{"ext_queue", {{0, static_cast<uint32_t>(create.labels.at("call"))}}},
                   {"ext_test_seen", {{1, static_cast<uint32_t>(async.labels.at("call"))}}}};
    gamedata::Object object;
    object.name = "obj";
    // Event type, subtype and code entry: the create event runs entry 0, and type 7 with subtype
    // 70 runs entry 1.
    object.events = {gamedata::Event{0, 0, 0}, gamedata::Event{7, 70, 1}};
    w.objects = {object};
    gamedata::Room room;
    room.name = "rm";
    room.flags = 0;
    gamedata::RoomInstance instance;
    instance.object = 0;
    instance.id = 100001;
    room.instances = {instance};
    w.rooms = {room};
    w.header.majorVersion = 1;

    ASSERT_TRUE(Load(w));
    EXPECT_EQ(Extension_Function_GetKind(0), 0);
    ASSERT_GE(calllist[0], 0);

    Game_Prepare();
    Run_Start();
    EXPECT_EQ(initCalls(), inits + 1) << "the game start runs the file's initialisation";
    // The create event only queues the map; a later frame delivers it. The loop stops at the first
    // event, and the limit of three frames makes a lost event a failure instead of an endless
    // wait.
    for (int frame = 0; frame < 3 && g_seen.events == 0 && Run_Running; ++frame) MainLoop_Process();
    EXPECT_EQ(g_seen.events, 1);
    EXPECT_EQ(g_seen.value, 2.5);
    EXPECT_EQ(g_seen.text, "hello");
    EXPECT_EQ(g_seen.via, "interface");
}

}  // namespace
}  // namespace extensions_test
