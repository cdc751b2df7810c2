/*
 * Checks the matrix setters, the transform stack, projections, the view frustum and the lights
 * through the globals and recorded GL calls they leave behind. Points are row vectors: products
 * are taken as world x view x projection, and a translation sits in elements 12 to 14. Setting a
 * matrix draws pending vertices, updates the products and raises g_MatrixSetID, while the frustum
 * waits until it is asked for. These globals outlive a test, so the tests that switch off the
 * device, the GL2 path or the window target switch them back before they end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Sprite/Sprite_Class.h"
#include "graphics/renderer_fixture.h"

namespace {

using fakegl::Call;
using fakegl::g_fake;
using Log = std::vector<std::string>;

// Reads matrices back through Graphics::GetMatrix, so a test sees the stored result and not the
// value it passed in. The stack and the light switches are emptied afterwards because other tests
// count them from zero.
class TransformTest : public RendererTest {
protected:
    void TearDown() override
    {
        GR_3D_Transform_Stack_Clear();
        for (int i = 0; i < 8; ++i) GR_3D_Light_Enable(i, false);
        RendererTest::TearDown();
    }

    static ztMatrix Get(eMatrix kind)
    {
        ztMatrix m;
        Graphics::GetMatrix(kind, m.m);
        return m;
    }
};

// Compares bit for bit, so the expected products must be multiplied in the same order as the
// stored ones; another grouping could round differently. Even 0 and -0 count as different here.
bool Same(const ztMatrix& a, const ztMatrix& b) { return std::memcmp(a.m, b.m, sizeof(a.m)) == 0; }

TEST_F(TransformTest, DepthStaysWithinSixteenThousand)
{
    struct Case {
        float z, stored;
    } const kCases[] = {{20000, 16000}, {-20000, -16000}, {16000, 16000}, {-3.5f, -3.5f}};
    // Values past either bound are cut to it, 20000 to 16000 for example; the bound itself and
    // anything between pass unchanged.
    for (const Case& c : kCases) {
        GR_3D_Set_Depth(c.z);
        EXPECT_EQ(GR_Depth, c.stored);
    }
}

TEST_F(TransformTest, SettersKeepTheProductsCurrent)
{
    GR_3D_Transform_Set_Translation(1, 2, 3);
    GR_3D_Projection_LookAt(0, 0, -10, 0, 0, 0, 0, 1, 0);
    ztMatrix wv, wvp;
    // World and view are multiplied first and the projection last, the grouping the exact
    // comparison needs.
    ztMatrix::Multiply(wv, Get(eMatrix_World), Get(eMatrix_View));
    ztMatrix::Multiply(wvp, wv, Get(eMatrix_Projection));
    EXPECT_TRUE(Same(Get(eMatrix_WorldView), wv));
    EXPECT_TRUE(Same(Get(eMatrix_WorldViewProjection), wvp));

    // Only a projection: world x view stays, the full product follows.
    const ztMatrix before = Get(eMatrix_WorldView);
    ztMatrix projection;
    ztMatrix::OrthoLH(projection, 100, 50, 1, 10);
    // A null pointer leaves that matrix as it was, so only the projection is replaced.
    Graphics::SetMatrices(nullptr, nullptr, projection.m);
    EXPECT_TRUE(Same(Get(eMatrix_WorldView), before));
    ztMatrix::Multiply(wvp, before, projection);
    EXPECT_TRUE(Same(Get(eMatrix_WorldViewProjection), wvp));
}

TEST_F(TransformTest, EveryChangeFlushesCountsAndTheProjectionResendsTheCullMode)
{
    g_States.SetRenderState(eRS_CullMode, 1);
    // Sends the cull mode now, so the FrontFace call logged later can only come from the
    // projection change.
    g_States.Flush();
    // Leaves a triangle pending in the vertex buffer. It belongs to the old matrices, so it has to
    // be drawn before the new projection takes effect, which is why DrawArrays comes first in the
    // expected log.
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 0);
    fakegl::ClearLog();
    const int32_t before = g_MatrixSetID;
    ztMatrix m;
    m.SetIdentity();
    Graphics::SetMatrix(eMatrix_Projection, m.m);
    EXPECT_EQ(g_MatrixSetID, before + 1);
    EXPECT_EQ(fakegl::Calls({"DrawArrays", "FrontFace"}),
              (Log{Call("DrawArrays", zgl::TRIANGLES, 0, 3), Call("FrontFace", zgl::CCW)}));

    // Nothing before the device is up.
    g_GraphicsInitialised = false;
    Graphics::SetMatrix(eMatrix_World, m.m);
    Graphics::SetMatrices(m.m, m.m, m.m);
    EXPECT_EQ(g_MatrixSetID, before + 1);
    g_GraphicsInitialised = true;
}

TEST_F(TransformTest, TheAppliedUserShaderGetsEveryMatrixChange)
{
    const int index = Shader_Add("void main() {}\n", "uniform mat4 hv_Matrices[5];\nvoid main() {}\n", nullptr,
                                 nullptr, 0, nullptr);
    Shader record{};
    record.m_CompiledShaderIndex = index;
    // The record lives on this test's stack, so the global pointer is cleared again before it goes
    // out of scope.
    g_ActiveUserShader = &record;
    fakegl::ClearLog();
    GR_3D_Transform_Set_Scaling(2, 2, 2);
    g_ActiveUserShader = nullptr;
    const GLSLShader* s = Shader_Get(index);
    // All five matrices go out in one call, untransposed, to the location of hv_Matrices in the
    // shader's own program.
    EXPECT_EQ(fakegl::Calls({"UseProgram", "UniformMatrix4fv"}),
              (Log{Call("UseProgram", s->m_Program),
                   Call("UniformMatrix4fv", s->m_BuiltinUniforms[eBU_Matrices], 5, 0, 1.0f)}));
}

TEST_F(TransformTest, AddedTransformsApplyAfterTheCurrentOne)
{
    // The rotation takes (1, 0) to (0, -1), and the translation then gives (10, -1). In the
    // opposite order the point would end at (0, -11).
    GR_3D_Transform_Set_Rotation_Z(90);
    GR_3D_Transform_Add_Translation(10, 0, 0);
    float x = 1, y = 0, z = 0;
    GR_3D_TransformVertex(x, y, z);
    EXPECT_NEAR(x, 10.0f, 1e-5f);
    EXPECT_NEAR(y, -1.0f, 1e-5f);

    GR_3D_Transform_Set_Translation(10, 0, 0);
    // x is moved and then scaled, (1 + 10) * 2 = 22; scaling first would give 12.
    GR_3D_Transform_Add_Scaling(2, 3, 4);
    x = 1, y = 1, z = 1;
    GR_3D_TransformVertex(x, y, z);
    EXPECT_EQ(x, 22.0f);
    EXPECT_EQ(y, 3.0f);
    EXPECT_EQ(z, 4.0f);

    // About an axis, the angle turns the way the single-axis rotations do.
    GR_3D_Transform_Set_Rotation_Axis(0, 0, 3, 90);
    const ztMatrix axis = Get(eMatrix_World);
    GR_3D_Transform_Set_Rotation_Z(90);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(axis.m[i], Get(eMatrix_World).m[i], 1e-6f);
}

TEST_F(TransformTest, TheStackHoldsFiftyOneWorlds)
{
    // Each world carries its index as its x translation, so element 12 tells which one came back.
    for (int i = 0; i < 51; ++i) {
        GR_3D_Transform_Set_Translation(float(i), 0, 0);
        EXPECT_TRUE(GR_3D_Transform_Stack_Push()) << i;
    }
    // The 52nd push is refused and leaves the top index at 50.
    GR_3D_Transform_Set_Translation(99, 0, 0);
    EXPECT_FALSE(GR_3D_Transform_Stack_Push());
    EXPECT_EQ(mstacktop, 50);

    // Top copies the saved world without removing it, so the first pop below returns 50 again.
    EXPECT_TRUE(GR_3D_Transform_Stack_Top());
    EXPECT_EQ(Get(eMatrix_World).m[12], 50.0f);
    for (int i = 50; i >= 0; --i) {
        EXPECT_TRUE(GR_3D_Transform_Stack_Pop());
        EXPECT_EQ(Get(eMatrix_World).m[12], float(i));
    }
    EXPECT_TRUE(GR_3D_Transform_Stack_Empty());
    // On an empty stack every operation fails and the current world, 0 from the last pop, stays in
    // place.
    EXPECT_FALSE(GR_3D_Transform_Stack_Pop());
    EXPECT_FALSE(GR_3D_Transform_Stack_Top());
    EXPECT_FALSE(GR_3D_Transform_Stack_Discard());
    EXPECT_EQ(Get(eMatrix_World).m[12], 0.0f);

    GR_3D_Transform_Stack_Push();
    GR_3D_Transform_Set_Translation(5, 0, 0);
    // Discard drops the saved world without restoring it, so the translation by 5 remains.
    EXPECT_TRUE(GR_3D_Transform_Stack_Discard());
    EXPECT_EQ(Get(eMatrix_World).m[12], 5.0f);
}

TEST_F(TransformTest, ProjectionsRecordTheirKindAndFlipOnASurface)
{
    GR_3D_Projection_Ortho(0, 0, 640, 480, 0);
    EXPECT_TRUE(g_ProjIsOrtho);
    EXPECT_EQ(g_ProjNear, 1.0f);
    EXPECT_EQ(g_ProjFar, 32000.0f);
    EXPECT_TRUE(CSprite::ms_ignoreCull);
    // The window's 2D projection turns y downwards.
    EXPECT_LT(Get(eMatrix_Projection).m[5], 0.0f);
    float x = 0, y = 0, z = 0;
    const ztMatrix wvp = Get(eMatrix_WorldViewProjection);
    // Elements 12 and 13 of the full product are where the origin lands; (-1, 1) is the top-left
    // corner of clip space.
    x = wvp.m[12], y = wvp.m[13];
    EXPECT_NEAR(x, -1.0f, 1e-5f);   // the room's top-left corner
    EXPECT_NEAR(y, 1.0f, 1e-5f);
    (void)z;

    GR_3D_Projection_Perspective(0, 0, 200, 100, 0);
    EXPECT_FALSE(g_ProjIsOrtho);
    EXPECT_FALSE(CSprite::ms_ignoreCull);
    const float windowRatio = Get(eMatrix_Projection).m[5];
    // With this value the projection's y scale changes sign and keeps its size; 1 is put back for
    // the window.
    g_RenderTargetActive = -1;
    GR_3D_Projection_Perspective(0, 0, 200, 100, 0);
    EXPECT_EQ(Get(eMatrix_Projection).m[5], -windowRatio);
    g_RenderTargetActive = 1;

    GR_3D_Projection_LookAt_Ext(0, 0, -10, 0, 0, 0, 0, 1, 0, 60, 4.0f / 3.0f, 2, 200);
    EXPECT_FALSE(g_ProjIsOrtho);
    EXPECT_EQ(g_ProjNear, 2.0f);
    EXPECT_EQ(g_ProjFar, 200.0f);
}

TEST_F(TransformTest, TheFrustumIsRebuiltOnlyAfterTheViewOrProjectionChanged)
{
    Graphics::GetViewFrustum();
    EXPECT_FALSE(Graphics::m_ViewFrustumDirty);
    // The frustum depends on view and projection only, so a new world leaves it valid.
    GR_3D_Transform_Set_Translation(1, 1, 1);
    EXPECT_FALSE(Graphics::m_ViewFrustumDirty);
    GR_3D_Projection_Ortho(0, 0, 100, 100, 0);
    EXPECT_TRUE(Graphics::m_ViewFrustumDirty);
    const ztFrustum& f = Graphics::GetViewFrustum();
    EXPECT_FALSE(Graphics::m_ViewFrustumDirty);
    EXPECT_TRUE(f.IntersectsSphere({50, 50, 0}, 1));
    // The sphere reaches x = -49 at most, well left of the view that starts at 0.
    EXPECT_FALSE(f.IntersectsSphere({-50, 50, 0}, 1));
}

TEST_F(TransformTest, EnablingLightsCountsThemByType)
{
    GR_3D_Light_Define_Direction(0, 0, 1, 0, 0xFFFFFF);
    // Light 11 wraps around the eight slots, 11 - 8 = 3. The range of 0 is raised to 0.001, and
    // the colour's lowest byte is red.
    GR_3D_Light_Define_Point(11, 1, 2, 3, 0, 0x0000FF);   // slot 3
    EXPECT_EQ(g_LightTypes[3], 1);
    EXPECT_FLOAT_EQ(g_LightRange[3], 0.001f);
    EXPECT_FLOAT_EQ(g_LightColour[3][0], 1.0f);
    EXPECT_FLOAT_EQ(g_LightPos[3][3], 1.0f);
    GR_3D_Light_Enable(0, true);
    GR_3D_Light_Enable(3, true);
    EXPECT_EQ(g_HighestUsedLight, 3);
    EXPECT_EQ(g_NumUsedDirectionalLights, 1);
    EXPECT_EQ(g_NumUsedPointLights, 1);
    // The larger of the two counts, not their sum, which would be 2.
    EXPECT_EQ(g_MaxUsedLights, 1);
    GR_3D_Light_Enable(3, false);
    // With light 3 off, the highest used index falls back to the next enabled light, 0.
    EXPECT_EQ(g_HighestUsedLight, 0);
    EXPECT_EQ(g_NumUsedPointLights, 0);

    // Off the programmable pipeline only the colour is kept.
    g_UsingGL2 = 0;
    GR_3D_Light_Define_Direction(3, 1, 0, 0, 0x00FF00);
    GR_3D_Light_Enable(3, true);
    g_UsingGL2 = 1;
    // The type is still that of the earlier point light, and bit 3 of the flags stays clear
    // because enabling had no effect.
    EXPECT_EQ(g_LightTypes[3], 1);
    EXPECT_FLOAT_EQ(g_LightColour[3][1], 1.0f);
    EXPECT_EQ(g_LightFlags & 8, 0);

    // Red comes from the low byte, 0xFF, and blue from the high byte, 0x80 = 128; alpha is set to
    // 1.
    GR_3D_Set_Ambient(0x8040FF);
    EXPECT_FLOAT_EQ(g_LightAmbient[0], 1.0f);
    EXPECT_FLOAT_EQ(g_LightAmbient[2], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(g_LightAmbient[3], 1.0f);
}

}  // namespace
