// A motion-planning grid drawn on a real context: free cells green, blocked red.
#include "device_fixture.h"
#include "Files/Motion/Motion_Grid.h"

namespace {

TEST_F(DeviceTest, AMotionGridDrawsFreeCellsGreenAndBlockedCellsRed)
{
    const int id = Motion_Grid_Create(4, 4, 3, 2, 8, 8);
    Motion_Grid_AddCell(id, 1, 0);
    Motion_Grid_AddCell(id, 2, 1);
    Motion_Grid_Draw(id);
    constexpr uint32_t kFree = 0x008000, kBlocked = 0x0000FF;
    // The grid covers x 4 to 27 and y 4 to 19. Cell (1, 0) starts at x = 4 + 8 = 12, so (14, 6)
    // lies inside it; (2, 2) and (30, 30) fall outside the grid and stay black.
    struct Case {
        int x, y;
        uint32_t rgb;
    } const kCases[] = {{6, 6, kFree}, {14, 6, kBlocked}, {22, 6, kFree}, {6, 14, kFree}, {22, 14, kBlocked},
                        {2, 2, 0}, {30, 30, 0}};
    for (const Case& c : kCases) EXPECT_EQ(Rgb(c.x, c.y), c.rgb) << c.x << "," << c.y;
    FINALIZE_Motion_Grid();
}

}  // namespace
