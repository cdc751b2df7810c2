// The matrix store: view, projection and world, with their products kept current.
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"

#include <cstring>

// Grows by one with each accepted SetMatrix or SetMatrices call, even when the new values equal
// the old ones.
int32_t g_MatrixSetID = 0;

// Zero until the device start sets the world to identity and the 2D view.
ztMatrix Graphics::m_CurrentMatrix[eMatrix_MAX] = {};
bool Graphics::m_ViewFrustumDirty = true;
// These planes are placeholders: the dirty flag starts true, so the first GetViewFrustum replaces
// them before returning.
ztFrustum Graphics::m_ViewFrustum = {{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}};

namespace {

using Graphics::m_CurrentMatrix;

// When world or view changes, this must run before UpdateWorldViewProjection, which builds on the
// product written here.
void UpdateWorldView()
{
    ztMatrix::Multiply(m_CurrentMatrix[eMatrix_WorldView], m_CurrentMatrix[eMatrix_World],
                       m_CurrentMatrix[eMatrix_View]);
}

void UpdateWorldViewProjection()
{
    ztMatrix::Multiply(m_CurrentMatrix[eMatrix_WorldViewProjection], m_CurrentMatrix[eMatrix_WorldView],
                       m_CurrentMatrix[eMatrix_Projection]);
}

// The applied user shader receives every change at once; the built-in
// variations pick the matrices up at their next draw.
void SendToUserShader()
{
    if (g_UsingGL2 != 1 || g_ActiveUserShader == nullptr) return;
    GLSLShader* shader = Shader_Get(g_ActiveUserShader->m_CompiledShaderIndex);
    if (shader == nullptr || shader->m_BuiltinUniforms[eBU_Matrices] == -1) return;
    // A uniform is set on the program in use, so the shader has to be bound first.
    BindShader(shader->m_Program);
    Shader_Set_Uniform_Matrix(shader->m_BuiltinUniforms[eBU_Matrices], 4, eMatrix_MAX, m_CurrentMatrix[0].m);
}

}  // namespace

// The output needs room for a whole ztMatrix; a kind out of range leaves it untouched.
void Graphics::GetMatrix(eMatrix kind, float* out)
{
    if (unsigned(kind) < unsigned(eMatrix_MAX)) std::memcpy(out, m_CurrentMatrix[kind].m, sizeof(ztMatrix));
}

void Graphics::SetMatrix(eMatrix kind, const float* m)
{
    if (!g_GraphicsInitialised || unsigned(kind) >= unsigned(eMatrix_MAX)) return;
    // Geometry still queued belongs to the old matrices, so it is flushed before anything changes.
    Flush();
    // memmove lets the source point into the store itself, even at the same slot.
    std::memmove(m_CurrentMatrix[kind].m, m, sizeof(ztMatrix));
    if (kind == eMatrix_Projection) {
        // World times view does not involve the projection, so only the last product is rebuilt.
        UpdateWorldViewProjection();
        // The winding that counts as front follows the projection's orientation.
        SetRenderState(eRS_CullMode, g_CullMode);
    } else {
        UpdateWorldView();
        UpdateWorldViewProjection();
        if (kind == eMatrix_View || kind == eMatrix_World) GR_3D_Light_Process();
    }
    SendToUserShader();
    ++g_MatrixSetID;
    if (kind == eMatrix_View || kind == eMatrix_Projection) m_ViewFrustumDirty = true;
}

// A null pointer keeps that matrix. Changing several here costs one flush and one shader update
// instead of one for each matrix. The sources must not overlap the slots they are copied to, since
// memcpy is used.
void Graphics::SetMatrices(const float* world, const float* view, const float* projection)
{
    if (!g_GraphicsInitialised) return;
    Flush();
    if (view != nullptr) {
        std::memcpy(m_CurrentMatrix[eMatrix_View].m, view, sizeof(ztMatrix));
        m_ViewFrustumDirty = true;
    }
    if (projection != nullptr) {
        std::memcpy(m_CurrentMatrix[eMatrix_Projection].m, projection, sizeof(ztMatrix));
        m_ViewFrustumDirty = true;
    }
    if (world != nullptr) std::memcpy(m_CurrentMatrix[eMatrix_World].m, world, sizeof(ztMatrix));
    if (world != nullptr || view != nullptr) UpdateWorldView();
    UpdateWorldViewProjection();
    if (world != nullptr || view != nullptr) GR_3D_Light_Process();
    if (projection != nullptr) SetRenderState(eRS_CullMode, g_CullMode);
    SendToUserShader();
    ++g_MatrixSetID;
}

// The planes are rebuilt only if view or projection was set since the last call. The reference is
// to the shared frustum, so a later call can change what the caller sees through it.
const ztFrustum& Graphics::GetViewFrustum()
{
    if (m_ViewFrustumDirty) {
        ztMatrix viewProj;
        viewProj.Multiply(m_CurrentMatrix[eMatrix_View], m_CurrentMatrix[eMatrix_Projection]);
        m_ViewFrustum.FromViewProjMat(viewProj);
        m_ViewFrustumDirty = false;
    }
    return m_ViewFrustum;
}

void HV_GetMatrix(eMatrix) {}
