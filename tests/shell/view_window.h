// The view's window and context on the host's video driver, for shell tests
// that draw, and its pixels read back.
#pragma once

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "host/host_window.h"
#include "macos/ZTGLView.h"
#include "macos/ZTOpenGLUtility.h"

namespace shell_test {

// Gives the view a window of width x height points; false when the host has
// no video driver or no OpenGL window.
inline bool OpenViewWindow(ZTGLView& view, double width, double height)
{
    if (!Host_Video_Init()) return false;
    {
#if defined(__SANITIZE_ADDRESS__)
        // The driver keeps blocks from its start-up for the life of the process.
        __lsan::ScopedDisabler driverStartUp;
#endif
        view.initWithFrame(ZTRect{0, 0, width, height});
        // It keeps more from its first fixed-function drawing, which a view
        // without a splash image no longer makes when it opens.
        if (view.getContext() != nullptr && gl.Begin != nullptr) {
            ZTOpenGLUtility::renderFullScreen(view.splash, &view);
            gl.Finish();
        }
    }
    return view.getContext() != nullptr;
}

// The pixel at (x, y) from the top of a window of that height, 0xAABBGGRR.
inline uint32_t WindowPixel(int x, int y, int height)
{
    uint8_t rgba[4] = {};
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
    gl.ReadPixels(x, height - 1 - y, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba);
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 | uint32_t(rgba[3]) << 24;
}

}  // namespace shell_test
