// Asynchronous buffer saves and loads: what a request takes and writes,
// groups and their errors, loads that fail or mix roots, group options, and a
// writer-made game whose compiled code saves and loads over stepped frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Async.h"
#include "Platform/MemoryManager.h"
#include "macos/Mac_Paths.h"
#include "rooms/rooms_fixture.h"
#include "support/builtin_call.h"
#include "support/console_copy.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace {

using test_support::Str;
using test_support::TextOf;

ZTRValue Num(double d) { return ZTRValue(d); }

ZTRValue Call(const char* name, std::vector<ZTRValue> args = {})
{
    return test_support::CallBuiltin(name, std::move(args));
}
double Real(const char* name, std::vector<ZTRValue> args = {}) { return Call(name, std::move(args)).val; }

// A grow buffer holding the bytes 0 .. used - 1.
double BufferOf(int used)
{
    // Starting with no room and alignment 1, the buffer grows as the one-byte writes land directly
    // after one another: BufferOf(3) holds 0, 1, 2 and has a used size of 3. Byte i equals i only
    // while used is at most 256.
    const double id = Real("buffer_create", {Num(0), Num(eBuffer_Format_Grow), Num(1)});
    for (int i = 0; i < used; ++i) Call("buffer_write", {Num(id), Num(eBuffer_U8), Num(i)});
    return id;
}

// The request queued last (at the head of the queue).
ASYNC_SAVE_LOAD_REQ_CONTEXT* Latest() { return static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(g_pHttpHead); }

class AsyncBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_folder / "save");
        std::filesystem::create_directories(m_folder / "game");
        FINALIZE_Code_Function();
        InitDataStructuresFunctions();
        InitBufferFunctions();
    }
    void TearDown() override
    {
        // This comes first because queued requests hold on to their buffers, so they are reported
        // and deleted while those buffers still exist.
        HandleAsyncEvents();
        ZTFree(g_pAsyncGroup);
        g_pAsyncGroup = nullptr;
        FreeAllBuffers();
        // FreeAllBuffers leaves the slot array itself allocated, so it is released here. The table
        // is then replaced by an empty value, so that the old pointer is not kept and ids start
        // again from 0.
        MemoryManager::Free(g_Buffers.m_pSlots);
        g_Buffers = BufferTable{};
        FreeAllDataStructures();
        mapnumb = 0;
        FINALIZE_Code_Function();
    }

    // Declared before m_roots because the roots are built from its path. Members are destroyed in
    // reverse, so the roots go before the folder.
    TempFolder m_folder;
    FileRoots m_roots{m_folder / "game", m_folder / "save"};
};

// A size of -1 means up to the end of the used bytes. The buffer holds 0 to 9, so offset 4 leaves
// 10 - 4 = 6 bytes, 4 to 9; the escapes \10 and \11 are octal for 8 and 9.
TEST_F(AsyncBufferTest, ASaveTakesTheUsedBytesAtTheCallAndWritesThemUnderDefault)
{
    const double id = BufferOf(10);
    const double request = Real("buffer_save_async", {Num(id), Str("a.dat"), Num(4), Num(-1)});
    ASSERT_GE(request, 0);
    EXPECT_EQ(Latest()->m_id, int(request));
    // Changes a byte inside the saved range after the request is made but before it is handled. If
    // the request did not hold a copy, the second byte of the file would be 99 and not 5.
    Call("buffer_poke", {Num(id), Num(5), Num(eBuffer_U8), Num(99)});
    HandleAsyncEvents();
    EXPECT_EQ(m_folder.Read("save/default/a.dat"), std::string("\4\5\6\7\10\11", 6))
        << "6 bytes from offset 4, as they were at the call";
    EXPECT_EQ(g_pHttpHead, nullptr) << "reported and deleted in the same stage";
}

// Inside a group a save adds a part and answers -1, which is no error here; the one request id
// comes from buffer_async_group_end. The second part asks for 9 bytes from offset 1 of a 3-byte
// buffer and is cut to the 2 that are there.
TEST_F(AsyncBufferTest, GroupsCollectPartsUnderTheirOwnFolder)
{
    const double id = BufferOf(3);
    Call("buffer_async_group_begin", {Str("save_a")});
    EXPECT_EQ(Real("buffer_save_async", {Num(id), Str("a.dat"), Num(0), Num(2)}), -1) << "inside a group";
    EXPECT_EQ(Real("buffer_save_async", {Num(id), Str("b.dat"), Num(1), Num(9)}), -1);
    const double request = Real("buffer_async_group_end");
    ASSERT_GE(request, 0);
    EXPECT_TRUE(Latest()->m_bGroup);
    EXPECT_EQ(g_pAsyncGroup, nullptr);
    HandleAsyncEvents();
    EXPECT_EQ(m_folder.Read("save/save_a/a.dat"), std::string("\0\1", 2));
    EXPECT_EQ(m_folder.Read("save/save_a/b.dat"), std::string("\1\2", 2));
}

TEST_F(AsyncBufferTest, GroupMisuseIsReported)
{
    const double id = BufferOf(2);
    // One sequence per row, with the exact errors it raises in total. Both lists need at least one
    // entry, since the failure texts in the loop use their front().
    struct Case {
        std::vector<std::pair<const char*, std::vector<ZTRValue>>> calls;
        std::vector<std::string> messages;
        bool groupOpen;
    };
    // What is left open differs by row. A refused second begin keeps the first group open, and so
    // does an end with nothing in the group, while after the end of a mixed group none is open.
    const Case cases[] = {
        {{{"buffer_async_group_begin", {Str("my saves")}}},
         {"Group name should not contain whitespace or slash characters."},
         false},
        {{{"buffer_async_group_begin", {Str("a/b")}}},
         {"Group name should not contain whitespace or slash characters."},
         false},
        {{{"buffer_async_group_begin", {Str("g")}}, {"buffer_async_group_begin", {Str("h")}}},
         {"only one buffer group at a time"},
         true},
        {{{"buffer_async_group_begin", {Str("g")}}, {"buffer_async_group_end", {}}}, {"no content in group to save"}, true},
        {{{"buffer_async_group_end", {}}}, {"no matching buffer_group_begin"}, false},
        {{{"buffer_async_group_begin", {Str("g")}},
          {"buffer_save_async", {Num(id), Str("s"), Num(0), Num(-1)}},
          {"buffer_load_async", {Num(id), Str("s"), Num(0), Num(-1)}},
          {"buffer_async_group_end", {}}},
         {"mixing async save and loads in the same group"},
         false},
        {{{"buffer_save_async", {Num(55), Str("s"), Num(0), Num(-1)}}}, {"Illegal Buffer Index 55"}, false},
    };
    for (const Case& c : cases) {
        ZTErrorCapture capture;
        for (const auto& [name, args] : c.calls) Call(name, args);
        EXPECT_EQ(capture.messages(), c.messages) << c.calls.front().first;
        EXPECT_EQ(g_pAsyncGroup != nullptr, c.groupOpen) << c.messages.front();
        // Some rows leave a group open, and the next begin would then report that one instead of
        // the error its own row expects.
        ZTFree(g_pAsyncGroup);
        g_pAsyncGroup = nullptr;
        HandleAsyncEvents();
    }
}

TEST_F(AsyncBufferTest, AMissingFileFailsTheLoadAndFreesTheBufferAfterTheEvent)
{
    const double id = BufferOf(4);
    ASSERT_GE(Real("buffer_load_async", {Num(id), Str("missing.dat"), Num(0), Num(-1)}), 0);
    {
        ZTErrorCapture capture;
        // The pending load counts as one user of the buffer, so the delete is refused and the
        // buffer survives until the request is done with it.
        Call("buffer_delete", {Num(id)});
        EXPECT_EQ(capture.messages(), std::vector<std::string>{"Cannot delete buffer, it's in use by 1 others"});
    }
    // Runs the file work by hand, because HandleAsyncEvents also deletes the request and its
    // status could not be read afterwards. A status of 0 is a failure; a load that works sets 1.
    ASYNC_SAVE_LOAD_REQ_CONTEXT::Process(Latest());
    EXPECT_EQ(Latest()->m_Status, 0);
    HandleAsyncEvents();
    EXPECT_EQ(GetIBuffer(int(id))->GetData()[3], 3) << "unchanged";
    Call("buffer_delete", {Num(id)});
    EXPECT_EQ(GetIBuffer(int(id)), nullptr);
}

// Traced on the bytes 0 1 2 3: a.dat is found in the default group folder and puts A and B at
// offset 1, giving 0 A B 3. b.dat is not there, so its plain name finds it in the game folder, and
// a size of 1 at offset 3 takes just its C, giving 0 A B C.
TEST_F(AsyncBufferTest, LoadsReadTheGroupFolderThenTheNameAlone)
{
    m_folder.Write("save/default/a.dat", "AB");
    m_folder.Write("game/b.dat", "CD");
    const double id = BufferOf(4);
    Real("buffer_load_async", {Num(id), Str("a.dat"), Num(1), Num(-1)});
    ASYNC_SAVE_LOAD_REQ_CONTEXT::Process(Latest());
    EXPECT_EQ(Latest()->m_Status, 1);
    HandleAsyncEvents();
    Real("buffer_load_async", {Num(id), Str("b.dat"), Num(3), Num(1)});
    HandleAsyncEvents();
    const unsigned char* data = GetIBuffer(int(id))->GetData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), std::string("\0ABC", 4));
}

TEST_F(AsyncBufferTest, ALoadGroupMayNotMixTheBundleAndTheSaveArea)
{
    m_folder.Write("game/bundled.dat", "x");
    m_folder.Write("save/g/saved.dat", "y");
    const double id = BufferOf(2);
    ConsoleCopy console;
    ZTErrorCapture capture;
    Call("buffer_async_group_begin", {Str("g")});
    Call("buffer_load_async", {Num(id), Str("saved.dat"), Num(0), Num(-1)});
    Call("buffer_load_async", {Num(id), Str("bundled.dat"), Num(0), Num(-1)});
    // The mix is detected when the group is closed, not when the loads are added: one file of two
    // comes from the bundle, which is neither none nor both, so the whole group is refused.
    EXPECT_EQ(Real("buffer_async_group_end"), -1);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"Do not mix buffer loads from bundle and savedata in one group."});
    EXPECT_EQ(console.Text(),
              "LOAD: checking file bundled.dat\nLOAD: numFiles 2, numBundleFiles 1\n");
    EXPECT_EQ(g_pHttpHead, nullptr) << "nothing queued";
    // Both loads named this buffer. The refused group has to give back its hold on it, or
    // buffer_delete would go on reporting the buffer as in use.
    EXPECT_EQ(GetIBuffer(int(id))->m_UserCount, 0) << "the buffer can be deleted again";
}

TEST_F(AsyncBufferTest, GroupOptionsAndTheSaveFolders)
{
    EXPECT_EQ(Real("buffer_async_group_option", {Str("subtitle"), Str("Slot 1")}), 1);
    EXPECT_STREQ(g_AsyncGroupOptions.m_pSubtitle, "Slot 1");
    EXPECT_EQ(Real("buffer_async_group_option", {Str("ps4_titleid"), Str("")}), 1);
    EXPECT_EQ(g_AsyncGroupOptions.m_pPS4TitleId, nullptr);
    // The result does not tell whether an option was taken: this one stores the index and still
    // answers 0, the same as an unknown name. The console line is what marks the unknown one.
    EXPECT_EQ(Real("buffer_async_group_option", {Str("savepadindex"), Num(2)}), 0);
    EXPECT_EQ(g_AsyncGroupOptions.m_PadSaveIndex, 2);

    ConsoleCopy console;
    EXPECT_EQ(Real("buffer_async_group_option", {Str("no_such"), Num(1)}), 0);
    EXPECT_EQ(console.Text(), "unknown option no_such passed to F_BUFFER_Async_Group_Option\n");

    // Only folders of the save area are admitted.
    const std::string inside = m_folder / "save/slots";
    const std::string outside = m_folder / "elsewhere";
    Call("buffer_async_group_option", {Str("temprloc"), Str(inside.c_str())});
    Call("buffer_async_group_option", {Str("temprloc"), Str(outside.c_str())});
    EXPECT_TRUE(IsDirectoryInWhitelist(g_pSaveWhitelist, (inside + "/f").c_str()));
    EXPECT_FALSE(IsDirectoryInWhitelist(g_pSaveWhitelist, (outside + "/f").c_str()));
    EXPECT_EQ(LoadSave::SavePath((outside + "/f").c_str()), "");
}

}  // namespace

// --- a game whose compiled code saves and loads over stepped frames

namespace rooms_test {
namespace {

class AsyncGameTest : public RoomsTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_folder / "save");
        std::filesystem::create_directories(m_folder / "game");
        RoomsTest::SetUp();
    }
    void TearDown() override
    {
        RoomsTest::TearDown();
        // Buffers live until the program quits; the next test starts from an empty table.
        FreeAllBuffers();
        MemoryManager::Free(g_Buffers.m_pSlots);
        g_Buffers = BufferTable{};
    }

    TempFolder m_folder;
    FileRoots m_roots{m_folder / "game", m_folder / "save"};
};

TEST_F(AsyncGameTest, CompiledCodeSavesThenLoadsAndReadsTheEventMaps)
{
    gamedata::GameDataWriter w;
    gamedata::Object o;
    o.name = "obj_saver";
    // The last argument of each Ev is the code number that g_action receives: 0 starts the save, 2
    // starts the load, and 1 reaches the part that records an event map.
    o.events = {Ev(0, 0, 0), Ev(3, 0, 2), Ev(7, 72, 1)};
    w.objects = {o};
    gamedata::Room r;
    r.name = "rm";
    r.instances = {At(0, 100001)};
    w.rooms = {r};
    Load(w);

    double saved = -1;
    double target = -1;
    std::vector<std::string> events;
    std::vector<int> requests;
    g_action = [&](int code, CInstance*) {
        if (code == 0) {
            saved = Real("buffer_create", {Num(0), Num(eBuffer_Format_Grow), Num(1)});
            Call("buffer_write", {Num(saved), Num(eBuffer_String), Str("slot data")});
            requests.push_back(int(Real("buffer_save_async", {Num(saved), Str("slot.bin"), Num(0), Num(-1)})));
            return;
        }
        if (code == 2) {
            // Two steps later the saved file is read back.
            if (g_GlobalGameFrame == 2) {
                // Begins with no room, so the load has to grow it to take the saved bytes. The
                // frame check keeps this to a single load although code 2 runs again on other
                // frames.
                target = Real("buffer_create", {Num(0), Num(eBuffer_Format_Grow), Num(1)});
                requests.push_back(int(Real("buffer_load_async", {Num(target), Str("slot.bin"), Num(0), Num(-1)})));
            }
            return;
        }
        // The map is read inside the event because it is destroyed with the event. %g prints a
        // small whole number without decimals, which lets the line match std::to_string of the int
        // id later on.
        const ZTRValue map(static_cast<double>(g_HTTP_AsyncLoad));
        char line[96];
        std::snprintf(line, sizeof line, "f%lld id=%g status=%g error=%g", static_cast<long long>(g_GlobalGameFrame),
                      Real("ds_map_find_value", {map, Str("id")}), Real("ds_map_find_value", {map, Str("status")}),
                      Real("ds_map_find_value", {map, Str("error")}));
        events.push_back(line);
    };
    Start();
    Frames(4);

    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(events.size(), 2u);
    // The frame numbers show that a request is reported in the frame it was made in: the save in
    // frame 0, the load in frame 2.
    EXPECT_EQ(events[0], "f0 id=" + std::to_string(requests[0]) + " status=1 error=0");
    EXPECT_EQ(events[1], "f2 id=" + std::to_string(requests[1]) + " status=1 error=0");
    // eBuffer_String writes a closing zero, so the file has 9 + 1 = 10 bytes; the length is given
    // to keep that zero in the comparison.
    EXPECT_EQ(m_folder.Read("save/default/slot.bin"), std::string("slot data\0", 10));
    EXPECT_EQ(TextOf(Call("buffer_read", {Num(target), Num(eBuffer_String)})), "slot data");
    int highest = 0;
    int count = 0;
    const int headerMaps = 0;
    EXPECT_EQ(CountDsMapEntries(highest, count), headerMaps) << "every event map went with its event";
    // The lambda refers to locals of this function, so it must not stay reachable once they are
    // gone.
    g_action = nullptr;
}

}  // namespace
}  // namespace rooms_test
