// A real OpenGL context for tests that draw: a hidden window of the host
// (SDL's offscreen driver on Mesa in CI), the entry points loaded, the
// renderer's device globals up, the built-in shaders built and a 2D view of
// the whole window. Pixels are read back with y counted from the top.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "host/host_gl.h"

namespace test_support {

class GLWindow {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 64;

    // False when the host has no video driver or no OpenGL 2.1 context.
    // One window is open at a time; its size holds for Reset and Pixel.
    bool Open(int width = kWidth, int height = kHeight)
    {
        s_width = width;
        s_height = height;
#if defined(__SANITIZE_ADDRESS__)
        // The driver keeps blocks from its start-up and its first draw for
        // the life of the process; they are its own, and it is unloaded
        // before the exit's leak check could name them.
        __lsan::ScopedDisabler driverStartUp;
#endif
        m_window = Host_GL_OpenWindow("test", width, height, false);
        if (m_window == nullptr) return false;
        if (!OpenGL_Init()) {
            Close();
            return false;
        }
        g_GraphicsInitialised = true;
        g_UsingGL2 = 1;
        g_RenderTargetActive = 1;
        InitVertexBuilderResources();
        // A batch buffer as a running game has it after its first frames.
        Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZC, 4096);
        Graphics::ResetVBuffers();
        std::memset(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZC, 3), 0, 3 * sizeof(SVertexXYZC));
        Graphics::Flush();
        return true;
    }

    void Close()
    {
        DeleteShaderManagerResources();
        DeleteVertexBuilderResources();
        g_ActiveUserShaderM = g_NextActiveUserShaderM = -1;
        g_currentNativeShaderID = 0;
        g_GraphicsInitialised = false;
        Host_GL_CloseWindow(m_window);
        m_window = nullptr;
        gl = {};
    }

    // Defaults sent, the 2D view of the window with an identity world, and
    // the window cleared to colour (0xAABBGGRR).
    void Reset(uint32_t colour = 0xFF000000)
    {
        Graphics::ResetVBuffers();
        g_States.Reset();
        g_States.Force();
        gl.Viewport(0, 0, s_width, s_height);
        GR_3D_Transform_Set_Identity();
        GR_3D_Projection_Ortho(0, 0, float(s_width), float(s_height), 0);
        Clear(colour);
    }

    static void Clear(uint32_t colour)
    {
        gl.ClearColor(float(colour & 0xFF) / 255.0f, float(colour >> 8 & 0xFF) / 255.0f,
                      float(colour >> 16 & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
        gl.Clear(zgl::COLOR_BUFFER_BIT | zgl::DEPTH_BUFFER_BIT | zgl::STENCIL_BUFFER_BIT);
    }

    // The pixel at (x, y), y from the top, as 0xAABBGGRR.
    static uint32_t Pixel(int x, int y)
    {
        uint8_t rgba[4] = {};
        gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
        gl.ReadPixels(x, s_height - 1 - y, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 | uint32_t(rgba[3]) << 24;
    }

    // Opaque colour of the pixel, without alpha.
    static uint32_t Rgb(int x, int y) { return Pixel(x, y) & 0xFFFFFF; }

private:
    static inline int s_width = kWidth;
    static inline int s_height = kHeight;
    HostGLWindow* m_window = nullptr;
};

}  // namespace test_support
