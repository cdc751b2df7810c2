/*
 * Holds a requested and an applied table of 32-bit words with one dirty bit per entry, and turns
 * the engine's drawing options into requests. A request changes only the requested table and the
 * masks; Flush then sends the marked entries to OpenGL and copies them to the applied table. The
 * stack saves requested values, and a restore goes through the same setters, so it too reaches
 * OpenGL at a flush. GR_D3D_Settings_Init does its work only once graphics are initialised, and
 * ends by forcing the whole set out.
 */
#include "Files/Graphics/Graphics_RenderState.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"

RenderStateManager g_States;

namespace {

// Indexed by eRenderState, so the order must follow the enum. A missing entry would still compile,
// shift those after it and leave a 0 at the end.
constexpr uint32_t kRenderDefaults[eRS_MAX] = {
    0,           // 0
    0,           // depth test
    3,           // 2
    2,           // smooth shading
    1,           // depth writes
    0,           // alpha test
    5, 6,        // source alpha, one minus source alpha
    0,           // no culling
    4,           // less-or-equal
    0, 5,        // alpha reference, alpha comparison
    1,           // blending
    0,           // fog
    0,           // 14
    0,           // fog colour
    1,           // fog mode
    0x00000000,  // fog start 0.0
    0x3F800000,  // fog end 1.0
    0, 0,        // 19, 20
    0,           // lighting
    0, 3,        // 22, 23
    15,          // colour writes
    0,           // stencil test
    1, 1, 1,     // stencil fail, depth fail, pass: keep
    8,           // stencil comparison: always
    0,           // stencil reference
    0xFFFFFFFF,  // stencil read mask
    0xFFFFFFFF,  // stencil write mask
    0,           // separate alpha blending
    5, 6,        // alpha factors
};

// The values of one stage in eSamplerState order; Reset copies them to each of the 8 stages.
constexpr uint32_t kSamplerDefaults[eSamp_MAX] = {
    1, 1,        // linear magnification and minification
    1, 1,        // clamp u and v
    1,           // mip filter
    0x00000000,  // lowest mip level 0.0
    0x41800000,  // highest mip level 16.0
    0x00000000,  // mip bias 0.0
    16,          // anisotropy
    2,           // mips for textures that want them
};

constexpr int kStateWords = eRS_MAX + NUM_SAMPLER_STATES;

// Bit i of a 64-bit mask, then the rest, in ascending order.
template <typename Send>
void ForEachBit(uint64_t mask, int base, Send send)
{
    // mask is a copy, so the caller clears its own. Each round drops the lowest set bit: 0b10100
    // with base 64 sends 66, then 68. The loop test also keeps 0 away from __builtin_ctzll, whose
    // result is undefined for it.
    while (mask != 0) {
        const int i = __builtin_ctzll(mask);
        mask &= mask - 1;
        send(base + i);
    }
}

}  // namespace

RenderStateManager::RenderStateManager()
{
    // Reset leaves the stack alone, so its depth and entries are cleared here.
    m_StackDepth = 0;
    std::memset(m_Stack, 0, sizeof(m_Stack));
    Reset();
}

void RenderStateManager::Reset()
{
    std::memcpy(m_AppliedRS, kRenderDefaults, sizeof(kRenderDefaults));
    std::memcpy(m_RequestedRS, kRenderDefaults, sizeof(kRenderDefaults));
    for (int stage = 0; stage < MAX_TEXTURE_STAGES; ++stage) {
        std::memcpy(m_AppliedSS + stage * eSamp_MAX, kSamplerDefaults, sizeof(kSamplerDefaults));
        std::memcpy(m_RequestedSS + stage * eSamp_MAX, kSamplerDefaults, sizeof(kSamplerDefaults));
    }
    // Filling the applied tables sent nothing to OpenGL, so every bit is set. The 36 render states
    // fit one word; the 80 sampler states take 64 bits in the first word and 16 in the second,
    // whose mask is 0xFFFF.
    m_RenderDirty = (uint64_t(1) << eRS_MAX) - 1;
    m_SamplerDirty[0] = ~uint64_t(0);
    m_SamplerDirty[1] = (uint64_t(1) << (NUM_SAMPLER_STATES - 64)) - 1;
    m_AnyDirty = m_RenderDirty | 1;
}

uint32_t RenderStateManager::GetSamplerState(int stage, eSamplerState s) const
{
    if (unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES) || unsigned(s) >= unsigned(eSamp_MAX)) return 0;
    return m_RequestedSS[stage * eSamp_MAX + s];
}

uint32_t RenderStateManager::GetCurrentSamplerState(int stage, eSamplerState s) const
{
    if (unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES) || unsigned(s) >= unsigned(eSamp_MAX)) return 0;
    return m_AppliedSS[stage * eSamp_MAX + s];
}

void RenderStateManager::SaveStates()
{
    // A full stack keeps its depth and overwrites its top entry.
    if (m_StackDepth >= RENDER_STATE_STACK_SIZE - 1) {
        m_StackDepth = RENDER_STATE_STACK_SIZE - 1;
        dbg_csol->Output("GPU state stack has run out of space\n");
        std::memcpy(m_Stack[m_StackDepth], m_RequestedRS, sizeof(m_RequestedRS));
        std::memcpy(m_Stack[m_StackDepth] + eRS_MAX, m_RequestedSS, sizeof(m_RequestedSS));
        return;
    }
    // Requested values are saved, so changes not yet flushed belong to the set. m_StackDepth is
    // the index of the next free entry.
    std::memcpy(m_Stack[m_StackDepth], m_RequestedRS, sizeof(m_RequestedRS));
    std::memcpy(m_Stack[m_StackDepth] + eRS_MAX, m_RequestedSS, sizeof(m_RequestedSS));
    ++m_StackDepth;
}

// Uses the setters so that the dirty bits stay in step with the tables. Sampler word i is stage i
// / 10 and state i % 10: word 23 is the v address mode of stage 2.
void RenderStateManager::RequestAll(const uint32_t* values)
{
    for (int s = 0; s < eRS_MAX; ++s) SetRenderState(eRenderState(s), values[s]);
    for (int i = 0; i < NUM_SAMPLER_STATES; ++i)
        SetSamplerState(i / eSamp_MAX, eSamplerState(i % eSamp_MAX), values[eRS_MAX + i]);
}

void RenderStateManager::RestoreStates()
{
    // An underflow is reported, and entry 0 is then requested again: the set last saved at the
    // bottom, or zeros if nothing was saved yet.
    if (m_StackDepth <= 0) {
        m_StackDepth = 0;
        dbg_csol->Output("Attempting to drop below bottom of GPU state stack\n");
    } else {
        --m_StackDepth;
    }
    RequestAll(m_Stack[m_StackDepth]);
}

// Reads the entry that the next RestoreStates would request, without taking it off the stack.
uint32_t RenderStateManager::PeekPrevState(eRenderState s) const
{
    if (m_StackDepth <= 0) {
        dbg_csol->Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    return unsigned(s) < unsigned(eRS_MAX) ? m_Stack[m_StackDepth - 1][s] : 0;
}

uint32_t RenderStateManager::PeekPrevSamplerState(int stage, eSamplerState s) const
{
    if (m_StackDepth <= 0) {
        dbg_csol->Output(
            "RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES) || unsigned(s) >= unsigned(eSamp_MAX)) return 0;
    return m_Stack[m_StackDepth - 1][eRS_MAX + stage * eSamp_MAX + s];
}

// Each value enters the applied table as it is sent, because later requests are compared with that
// table to decide what is dirty. Bit 6 of the second sampler word is index 70, the magnification
// filter of stage 7.
void RenderStateManager::Flush()
{
    if (m_AnyDirty == 0) return;
    ForEachBit(m_RenderDirty, 0, [this](int s) {
        Graphics::SetRenderState(eRenderState(s), m_RequestedRS[s]);
        m_AppliedRS[s] = m_RequestedRS[s];
    });
    for (int word = 0; word < 2; ++word)
        ForEachBit(m_SamplerDirty[word], word * 64, [this](int i) {
            Graphics::SetSamplerState(i / eSamp_MAX, eSamplerState(i % eSamp_MAX), m_RequestedSS[i]);
            m_AppliedSS[i] = m_RequestedSS[i];
        });
    m_RenderDirty = 0;
    m_SamplerDirty[0] = m_SamplerDirty[1] = 0;
    m_AnyDirty = 0;
}

// Unlike Reset this keeps the requested values. It serves when OpenGL may hold something other
// than the applied table says, where the dirty bits alone would skip states that look unchanged.
void RenderStateManager::Force()
{
    m_RenderDirty = (uint64_t(1) << eRS_MAX) - 1;
    m_SamplerDirty[0] = ~uint64_t(0);
    m_SamplerDirty[1] = (uint64_t(1) << (NUM_SAMPLER_STATES - 64)) - 1;
    m_AnyDirty = m_RenderDirty | 1;
    Flush();
}

// Entry 0 is left out, so 35 words or 140 bytes are written; sampler states are not included. A
// null buffer writes nothing and still gives the count.
int RenderStateManager::WriteStatesToBuffer(Buffer_Standard* buffer) const
{
    constexpr int kCount = eRS_MAX - 1;
    if (buffer != nullptr)
        buffer->WriteArray(eBuffer_U8, reinterpret_cast<const unsigned char*>(m_RequestedRS + 1),
                           kCount * int(sizeof(uint32_t)));
    return kCount;
}

// --- the engine's drawing options

void GR_D3D_Set_Blend_Ext(int src, int dst)
{
    // Colour and alpha factors are separate states, so both pairs are set; otherwise the alpha
    // channel would keep the factors of the earlier mode.
    g_States.SetRenderState(eRS_SrcBlend, uint32_t(src));
    g_States.SetRenderState(eRS_SrcBlendAlpha, uint32_t(src));
    g_States.SetRenderState(eRS_DestBlend, uint32_t(dst));
    g_States.SetRenderState(eRS_DestBlendAlpha, uint32_t(dst));
}

void GR_D3D_Set_Blend(int mode)
{
    // These are engine blend values, not OpenGL ones. The default pair 5, 6 is the one in
    // kRenderDefaults, so an unknown mode goes back to the starting blend.
    switch (mode) {
    case 1: GR_D3D_Set_Blend_Ext(5, 2); break;
    case 2: GR_D3D_Set_Blend_Ext(5, 4); break;
    case 3: GR_D3D_Set_Blend_Ext(1, 4); break;
    default: GR_D3D_Set_Blend_Ext(5, 6); break;
    }
}

// The states the game starts from; room start goes back to them.
void GR_SaveRenderStates() { g_States.SaveStates(); }

void GR_D3D_Set_Culling(bool on) { g_States.SetRenderState(eRS_CullMode, on ? 2 : 0); }
void GR_D3D_Set_Lighting(bool on) { g_States.SetRenderState(eRS_Lighting, on ? 1 : 0); }
void GR_D3D_Set_Shading(bool smooth) { g_States.SetRenderState(eRS_ShadeMode, smooth ? 2 : 1); }

void GR_D3D_Set_Fog(bool on, uint32_t colour, short start, short end)
{
    // Switching fog off leaves the requested colour and distances in place.
    if (!on) {
        g_States.SetRenderState(eRS_FogEnable, 0);
        return;
    }
    g_States.SetRenderState(eRS_FogEnable, 1);
    g_States.SetRenderState(eRS_FogMode, 3);
    g_States.SetRenderState(eRS_FogColor, GR_Color_To_D3DColor(colour, 255));
    // The distance becomes a float before its bits are taken: 1 is stored as 0x3F800000, while the
    // plain integer 1 would read back as a float just above 0.
    g_States.SetRenderState(eRS_FogStart, FloatStateBits(float(start)));
    g_States.SetRenderState(eRS_FogEnd, FloatStateBits(float(end)));
}

void GR_D3D_Set_Alpha_Test_Ref(uint32_t ref) { g_States.SetRenderState(eRS_AlphaRef, ref); }
void GR_D3D_Set_Alpha_Test_Func(uint32_t func) { g_States.SetRenderState(eRS_AlphaFunc, func); }
// This getter and the two below answer with requested values, which OpenGL may not have until the
// next flush.
bool GR_D3D_Get_Alpha_Test_Enable() { return g_States.GetRenderState(eRS_AlphaTestEnable) != 0; }
uint32_t GR_D3D_Get_Alpha_Test_Ref() { return g_States.GetRenderState(eRS_AlphaRef); }
uint32_t GR_D3D_Get_Alpha_Test_Func() { return g_States.GetRenderState(eRS_AlphaFunc); }

// The mip filter keeps its value, and a stage outside 0 to 7 changes nothing.
void GR_D3D_Set_Texture_Interpolation_Ext(int stage, bool on)
{
    g_States.SetSamplerState(stage, eSamp_MagFilter, on ? 1 : 0);
    g_States.SetSamplerState(stage, eSamp_MinFilter, on ? 1 : 0);
}

void GR_D3D_Set_Texture_Interpolation(bool on)
{
    for (int stage = 0; stage < MAX_TEXTURE_STAGES; ++stage) GR_D3D_Set_Texture_Interpolation_Ext(stage, on);
}

// Stage 0 answers for all stages, so a change made to another stage alone does not show here.
bool GR_D3D_Get_Texture_Interpolation() { return g_States.GetSamplerState(0, eSamp_MagFilter) == 1; }

void GR_D3D_Set_Texture_Repeat_Ext(int stage, bool on)
{
    // The stored value runs against the argument: repeat is 0 and clamp is 1.
    g_States.SetSamplerState(stage, eSamp_AddressU, on ? 0 : 1);
    g_States.SetSamplerState(stage, eSamp_AddressV, on ? 0 : 1);
}

void GR_D3D_Set_Texture_Repeat(bool on)
{
    for (int stage = 0; stage < MAX_TEXTURE_STAGES; ++stage) GR_D3D_Set_Texture_Repeat_Ext(stage, on);
}

bool GR_D3D_Get_Texture_Repeat() { return GR_D3D_Get_Texture_Repeat_Ext(0); }

bool GR_D3D_Get_Texture_Repeat_Ext(int stage)
{
    // GetSamplerState gives 0 for a stage out of range, and 0 means repeat here, so without this
    // test stage 8 would be reported as repeating.
    if (unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES)) return false;
    return g_States.GetSamplerState(stage, eSamp_AddressU) == 0;
}

void GR_D3D_Set_Texture_Blending(bool on)
{
    // The blending switch does not go through the cache, so the vertices batched so far are
    // flushed before it changes.
    Graphics::Flush();
    Graphics::SetTextureBlending(on);
}

void GR_D3D_Settings_Init()
{
    if (!g_GraphicsInitialised) return;
    g_DefaultTextureStage = 0;
    g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
    Graphics::SetTexture(0, nullptr);
    GR_D3D_Set_Texture_Interpolation(g_InterpolatePixels);
    Graphics::Flush();
    GR_D3D_Set_Texture_Blending(true);
    // g_States is built during static initialisation, before there is a device, so its applied
    // table proves nothing about OpenGL. Forcing last sends all 36 render and 80 sampler values,
    // with the requests made above among them.
    g_States.Force();
}
