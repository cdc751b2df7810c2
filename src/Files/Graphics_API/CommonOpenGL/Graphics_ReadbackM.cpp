// Readback of textures and surfaces, writes into surfaces and surface copies.
#include "Files/Graphics/Graphics_Readback.h"

#include <climits>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

namespace {

// The length must already have passed PixelBlockLength, since a negative one would become a huge
// size here. The block is released with MemoryManager::Free.
uint8_t* NewBlock(int64_t length, bool clear)
{
    return static_cast<uint8_t*>(MemoryManager::Alloc(size_t(length), __FILE__, __LINE__, clear));
}

// True when a GL error is pending, after printing it with the message.
bool Failed(const char* message)
{
    // Reading the error also clears it, so each one is reported once. An error left by an earlier
    // call would show up under this message.
    const uint32_t error = gl.GetError();
    if (error == zgl::NO_ERROR) return false;
    dbg_csol->Output(message, error);
    return true;
}

// The rectangle of the texture's source image; null when that image cannot
// be had. Rows and columns outside the image stay 0: callers pass the
// rectangles of page entries, which a corrupt data file may put anywhere.
uint8_t* GrabFromSourceImage(Texture* t, int x, int y, int w, int h, int64_t length)
{
    // The loader sets these flags to say which release the image needs once the copy is done.
    bool freePNG = false, freeQOIF = false;
    int width = 0, height = 0;
    uint8_t* image = _GetCPUSideTextureData(t, &freePNG, &freeQOIF, &width, &height);
    if (image == nullptr) return nullptr;
    uint8_t* block = NewBlock(length, true);
    // The columns are clipped to the image, in 64 bits so that x + w cannot overflow. With x = -2,
    // w = 5 and an image 10 wide, left is 0 and right is 3: each row copies three pixels, starting
    // at column 2 of the block.
    const int64_t left = x < 0 ? 0 : x, right = int64_t{x} + w < width ? int64_t{x} + w : width;
    for (int row = 0; row < h && right > left; ++row) {
        const int64_t from = int64_t{y} + row;
        if (from < 0 || from >= height) continue;
        std::memcpy(block + (int64_t{row} * w + (left - x)) * 4, image + (from * width + left) * 4,
                    size_t(right - left) * 4);
    }
    // The image is released only after the last row is copied, because the loop reads straight
    // from it.
    if (freePNG) FreePNGFile();
    if (freeQOIF) FreeQOIFFile(image);
    return block;
}

}  // namespace

// Gives the byte count of an RGBA block, or -1 when it is empty or its size would not fit an int.
// 16384 by 32768 is 536870912 pixels, one more than INT_MAX / 4, and is refused.
int64_t PixelBlockLength(int64_t w, int64_t h)
{
    if (w <= 0 || h <= 0 || w * h > INT_MAX / 4) return -1;
    return w * h * 4;
}

// The caller owns the returned block. A texture without a framebuffer is read from its source
// image if textures are scaled or it has no OpenGL texture. If that yields nothing, or neither
// case applies, the pixels are read back through a temporary framebuffer.
uint8_t* Graphics::Texture_GrabRect(Texture* t, int x, int y, int w, int h)
{
    Flush();
    const int64_t length = PixelBlockLength(w, h);
    if (t == nullptr || length < 0) return nullptr;
    if (t->m_FrameBuffer == -1 && (g_TextureScale != 1 || t->m_GLTexture == NO_GL_TEXTURE))
        if (uint8_t* block = GrabFromSourceImage(t, x, y, w, h, length)) return block;
    if (t->m_GLTexture == NO_GL_TEXTURE || gl.GenFramebuffersEXT == nullptr) return nullptr;

    // RGBA rows are a multiple of four bytes long, so this alignment adds no padding and the data
    // fills the block exactly. An alignment of 8 would pad rows of odd width.
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 4);
    uint32_t frameBuffer = 0;
    gl.GenFramebuffersEXT(1, &frameBuffer);
    DBG_BIND_FRAMEBUFFER(int(frameBuffer));
    gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0, zgl::TEXTURE_2D, t->m_GLTexture, 0);
    uint8_t* block = nullptr;
    if (!Failed("OpenGL Error: glFramebufferTexture2DOES(2): 0x%04X\n")) {
        block = NewBlock(length, false);
        gl.ReadPixels(x, y, w, h, zgl::RGBA, zgl::UNSIGNED_BYTE, block);
        if (Failed("OpenGL Error: glReadPixels(2): 0x%04X\n")) {
            MemoryManager::Free(block);
            block = nullptr;
        }
    }
    // Deleting the bound framebuffer drops the binding to 0, so the renderer's current one is
    // bound again straight after, whether or not the read worked.
    gl.DeleteFramebuffersEXT(1, &frameBuffer);
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
    GLErrorCheck("glBindFramebufferOES(1)");
    return block;
}

uint8_t* Graphics::Surface_GrabRect(Texture* surface, int x, int y, int w, int h)
{
    Flush();
    const int64_t length = PixelBlockLength(w, h);
    if (surface == nullptr || length < 0) return nullptr;
    uint8_t* block = NewBlock(length, false);
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 4);
    DBG_BIND_FRAMEBUFFER(surface->m_FrameBuffer);
    bool failed = Failed("OpenGL Error: glBindFramebufferOES(1): 0x%04X\n");
    if (!failed) {
        // Surfaces are drawn with a flipped projection: their first row is the top.
        gl.ReadPixels(x, y, w, h, zgl::RGBA, zgl::UNSIGNED_BYTE, block);
        failed = Failed("OpenGL Error: glReadPixels: 0x%04X\n");
    }
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
    // Failed stands on the left so that it runs even after an earlier failure; otherwise the
    // pending error would stay for a later check.
    failed = Failed("OpenGL Error: glBindFramebufferOES(2): 0x%04X\n") || failed;
    if (failed) {
        MemoryManager::Free(block);
        return nullptr;
    }
    return block;
}

// The result is y + h, the row below the rectangle, even when nothing could be written. Parts
// outside the surface are cut off.
int Graphics::Surface_SetRect(const void* pixels, Texture* surface, int x, int y, int w, int h)
{
    Flush();
    const int result = int(int64_t{y} + h);
    if (pixels == nullptr || surface == nullptr || PixelBlockLength(w, h) < 0) return result;
    // Counts the positions from at to at + size that lie within 0 to edge. At -3 with size 10 this
    // gives 7 for edge 20 and 5 for edge 5; zero or less means nothing is visible.
    auto visible = [](int64_t at, int64_t size, int64_t edge) {
        return at + size > edge ? edge - (at > 0 ? at : 0) : size + (at < 0 ? at : 0);
    };
    const int64_t vw = visible(x, w, surface->m_Width), vh = visible(y, h, surface->m_Height);
    if (vw <= 0 || vh <= 0 || surface->m_GLTexture == NO_GL_TEXTURE) return result;
    gl.BindTexture(zgl::TEXTURE_2D, surface->m_GLTexture);
    // The bind above went straight to OpenGL, so the record of the last texture no longer holds.
    SetLastTextureDirty();
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 4);
    const auto* block = static_cast<const uint8_t*>(pixels);
    if (x >= 0 && y >= 0 && vw == w && vh == h) {
        gl.TexSubImage2D(zgl::TEXTURE_2D, 0, x, y, w, h, zgl::RGBA, zgl::UNSIGNED_BYTE, block);
        return result;
    }
    // A clipped rectangle goes up row by row because its rows are shorter than those of the source
    // block. With x = -2, w = 5 and a surface 10 wide, each row sends three pixels from source
    // column 2 to surface column 0.
    const int64_t skipRows = y < 0 ? -int64_t{y} : 0, skipColumns = x < 0 ? -int64_t{x} : 0;
    for (int64_t row = 0; row < vh; ++row)
        gl.TexSubImage2D(zgl::TEXTURE_2D, 0, int(x + skipColumns), int(y + skipRows + row), int(vw), 1, zgl::RGBA,
                         zgl::UNSIGNED_BYTE, block + ((skipRows + row) * w + skipColumns) * 4);
    return result;
}

// Draws the source rectangle as a textured quad into the destination, then puts back the matrices,
// viewport and framebuffer of the renderer.
void Graphics::SurfaceCopy(Texture* dst, int x, int y, Texture* src, int xs, int ys, int w, int h)
{
    Flush();
    if (dst == nullptr || src == nullptr || w <= 0 || h <= 0 || src->m_Width <= 0 || src->m_Height <= 0) return;
    ztMatrix saved[3];
    // Matrices 0 to 2 are saved and later restored by name, so world, view and projection must
    // stay the first three values of eMatrix.
    for (int kind = 0; kind < 3; ++kind) GetMatrix(eMatrix(kind), saved[kind].m);
    DBG_BIND_FRAMEBUFFER(dst->m_FrameBuffer);
    const int32_t targetActive = g_RenderTargetActive;
    // ConvertCull reads this, and -1 makes it choose the winding for a surface.
    g_RenderTargetActive = -1;
    // A world transform would move the copy away from its rectangle.
    ztMatrix identity;
    identity.SetIdentity();
    SetMatrices(identity.m, nullptr, nullptr);
    GR_3D_Projection_Ortho(0, 0, float(dst->m_Width), float(dst->m_Height), 0);
    gl.Viewport(0, 0, dst->m_Width, dst->m_Height);
    gl.Scissor(0, 0, dst->m_Width, dst->m_Height);
    const float x1 = float(x), y1 = float(y), x2 = float(int64_t{x} + w), y2 = float(int64_t{y} + h);
    const float sw = float(src->m_Width), sh = float(src->m_Height);
    // Source positions become fractions of the texture size: xs = 16 and w = 32 on a source 64
    // wide run from 0.25 to 0.75.
    DrawIt_Color(src, x1, y1, x2, y1, x2, y2, x1, y2, float(xs) / sw, float(ys) / sh, float(int64_t{xs} + w) / sw,
                 float(int64_t{ys} + h) / sh, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    // The quad must be drawn while the destination's framebuffer, viewport and matrices are still
    // in force.
    Flush();
    // This goes back before the matrices do, because restoring the projection sends the cull mode
    // again and its winding depends on the target.
    g_RenderTargetActive = targetActive;
    SetMatrices(saved[eMatrix_World].m, saved[eMatrix_View].m, saved[eMatrix_Projection].m);
    SetViewPort(old_view_port_x, old_view_port_y, old_view_port_w, old_view_port_h);
    DBG_BIND_FRAMEBUFFER(g_CurrentFrameBuffer);
}
