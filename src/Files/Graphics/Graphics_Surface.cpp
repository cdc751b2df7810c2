// Surfaces, the surface stack and the render-buffer stack.
#include "Files/Graphics/Graphics_Surface.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Readback.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

bool g_createsurfacedepthbuffers = true;
bool g_SupportDepthStencilAttachment = false;
// Number of entries of SurfaceStack in use, and so the index the next set on slot 0 writes to.
int32_t StackSP = 0;
// Surface ids set on slots 0 to 3, -1 for an empty slot. Slot 0 supplies the frame buffer; the
// others are attached to it as further colour outputs.
int32_t currenttargets[4] = {-1, -1, -1, -1};
// GL name of the frame buffer in force, 0 for the window's own. It has to follow each lasting
// bind, because _SetupRenderTargetFBO binds its value again when it is done.
int32_t g_CurrentFrameBuffer = 0;
int32_t g_defaultFramebuffer = 0;

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

Hash<RSurface> g_surfaces(128);
// Where the search for a free id starts. It only grows, so the id of a freed surface is not handed
// out again by CreateSurface.
int32_t s_nextSurfaceId = 0;

// What was in force before a set on slot 0: view port, view, culling flag and all four targets.
// The two matrices are filled only when there is an active camera; otherwise they hold whatever
// was there before.
struct SurfaceStackEntry {
    int32_t portX, portY, portW, portH;
    float viewX, viewY, viewW, viewH, angle;
    ztMatrix view, projection;
    bool ignoreCull;
    int32_t targets[4];
};
SurfaceStackEntry SurfaceStack[32];

constexpr int kRenderBufferLevels = 100;
// The level at index s_renderBufferCount describes what is bound now, and those below it are what
// restoring goes back to. Level 0 is the window's own buffer.
RenderBufferEntry s_renderBuffers[kRenderBufferLevels];
int s_renderBufferCount = 0;
bool g_RenderBufferStackInitialised = false;
// Colour slots in use, slot 0 included. initRenderBufferStack limits it to 1 to 4, which keeps
// loops up to it inside the four attachments of an entry.
int32_t g_maxColAttachments = 1;
int32_t g_defaultDrawBuffer = int32_t(zgl::BACK);
const char* s_bindFile = "";
int s_bindLine = 0;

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

// GL detaches from the frame buffer bound now, so this must run while the one named by the entry
// is still bound. Slot 0 is left alone, since that is the texture the frame buffer was built
// around.
void DetachAttachments(RenderBufferEntry& e)
{
    for (int i = 1; i < g_maxColAttachments; ++i) {
        if (e.attachments[i] == 0) continue;
        gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0 + uint32_t(i), zgl::TEXTURE_2D, 0, 0);
        e.attachments[i] = 0;
    }
}

// Attaches what a level records on slots 1-3 to the frame buffer bound now.
void AttachRecorded(const RenderBufferEntry& e)
{
    if (e.frameBuffer == 0) return;
    for (int i = 1; i < g_maxColAttachments; ++i)
        if (e.attachments[i] != 0)
            gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0 + uint32_t(i), zgl::TEXTURE_2D,
                                       uint32_t(e.attachments[i]), 0);
}

// Points the frame buffer bound now, and the size globals, at the current level.
void BindCurrentLevel()
{
    // The bind comes before the attachments and the draw buffers, because both act on whichever
    // frame buffer is bound.
    const RenderBufferEntry& current = s_renderBuffers[s_renderBufferCount];
    DBG_BIND_FRAMEBUFFER(current.frameBuffer);
    AttachRecorded(current);
    g_CurrentFrameBuffer = current.frameBuffer;
    g_CurrFBOWidth = current.width;
    g_CurrFBOHeight = current.height;
    _UpdateActiveDrawBuffers();
    if (current.frameBuffer == 0) g_RenderTargetActive = 1;
}

// Takes a surface that is about to lose its texture out of every target
// slot, every saved target and the render-buffer stack, so that no reset
// binds its frame buffer or attaches its texture again. Slots 1-3 that held
// it become empty. A saved entry that would return to it returns to what was
// in force before it was set (the entry below, target and view alike), and
// the level its set pushed goes, so that the stacks stay in step.
void RemoveFromTargets(int id, const Texture* t)
{
    // One set on slot 0 more than once in a row stays the target until the
    // last of those entries is reset.
    while (currenttargets[0] == id && StackSP > 0 && ZTHVL_surface_reset_target()) {
    }
    for (int32_t& target : currenttargets)
        if (target == id) target = -1;
    // Going upwards means the entry below is already repaired when it is copied. Say A was set,
    // then B, and A is removed: entry 1, which led back to A, becomes a copy of entry 0, and A's
    // render level goes below. Resetting B then returns to the window, and the second reset finds
    // equal targets and pops no level.
    for (int i = 0; i < StackSP; ++i) {
        SurfaceStackEntry& e = SurfaceStack[i];
        for (int k = 1; k < 4; ++k)
            if (e.targets[k] == id) e.targets[k] = -1;
        if (e.targets[0] != id) continue;
        // The first entry has nothing below it to copy, so its slot 0 becomes empty and its saved
        // view stays.
        if (i == 0) {
            e.targets[0] = -1;
            continue;
        }
        // The copy from below would also bring that entry's slots 1-3, so this entry's own are put
        // back afterwards.
        const int32_t slots[3] = {e.targets[1], e.targets[2], e.targets[3]};
        e = SurfaceStack[i - 1];
        for (int k = 1; k < 4; ++k) e.targets[k] = slots[k - 1];
    }
    if (t == nullptr || !g_RenderBufferStackInitialised) return;

    const int32_t fbo = t->m_FrameBuffer, name = t->m_GLTexture != NO_GL_TEXTURE ? int32_t(t->m_GLTexture) : 0;
    RenderBufferEntry& current = s_renderBuffers[s_renderBufferCount];
    bool detached = false;
    // Only the current level's textures are really attached to the bound frame buffer. For lower
    // levels bindFBO has already detached them, and clearing the record in the loop below is
    // enough.
    for (int i = 1; i < 4; ++i)
        if (name != 0 && current.attachments[i] == name && current.frameBuffer != 0) {
            gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0 + uint32_t(i), zgl::TEXTURE_2D, 0, 0);
            detached = true;
        }
    int kept = 0;
    // Closes the gaps in place: kept is at most level, so no unread entry is overwritten. Level 0
    // is skipped because the window's buffer must remain at the bottom.
    for (int level = 1; level <= s_renderBufferCount; ++level) {
        RenderBufferEntry e = s_renderBuffers[level];
        for (int i = 1; i < 4; ++i)
            if (name != 0 && e.attachments[i] == name) e.attachments[i] = 0;
        if (fbo > 0 && e.frameBuffer == fbo) continue;
        s_renderBuffers[++kept] = e;
    }
    s_renderBufferCount = kept;
    // If the removed frame buffer was bound, its level is gone and the one now on top has to be
    // bound. If just an extra slot was cut, the same frame buffer stays and only its list of draw
    // buffers changes.
    if (fbo > 0 && g_CurrentFrameBuffer == fbo) BindCurrentLevel();
    else if (detached) _UpdateActiveDrawBuffers();
}

void FreeTextureOf(RSurface* s)
{
    if (s->textureId >= 0) GR_Texture_Free(s->textureId);
    s->textureId = -1;
}

// Frees a surface's texture after taking the surface out of every target.
void ReleaseSurfaceTexture(RSurface* s)
{
    // The targets go first, while the texture still has the GL names by which the render-buffer
    // stack is searched. After the free those names could belong to something else.
    if (FindActiveSurface(s->id)) RemoveFromTargets(s->id, GR_Texture_Get_Surface(s->textureId));
    FreeTextureOf(s);
}

// A texture of that size holds the whole surface: the device would make a
// smaller one above its limit.
bool SizeFitsTexture(int width, int height)
{
    return width > 0 && height > 0 && width <= Graphics::GetMaxTextureSize() && height <= Graphics::GetMaxTextureSize();
}

// Makes a new record when the id is negative, otherwise gives an existing record a new texture. In
// the second case the old texture must be freed beforehand, because textureId is simply
// overwritten. Returns the id, or -1 on failure.
int CreateSurface(int width, int height, int id, bool special, int formatType)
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
    const int texture = g_GraphicsInitialised && SizeFitsTexture(width, height)
                            ? GR_Texture_Create_Empty(width, height, true, special, formatType)
                            : -1;
    if (texture >= 0) {
        s->textureId = texture;
        s->width = width;
        s->height = height;
        // The application surface keeps its size in globals as well, and the size getters answer
        // from those, so both must change together.
        if (id == g_ApplicationSurface) {
            g_ApplicationWidth = width;
            g_ApplicationHeight = height;
        }
        return id;
    }
    if (id == g_ApplicationSurface) g_ApplicationWidth = g_ApplicationHeight = 1;
    // A failure removes the record even when it existed before the call, so the id is then no
    // longer valid.
    g_surfaces.DeleteNode(g_surfaces.FindNode(id), eDelete_Delete);
    return -1;
}

// --- the buffers' way to surfaces

bool BufferSurfaceSize(int id, int* width, int* height)
{
    const RSurface* s = g_surfaces.Find(id);
    // A surface whose texture was freed counts as missing here, though GR_Surface_Exists still
    // finds its record. The two outputs stay untouched on failure.
    if (s == nullptr || GR_Texture_Get_Surface(s->textureId) == nullptr) return false;
    *width = s->width;
    *height = s->height;
    return true;
}

// The block returned belongs to the caller. Other users of Surface_GrabRect here give theirs back
// through MemoryManager::Free.
uint8_t* BufferSurfaceGrab(int id, int* width, int* height)
{
    if (!g_GraphicsInitialised || !BufferSurfaceSize(id, width, height)) return nullptr;
    return Graphics::Surface_GrabRect(GR_Texture_Get_Surface(GR_Surface_Get_Texture(id)), 0, 0, *width, *height);
}

void BufferSurfaceUpload(int id, const uint8_t* pixels, int width, int height)
{
    if (!g_GraphicsInitialised) return;
    Graphics::Surface_SetRect(pixels, GR_Texture_Get_Surface(GR_Surface_Get_Texture(id)), 0, 0, width, height);
}

// Buffers reach surfaces through these from the program's start.
[[maybe_unused]] const bool s_bufferHooksInstalled = [] {
    // Runs during static initialisation and only stores function pointers, so neither a surface
    // nor GL has to exist yet.
    g_BufferSurfaceHooks = {GR_Surface_Exists, BufferSurfaceGrab, BufferSurfaceSize, BufferSurfaceUpload};
    return true;
}();

}  // namespace

// Binds and nothing more: g_CurrentFrameBuffer, the size globals and the level's entry are left to
// the caller. The file and line are kept for the log line written for the name -1.
void DBG_BindFramebufferAt(int frameBuffer, const char* file, int line)
{
    s_bindFile = file;
    s_bindLine = line;
    if (frameBuffer == -1) dbg_csol->Output("File: %s\n, Line: %d\n\n", s_bindFile, s_bindLine);
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, uint32_t(frameBuffer));
}

// Sends GL the list of colour outputs for the current level. It has to follow a change of the
// attachments, or the list would name a slot that holds no texture or miss one that does.
void _UpdateActiveDrawBuffers()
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
    // Empty slots are left out of the list: with slots 1 and 3 filled, buffers holds attachments
    // 0, 1 and 3 and n is 3.
    for (int i = 1; i < g_maxColAttachments; ++i)
        if (e.attachments[i] != 0) buffers[n++] = zgl::COLOR_ATTACHMENT0 + uint32_t(i);
    gl.DrawBuffers(n, buffers);
}

// Puts one packed render buffer on both the depth and the stencil point of the frame buffer bound
// now. Without the combined attachment point the same buffer is attached twice.
void AttachDepthStencilBuffer(uint32_t renderBuffer)
{
    if (g_SupportDepthStencilAttachment) {
        gl.FramebufferRenderbufferEXT(zgl::FRAMEBUFFER, zgl::DEPTH_STENCIL_ATTACHMENT, zgl::RENDERBUFFER, renderBuffer);
    } else {
        gl.FramebufferRenderbufferEXT(zgl::FRAMEBUFFER, zgl::DEPTH_ATTACHMENT, zgl::RENDERBUFFER, renderBuffer);
        gl.FramebufferRenderbufferEXT(zgl::FRAMEBUFFER, zgl::STENCIL_ATTACHMENT, zgl::RENDERBUFFER, renderBuffer);
    }
}

// Rewrites the current level instead of adding one, so a caller that wants to come back must push
// first. The stack must be initialised by then; SetRenderTarget sees to that.
void bindFBO(int frameBuffer, int width, int height)
{
    RenderBufferEntry& e = s_renderBuffers[s_renderBufferCount];
    // Done while the old frame buffer is still bound. After a push this entry is a copy, so the
    // level below keeps its record of slots 1-3, and RestoreRenderTarget attaches them again from
    // there.
    if (e.frameBuffer != 0) DetachAttachments(e);
    DBG_BIND_FRAMEBUFFER(frameBuffer);
    e.frameBuffer = frameBuffer;
    e.width = width;
    e.height = height;
    g_CurrentFrameBuffer = frameBuffer;
    g_CurrFBOWidth = width;
    g_CurrFBOHeight = height;
    _UpdateActiveDrawBuffers();
}

// ---------------------------------------------------------------------------
// The table

bool GR_Surface_Exists(int id) { return g_surfaces.Find(id) != nullptr; }
int GR_Surface_Count() { return g_surfaces.m_Count; }

// Visits the records bucket by bucket, not in id order. The next node is read after the call, so
// visit must not remove the record it is given.
void GR_Surface_ForEach(void (*visit)(const RSurface* surface, void* context), void* context)
{
    for (int b = 0; b <= g_surfaces.m_HashingMask; ++b)
        for (HashNode<RSurface>* node = g_surfaces.m_pHashingTable[b].m_pFirst; node != nullptr; node = node->m_pNext)
            visit(node->m_pObj, context);
}
// The record stays in the table's hands; the pointer is good until the surface is freed.
RSurface* GR_Surface_Get(int id) { return g_surfaces.Find(id); }

int GR_Surface_Create(int width, int height, int id) { return CreateSurface(width, height, id, false, 4); }

int GR_Surface_Create_Special(int width, int height, int id, int formatType)
{
    return CreateSurface(width, height, id, true, formatType);
}

int GR_Surface_Get_Width(int id)
{
    // After its texture is freed the application surface reports 1 x 1 here, while the record
    // itself holds 0.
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

// Gives -1 both for an unknown id and for a surface whose texture was freed. The drawing functions
// below test for that and draw nothing.
int GR_Surface_Get_Texture(int id)
{
    const RSurface* s = g_surfaces.Find(id);
    return s != nullptr ? s->textureId : -1;
}

void GR_Surface_Free(int id, bool force)
{
    if (!force && id == g_ApplicationSurface) return;
    // Drawing still queued may use this surface's texture, so it is sent out before the texture
    // goes.
    Graphics::Flush();
    HashNode<RSurface>* node = g_surfaces.FindNode(id);
    if (node == nullptr) return;
    ReleaseSurfaceTexture(node->m_pObj);
    g_surfaces.DeleteNode(node, eDelete_Delete);
}

// Frees the texture and keeps the record, so the id stays known and GR_Surface_Create can fill it
// again. GR_Surface_Resize is built on this.
bool GR_Texture_Free_Only(int id)
{
    Graphics::Flush();
    RSurface* s = g_surfaces.Find(id);
    if (s == nullptr) return false;
    ReleaseSurfaceTexture(s);
    s->width = s->height = 0;
    if (id == g_ApplicationSurface) g_ApplicationWidth = g_ApplicationHeight = 1;
    return true;
}

// Like GR_Texture_Free_Only, but it hands back the record, still in the table, with its width and
// height unchanged.
RSurface* _FreeSurfaceData(int id)
{
    RSurface* s = g_surfaces.Find(id);
    if (s == nullptr) return nullptr;
    Graphics::Flush();
    // The freed id may name another texture later: the record keeps no hold on it.
    ReleaseSurfaceTexture(s);
    return s;
}

// Saved entries count too: a surface covered by another target comes back into force when that one
// is reset.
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
    // Refused before the old texture goes, so that the surface stays as it was.
    if (!GR_Surface_Exists(id) || !SizeFitsTexture(width, height)) return false;
    if (!GR_Texture_Free_Only(id)) return false;
    // The record is reused under the same id. Should making the texture fail even now,
    // CreateSurface deletes the record, so the surface is gone when this gives false.
    return GR_Surface_Create(width, height, id) >= 0;
}

void GR_Surface_FreeAll()
{
    for (int b = 0; b <= g_surfaces.m_HashingMask; ++b) {
        // Releasing a texture leaves the table's nodes in place, so the walk stays valid; the
        // records go together afterwards. Surfaces still set as targets are taken off by the same
        // call.
        for (HashNode<RSurface>* n = g_surfaces.m_pHashingTable[b].m_pFirst; n != nullptr; n = n->m_pNext)
            ReleaseSurfaceTexture(n->m_pObj);
    }
    g_surfaces.Clear(eDelete_Delete);
    g_ApplicationSurface = NO_APPLICATION_SURFACE;
}

// ---------------------------------------------------------------------------
// Drawing and copying out

void GR_Surface_DrawSimple(int id, float x, float y)
{
    const int texture = GR_Surface_Get_Texture(id);
    if (texture >= 0) GR_Texture_Draw_Simple(texture, x, y);
}

void GR_Surface_Draw(int id, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    const int texture = GR_Surface_Get_Texture(id);
    // Callers give degrees and the texture functions are passed radians: 90 becomes about 1.571.
    if (texture >= 0) GR_Texture_Draw(texture, 0, 0, x, y, xscale, yscale, angle * kDegreesToRadians, colour, alpha);
}

void GR_Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha)
{
    const RSurface* s = g_surfaces.Find(id);
    // Besides refusing empty areas this guards the divisions below, since a surface without a
    // texture can have a size of 0. A surface 320 wide drawn 640 wide gets an x scale of 2.
    if (s == nullptr || s->textureId < 0 || width <= 0.0f || height <= 0.0f || s->width <= 0 || s->height <= 0) return;
    GR_Texture_Draw(s->textureId, 0, 0, x, y, width / float(s->width), height / float(s->height), 0, colour, alpha);
}

// False, with an error raised, means the id is unknown. A surface that merely has no texture draws
// nothing and still gives true.
bool ZTHVL_draw_surface_part_ext(int id, float left, float top, float width, float height, float x, float y,
                                 float xscale, float yscale, uint32_t colour, float alpha)
{
    if (!GR_Surface_Exists(id)) {
        ZTError("Trying to use non-existing surface.");
        return false;
    }
    const int texture = GR_Surface_Get_Texture(id);
    if (texture >= 0) GR_Texture_Draw_Part(texture, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
    return true;
}

void GR_Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xscale,
                            float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    const int texture = GR_Surface_Get_Texture(id);
    if (texture >= 0)
        GR_Texture_Draw_Part_Color(texture, left, top, width, height, x, y, xscale, yscale, angle * kDegreesToRadians,
                                   c1, c2, c3, c4, alpha);
}

void GR_Surface_DrawTiled(int id, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                          float regionLeft, float regionTop, float regionWidth, float regionHeight, uint32_t colour,
                          float alpha)
{
    const int texture = GR_Surface_Get_Texture(id);
    if (texture >= 0)
        GR_Texture_Draw_Tiled(texture, 0, 0, x, y, xscale, yscale, htiled, vtiled, regionLeft, regionTop, regionWidth,
                              regionHeight, colour, alpha);
}

IBitmap* GR_Surface_Screenshot_Part(int id, int x, int y, int width, int height)
{
    if (!g_GraphicsInitialised) return nullptr;
    // Queued drawing has to reach the surface first, or the picture would lack it.
    Graphics::Flush();
    const RSurface* s = g_surfaces.Find(id);
    Texture* t = s != nullptr ? GR_Texture_Get_Surface(s->textureId) : nullptr;
    const int64_t length = PixelBlockLength(width, height);
    if (t == nullptr || length < 0) return nullptr;
    uint8_t* block = nullptr;
    // The sums are made in 64 bits, so a large x plus width can't wrap round and pass as inside.
    // The bounds are those of the texture, not of the record.
    if (x >= 0 && y >= 0 && int64_t{x} + width <= t->m_Width && int64_t{y} + height <= t->m_Height) {
        block = Graphics::Surface_GrabRect(t, x, y, width, height);
        if (block == nullptr) return nullptr;
    } else {
        dbg_csol->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y,
                         width, height);
        block = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(length), __FILE__, __LINE__, true));
        // Only the part on the texture is read, then placed where it belongs in the full block.
        // With x = -2 and a width of 4, left is 0 and right is 2: each row brings 8 bytes, which
        // land 8 bytes into a 16-byte row of the block.
        const int64_t left = x > 0 ? x : 0, top = y > 0 ? y : 0;
        const int64_t right = std::min<int64_t>(int64_t{x} + width, t->m_Width);
        const int64_t bottom = std::min<int64_t>(int64_t{y} + height, t->m_Height);
        uint8_t* inside = right > left && bottom > top ? Graphics::Surface_GrabRect(t, int(left), int(top),
                                                                                     int(right - left), int(bottom - top))
                                                       : nullptr;
        // When the rectangle misses the texture or the grab fails, the picture is still made, at
        // the size asked for.
        if (inside != nullptr) {
            const int64_t row = (right - left) * 4;
            for (int64_t r = 0; r < bottom - top; ++r)
                std::memcpy(block + ((top - y + r) * width + (left - x)) * 4, inside + r * row, size_t(row));
            MemoryManager::Free(inside);
        }
    }
    IBitmap* image = IBitmap::Create32(block, width, height);
    MemoryManager::Free(block);
    return image;
}

namespace {

// Looks up texture and record together. The record is filled in even when the result is null, but
// it is null itself for an unknown id, so callers test the texture before they read the record.
Texture* SurfaceTexture(int id, const RSurface** record)
{
    const RSurface* s = g_surfaces.Find(id);
    if (record != nullptr) *record = s;
    return s != nullptr && g_GraphicsInitialised ? GR_Texture_Get_Surface(s->textureId) : nullptr;
}

// Cuts the span [at, at + length) to [0, size); false when nothing is left.
// shift receives how far the start moved.
bool ClipToSurface(int64_t& at, int64_t& length, int64_t size, int64_t* shift = nullptr)
{
    // For at = -3, length = 10 and size = 5 this gives start 0 and end 5: shift is 3 and length
    // becomes 5. A span wholly outside leaves a length of 0 or less, so the values are of use only
    // after true.
    const int64_t start = std::max<int64_t>(at, 0), end = std::min(at + length, size);
    if (shift != nullptr) *shift = start - at;
    at = start;
    length = end - start;
    return length > 0;
}

bool SaveRect(Texture* t, const char* name, int x, int y, int width, int height)
{
    uint8_t* pixels = Graphics::Surface_GrabRect(t, x, y, width, height);
    if (pixels == nullptr) return false;
    const bool written = WritePNG32(name, pixels, width, height);
    MemoryManager::Free(pixels);
    return written;
}

}  // namespace

bool GR_Surface_GetPixel(int id, int x, int y, uint32_t* pixel)
{
    const RSurface* s = nullptr;
    Texture* t = SurfaceTexture(id, &s);
    // The test for null stands first because s may be null when t is; with a texture there is a
    // record too.
    if (t == nullptr || x < 0 || y < 0 || x >= s->width || y >= s->height) return false;
    // Reads a block of a single pixel back from the texture. Its first byte ends up lowest in the
    // result: bytes 0x11, 0x22, 0x33, 0x44 give 0x44332211.
    uint8_t* block = Graphics::Surface_GrabRect(t, x, y, 1, 1);
    if (block == nullptr) return false;
    *pixel = uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
    MemoryManager::Free(block);
    return true;
}

bool GR_Surface_Save(int id, const char* name)
{
    const RSurface* s = nullptr;
    Texture* t = SurfaceTexture(id, &s);
    return t != nullptr && SaveRect(t, name, 0, 0, s->width, s->height);
}

bool GR_Surface_SavePart(int id, const char* name, int x, int y, int width, int height)
{
    const RSurface* s = nullptr;
    Texture* t = SurfaceTexture(id, &s);
    int64_t left = x, top = y, w = width, h = height;
    // The order matters: the record is read only once the texture is known to exist. Both spans
    // must keep at least one pixel, and the file gets the clipped size.
    if (t == nullptr || !ClipToSurface(left, w, s->width) || !ClipToSurface(top, h, s->height)) return false;
    return SaveRect(t, name, int(left), int(top), int(w), int(h));
}

bool GR_Surface_Copy(int destination, int x, int y, int source, int left, int top, int width, int height)
{
    const RSurface* from = nullptr;
    Texture* src = SurfaceTexture(source, &from);
    Texture* dst = SurfaceTexture(destination, nullptr);
    if (src == nullptr || dst == nullptr) return false;
    if (source == destination) {
        // A target can't be sampled while it is drawn to: the rectangle goes
        // through memory instead, the part of it that lies on the surface.
        int64_t sx = left, sy = top, w = width, h = height, dx = 0, dy = 0;
        // The destination moves by what was cut off the start. With left = -2, width = 10 and x =
        // 20, columns 0 to 7 are read and written from x = 22. Nothing left to copy counts as
        // success.
        if (!ClipToSurface(sx, w, from->width, &dx) || !ClipToSurface(sy, h, from->height, &dy)) return true;
        uint8_t* pixels = Graphics::Surface_GrabRect(src, int(sx), int(sy), int(w), int(h));
        if (pixels == nullptr) return false;
        Graphics::Surface_SetRect(pixels, dst, int(x + dx), int(y + dy), int(w), int(h));
        MemoryManager::Free(pixels);
        return true;
    }
    // The destination becomes the target for the length of the copy, and the reset below brings
    // back the old target and view. If it is the target already, just a stack entry is pushed and
    // popped.
    if (!ZTHVL_surface_set_target_ext(0, destination)) return false;
    g_States.SaveStates();
    // With blending on, the source would mix with what is there instead of replacing it, alpha
    // included. The depth test is off so that depth left on the destination can't reject the copy.
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_ZEnable, 0);
    Graphics::SurfaceCopy(dst, x, y, src, left, top, width, height);
    g_States.RestoreStates();
    ZTHVL_surface_reset_target();
    return true;
}

// Size of the surface on slot 0 and of the texture behind it, which are reported separately.
// Without a texture the surface's size stands for both; false when no surface is set.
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
    // On slot 0 the texture is recognised by its own frame buffer, which needs no look at the
    // stack.
    if (texture->m_FrameBuffer > 0 && texture->m_FrameBuffer == g_CurrentFrameBuffer) return true;
    // Slots 1 to 3 attach the texture to the frame buffer of slot 0.
    if (texture->m_GLTexture == NO_GL_TEXTURE || !g_RenderBufferStackInitialised) return false;
    const RenderBufferEntry& e = s_renderBuffers[s_renderBufferCount];
    for (int slot = 1; slot < 4; ++slot)
        if (e.attachments[slot] != 0 && uint32_t(e.attachments[slot]) == texture->m_GLTexture) return true;
    return false;
}

bool isSurfaceBoundAsTexture(int frameBuffer)
{
    // Only values above 0 name a texture's own frame buffer; 0 is the window's.
    if (frameBuffer <= 0) return false;
    for (const Texture* t : _pLastTexture)
        if (t != nullptr && t->m_FrameBuffer == frameBuffer) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The surface stack

bool ZTHVL_surface_set_target_ext(int slot, int id)
{
    if (slot < 0 || slot > 3) return false;
    // Queued drawing was meant for the old target, so it goes out before the change. Setting the
    // surface that is already there needs no flush.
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
    // The test lets StackSP equal to the limit through, and that value indexes SurfaceStack below.
    // The limit must therefore stay under the array's 32 entries.
    if (StackSP > SURFACE_STACK_LIMIT) {
        ZTError("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // Slots 1-3 push no entry of their own. With A set on slot 0 and then B on slot 1, one reset
    // takes both off, because the entry pushed for A recorded all four slots.
    if (slot != 0) {
        if (currenttargets[slot] == id) return true;
        currenttargets[slot] = id;
        return Graphics::SetRenderTarget(slot, texture);
    }
    // Everything is saved before the first change, as the calls further down overwrite these same
    // globals.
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
    // Setting the same surface again pushes an entry but no render level and leaves the view
    // alone. The matching reset compares targets and, if they are still equal, pops just the
    // entry.
    if (currenttargets[0] == id) return true;
    // Pushes a copy of the current render level; SetRenderTarget then rewrites that copy for the
    // new surface, and the original stays below for the reset.
    if (!Graphics::SaveRenderTarget()) {
        ZTError("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!Graphics::SetRenderTarget(0, texture)) return false;
    // The new target starts with a view port and view that cover the whole surface from 0, 0,
    // whatever the room's view was.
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
    // Equal targets mean the set was a repeat, for which no render level was pushed. Restoring one
    // here would pop a level that belongs to an earlier set.
    bool changed = false;
    for (int i = 0; i < 4; ++i)
        if (currenttargets[i] != e.targets[i]) changed = true;
    if (changed) {
        // Both failures leave before StackSP is lowered, so the entry is still there and the
        // current targets are unchanged.
        if (!g_GraphicsInitialised) return false;
        Graphics::Flush();
        if (!Graphics::RestoreRenderTarget()) return false;
    }
    --StackSP;
    for (int i = 0; i < 4; ++i) currenttargets[i] = e.targets[i];
    CSprite::ms_ignoreCull = e.ignoreCull;
    // Once the last target is off within the GUI zone, the GUI's view is set up afresh instead of
    // the saved one.
    if (g_InGUI_Zone && StackSP == 0) {
        SetGuiView();
        if (changed) DirtyRoomExtents();
        return true;
    }
    // With no change of target the set left view port and view alone, so there is nothing to put
    // back.
    if (!changed) return true;
    GR_D3D_Set_View_Port(e.portX, e.portY, e.portW, e.portH);
    if (g_isVarnel) {
        CCamera* camera = g_CM.GetActiveCamera();
        UpdateCamera(e.viewX, e.viewY, e.viewW, e.viewH, e.angle, camera);
        if (camera != nullptr) {
            // The saved matrices are put in after UpdateCamera, so that they are what holds in the
            // end whatever that call does to them, and ApplyMatrices comes last to use them.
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
    // Level 0 stands for the window: frame buffer 0, no extra attachments, the device's size.
    s_renderBuffers[0] = RenderBufferEntry{0, {0, 0, 0, 0}, g_DeviceWidth, g_DeviceHeight};
    g_CurrFBOWidth = g_DeviceWidth;
    g_CurrFBOHeight = g_DeviceHeight;
    g_maxColAttachments = 1;
    if (gl.GetIntegerv != nullptr) {
        int32_t max = 1;
        gl.GetIntegerv(zgl::MAX_COLOR_ATTACHMENTS, &max);
        // The driver may allow more, say 8, but an entry has room for 4, so 8 becomes 4. Should
        // the query write nothing, max keeps its starting value of 1.
        g_maxColAttachments = max < 1 ? 1 : max > 4 ? 4 : max;
        // GL answers for the frame buffer bound at this moment, so the first use of the stack has
        // to come while the window's own buffer is bound.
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
    // Level 99 is the last one, so up to 99 pushes fit above the window's level. A full stack is
    // left as it was.
    if (s_renderBufferCount >= kRenderBufferLevels - 1) return false;
    GLErrorCheck("pushRenderBufferStack #1");
    ++s_renderBufferCount;
    // The new level starts as a copy, so it describes what is still bound until bindFBO rewrites
    // it.
    s_renderBuffers[s_renderBufferCount] = s_renderBuffers[s_renderBufferCount - 1];
    return true;
}

// Drops a level in the records alone and binds nothing; RestoreRenderTarget is the one that also
// moves GL. Returns the count before the pop, so 0 means there was nothing to drop.
int popRenderBufferStack()
{
    EnsureStack();
    const int before = s_renderBufferCount;
    if (s_renderBufferCount > 0) --s_renderBufferCount;
    return before;
}

// Gives the level below the current one, which is what a restore would return to. With nothing
// saved, both sizes are -1.
RenderBufferEntry topRenderBufferStack()
{
    EnsureStack();
    if (s_renderBufferCount == 0) return RenderBufferEntry{0, {0, 0, 0, 0}, -1, -1};
    return s_renderBuffers[s_renderBufferCount - 1];
}

bool Graphics::SaveRenderTarget() { return pushRenderBufferStack(); }

bool Graphics::RestoreRenderTarget()
{
    EnsureStack();
    GLErrorCheck("RestoreRenderTarget #1");
    Flush();
    if (s_renderBufferCount == 0) return false;
    // Has to come before the bind below: the extra textures sit on the frame buffer being left,
    // and would otherwise stay attached to it.
    DetachAttachments(s_renderBuffers[s_renderBufferCount]);
    const RenderBufferEntry& below = s_renderBuffers[s_renderBufferCount - 1];
    DBG_BIND_FRAMEBUFFER(below.frameBuffer);
    // Binding the level above took the slot 1-3 targets off this frame
    // buffer; without them its recorded draw buffers would leave it
    // incomplete, and nothing would be drawn.
    AttachRecorded(below);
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
    // A texture can exist without its GL side. It is created here because both the attachment and
    // the frame buffer need a GL name.
    if (texture->m_GLTexture == NO_GL_TEXTURE) {
        FlushTexture(texture);
        _CreateTexture(texture, true, eMip_Upload, nullptr, 0, 0);
    }
    RenderBufferEntry& e = s_renderBuffers[s_renderBufferCount];
    if (slot > 0) {
        // Extra slots are attached only to a surface's frame buffer. With the window's buffer in
        // force nothing is attached, and the call still gives true.
        if (e.frameBuffer != 0 && e.frameBuffer != g_defaultFramebuffer) {
            gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0 + uint32_t(slot), zgl::TEXTURE_2D,
                                       texture->m_GLTexture, 0);
            // The record lets RestoreRenderTarget attach the texture again after another target
            // has been set and reset on top.
            e.attachments[slot] = int32_t(texture->m_GLTexture);
            _UpdateActiveDrawBuffers();
        }
        return true;
    }
    if (texture->m_FrameBuffer > 0) {
        bindFBO(texture->m_FrameBuffer, texture->m_Width, texture->m_Height);
        g_RenderTargetActive = -1;
    }
    return true;
}

// Builds the frame buffer that lets a texture serve as a target, with depth and stencil if its
// flags ask for them, and clears it. The GL texture must exist already. The target in force is
// bound again at the end, so callers see no change of target.
void _SetupRenderTargetFBO(Texture* texture, int width, int height)
{
    EnsureStack();
    gl.BindTexture(zgl::TEXTURE_2D, texture->m_GLTexture);
    // The texture was bound directly through GL, so what the texture state remembers as bound no
    // longer holds.
    _InvalidateTextureState();
    // GL's default minifying filter reads mip levels. A texture without them would count as
    // incomplete and could not be sampled, so a filter that uses the base level alone is set.
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, int32_t(zgl::LINEAR));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, int32_t(zgl::LINEAR));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_WRAP_S, int32_t(zgl::CLAMP_TO_EDGE));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_WRAP_T, int32_t(zgl::CLAMP_TO_EDGE));
    uint32_t fbo = 0;
    gl.GenFramebuffersEXT(1, &fbo);
    GLErrorCheck("glGenFramebuffersOES");
    texture->m_FrameBuffer = int32_t(fbo);
    DBG_BIND_FRAMEBUFFER(int32_t(fbo));
    GLErrorCheck("glBindFramebufferOES(1)");
    gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0, zgl::TEXTURE_2D, texture->m_GLTexture, 0);
    GLErrorCheck("glFramebufferTexture2DOES");
    if ((texture->m_Flags & (TEX_FLAG_DEPTH | TEX_FLAG_DEPTH2)) != 0) {
        uint32_t depth = 0;
        gl.GenRenderbuffersEXT(1, &depth);
        texture->m_DepthBuffer = int32_t(depth);
        gl.BindRenderbufferEXT(zgl::RENDERBUFFER, depth);
        // A packed buffer serves depth and stencil together. Without that support depth gets its
        // own buffer of 24 or 16 bits, and stencil a second one where the device can do it;
        // otherwise the target has no stencil.
        if (g_SupportPackedDepthStencil) {
            gl.RenderbufferStorageEXT(zgl::RENDERBUFFER, zgl::DEPTH24_STENCIL8, width, height);
            AttachDepthStencilBuffer(depth);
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
    // New storage holds undefined contents, so all of it must be cleared. GL limits a clear to the
    // scissor rectangle, hence the test is off for the clear and on again after it.
    gl.Disable(zgl::SCISSOR_TEST);
    gl.Clear(zgl::COLOR_BUFFER_BIT | zgl::DEPTH_BUFFER_BIT | zgl::STENCIL_BUFFER_BIT);
    gl.Enable(zgl::SCISSOR_TEST);
    // The view port was changed for the clear and the previous one is put back. A negative width
    // means there is none to return to.
    if (old_view_port_w >= 0) {
        Graphics::SetViewPort(old_view_port_x, old_view_port_y, old_view_port_w, old_view_port_h);
    }
    // Asks about the frame buffer bound now, so it must come before the old one is bound again. An
    // incomplete one is logged and the texture keeps it.
    const uint32_t status = gl.CheckFramebufferStatusEXT(zgl::FRAMEBUFFER);
    if (status != zgl::FRAMEBUFFER_COMPLETE)
        dbg_csol->Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    // A target texture can be made while another surface is being drawn to. Without this bind,
    // later drawing would land in the new texture although g_CurrentFrameBuffer names the old
    // target.
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
    GLErrorCheck("glBindFramebufferOES(2)");
}
