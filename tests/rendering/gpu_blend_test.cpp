// A blend mode set by the script built-in reaches the frame: the same
// rectangle over the same background reads back in another colour.
#include "Files/Code/Code_Function.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_3D.h"
#include "device_fixture.h"

namespace {

class GpuBlendOnDevice : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        FINALIZE_Code_Function();
        RegisterGPUStateFunctions();
    }
    void TearDown() override
    {
        DeviceTest::TearDown();
        FINALIZE_Code_Function();
        g_States.Reset();
    }
    static void SetBlendMode(int mode)
    {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find("gpu_set_blendmode", &id));
        RValue arg;
        arg.v64 = 0;
        arg.flags = 0;
        arg.kind = VALUE_REAL;
        arg.val = mode;
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNDEFINED;
        the_functions[id].f_routine(result, nullptr, nullptr, 1, &arg);
    }
    // A grey square drawn over a darker grey background, read at its centre.
    static uint32_t GreyOverGrey()
    {
        GR_Draw_Clear(0xFF404040);
        Draw_Color = 0xFF808080u;
        ZTHVL_draw_rectangle(4, 4, 20, 20, false);
        return Rgb(12, 12);
    }
};

TEST_F(GpuBlendOnDevice, ABlendModeChangeChangesTheDrawnColour)
{
    struct Case {
        int mode;
        uint32_t rgb;
    } const cases[] = {
        {0, 0x808080},  // normal: the source covers the background
        {1, 0xC0C0C0},  // additive: source plus background
        {0, 0x808080},  // and back
    };
    for (const Case& c : cases) {
        SetBlendMode(c.mode);
        EXPECT_EQ(GreyOverGrey(), c.rgb) << "mode " << c.mode;
    }
}

}  // namespace
