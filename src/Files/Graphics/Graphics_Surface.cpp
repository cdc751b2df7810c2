// Surfaces, the surface stack and the render-buffer stack.
#include "Files/Graphics/Graphics_Surface.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Hash.h"

bool g_createsurfacedepthbuffers = true;
int32_t StackSP = 0;
int32_t currenttargets[4] = {-1, -1, -1, -1};
int32_t g_CurrentFrameBuffer = 0;

namespace {


Hash<RSurface> g_surfaces(128);
int32_t s_nextSurfaceId = 0;

struct SurfaceStackEntry {
    int32_t portX, portY, portW, portH;
    float viewX, viewY, viewW, viewH, angle;
    ztMatrix view, projection;
    bool ignoreCull;
    int32_t targets[4];
};
SurfaceStackEntry SurfaceStack[32];

struct RenderBufferEntry {
    int32_t frameBuffer;
    int32_t attachments[4];
    int32_t width, height;
};
constexpr int kRenderBufferLevels = 100;
RenderBufferEntry s_renderBuffers[kRenderBufferLevels];
int s_renderBufferCount = 0;
bool g_RenderBufferStackInitialised = false;
int32_t g_maxColAttachments = 1;
int32_t g_defaultDrawBuffer = int32_t(zgl::BACK);

void EnsureStack()
{
    if (!g_RenderBufferStackInitialised) initRenderBufferStack();
}

bool IsCurrentTarget(int id)
{
    for (int32_t t : currenttargets)
        if (t == id) return true;
    return false;
}

void UpdateActiveDrawBuffers()
{
    const RenderBufferEntry& e = s_renderBuffers[s_renderBufferCount];
    if (e.frameBuffer == 0) {
        // The window's own buffer (GL_BACK) is named through the single-buffer
        // call: the list form takes only the buffers of one side.
        if (gl.DrawBuffer != nullptr) gl.DrawBuffer(uint32_t(g_defaultDrawBuffer));
        return;
    }
    if (gl.DrawBuffers == nullptr) return;
    uint32_t buffers[4] = {zgl::COLOR_ATTACHMENT0};
    int n = 1;
    for (int i = 1; i < g_maxColAttachments; ++i)
        if (e.attachments[i] != 0) buffers[n++] = zgl::COLOR_ATTACHMENT0 + uint32_t(i);
    gl.DrawBuffers(n, buffers);
}

void DetachAttachments(RenderBufferEntry& e)
{
    for (int i = 1; i < g_maxColAttachments; ++i) {
        if (e.attachments[i] == 0) continue;
        gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0 + uint32_t(i), zgl::TEXTURE_2D, 0, 0);
        e.attachments[i] = 0;
    }
}

void FreeTextureOf(RSurface* s)
{
    if (s->textureId >= 0) GR_Texture_Free(s->textureId);
    s->textureId = -1;
}

}  // namespace

void bindFBO(int frameBuffer, int width, int height)
{
    RenderBufferEntry& e = s_renderBuffers[s_renderBufferCount];
    if (e.frameBuffer != 0) DetachAttachments(e);
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, uint32_t(frameBuffer));
    e.frameBuffer = frameBuffer;
    e.width = width;
    e.height = height;
    g_CurrentFrameBuffer = frameBuffer;
    g_CurrFBOWidth = width;
    g_CurrFBOHeight = height;
    UpdateActiveDrawBuffers();
}

// ---------------------------------------------------------------------------
// The table

bool GR_Surface_Exists(int id) { return g_surfaces.Find(id) != nullptr; }
RSurface* GR_Surface_Get(int id) { return g_surfaces.Find(id); }

int GR_Surface_Create(int width, int height, int id)
{
    RSurface* s = nullptr;
    if (id < 0) {
        while (g_surfaces.Find(s_nextSurfaceId) != nullptr) ++s_nextSurfaceId;
        id = s_nextSurfaceId++;
        s = new RSurface{id, -1, 0, 0};
        g_surfaces.Insert(id, s);
    } else {
        s = g_surfaces.Find(id);
        if (s == nullptr) return -1;
    }
    const int texture = g_GraphicsInitialised && width > 0 && height > 0
                            ? GR_Texture_Create_Empty(width, height, true, false, 4)
                            : -1;
    if (texture >= 0) {
        s->textureId = texture;
        s->width = width;
        s->height = height;
        if (id == g_ApplicationSurface) {
            g_ApplicationWidth = width;
            g_ApplicationHeight = height;
        }
        return id;
    }
    if (id == g_ApplicationSurface) g_ApplicationWidth = g_ApplicationHeight = 1;
    g_surfaces.DeleteNode(g_surfaces.FindNode(id), eDelete_Delete);
    return -1;
}

int GR_Surface_Get_Width(int id)
{
    if (id == g_ApplicationSurface) return g_ApplicationWidth;
    const RSurface* s = g_surfaces.Find(id);
    return s != nullptr ? s->width : -1;
}

int GR_Surface_Get_Height(int id)
{
    if (id == g_ApplicationSurface) return g_ApplicationHeight;
    const RSurface* s = g_surfaces.Find(id);
    return s != nullptr ? s->height : -1;
}

int GR_Surface_Get_Texture(int id)
{
    const RSurface* s = g_surfaces.Find(id);
    return s != nullptr ? s->textureId : -1;
}

void GR_Surface_Free(int id, bool force)
{
    if (!force && id == g_ApplicationSurface) return;
    Graphics::Flush();
    HashNode<RSurface>* node = g_surfaces.FindNode(id);
    if (node == nullptr) return;
    if (IsCurrentTarget(id)) ZTHVL_surface_reset_target();
    FreeTextureOf(node->m_pObj);
    g_surfaces.DeleteNode(node, eDelete_Delete);
}

bool GR_Texture_Free_Only(int id)
{
    Graphics::Flush();
    RSurface* s = g_surfaces.Find(id);
    if (s == nullptr) return false;
    if (IsCurrentTarget(id)) ZTHVL_surface_reset_target();
    FreeTextureOf(s);
    s->width = s->height = 0;
    if (id == g_ApplicationSurface) g_ApplicationWidth = g_ApplicationHeight = 1;
    return true;
}

bool FindActiveSurface(int id)
{
    if (IsCurrentTarget(id)) return true;
    for (int i = 0; i < StackSP; ++i)
        for (int32_t t : SurfaceStack[i].targets)
            if (t == id) return true;
    return false;
}

bool GR_Surface_Resize(int id, int width, int height)
{
    if (FindActiveSurface(id)) {
        ZTError("Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
                "surface stack.");
        return false;
    }
    if (!GR_Texture_Free_Only(id)) return false;
    return GR_Surface_Create(width, height, id) >= 0;
}

void GR_Surface_FreeAll()
{
    for (int b = 0; b <= g_surfaces.m_HashingMask; ++b) {
        for (HashNode<RSurface>* n = g_surfaces.m_pHashingTable[b].m_pFirst; n != nullptr; n = n->m_pNext) {
            if (IsCurrentTarget(n->m_ID)) ZTHVL_surface_reset_target();
            FreeTextureOf(n->m_pObj);
        }
    }
    g_surfaces.Clear(eDelete_Delete);
    g_ApplicationSurface = NO_APPLICATION_SURFACE;
}

void GR_Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha)
{
    const RSurface* s = g_surfaces.Find(id);
    if (s == nullptr || s->textureId < 0 || width <= 0.0f || height <= 0.0f || s->width <= 0 || s->height <= 0) return;
    GR_Texture_Draw(s->textureId, 0, 0, x, y, width / float(s->width), height / float(s->height), 0, colour, alpha);
}

bool GR_Surface_CurrentTargetSize(int* width, int* height, int* textureWidth, int* textureHeight)
{
    const RSurface* s = currenttargets[0] >= 0 ? g_surfaces.Find(currenttargets[0]) : nullptr;
    if (s == nullptr) return false;
    Texture* t = GR_Texture_Get_Surface(s->textureId);
    *width = s->width;
    *height = s->height;
    *textureWidth = t != nullptr ? t->m_Width : s->width;
    *textureHeight = t != nullptr ? t->m_Height : s->height;
    return true;
}

bool IsBoundAsRenderTarget(const Texture* texture)
{
    if (texture == nullptr) return false;
    if (texture->m_FrameBuffer > 0 && texture->m_FrameBuffer == g_CurrentFrameBuffer) return true;
    // Slots 1 to 3 attach the texture to the frame buffer of slot 0.
    if (texture->m_GLTexture == NO_GL_TEXTURE || !g_RenderBufferStackInitialised) return false;
    const RenderBufferEntry& e = s_renderBuffers[s_renderBufferCount];
    for (int slot = 1; slot < 4; ++slot)
        if (e.attachments[slot] != 0 && uint32_t(e.attachments[slot]) == texture->m_GLTexture) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The surface stack

bool ZTHVL_surface_set_target_ext(int slot, int id)
{
    if (slot < 0 || slot > 3) return false;
    if (currenttargets[slot] != id) {
        if (!g_GraphicsInitialised) return false;
        Graphics::Flush();
    }
    const RSurface* s = g_surfaces.Find(id);
    if (s == nullptr) {
        ZTError("Trying to set a surface target that does not exist.");
        return false;
    }
    Texture* texture = GR_Texture_Get_Surface(s->textureId);
    if (texture == nullptr) return false;
    if (StackSP > SURFACE_STACK_LIMIT) {
        ZTError("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (slot != 0) {
        if (currenttargets[slot] == id) return true;
        currenttargets[slot] = id;
        return Graphics::SetRenderTarget(slot, texture);
    }
    SurfaceStackEntry& e = SurfaceStack[StackSP];
    e.portX = g_ViewPortX, e.portY = g_ViewPortY, e.portW = g_ViewPortW, e.portH = g_ViewPortH;
    CCamera* camera = g_isVarnel ? g_CM.GetActiveCamera() : nullptr;
    if (camera != nullptr) {
        e.viewX = camera->GetViewX(), e.viewY = camera->GetViewY();
        e.viewW = camera->GetViewWidth(), e.viewH = camera->GetViewHeight(), e.angle = camera->GetViewAngle();
        e.view = camera->GetViewMat();
        e.projection = camera->GetProjMat();
    } else {
        e.viewX = g_ViewAreaX, e.viewY = g_ViewAreaY, e.viewW = g_ViewAreaW, e.viewH = g_ViewAreaH;
        e.angle = g_ViewAreaA;
    }
    e.ignoreCull = CSprite::ms_ignoreCull;
    for (int i = 0; i < 4; ++i) e.targets[i] = currenttargets[i];
    ++StackSP;
    if (currenttargets[0] == id) return true;
    if (!Graphics::SaveRenderTarget()) {
        ZTError("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!Graphics::SetRenderTarget(0, texture)) return false;
    GR_D3D_Set_View_Port(0, 0, s->width, s->height);
    if (g_isVarnel) UpdateDefaultCamera(0, 0, float(s->width), float(s->height), 0);
    else GR_D3D_Set_View_Area(0, 0, float(s->width), float(s->height), 0);
    currenttargets[0] = id;
    DirtyRoomExtents();
    return true;
}

bool ZTHVL_surface_reset_target()
{
    if (StackSP < 1) {
        ZTError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceStackEntry& e = SurfaceStack[StackSP - 1];
    bool changed = false;
    for (int i = 0; i < 4; ++i)
        if (currenttargets[i] != e.targets[i]) changed = true;
    if (changed) {
        if (!g_GraphicsInitialised) return false;
        Graphics::Flush();
        if (!Graphics::RestoreRenderTarget()) return false;
    }
    --StackSP;
    for (int i = 0; i < 4; ++i) currenttargets[i] = e.targets[i];
    CSprite::ms_ignoreCull = e.ignoreCull;
    if (g_InGUI_Zone && StackSP == 0) {
        SetGuiView();
        if (changed) DirtyRoomExtents();
        return true;
    }
    if (!changed) return true;
    GR_D3D_Set_View_Port(e.portX, e.portY, e.portW, e.portH);
    if (g_isVarnel) {
        CCamera* camera = g_CM.GetActiveCamera();
        UpdateCamera(e.viewX, e.viewY, e.viewW, e.viewH, e.angle, camera);
        if (camera != nullptr) {
            camera->SetViewMat(e.view);
            camera->SetProjMat(e.projection);
            camera->ApplyMatrices();
        }
    } else {
        GR_D3D_Set_View_Area(e.viewX, e.viewY, e.viewW, e.viewH, e.angle);
    }
    DirtyRoomExtents();
    return true;
}

int ZTHVL_surface_get_target() { return currenttargets[0]; }
int ZTHVL_surface_get_target_ext(int slot) { return slot >= 0 && slot < 4 ? currenttargets[slot] : -1; }

// ---------------------------------------------------------------------------
// The render-buffer stack

void initRenderBufferStack()
{
    s_renderBufferCount = 0;
    s_renderBuffers[0] = RenderBufferEntry{0, {0, 0, 0, 0}, g_DeviceWidth, g_DeviceHeight};
    g_CurrFBOWidth = g_DeviceWidth;
    g_CurrFBOHeight = g_DeviceHeight;
    g_maxColAttachments = 1;
    if (gl.GetIntegerv != nullptr) {
        int32_t max = 1;
        gl.GetIntegerv(zgl::MAX_COLOR_ATTACHMENTS, &max);
        g_maxColAttachments = max < 1 ? 1 : max > 4 ? 4 : max;
        gl.GetIntegerv(zgl::DRAW_BUFFER, &g_defaultDrawBuffer);
    }
    g_RenderBufferStackInitialised = true;
}

int countRenderBufferStack()
{
    EnsureStack();
    return s_renderBufferCount;
}

bool pushRenderBufferStack()
{
    EnsureStack();
    if (s_renderBufferCount >= kRenderBufferLevels - 1) return false;
    GLErrorCheck("pushRenderBufferStack #1");
    ++s_renderBufferCount;
    s_renderBuffers[s_renderBufferCount] = s_renderBuffers[s_renderBufferCount - 1];
    return true;
}

int popRenderBufferStack()
{
    EnsureStack();
    const int before = s_renderBufferCount;
    if (s_renderBufferCount > 0) --s_renderBufferCount;
    return before;
}

bool Graphics::SaveRenderTarget() { return pushRenderBufferStack(); }

bool Graphics::RestoreRenderTarget()
{
    EnsureStack();
    GLErrorCheck("RestoreRenderTarget #1");
    Flush();
    if (s_renderBufferCount == 0) return false;
    DetachAttachments(s_renderBuffers[s_renderBufferCount]);
    const RenderBufferEntry& below = s_renderBuffers[s_renderBufferCount - 1];
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, uint32_t(below.frameBuffer));
    g_CurrentFrameBuffer = below.frameBuffer;
    g_CurrFBOWidth = below.width;
    g_CurrFBOHeight = below.height;
    --s_renderBufferCount;
    GLErrorCheck("RestoreRenderTarget #2");
    if (s_renderBufferCount <= 1) g_RenderTargetActive = 1;
    return true;
}

bool Graphics::SetRenderTarget(int slot, Texture* texture)
{
    EnsureStack();
    Flush();
    if (slot < 0 || slot >= g_maxColAttachments || texture == nullptr) return false;
    RenderBufferEntry& e = s_renderBuffers[s_renderBufferCount];
    if (slot > 0) {
        if (e.frameBuffer != 0) {
            gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0 + uint32_t(slot), zgl::TEXTURE_2D,
                                       texture->m_GLTexture, 0);
            e.attachments[slot] = int32_t(texture->m_GLTexture);
            UpdateActiveDrawBuffers();
        }
        return true;
    }
    if (texture->m_FrameBuffer > 0) {
        bindFBO(texture->m_FrameBuffer, texture->m_Width, texture->m_Height);
        g_RenderTargetActive = -1;
    }
    return true;
}

void _SetupRenderTargetFBO(Texture* texture, int width, int height)
{
    EnsureStack();
    gl.BindTexture(zgl::TEXTURE_2D, texture->m_GLTexture);
    _InvalidateTextureState();
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, int32_t(zgl::LINEAR));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, int32_t(zgl::LINEAR));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_WRAP_S, int32_t(zgl::CLAMP_TO_EDGE));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_WRAP_T, int32_t(zgl::CLAMP_TO_EDGE));
    uint32_t fbo = 0;
    gl.GenFramebuffersEXT(1, &fbo);
    GLErrorCheck("glGenFramebuffersOES");
    texture->m_FrameBuffer = int32_t(fbo);
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, fbo);
    GLErrorCheck("glBindFramebufferOES(1)");
    gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0, zgl::TEXTURE_2D, texture->m_GLTexture, 0);
    GLErrorCheck("glFramebufferTexture2DOES");
    if ((texture->m_Flags & (TEX_FLAG_DEPTH | TEX_FLAG_DEPTH2)) != 0) {
        uint32_t depth = 0;
        gl.GenRenderbuffersEXT(1, &depth);
        texture->m_DepthBuffer = int32_t(depth);
        gl.BindRenderbufferEXT(zgl::RENDERBUFFER, depth);
        if (g_SupportPackedDepthStencil) {
            gl.RenderbufferStorageEXT(zgl::RENDERBUFFER, zgl::DEPTH24_STENCIL8, width, height);
            gl.FramebufferRenderbufferEXT(zgl::FRAMEBUFFER, zgl::DEPTH_ATTACHMENT, zgl::RENDERBUFFER, depth);
            gl.FramebufferRenderbufferEXT(zgl::FRAMEBUFFER, zgl::STENCIL_ATTACHMENT, zgl::RENDERBUFFER, depth);
        } else {
            gl.RenderbufferStorageEXT(zgl::RENDERBUFFER,
                                      g_Support24bitDepth ? zgl::DEPTH_COMPONENT24 : zgl::DEPTH_COMPONENT16, width,
                                      height);
            gl.FramebufferRenderbufferEXT(zgl::FRAMEBUFFER, zgl::DEPTH_ATTACHMENT, zgl::RENDERBUFFER, depth);
            if (g_SupportSeparate8bitStencil) {
                uint32_t stencil = 0;
                gl.GenRenderbuffersEXT(1, &stencil);
                texture->m_StencilBuffer = int32_t(stencil);
                dbg_csol->Output("StencilID: %d\n", int(stencil));
                gl.BindRenderbufferEXT(zgl::RENDERBUFFER, stencil);
                gl.RenderbufferStorageEXT(zgl::RENDERBUFFER, zgl::STENCIL_INDEX8, width, height);
                gl.FramebufferRenderbufferEXT(zgl::FRAMEBUFFER, zgl::STENCIL_ATTACHMENT, zgl::RENDERBUFFER, stencil);
            }
        }
        gl.BindRenderbufferEXT(zgl::RENDERBUFFER, 0);
    }
    gl.Viewport(0, 0, width, height);
    gl.Scissor(0, 0, width, height);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearDepth(1.0);
    gl.Disable(zgl::SCISSOR_TEST);
    gl.Clear(zgl::COLOR_BUFFER_BIT | zgl::DEPTH_BUFFER_BIT | zgl::STENCIL_BUFFER_BIT);
    gl.Enable(zgl::SCISSOR_TEST);
    if (old_view_port_w >= 0) {
        Graphics::SetViewPort(old_view_port_x, old_view_port_y, old_view_port_w, old_view_port_h);
    }
    const uint32_t status = gl.CheckFramebufferStatusEXT(zgl::FRAMEBUFFER);
    if (status != zgl::FRAMEBUFFER_COMPLETE)
        dbg_csol->Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, uint32_t(g_CurrentFrameBuffer));
    GLErrorCheck("glBindFramebufferOES(2)");
}
