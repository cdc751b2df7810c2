// Saving the running game into buffers and files and loading it back, with
// the layer fixture's game: a persistent first room with layers of every
// saved kind and a second room, instance variables of every kind, cameras.
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/IO/LoadSave.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "rooms/layer_builtins_fixture.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace rooms_test {
namespace {

ZTRValue& Nothing(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**) { return result; }

using builtins_test::Show;

class SaveGameTest : public LayerBuiltinsTest {
protected:
    void SetUp() override
    {
        LayerBuiltinsTest::SetUp();
        std::filesystem::create_directories(m_folder / "save");
        std::filesystem::create_directories(m_folder / "game");
        m_roots = std::make_unique<FileRoots>(m_folder / "game", m_folder / "save");
        StartGame();
        int id = -1;
        if (!Code_Function_Find("camera_create", &id)) CCameraManager::SetupHVLFunctions();
        m_name = "save_" + std::to_string(getpid()) + ".dat";
    }

    void TearDown() override
    {
        // Nothing queued or saved reaches the next test.
        Check_LoadGameState();
        LoadSave::RemoveSaveFile(m_name.c_str());
        for (int id : m_buffers) FreeIBuffer(id);
        LayerBuiltinsTest::TearDown();
    }

    int NewBuffer()
    {
        const int id = CreateBuffer(1024, eBuffer_Format_Grow, 1);
        m_buffers.push_back(id);
        return id;
    }

    // The saved bytes of the state as it is now.
    std::string Saved()
    {
        const int id = NewBuffer();
        EXPECT_TRUE(Command_SaveGame(id));
        IBuffer* b = GetIBuffer(id);
        return std::string(reinterpret_cast<const char*>(b->GetData()), size_t(b->Tell()));
    }

    // A buffer holding these bytes, queued and applied as the next step would.
    bool LoadBytes(const std::string& bytes)
    {
        const int id = NewBuffer();
        IBuffer* b = GetIBuffer(id);
        b->Write(bytes.data(), 1, int(bytes.size()));
        return Command_LoadGame(id) && Check_LoadGameState();
    }

    CInstance* Instance(int id) { return CInstance::ms_ID2Instance.Find(id); }

    RValue* Var(CInstance* i, const char* name)
    {
        const int id = Code_Variable_FindAlloc_Slot_From_Name(i, name);
        return i->InternalGetZTVar(id - VARIABLE_ID_INSTANCE_BASE);
    }

    // Every saved kind of state changed from the data file's.
    void Populate()
    {
        Run_Room->m_Persistent = true;
        Game_Id = 77;
        Score = 42;
        Lives = 3;
        Health = 57.5;
        CInstance* a = Instance(100001);
        a->m_x = 33.5f;
        a->m_MaskIndex = 1;  // the object's mask is another
        a->SetTimer(2, 9);
        a->Assign_Path(-1, 0, 1, 0, false, 0);
        MakeReal(Var(a, "v_real"), 2.5);
        ZTCreateString(Var(a, "v_text"), "hello");
        RValue* b = Var(a, "v_bool");
        MakeReal(b, 1);
        b->kind = VALUE_BOOL;
        RValue* n = Var(a, "v_int64");
        n->v64 = 1234567890123ll;
        n->kind = VALUE_INT64;
        RValue list = V{1, "two", V{3}}.Make();
        *Var(a, "v_array") = list;
        SetUndefined(Var(a, "v_undefined"));
        Call("layer_create", {150, "Between"});
        Call("layer_create", {100, "AfterHundred"});
        for (int id : {7, 9, 12}) {
            RTile t{};
            t.w = t.h = 16;
            t.xscale = t.yscale = t.alpha = 1.0f;
            t.visible = true;
            Run_Room->m_Tiles[Run_Room->AddTile(t)].id = id;
        }
        Run_Room->m_Views[0].viewX = 10.75f;
        Call("camera_create_view", {0, 0, 320, 200});
    }

    std::vector<int> LayerDepths()
    {
        std::vector<int> depths;
        for (CLayer* l = Run_Room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) depths.push_back(l->m_depth);
        return depths;
    }

    std::vector<int> m_buffers;
    std::string m_name;
    TempFolder m_folder;
    std::unique_ptr<FileRoots> m_roots;
};

TEST_F(SaveGameTest, ALoadRestoresEveryFieldItSaved)
{
    Populate();
    // The second room persists while the first runs again.
    Room_Data(1)->m_Persistent = true;
    New_Room = 1;
    Frames(1);
    ASSERT_EQ(Current_Room, 1);
    New_Room = 0;
    Frames(1);
    ASSERT_EQ(Current_Room, 0);
    const int maxTile = Room_Get_maxtileid();
    std::vector<int> elements;
    for (CLayer* l = Run_Room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        for (CLayerElementBase* e = l->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) elements.push_back(e->m_id);
    const std::string before = Saved();

    Score = 1;
    Game_Id = 5;
    Instance(100001)->m_x = 0;
    Call("layer_destroy", {"Between"});
    ASSERT_TRUE(LoadBytes(before));

    // Saving again gives the same bytes: every saved field came back.
    EXPECT_EQ(Saved(), before);
    EXPECT_EQ(Score, 42);
    EXPECT_EQ(Game_Id, 77);
    EXPECT_EQ(Room_Get_maxtileid(), maxTile);
    ASSERT_NE(Run_Room_List[1], nullptr);
    CInstance* a = Instance(100001);
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->m_x, 33.5f);
    EXPECT_EQ(a->m_MaskIndex, 1);
    EXPECT_EQ(a->m_alarm[2], 9);
    EXPECT_EQ(Show(*Var(a, "v_text")), "string hello");
    EXPECT_EQ(Show(*Var(a, "v_array")), "array [ 1,\"two\",[ 3 ] ]");
    EXPECT_EQ(Var(a, "v_int64")->kind, unsigned(VALUE_INT64));
    EXPECT_EQ(Var(a, "v_bool")->kind, unsigned(VALUE_BOOL));
    EXPECT_EQ(Show(*Var(a, "v_undefined")), "undefined undefined");
    EXPECT_TRUE((a->m_instFlags & INSTANCE_FLAG_ON_LAYER) != 0);
    EXPECT_EQ(a->m_pObject, Object_Data(kObj));
    EXPECT_FLOAT_EQ(Run_Room->m_Views[0].viewX, 10.0f);
    EXPECT_EQ(LayerDepths(), (std::vector<int>{50, 60, 100, 100, 150, 200, 300, 400}));
    CLayer* afterHundred = CLayerManager::GetLayerFromName(Run_Room, "AfterHundred");
    ASSERT_NE(afterHundred, nullptr);
    EXPECT_EQ(afterHundred->m_pPrev->m_id, kInstancesLayer);
    std::vector<int> tiles;
    for (int i = 0; i < Run_Room->m_numTiles; ++i) tiles.push_back(Run_Room->m_Tiles[i].id);
    EXPECT_EQ(tiles, (std::vector<int>{7, 9, 12}));
    for (CLayer* l = Run_Room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        for (CLayerElementBase* e = l->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
            if (e->m_type != eLayerElementType_Instance) {
                EXPECT_EQ(std::count(elements.begin(), elements.end(), e->m_id), 0) << e->m_id;
            }
        }
    // The game goes on from the loaded state.
    Frames(2);
    EXPECT_EQ(Current_Room, 0);
}

TEST_F(SaveGameTest, AMethodLayerScriptSavesAsNone)
{
    CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, kAssetsLayer);
    RValue method = builtins_test::MethodOf(Nothing);
    layer->SetBeginScript(&method);
    FREE_RValue(&method);
    ASSERT_TRUE(LoadBytes(Saved()));
    layer = CLayerManager::GetLayerFromID(Run_Room, kAssetsLayer);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(Show(layer->m_beginScript), "number -1");
}

TEST_F(SaveGameTest, ADamagedSaveChangesNothing)
{
    Score = 7;
    // A last slot left empty, for a current room that names it.
    Run_Room_Resize(Run_Room_Count + 1);
    std::string good = Saved();
    Score = 8;
    // The current room is the third word.
    const auto withCurrentRoom = [&good](int32_t room) {
        std::string b = good;
        b.replace(8, 4, reinterpret_cast<const char*>(&room), 4);
        return b;
    };
    CRoom* room = Run_Room;
    CInstance* a = Instance(100001);
    std::string wrongVersion = good;
    wrongVersion[0] = char(851 & 0xFF);
    struct Case {
        const char* what;
        std::string bytes;
        int version;
    };
    const Case cases[] = {
        {"version 851", wrongVersion, 851},
        {"cut in the globals", good.substr(0, 60), 852},
        {"cut in the rooms", good.substr(0, good.size() / 2), 852},
        {"cut before the keys", good.substr(0, good.size() - 6), 852},
        {"a huge room count", [&] {
             // The room count stands right before the highest instance and tile ids.
             const int32_t words[3] = {Run_Room_Count, Room_Get_maxid(), Room_Get_maxtileid()};
             std::string b = good;
             const size_t at = b.find(std::string(reinterpret_cast<const char*>(words), sizeof words));
             EXPECT_NE(at, std::string::npos);
             if (at != std::string::npos) b.replace(at, 4, "\xff\xff\xff\x7f", 4);
             return b;
         }(), 852},
        {"a negative highest instance id", [&] {
             const int32_t words[3] = {Run_Room_Count, Room_Get_maxid(), Room_Get_maxtileid()};
             std::string b = good;
             const size_t at = b.find(std::string(reinterpret_cast<const char*>(words), sizeof words));
             EXPECT_NE(at, std::string::npos);
             if (at != std::string::npos) b.replace(at + 4, 4, "\xff\xff\xff\xff", 4);
             return b;
         }(), 852},
        // Ids a load would hand out again: counters below what the save holds.
        {"a highest instance id below its highest instance", [&] {
             const int maxId = Room_Get_maxid();
             Room_Set_maxid(100002);
             std::string b = Saved();
             Room_Set_maxid(maxId);
             return b;
         }(), 852},
        {"a highest instance id below all its instances", [&] {
             const int maxId = Room_Get_maxid();
             Room_Set_maxid(100000);
             std::string b = Saved();
             Room_Set_maxid(maxId);
             return b;
         }(), 852},
        {"a highest tile id below its tiles", [&] {
             RTile t{};
             t.w = t.h = 16;
             const int at = Run_Room->AddTile(t);
             const int maxTile = Room_Get_maxtileid();
             Room_Set_maxtileid(Run_Room->m_Tiles[at].id - 1);
             std::string b = Saved();
             Room_Set_maxtileid(maxTile);
             Run_Room->DeleteTile(at);
             return b;
         }(), 852},
        {"two instances of one id", [&] {
             CInstance* b = Instance(100002);
             b->m_ID = 100001;
             std::string bytes = Saved();
             b->m_ID = 100002;
             return bytes;
         }(), 852},
        {"a current room past the rooms", withCurrentRoom(Run_Room_Count + 3), 852},
        {"a current room below the rooms", withCurrentRoom(-1), 852},
        {"a current room in an empty slot", withCurrentRoom(Run_Room_Count - 1), 852},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(LoadBytes(c.bytes));
        EXPECT_EQ(Get_SaveGameVersion(), c.version);
        EXPECT_EQ(Score, 8);
        EXPECT_EQ(Run_Room, room);
        EXPECT_EQ(Instance(100001), a);
    }
    // The run globals alone.
    for (const std::string* bytes : {&wrongVersion, &good}) {
        Buffer_Standard b(int(bytes->size()), eBuffer_Format_Fixed, 1);
        std::memcpy(b.GetData(), bytes->data(), bytes->size());
        EXPECT_EQ(GlobalState_DeSerialise(&b), bytes == &good);
    }
    EXPECT_EQ(Score, 7);
}

// Counters a saved game may leave at the top of their range stay there, and
// no id is handed out twice: once the top id is out, instances and tiles are
// refused; the cursor's frame starts again from 0.
TEST_F(SaveGameTest, CountersSavedAtTheTopOfTheirRangeStayInIt)
{
    RTile t{};
    t.w = t.h = 16;
    Run_Room->m_Tiles[Run_Room->AddTile(t)].id = 12;
    Room_Set_maxid(INT32_MAX);
    Room_Set_maxtileid(INT32_MAX);
    const std::string top = Saved();
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        ASSERT_TRUE(LoadBytes(top));
        EXPECT_EQ(Room_Get_maxtileid(), INT32_MAX);
        EXPECT_GE(Run_Room->FindTile(12), 0);
    }
    const int tiles = Run_Room->m_numTiles;
    EXPECT_EQ(Run_Room->AddTile(t), -1);
    EXPECT_EQ(Run_Room->m_numTiles, tiles);
    EXPECT_EQ(Room_NextInstanceId(), -1);
    EXPECT_EQ(Room_Get_maxid(), INT32_MAX);
    const Outcome o = Call("instance_create_depth", {10, 20, 0, kObj});
    EXPECT_EQ(o.result, "ref ref -1");
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0], ROOM_NO_INSTANCE_ID_LEFT);

    Cursor_Subimage = INT32_MAX;
    Frames(1);
    EXPECT_EQ(Cursor_Subimage, 0);
}

// Every maker of instances takes the top id once and then refuses with an
// error: no two instances, live or stored, ever share an id.
TEST_F(SaveGameTest, EveryInstanceMakerRefusesOnceTheTopIdIsHandedOut)
{
    CInstance* self = Instance(100001);
    struct Maker {
        const char* name;
        std::initializer_list<V> args;
        const char* refused;  // the result that makes no instance
    } const kMakers[] = {
        {"instance_create_depth", {10, 20, 0, kObj}, "ref ref -1"},
        {"instance_create_layer", {10, 20, kInstancesLayer, kObj}, "ref ref -4"},
        {"instance_copy", {false}, "number -1"},
        {"room_instance_add", {1, 10, 20, kObj}, "ref ref -1"},
    };
    for (const Maker& m : kMakers) {
        SCOPED_TRACE(m.name);
        Room_Set_maxid(INT32_MAX - 1);
        const Outcome first = Call(m.name, m.args, self);
        EXPECT_EQ(first.result, "ref ref 2147483647");
        EXPECT_TRUE(first.errors.empty());
        for (int again = 0; again < 2; ++again) {
            const Outcome refused = Call(m.name, m.args, self);
            EXPECT_EQ(refused.result, m.refused);
            ASSERT_EQ(refused.errors.size(), 1u);
            EXPECT_EQ(refused.errors[0], ROOM_NO_INSTANCE_ID_LEFT);
        }
        EXPECT_EQ(Room_Get_maxid(), INT32_MAX);
        int holders = 0;
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) holders += i->m_ID == INT32_MAX;
        EXPECT_LE(holders, 1);
        if (CInstance* top = Instance(INT32_MAX)) Command_Destroy(top);
        Run_RemoveMarked();
    }
    Room_Set_maxid(100003);
}

// Records added to a room not yet entered (room_instance_add, a stored
// tile) live with the room's template, which a load leaves as it is; the ids
// a load hands out next stay apart from theirs, whether the save's counter
// was damaged below them or the records were added after the save was made.
TEST_F(SaveGameTest, RecordsAddedToARoomKeepTheirIdsApartFromThoseHandedOutAfterALoad)
{
    const auto idOf = [](const std::string& ref) { return std::stoi(ref.substr(ref.rfind(' ') + 1)); };
    const auto addTile = [] { return Room_Data(1)->AddTileToStorage(0, 0, 0, 8, 8, 1, 1, 5, 1, 1, 0xFFFFFFFF); };
    struct Case {
        const char* what;
        bool tile;
        bool addedAfterTheSave;  // else before it, with the counter saved one below
    };
    const Case kCases[] = {
        {"an instance record, the counter saved below it", false, false},
        {"an instance record added after the save", false, true},
        {"a tile record, the counter saved below it", true, false},
        {"a tile record added after the save", true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string saved;
        if (c.addedAfterTheSave) saved = Saved();
        const int added = c.tile ? addTile() : idOf(Call("room_instance_add", {1, 10, 20, kObj}).result);
        ASSERT_GT(added, 0);
        if (!c.addedAfterTheSave) {
            c.tile ? Room_Set_maxtileid(added - 1) : Room_Set_maxid(added - 1);
            saved = Saved();
            c.tile ? Room_Set_maxtileid(added) : Room_Set_maxid(added);
        }
        ASSERT_TRUE(LoadBytes(saved));
        if (c.tile) {
            EXPECT_GT(Room_NextTileId(), added);
            CRoom* room = Room_Data(1);
            room->ClearStorageTiles();
            continue;
        }
        // A persistent instance made now goes with the game into the room.
        const int made = idOf(Call("instance_create_depth", {10, 20, 0, kObj}).result);
        EXPECT_NE(made, added);
        ASSERT_NE(Instance(made), nullptr);
        Instance(made)->m_instFlags |= INSTANCE_FLAG_PERSISTENT;
        New_Room = 1;
        Frames(1);
        ASSERT_EQ(Current_Room, 1);
        int holdAdded = 0, holdMade = 0;
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            holdAdded += i->m_ID == added;
            holdMade += i->m_ID == made;
        }
        EXPECT_EQ(holdAdded, 1) << "the room's added instance";
        EXPECT_EQ(holdMade, 1) << "the persistent instance";
        Command_Destroy(Instance(made));
        Run_RemoveMarked();
        Room_Data(1)->ClearStorageInstances();
        New_Room = 0;
        Frames(1);
        ASSERT_EQ(Current_Room, 0);
    }
}

// The saved form keeps no layer counter: layers made after a load, in a run
// that counts from the game's own layers, take ids above the loaded ones.
// At the top of the range layers and elements are refused, never given an id
// twice.
TEST_F(SaveGameTest, LayerAndElementIdsAreNeverHandedOutTwice)
{
    const int made = int(Number("layer_create", {150, "Made"}));
    const std::string saved = Saved();
    CLayerManager::m_CurrentLayerID = 0;
    ASSERT_TRUE(LoadBytes(saved));
    EXPECT_GT(Number("layer_create", {160, "After"}), made);

    const int32_t layers = CLayerManager::m_CurrentLayerID;
    CLayerManager::m_CurrentLayerID = INT32_MAX;
    const Outcome layer = Call("layer_create", {170, "Top"});
    CLayerManager::m_CurrentLayerID = layers;
    EXPECT_EQ(layer.result, "number -1");
    EXPECT_EQ(layer.errors, std::vector<std::string>{"layer_create() - can't create layer"});

    const int32_t elements = CLayerManager::m_CurrentElementID;
    CLayerManager::m_CurrentElementID = INT32_MAX;
    const int pooled = CLayerManager::m_SpriteElementPool.Count();
    EXPECT_EQ(Call("layer_sprite_create", {kAssetsLayer, 0, 0, 0}).result, "number -1");
    EXPECT_EQ(CLayerManager::m_SpriteElementPool.Count(), pooled) << "the element went back to its pool";
    CLayerManager::m_CurrentElementID = elements;
}

TEST_F(SaveGameTest, QueuedLoadsFollowTheirOrder)
{
    Score = 1;
    const std::string one = Saved();
    Score = 2;
    const std::string two = Saved();
    Score = 3;
    // Two buffer loads in one step: the second replaces the first.
    const int a = NewBuffer(), b = NewBuffer();
    GetIBuffer(a)->Write(one.data(), 1, int(one.size()));
    GetIBuffer(b)->Write(two.data(), 1, int(two.size()));
    EXPECT_TRUE(Command_LoadGame(a));
    EXPECT_TRUE(Command_LoadGame(b));
    EXPECT_EQ(Score, 3);  // nothing happens before the step's load stage
    Frames(1);
    EXPECT_EQ(Score, 2);
    EXPECT_FALSE(Check_LoadGameState());

    // Two file loads: the first is applied, the second warned about.
    Score = 1;
    ASSERT_TRUE(Command_SaveGame(m_name.c_str()));
    const std::string second = "second_" + m_name;
    Score = 2;
    ASSERT_TRUE(Command_SaveGame(second.c_str()));
    Score = 3;
    const size_t before = m_console.Text().size();
    EXPECT_TRUE(Command_LoadGame(m_name.c_str()));
    EXPECT_FALSE(Command_LoadGame(second.c_str()));
    EXPECT_FALSE(Command_LoadGame(a));
    EXPECT_EQ(m_console.Text().substr(before),
              "WARNING: Load game being ignored due to load game already queued\n"
              "WARNING: Load game being ignored due to load game already queued\n");
    EXPECT_TRUE(Check_LoadGameState());
    EXPECT_EQ(Score, 1);
    LoadSave::RemoveSaveFile(second.c_str());
}

// A file load waits in a buffer of the table until the step's load stage. A
// script that deletes that id (a stale id deleted twice) and makes a buffer
// that takes it again keeps its buffer: it is neither loaded nor freed.
TEST_F(SaveGameTest, AStaleDeleteOfAQueuedFileLoadLeavesTheScriptsNextBufferAlone)
{
    Score = 1;
    ASSERT_TRUE(Command_SaveGame(m_name.c_str()));
    Score = 2;
    const std::string two = Saved();
    Score = 3;
    const int queued = CreateBuffer(1, eBuffer_Format_Grow, 1);
    FreeIBuffer(queued);
    ASSERT_TRUE(Command_LoadGame(m_name.c_str()));
    FreeIBuffer(queued);
    const int mine = NewBuffer();
    ASSERT_EQ(mine, queued) << "the lowest free id is taken again";
    IBuffer* own = GetIBuffer(mine);
    own->Write(two.data(), 1, int(two.size()));
    EXPECT_FALSE(Check_LoadGameState());
    EXPECT_EQ(Score, 3) << "the script's bytes are not the queued load";
    EXPECT_EQ(GetIBuffer(mine), own) << "and its buffer stays";
    EXPECT_TRUE(Command_LoadGame(m_name.c_str())) << "nothing is left queued";
}

TEST_F(SaveGameTest, LoadWarnings)
{
    struct Case {
        std::function<bool()> load;
        std::string warning;
    };
    const Case cases[] = {
        {[] { return Command_LoadGame(static_cast<const char*>(nullptr)); },
         "WARNING: Game load failed, null filename passed\n"},
        {[] { return Command_LoadGame(987654); }, "WARNING: No buffer available for 987654\n"},
        {[] { return Command_LoadGame("no_such_save.dat"); }, "WARNING: Game load failed, "},
    };
    for (const Case& c : cases) {
        const size_t before = m_console.Text().size();
        EXPECT_FALSE(c.load());
        EXPECT_EQ(m_console.Text().substr(before, c.warning.size()), c.warning);
    }
    EXPECT_FALSE(Check_LoadGameState());
}

TEST_F(SaveGameTest, ARoomRequestSavedSwitchesRoomAfterTheLoad)
{
    New_Room = 1;
    const std::string pending = Saved();
    New_Room = ROOM_NONE;
    ASSERT_TRUE(LoadBytes(pending));
    EXPECT_EQ(New_Room, 1);
    Frames(1);
    EXPECT_EQ(Current_Room, 1);
}

TEST_F(SaveGameTest, ARoomWithPhysicsIsNotSavedAndKeepsTheOldFile)
{
    Score = 5;
    ASSERT_TRUE(Command_SaveGame(m_name.c_str()));
    int length = 0;
    char* good = LoadSave::ReadSaveFile(m_name.c_str(), &length);
    ASSERT_NE(good, nullptr);
    const std::string goodBytes(good, size_t(length));
    ZTFree(good);

    int world = 0;
    Run_Room->m_pPhysicsWorld = reinterpret_cast<CPhysicsWorld*>(&world);
    const int id = NewBuffer();
    Outcome o;
    {
        ZTErrorCapture capture;
        EXPECT_FALSE(Command_SaveGame(m_name.c_str()));
        EXPECT_FALSE(Command_SaveGame(id));
        ASSERT_FALSE(capture.messages().empty());
        EXPECT_EQ(capture.messages()[0], "ERROR: game_save unavailable for rooms using physics");
    }
    Run_Room->m_pPhysicsWorld = nullptr;
    EXPECT_EQ(GetIBuffer(id)->Tell(), 0);
    char* after = LoadSave::ReadSaveFile(m_name.c_str(), &length);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::string(after, size_t(length)), goodBytes);
    ZTFree(after);
}

TEST_F(SaveGameTest, AFixedBufferTooSmallKeepsItsBytes)
{
    const int id = CreateBuffer(16, eBuffer_Format_Fixed, 1);
    m_buffers.push_back(id);
    EXPECT_FALSE(Command_SaveGame(id));
    EXPECT_EQ(GetIBuffer(id)->Tell(), 0);
    EXPECT_FALSE(Command_SaveGame(-1));
}

// Collects what an instance dump prints.
struct TextConsole : tagIConsole {
    bool Create(const wchar_t*, bool) override { return true; }
    void Output(const char* format, ...) override
    {
        char line[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text += line;
    }
    std::string text;
};

TEST_F(SaveGameTest, ARecordTakesItsPlaceFromTheListThatReadsIt)
{
    CInstance* b = Instance(100002);
    b->Deactivate();
    UpdateActiveLists();
    ASSERT_NE(b->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST, 0u);
    const int counted = Command_InstanceNumber(kObj);
    // The record of an active instance claims a place and pending work it does not have where it is read.
    constexpr uint32_t kClaimed = INSTANCE_FLAG_ON_DEACTIVE_LIST | INSTANCE_FLAG_OBJECT_CHANGED | INSTANCE_FLAG_IN_TREE |
                                  INSTANCE_FLAG_DESTROY_DEFERRED | INSTANCE_FLAG_DEFERRED_RUNS_DESTROY |
                                  INSTANCE_FLAG_CARRIED | INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQ_CREATED;
    CInstance* a = Instance(100001);
    const uint32_t live = a->m_instFlags;
    a->m_instFlags |= kClaimed;
    const std::string saved = Saved();
    a->m_instFlags = live;
    ASSERT_TRUE(LoadBytes(saved));

    a = Instance(100001);
    b = Instance(100002);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->m_instFlags & (kClaimed & ~INSTANCE_FLAG_IN_TREE), 0u);
    EXPECT_EQ(a->m_instFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_EQ(b->m_instFlags & (INSTANCE_FLAG_ON_DEACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED),
              INSTANCE_FLAG_ON_DEACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED);
    EXPECT_EQ(Command_InstanceNumber(100001), 1);
    EXPECT_EQ(Command_InstanceNumber(kObj), counted);

    // Every instance destroyed goes from the list it is on.
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) Command_Destroy(i);
    for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) Command_Destroy(i);
    Run_RemoveMarked();
    for (int id : {100001, 100002, 100003}) EXPECT_EQ(Instance(id), nullptr) << id;
    Frames(1);
}

// A save made from an instance's destroy event, active or deactivated,
// records its destroy as begun but not yet its mark; after the load the
// instance goes as it would have once the event ended.
TEST_F(SaveGameTest, AnInstanceSavedWhileItsDestroyRanGoesAfterTheLoad)
{
    const std::string start = Saved();
    for (const bool deactivated : {false, true}) {
        SCOPED_TRACE(deactivated ? "deactivated" : "active");
        ASSERT_TRUE(LoadBytes(start));
        CInstance* a = Instance(100001);
        if (deactivated) {
            a->Deactivate();
            UpdateActiveLists();
        }
        const uint32_t live = a->m_instFlags;
        a->m_instFlags |= INSTANCE_FLAG_DESTROY_STARTED;  // as the destroy does before its events
        const std::string saved = Saved();
        a->m_instFlags = live;
        ASSERT_TRUE(LoadBytes(saved));

        a = Instance(100001);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
        Frames(1);
        EXPECT_EQ(Instance(100001), nullptr);
        EXPECT_NE(Instance(100002), nullptr);
    }
}

TEST_F(SaveGameTest, InstanceRecords)
{
    CInstance* a = Instance(100001);
    // Invisible while its object is visible, persistent while its object is not.
    a->m_instFlags = (a->m_instFlags & ~INSTANCE_FLAG_VISIBLE) | INSTANCE_FLAG_PERSISTENT;
    Buffer_Standard plain(0, eBuffer_Format_Grow, 1);
    a->Serialise(&plain);
    EXPECT_EQ(plain.Tell(), 46 * 4);

    struct Case {
        const char* what;
        bool onLayerBefore;
        float pathPosition;  // poked into the record; NAN: no path record
        float pathPositionAfter;
    };
    const Case cases[] = {
        {"on a layer stays on it", true, NAN, 0},
        {"off a layer stays off", false, NAN, 0},
        {"a path position past the end", false, 1.2f, 1.0f},
        {"a path position before the start", false, -0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!std::isnan(c.pathPosition)) a->PathAndTimeline();
        Buffer_Standard record(0, eBuffer_Format_Grow, 1);
        a->Serialise(&record);
        if (!std::isnan(c.pathPosition)) {
            RValue v;
            MakeReal(&v, c.pathPosition);
            record.Poke(45 * 4, eBuffer_F32, &v);  // after the presence word and the path index
        }
        a->m_instFlags |= INSTANCE_FLAG_ON_LAYER;
        CInstance* b = CInstance::Alloc(0, 0, 0, g_DummyObjectIndex, false);
        if (c.onLayerBefore) b->m_instFlags |= INSTANCE_FLAG_ON_LAYER;
        record.Seek(eBuffer_Start, 0);
        ASSERT_TRUE(b->DeSerialise(&record, false));
        EXPECT_EQ(b->m_ID, 100001);
        EXPECT_EQ((b->m_instFlags & INSTANCE_FLAG_ON_LAYER) != 0, c.onLayerBefore);
        EXPECT_NE(b->m_instFlags & INSTANCE_FLAG_VISIBLE, 0u);
        EXPECT_NE(b->m_instFlags & INSTANCE_FLAG_PERSISTENT, 0u);
        if (!std::isnan(c.pathPosition)) {
            EXPECT_FLOAT_EQ(b->m_pPathAndTimeline->m_pathPosition, c.pathPositionAfter);
        }
        // A record cut anywhere is refused.
        record.Resize(record.Tell() - 1);
        record.Seek(eBuffer_Start, 0);
        EXPECT_FALSE(b->DeSerialise(&record, false));
        delete b;
    }

    MakeReal(Var(a, "v_dumped"), 2);
    TextConsole console;
    a->Dump(&console);
    EXPECT_EQ(console.text.rfind("i_id                   = 100001\n", 0), 0u);
    EXPECT_NE(console.text.find("i_timer[11]           = -1\n"), std::string::npos);
    EXPECT_NE(console.text.find("v_dumped = 2\n"), std::string::npos);
}

// A bytecode game: its globals are the variables its variable chunk names
// as global, held by id in the global object.
class BytecodeSaveTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        gamedata::GameDataWriter w;
        LegacyGame(w, {});
        w.variables = {{"g_score", -5, 0, {}}, {"mine", -1, 0, {}}, {"g_name", -5, 1, {}}, {"g_score", -5, 0, {}}};
        LoadBytecode(w);
        Start();
    }

    static RValue* Global(const char* name)
    {
        return Variable_MakeCell(g_pGlobal, Code_Variable_Find_Slot_From_Name(nullptr, name));
    }
};

// Every global a bytecode game's variable chunk names comes back from its
// saved game, and one not set when saved is unset again; the block keeps the
// compiled games' form: the count, the values in order, the declarations.
TEST_F(BytecodeSaveTest, GlobalsComeBackFromTheSavedGame)
{
    EXPECT_EQ(g_nGlobalVariables, 2) << "g_score and g_name, once each";
    MakeReal(Global("g_score"), 42);
    ZTCreateString(Global("g_name"), "Ada");
    const int id = CreateBuffer(1024, eBuffer_Format_Grow, 1);
    ASSERT_TRUE(Command_SaveGame(id));
    MakeReal(Global("g_score"), 7);
    ZTCreateString(Global("g_name"), "Bo");
    ZTObjectBase* container = g_pGCObjectContainer;

    GetIBuffer(id)->Seek(eBuffer_Start, 0);
    ASSERT_TRUE(Command_LoadGame(id));
    ASSERT_TRUE(Check_LoadGameState());
    EXPECT_EQ(Show(*Global("g_score")), "number 42");
    EXPECT_EQ(Show(*Global("g_name")), "string Ada");
    EXPECT_EQ(g_pGlobal->FindValue("ObjectContainer")->pObj, container) << "the engine's own global stays";

    // Saved with g_name unset.
    FREE_RValue(Global("g_name"));
    Global("g_name")->kind = VALUE_UNSET;
    GetIBuffer(id)->Seek(eBuffer_Start, 0);
    ASSERT_TRUE(Command_SaveGame(id));
    ZTCreateString(Global("g_name"), "Cy");
    GetIBuffer(id)->Seek(eBuffer_Start, 0);
    ASSERT_TRUE(Command_LoadGame(id));
    ASSERT_TRUE(Check_LoadGameState());
    EXPECT_EQ(Global("g_name")->kind, uint32_t(VALUE_UNSET));
    FreeIBuffer(id);
}

}  // namespace
}  // namespace rooms_test
