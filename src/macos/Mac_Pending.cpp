// Placeholders for units not built yet (see Mac_Pending.h), and for the
// shell's own parts that other work builds: the download mode, the in-window
// message window and the splash and render-target tools.
#include "macos/Mac_Pending.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "host/host_messagebox.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTOpenGLUtility.h"

#define PENDING __attribute__((weak))

PENDING int32_t g_WindowWidth = 0;
PENDING int32_t g_WindowHeight = 0;

PENDING int32_t g_MajorVersion = 1;
PENDING int32_t g_MinorVersion = 0;
PENDING int32_t g_BuildVersion = 0;

PENDING uint8_t g_OSPauseEventRaised = 0;

// The download mode is not built: without a game file the program says so
// and ends through the runner's end.
void Mac_RunnerAppDelegate::performDownloadStep(int32_t)
{
    Host_ShowMessageBox("", "Unable to find game!!: no game file");
    if (g_ZTExitStatus == 0) g_ZTExitStatus = 1;
    enterState(kStateEnding);
}

// The in-window message window is not built: nothing is drawn.
void Mac_RunnerAppDelegate::updateRenderMessageWindow() {}

// The splash and render-target tools are not built: textures stay empty and
// nothing is drawn; the view draws into its own frame buffer all the same.
bool ZTOpenGLUtility::loadTextureData(const uint8_t*, int width, int height, int, _tTexture* into)
{
    if (into != nullptr) *into = _tTexture{width, height, 0};
    return true;
}
bool ZTOpenGLUtility::loadTextureData(const uint8_t*, size_t, _tTexture* into)
{
    if (into != nullptr) *into = _tTexture{};
    return true;
}
bool ZTOpenGLUtility::loadTextureFile(const char*, _tTexture* into)
{
    if (into != nullptr) *into = _tTexture{};
    return true;
}
void ZTOpenGLUtility::renderFullScreenProportional(const _tTexture&, const ZTGLView*) {}
void ZTOpenGLUtility::renderFullScreen(const _tTexture&, const ZTGLView*) {}

GLRenderTarget* GLRenderTarget::initWithCGSize(double width, double height)
{
    m_width = width;
    m_height = height;
    create();
    return this;
}
GLRenderTarget::~GLRenderTarget() = default;
bool GLRenderTarget::create() { return bOk; }
void GLRenderTarget::bindRenderTarget() {}
void GLRenderTarget::unbindRenderTarget() {}
