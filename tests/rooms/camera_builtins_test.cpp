// The camera and view built-ins through the real registry, in the layer
// fixture's running room.
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "rooms/layer_builtins_fixture.h"

// Calls camera and view functions by name and checks their answers against the camera objects or
// the running room's views. A create call yields an id, which g_CM turns into the camera whose
// matrix, speeds and target are then inspected. One handler is called directly instead, for its
// raw result. The fixture must have started the game and registered the functions before a test
// looks one up.
void F_CameraGetViewTarget(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

namespace rooms_test {
namespace {

class CameraBuiltinsTest : public LayerBuiltinsTest {
protected:
    void SetUp() override
    {
        LayerBuiltinsTest::SetUp();
        StartGame();
        int id = -1;
        // Registers the camera functions only if the lookup fails, so a later test in the same
        // process does not register them twice.
        if (!Code_Function_Find("camera_create", &id)) CCameraManager::SetupHVLFunctions();
    }

    // The numeric result is cut to an int id; a rejected call would give -1.
    int Create(std::initializer_list<V> args) { return int(Number("camera_create_view", args)); }

    // Where the camera's view matrix puts a room point.
    static void ViewOf(CCamera* camera, float x, float y, float& outX, float& outY)
    {
        // The point is a row vector with z = 0, so elements 12 and 13 hold the translation. The
        // result is relative to the view's centre, not its corner.
        const ztMatrix m = camera->GetViewMat();
        outX = x * m.m[0] + y * m.m[4] + m.m[12];
        outY = x * m.m[1] + y * m.m[5] + m.m[13];
    }
};

TEST_F(CameraBuiltinsTest, RegisteredInOrder)
{
    const char* names[] = {"camera_create", "camera_create_view", "camera_destroy", "camera_get_view_target",
                           "view_get_camera", "view_set_surface_id"};
    int first = -1, last = -1;
    for (const char* name : names) {
        int id = -1;
        EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
        if (first < 0) first = id;
        EXPECT_GT(id, last) << name;
        last = id;
    }
    // The distance is fixed as well as the order: a function added or removed between the first
    // and last name changes 46 even if the ids still ascend.
    EXPECT_EQ(last - first, 46);
}

TEST_F(CameraBuiltinsTest, CreateViewSetsDefaultsAndBuildsAtOnce)
{
    const int id = Create({0, 0, 640, 480});
    CCamera* camera = g_CM.GetCamera(id);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetViewSpeedX(), -1);
    EXPECT_EQ(camera->GetViewSpeedY(), -1);
    EXPECT_EQ(camera->GetViewBorderX(), 0);
    EXPECT_EQ(camera->GetViewAngle(), 0);
    EXPECT_EQ(camera->GetTargetInstance(), -1);
    float x = 1, y = 1;
    // A 640 x 480 view at (0, 0) has its centre at (320, 240), which must land on the origin.
    // Starting x and y at 1 keeps an unwritten output from passing.
    ViewOf(camera, 320, 240, x, y);
    EXPECT_NEAR(x, 0, 1e-3);
    EXPECT_NEAR(y, 0, 1e-3);
    // A sixth argument names the instance to follow.
    EXPECT_EQ(g_CM.GetCamera(Create({0, 0, 64, 64, 0, 100001}))->GetTargetInstance(), 100001);
}

TEST_F(CameraBuiltinsTest, CountsIdsAndArraysAreChecked)
{
    const int id = Create({0, 0, 640, 480});
    const Row rows[] = {
        {"camera_create", {1}, "number -1", "", "camera_create() - doesn't take any arguments"},
        {"camera_create_view", {1, 2, 3}, "number -1", "", "camera_create_view() - must have at least 4 arguments"},
        {"camera_set_view_pos", {id, 1}, "number -1", "", "camera_set_view_pos() - wrong number of arguments"},
        {"camera_get_view_x", {}, "number -1", "", "camera_get_view_x() - wrong number of arguments"},
        {"camera_get_view_x", {999}, "number -1"},
        {"camera_set_view_size", {999, 1, 1}, "number -1"},
        {"camera_set_view_mat", {id, 5}, "number -1", "",
         "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {"camera_set_view_mat",
         {id, V{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
         "number -1",
         "",
         "camera_set_view_mat() - must be 16 entries in array"},
        {"camera_set_proj_mat", {id, V{1}}, "number -1", "", "camera_set_proj_mat() - must be 16 entries in array"},
    };
    // Copied before the rejected calls, so the byte comparison afterwards shows that not even the
    // 15-entry array was partly stored.
    const ztMatrix view = g_CM.GetCamera(id)->GetViewMat();
    ExpectRows(rows);
    EXPECT_EQ(std::memcmp(g_CM.GetCamera(id)->GetViewMat().m, view.m, sizeof view.m), 0);
}

TEST_F(CameraBuiltinsTest, MovesRebuildTheViewSpeedsDoNot)
{
    const int id = Create({0, 0, 640, 480});
    CCamera* camera = g_CM.GetCamera(id);
    Call("camera_set_view_speed", {id, 4, 5});
    EXPECT_FALSE(camera->IsViewDirty());
    EXPECT_EQ(Number("camera_get_view_speed_y", {id}), 5);
    Call("camera_set_view_pos", {id, 100, 50});
    EXPECT_TRUE(camera->IsViewDirty());
    const std::string matrix = Result("camera_get_view_mat", {id});
    float x = 1, y = 1;
    // The view now starts at (100, 50), so its centre is (100 + 320, 50 + 240) = (420, 290).
    ViewOf(camera, 420, 290, x, y);
    EXPECT_NEAR(x, 0, 1e-3);
    EXPECT_NEAR(y, 0, 1e-3);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(matrix.rfind("array [ ", 0), 0u);
}

TEST_F(CameraBuiltinsTest, TargetsActiveAndDefault)
{
    const int id = Create({0, 0, 640, 480});
    Call("camera_set_view_target", {id, 3});
    RValue arg;
    MakeReal(&arg, id);
    RValue result;
    SetUndefined(&result);
    // Called directly because the kind and both halves of v64 are checked: the target number 3
    // sits in the low 32 bits.
    F_CameraGetViewTarget(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(result.kind, unsigned(VALUE_REF));
    EXPECT_EQ(result.v64 & 0xFFFFFFFFu, 3u);
    EXPECT_EQ(result.v64 >> 32, 0x7FF80000u);

    g_CM.SetActiveCamera(id);
    EXPECT_EQ(Number("camera_get_active"), id);
    // Destroying the active camera must also clear the active id, or it would go on naming a
    // camera that is gone.
    Call("camera_destroy", {id});
    EXPECT_EQ(Number("camera_get_active"), -1);

    const double before = Number("camera_get_default");
    // The test never created a camera 4321, and setting it must leave the previous default in
    // place.
    Call("camera_set_default", {4321});
    EXPECT_EQ(Number("camera_get_default"), before);
}

TEST_F(CameraBuiltinsTest, ViewNumbersOutsideTheRangeMeanViewZero)
{
    // View 9 is out of range, so the write lands in view 0; reading view -3 comes back to the same
    // field.
    Call("view_set_xport", {9, 100});
    EXPECT_EQ(Run_Room->m_Views[0].portX, 100);
    EXPECT_EQ(Number("view_get_xport", {-3}), 100);
    Call("view_set_camera", {2, 17});
    EXPECT_EQ(Number("view_get_camera", {2}), 17);
    // No camera 17 was made here, so view 2 is detached again before the fixture is torn down.
    Run_Room->m_Views[2].cameraId = -1;
}

}  // namespace
}  // namespace rooms_test
