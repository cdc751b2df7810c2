// The graphics device started on a real OpenGL context (a hidden 64 x 64
// window; SDL's offscreen driver on Mesa in CI), as the start-up starts it.
// Pixels are read back through the device, y counted from the top.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "host/host_gl.h"

class DeviceTest : public ::testing::Test {
protected:
    static constexpr int kSize = 64;

    static void SetUpTestSuite()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The driver keeps blocks from its start-up for the life of the process.
        __lsan::ScopedDisabler driverStartUp;
#endif
        s_window = Host_GL_OpenWindow("test", kSize, kSize, false);
        if (s_window == nullptr) return;
        INITIALIZE_Graphics_Draw();
        g_DeviceWidth = g_DeviceHeight = kSize;
        s_open = GR_D3D_Init(nullptr, kSize, kSize, 0);
        // A batch buffer as a running game has it after its first frames.
        Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZC, 4096);
        Graphics::ResetVBuffers();
        // A first draw, so that the driver's one-time work is behind us.
        GR_Draw_Clear(0xFF000000);
        ZTHVL_draw_point(0, 0);
        Graphics::Flush();
    }

    static void TearDownTestSuite()
    {
        if (s_window == nullptr) return;
        GR_D3D_End();
        FINALIZE_Graphics_Texture();
        FINALIZE_Graphics_Display();
        Host_GL_CloseWindow(s_window);
        s_window = nullptr;
        gl = {};
        g_GraphicsInitialised = false;
    }

    void SetUp() override
    {
        if (!s_open) GTEST_SKIP() << "no OpenGL 2.1 context on this host";
        Graphics::ResetVBuffers();
        // The device's own defaults: blending on, point sampling.
        g_States.Reset();
        GR_D3D_Settings_Init();
        GR_3D_Transform_Set_Identity();
        GR_D3D_Set_View_Port(0, 0, kSize, kSize);
        GR_D3D_Set_View_Area(0, 0, kSize, kSize, 0);
        GR_3D_Set_Depth(0);
        Draw_Alpha = 255;
        Draw_Color = 0xFFFFFFFF;
        g_MarkVerts = false;
        GR_Draw_Circle_Precision(24);
        GR_Draw_Clear(0xFF000000);
    }

    void TearDown() override
    {
        if (s_open) Graphics::Flush();
    }

    // The opaque colour at (x, y), red in the low byte.
    static uint32_t Rgb(int x, int y)
    {
        Graphics::Flush();
        return GR_D3D_GetPixel(x, y) & 0xFFFFFF;
    }

    // Which of the pixels along a row (or a column) are lit (not black).
    static std::vector<bool> LitRow(int y, int from, int to)
    {
        std::vector<bool> lit;
        for (int x = from; x <= to; ++x) lit.push_back(Rgb(x, y) != 0);
        return lit;
    }

    // The vertices of the open batch, of the 24-byte form, as they will be
    // drawn (a fan or strip just written spread over its list).
    static std::vector<SVertexXYZCUV> Batch()
    {
        if (g_PendingPieceCount != 0) ExpandPendingPiece();
        std::vector<SVertexXYZCUV> v;
        if (g_LastVertexSize != 24) return v;
        auto* first = reinterpret_cast<const SVertexXYZCUV*>(SrcVerts);
        v.assign(first, first + g_CurrentVertexCount);
        return v;
    }

    static inline HostGLWindow* s_window = nullptr;
    static inline bool s_open = false;
};
