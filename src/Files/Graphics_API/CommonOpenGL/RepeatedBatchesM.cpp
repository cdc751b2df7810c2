#include "Files/Graphics_API/CommonOpenGL/RepeatedBatchesM.h"

#include <algorithm>
#include <cstring>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"

namespace Graphics {

bool g_RepeatBatches = true;

namespace {

// The run whose batches the flush keeps now, if any.
RepeatedBatches* s_recording = nullptr;
int64_t s_replayed = 0;
// Each set of kept batches has a generation of its own, never used again: a
// batch's vertices are vouched for to the frame reuse layer by the pair.
uint64_t s_generations = 0;

uint64_t Token(uint64_t generation, size_t batch) { return generation << 24 | uint64_t(batch + 1); }

// The batch being sent again: where its vertices are kept.
struct Replaying {
    uint8_t* base;
    int first;
};
const Replaying* s_replaying = nullptr;

static_assert(sizeof(RepeatedBatches::Start) == 136, "the start is compared as bytes: no padding");

Texture* White() { return g_SolidWhiteTexturePtr != nullptr ? g_SolidWhiteTexturePtr->texture : nullptr; }

RepeatedBatches::Start TakeStart()
{
    RepeatedBatches::Start s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.matrix, m_CurrentMatrix[eMatrix_WorldViewProjection].m, sizeof s.matrix);
    OpenGL_GetViewport(s.viewport);
    s.depth = GR_Depth, s.fixX = g_CoordFixScaleX, s.fixY = g_CoordFixScaleY;
    s.colour = Draw_Color, s.alpha = Draw_Alpha;
    s.sizeSrcVerts = g_sizeSrcVerts;
    s.activeUserShader = g_ActiveUserShaderM;
    s.usingGL2 = g_UsingGL2;
    s.cullMode = g_CullMode;
    s.joins = g_BatchJoinsFansAndStrips, s.shaderDirty = g_ShaderDirtyM, s.zEnable = g_ZEnable, s.fog = g_FogState;
    s.anyDirty = g_States.m_AnyDirty;
    s.white = White();
    return s;
}

}  // namespace

bool RepeatedBatches::Begin(const void* layout, size_t bytes)
{
    FrameReuse::ClearVouch();
    // A run left unfinished (its drawing ended early) is never kept.
    if (s_recording != nullptr) s_recording->Forget();
    // Off, the run is drawn as it always was; what is kept stays for when
    // it is on again. Without a context nothing is sent, and nothing kept.
    m_recording = false;
    if (!g_RepeatBatches) return false;
    if (!g_GraphicsInitialised || gl.DrawArrays == nullptr || bytes > kMaxKeptBytes) {
        Forget();
        return false;
    }
    Flush();
    const Start start = TakeStart();
    if (m_valid && std::memcmp(&start, &m_start, sizeof start) == 0 && bytes == m_layout.size() &&
        (bytes == 0 || std::memcmp(layout, m_layout.data(), bytes) == 0))
        return true;
    m_valid = false;
    m_start = start;
    m_layout.assign(static_cast<const uint8_t*>(layout), static_cast<const uint8_t*>(layout) + bytes);
    m_batches.clear();
    m_blockUsed = 0;
    m_blocksUsed = 0;
    m_failed = false;
    m_generation = ++s_generations;
    m_recording = true;
    s_recording = this;
    return false;
}

uint8_t* RepeatedBatches::NoteBatch(int prim, Texture* texture, int format, int count, uint8_t* vertices, int& first)
{
    first = 0;
    if (s_replaying != nullptr) {
        first = s_replaying->first;
        return s_replaying->base;
    }
    RepeatedBatches* run = s_recording;
    if (run == nullptr || run->m_failed) return vertices;
    const size_t stride = format == eVF_XYZC ? 16 : 24;
    const size_t bytes = size_t(count > 0 ? count : 0) * stride;
    // Strips are joined in the buffer at the flush; only list batches are kept.
    if ((format != eVF_XYZC && format != eVF_XYZCUV) || texture != run->m_start.white ||
        prim == ePrim_TriangleStrip || prim == ePrim_TriangleFan || prim == ePrim_LineStrip ||
        run->m_batches.size() >= kMostBatches) {
        run->m_failed = true;
        FrameReuse::ClearVouch();
        return vertices;
    }
    // In the block being filled at a whole number of vertices from its start,
    // which all its batches share as their arrays' base, else in the next.
    size_t at = (run->m_blockUsed + stride - 1) / stride * stride;
    if (run->m_blocksUsed == 0 || at + bytes > run->m_blocks[run->m_blocksUsed - 1].size) {
        const size_t size = std::max(kBlockBytes, bytes);
        if (run->m_blocksUsed == run->m_blocks.size() || run->m_blocks[run->m_blocksUsed].size < bytes) {
            if (run->KeptVertexBytes() + size > kMaxKeptBytes) {
                run->m_failed = true;
                FrameReuse::ClearVouch();
                return vertices;
            }
            Block block{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
            if (run->m_blocksUsed == run->m_blocks.size()) run->m_blocks.push_back(std::move(block));
            else run->m_blocks[run->m_blocksUsed] = std::move(block);
        }
        ++run->m_blocksUsed;
        at = 0;
    }
    uint8_t* base = run->m_blocks[run->m_blocksUsed - 1].data.get();
    if (bytes != 0) std::memcpy(base + at, vertices, bytes);
    run->m_blockUsed = at + bytes;
    first = int(at / stride);
    FrameReuse::VouchNextDraw(Token(run->m_generation, run->m_batches.size()), base + at, bytes);
    run->m_batches.push_back(Batch{prim, format, count, run->m_blocksUsed - 1, first});
    return base;
}

size_t RepeatedBatches::KeptVertexBytes() const
{
    size_t n = 0;
    for (const Block& b : m_blocks) n += b.size;
    return n;
}

void RepeatedBatches::End()
{
    if (!m_recording) return;
    Flush();
    FrameReuse::ClearVouch();
    m_recording = false;
    if (s_recording == this) s_recording = nullptr;
    // A buffer that grew moves the batches' breaks: the next run is built again.
    if (m_failed || g_sizeSrcVerts != m_start.sizeSrcVerts || gl.DrawArrays == nullptr) {
        Forget();
        return;
    }
    m_colourAfter = Draw_Color;
    m_alphaAfter = Draw_Alpha;
    m_valid = true;
    // Blocks a heavier run filled go once runs are light again.
    m_blocks.resize(m_blocksUsed);
}

void RepeatedBatches::Replay()
{
    if (!m_valid) return;
    ++s_replayed;
    for (size_t i = 0; i < m_batches.size(); ++i) {
        const Batch& b = m_batches[i];
        const int stride = b.format == eVF_XYZC ? 16 : 24;
        g_LastPrimType = b.prim;
        g_pLastTexture = m_start.white;
        g_LastVertexFormat = b.format;
        g_LastVertexSize = stride;
        g_maxSrcVerts = g_sizeSrcVerts / stride;
        g_LastBatchStart = 0;
        g_CurrentVertexCount = b.count;
        // The batch is drawn from where it is kept.
        uint8_t* base = m_blocks[b.block].data.get();
        const Replaying replaying{base, b.first};
        s_replaying = &replaying;
        FrameReuse::VouchNextDraw(Token(m_generation, i), base + size_t(b.first) * size_t(stride),
                                  size_t(b.count) * size_t(stride));
        Flush();
        FrameReuse::ClearVouch();
        s_replaying = nullptr;
    }
    Draw_Color = m_colourAfter;
    Draw_Alpha = m_alphaAfter;
}

void RepeatedBatches::Forget()
{
    m_valid = false;
    m_failed = false;
    if (s_recording == this) s_recording = nullptr;
    m_recording = false;
    m_layout.clear();
    m_layout.shrink_to_fit();
    m_batches.clear();
    m_batches.shrink_to_fit();
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_blockUsed = m_blocksUsed = 0;
}

int64_t RepeatedBatches::Replayed() { return s_replayed; }

size_t RepeatedBatches::BytesKept() const
{
    return m_layout.capacity() + KeptVertexBytes() + m_batches.capacity() * sizeof(Batch);
}

}  // namespace Graphics
