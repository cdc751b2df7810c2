// The render-state cache: drawing code requests render and sampler states
// here; the cache remembers what OpenGL was last sent, and the vertex batch
// flush sends only what differs. Values are 32-bit words; float states hold
// the float's bit pattern.
#pragma once

#include <cstdint>

class Buffer_Standard;

enum eRenderState : int {
    eRS_None = 0,
    eRS_ZEnable = 1,               // depth test
    eRS_Recorded2 = 2,             // recorded only, as are the other eRS_Recorded states
    eRS_ShadeMode = 3,             // 1 flat, 2 smooth; recorded only
    eRS_ZWriteEnable = 4,
    eRS_AlphaTestEnable = 5,
    eRS_SrcBlend = 6,              // colour factors (blend table)
    eRS_DestBlend = 7,
    eRS_CullMode = 8,              // 0 none, 1 cull clockwise, 2 cull counter-clockwise
    eRS_ZFunc = 9,                 // comparison table
    eRS_AlphaRef = 10,             // 0-255
    eRS_AlphaFunc = 11,            // recorded only: the shaders always test "greater than"
    eRS_AlphaBlendEnable = 12,
    eRS_FogEnable = 13,
    eRS_Recorded14 = 14,
    eRS_FogColor = 15,             // 0x00BBGGRR
    eRS_FogMode = 16,              // recorded only
    eRS_FogStart = 17,             // float
    eRS_FogEnd = 18,               // float
    eRS_Recorded19 = 19,
    eRS_Recorded20 = 20,
    eRS_Lighting = 21,
    eRS_Recorded22 = 22,
    eRS_Recorded23 = 23,
    eRS_ColorWriteEnable = 24,     // bit 0 red, 1 green, 2 blue, 3 alpha
    eRS_StencilEnable = 25,
    eRS_StencilFail = 26,          // stencil operation table
    eRS_StencilZFail = 27,
    eRS_StencilPass = 28,
    eRS_StencilFunc = 29,          // comparison table
    eRS_StencilRef = 30,
    eRS_StencilMask = 31,          // read mask
    eRS_StencilWriteMask = 32,
    eRS_SeparateAlphaBlendEnable = 33,  // recorded only: colour and alpha factors always go apart
    eRS_SrcBlendAlpha = 34,        // alpha factors (alpha blend table)
    eRS_DestBlendAlpha = 35,
    eRS_MAX = 36,
};

enum eSamplerState : int {
    eSamp_MagFilter = 0,   // 1 linear, else nearest
    eSamp_MinFilter = 1,
    eSamp_AddressU = 2,    // 1 clamp to edge, else repeat
    eSamp_AddressV = 3,
    eSamp_MipFilter = 4,   // 2 anisotropic
    eSamp_MinMip = 5,      // float
    eSamp_MaxMip = 6,      // float
    eSamp_MipBias = 7,     // float
    eSamp_MaxAniso = 8,
    eSamp_MipEnable = 9,   // recorded only here; the texture upload reads it
    eSamp_MAX = 10,
};

constexpr int MAX_TEXTURE_STAGES = 8;
constexpr int NUM_SAMPLER_STATES = MAX_TEXTURE_STAGES * eSamp_MAX;
constexpr int RENDER_STATE_STACK_SIZE = 32;

class RenderStateManager {
public:
    RenderStateManager();

    // Requests a state. Setting it back to the value OpenGL already has
    // clears its dirty bit, so a change undone before a flush costs nothing.
    void SetRenderState(eRenderState s, uint32_t v)
    {
        if (unsigned(s) >= unsigned(eRS_MAX) || m_RequestedRS[s] == v) return;
        const uint64_t bit = uint64_t(1) << s;
        m_RenderDirty = v != m_AppliedRS[s] ? m_RenderDirty | bit : m_RenderDirty & ~bit;
        m_RequestedRS[s] = v;
        UpdateAnyDirty();
    }
    // Stages above 7 and states above 9 are ignored.
    void SetSamplerState(int stage, eSamplerState s, uint32_t v)
    {
        if (unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES) || unsigned(s) >= unsigned(eSamp_MAX)) return;
        const int i = stage * eSamp_MAX + s;
        if (m_RequestedSS[i] == v) return;
        const uint64_t bit = uint64_t(1) << (i & 63);
        uint64_t& mask = m_SamplerDirty[i >> 6];
        mask = v != m_AppliedSS[i] ? mask | bit : mask & ~bit;
        m_RequestedSS[i] = v;
        UpdateAnyDirty();
    }

    // Requested values; 0 out of range.
    uint32_t GetRenderState(eRenderState s) const { return unsigned(s) < unsigned(eRS_MAX) ? m_RequestedRS[s] : 0; }
    uint32_t GetSamplerState(int stage, eSamplerState s) const;
    // Value last sent; 0 out of range.
    uint32_t GetCurrentSamplerState(int stage, eSamplerState s) const;

    void SaveStates();
    void RestoreStates();
    uint32_t PeekPrevState(eRenderState s) const;
    uint32_t PeekPrevSamplerState(int stage, eSamplerState s) const;

    // Sends the dirty render states, then the dirty sampler states, each in
    // ascending order, and clears every mask.
    void Flush();
    // Marks everything dirty and flushes.
    void Force();
    // Requested render states 1-35 as 35 words; returns 35.
    int WriteStatesToBuffer(Buffer_Standard* buffer) const;
    // Defaults into both tables, everything dirty.
    void Reset();

    uint64_t m_RenderDirty;
    uint64_t m_SamplerDirty[2];
    uint32_t m_AppliedRS[eRS_MAX];
    uint32_t m_AppliedSS[NUM_SAMPLER_STATES];
    uint32_t m_RequestedRS[eRS_MAX];
    uint32_t m_RequestedSS[NUM_SAMPLER_STATES];
    // Non-zero while anything is dirty; the vertex batcher tests it.
    uint64_t m_AnyDirty;
    uint32_t m_Stack[RENDER_STATE_STACK_SIZE][eRS_MAX + NUM_SAMPLER_STATES];
    int32_t m_StackDepth;

private:
    void UpdateAnyDirty() { m_AnyDirty = m_RenderDirty | uint64_t((m_SamplerDirty[0] | m_SamplerDirty[1]) != 0); }
    void RequestAll(const uint32_t* values);
};

extern RenderStateManager g_States;

// Float states travel as their bit pattern.
inline uint32_t FloatStateBits(float f)
{
    uint32_t u;
    __builtin_memcpy(&u, &f, 4);
    return u;
}
inline float StateBitsFloat(uint32_t u)
{
    float f;
    __builtin_memcpy(&f, &u, 4);
    return f;
}

// --- Translation of one state to OpenGL, past the cache. The values land in
// the globals below as they are sent, so the shaders see a change from the
// next batch on.
namespace Graphics {
void SetRenderState(eRenderState s, uint32_t v);
// Stores the value in the stage's array and lets the texture bound on the
// stage pick it up.
void SetSamplerState(int stage, eSamplerState s, uint32_t v);
void SetRenderStateEx(int s, uint32_t v);
void SetSamplerStateEx(int stage, int s, uint32_t v);
void ResetBlends();
void PushRenderStates();
void PopRenderStates();
int FogType();
void _SetFogDistances();
}  // namespace Graphics

// Engine values to OpenGL: blend factors for the colour and the alpha
// channel, comparisons, stencil operations and fog modes.
uint32_t ConvertBlend(uint32_t v);
uint32_t ConvertBlendAlpha(uint32_t v);
uint32_t ConvertComparison(uint32_t v);
uint32_t ConvertStencilOp(uint32_t v);
// The winding OpenGL treats as front-facing for a cull mode on the current
// target; 0 for no culling.
uint32_t ConvertCull(uint32_t mode);
float ConvertFogMode(uint32_t v);

// State as sent, read by the built-in shaders and the texture code.
extern bool g_ZEnable;
extern bool g_AlphaTestEnable;
extern uint32_t g_AlphaRef;
extern uint32_t g_CullMode;
extern bool g_FogState;
extern float g_FogCol[4];
extern float g_FogStart;
extern float g_FogEnd;
extern bool g_LightingEnable;
extern uint32_t g_ColourWriteEnable;
extern uint32_t g_StencilFail, g_StencilZFail, g_StencilPass;
extern uint32_t g_StencilFunc, g_StencilRef, g_StencilMask;

// Per-stage sampler values as sent.
extern int32_t g_TextureFilterMag[MAX_TEXTURE_STAGES];
extern int32_t g_TextureFilterMin[MAX_TEXTURE_STAGES];
extern int32_t g_TextureWrapModeU[MAX_TEXTURE_STAGES];
extern int32_t g_TextureWrapModeV[MAX_TEXTURE_STAGES];
extern int32_t g_TextureFilterMip[MAX_TEXTURE_STAGES];
extern float g_TextureMinMip[MAX_TEXTURE_STAGES];
extern float g_TextureMaxMip[MAX_TEXTURE_STAGES];
extern float g_TextureMipBias[MAX_TEXTURE_STAGES];
extern int32_t g_TextureMaxAniso[MAX_TEXTURE_STAGES];

// --- The engine's drawing options, over the cache.
void GR_D3D_Set_Blend_Ext(int src, int dst);
// 1 additive, 2 (source alpha, one minus source colour), 3 subtractive,
// anything else normal alpha blending.
void GR_D3D_Set_Blend(int mode);
void GR_SaveRenderStates();
void GR_D3D_Set_Culling(bool on);
void GR_D3D_Set_Lighting(bool on);
void GR_D3D_Set_Shading(bool smooth);
void GR_D3D_Set_Fog(bool on, uint32_t colour, short start, short end);
void GR_D3D_Set_Alpha_Test_Ref(uint32_t ref);
void GR_D3D_Set_Alpha_Test_Func(uint32_t func);
bool GR_D3D_Get_Alpha_Test_Enable();
uint32_t GR_D3D_Get_Alpha_Test_Ref();
uint32_t GR_D3D_Get_Alpha_Test_Func();
void GR_D3D_Set_Texture_Interpolation(bool on);
void GR_D3D_Set_Texture_Interpolation_Ext(int stage, bool on);
bool GR_D3D_Get_Texture_Interpolation();
void GR_D3D_Set_Texture_Repeat(bool on);
void GR_D3D_Set_Texture_Repeat_Ext(int stage, bool on);
bool GR_D3D_Get_Texture_Repeat();
bool GR_D3D_Get_Texture_Repeat_Ext(int stage);
void GR_D3D_Set_Texture_Blending(bool on);
// Once the device is up: the defaults of the engine's drawing options, sent whole.
void GR_D3D_Settings_Init();
