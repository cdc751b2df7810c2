/*
 * Checks how requested render and sampler states travel from g_States to OpenGL. A setter only
 * records a request, which the getters return at once; Flush then passes on what differs, either
 * as calls that land in the fake's log or as values in the globals read by the shaders and texture
 * code. Tests of the GR_D3D functions therefore read requests back without flushing, while tests
 * of the translation flush first and then look at the log or the globals. The rest cover the save
 * stack, the forced resend, writing to a buffer and start-up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "graphics/renderer_fixture.h"

namespace {

using fakegl::Call;
using fakegl::g_fake;
using Log = std::vector<std::string>;

using RenderStateTest = RendererTest;

TEST_F(RenderStateTest, FlushSendsOnlyWhatDiffersInAscendingOrder)
{
    // The stencil mask is requested before depth testing, yet the log below shows depth testing
    // first: the order of sending follows the state numbers, not the order of the requests.
    g_States.SetRenderState(eRS_StencilWriteMask, 0x0F);
    g_States.SetRenderState(eRS_ZEnable, 1);
    g_States.SetSamplerState(1, eSamp_AddressU, 0);
    g_States.SetRenderState(eRS_ZFunc, 4);   // already so: no change
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);   // changed back
    EXPECT_NE(g_States.m_AnyDirty, 0u);
    g_States.Flush();
    EXPECT_EQ(g_fake.log, (Log{Call("Enable", zgl::DEPTH_TEST), Call("StencilMask", 0x0F)}));
    // Sampler states make no OpenGL call in the flush; they are written to a global array indexed
    // by stage.
    EXPECT_EQ(g_TextureWrapModeU[1], 0);
    EXPECT_EQ(g_States.m_AnyDirty, 0u);
    EXPECT_EQ(g_States.GetCurrentSamplerState(1, eSamp_AddressU), 0u);

    fakegl::ClearLog();
    // The first flush made the requests current, so a second one has nothing left to send.
    g_States.Flush();
    EXPECT_TRUE(g_fake.log.empty());
}

TEST_F(RenderStateTest, EachStateTranslatesToItsOpenGLCalls)
{
    struct Case {
        eRenderState state;
        uint32_t value;
        Log calls;
    };
    // The four blend factors share one OpenGL call, so changing one state sends the other three
    // again at their defaults. The stencil function, reference and mask are grouped in the same
    // way, as are the three stencil operations.
    const uint32_t kBlendDefaults[] = {zgl::SRC_ALPHA, zgl::ONE_MINUS_SRC_ALPHA};
    // Out-of-range values are covered too: depth functions 0 and 8 become ALWAYS, and stencil
    // operation 9 becomes KEEP. A colour mask of 5 has bits 0 and 2 set, so it writes red and blue
    // only. An empty list means that the state changes without any OpenGL call.
    const Case kCases[] = {
        {eRS_ZEnable, 1, {Call("Enable", zgl::DEPTH_TEST)}},
        {eRS_ZWriteEnable, 0, {Call("DepthMask", 0)}},
        {eRS_ZFunc, 2, {Call("DepthFunc", zgl::LESS)}},
        {eRS_ZFunc, 0, {Call("DepthFunc", zgl::ALWAYS)}},
        {eRS_ZFunc, 8, {Call("DepthFunc", zgl::ALWAYS)}},
        {eRS_AlphaBlendEnable, 0, {Call("Disable", zgl::BLEND)}},
        {eRS_SrcBlend, 2,
         {Call("BlendFuncSeparate", zgl::ONE, kBlendDefaults[1], kBlendDefaults[0], kBlendDefaults[1])}},
        {eRS_DestBlend, 10,
         {Call("BlendFuncSeparate", kBlendDefaults[0], zgl::ONE_MINUS_DST_COLOR, kBlendDefaults[0],
               kBlendDefaults[1])}},
        {eRS_SrcBlendAlpha, 3,
         {Call("BlendFuncSeparate", kBlendDefaults[0], kBlendDefaults[1], zgl::SRC_ALPHA, kBlendDefaults[1])}},
        {eRS_DestBlendAlpha, 12,
         {Call("BlendFuncSeparate", kBlendDefaults[0], kBlendDefaults[1], kBlendDefaults[0], zgl::ZERO)}},
        {eRS_CullMode, 1, {Call("Enable", zgl::CULL_FACE), Call("FrontFace", zgl::CCW)}},
        {eRS_CullMode, 2, {Call("Enable", zgl::CULL_FACE), Call("FrontFace", zgl::CW)}},
        {eRS_ColorWriteEnable, 5, {Call("ColorMask", 1, 0, 1, 0)}},
        {eRS_StencilEnable, 1, {Call("Enable", zgl::STENCIL_TEST)}},
        {eRS_StencilPass, 7, {Call("StencilOp", zgl::KEEP, zgl::KEEP, zgl::INCR_WRAP)}},
        {eRS_StencilFail, 8, {Call("StencilOp", zgl::DECR_WRAP, zgl::KEEP, zgl::KEEP)}},
        {eRS_StencilZFail, 4, {Call("StencilOp", zgl::KEEP, zgl::INCR, zgl::KEEP)}},
        {eRS_StencilPass, 9, {Call("StencilOp", zgl::KEEP, zgl::KEEP, zgl::KEEP)}},
        {eRS_StencilFunc, 3, {Call("StencilFunc", zgl::EQUAL, 0, 0xFFFFFFFFu)}},
        {eRS_StencilRef, 7, {Call("StencilFunc", zgl::ALWAYS, 7, 0xFFFFFFFFu)}},
        {eRS_StencilMask, 0xF0, {Call("StencilFunc", zgl::ALWAYS, 0, 0xF0)}},
        {eRS_StencilWriteMask, 3, {Call("StencilMask", 3)}},
        {eRS_AlphaFunc, 3, {}},
        {eRS_FogMode, 3, {}},
        {eRS_SeparateAlphaBlendEnable, 1, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " = " << c.value);
        // Each case starts from flushed defaults and an empty log, so that only its own state
        // differs and calls from the case before cannot leak in.
        g_States.Reset();
        g_States.Flush();
        fakegl::ClearLog();
        g_States.SetRenderState(c.state, c.value);
        g_States.Flush();
        EXPECT_EQ(g_fake.log, c.calls);
    }
}

TEST_F(RenderStateTest, ShaderStatesLandInTheirGlobals)
{
    g_States.SetRenderState(eRS_AlphaTestEnable, 1);
    g_States.SetRenderState(eRS_AlphaRef, 128);
    g_States.SetRenderState(eRS_FogEnable, 1);
    g_States.SetRenderState(eRS_FogColor, 0x00FF8000);   // blue 255, green 128, red 0
    // States are stored as 32-bit integers, so a float travels as its bit pattern and is turned
    // back at the flush.
    g_States.SetRenderState(eRS_FogStart, FloatStateBits(10.0f));
    g_States.SetRenderState(eRS_FogEnd, FloatStateBits(20.0f));
    g_States.SetRenderState(eRS_Lighting, 1);
    // Nothing reaches the shaders before the flush.
    EXPECT_FALSE(g_FogState);
    g_States.Flush();
    EXPECT_TRUE(g_AlphaTestEnable);
    EXPECT_EQ(g_AlphaRef, 128u);
    EXPECT_TRUE(g_FogState);
    EXPECT_FLOAT_EQ(g_FogCol[0], 0.0f);
    EXPECT_FLOAT_EQ(g_FogCol[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(g_FogCol[2], 1.0f);
    // Alpha comes out as 1 although the top byte of the requested colour is 0.
    EXPECT_FLOAT_EQ(g_FogCol[3], 1.0f);
    EXPECT_FLOAT_EQ(g_FogStart, 10.0f);
    EXPECT_FLOAT_EQ(g_FogEnd, 20.0f);
    EXPECT_TRUE(g_LightingEnable);
}

TEST_F(RenderStateTest, CullingOnASurfaceSwapsTheFrontFace)
{
    struct Case {
        int target;
        uint32_t mode;
        // With 1, mode 1 gives CCW and mode 2 gives CW; with -1 the two trade places.
        uint32_t front;
    } const kCases[] = {{1, 1, zgl::CCW}, {1, 2, zgl::CW}, {-1, 1, zgl::CW}, {-1, 2, zgl::CCW}};
    for (const Case& c : kCases) {
        g_RenderTargetActive = c.target;
        EXPECT_EQ(ConvertCull(c.mode), c.front);
    }
    g_RenderTargetActive = 1;
    // Mode 0 has no winding, so the result is 0 rather than an OpenGL constant.
    EXPECT_EQ(ConvertCull(0), 0u);
}

TEST_F(RenderStateTest, BlendModesSetColourAndAlphaFactors)
{
    struct Case {
        int mode;
        uint32_t src, dst;
    } const kCases[] = {{0, 5, 6}, {1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {7, 5, 6}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        GR_D3D_Set_Blend(c.mode);
        EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlend), c.src);
        EXPECT_EQ(g_States.GetRenderState(eRS_SrcBlendAlpha), c.src);
        EXPECT_EQ(g_States.GetRenderState(eRS_DestBlend), c.dst);
        EXPECT_EQ(g_States.GetRenderState(eRS_DestBlendAlpha), c.dst);
    }
}

TEST_F(RenderStateTest, DrawingOptionsRequestTheirStates)
{
    GR_D3D_Set_Fog(true, 0x123456, 5, 50);
    EXPECT_EQ(g_States.GetRenderState(eRS_FogEnable), 1u);
    EXPECT_EQ(g_States.GetRenderState(eRS_FogMode), 3u);
    // The colour is passed without alpha and stored with its top byte set to 0xFF.
    EXPECT_EQ(g_States.GetRenderState(eRS_FogColor), 0xFF123456u);
    EXPECT_EQ(StateBitsFloat(g_States.GetRenderState(eRS_FogStart)), 5.0f);
    EXPECT_EQ(StateBitsFloat(g_States.GetRenderState(eRS_FogEnd)), 50.0f);
    GR_D3D_Set_Fog(false, 0, 0, 0);
    EXPECT_EQ(g_States.GetRenderState(eRS_FogEnable), 0u);
    // Turning fog off clears the enable state but leaves the mode at 3.
    EXPECT_EQ(g_States.GetRenderState(eRS_FogMode), 3u);

    GR_D3D_Set_Culling(true);
    EXPECT_EQ(g_States.GetRenderState(eRS_CullMode), 2u);
    GR_D3D_Set_Shading(false);
    EXPECT_EQ(g_States.GetRenderState(eRS_ShadeMode), 1u);
    GR_D3D_Set_Alpha_Test_Ref(99);
    EXPECT_EQ(GR_D3D_Get_Alpha_Test_Ref(), 99u);

    GR_D3D_Set_Texture_Interpolation(false);
    EXPECT_FALSE(GR_D3D_Get_Texture_Interpolation());
    // The call without a stage number reaches the last stage, 7, as well; the _Ext form below sets
    // a single stage.
    EXPECT_EQ(g_States.GetSamplerState(7, eSamp_MinFilter), 0u);
    GR_D3D_Set_Texture_Interpolation_Ext(3, true);
    EXPECT_EQ(g_States.GetSamplerState(3, eSamp_MagFilter), 1u);

    GR_D3D_Set_Texture_Repeat(true);
    EXPECT_TRUE(GR_D3D_Get_Texture_Repeat());
    EXPECT_EQ(g_States.GetSamplerState(7, eSamp_AddressV), 0u);
    GR_D3D_Set_Texture_Repeat_Ext(2, false);
    EXPECT_FALSE(GR_D3D_Get_Texture_Repeat_Ext(2));
    EXPECT_TRUE(GR_D3D_Get_Texture_Repeat_Ext(1));
    // Stage 8 does not exist.
    GR_D3D_Set_Texture_Repeat_Ext(8, false);
    // For a real stage an address mode of 0 means repeat, as checked above for stage 7. Stage 8
    // also reads as 0, yet the repeat getter must answer false, so it has to test the range rather
    // than trust the value.
    EXPECT_FALSE(GR_D3D_Get_Texture_Repeat_Ext(8));
    EXPECT_EQ(g_States.GetSamplerState(8, eSamp_AddressU), 0u);
}

TEST_F(RenderStateTest, TheStackHoldsThirtyOneSavesAndSaysWhenItOverflowsOrUnderflows)
{
    testing::internal::CaptureStdout();
    // Each save stores its own number, so the value that comes back tells which entry was
    // restored.
    for (uint32_t i = 1; i <= 32; ++i) {
        g_States.SetRenderState(eRS_AlphaRef, i);
        g_States.SaveStates();
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("GPU state stack has run out of space"), std::string::npos);
    EXPECT_EQ(g_States.m_StackDepth, 31);
    EXPECT_EQ(g_States.PeekPrevState(eRS_AlphaRef), 31u);

    // The 32nd save took the top entry; the first restore brings back the 31st.
    g_States.RestoreStates();
    EXPECT_EQ(g_States.GetRenderState(eRS_AlphaRef), 31u);
    testing::internal::CaptureStdout();
    // These thirty restores bring back 30 down to 1. With the one above that makes 31, which
    // empties the stack without a message.
    for (int i = 2; i <= 31; ++i) g_States.RestoreStates();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_States.GetRenderState(eRS_AlphaRef), 1u);

    g_States.SetRenderState(eRS_AlphaRef, 77);
    testing::internal::CaptureStdout();
    // Restoring from an empty stack prints a message but still applies the bottom entry again, so
    // 77 is replaced by 1. Peeking at an empty stack returns 0 instead.
    g_States.RestoreStates();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Attempting to drop below bottom of GPU state stack"), std::string::npos);
    EXPECT_EQ(g_States.m_StackDepth, 0);
    EXPECT_EQ(g_States.GetRenderState(eRS_AlphaRef), 1u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(g_States.PeekPrevState(eRS_AlphaRef), 0u);
    EXPECT_EQ(g_States.PeekPrevSamplerState(0, eSamp_MagFilter), 0u);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read"),
              std::string::npos);
    EXPECT_NE(out.find("RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read"),
              std::string::npos);
}

TEST_F(RenderStateTest, SamplerStatesReachTheirStageArraysAndAdvanceTheUpdateCounter)
{
    const int32_t before = g_TexParamUpdateID;
    g_States.SetSamplerState(4, eSamp_MipBias, FloatStateBits(-1.5f));
    g_States.SetSamplerState(4, eSamp_MaxAniso, 8);
    g_States.SetSamplerState(4, eSamp_MipEnable, 0);
    g_States.SetSamplerState(9, eSamp_MagFilter, 0);    // no such stage
    g_States.SetSamplerState(0, eSamplerState(10), 0);  // no such state
    g_States.Flush();
    EXPECT_EQ(g_TextureMipBias[4], -1.5f);
    EXPECT_EQ(g_TextureMaxAniso[4], 8);
    // Only the three valid requests count; the missing stage and the missing state are dropped by
    // the setter.
    EXPECT_EQ(g_TexParamUpdateID, before + 3);
    EXPECT_EQ(g_States.GetSamplerState(9, eSamp_MagFilter), 0u);
    EXPECT_EQ(g_States.GetRenderState(eRenderState(36)), 0u);
}

TEST_F(RenderStateTest, ForceResendsEveryState)
{
    const int32_t before = g_TexParamUpdateID;
    g_States.Force();
    // Render states go first, in ascending order, then all 80 sampler states.
    EXPECT_EQ(fakegl::Calls({"Disable", "Enable"}).front(), Call("Disable", zgl::DEPTH_TEST));
    // Nothing was changed beforehand, so an ordinary flush would not move the counter; a forced
    // one adds one for each sampler state.
    EXPECT_EQ(g_TexParamUpdateID, before + NUM_SAMPLER_STATES);
    EXPECT_EQ(fakegl::Calls({"StencilMask"}), (Log{Call("StencilMask", 0xFFFFFFFFu)}));
}

TEST_F(RenderStateTest, WriteStatesToBufferWritesRequestedStatesOneToThirtyFive)
{
    Buffer_Standard buffer(256, eBuffer_Format_Fixed, 1);
    g_States.SetRenderState(eRS_ZEnable, 1);
    g_States.SetRenderState(eRS_DestBlendAlpha, 9);
    // No flush comes first, so the buffer receives the requested values, not the ones last sent.
    // State 0 is left out: 35 states of 4 bytes make 140, and word i holds state i + 1.
    EXPECT_EQ(g_States.WriteStatesToBuffer(&buffer), 35);
    EXPECT_EQ(buffer.Tell(), 140);
    uint32_t words[35];
    std::memcpy(words, buffer.GetData(), sizeof(words));
    EXPECT_EQ(words[0], 1u);    // state 1
    EXPECT_EQ(words[2], 2u);    // state 3: smooth shading
    EXPECT_EQ(words[34], 9u);   // state 35
}

TEST_F(RenderStateTest, SettingsInitWaitsForTheDeviceThenSendsEverything)
{
    g_GraphicsInitialised = false;
    g_InterpolatePixels = false;
    GR_D3D_Settings_Init();
    EXPECT_TRUE(g_fake.log.empty());
    // The global already says false, but the setting is not taken over until the device is ready.
    EXPECT_TRUE(GR_D3D_Get_Texture_Interpolation());

    g_GraphicsInitialised = true;
    GR_D3D_Settings_Init();
    EXPECT_FALSE(GR_D3D_Get_Texture_Interpolation());
    EXPECT_EQ(g_TextureFilterMag[5], 0);
    // Initialisation flushes by itself: nothing is left waiting, and the filter array is already
    // filled without a call to Flush here.
    EXPECT_EQ(g_States.m_AnyDirty, 0u);
    EXPECT_FALSE(fakegl::Calls({"Enable"}).empty());
}

}  // namespace
