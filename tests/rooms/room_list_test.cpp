// The room list and order, the room record's flags and lists, its gravity
// words, stored records and legacy tiles.
#include "rooms/rooms_fixture.h"

#include <limits>

#include "Files/Code/Code_Exception.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Variable/Variable_Main.h"

namespace rooms_test {
namespace {

// Sets the name alone and leaves every other field at the default of gamedata::Room, so a test
// shows just the fields it depends on.
gamedata::Room NamedRoom(const char* name)
{
    gamedata::Room r;
    r.name = name;
    return r;
}

gamedata::Object PlainObject(const char* name)
{
    gamedata::Object o;
    o.name = name;
    return o;
}

// Loads a game of this one room; the room as the game data gives it.
class RoomRecordTest : public RoomsTest {
protected:
    // Each call loads a new game, so take the returned pointer afresh every time. The writer is
    // local and gone by the time the caller reads the room, so nothing a test checks may still
    // point into it.
    const CRoom* LoadOnly(const gamedata::Room& room)
    {
        gamedata::GameDataWriter w;
        w.rooms = {room};
        Load(w);
        return Room_Data(0);
    }
};

TEST_F(RoomsTest, RoomListSkipsEmptySlotsAndFollowsTheOrder)
{
    gamedata::GameDataWriter w;
    w.objects = {PlainObject("obj")};
    w.rooms = {NamedRoom("rm_a"), std::nullopt, NamedRoom("rm_c")};
    // The order holds room indices, not positions. Here it runs against the index order and leaves
    // out the empty slot 1, so following the order and counting up through the slots give
    // different answers below.
    w.header.roomOrder = std::vector<int32_t>{2, 0};
    Load(w);

    // Room_Number counts slots, including the empty one, while CountRooms counts only the rooms
    // that exist. A loop up to Room_Number therefore has to allow for a null Room_Data.
    EXPECT_EQ(Room_Number(), 3);
    EXPECT_EQ(CountRooms(), 2);
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_EQ(Room_Data(1), nullptr);
    EXPECT_STREQ(Room_Name(1), "<undefined>");
    // Index 3 is one past the last slot. It gets the same placeholder as the empty slot, so a
    // caller has a printable name in both cases.
    EXPECT_STREQ(Room_Name(3), "<undefined>");
    EXPECT_STREQ(Room_Name(2), "rm_c");
    EXPECT_EQ(Room_Find("rm_c"), 2);
    // Lookup by name is case-sensitive, and a miss gives -1.
    EXPECT_EQ(Room_Find("RM_C"), -1);
    EXPECT_EQ(Room_Find(Room_Data(0)), 0);

    EXPECT_EQ(Room_First(), 2);
    EXPECT_EQ(Room_Last(), 0);
    // Stepping goes through the order: with {2, 0}, the room after 2 is 0, although 2 is the
    // highest index.
    EXPECT_EQ(Room_Next(2), 0);
    EXPECT_EQ(Room_Previous(0), 2);
}

TEST_F(RoomsTest, AnOrderOfOneRoomHasNoPreviousOrNext)
{
    gamedata::GameDataWriter w;
    w.rooms = {NamedRoom("rm_only")};
    Load(w);
    EXPECT_EQ(Room_First(), 0);
    // Both ends of the order answer -1 and do not wrap around, so a sole room has no neighbour,
    // not even itself.
    EXPECT_EQ(Room_Previous(0), -1);
    EXPECT_EQ(Room_Next(0), -1);
}

TEST_F(RoomRecordTest, FlagsWordSelectsViewsAndLayers)
{
    struct Case {
        uint32_t flags;
        bool views;
        bool clearDisplay;
        int layers;
    };
    // Views are on only in the row with bit 0x1, layers are read only in the rows with 0x20000,
    // and the display clear is off only in the row with 0x4. Rows one and three both carry 0x10000
    // yet differ in all three results, so that bit alone decides none of them.
    const Case kCases[] = {
        {0x10001, true, true, 0},
        {0x20000, false, true, 1},
        {0x30004, false, false, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.flags);
        gamedata::Room r = NamedRoom("rm");
        r.flags = c.flags;
        gamedata::Layer layer;
        layer.name = "Background";
        layer.id = 3;
        layer.type = gamedata::LayerType::kEffect;
        // The same layer is written in every case. A count of 0 therefore means that the flags
        // kept it out of the room, not that the data had none.
        r.layers = {layer};
        const CRoom* room = LoadOnly(r);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(room->m_enableViews, c.views);
        EXPECT_EQ(room->m_clearDisplayBuffer, c.clearDisplay);
        EXPECT_EQ(room->m_Layers.m_Count, c.layers);
    }
}

TEST_F(RoomsTest, RoomRecordGivesBackgroundsViewsAndStoredRecords)
{
    gamedata::GameDataWriter w;
    w.objects = {PlainObject("obj")};
    gamedata::Room r = NamedRoom("rm");
    r.caption = "Caption";
    r.width = 320;
    r.speed = 45;
    // Slot 2 here and view slot 1 below are not the first of their arrays, so the checks also show
    // that entries keep their slot number when loaded.
    r.backgrounds[2].visible = true;
    r.backgrounds[2].index = 7;
    r.backgrounds[2].speedH = -3;
    r.backgrounds[2].stretch = true;  // no such background: scales stay 1
    r.views[1].visible = true;
    r.views[1].viewX = 16;
    r.views[1].object = 0;
    r.instances = {At(0, 100010, 4, 5), At(0, 100011)};
    gamedata::RoomTile tile;
    tile.background = 1;
    tile.id = 10000001;
    r.tiles = {tile};
    w.rooms = {r};
    Load(w);

    const CRoom* room = Room_Data(0);
    ASSERT_NE(room, nullptr);
    EXPECT_STREQ(room->m_pCaption, "Caption");
    EXPECT_EQ(room->m_width, 320);
    EXPECT_EQ(room->m_speed, 45);
    EXPECT_TRUE(room->m_Backgrounds[2].visible);
    EXPECT_EQ(room->m_Backgrounds[2].index, 7);
    EXPECT_EQ(room->m_Backgrounds[2].hspeed, -3.0f);
    EXPECT_EQ(room->m_Backgrounds[2].xscale, 1.0f);
    EXPECT_TRUE(room->m_Views[1].visible);
    EXPECT_EQ(room->m_Views[1].viewX, 16.0f);
    EXPECT_EQ(room->m_Views[1].object, 0);
    ASSERT_EQ(CRoomStore<ZTRoomInstance>::Count(room->m_pStoredInstances), 2);
    EXPECT_EQ(CRoomStore<ZTRoomInstance>::At(room->m_pStoredInstances, 0)->x, 4);
    ASSERT_EQ(CRoomStore<ZTRoomTile>::Count(room->m_pStoredTiles), 1);
    EXPECT_EQ(CRoomStore<ZTRoomTile>::At(room->m_pStoredTiles, 0)->id, 10000001);
}

TEST_F(RoomRecordTest, GravityWordsAreTruncatedWithinTheIntRange)
{
    // Conversion drops the fraction toward zero, so -9.7 becomes -9 and not -10. Values beyond the
    // int range stop at its ends, and NaN gives 0. The limits have to be applied before the cast,
    // because casting an out-of-range float to an int is undefined in C++.
    struct Case {
        float x, y;
        int32_t gravityX, gravityY;
    } const kCases[] = {
        {-9.7f, 10.5f, -9, 10},
        {1e30f, -1e30f, INT32_MAX, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0, INT32_MAX},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "gravity " << c.x << ", " << c.y);
        gamedata::Room r = NamedRoom("rm");
        r.gravityX = c.x;
        r.gravityY = c.y;
        const CRoom* room = LoadOnly(r);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(room->m_gravityX, c.gravityX);
        EXPECT_EQ(room->m_gravityY, c.gravityY);
    }
}

TEST_F(RoomsTest, DuplicateOwnsCopiesOfTheStoredRecords)
{
    gamedata::GameDataWriter w;
    w.objects = {PlainObject("obj")};
    gamedata::Room r = NamedRoom("rm");
    r.instances = {At(0, 100010), At(0, 100011), At(0, 100012)};
    w.rooms = {r};
    Load(w);

    // The duplicate goes behind the single loaded room, at index 1, and gets a generated name
    // instead of the source's "rm".
    const int copy = Room_Duplicate(0);
    ASSERT_EQ(copy, 1);
    EXPECT_STREQ(Room_Name(copy), "__newroom1");
    CRoom* source = Room_Data(0);
    CRoom* duplicate = Room_Data(copy);
    ASSERT_EQ(CRoomStore<ZTRoomInstance>::Count(duplicate->m_pStoredInstances), 3);
    // Different addresses show that the record was copied, not shared. Otherwise the adding and
    // clearing below would reach the source as well.
    EXPECT_NE(CRoomStore<ZTRoomInstance>::At(duplicate->m_pStoredInstances, 0),
              CRoomStore<ZTRoomInstance>::At(source->m_pStoredInstances, 0));

    const int id = duplicate->AddInstanceToStorage(1.9f, 2.0f, 0);
    EXPECT_EQ(id, 100013);  // one above the highest id of the file
    EXPECT_EQ(CRoomStore<ZTRoomInstance>::Count(duplicate->m_pStoredInstances), 4);
    // The new record goes to the end, index 3, and stored positions are whole numbers: 1.9 is cut
    // to 1.
    EXPECT_EQ(CRoomStore<ZTRoomInstance>::At(duplicate->m_pStoredInstances, 3)->x, 1);
    EXPECT_EQ(CRoomStore<ZTRoomInstance>::Count(source->m_pStoredInstances), 3);

    // Clearing a stored room's instances empties its table; the tiles' twin likewise.
    duplicate->ClearStorageInstances();
    // Adding a tile right after the instances are cleared shows that the two tables are separate:
    // one stays at 0 while the other grows to 1.
    duplicate->AddTileToStorage(0, 0, 0, 8, 8, 1, 1, 5, 1, 1, 0xFFFFFFFF);
    EXPECT_EQ(CRoomStore<ZTRoomInstance>::Count(duplicate->m_pStoredInstances), 0);
    EXPECT_EQ(CRoomStore<ZTRoomTile>::Count(duplicate->m_pStoredTiles), 1);
    duplicate->ClearStorageTiles();
    EXPECT_EQ(CRoomStore<ZTRoomTile>::Count(duplicate->m_pStoredTiles), 0);
    EXPECT_EQ(CRoomStore<ZTRoomInstance>::Count(source->m_pStoredInstances), 3);

    const int added = Room_Add();
    // Room_Add and Room_Duplicate draw on the same numbering of generated names, so this one
    // follows "__newroom1".
    EXPECT_STREQ(Room_Name(added), "__newroom2");
    EXPECT_EQ(Room_Data(added)->m_pRecord->speed, 30);
}

TEST_F(RoomsTest, AssignedAndDuplicatedRoomsAreTemplatesThatKeepTheirCameras)
{
    gamedata::GameDataWriter w;
    w.objects = {PlainObject("obj")};
    gamedata::Room r = NamedRoom("rm");
    r.instances = {At(0, 100010), At(0, 100011)};
    w.rooms = {r, NamedRoom("target")};
    // Only room 1 is in the order, so Start enters the assigned room and not the one it was copied
    // from.
    w.header.roomOrder = std::vector<int32_t>{1};
    Load(w);
    ASSERT_TRUE(g_isVarnel);

    // The destination comes first and the source second: room 1 takes on the content of room 0.
    ASSERT_TRUE(Room_Assign(1, 0));
    const int duplicate = Room_Duplicate(0);
    for (const int index : {1, duplicate}) {
        SCOPED_TRACE(testing::Message() << "room " << index);
        const CRoom* copy = Room_Data(index);
        EXPECT_EQ(copy->m_Active.m_Count, 0) << "a template holds no live instances";
        // A room's end takes only the cameras of the running copy.
        CameraManager_EndRoom(nullptr);
        for (const CViewHV& view : copy->m_Views) {
            ASSERT_GE(view.cameraId, 0);
            EXPECT_NE(g_CM.GetCamera(view.cameraId), nullptr) << view.cameraId;
        }
    }
    // Live instances would show up in the global id map and in their object's list. Both must
    // still be empty after an assignment and a duplication, or entering the room would meet ids
    // already in use.
    EXPECT_EQ(CInstance::ms_ID2Instance.Find(100010), nullptr);
    EXPECT_EQ(Object_Data(0)->m_Instances.m_Count, 0);

    // Entering the assigned room makes one instance per stored record, each with its creation.
    Start();
    ASSERT_NE(Run_Room, nullptr);
    EXPECT_EQ(Object_Data(0)->m_Instances.m_Count, 2);
    EXPECT_NE(CInstance::ms_ID2Instance.Find(100011), nullptr);
}

TEST_F(RoomsTest, AnAssignedRoomOutlivesTheRoomItWasCopiedFrom)
{
    gamedata::GameDataWriter w;
    w.objects = {PlainObject("obj")};
    gamedata::Room r = NamedRoom("rm");
    r.instances = {At(0, 100010), At(0, 100011)};
    w.rooms = {r, NamedRoom("copy"), NamedRoom("other")};
    Load(w);
    // Looks the room up on every call, so no room pointer is held across a Room_Assign.
    const auto stored = [](int room) { return CRoomStore<ZTRoomInstance>::Count(Room_Data(room)->m_pStoredInstances); };

    // A room assigned to itself stays as it is.
    ASSERT_TRUE(Room_Assign(0, 0));
    // Releasing the destination's records before copying would destroy the source here, as both
    // are the same room. The count of 2 shows that they survive.
    EXPECT_EQ(stored(0), 2);
    // The added record makes three where the file has two, so later counts tell the room's own
    // table from the loaded one.
    ASSERT_GT(Room_Data(0)->AddInstanceToStorage(1.0f, 2.0f, 0), 0);
    ASSERT_EQ(stored(0), 3);

    // The copy of a room whose records are its own keeps them when that room is replaced.
    ASSERT_TRUE(Room_Assign(1, 0));
    // Replaces the source with a room that has no instances. Room 1 must still hold its three
    // records, and the reads and the append below go through its table after the source's has been
    // replaced.
    ASSERT_TRUE(Room_Assign(0, 2));
    EXPECT_EQ(stored(0), 0);
    ASSERT_EQ(stored(1), 3);
    EXPECT_EQ(CRoomStore<ZTRoomInstance>::At(Room_Data(1)->m_pStoredInstances, 2)->y, 2);
    EXPECT_GT(Room_Data(1)->AddInstanceToStorage(3.0f, 4.0f, 0), 0);
    EXPECT_EQ(stored(1), 4);
}

TEST_F(RoomsTest, AManagedInstanceReportedAtCreationIsWhole)
{
    gamedata::GameDataWriter w;
    w.objects = {PlainObject("obj")};
    w.rooms = {NamedRoom("rm")};
    Load(w);
    Start();
    CObjectHV* object = Object_Data(0);
    // This flag and the guard set below make AddInstance throw while it creates the instance. The
    // test is about the state left behind at that moment.
    object->m_Flags |= OBJECT_FLAG_MANAGED;
    g_nManagedObjectGuard = 1;
    // The two overloads, by depth and by layer, are run through the same checks. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Form {
        const char* name;
        CInstance* (*add)(CRoom*);
    } const kForms[] = {
        {"depth", [](CRoom* room) { return room->AddInstance(4.0f, 5.0f, 0, 7.0f); }},
        {"layer", [](CRoom* room) { return room->AddInstance(4.0f, 5.0f, CLayerManager::AddLayer(room, 3, "l"), 0); }},
    };
    for (const Form& form : kForms) {
        // The exception takes the return value with it, so the id has to be worked out beforehand:
        // the next instance gets one above the current maximum.
        const int id = Room_Get_maxid() + 1;
        bool reported = false;
        try {
            form.add(Run_Room);
        } catch (const ZTHVLException&) {
            reported = true;
        }
        EXPECT_TRUE(reported) << form.name;
        CInstance* made = CInstance::ms_ID2Instance.Find(id);
        ASSERT_NE(made, nullptr) << form.name << ": in the id map";
        bool active = false;
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) active = active || i == made;
        EXPECT_TRUE(active) << form.name << ": in the room";
        // Holds for the depth form too: an instance added by depth alone is also on a layer by the
        // time the error is raised.
        EXPECT_NE(made->m_instFlags & INSTANCE_FLAG_ON_LAYER, 0u) << form.name << ": on a layer";
    }
    // The guard is global and would outlast this test, so it is put back along with the object's
    // flag.
    g_nManagedObjectGuard = 0;
    object->m_Flags &= ~OBJECT_FLAG_MANAGED;
}

TEST_F(RoomsTest, LegacyTilesAreFoundSortedAndDeletedByDepth)
{
    CRoom room;
    RTile t{};
    t.w = t.h = 10;
    t.xscale = t.yscale = 1.0f;
    t.depth = 5.0f;
    // AddTile returns an index, which sorting and deleting can change, so the id is kept for later
    // lookups. The same t is altered and added again, and the tiles already in the room keep their
    // old values.
    const int first = room.AddTile(t);
    const int firstId = room.m_Tiles[first].id;
    t.x = 4.0f;
    t.depth = 9.0f;
    room.AddTile(t);
    t.x = 8.0f;
    t.depth = 5.0f;
    room.AddTile(t);

    // A missing id leaves the last-found index alone.
    room.m_lastTile = 1;
    EXPECT_EQ(room.FindTile(-7), -1);
    EXPECT_EQ(room.m_lastTile, 1);
    EXPECT_EQ(room.FindTile(firstId), 0);

    // Nearest box centre among the tiles at the depth under the point.
    EXPECT_EQ(room.FindTileAtDepth(5.0f, 9.0f, 5.0f), 0);
    // x = 12 is past the end of tile 0, which leaves only tile 2.
    EXPECT_EQ(room.FindTileAtDepth(5.0f, 12.0f, 5.0f), 2);
    // (18, 10) is the far corner of tile 2. The right and bottom edges are outside the box.
    EXPECT_EQ(room.FindTileAtDepth(5.0f, 18.0f, 10.0f), -1);

    // Sorting puts the greatest depth first and keeps the order of equals: the tile at depth 9
    // moves to the front, and the first of the two at depth 5 follows at index 1.
    room.SortTiles();
    EXPECT_EQ(room.m_Tiles[0].depth, 9.0f);
    EXPECT_EQ(room.m_Tiles[1].id, firstId);

    room.DeleteTilesDepth(5.0f);
    EXPECT_EQ(room.m_numTiles, 1);
    room.DeleteTile(0);
    EXPECT_EQ(room.m_numTiles, 0);
    // Deleting the last tile also lets go of the array, so the AddTile that follows has to start
    // from a null one and gives index 0 again.
    EXPECT_EQ(room.m_Tiles.Elements, nullptr);
    EXPECT_EQ(room.AddTile(t), 0);
}

TEST_F(RoomsTest, EffectLayerIdsHaveNoRepeats)
{
    CRoom room;
    room.AddEffectLayerID(4);
    room.AddEffectLayerID(4);
    room.AddEffectLayerID(9);
    EXPECT_EQ(room.m_EffectLayerIDs.m_count, 2);
    // The id was added twice but stored once, so one removal is enough. The gap closes, and 9
    // moves down to index 0.
    room.RemoveEffectLayerID(4);
    ASSERT_EQ(room.m_EffectLayerIDs.m_count, 1);
    EXPECT_EQ(room.m_EffectLayerIDs.m_pItems[0], 9);
}

}  // namespace
}  // namespace rooms_test
