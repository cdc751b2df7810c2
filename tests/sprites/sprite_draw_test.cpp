// Sprites drawn on the offscreen context: which frame each operation draws,
// the frames-sequence guard, stretched draws of no size, view culling and
// the console messages of draws that fail.
#include <cmath>
#include <functional>
#include <limits>

#include "../rendering/device_fixture.h"
#include "Files/Instance/Instance.h"
#include "Files/Platform/TBitmap.h"
#include "sprites_fixture.h"

namespace sprite_draw_unit {

using namespace sprites_test;

namespace {

// Colours keep red in the low byte and blue in the third, so 0x00FFFF is red plus green, which
// reads as yellow.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF, kWhite = 0xFFFFFF;
// Frame colours of the five-frame sprites, as read back.
constexpr uint32_t kFrameColour[5] = {kRed, kGreen, kBlue, kYellow, kWhite};

// Each test starts with three sprites loaded, found by the order they were pushed: Sprite_Data(0)
// is spr_five, 1 is spr_sequenced and 2 is spr_gap. A sprite added in SetUp belongs at the end, or
// those indices shift.
class SpriteDrawing : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // When s_open is false no game is loaded, and TearDown checks the same flag before it
        // flushes.
        if (!s_open) return;
        const std::vector<Frame> five = {Solid(8, 8, 'r'), Solid(8, 8, 'g'), Solid(8, 8, 'b'), Solid(8, 8, 'y'),
                                         Solid(8, 8, '#')};
        gamedata::GameDataWriter w;
        w.sprites.push_back(MakeSprite(w, "spr_five", five));
        gamedata::Sprite sequenced = MakeSprite(w, "spr_sequenced", five);
        // The version and the empty sequence go together to give the loaded sprite a non-null
        // m_pSequence. The frames stay those of spr_five, so any difference in drawing comes from
        // the sequence.
        sequenced.version = 2;
        sequenced.sequence = gamedata::Sequence{};
        w.sprites.push_back(sequenced);
        gamedata::Sprite gap = MakeSprite(w, "spr_gap", {Solid(8, 8), Solid(8, 8)});
        // Frame 1 loses its page entry while frame 0 keeps its own, so one sprite can show both a
        // failing and a working draw.
        gap.frames[1] = -1;
        // One bit per pixel: each 8-pixel row is one byte, so eight bytes of 0xFF make the whole 8
        // x 8 frame solid.
        gap.masks = {std::vector<uint8_t>(8, 0xFF)};
        w.sprites.push_back(gap);
        ASSERT_TRUE(m_game.Load(w.Build()));
    }
    void TearDown() override
    {
        // Draws still queued go out here while m_game is alive, since the member is destroyed only
        // after TearDown has returned.
        if (s_open) Graphics::Flush();
        // The flag is static and outlives the test, so it is put back here even when a failed
        // assertion ends a test early.
        CSprite::ms_ignoreCull = true;
        DeviceTest::TearDown();
    }

    // The colour a draw leaves at (11, 11) of a cleared frame.
    uint32_t Drawn(const std::function<void()>& draw)
    {
        // Flushing before the clear keeps vertices queued earlier from landing on top of the
        // cleared frame.
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        draw();
        // An 8 x 8 sprite at (8, 8) covers 8 to 15 on both axes, so (11, 11) is well inside it. A
        // result of 0 is the black of the clear, meaning that nothing was drawn there.
        return Rgb(11, 11);
    }

    // Vertices a draw puts in the batch.
    size_t Queued(const std::function<void()>& draw)
    {
        // The batch must be empty first, or the count would include vertices from earlier draws.
        // It is read before the second flush, which empties it again for the next caller.
        Graphics::Flush();
        draw();
        const size_t n = Batch().size();
        Graphics::Flush();
        return n;
    }

    GameImage m_game;
};

// Every operation at (8, 8), the frame as it takes it.
struct Operation {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the sprite and the
    // frame arrive as arguments.
    void (*draw)(CSprite* s, float frame);
};
// Each entry covers the pixel Drawn samples. Operations that take an int get a cast, which changes
// nothing for the whole frames -1, 2 and 6 used with this table.
const Operation kOperations[] = {
    {"Draw", [](CSprite* s, float f) { s->Draw(f, 8, 8, 1, 1, 0, kWhite, 1); }},
    {"DrawSimple", [](CSprite* s, float f) { s->DrawSimple(f, 8, 8); }},
    {"DrawStretched", [](CSprite* s, float f) { s->DrawStretched(int(f), 8, 8, 8, 8, kWhite, 1); }},
    {"DrawPart", [](CSprite* s, float f) { s->DrawPart(int(f), 0, 0, 8, 8, 8, 8, 1, 1, kWhite, 1); }},
    {"DrawGeneral",
     [](CSprite* s, float f) { s->DrawGeneral(int(f), 0, 0, 8, 8, 8, 8, 1, 1, 0, kWhite, kWhite, kWhite, kWhite, 1); }},
    {"DrawPos", [](CSprite* s, float f) { s->DrawPos(int(f), 8, 8, 16, 8, 16, 16, 8, 16, kWhite, 1); }},
    {"DrawTiled",
     [](CSprite* s, float f) { s->DrawTiled(int(f), 8, 8, 1, 1, false, false, 0, 0, 64, 64, kWhite, 1); }},
};

}  // namespace

TEST_F(SpriteDrawing, FrameMinusOneIsTheLastFrameUnlessTheSpriteHasASequence)
{
    CSprite* plain = Sprite_Data(0);
    CSprite* sequenced = Sprite_Data(1);
    // Without a sequence the second sprite would behave like the first, and the checks on it would
    // prove nothing.
    ASSERT_NE(sequenced->m_pSequence, nullptr);
    for (const Operation& op : kOperations) {
        EXPECT_EQ(Drawn([&] { op.draw(plain, -1); }), kWhite) << op.name;
        // Frames past the end wrap: 6 - 5 = 1, the green frame.
        EXPECT_EQ(Drawn([&] { op.draw(plain, 6); }), kGreen) << op.name;
        // With a sequence, -1 is not wrapped to the last frame but draws nothing, leaving the
        // cleared black.
        EXPECT_EQ(Drawn([&] { op.draw(sequenced, -1); }), 0u) << op.name;
        EXPECT_EQ(Drawn([&] { op.draw(sequenced, 2); }), kBlue) << op.name;
    }
}

// Rounding comes before wrapping. For -0.5, a floor gives -1, which wraps to frame 4, while
// truncation gives frame 0. For -1.5, truncation gives -1 and so frame 4 as well.
TEST_F(SpriteDrawing, DrawFloorsTheFrameWhileSimpleAndInstanceDrawsTruncate)
{
    CSprite* s = Sprite_Data(0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::function<void()> draw;
        uint32_t colour;
    } const kCases[] = {
        {"Draw -0.5", [&] { s->Draw(-0.5f, 8, 8, 1, 1, 0, kWhite, 1); }, kFrameColour[4]},
        {"Draw 1.7", [&] { s->Draw(1.7f, 8, 8, 1, 1, 0, kWhite, 1); }, kFrameColour[1]},
        {"DrawSimple -0.5", [&] { s->DrawSimple(-0.5f, 8, 8); }, kFrameColour[0]},
        {"DrawSimple -1.5", [&] { s->DrawSimple(-1.5f, 8, 8); }, kFrameColour[4]},
        // Frames with no int value draw a defined frame.
        {"Draw NaN", [&] { s->Draw(nan, 8, 8, 1, 1, 0, kWhite, 1); }, kFrameColour[0]},
        {"DrawSimple -infinity", [&] { s->DrawSimple(-inf, 8, 8); }, kFrameColour[0]},
        {"Draw 1e10", [&] { s->Draw(1e10f, 8, 8, 1, 1, 0, kWhite, 1); }, kFrameColour[0]},  // 1e10 = 5 x 2e9
        {"Draw -3e9", [&] { s->Draw(-3e9f, 8, 8, 1, 1, 0, kWhite, 1); }, kFrameColour[0]},
    };
    for (const Case& c : kCases) EXPECT_EQ(Drawn(c.draw), c.colour) << c.what;

    CInstance* instance = CInstance::Alloc(8, 8, 100001, -1, false);
    // Unit scale, full alpha, no rotation and a white blend leave the frame's colour unchanged, so
    // the pixel read back identifies the frame.
    instance->m_imageScaleX = instance->m_imageScaleY = instance->m_imageAlpha = 1;
    instance->m_imageAngle = 0;
    instance->m_imageBlend = kWhite;
    // Draw given an instance truncates, unlike Draw given a float: -0.5 becomes frame 0 here. 7.9
    // becomes 7, then 7 - 5 = 2.
    for (const auto& [index, frame] : {std::pair{-0.5f, 0}, {-1.0f, 4}, {7.9f, 2}}) {
        instance->m_imageIndex = index;
        EXPECT_EQ(Drawn([&] { s->Draw(instance); }), kFrameColour[frame]) << index;
        EXPECT_EQ(Drawn([&] { s->DrawSimple(instance); }), kFrameColour[frame]) << index;
    }
    delete instance;
}

TEST_F(SpriteDrawing, StretchedDrawsOfNoSizeDrawNothing)
{
    CSprite* s = Sprite_Data(0);
    // A normal stretch gives the baseline: one quad as two triangles, six vertices.
    EXPECT_EQ(Queued([&] { s->DrawStretched(0, 8, 8, 16, 4, kWhite, 1); }), 6u);
    testing::internal::CaptureStdout();
    // A zero or negative size on either axis queues nothing, so a negative size does not mirror
    // the sprite.
    for (const auto& [w, h] : {std::pair{0.0f, 8.0f}, {8.0f, 0.0f}, {-8.0f, 8.0f}, {8.0f, -1.0f}})
        EXPECT_EQ(Queued([&] { s->DrawStretched(0, 8, 8, w, h, kWhite, 1); }), 0u) << w << " x " << h;
    // A sprite narrower than a pixel cannot be stretched either.
    s->m_width = 0;
    EXPECT_EQ(Queued([&] { s->DrawStretched(0, 8, 8, 8, 8, kWhite, 1); }), 0u);
    s->m_width = 8;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The sphere must reach the view for a draw to be kept. At x = 100 it reaches left to 100 - 12 =
// 88 and is culled; at 70 it reaches 58 and is kept. A scale of 4 on one axis makes the radius 48,
// reaching 52, and -4 does the same because the scale's sign does not count.
TEST_F(SpriteDrawing, DrawsOutsideTheViewAreCulledUnlessCullingIsOff)
{
    CSprite* s = Sprite_Data(0);
    // The sphere's radius is 12 (the 8 x 8 frame's far corner from its origin), times the scale.
    struct Case {
        const char* what;
        std::function<void()> draw;
        size_t culled, unculled;  // vertices queued
    } const kCases[] = {
        {"Draw far away", [&] { s->Draw(0, 100, 8, 1, 1, 0, kWhite, 1); }, 0, 6},
        {"Draw reaching in", [&] { s->Draw(0, 70, 8, 1, 1, 0, kWhite, 1); }, 6, 6},
        {"Draw scaled up to reach in", [&] { s->Draw(0, 100, 8, 4, 1, 0, kWhite, 1); }, 6, 6},
        {"Draw mirrored scale", [&] { s->Draw(0, 100, 8, -4, 1, 0, kWhite, 1); }, 6, 6},
        {"DrawSimple far away", [&] { s->DrawSimple(0, 8, -40); }, 0, 6},
        {"DrawGeneral far away",
         [&] { s->DrawGeneral(0, 0, 0, 8, 8, -50, 8, 1, 1, 0, kWhite, kWhite, kWhite, kWhite, 1); }, 0, 6},
        {"DrawStretched is never culled", [&] { s->DrawStretched(0, 200, 200, 8, 8, kWhite, 1); }, 6, 6},
        {"DrawPart is never culled", [&] { s->DrawPart(0, 0, 0, 8, 8, 200, 200, 1, 1, kWhite, 1); }, 6, 6},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : kCases) {
        // The flag is set before both draws of each case, since the value left by the previous
        // case would otherwise carry over.
        CSprite::ms_ignoreCull = false;
        EXPECT_EQ(Queued(c.draw), c.culled) << c.what;
        CSprite::ms_ignoreCull = true;
        EXPECT_EQ(Queued(c.draw), c.unculled) << c.what;
    }
    // Culling is silent.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Draw reports without a number, while the other operations put their own in parentheses. The
// whole text is compared, including the newline.
TEST_F(SpriteDrawing, FailedDrawsNameTheSpriteAndTheirOperation)
{
    CSprite* gap = Sprite_Data(2);
    struct Case {
        std::function<void()> draw;
        const char* message;
    } const kCases[] = {
        {[&] { gap->Draw(1, 8, 8, 1, 1, 0, kWhite, 1); }, "Error attempting to draw sprite spr_gap\n"},
        {[&] { gap->DrawSimple(1, 8, 8); }, "Error attempting to draw sprite (7) spr_gap\n"},
        {[&] { gap->DrawPos(1, 8, 8, 16, 8, 16, 16, 8, 16, kWhite, 1); }, "Error attempting to draw sprite (5) spr_gap\n"},
        {[&] { gap->DrawStretched(1, 8, 8, 8, 8, kWhite, 1); }, "Error attempting to draw sprite (10) spr_gap\n"},
        {[&] { gap->DrawPart(1, 0, 0, 8, 8, 8, 8, 1, 1, kWhite, 1); }, "Error attempting to draw sprite (12) spr_gap\n"},
        {[&] { gap->DrawGeneral(1, 0, 0, 8, 8, 8, 8, 1, 1, 0, kWhite, kWhite, kWhite, kWhite, 1); },
         "Error attempting to draw sprite (14) spr_gap\n"},
        {[&] { gap->DrawTiled(1, 8, 8, 1, 1, false, false, 0, 0, 64, 64, kWhite, 1); },
         "Error attempting to draw sprite (16) spr_gap\n"},
        // Frame 0 has its entry: nothing to report.
        {[&] { gap->DrawSimple(0, 8, 8); }, ""},
    };
    for (const Case& c : kCases) {
        // Each case has its own capture, so a message is matched to the one draw that made it.
        // Only one stdout capture can be active at a time, and GetCapturedStdout ends it.
        testing::internal::CaptureStdout();
        c.draw();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
}

TEST_F(SpriteDrawing, CopiesDrawTheFramesOfTheirSource)
{
    // A copy of a data-file sprite shares its pages.
    CSprite shared;
    shared.Assign(Sprite_Data(0));
    EXPECT_TRUE(shared.SharesDataFilePages());
    EXPECT_EQ(shared.GetCount(), 5);
    EXPECT_EQ(Drawn([&] { shared.Draw(2, 8, 8, 1, 1, 0, kWhite, 1); }), kBlue);

    // A sprite of frame bitmaps: the copy has bitmaps, textures, page entries and masks of its own.
    std::unique_ptr<CSprite> source = BitmapSprite({{"rrr.", "rrr.", "rrr.", "...."}, Solid(4, 4, 'g')}, 1, 1);
    // The box and the speed are set by hand so the checks below can tell what Assign carries over:
    // the box is copied, the speed of 5 is not.
    source->m_bbox = {0, 0, 2, 2};
    source->m_playbackSpeed = 5;
    CSprite copy;
    copy.Assign(source.get());
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(copy.GetXOrigin(), 1);
    EXPECT_EQ(copy.m_bbox.right, 2);
    ASSERT_EQ(copy.m_numBitmaps, 2);
    // Different pointers show that the bitmap was duplicated rather than shared with the source.
    EXPECT_NE(copy.i_bitmaps[0], source->i_bitmaps[0]);
    EXPECT_TRUE(copy.m_ownsTPE);
    EXPECT_EQ(copy.m_numTextures, 2);
    EXPECT_EQ(Rows(copy, copy.GetMaskData(0)), (Frame{"###.", "###.", "###.", "...."}));
    // Playback settings stay the copy's own.
    EXPECT_FLOAT_EQ(copy.m_playbackSpeed, 30);
    // Its frames draw from its own textures, about its origin.
    EXPECT_EQ(Drawn([&] { copy.Draw(0, 10, 10, 1, 1, 0, kWhite, 1); }), kRed);
    // The copy has two frames, so -1 wraps to frame 1, the green one.
    EXPECT_EQ(Drawn([&] { copy.Draw(-1, 10, 10, 1, 1, 0, kWhite, 1); }), kGreen);
    IBitmap* image = copy.GetBitmap32(1);
    EXPECT_NE(image, nullptr);
    // GetBitmap32 hands over a bitmap that the caller must delete. An index past the last frame
    // gives null instead.
    delete image;
    EXPECT_EQ(copy.GetBitmap32(2), nullptr);
    // This box comes from the page entry, not from m_bbox: its right edge is the full width of 4,
    // although m_bbox.right is 2.
    const tagZTRECT box = copy.GetBoundingBoxImg(0);
    EXPECT_EQ(box.right, 4);  // its own untrimmed page entry

    // Assigned a larger sprite without masks, a data-file sprite no longer
    // reads its record's 8 x 8 mask: it is solid at its new size.
    CSprite* gap = Sprite_Data(2);
    // The mask has to exist before the assignment, or the null found afterwards would not show
    // that Assign dropped it.
    ASSERT_NE(gap->GetMaskData(0), nullptr);
    std::unique_ptr<CSprite> large = BitmapSprite({Solid(64, 64)});
    large->m_precise = false;
    gap->Assign(large.get());
    EXPECT_EQ(gap->GetWidth(), 64);
    EXPECT_EQ(gap->GetMaskData(0), nullptr);
    // With null mask data every pixel counts as solid. The far corner matters: at 64 pixels a row
    // takes 8 bytes, so (63, 63) would be byte 63 x 8 + 7 = 511, far beyond the record's 8-byte
    // mask.
    EXPECT_TRUE(gap->ColMaskSet(63, 63, gap->GetMaskData(0)));
}

}  // namespace sprite_draw_unit
