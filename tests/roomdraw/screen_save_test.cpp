// Pictures of the window saved and pixels read from the frame from each draw
// event, with and without the application surface: the file's first row and
// the pixel at y 0 are the top of what the window shows.
#include "rooms/window_rooms_fixture.h"

#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Room/Room_Draw.h"
#include "support/builtin_call.h"
#include "support/file_roots.h"
#include "support/one_drawer_game.h"
#include "support/temp_folder.h"

namespace rooms_test::screen_save {
namespace {

using test_support::CallBuiltin;
using test_support::Str;

constexpr int kSize = test_support::GLWindow::kWidth;
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00;
constexpr int kBand = 8;  // the red rows at the top of the room

enum Code { kDraw = 0, kGui = 1 };

// A decoded PNG, 0xAABBGGRR, rows top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t Rgb(int x, int y) const { return pixels.at(size_t(y) * size_t(width) + size_t(x)) & 0xFFFFFF; }
};

Picture Decoded(const TempFolder& folder, const std::string& name)
{
    const std::string file = folder.Read(name);
    Picture picture;
    if (file.empty()) return picture;
    const auto* words =
        reinterpret_cast<const uint32_t*>(ReadPNGFile(file.data(), uint32_t(file.size()), &picture.width, &picture.height, false));
    if (words != nullptr) picture.pixels.assign(words, words + size_t(picture.width) * size_t(picture.height));
    FreePNGFile();
    return picture;
}

class ScreenSaveTest : public WindowRoomsTest {};

// The room is green with a red band across its top; each event saves the
// screen, a part of it, and reads two pixels of the frame.
TEST_F(ScreenSaveTest, SavesAndPixelReadsHaveTheWindowsTopRowFirst)
{
    struct Case {
        const char* name;
        bool appSurface;
        bool letterboxed;  // a 64 x 32 application surface kept in proportion
        Code event;
        int width, height;  // of the whole save
        int bandRows;       // red rows at the top of the whole save
        int partTop;        // where the game's picture starts in what the event reads
    };
    const Case kCases[] = {
        {"draw, application surface", true, false, kDraw, kSize, kSize, kBand, 0},
        {"gui, application surface", true, false, kGui, kSize, kSize, kBand, 0},
        {"draw, no application surface", false, false, kDraw, kSize, kSize, kBand, 0},
        {"gui, no application surface", false, false, kGui, kSize, kSize, kBand, 0},
        // The room is seen at half its height on a surface half the window's
        // height, which the window shows between bars. As the game draws, the
        // surface is the picture; afterwards the window's part between the bars.
        {"draw, letterboxed", true, true, kDraw, kSize, kSize / 2, kBand / 2, 0},
        {"gui, letterboxed", true, true, kGui, kSize, kSize / 2, kBand / 2, kSize / 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder game, save;
        FileRoots roots(game.path(), save.path());
        gamedata::GameDataWriter w;
        test_support::MakeOneDrawerGame(w, "obj_shot", "rm_shot", kSize, kSize);
        w.objects[0]->events = {Ev(8, 0, kDraw), Ev(8, 64, kGui)};
        w.rooms[0]->colour = kGreen;
        Load(w);
        g_DeviceWidth = g_DeviceHeight = kSize;
        g_ClientWidth = g_ClientHeight = kSize;
        g_AppSurfaceEnabled = c.appSurface;
        const bool keepAspect = g_KeepAspectRatio;
        if (c.letterboxed) {
            g_KeepAspectRatio = true;
            g_NewApplicationWidth = kSize;
            g_NewApplicationHeight = kSize / 2;
            g_NewApplicationSize = true;
        }
        int frame = 0;
        double top = -1, below = -1;
        g_action = [&](int code, CInstance*) {
            if (code == kDraw) GR_Draw_Rectangle_Ext(0, 0, kSize - 1, kBand - 1, kRed, kRed, kRed, kRed, false);
            if (code != c.event || frame != 1) return;
            CallBuiltin("screen_save", {Str("shots/whole.png")});
            CallBuiltin("screen_save_part", {Str("shots/part.png"), 4, c.partTop, 8, c.bandRows + 4});
            if (code == kDraw) {
                top = CallBuiltin("draw_getpixel", {ZTRValue(5.0), ZTRValue(1.0)}).val;
                below = CallBuiltin("draw_getpixel", {ZTRValue(5.0), ZTRValue(double(kBand + 2))}).val;
            }
        };
        GR_SaveRenderStates();
        Start();
        Frames(2);  // the first frame makes the surface at its size
        frame = 1;
        Frames(1);
        g_KeepAspectRatio = keepAspect;
        g_action = nullptr;

        const Picture whole = Decoded(save, "shots/whole.png");
        ASSERT_EQ(whole.width, c.width);
        ASSERT_EQ(whole.height, c.height);
        EXPECT_EQ(whole.Rgb(0, 0), kRed & 0xFFFFFF) << "the top row comes first";
        EXPECT_EQ(whole.Rgb(c.width - 1, c.bandRows - 1), kRed & 0xFFFFFF);
        EXPECT_EQ(whole.Rgb(0, c.bandRows), kGreen) << "the band ends where it ends on screen";
        EXPECT_EQ(whole.Rgb(c.width - 1, c.height - 1), kGreen);

        const Picture part = Decoded(save, "shots/part.png");
        ASSERT_EQ(part.width, 8);
        ASSERT_EQ(part.height, c.bandRows + 4);
        EXPECT_EQ(part.Rgb(0, 0), kRed & 0xFFFFFF);
        EXPECT_EQ(part.Rgb(7, c.bandRows - 1), kRed & 0xFFFFFF);
        EXPECT_EQ(part.Rgb(0, c.bandRows), kGreen);

        if (c.event == kDraw) {
            EXPECT_EQ(top, double(kRed & 0xFFFFFF)) << "draw_getpixel at the top of the room";
            EXPECT_EQ(below, double(kGreen)) << "draw_getpixel below the band";
        }
    }
}

}  // namespace
}  // namespace rooms_test::screen_save
