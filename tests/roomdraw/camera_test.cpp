// Cameras following targets, their matrices and area, the camera manager's
// slots and saved form, and the cache of prepared default cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "Files/Buffer/Buffer_Fields.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Room.h"
#include "support/collector.h"
#include "support/running_room.h"

namespace {

// Tests share the global camera manager g_CM. Cameras belong to it: a test never deletes one
// itself, and a pointer is good only until that camera is destroyed, the manager is cleaned or a
// saved block is loaded over it.
class CameraTest : public ::testing::Test, protected test_support::RunningRoom {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        Object_Init();
        EnterRoom();
        m_room.m_width = 640;
        m_room.m_height = 480;
        Run_Room = &m_room;
        // The manager outlives each test, and a camera left by an earlier one would shift ids that
        // tests spell out, such as 0 for the first camera made.
        g_CM.Clean();
    }

    void TearDown() override
    {
        g_CM.Clean();
        // Run_Room points at a member of this fixture, so it must be cleared before the fixture
        // goes.
        Run_Room = nullptr;
        LeaveRoom();
        test_support::FreeLeftoverObjects();
    }

    // Makes a camera owned by g_CM, with no speed limit on either axis (-1). The borders keep
    // their defaults, so a test that depends on a border sets it afterwards. BuildView comes last
    // because it works from the position and size set above it.
    CCamera* Following(float x, float y, float w, float h, int target)
    {
        CCamera* c = g_CM.CreateCamera();
        c->SetViewX(x);
        c->SetViewY(y);
        c->SetViewWidth(w);
        c->SetViewHeight(h);
        c->SetTargetInstance(target);
        c->SetViewSpeedX(-1);
        c->SetViewSpeedY(-1);
        c->BuildView();
        return c;
    }

    CRoom m_room;
};

TEST_F(CameraTest, FollowsItsTargetWithinBorderSpeedAndRoom)
{
    struct Case {
        const char* what;
        float viewX, viewW, borderX, speedX, targetX, roomWidth;
        // Where the view's left edge must be after a single CameraUpdate.
        float expectedX;
    };
    // With view 100..300 and border 20 the target may reach 280; at 290 it is 10 past, so x
    // becomes 110. At 500 the view needs 500 + 20 - 200 = 320. With border 100 of 200 there is no
    // slack, and floor(300.7) - 100 gives 200. The 800 wide view has its target inside the
    // borders, yet its right edge must not pass 640, hence 640 - 800 = -160. A target at 5 asks
    // for 5 - 20 = -15, which the room's start raises to 0.
    const Case cases[] = {
        {"a border of half the width centres on the floor of x", 0, 200, 100, -1, 300.7f, 640, 200},
        {"inside the borders the view stays", 100, 200, 20, -1, 150, 640, 100},
        {"past the right border it moves just enough", 100, 200, 20, -1, 290, 640, 110},
        {"unlimited speed jumps", 0, 200, 20, -1, 500, 640, 320},
        {"speed 4 moves four units", 0, 200, 20, 4, 500, 640, 4},
        {"speed 0 never moves", 0, 200, 20, 0, 500, 640, 0},
        {"a view wider than the room ends at a negative x", 0, 800, 32, -1, 300, 640, -160},
        {"the room's start clamps", 50, 200, 20, -1, 5, 640, 0},
    };
    const int object = Object_Add();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_room.m_width = int(c.roomWidth);
        CInstance* target = Spawn(object);
        target->m_x = c.targetX;
        target->m_y = 0;
        CCamera* camera = Following(c.viewX, 0, c.viewW, 100, target->m_ID);
        camera->SetViewBorderX(c.borderX);
        // Following set the speed to -1, so the case's own limit has to be written after that
        // call.
        camera->SetViewSpeedX(c.speedX);
        camera->CameraUpdate();
        EXPECT_FLOAT_EQ(camera->GetViewX(), c.expectedX);
        target->m_instFlags |= INSTANCE_FLAG_MARKED;
        g_CM.DestroyCamera(camera->GetID());
    }
}

TEST_F(CameraTest, TargetsAreObjectsOrIdsAndInactiveOnesAreIgnored)
{
    const int object = Object_Add();
    CInstance* first = Spawn(object);
    first->m_x = 400;
    CCamera* byObject = Following(0, 0, 100, 100, object);
    byObject->CameraUpdate();
    // The target at 400 lies past the right edge of a 100 wide view at 0. With no border set, the
    // view moves until that edge reaches it: 400 - 100 = 300.
    EXPECT_FLOAT_EQ(byObject->GetViewX(), 300) << "the first active instance of the object";

    CInstance* second = Spawn(object);
    second->m_x = 50;
    second->m_instFlags |= INSTANCE_FLAG_DEACTIVATED;
    // The view starts at 300 with its target at 50, so following would pull it left to 50. Staying
    // at 300 can only mean that the target was ignored.
    CCamera* byId = Following(300, 0, 100, 100, second->m_ID);
    byId->CameraUpdate();
    EXPECT_FLOAT_EQ(byId->GetViewX(), 300) << "a deactivated target leaves the view alone";

    CCamera* scripted = Following(0, 0, 100, 100, first->m_ID);
    RValue none{};
    none.kind = VALUE_REAL;
    none.val = -1;
    scripted->SetUpdateScript(&none);
    scripted->CameraUpdate();
    EXPECT_FLOAT_EQ(scripted->GetViewX(), 300) << "an update script of -1 keeps the target following";
    RValue script{};
    script.kind = VALUE_REAL;
    script.val = 5;
    // Back at 0, the view would be carried to 300 again if the target were still followed; this is
    // what makes the 0 expected below meaningful.
    scripted->SetViewX(0);
    scripted->SetUpdateScript(&script);
    scripted->CameraUpdate();
    EXPECT_FLOAT_EQ(scripted->GetViewX(), 0) << "any other script takes over, even without a dummy instance";
}

TEST_F(CameraTest, AnOrthographicCameraReportsItsArea)
{
    // A target of -1 names no instance, so the area comes only from the numbers given here.
    CCamera* camera = Following(40, 30, 320, 240, -1);
    camera->ApplyMatrices();
    EXPECT_NEAR(g_ViewAreaX, 40, 1e-3);
    EXPECT_NEAR(g_ViewAreaY, 30, 1e-3);
    EXPECT_NEAR(g_ViewAreaW, 320, 1e-3);
    EXPECT_NEAR(g_ViewAreaH, 240, 1e-3);
    EXPECT_NEAR(g_ViewAreaA, 0, 1e-3);
    EXPECT_TRUE(camera->Is2D());

    // Room (40, 30) is the top-left corner of the clip square on the window.
    const ztMatrix m = camera->GetViewProjMat();
    // The point is a row vector multiplied from the left, so the translation sits in row 3 of the
    // matrix. No divide by w is needed, since an orthographic projection keeps w at 1.
    const float cx = 40 * m(0, 0) + 30 * m(1, 0) + m(3, 0), cy = 40 * m(0, 1) + 30 * m(1, 1) + m(3, 1);
    EXPECT_NEAR(cx, -1, 1e-5);
    // Only the distance from the centre is checked, because the sign of y depends on which way up
    // the projection is.
    EXPECT_NEAR(std::fabs(cy), 1, 1e-5);

    camera->SetViewAngle(90);
    camera->BuildView();
    camera->ApplyMatrices();
    // The size is measured along the camera's own axes: a quarter turn does not swap it to 240 x
    // 320.
    EXPECT_NEAR(g_ViewAreaW, 320, 1e-3) << "a turned camera covers an area of the same size";
    EXPECT_NEAR(g_ViewAreaH, 240, 1e-3);
    EXPECT_NEAR(g_ViewAreaX, 40, 1e-3);
}

TEST_F(CameraTest, ManagerSlotsReuseGrowAndPlace)
{
    CCamera* a = g_CM.CreateCamera();
    CCamera* b = g_CM.CreateCamera();
    CCamera* c = g_CM.CreateCamera();
    EXPECT_EQ(a->GetID(), 0);
    EXPECT_EQ(b->GetID(), 1);
    EXPECT_EQ(c->GetID(), 2);
    g_CM.DestroyCamera(1);
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 1) << "the freed slot is taken again";
    const int capacity = g_CM.GetCapacity();
    // Each creation takes the lowest free slot, so this pass leaves no gap, and the next camera
    // can only go into a grown array, at the first new index.
    for (int i = 0; i < capacity; ++i)
        if (g_CM.GetCamera(i) == nullptr) g_CM.CreateCamera();
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), capacity) << "a full array doubles";
    EXPECT_EQ(g_CM.GetCapacity(), capacity * 2);
    EXPECT_EQ(g_CM.GetCamera(-1), nullptr);

    g_CM.SetActiveCamera(0);
    EXPECT_EQ(g_CM.GetActiveCamera(), a);
    g_CM.DestroyCamera(0);
    // Destroying the active camera must also clear the active pointer, or it would be left
    // pointing at freed memory.
    EXPECT_EQ(g_CM.GetActiveCamera(), nullptr);

    EXPECT_EQ(g_CM.CloneCamera(999), nullptr);

    // Placing past the end doubles the array, or grows it to the id plus 16
    // when the id lies beyond twice the old size.
    const int size = g_CM.GetCapacity();
    // The manager takes ownership of a camera placed this way.
    g_CM.AddCameraToList(new CCamera(), size + 4);
    EXPECT_EQ(g_CM.GetCapacity(), 2 * size);
    const int doubled = g_CM.GetCapacity();
    // For a capacity of 32, for example, the id would be 2 * 32 + 8 = 72. Doubling to 64 would not
    // reach it, so the array grows to 72 + 16 = 88.
    g_CM.AddCameraToList(new CCamera(), 2 * doubled + 8);
    EXPECT_EQ(g_CM.GetCapacity(), 2 * doubled + 8 + 16);
    // The camera was made without an id; placing it gives it the id of its slot.
    EXPECT_EQ(g_CM.GetCamera(2 * doubled + 8)->GetID(), 2 * doubled + 8);
    // Made while the slot's present camera is still alive, so the two addresses differ and the
    // comparison below can tell them apart.
    CCamera* replaced = new CCamera();
    g_CM.AddCameraToList(replaced, size + 4);
    EXPECT_EQ(g_CM.GetCamera(size + 4), replaced) << "a camera already in the slot is destroyed";
}

TEST_F(CameraTest, RoomViewsOwnTheirCamerasAndRoomEndDropsClones)
{
    m_room.m_Views[2].cameraId = g_CM.CreateCamera()->GetID();
    g_DefaultCameraID = g_CM.CreateCamera()->GetID();
    g_CM.m_firstDynamicSlot = g_CM.m_lastFoundSlot;
    g_CM.BuildRoomCameraList();
    // Room slot 0 holds the default camera and slot v + 1 the camera of view v, so view 2 is found
    // in slot 3.
    EXPECT_EQ(g_CM.GetRoomSlot(0), g_CM.GetCamera(g_DefaultCameraID));
    EXPECT_EQ(g_CM.GetRoomSlot(3), g_CM.GetCamera(m_room.m_Views[2].cameraId));
    g_CM.DestroyCamera(m_room.m_Views[2].cameraId);
    EXPECT_EQ(g_CM.GetRoomSlot(3), nullptr) << "a destroyed view camera leaves its room slot at once";
    // Also while no room runs (rooms freed in the middle of a game), and after a clean.
    m_room.m_Views[2].cameraId = g_CM.CreateCamera()->GetID();
    g_CM.BuildRoomCameraList();
    ASSERT_NE(g_CM.GetRoomSlot(3), nullptr);
    // With no running room the manager cannot reach the slot through the room's views, yet the
    // slot holds a pointer and must still be cleared.
    Run_Room = nullptr;
    g_CM.DestroyCamera(m_room.m_Views[2].cameraId);
    Run_Room = &m_room;
    EXPECT_EQ(g_CM.GetRoomSlot(3), nullptr);
    m_room.m_Views[2].cameraId = g_CM.CreateCamera()->GetID();
    g_CM.BuildRoomCameraList();
    g_CM.Clean();
    EXPECT_EQ(g_CM.GetRoomSlot(3), nullptr);
    EXPECT_EQ(g_CM.GetRoomSlot(0), nullptr);
    // The clean made this id stale. Ids are reused, so leaving it could make view 2 name a camera
    // created further down.
    m_room.m_Views[2].cameraId = -1;
    g_DefaultCameraID = g_CM.CreateCamera()->GetID();
    g_CM.m_firstDynamicSlot = g_CM.m_lastFoundSlot;

    CCamera* clone = g_CM.CloneCamera(g_DefaultCameraID);
    ASSERT_NE(clone, nullptr);
    // The ids are taken now because the clone is deleted by EndRoom and its pointer cannot be
    // asked afterwards.
    const int cloneId = clone->GetID();
    CCamera* kept = g_CM.CloneCamera(g_DefaultCameraID);
    const int keptId = kept->GetID();
    Camera_SetPersistent(keptId, true);
    g_CM.EndRoom();
    EXPECT_EQ(g_CM.GetCamera(cloneId), nullptr);
    EXPECT_NE(g_CM.GetCamera(keptId), nullptr) << "a persistent room keeps its cameras";
    // The default camera's id is a global, and a later test must not inherit it.
    g_DefaultCameraID = -1;
}

namespace {

// Kept at namespace scope because the script below is a plain function and cannot capture anything
// from the test.
RValue g_thrownText;

// A camera script that leaves a result and throws.
void ThrowingScript(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    FREE_RValue(&result);
    // The copy adds a reference to the string, which the camera code has to release even though
    // the script never returns normally.
    COPY_RValue(&result, &g_thrownText);
    // Differs from the 7 the test sets, so a missing restore would show.
    Current_Object = 12345;
    throw ZTHVLException(static_cast<const ZTRValue&>(g_thrownText));
}

}  // namespace

TEST_F(CameraTest, AThrowingScriptLeavesTheCurrentObjectAndFreesItsResult)
{
    SetUndefined(&g_thrownText);
    ZTCreateString(&g_thrownText, "thrown");
    RValue method;
    ZTSetScriptRef(&method);
    auto* ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_builtin = ThrowingScript;
    CCamera* camera = g_CM.CreateCamera();
    camera->SetBeginScript(&method);
    Current_Object = 7;
    EXPECT_THROW(camera->Begin(), ZTHVLException);
    EXPECT_EQ(Current_Object, 7);
    // A count of 1 leaves g_thrownText as the sole holder: neither the script's result nor the
    // caught exception still keeps a reference.
    EXPECT_EQ(g_thrownText.pRefString->m_refCount, 1) << "the script's result was freed";
    FREE_RValue(&g_thrownText);
    FREE_RValue(&method);
}

TEST_F(CameraTest, CleaningEmptiesTheRoomSlots)
{
    m_room.m_Views[0].cameraId = g_CM.CreateCamera()->GetID();
    g_CM.BuildRoomCameraList();
    // Makes sure a slot was really filled, so that finding all of them empty after the clean
    // proves something.
    ASSERT_NE(g_CM.GetRoomSlot(1), nullptr);
    g_CM.Clean();
    for (int slot = 0; slot < CAMERA_ROOM_SLOTS; ++slot) EXPECT_EQ(g_CM.GetRoomSlot(slot), nullptr) << slot;
    // Looking the old id up reads no camera that cleaning deleted.
    EXPECT_EQ(g_CM.GetCamera(m_room.m_Views[0].cameraId), nullptr);
    m_room.m_Views[0].cameraId = -1;
}

TEST_F(CameraTest, SavedCamerasComeBackAndLaterOnesGo)
{
    // No instance with this id is spawned; the target is saved and loaded as a bare number.
    CCamera* saved = Following(10, 20, 300, 200, 100005);
    saved->SetViewSpeedX(3);
    RValue script{};
    script.kind = VALUE_REAL;
    script.val = 7;
    saved->SetBeginScript(&script);
    const int id = saved->GetID();

    IBuffer* buffer = new IBuffer(1024, eBuffer_Format_Grow, 1);
    g_CM.Serialize(buffer);
    // A slot count of 4 bytes, a 4-byte present flag for each slot, and 448 bytes for the one
    // camera. A capacity of 32 would give 4 + 128 + 448 = 580.
    EXPECT_EQ(buffer->GetUsedSize(), 4 + 4 * g_CM.GetCapacity() + 448);
    const int later = g_CM.CreateCamera()->GetID();
    saved->SetViewX(99);

    buffer->Seek(eBuffer_Start, 0);
    g_CM.DeSerialize(buffer);
    // Looked up again by id, since loading may have replaced the object that saved points to.
    CCamera* back = g_CM.GetCamera(id);
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->GetViewX(), 10);
    EXPECT_FLOAT_EQ(back->GetViewSpeedX(), 3);
    EXPECT_EQ(back->GetTargetInstance(), 100005);
    EXPECT_EQ(REAL_RValue(back->GetBeginScript()), 7);
    EXPECT_EQ(g_CM.GetCamera(later), nullptr);
    delete buffer;
}

namespace {

// A saved camera block of slots slots holding a camera record at each of
// the given slots, the record naming the paired id.
// A block naming slots, of which the first written are there (all of them
// when written is -1).
IBuffer* CameraBlock(int slots, const std::vector<std::pair<int, int>>& records, int written = -1)
{
    // The caller owns the returned buffer, which is rewound and ready to be loaded.
    auto* buffer = new IBuffer(1024, eBuffer_Format_Grow, 1);
    BufferFieldWriter out(buffer);
    out.S32(slots);
    // Records are matched in turn, so they must be listed by rising slot. One out of order is
    // never written and holds back those after it.
    size_t next = 0;
    for (int slot = 0; slot < (written < 0 ? slots : written); ++slot) {
        const bool present = next < records.size() && records[next].first == slot;
        out.Bool(present);
        if (!present) continue;
        CCamera camera;
        // The id is set apart from the slot, so {2, 0} puts a record in slot 2 that claims to be
        // camera 0.
        camera.SetID(records[next++].second);
        camera.Serialize(buffer);
    }
    buffer->Seek(eBuffer_Start, 0);
    return buffer;
}

}  // namespace

// A saved block puts each camera at its own slot however high, and creation,
// lookups, room end and the next save go on from there as before; a record
// naming another slot than its own is damaged, and the block is refused with
// the cameras as they were.
TEST_F(CameraTest, SavedBlocksPlaceCamerasAtTheirOwnSlots)
{
    std::unique_ptr<IBuffer> high(CameraBlock(200000, {{3, 3}, {199999, 199999}}));
    ASSERT_TRUE(g_CM.DeSerialize(high.get()));
    ASSERT_NE(g_CM.GetCamera(199999), nullptr);
    EXPECT_EQ(g_CM.GetCamera(199999)->GetID(), 199999);
    EXPECT_EQ(g_CM.GetCamera(3)->GetID(), 3);
    EXPECT_GE(g_CM.GetCapacity(), 200000);
    const int capacity = g_CM.GetCapacity();
    // Creation searches from this slot up, so it fills 0, 1 and 2, then steps over the loaded
    // camera in 3.
    g_CM.m_firstDynamicSlot = 0;
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 0);
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 1);
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 2);
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 4) << "the loaded camera's slot is taken";
    g_CM.DestroyCamera(1);
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 1);
    g_CM.m_firstDynamicSlot = 5;
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 5);
    g_CM.DestroyCamera(1);
    // Slot 1 is free again but lies below the start at 5, and 5 itself is taken.
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 6) << "creation looks from the first dynamic slot on";

    // Clones made for the room go at its end; the loaded cameras stay.
    m_room.m_Views[1].cameraId = 199999;
    g_CM.BuildRoomCameraList();
    EXPECT_EQ(g_CM.GetRoomSlot(2), g_CM.GetCamera(199999));
    const int clone = g_CM.CloneCamera(199999)->GetID();
    EXPECT_EQ(clone, 7);
    // Only the clone goes: cameras 5 and 6, which came from CreateCamera, are still counted in the
    // save below.
    g_CM.EndRoom();
    EXPECT_EQ(g_CM.GetCamera(clone), nullptr);
    EXPECT_NE(g_CM.GetCamera(199999), nullptr);
    m_room.m_Views[1].cameraId = -1;

    // The next save names every slot, and a load of it gives the same ids.
    std::unique_ptr<IBuffer> saved(new IBuffer(1024, eBuffer_Format_Grow, 1));
    g_CM.Serialize(saved.get());
    // Seven records: 0, 2, 3, 4, 5, 6 and 199999. Camera 1 was destroyed and clone 7 went with the
    // room.
    EXPECT_EQ(saved->GetUsedSize(), 4 + 4 * capacity + 448 * 7);
    saved->Seek(eBuffer_Start, 0);
    ASSERT_TRUE(g_CM.DeSerialize(saved.get()));
    for (int id : {0, 2, 3, 4, 5, 6, 199999}) {
        ASSERT_NE(g_CM.GetCamera(id), nullptr) << id;
        EXPECT_EQ(g_CM.GetCamera(id)->GetID(), id);
    }
    EXPECT_EQ(g_CM.GetCamera(1), nullptr);
    EXPECT_EQ(g_CM.GetCamera(7), nullptr);

    struct Damaged {
        const char* what;
        int slots;
        std::vector<std::pair<int, int>> records;
        int written = -1;
    } const kDamaged[] = {
        {"a record naming a higher slot", 2, {{0, 5}}},
        {"a record naming a million", 1, {{0, 1000000}}},
        {"a record naming a lower slot", 3, {{2, 0}}},
        {"a negative id", 1, {{0, -2}}},
        {"more slots than the block holds", 1000, {}, 2},
        {"every slot the manager may hold", kMaxCameraSlots, {{0, 0}}, 1},
    };
    for (const Damaged& d : kDamaged) {
        SCOPED_TRACE(d.what);
        // Pointers are compared, not ids, so a refused block must leave the very same camera
        // objects in place; destroying and rebuilding them would fail here.
        std::vector<CCamera*> there;
        for (int id : {0, 2, 3, 4, 5, 6, 199999}) there.push_back(g_CM.GetCamera(id));
        std::unique_ptr<IBuffer> block(CameraBlock(d.slots, d.records, d.written));
        EXPECT_FALSE(g_CM.DeSerialize(block.get()));
        std::vector<CCamera*> after;
        for (int id : {0, 2, 3, 4, 5, 6, 199999}) after.push_back(g_CM.GetCamera(id));
        EXPECT_EQ(after, there);
        EXPECT_EQ(g_CM.GetCapacity(), capacity);
    }
}

// Whatever slots a block the manager accepted names, and however far
// creation then grows the slots past them, the next save loads again and
// gives the same cameras at the same ids.
TEST_F(CameraTest, EverySaveAfterAnAcceptedBlockLoadsAgain)
{
    // Saves, loads and checks that exactly the given ids are there. The count catches extra
    // cameras, which the lookups alone would miss.
    const auto roundTrip = [](const std::vector<int>& ids) {
        std::unique_ptr<IBuffer> saved(new IBuffer(1024, eBuffer_Format_Grow, 1));
        g_CM.Serialize(saved.get());
        saved->Seek(eBuffer_Start, 0);
        ASSERT_TRUE(g_CM.DeSerialize(saved.get())) << "slots " << g_CM.GetCapacity();
        EXPECT_EQ(g_CM.Count(), int(ids.size()));
        for (int id : ids) {
            ASSERT_NE(g_CM.GetCamera(id), nullptr) << id;
            EXPECT_EQ(g_CM.GetCamera(id)->GetID(), id);
        }
    };
    // 1048576; the ids tried lie just below it, at its last slot and just past it.
    constexpr int kOldCap = 1 << 20;
    for (const int high : {kOldCap - 10, kOldCap - 1, kOldCap + 5}) {
        SCOPED_TRACE(high);
        // One slot more than the id makes the high camera's slot the last in the block.
        std::unique_ptr<IBuffer> block(CameraBlock(high + 1, {{0, 0}, {high, high}}));
        ASSERT_TRUE(g_CM.DeSerialize(block.get()));
        roundTrip({0, high});
    }
    // Cameras made above the highest loaded one fill the slots there and then
    // double them.
    const int high = kOldCap - 1;
    std::unique_ptr<IBuffer> block(CameraBlock(high + 1, {{high, high}}));
    ASSERT_TRUE(g_CM.DeSerialize(block.get()));
    // Starting above the loaded camera skips the million or so free slots below it, which creation
    // would otherwise fill before it had to grow.
    g_CM.m_firstDynamicSlot = high + 1;
    std::vector<int> ids = {high};
    const int slots = g_CM.GetCapacity();
    while (g_CM.GetCapacity() == slots) ids.push_back(g_CM.CreateCamera()->GetID());
    g_CM.m_firstDynamicSlot = 0;
    // The loop stops at the camera whose creation grew the array, and that one gets the first
    // index past the old capacity.
    EXPECT_EQ(ids.back(), slots);
    roundTrip(ids);
}

TEST_F(CameraTest, DefaultCameraAreasAreCached)
{
    INITIALIZE_DefaultCameras();
    CCamera* camera = g_CM.CreateCamera();
    UpdateCamera(0, 0, 64, 64, 0, camera);
    CCamera* cached = FindCachedCamera(0, 0, 64, 64, 0);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(FindCachedCamera(0, 0, 64, 64, 0), cached) << "the same area finds the same prepared camera";

    // Seventeen areas in one frame: the seventeenth takes the oldest slot.
    INITIALIZE_DefaultCameras();
    // Areas differ only in x, from 0 to 16. The cache holds sixteen, so x = 16 pushes out x = 0,
    // while x = 1, the next oldest, must remain.
    for (int i = 0; i < 17; ++i) UpdateCamera(float(i), 0, 64, 64, 0, camera);
    EXPECT_EQ(FindCachedCamera(16, 0, 64, 64, 0) != nullptr, true);
    EXPECT_EQ(FindCachedCamera(0, 0, 64, 64, 0), nullptr);
    EXPECT_NE(FindCachedCamera(1, 0, 64, 64, 0), nullptr);
    FINALIZE_DefaultCameras();
}

}  // namespace
