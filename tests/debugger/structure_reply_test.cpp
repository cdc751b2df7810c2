// The game structure and the debug data as the debugger receives them on connecting.
#include "gamedata/DebugDataWriter.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "debugger_fixture.h"

namespace debugger_test {
namespace {

// Checks the debugger's replies to request 2, the game structure, and request 21, the loaded debug
// data. The main test builds a small game by hand, sends both requests through a captured socket
// and compares the bytes with an expectation put together from Word, Quad and Text. The debug data
// has to be loaded before request 2, because the names of placed instances come from it. The
// fixture swaps the global code entry table for its own and frees objects and rooms after each
// test.
std::string Quad(uint64_t w) { return std::string(reinterpret_cast<const char*>(&w), 8); }

class StructureReplyTest : public DebuggerTest {
protected:
    void TearDown() override
    {
        // The table goes back first: it points into m_entries, which dies with the fixture, and
        // nothing may reach it through the globals afterwards.
        g_ppCodeEntries = m_savedEntries;
        g_nCodeCurrEntry = m_savedEntryCount;
        FINALIZE_Runner_Form();
        FINALIZE_Object_Main();
        Room_Free();
        DebuggerTest::TearDown();
    }
    // Code entries that rooms name by index, for this test only.
    void UseEntries(std::vector<CCode*> entries)
    {
        // Kept in a member, because the global table is only a pointer into this vector and has to
        // stay valid until TearDown.
        m_entries = std::move(entries);
        m_savedEntries = g_ppCodeEntries;
        m_savedEntryCount = g_nCodeCurrEntry;
        g_ppCodeEntries = m_entries.data();
        g_nCodeCurrEntry = int32_t(m_entries.size());
    }
    // Where the bytecode of the code entry starts, widened to the 64 bits that the reply uses for
    // addresses.
    static uint64_t Address(const CCode* code) { return reinterpret_cast<uintptr_t>(code->m_pVM->m_pCode); }

    CapturedSocket m_socket;
    std::vector<CCode*> m_entries;
    CCode** m_savedEntries = nullptr;
    int32_t m_savedEntryCount = 0;
};

TEST_F(StructureReplyTest, EverySectionFollowsItsTag)
{
    // An object with one event of type 0.
    Object_Init();
    const int objectIndex = Object_Add();
    CObjectHV* object = Object_Data(objectIndex);
    object->SetName("obj_a");
    object->m_Flags = OBJECT_FLAG_SOLID | OBJECT_FLAG_VISIBLE;
    object->m_SpriteIndex = 3;
    object->m_MaskIndex = -1;
    object->m_Depth = 5;
    object->m_ParentIndex = -1;
    // Subtype 2 of event type 0, with no code attached. The reply shows that as index 0xFFFFFFFF,
    // address 0 and the text "<null>".
    object->m_pEvents->Insert(EventKey(0, 2), new CEvent());

    // A script with code and one without.
    DeclareScripts({"scr_with", "scr_without"});
    DefineScript("scr_with", "push.d 1\n ret.d");
    // The top bit is a mark that the reply leaves out: 0x80000004 is sent as 4. The value
    // 0xFFFFFFFF below is sent unchanged, and then no addresses follow, just the name.
    Script_Main_items[0]->m_codeIndex = 0x80000004u;
    Script_Main_items[1]->m_codeIndex = 0xFFFFFFFFu;
    const CCode* scriptCode = Script_Main_items[0]->m_pCode;

    // Instance variable names.
    const int alpha = Slot("alpha");
    const int beta = Slot("beta");

    // A room whose placed instances: one without creation code, one with a
    // negative id, one with code; only the last takes a name from the table.
    CCode* creation = Code("push.d 1\n ret.d", "gml_RoomCC_inst");
    // The creation code becomes entry 0, the index that two of the placed instances below name.
    UseEntries({creation});
    const int roomIndex = Room_Add();
    CRoom* room = Room_Data(roomIndex);
    room->m_pStoredInstances = CRoomStore<ZTRoomInstance>::Make(3, true);
    // Pairs of id and creation code index, where -1 means no code. The instance with id -5 names a
    // valid entry and is still left out, so the reply counts one instance, 100002.
    const int32_t placed[3][2] = {{100001, -1}, {-5, 0}, {100002, 0}};
    for (int i = 0; i < 3; ++i) {
        CRoomStore<ZTRoomInstance>::At(room->m_pStoredInstances, i)->id = placed[i][0];
        CRoomStore<ZTRoomInstance>::At(room->m_pStoredInstances, i)->creationCode = placed[i][1];
    }
    gamedata::DebugDataWriter debug;
    // Names are used up only by instances that are sent: 100002 is third in the room but gets
    // "first", and "second" stays unused.
    debug.instanceNames = {"first", "second"};
    const std::vector<uint8_t> file = debug.Build();
    ASSERT_TRUE(LoadDebugInfo(file.data(), uint32_t(file.size())));

    g_bSendDebuggerOutput = true;
    // Empties the mirror, so that the message looked for after the request can only come from that
    // request.
    TakeMirror();
    m_socket.Serve(Request(2));
    const std::string reply = m_socket.Written();
    ASSERT_GE(reply.size(), 32u);
    // The first 32 bytes are eight words: magic, total size, the request's number, then the
    // opening section and the start of the code section with its block count.
    EXPECT_EQ(reply.substr(0, 32), Word(0xBE11C0DEu) + Word(uint32_t(reply.size())) + Word(2) + Word(0x5645525Fu) +
                                       Word(17) + Word(1) + Word(0x434F4445u) + Word(uint32_t(g_TotalCodeBlocks)));
    EXPECT_NE(TakeMirror().find(" code buffers added ("), std::string::npos);

    std::string rest = Word(0x4F424A5Fu) + Word(1) + Word(uint32_t(objectIndex)) + Word(3) + Word(3) +
                       Word(0xFFFFFFFFu) + Word(5) + Word(0xFFFFFFFFu) + Text("obj_a");
    // The single event of type 0: a count of 1, then subtype, index, address and name. The
    // fourteen other event types each add just a zero count.
    rest += Word(1) + Word(2) + Word(0xFFFFFFFFu) + Quad(0) + Text("<null>");
    for (int type = 1; type < 15; ++type) rest += Word(0);
    // A script with code has two addresses, the start of its bytecode and that start plus its
    // entry offset.
    rest += Word(0x53435254u) + Word(2) + Word(4) + Quad(Address(scriptCode)) +
            Quad(Address(scriptCode) + uint64_t(scriptCode->m_entry)) + Text("scr_with") + Word(0xFFFFFFFFu) +
            Text("scr_without");
    rest += Word(0x46554E43u) + Word(uint32_t(the_numb));
    for (int i = 0; i < the_numb; ++i) rest += Text(the_functions[i].f_name);
    // Instance variables are numbered from VARIABLE_ID_INSTANCE_BASE, so position i in the table
    // is sent as base + i.
    rest += Word(uint32_t(g_VarNamesInstance.m_Count));
    for (int i = 0; i < g_VarNamesInstance.m_Count; ++i)
        rest += Word(uint32_t(VARIABLE_ID_INSTANCE_BASE + i)) + Text(g_VarNamesInstance.m_pItems[i]);
    rest += Word(0x43434F44u) + Word(1) + Text(Room_Name(roomIndex)) + Word(0xFFFFFFFFu) + Word(1) +
            Word(uint32_t(creation->m_index)) + Quad(Address(creation)) + Text("first") + Word(100002);
    rest += Word(0x544D4C4Eu) + Word(0);
    // The contents of the code section are not compared. The search starts behind the 32 bytes
    // already checked, and from the object tag on the reply must match to its last byte.
    const size_t objects = reply.find(Word(0x4F424A5Fu), 32);
    ASSERT_NE(objects, std::string::npos);
    EXPECT_EQ(reply.substr(objects), rest);
    // The expected list was built from the same table that the server reads, so these two checks
    // make sure that the table really held the new names under the ids Slot gave.
    EXPECT_NE(rest.find(Word(uint32_t(alpha)) + Text("alpha")), std::string::npos);
    EXPECT_NE(rest.find(Word(uint32_t(beta)) + Text("beta")), std::string::npos);
    // One past the highest id sent, for instance base + 2 with two names.
    EXPECT_EQ(g_DebugVarNamesInst_Max, VARIABLE_ID_INSTANCE_BASE + g_VarNamesInstance.m_Count);

    // The debug data goes back as it was loaded, after magic and size.
    m_socket.Serve(Request(21));
    // The size word counts its own four bytes and the four of the magic, hence 8 more than the
    // file.
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(uint32_t(8 + file.size())) +
                                      std::string(reinterpret_cast<const char*>(file.data()), file.size()));
    EXPECT_EQ(TakeMirror(), "Debug_SendZTDebug: packet size " + std::to_string(8 + file.size()) + "\n");
    // A global flag, switched off again for the tests that follow.
    g_bSendDebuggerOutput = false;
}

// With nothing loaded the reply is still complete: magic, its size of 12 and a zero word.
TEST_F(StructureReplyTest, WithoutDebugDataTheDebugReplyIsTwelveBytes)
{
    m_socket.Serve(Request(21));
    EXPECT_EQ(m_socket.Written(), Word(0xBE11C0DEu) + Word(12) + Word(0));
}

}  // namespace
}  // namespace debugger_test
