#include "Files/Graphics_API/CommonOpenGL/RepeatedBatchesM.h"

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
    m_vertices.clear();
    m_failed = false;
    m_generation = ++s_generations;
    m_recording = true;
    s_recording = this;
    return false;
}

void RepeatedBatches::NoteBatch(int prim, Texture* texture, int format, int count, const uint8_t* vertices)
{
    RepeatedBatches* run = s_recording;
    if (run == nullptr || run->m_failed) return;
    const size_t bytes = size_t(count > 0 ? count : 0) * size_t(format == eVF_XYZC ? 16 : 24);
    // Strips are joined in the buffer at the flush; only list batches are kept.
    if ((format != eVF_XYZC && format != eVF_XYZCUV) || texture != run->m_start.white ||
        prim == ePrim_TriangleStrip || prim == ePrim_TriangleFan || prim == ePrim_LineStrip ||
        run->m_layout.size() + run->m_vertices.size() + bytes > kMaxKeptBytes || run->m_batches.size() >= kMostBatches) {
        run->m_failed = true;
        FrameReuse::ClearVouch();
        return;
    }
    FrameReuse::VouchNextDraw(Token(run->m_generation, run->m_batches.size()), vertices, bytes);
    run->m_batches.push_back(Batch{prim, format, count, run->m_vertices.size()});
    run->m_vertices.insert(run->m_vertices.end(), vertices, vertices + bytes);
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
    // A heavy run's memory does not stay once runs are light again.
    if (m_vertices.capacity() > 2 * m_vertices.size() + (size_t(1) << 20)) m_vertices.shrink_to_fit();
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
        if (b.count > 0) std::memcpy(SrcVerts, m_vertices.data() + b.offset, size_t(b.count) * size_t(stride));
        g_CurrentVertexCount = b.count;
        FrameReuse::VouchNextDraw(Token(m_generation, i), SrcVerts, size_t(b.count) * size_t(stride));
        Flush();
        FrameReuse::ClearVouch();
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
    m_vertices.clear();
    m_vertices.shrink_to_fit();
}

int64_t RepeatedBatches::Replayed() { return s_replayed; }

size_t RepeatedBatches::BytesKept() const { return m_layout.capacity() + m_vertices.capacity() + m_batches.capacity() * sizeof(Batch); }

}  // namespace Graphics
