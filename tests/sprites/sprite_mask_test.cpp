// Bounding boxes and collision masks over small hand-drawn frames: the box
// modes, mask kinds and tolerance, shared and separate masks, trimming of a
// sprite's own page entries, the scaled box, and frame bitmaps made from
// texture pages.
#include "Files/Option/Option_Main.h"
#include "sprites_fixture.h"

using namespace sprites_test;

namespace {

// 6 x 4: a 2 x 2 block, and a frame whose half-alpha pixel in the corner
// widens the box only while the tolerance lets it.
const std::vector<Frame> kFrames = {
    {"......",
     ".##...",
     ".##...",
     "......"},
    {".....h",
     "......",
     "....#.",
     "......"},
};

bool SameBox(const tagZTRECT& a, const tagZTRECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const tagZTRECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

}  // namespace

TEST(SpriteMasks, KindsModesAndToleranceMakeTheBoxAndTheMasks)
{
    const Frame block = {"......", ".##...", ".##...", "......"};
    const Frame corner = {".....#", "......", "....#.", "......"};
    const Frame both = {".....#", ".##...", ".##.#.", "......"};
    struct Case {
        const char* what;
        bool separate;
        int mode;
        tagZTRECT given;
        int kind;
        uint32_t tolerance;
        tagZTRECT box;
        bool masks;
        Frame first, second;  // the masks of frames 0 and 1
    } const kCases[] = {
        {"precise, automatic", true, 0, {}, MASK_KIND_PRECISE, 0, {1, 0, 5, 2}, true, block, corner},
        {"the tolerance shapes the box only", true, 0, {}, MASK_KIND_PRECISE, 200u << 24, {1, 1, 4, 2}, true, block,
         corner},
        {"nothing above the tolerance", true, 0, {}, MASK_KIND_PRECISE, 255u << 24, {0, 0, 0, 0}, true, block, corner},
        {"separate off: later masks take the first's bits", false, 0, {}, MASK_KIND_PRECISE, 0, {1, 0, 5, 2}, true,
         block, both},
        {"rectangle: no masks", true, 1, {}, MASK_KIND_RECTANGLE, 0, {0, 0, 5, 3}, false, {}, {}},
        {"ellipse in the full box", true, 1, {}, MASK_KIND_ELLIPSE, 0, {0, 0, 5, 3}, true,
         {".####.", "######", "######", ".####."}, {".####.", "######", "######", ".####."}},
        {"diamond in a manual box, clamped to the frame", true, 2, {-3, -1, 9, 10}, MASK_KIND_DIAMOND, 0,
         {0, 0, 5, 3}, true, {"..##..", ".####.", ".####.", "..##.."}, {"..##..", ".####.", ".####.", "..##.."}},
        {"ellipse of a manual box", true, 2, {1, 1, 3, 2}, MASK_KIND_ELLIPSE, 0, {1, 1, 3, 2}, true,
         {"......", ".###..", ".###..", "......"}, {"......", ".###..", ".###..", "......"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CSprite> s = BitmapSprite(kFrames);
        s->ComputeMask(c.separate, c.mode, c.given, c.kind, c.tolerance);
        EXPECT_EQ(s->m_bboxMode, c.mode);
        EXPECT_TRUE(SameBox(s->m_bbox, c.box)) << Show(s->m_bbox);
        EXPECT_EQ(s->m_ownsMasks, c.masks);
        if (!c.masks) {
            EXPECT_EQ(s->GetMaskData(0), nullptr);
            continue;
        }
        // Selection follows the sprite's separate-masks flag (on), not the operation's.
        EXPECT_EQ(Rows(*s, s->GetMaskData(0)), c.first);
        EXPECT_EQ(Rows(*s, s->GetMaskData(1)), c.second);
        EXPECT_EQ(Rows(*s, s->GetMaskData(-1)), c.second);
    }
}

TEST(SpriteMasks, AutomaticMasksTrimTheSpritesOwnPageEntries)
{
    std::unique_ptr<CSprite> s = BitmapSprite({kFrames[0], Solid(6, 4, '.')});
    s->ComputeMask(true, 0, {}, MASK_KIND_PRECISE, 0);
    const ZTTPageEntry* shown = s->GetPageEntry(0);
    EXPECT_EQ(shown->srcX, 1);
    EXPECT_EQ(shown->dstX, 1);
    EXPECT_EQ(shown->dstY, 1);
    EXPECT_EQ(shown->dstWidth, 2);
    EXPECT_EQ(shown->srcHeight, 2);
    EXPECT_EQ(shown->fullWidth, 6);
    // A frame with nothing to show keeps one texel.
    const ZTTPageEntry* empty = s->GetPageEntry(1);
    EXPECT_EQ(empty->dstX, 0);
    EXPECT_EQ(empty->dstWidth, 1);
    EXPECT_EQ(empty->dstHeight, 1);
}

TEST(SpriteMasks, PreciseMasksAndBoxModes)
{
    std::unique_ptr<CSprite> s = BitmapSprite(kFrames);
    s->CreateMask();
    ASSERT_TRUE(s->m_ownsMasks);
    EXPECT_EQ(s->m_numMasks, 2);
    EXPECT_EQ(Rows(*s, s->GetMaskData(1)), (Frame{".....#", "......", "....#.", "......"}));
    // Not precise: no masks.
    s->m_precise = false;
    s->CreateMask();
    EXPECT_EQ(s->GetMaskData(0), nullptr);

    s->ComputeBoundingBox();
    EXPECT_TRUE(SameBox(s->m_bbox, {1, 0, 5, 2})) << Show(s->m_bbox);
    // A manual box is set only in manual mode; modes outside 0-2 and the current one change nothing.
    const tagZTRECT manual{2, 2, 3, 3};
    s->SetBoundingBox(&manual);
    EXPECT_TRUE(SameBox(s->m_bbox, {1, 0, 5, 2}));
    s->SetBoundingBoxMode(3);
    EXPECT_EQ(s->m_bboxMode, 0);
    s->SetBoundingBoxMode(1);
    EXPECT_TRUE(SameBox(s->m_bbox, {0, 0, 5, 3}));
    s->SetBoundingBoxMode(2);
    s->SetBoundingBox(&manual);
    s->ComputeBoundingBox();
    EXPECT_TRUE(SameBox(s->m_bbox, manual));
}

TEST(SpriteMasks, ScaledBoxesUnderBothRuleSets)
{
    std::unique_ptr<CSprite> s = BitmapSprite(kFrames, 2, 1);
    s->m_bbox = {1, 1, 4, 2};
    struct Case {
        bool compatibility;
        float xscale, yscale;
        tagZTRECT box;
    } const kCases[] = {
        {false, 1, 1, {-1, 0, 3, 2}},
        {true, 1, 1, {-1, 0, 2, 1}},  // right and bottom one smaller
        {false, 2, 0.5f, {-2, 0, 6, 1}},
        {false, -2, 1, {-6, 0, 2, 2}},  // mirrored about the instance position
        {true, 1, -1, {-1, -2, 2, -1}},
    };
    const bool saved = g_Collision_Compatibility_Mode;
    for (const Case& c : kCases) {
        g_Collision_Compatibility_Mode = c.compatibility;
        const tagZTRECT box = s->GetScaledBoundingBox(c.xscale, c.yscale);
        EXPECT_TRUE(SameBox(box, c.box)) << c.compatibility << " " << c.xscale << " " << c.yscale << " " << Show(box);
    }
    g_Collision_Compatibility_Mode = saved;
}

// Boxes of sprites that draw from the data file's pages read the pages back.
TEST(SpriteMasks, AutomaticBoxesOfDataFileSpritesComeFromTheirPages)
{
    gamedata::GameDataWriter w;
    gamedata::Sprite s = MakeSprite(w, "spr_pages", kFrames);
    w.sprites.push_back(s);
    // One page holding its image at half size (scale 2), one larger than its image (scale below 1).
    gamedata::Sprite scaled = MakeSprite(w, "spr_scaled", {Solid(4, 2), Solid(4, 2)});
    scaled.width = 8;
    scaled.height = 4;
    w.texturePages[size_t(scaled.frames[0])].dstWidth = 8;
    w.texturePages[size_t(scaled.frames[0])].dstHeight = 4;
    w.texturePages[size_t(scaled.frames[0])].fullWidth = 8;
    w.texturePages[size_t(scaled.frames[0])].fullHeight = 4;
    w.texturePages[size_t(scaled.frames[1])].dstWidth = 2;
    w.sprites.push_back(scaled);
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    CSprite* pages = Sprite_Data(0);
    pages->ComputeBoundingBox();
    EXPECT_TRUE(SameBox(pages->m_bbox, {1, 0, 5, 2})) << Show(pages->m_bbox);
    // The bitmaps were made for the computation only.
    EXPECT_EQ(pages->m_numBitmaps, 0);

    CSprite* odd = Sprite_Data(1);
    ASSERT_TRUE(odd->GenerateBitmapData());
    ASSERT_EQ(odd->m_numBitmaps, 2);
    EXPECT_EQ(odd->i_bitmaps[0]->GetWidth(), 4);  // 8 / 2
    EXPECT_EQ(odd->i_bitmaps[0]->GetHeight(), 2);
    EXPECT_EQ(odd->i_bitmaps[1]->GetWidth(), 4);  // a scale of 0 is taken as 1
    EXPECT_EQ(odd->i_bitmaps[1]->m_pPixels[0] >> 24, 255u);
    odd->FreeBitmapData();
}
