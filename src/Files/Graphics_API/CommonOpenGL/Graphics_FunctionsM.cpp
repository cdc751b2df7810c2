// Translation of render and sampler states into OpenGL calls and into the
// globals the built-in shaders read.
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"

bool g_ZEnable = false;
bool g_AlphaTestEnable = false;
uint32_t g_AlphaRef = 0;
uint32_t g_CullMode = 0;
bool g_FogState = false;
float g_FogCol[4] = {0.0f, 0.0f, 0.0f, 1.0f};
float g_FogStart = 0.0f;
float g_FogEnd = 1.0f;
bool g_LightingEnable = false;
// Bits 0 to 3 stand for red, green, blue and alpha, so 15 writes all four channels.
uint32_t g_ColourWriteEnable = 15;
// The value 1 falls to the default of ConvertStencilOp, KEEP, so the stencil buffer stays as it is
// until other operations are set.
uint32_t g_StencilFail = 1, g_StencilZFail = 1, g_StencilPass = 1;
// ConvertComparison turns 8 into ALWAYS, so the stencil test passes until another function is set.
uint32_t g_StencilFunc = 8, g_StencilRef = 0, g_StencilMask = 0xFFFFFFFF;

int32_t g_TextureFilterMag[MAX_TEXTURE_STAGES] = {1, 1, 1, 1, 1, 1, 1, 1};
int32_t g_TextureFilterMin[MAX_TEXTURE_STAGES] = {1, 1, 1, 1, 1, 1, 1, 1};
int32_t g_TextureWrapModeU[MAX_TEXTURE_STAGES] = {1, 1, 1, 1, 1, 1, 1, 1};
int32_t g_TextureWrapModeV[MAX_TEXTURE_STAGES] = {1, 1, 1, 1, 1, 1, 1, 1};
int32_t g_TextureFilterMip[MAX_TEXTURE_STAGES] = {1, 1, 1, 1, 1, 1, 1, 1};
float g_TextureMinMip[MAX_TEXTURE_STAGES] = {};
float g_TextureMaxMip[MAX_TEXTURE_STAGES] = {16, 16, 16, 16, 16, 16, 16, 16};
float g_TextureMipBias[MAX_TEXTURE_STAGES] = {};
int32_t g_TextureMaxAniso[MAX_TEXTURE_STAGES] = {16, 16, 16, 16, 16, 16, 16, 16};

namespace {

// The blend factors as last sent: colour and alpha always go together.
uint32_t g_BlendSrc = 5, g_BlendDest = 6, g_BlendSrcAlpha = 5, g_BlendDestAlpha = 6;

// OpenGL takes source and destination factors in one call, so a change to one is sent along with
// the cached others. The caller must store the new value first.
void SendBlendFactors()
{
    // Without the separate call there is one pair of factors for all channels, and the colour pair
    // serves alpha as well.
    if (g_UsingGL2 == 1)
        gl.BlendFuncSeparate(ConvertBlend(g_BlendSrc), ConvertBlend(g_BlendDest), ConvertBlendAlpha(g_BlendSrcAlpha),
                             ConvertBlendAlpha(g_BlendDestAlpha));
    else
        gl.BlendFunc(ConvertBlend(g_BlendSrc), ConvertBlend(g_BlendDest));
}

// One call sets the operations for stencil failure, depth failure and pass, so all three are kept
// and sent again whenever one changes.
void SendStencilOps()
{
    gl.StencilOp(ConvertStencilOp(g_StencilFail), ConvertStencilOp(g_StencilZFail), ConvertStencilOp(g_StencilPass));
}

void SendStencilFunc()
{
    // This mask is applied to the reference and the stored value before they are compared. It does
    // not limit writes; eRS_StencilWriteMask does that.
    gl.StencilFunc(ConvertComparison(g_StencilFunc), int32_t(g_StencilRef), g_StencilMask);
}

void EnableIf(uint32_t cap, bool on) { on ? gl.Enable(cap) : gl.Disable(cap); }

}  // namespace

// The state value indexes the table: 5 gives SRC_ALPHA and 6 gives ONE_MINUS_SRC_ALPHA, the
// starting pair, which is ordinary transparency. 0 and anything from 12 up give ZERO.
uint32_t ConvertBlend(uint32_t v)
{
    static constexpr uint32_t kFactors[12] = {
        zgl::ZERO, zgl::ZERO, zgl::ONE, zgl::SRC_COLOR, zgl::ONE_MINUS_SRC_COLOR, zgl::SRC_ALPHA,
        zgl::ONE_MINUS_SRC_ALPHA, zgl::DST_ALPHA, zgl::ONE_MINUS_DST_ALPHA, zgl::DST_COLOR,
        zgl::ONE_MINUS_DST_COLOR, zgl::SRC_ALPHA_SATURATE,
    };
    return v < 12 ? kFactors[v] : zgl::ZERO;
}

uint32_t ConvertBlendAlpha(uint32_t v)
{
    // The colour factors have no place in the alpha channel; they read its alpha counterpart.
    static constexpr uint32_t kFactors[12] = {
        zgl::ZERO, zgl::ZERO, zgl::ONE, zgl::SRC_ALPHA, zgl::ONE_MINUS_SRC_ALPHA, zgl::SRC_ALPHA,
        zgl::ONE_MINUS_SRC_ALPHA, zgl::DST_ALPHA, zgl::ONE_MINUS_DST_ALPHA, zgl::DST_ALPHA,
        zgl::ONE_MINUS_DST_ALPHA, zgl::SRC_ALPHA_SATURATE,
    };
    return v < 12 ? kFactors[v] : zgl::ZERO;
}

// The OpenGL comparisons are numbered in a row from NEVER, so 1 gives NEVER and 4 gives NEVER + 3,
// which is LEQUAL. 0, 8 and larger values give ALWAYS.
uint32_t ConvertComparison(uint32_t v) { return v >= 1 && v <= 7 ? zgl::NEVER + v - 1 : zgl::ALWAYS; }

uint32_t ConvertStencilOp(uint32_t v)
{
    switch (v) {
    case 2: return zgl::ZERO;
    case 3: return zgl::REPLACE;
    case 4: return zgl::INCR;
    case 5: return zgl::DECR;
    case 6: return zgl::INVERT;
    // The plain increment and decrement beside the clamped 4 and 5 wrap.
    case 7: return zgl::INCR_WRAP;
    case 8: return zgl::DECR_WRAP;
    default: return zgl::KEEP;
    }
}

// The result is a winding for FrontFace, not a face to cull. Mode 1 gives CCW on the window and CW
// on a surface. Modes other than 1 and 2 give 0, but SetRenderState disables culling for them
// without calling this.
uint32_t ConvertCull(uint32_t mode)
{
    // A surface's projection is flipped vertically, which reverses every
    // winding on screen; swapping the front face keeps the same triangles culled.
    const bool onWindow = g_RenderTargetActive >= 0;
    switch (mode) {
    case 1: return onWindow ? zgl::CCW : zgl::CW;
    case 2: return onWindow ? zgl::CW : zgl::CCW;
    default: return 0;
    }
}

float ConvertFogMode(uint32_t v) { return v == 0 ? 0.0f : 9729.0f; }

// Some states go to OpenGL at once, while others, such as alpha test, fog and lighting, only land
// in globals. Where a sending helper is used, the global is written first because the helper reads
// it.
void Graphics::SetRenderState(eRenderState s, uint32_t v)
{
    switch (s) {
    case eRS_ZEnable:
        g_ZEnable = v != 0;
        EnableIf(zgl::DEPTH_TEST, g_ZEnable);
        break;
    case eRS_ZWriteEnable: gl.DepthMask(v != 0 ? zgl::TRUE_ : zgl::FALSE_); break;
    case eRS_AlphaTestEnable: g_AlphaTestEnable = v != 0; break;
    case eRS_SrcBlend:
        g_BlendSrc = v;
        SendBlendFactors();
        break;
    case eRS_DestBlend:
        g_BlendDest = v;
        SendBlendFactors();
        break;
    case eRS_SrcBlendAlpha:
        g_BlendSrcAlpha = v;
        // The alpha factor is sent only where it has a place of its own; otherwise it is just kept
        // and the colour pair stays in force.
        if (g_UsingGL2 == 1) SendBlendFactors();
        break;
    case eRS_DestBlendAlpha:
        g_BlendDestAlpha = v;
        if (g_UsingGL2 == 1) SendBlendFactors();
        break;
    case eRS_CullMode:
        // The raw mode is kept because SetMatrix and SetMatrices pass it in again after a
        // projection change, when the front winding may have to be swapped.
        g_CullMode = v;
        if (v == 1 || v == 2) {
            gl.Enable(zgl::CULL_FACE);
            gl.FrontFace(ConvertCull(v));
        } else {
            gl.Disable(zgl::CULL_FACE);
        }
        break;
    case eRS_ZFunc: gl.DepthFunc(ConvertComparison(v)); break;
    case eRS_AlphaRef: g_AlphaRef = v; break;
    case eRS_AlphaBlendEnable: EnableIf(zgl::BLEND, v != 0); break;
    case eRS_FogEnable: g_FogState = v != 0; break;
    case eRS_FogColor:
        // The lowest byte is red: 0x00FF8000 gives red 0, green 128 / 255 or about 0.502, and blue
        // 1. The top byte is ignored and alpha is set to 1.
        g_FogCol[0] = float(v & 0xFF) / 255.0f;
        g_FogCol[1] = float(v >> 8 & 0xFF) / 255.0f;
        g_FogCol[2] = float(v >> 16 & 0xFF) / 255.0f;
        g_FogCol[3] = 1.0f;
        break;
    case eRS_FogStart: g_FogStart = StateBitsFloat(v); break;
    case eRS_FogEnd: g_FogEnd = StateBitsFloat(v); break;
    case eRS_Lighting: g_LightingEnable = v != 0; break;
    case eRS_ColorWriteEnable:
        g_ColourWriteEnable = v;
        // A value of 7 writes the three colours and leaves the target's stored alpha unchanged.
        gl.ColorMask(v & 1 ? zgl::TRUE_ : zgl::FALSE_, v & 2 ? zgl::TRUE_ : zgl::FALSE_,
                     v & 4 ? zgl::TRUE_ : zgl::FALSE_, v & 8 ? zgl::TRUE_ : zgl::FALSE_);
        break;
    case eRS_StencilEnable: EnableIf(zgl::STENCIL_TEST, v != 0); break;
    case eRS_StencilFail:
        g_StencilFail = v;
        SendStencilOps();
        break;
    case eRS_StencilZFail:
        g_StencilZFail = v;
        SendStencilOps();
        break;
    case eRS_StencilPass:
        g_StencilPass = v;
        SendStencilOps();
        break;
    case eRS_StencilFunc:
        g_StencilFunc = v;
        SendStencilFunc();
        break;
    case eRS_StencilRef:
        g_StencilRef = v;
        SendStencilFunc();
        break;
    case eRS_StencilMask:
        g_StencilMask = v;
        SendStencilFunc();
        break;
    case eRS_StencilWriteMask: gl.StencilMask(v); break;
    default: break;  // recorded only
    }
}

void Graphics::SetSamplerState(int stage, eSamplerState s, uint32_t v)
{
    // The unsigned cast turns a negative stage into a huge number, so one comparison rejects both
    // ends before the arrays are indexed.
    if (unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES)) return;
    switch (s) {
    case eSamp_MagFilter: g_TextureFilterMag[stage] = int32_t(v); break;
    case eSamp_MinFilter: g_TextureFilterMin[stage] = int32_t(v); break;
    case eSamp_AddressU: g_TextureWrapModeU[stage] = int32_t(v); break;
    case eSamp_AddressV: g_TextureWrapModeV[stage] = int32_t(v); break;
    case eSamp_MipFilter: g_TextureFilterMip[stage] = int32_t(v); break;
    case eSamp_MinMip: g_TextureMinMip[stage] = StateBitsFloat(v); break;
    case eSamp_MaxMip: g_TextureMaxMip[stage] = StateBitsFloat(v); break;
    case eSamp_MipBias: g_TextureMipBias[stage] = StateBitsFloat(v); break;
    case eSamp_MaxAniso: g_TextureMaxAniso[stage] = int32_t(v); break;
    default: break;  // the mip mode is read from the cache by the texture upload
    }
    // These two steps come after the arrays are written, so the update works from the new values.
    // They also run for a state that the switch does not store.
    ++g_TexParamUpdateID;
    UpdateCurrentTextureSettings(stage);
}

void Graphics::SetRenderStateEx(int s, uint32_t v) { SetRenderState(eRenderState(s), v); }
void Graphics::SetSamplerStateEx(int, int, uint32_t) {}
void Graphics::ResetBlends() {}
void Graphics::PushRenderStates() {}
void Graphics::PopRenderStates() {}
int Graphics::FogType() { return 1; }
void Graphics::_SetFogDistances() {}
