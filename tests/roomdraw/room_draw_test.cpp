// A writer-made room with two views, run through the frame loop on a real
// context and read back pixel by pixel from the window.
#include "rooms/window_rooms_fixture.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Variable/Variable_Main.h"
#include "sprites/sprites_fixture.h"
#include "support/gl_window.h"
#include "support/one_drawer_game.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

namespace rooms_test::room_draw {
namespace {

constexpr int kSize = test_support::GLWindow::kWidth;
constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000, kGreen = 0x00FF00;

enum Code { kDrawRed = 0, kDrawBlue = 1, kPostDraw = 2, kGui = 3, kDrawBegin = 4 };

class RoomDrawTest : public WindowRoomsTest {
protected:
    // A 128 x 64 room seen through two views side by side, each a 32-pixel
    // wide port on the 64 x 64 application surface: view 0 shows the left
    // half of the room, view 1 the right half.
    void LoadTwoViewRoom(gamedata::GameDataWriter& w)
    {
        w.header.windowWidth = kSize;
        w.header.windowHeight = kSize;
        gamedata::Object red, blue;
        red.name = "obj_red";
        red.events = {Ev(8, 0, kDrawRed), Ev(8, 77, kPostDraw), Ev(8, 64, kGui)};
        blue.name = "obj_blue";
        blue.events = {Ev(8, 0, kDrawBlue)};
        w.objects = {red, blue};
        gamedata::Room room;
        room.name = "rm_views";
        room.width = 128;
        room.height = 64;
        room.colour = kGreen;
        room.flags = 0x20000 | 1;
        for (int v = 0; v < 2; ++v) {
            gamedata::RoomView& view = room.views[v];
            view.visible = true;
            view.viewX = 64 * v;
            view.viewW = 64;
            view.viewH = 64;
            view.portX = 32 * v;
            view.portW = 32;
            view.portH = kSize;
        }
        room.instances = {At(0, 100001, 16, 8), At(1, 100002, 80, 16)};
        gamedata::Layer layer;
        layer.name = "Instances";
        layer.id = 1;
        layer.instances = {100001, 100002};
        room.layers = {layer};
        w.rooms = {room};
        Load(w);
        g_DeviceWidth = g_DeviceHeight = kSize;
        g_ClientWidth = g_ClientHeight = kSize;
    }

    // The game starts from the states saved at its preparation.
    void StartPrepared()
    {
        GR_SaveRenderStates();
        Start();
    }

    // A room of one colour filling a window of another, with one instance
    // whose draw and GUI events run kDrawRed and kGui (and whose post-draw
    // event runs kPostDraw when asked).
    void LoadWindowClearGame(bool postDraw, uint32_t roomColour, uint32_t windowColour)
    {
        gamedata::GameDataWriter w;
        test_support::MakeOneDrawerGame(w, "obj_window", "rm_window", kSize, kSize);
        w.objects[0]->events = {Ev(8, 0, kDrawRed), Ev(8, 64, kGui)};
        if (postDraw) w.objects[0]->events.push_back(Ev(8, 77, kPostDraw));
        w.rooms[0]->colour = roomColour;
        Load(w);
        g_DeviceWidth = g_DeviceHeight = kSize;
        g_ClientWidth = g_ClientHeight = kSize;
        GR_Window_Set_Color(windowColour);
    }

    static void Square(CInstance* self, uint32_t colour)
    {
        GR_Draw_Rectangle_Ext(self->m_x, self->m_y, self->m_x + 32, self->m_y + 32, colour, colour, colour, colour,
                              false);
    }
};

TEST_F(RoomDrawTest, TwoViewsDrawTheirHalvesOfTheRoomSideBySide)
{
    gamedata::GameDataWriter writer;
    LoadTwoViewRoom(writer);
    int guiEvents = 0;
    g_action = [&](int code, CInstance* self) {
        if (code == kDrawRed) Square(self, kRed);
        if (code == kDrawBlue) Square(self, kBlue);
        if (code == kGui) ++guiEvents;
    };
    StartPrepared();
    Frames(1);

    struct Probe {
        int x, y;
        uint32_t rgb;
        const char* what;
    };
    const Probe probes[] = {
        {16, 24, kRed & 0xFFFFFF, "view 0 shows the red square, squeezed to half its width"},
        {9, 9, kRed & 0xFFFFFF, "its top-left corner at port (8, 8)"},
        {6, 24, kGreen, "left of it the room colour"},
        {27, 24, kGreen, "right of it, up to the end of view 0's port"},
        {16, 4, kGreen, "above it"},
        {16, 44, kGreen, "below it: the room is not upside down"},
        {48, 32, kBlue & 0xFFFFFF, "view 1 shows the blue square of the room's right half"},
        {41, 47, kBlue & 0xFFFFFF, "from port x 40"},
        {36, 32, kGreen, "view 1's left margin"},
        {60, 32, kGreen, "view 1's right margin"},
    };
    for (const Probe& p : probes) EXPECT_EQ(m_window.Rgb(p.x, p.y), p.rgb) << p.what;
    EXPECT_EQ(guiEvents, 1);
    EXPECT_EQ(_views_count, 2);
    EXPECT_FLOAT_EQ(g_DisplayScaleX, 1.0f);
    EXPECT_EQ(StackSP, 0);

    // Window positions inside each port convert through that view's camera.
    int rx = 0, ry = 0;
    GR_Window_Views_Convert(16, 32, rx, ry);
    EXPECT_EQ(rx, 32);
    EXPECT_EQ(ry, 32);
    GR_Window_Views_Convert(48, 32, rx, ry);
    EXPECT_EQ(rx, 96);
    EXPECT_EQ(ry, 32);
    EXPECT_EQ(GR_Window_Views_Get_ID(48, 32), 1);
}

TEST_F(RoomDrawTest, AnUnbalancedSurfaceStackIsReportedAndTheNextFrameDrawsAgain)
{
    gamedata::GameDataWriter writer;
    LoadTwoViewRoom(writer);
    int frame = 0;
    int surface = -1;
    g_action = [&](int code, CInstance* self) {
        if (code == kDrawRed) Square(self, kRed);
        if (code == kPostDraw && frame == 0) {
            surface = GR_Surface_Create(8, 8, -1);
            ZTHVL_surface_set_target_ext(0, surface);
        }
    };
    StartPrepared();
    ZTErrorCapture capture;
    Frames(1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
    EXPECT_EQ(StackSP, 0);
    EXPECT_EQ(ZTHVL_surface_get_target(), -1);
    EXPECT_NE(m_window.Rgb(16, 24), kRed & 0xFFFFFF) << "the rest of that frame is not drawn";

    frame = 1;
    Frames(1);
    EXPECT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(m_window.Rgb(16, 24), kRed & 0xFFFFFF) << "the next frame reaches the window";
    GR_Surface_Free(surface, false);
}

TEST_F(RoomDrawTest, ThePreDrawClearHappensOnceAFrameBeforeTheViewsOrAfterThemOnTheSurface)
{
    // A room without views whose colour is not shown: its pass clears only
    // depth and stencil, so the window's clear is the only other one.
    gamedata::GameDataWriter w;
    test_support::MakeOneDrawerGame(w, "obj_counter", "rm_clear", kSize, kSize);
    w.objects[0]->events = {Ev(8, 72, kDrawBegin), Ev(8, 77, kPostDraw)};
    w.rooms[0]->showColour = false;
    Load(w);
    g_DeviceWidth = g_DeviceHeight = kSize;
    g_ClientWidth = g_ClientHeight = kSize;
    GR_Window_Set_Color(0x204060);

    int32_t start = 0, atBegin = -1, atPost = -1;
    uint32_t lastColour = 0;
    g_action = [&](int code, CInstance*) {
        if (code == kDrawBegin) atBegin = g_NumClears - start;
        if (code == kPostDraw) {
            atPost = g_NumClears - start;
            lastColour = g_LastColour;
        }
    };
    StartPrepared();
    struct Case {
        bool appSurface;
        int32_t atBegin, atPost;  // clears so far in the frame
    };
    // The surface is in use from the start; a surface that goes comes back at its last size.
    for (const Case& c : {Case{true, 1, 2}, Case{false, 2, 2}, Case{true, 1, 2}}) {
        SCOPED_TRACE(c.appSurface ? "with the application surface" : "without it");
        g_AppSurfaceEnabled = c.appSurface;
        Frames(1);  // the surface comes or goes
        start = g_NumClears;
        Frames(1);
        EXPECT_EQ(atBegin, c.atBegin);
        EXPECT_EQ(atPost, c.atPost);
        EXPECT_EQ(lastColour, 0xFF204060u) << "the last colour clear is the window's";
        EXPECT_EQ(g_bUsingAppSurface, c.appSurface);
    }
}

// The masks of the clears sent through the table, in order.
std::vector<uint32_t>* g_clearMasks = nullptr;
void (*g_nextClear)(uint32_t) = nullptr;
void RecordClear(uint32_t mask)
{
    if (g_clearMasks != nullptr) g_clearMasks->push_back(mask);
    g_nextClear(mask);
}

// The window's clear before the application surface is drawn onto it is seen
// wherever the surface leaves a pixel or a channel unwritten, or something
// draws or reads the window first; only where the surface covers all of it
// is its colour left out. A first frame paints the whole window from the GUI
// event, so that a clear left out where it shows would leave that paint.
TEST_F(RoomDrawTest, TheWindowsClearIsSeenWhereverTheSurfaceLeavesIt)
{
    constexpr uint32_t kWindowColour = 0x204060, kPaint = 0xFFFF00FF, kRoom = kGreen;
    enum Kind { kCovered, kLetterboxed, kPostDrawReads, kRedNotWritten };
    struct Case {
        const char* name;
        Kind kind;
        uint32_t middle, edge;  // pixels at (32, 32) and (32, 4) in the second frame
        bool colourLeftOut;
    };
    const Case kCases[] = {
        {"the surface covers the window", kCovered, kRoom, kRoom, true},
        {"the surface's aspect kept leaves bands", kLetterboxed, kRoom, kWindowColour, false},
        {"a post-draw event reads the window", kPostDrawReads, kRoom, kRoom, false},
        {"the surface is drawn without red", kRedNotWritten, (kRoom & 0xFFFF00) | (kWindowColour & 0xFF),
         (kRoom & 0xFFFF00) | (kWindowColour & 0xFF), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LoadWindowClearGame(c.kind == kPostDrawReads, kRoom, kWindowColour);
        int frame = 0;
        uint32_t readInPostDraw = 0;
        g_action = [&](int code, CInstance*) {
            if (code == kDrawRed && c.kind == kRedNotWritten && frame == 1)
                g_States.SetRenderState(eRS_ColorWriteEnable, 14);
            if (code == kPostDraw && frame == 1) readInPostDraw = m_window.Rgb(32, 32);
            if (code == kGui) {
                g_States.SetRenderState(eRS_ColorWriteEnable, 15);
                if (frame == 0) GR_Draw_Rectangle_Ext(0, 0, kSize, kSize, kPaint, kPaint, kPaint, kPaint, false);
            }
        };
        StartPrepared();
        const bool keepAspect = g_KeepAspectRatio;
        if (c.kind == kLetterboxed) {
            g_KeepAspectRatio = true;
            g_NewApplicationWidth = kSize;
            g_NewApplicationHeight = kSize / 2;
            g_NewApplicationSize = true;
        }
        Frames(1);
        std::vector<uint32_t> masks;
        g_clearMasks = &masks;
        g_nextClear = gl.Clear;
        gl.Clear = &RecordClear;
        frame = 1;
        Frames(1);
        gl.Clear = g_nextClear;
        g_clearMasks = nullptr;
        g_KeepAspectRatio = keepAspect;
        EXPECT_EQ(m_window.Rgb(32, 32), c.middle);
        EXPECT_EQ(m_window.Rgb(32, 4), c.edge);
        if (c.kind == kPostDrawReads) {
            EXPECT_EQ(readInPostDraw, kWindowColour) << "the post-draw event sees the window cleared";
        }
        ASSERT_FALSE(masks.empty());
        EXPECT_EQ((masks.back() & zgl::COLOR_BUFFER_BIT) == 0, c.colourLeftOut) << "the window's last clear";
        EXPECT_EQ(masks.back() & (zgl::DEPTH_BUFFER_BIT | zgl::STENCIL_BUFFER_BIT),
                  zgl::DEPTH_BUFFER_BIT | zgl::STENCIL_BUFFER_BIT);
        g_action = nullptr;
    }
}

// Whatever world transform the draw event leaves set for the surface's
// drawing onto the window, the window shows what a whole clear would have
// left: the same pixels as with an empty post-draw event, which makes the
// clear whole. A first frame paints the whole window from the GUI event; the
// second sets the transform in its draw event.
TEST_F(RoomDrawTest, AWorldMatrixLeftByTheDrawEventLetsNoOldFrameShow)
{
    constexpr uint32_t kWindowColour = 0x204060, kPaint = 0xFFFF00FF;
    struct Case {
        const char* name;
        void (*set)();
    };
    const Case kCases[] = {
        {"a world scaled by a half", [] { GR_3D_Transform_Set_Scaling(0.5f, 0.5f, 1.0f); }},
        {"a world moved down", [] { GR_3D_Transform_Set_Translation(0, 40, 0); }},
        {"a world turned", [] { GR_3D_Transform_Set_Rotation_Z(10); }},
        {"a world mirrored", [] { GR_3D_Transform_Set_Scaling(-1.0f, 1.0f, 1.0f); }},
        {"a world moved past the far depth", [] { GR_3D_Transform_Set_Translation(0, 0, 40000); }},
        {"a world scaled twice over, still covering", [] { GR_3D_Transform_Set_Scaling(2.0f, 2.0f, 1.0f); }},
    };
    auto run = [&](const Case& c, bool postDraw) {
        LoadWindowClearGame(postDraw, kGreen, kWindowColour);
        int frame = 0;
        g_action = [&](int code, CInstance*) {
            if (code == kDrawRed && frame == 1) c.set();
            if (code == kGui && frame == 0) {
                GR_3D_Transform_Set_Identity();
                GR_Draw_Rectangle_Ext(0, 0, kSize, kSize, kPaint, kPaint, kPaint, kPaint, false);
            }
        };
        StartPrepared();
        Frames(1);
        frame = 1;
        Frames(1);
        g_action = nullptr;
        GR_3D_Transform_Set_Identity();
        std::vector<uint32_t> pixels(size_t(kSize) * kSize);
        gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, kSize, kSize, zgl::RGBA, zgl::UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> leftOut = run(c, false), whole = run(c, true);
        for (size_t i = 0; i < whole.size(); ++i) {
            if (leftOut[i] == whole[i]) continue;
            ADD_FAILURE() << "pixel (" << i % kSize << ", " << kSize - 1 - i / kSize << ") is " << std::hex
                          << (leftOut[i] & 0xFFFFFF) << ", with the whole clear " << (whole[i] & 0xFFFFFF);
            break;
        }
    }
    run(kCases[0], false);
    EXPECT_EQ(m_window.Rgb(60, 60), kWindowColour) << "beyond the surface halved, the window's colour";
}

TEST_F(RoomDrawTest, InstancesOfEqualDepthInARoomWithoutLayersDrawTheLatestMadeFirst)
{
    gamedata::GameDataWriter w;
    w.header.majorVersion = 1;  // rooms without layers
    w.header.windowWidth = w.header.windowHeight = kSize;
    gamedata::Object red, blue, deep;
    red.name = "obj_red";
    red.events = {Ev(8, 0, kDrawRed)};
    blue.name = "obj_blue";
    blue.events = {Ev(8, 0, kDrawBlue)};
    deep.name = "obj_deep";
    deep.depth = 10;
    deep.events = {Ev(8, 0, kDrawRed)};
    w.objects = {red, blue, deep};
    gamedata::Room room;
    room.name = "rm_legacy";
    room.width = room.height = kSize;
    room.flags = 0;  // no layer list: the legacy drawing
    // Red and blue overlap at equal depth; the deeper one is made last.
    room.instances = {At(0, 100001, 8, 8), At(1, 100002, 24, 8), At(2, 100003, 40, 8)};
    w.rooms = {room};
    Load(w);
    g_DeviceWidth = g_DeviceHeight = kSize;
    g_ClientWidth = g_ClientHeight = kSize;
    g_action = [&](int code, CInstance* self) {
        if (code == kDrawRed) Square(self, kRed);
        if (code == kDrawBlue) Square(self, kBlue);
    };
    StartPrepared();
    ASSERT_NE(Run_Room, nullptr);
    ASSERT_EQ(Run_Room->m_Layers.m_pFirst, nullptr);
    g_log.clear();
    Frames(1);
    std::vector<int> order;
    for (const std::string& line : g_log) {
        const size_t at = line.find(':');
        order.push_back(std::stoi(line.substr(at + 1)));
    }
    EXPECT_EQ(order, (std::vector<int>{100003, 100002, 100001})) << "deepest first, then the later made of a tie";
    EXPECT_EQ(m_window.Rgb(30, 20), kRed & 0xFFFFFF) << "the earlier made draws over its equal";
    EXPECT_EQ(m_window.Rgb(50, 20), kBlue & 0xFFFFFF) << "the nearer draws over the deeper";
    EXPECT_EQ(m_window.Rgb(60, 20), kRed & 0xFFFFFF);
}

TEST_F(RoomDrawTest, ARoomOfTheSizeOfTheLastOneStillGetsItsRegion)
{
    // Two rooms of one size, smaller than the application surface: making
    // the surface sets the region to the surface's size, and the second room
    // must set its own again.
    gamedata::GameDataWriter w;
    w.header.windowWidth = w.header.windowHeight = kSize;
    gamedata::Room first, second;
    first.name = "rm_first";
    second.name = "rm_second";
    for (gamedata::Room* room : {&first, &second}) {
        room->width = 40;
        room->height = 30;
    }
    w.rooms = {first, second};
    Load(w);
    g_DeviceWidth = g_DeviceHeight = kSize;
    g_ClientWidth = g_ClientHeight = kSize;
    StartPrepared();
    Frames(1);
    int width = 0, height = 0;
    GR_D3D_Get_Region(width, height);
    ASSERT_NE(width, 40) << "the surface's size, not the room's";
    New_Room = 1;
    Frames(2);
    ASSERT_EQ(Current_Room, 1);
    GR_D3D_Get_Region(width, height);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
}

// The frame loop draws an instance's sprite at its image index and an
// assets layer's sprites at theirs; an index with no int value still draws a
// defined frame (0).
TEST_F(RoomDrawTest, InstancesAndAssetLayersDrawTheirSprites)
{
    using sprites_test::Solid;
    gamedata::GameDataWriter w;
    test_support::MakeOneDrawerGame(w, "obj_plain", "rm_sprites", kSize, kSize);
    w.sprites.push_back(sprites_test::MakeSprite(
        w, "spr_five", {Solid(8, 8, 'r'), Solid(8, 8, 'g'), Solid(8, 8, 'b'), Solid(8, 8, 'y'), Solid(8, 8, '#')}));
    // No draw event: the instance draws its sprite.
    w.objects[0]->sprite = 0;
    w.objects[0]->events.clear();
    gamedata::Room& room = *w.rooms[0];
    room.colour = 0;
    gamedata::RoomInstance& instance = room.instances[0];
    instance.x = instance.y = 8;
    instance.imageIndex = 2;
    instance.imageSpeed = 0;
    gamedata::Layer assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.type = gamedata::LayerType::kAssets;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [x, y, index] : {std::tuple{40, 8, 3.0f}, {8, 40, nan}, {40, 40, 1e10f}}) {
        gamedata::LayerSprite e;
        e.name = "graphic";
        e.sprite = 0;
        e.x = x;
        e.y = y;
        e.imageIndex = index;
        e.imageSpeed = 0;
        assets.sprites.push_back(e);
    }
    room.layers.push_back(assets);
    Load(w);
    g_DeviceWidth = g_DeviceHeight = kSize;
    g_ClientWidth = g_ClientHeight = kSize;
    StartPrepared();
    Frames(1);

    struct Probe {
        int x, y;
        uint32_t rgb;
        const char* what;
    } const probes[] = {
        {11, 11, 0xFF0000, "the instance's frame 2"},
        {43, 11, 0x00FFFF, "the layer sprite's frame 3"},
        {11, 43, 0x0000FF, "a NaN image index: frame 0"},
        {43, 43, 0x0000FF, "an image index past the int range: frame 0"},
        {28, 28, 0x000000, "the room colour between them"},
    };
    for (const Probe& p : probes) EXPECT_EQ(m_window.Rgb(p.x, p.y), p.rgb) << p.what;
}

// A port that spans less than the 64 x 64 application surface is scaled up
// to cover all of it, for every port span from 25 to 64, over a 50 x 50
// room: one view reaches the surface's last column and row; two side by
// side or one above the other meet without a gap or an overlap, and where
// the second starts on a whole pixel the pointer finds it there.
TEST_F(RoomDrawTest, PortsScaledToTheApplicationSurfaceCoverItToItsLastPixel)
{
    gamedata::GameDataWriter w;
    test_support::MakeOneDrawerGame(w, "obj_fill", "rm_ports", kSize, kSize);
    gamedata::Room& room = *w.rooms[0];
    room.width = room.height = 50;
    room.colour = kGreen;
    room.flags = 0x20000 | 1;
    for (int v = 0; v < 2; ++v) {
        room.views[v].viewW = room.views[v].viewH = 50;
        room.views[v].portW = room.views[v].portH = 50;
    }
    room.views[0].visible = true;
    Load(w);
    g_DeviceWidth = g_DeviceHeight = kSize;
    g_ClientWidth = g_ClientHeight = kSize;
    // View 1 shows the room in blue, so that the two ports can be told apart.
    g_action = [](int, CInstance*) {
        const uint32_t colour = Current_View == 0 ? kRed : kBlue;
        GR_Draw_Rectangle_Ext(0, 0, 50, 50, colour, colour, colour, colour, false);
    };
    StartPrepared();
    ASSERT_EQ(g_ApplicationWidth, kSize);
    ASSERT_EQ(g_ApplicationHeight, kSize);
    CViewHV* views = Run_Room->m_Views;
    const auto port = [](CViewHV& view, bool visible, int x, int y, int w, int h) {
        view.visible = visible;
        view.portX = x, view.portY = y, view.portW = w, view.portH = h;
    };
    constexpr uint32_t red = kRed & 0xFFFFFF, blue = kBlue & 0xFFFFFF;
    for (int span = 25; span <= 64; ++span) {
        SCOPED_TRACE("ports spanning " + std::to_string(span));
        port(views[0], true, 0, 0, span, span);
        port(views[1], false, 0, 0, span, span);
        Frames(1);
        for (const auto& [x, y] : {std::pair{63, 63}, {63, 0}, {0, 63}, {32, 32}})
            EXPECT_EQ(m_window.Rgb(x, y), red) << "one view, (" << x << ", " << y << ")";

        // Two views side by side, then one above the other, the second
        // taking the larger half: they meet where the first one's port ends,
        // and the second one's ends where its own start and size, each
        // truncated, take it.
        const int half = span / 2, meet = int(half * kSize / span);
        const int end = meet + int((span - half) * kSize / span);
        for (const bool across : {true, false}) {
            SCOPED_TRACE(across ? "side by side" : "one above the other");
            const auto at = [across](int along, int other) {
                return across ? std::pair{along, other} : std::pair{other, along};
            };
            const auto rgb = [&](int along, int other) {
                const auto [x, y] = at(along, other);
                return m_window.Rgb(x, y);
            };
            const auto view = [&](int along, int other) {
                const auto [x, y] = at(along, other);
                return GR_Window_Views_Get_ID(x, y);
            };
            const auto [x0, y0] = at(0, 0);
            const auto [x1, y1] = at(half, 0);
            const auto [w0, h0] = at(half, span);
            const auto [w1, h1] = at(span - half, span);
            port(views[0], true, x0, y0, w0, h0);
            port(views[1], true, x1, y1, w1, h1);
            Frames(1);
            EXPECT_EQ(rgb(meet - 1, 63), red) << "the first port's last pixels, " << meet - 1;
            EXPECT_EQ(rgb(meet, 0), blue) << "the second port's first pixels, " << meet;
            EXPECT_EQ(rgb(end - 1, 63), blue) << "the second port's last pixels, " << end - 1;
            EXPECT_EQ(view(meet - 1, 8), 0) << "the pointer in the first port";
            if (half * kSize % span == 0) {
                EXPECT_EQ(view(meet, 8), 1) << "the pointer where the second port starts on a whole pixel";
            }
        }
    }
    g_action = nullptr;
}

// Values scripts may write, drawn: a background of a NaN frame, and view
// ports whose far edges, or whose size at the display's scale, lie past the
// int range.
TEST_F(RoomDrawTest, FramesAndPortsPastTheIntRangeDraw)
{
    using sprites_test::Solid;
    gamedata::GameDataWriter w;
    LoadTwoViewRoom(w);
    w.sprites.push_back(sprites_test::MakeSprite(w, "spr_two", {Solid(8, 8, 'r'), Solid(8, 8, 'g')}));
    gamedata::Layer back;
    back.name = "Back";
    back.id = 3;
    back.depth = 1000;
    back.type = gamedata::LayerType::kBackground;
    back.background.sprite = 0;
    back.background.imageIndex = std::numeric_limits<float>::quiet_NaN();
    back.background.imageSpeed = 0;
    w.rooms[0]->layers.push_back(back);
    Load(w);
    StartPrepared();
    Frames(1);
    EXPECT_EQ(m_window.Rgb(2, 2), 0x0000FFu) << "a NaN frame: frame 0";

    CViewHV* views = Run_Room->m_Views;
    views[0].portX = views[0].portY = std::numeric_limits<int32_t>::max();
    views[1].portW = views[1].portH = std::numeric_limits<int32_t>::max();
    Frames(1);
    EXPECT_LE(wind_regionwidth, Graphics_DisplayWidth());
    EXPECT_LE(wind_regionheight, Graphics_DisplayHeight());
}

}  // namespace
}  // namespace rooms_test::room_draw
