// The view's rendering half: the context, the drawable's size in the runner's
// globals, the splash picture, and the bracket of every frame.
#include "macos/ZTGLView.h"

#include <string>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "host/host_bundle.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "macos/Mac_RunnerAppDelegate.h"

// The client area in drawable pixels, kept up to date by the view.
int32_t g_ClientWidth = 0;
int32_t g_ClientHeight = 0;

namespace {

// The context's entry points are there (a view without a host window, or a
// driver that refused them, draws nothing).
bool Drawable(const ZTGLView& view) { return view.oglContext != nullptr && gl.Clear != nullptr; }

void Check(const char* tag)
{
    if (gl.GetError != nullptr) GLErrorCheck(tag);
}

struct SavedColourMask {
    int32_t mask[4] = {1, 1, 1, 1};
    SavedColourMask()
    {
        gl.GetIntegerv(zgl::COLOR_WRITEMASK, mask);
        gl.ColorMask(1, 1, 1, 1);
    }
    ~SavedColourMask()
    {
        gl.ColorMask(uint8_t(mask[0] != 0), uint8_t(mask[1] != 0), uint8_t(mask[2] != 0), uint8_t(mask[3] != 0));
    }
};

int32_t Get(uint32_t name)
{
    int32_t value = 0;
    gl.GetIntegerv(name, &value);
    return value;
}

// A picture without an image samples as opaque black, and with shaders it is
// drawn over the whole view. Right after the frame's clear (depth 1.0), under
// blending that keeps an opaque source and with no test or culling that could
// drop its pixels, that drawing leaves what clearing leaves: opaque black, and
// the quad's depth where the depth test writes it. Clearing needs no shaders
// of the driver's making. False, with nothing done, under any other state.
bool ClearLikeAnEmptySplash()
{
    if (g_UsingGL2 != 1 || gl.GetIntegerv == nullptr || gl.GetFloatv == nullptr) return false;
    auto keepsSource = [] {
        const int32_t src[2] = {Get(zgl::BLEND_SRC_RGB), Get(zgl::BLEND_SRC_ALPHA)};
        const int32_t dst[2] = {Get(zgl::BLEND_DST_RGB), Get(zgl::BLEND_DST_ALPHA)};
        for (int32_t f : src)
            if (f != int32_t(zgl::ONE) && f != int32_t(zgl::SRC_ALPHA)) return false;
        for (int32_t f : dst)
            if (f != int32_t(zgl::ZERO) && f != int32_t(zgl::ONE_MINUS_SRC_ALPHA)) return false;
        return Get(zgl::BLEND_EQUATION_RGB) == int32_t(zgl::FUNC_ADD) &&
               Get(zgl::BLEND_EQUATION_ALPHA) == int32_t(zgl::FUNC_ADD);
    };
    if (Get(zgl::BLEND) != 0 && !keepsSource()) return false;
    for (uint32_t test : {zgl::ALPHA_TEST, zgl::STENCIL_TEST, zgl::CULL_FACE, zgl::COLOR_LOGIC_OP,
                          zgl::POLYGON_OFFSET_FILL})
        if (Get(test) != 0) return false;
    const bool depthTest = Get(zgl::DEPTH_TEST) != 0;
    if (depthTest) {
        // The quad lies at depth 0.5, in front of the cleared 1.0.
        const int32_t func = Get(zgl::DEPTH_FUNC);
        if (func != int32_t(zgl::LESS) && func != int32_t(zgl::LEQUAL) && func != int32_t(zgl::NOTEQUAL) &&
            func != int32_t(zgl::ALWAYS))
            return false;
        float range[2] = {0, 1};
        gl.GetFloatv(zgl::DEPTH_RANGE, range);
        if (range[0] != 0.0f || range[1] != 1.0f) return false;
    }
    float clear[4] = {0, 0, 0, 1};
    gl.GetFloatv(zgl::COLOR_CLEAR_VALUE, clear);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(zgl::COLOR_BUFFER_BIT);
    gl.ClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (depthTest) {
        gl.ClearDepth(0.5);
        gl.Clear(zgl::DEPTH_BUFFER_BIT);
        gl.ClearDepth(1.0);
    }
    return true;
}

}  // namespace

ZTGLView::~ZTGLView()
{
    // What frame reuse saved over the run, as the idle benchmark reads it.
    if (FrameReuse::FramesSeen() > 0)
        dbg_csol->Output("Frame reuse: %lld of %lld frames reused, %lld presents left out\n",
                         static_cast<long long>(FrameReuse::FramesReused()),
                         static_cast<long long>(FrameReuse::FramesSeen()),
                         static_cast<long long>(FrameReuse::PresentsSkipped()));
    if (oglContext != nullptr) {
        Host_Window_MakeCurrent(oglContext);
        ZTOpenGLUtility::releaseContextObjects();
    }
    delete primaryRenderTarget;
    primaryRenderTarget = nullptr;
    Host_Window_Destroy(oglContext);
    oglContext = nullptr;
}

bool ZTGLView::initWithFrame(const ZTRect& frame)
{
    m_frame = frame;
    setRenderSize(ZTSize{frame.width, frame.height});
    g_WindowWidth = g_ClientWidth = int32_t(frame.width);
    g_WindowHeight = g_ClientHeight = int32_t(frame.height);
    bRequiresClear = true;
    updateTrackingAreas();
    bContextCreated = false;
    initOpenGL();
    return true;
}

void ZTGLView::initOpenGL()
{
    bSupportRetina = false;
    prepareGL(m_frame);
    setRenderSize(ZTSize{m_frame.width, m_frame.height});
    bContextCreated = true;
    const ZTRect f = frame();
    g_WindowWidth = g_ClientWidth = int32_t(f.width);
    g_WindowHeight = g_ClientHeight = int32_t(f.height);
    Host_Window_Show(oglContext, true);
    if (!Drawable(*this)) return;
    // Without an image the picture would only colour the back buffer, which
    // the first frame clears (bRequiresClear) before anything is presented:
    // the state the drawing leaves is set without drawing.
    if (hasSplash())
        ZTOpenGLUtility::renderFullScreen(splash, this);
    else
        ZTOpenGLUtility::setFullScreenState(splash);
    gl.Finish();
}

void ZTGLView::prepareGL(const ZTRect& frame)
{
    if (!g_CommandLineProcessed) {
        const std::string line = Mac_QuotedArguments(0);
        dbg_csol->Output("Command Line = %s\n", line.c_str());
        ProcessCommandLine(line.c_str());
        g_CommandLineProcessed = true;
    }
    // Only the key's presence counts, whatever its value.
    const bool retina = Host_Bundle_HasInfoKey("ZTMacUseRetina");
    bSupportRetina = retina;
    oglContext = Host_Window_Create(DisplayedGameName.c_str(), int(frame.width), int(frame.height), retina);
    if (oglContext == nullptr) return;
    Host_Window_MakeCurrent(oglContext);
    if (!OpenGL_Init()) return;
    ZTOpenGLUtility::loadTextureFile("splash.png", &splash);
    bRequiresClear = true;
    drawRect(bounds());
}

void ZTGLView::setRenderSize(const ZTSize& size)
{
    if (oglContext == nullptr) {
        dbg_csol->Output("Nil context detected \n");
        return;
    }
    if (size.width == renderSize.width && size.height == renderSize.height) return;
    bRequiresClear = true;
    Host_Window_MakeCurrent(oglContext);
    delete primaryRenderTarget;
    primaryRenderTarget = nullptr;
    renderSize = size;
    const double scale = bSupportRetina ? g_backingScaleFactor : 1.0;
    const double sw = size.width * scale, sh = size.height * scale;
    const ZTRect drawable = bSupportRetina ? convertRectToBacking(bounds()) : bounds();
    g_DeviceWidth = g_ClientWidth = int32_t(drawable.width);
    g_DeviceHeight = g_ClientHeight = int32_t(drawable.height);
    const HostRect screen = Host_Display_Frame(0);
    g_DisplayWidth = int32_t(screen.width);
    g_DisplayHeight = int32_t(screen.height);
    dbg_csol->Output("!!!!########  rendersize=(%f,%f) - displayWidthHeight(%d,%d)\n", sw, sh, g_DeviceWidth,
                     g_DeviceHeight);
    if (gl.Clear != nullptr) primaryRenderTarget = (new GLRenderTarget())->initWithCGSize(sw, sh);
}

ZTRect ZTGLView::convertRectToBacking(const ZTRect& rect) const
{
    if (oglContext == nullptr) return rect;
    const HostRect content = Host_Window_Content(oglContext);
    int w = 0, h = 0;
    Host_Window_DrawableSize(oglContext, &w, &h);
    if (content.width <= 0 || content.height <= 0) return rect;
    const double sx = w / content.width, sy = h / content.height;
    return ZTRect{rect.x * sx, rect.y * sy, rect.width * sx, rect.height * sy};
}

ZTRect ZTGLView::frame() const
{
    // The view fills the window's content and follows its size.
    if (oglContext == nullptr) return m_frame;
    const HostRect content = Host_Window_Content(oglContext);
    return ZTRect{0, 0, content.width, content.height};
}

void ZTGLView::beginRender(bool drawSplash)
{
    if (!Drawable(*this)) return;
    Host_Window_MakeCurrent(oglContext);
    const ZTRect drawable = bSupportRetina ? convertRectToBacking(bounds()) : bounds();
    const int32_t w = int32_t(drawable.width), h = int32_t(drawable.height);
    g_ClientWidth = g_DeviceWidth = w;
    g_ClientHeight = g_DeviceHeight = h;
    Check("beginRender 1");
    pushRenderBufferStack();
    if (primaryRenderTarget != nullptr) primaryRenderTarget->bindRenderTarget();
    Check("beginRender 2");

    gl.Viewport(0, 0, w, h);
    gl.Scissor(0, 0, w, h);
    gl.DepthMask(1);
    gl.Disable(zgl::SCISSOR_TEST);
    float clear[4] = {0, 0, 0, 1};
    gl.GetFloatv(zgl::COLOR_CLEAR_VALUE, clear);
    gl.ClearColor(clear[0], clear[1], clear[2], 1.0f);
    gl.ClearDepth(1.0);
    {
        SavedColourMask mask;
        if (bRequiresClear) {
            bRequiresClear = false;
            gl.Clear(zgl::COLOR_BUFFER_BIT | zgl::DEPTH_BUFFER_BIT);
        }
        if (drawSplash) {
            gl.Clear(zgl::COLOR_BUFFER_BIT | zgl::DEPTH_BUFFER_BIT);
            if (hasSplash() || !ClearLikeAnEmptySplash())
                ZTOpenGLUtility::renderFullScreenProportional(splash, this);
        }
    }
    gl.Enable(zgl::SCISSOR_TEST);
    gl.Enable(zgl::BLEND);
    gl.Enable(zgl::DEPTH_TEST);
}

void ZTGLView::endRender(const ZTSize&, bool flip, bool waitForVBlank)
{
    if (!Drawable(*this)) return;
    popRenderBufferStack();
    Check("endRender 1");
    bindFBO(0, -1, -1);
    gl.DrawBuffer(zgl::BACK);
    Check("endRender 2");
    if (flip) {
        SavedColourMask mask;
        const ZTRect pixels = convertRectToBacking(bounds());
        gl.Viewport(0, 0, int32_t(pixels.width), int32_t(pixels.height));
        gl.Scissor(0, 0, int32_t(pixels.width), int32_t(pixels.height));
        gl.Disable(zgl::SCISSOR_TEST);
        gl.ClearColor(0, 0, 0, 1);
        gl.ClearDepth(1.0);
    }
    // Before a wait for the display's sync the graphics work is finished, so
    // that the present follows the sync. Without one, the frame's drawing goes
    // on while the next frame's step runs: the swap orders the present.
    if (!g_UseSleepTiming && waitForVBlank) {
        gl.Finish();
        WaitForVBlank(g_SyncInterval);
    }
    present(waitForVBlank);
}

void ZTGLView::present(bool waitForVBlank)
{
    if (!waitForVBlank && !m_swapIntervalHeld) {
        const int interval = Host_Window_GetSwapInterval(oglContext);
        if (interval != 0) {
            Host_Window_SetSwapInterval(oglContext, 0);
            m_heldSwapInterval = interval;
            m_swapIntervalHeld = true;
        }
    } else if (waitForVBlank && m_swapIntervalHeld) {
        Host_Window_SetSwapInterval(oglContext, m_heldSwapInterval);
        m_swapIntervalHeld = false;
    }
    // A frame whose image is the one the window shows is not presented again;
    // its back buffer may hold anything after the last swap.
    if (FrameReuse::PresentRepeats(Host_TakeWindowUncovered())) return;
    Host_Window_Present(oglContext);
}

void ZTGLView::setSplashData(const uint8_t* data, size_t length)
{
    if (Drawable(*this)) {
        gl.BindTexture(zgl::TEXTURE_2D, 0);
        if (splash.tid != 0) gl.DeleteTextures(1, &splash.tid);
        splash = _tTexture{};
        SetLastTextureDirty();
    }
    ZTOpenGLUtility::loadTextureData(data, length, &splash);
}

void ZTGLView::setSplashFile(const char* path)
{
    if (Drawable(*this)) {
        gl.BindTexture(zgl::TEXTURE_2D, 0);
        if (splash.tid != 0) gl.DeleteTextures(1, &splash.tid);
        splash = _tTexture{};
        SetLastTextureDirty();
    }
    ZTOpenGLUtility::loadTextureFile(path, &splash);
}

void ZTGLView::setWaitForVBlank(int interval)
{
    Host_Window_SetSwapInterval(oglContext, interval);
    m_swapIntervalHeld = false;
}

void ZTGLView::lockFocus() { Host_Window_MakeCurrent(oglContext); }

void ZTGLView::drawRect(const ZTRect&) { Host_Window_MakeCurrent(oglContext); }

// The host reports the pointer entering and leaving the whole window, which
// the view fills: there is no area of its own to keep.
void ZTGLView::updateTrackingAreas() {}

void ZTGLView::mouseEntered(const HostEvent&)
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->mouseEntered();
}

void ZTGLView::mouseExited(const HostEvent&)
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->mouseExited();
}

ZTRect ZTGLView::getTrackingFillRect() const
{
    const ZTRect b = bounds();
    if (bTrackWindowSize || primaryRenderTarget == nullptr) return ZTRect{0, 0, b.width, b.height};
    const float va = float(b.width / b.height);
    const float ta = primaryRenderTarget->aspectWbyH();
    if (ta < va) {
        const float w = ta * float(b.height);
        return ZTRect{(b.width - w) * 0.5f, 0, w, b.height};
    }
    const float h = float(b.width) / ta;
    return ZTRect{0, (b.height - h) * 0.5f, b.width, h};
}

void ZTGLView::setHidden(bool hidden)
{
    if (!hidden) Host_Window_Show(oglContext, true);
}

void setWaitForVBlank(int interval)
{
    if (macRunnerDelegate != nullptr && macRunnerDelegate->glView != nullptr)
        macRunnerDelegate->glView->setWaitForVBlank(interval);
}

HostWindow* GetWindow() { return macRunnerDelegate != nullptr ? macRunnerDelegate->window : nullptr; }

HostWindow* GetOglContext()
{
    return macRunnerDelegate != nullptr && macRunnerDelegate->glView != nullptr
               ? macRunnerDelegate->glView->getContext()
               : nullptr;
}
