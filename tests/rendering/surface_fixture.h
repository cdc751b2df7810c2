// Surfaces on the real device: made, filled and read back, inside one
// render-buffer level as the shell holds around every frame, with both
// stacks balanced and every surface freed after each test.
#pragma once

#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Readback.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "device_fixture.h"

class SurfaceDeviceTest : public DeviceTest {
public:
    using Pixels = std::vector<uint32_t>;

protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (!s_open) return;
        g_isVarnel = false;
        g_InGUI_Zone = false;
        pushRenderBufferStack();
    }

    void TearDown() override
    {
        if (s_open) {
            ZTErrorCapture quiet;
            while (StackSP > 0 && ZTHVL_surface_reset_target()) {
            }
            GR_Surface_FreeAll();
            popRenderBufferStack();
            g_InGUI_Zone = false;
            GR_D3D_Set_View_Port(0, 0, kSize, kSize);
        }
        DeviceTest::TearDown();
    }

    static Texture* TextureOf(int surface) { return GR_Texture_Get_Surface(GR_Surface_Get_Texture(surface)); }

    // A w x h surface cleared to the colour (0xAABBGGRR).
    static int Filled(int w, int h, uint32_t colour)
    {
        const int id = GR_Surface_Create(w, h, -1);
        EXPECT_TRUE(ZTHVL_surface_set_target_ext(0, id));
        GR_Draw_Clear(colour);
        EXPECT_TRUE(ZTHVL_surface_reset_target());
        return id;
    }

    // Pixels of a rectangle of a surface, 0xAABBGGRR, rows top first.
    static Pixels Read(int surface, int x, int y, int w, int h)
    {
        uint8_t* block = Graphics::Surface_GrabRect(TextureOf(surface), x, y, w, h);
        if (block == nullptr) return {};
        Pixels out(size_t(w) * size_t(h));
        std::memcpy(out.data(), block, out.size() * 4);
        MemoryManager::Free(block);
        return out;
    }
    static uint32_t At(int surface, int x, int y) { return Read(surface, x, y, 1, 1).at(0); }
};
