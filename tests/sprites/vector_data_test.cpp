// Vector sprite data read from writer-made bytes: the version and mesh
// headers, run-length masks, gradient samples, inline bitmaps of every kind,
// ".zts" files and data-file records with the sprite fields they set, and
// corrupt data, which leaves an empty sprite and a message.
#include <zlib.h>

#include <cstring>
#include <string>

#include "Files/Sprite/Sprite_Main.h"
#include "sprites_fixture.h"
#include "support/console_copy.h"
#include "support/file_roots.h"
#include "support/image_makers.h"
#include "support/temp_folder.h"
#include "vector_fixture.h"

namespace vector_data_unit {

using namespace vector_test;

namespace {

// Words with alpha, 0xAABBGGRR. Where they are compared with the screen's colours, the top byte is
// masked off or ignored.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;

using VectorSpriteData = VectorTest;

// The index counts 4-byte words, not bytes. The copy avoids reading through a misaligned pointer,
// and the range is the caller's to keep.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t index)
{
    uint32_t w;
    std::memcpy(&w, bytes.data() + index * 4, 4);
    return w;
}

// A shape with fill, line and both fringes, which every version writes as far as it can.
VectorItem FullShape()
{
    VectorMesh m = Rect(0, 0, 8, 8, 1);
    m.lineStyle = 0;
    // Points are x, y pairs in twips, 20 to a pixel: 160 is 8 pixels. These are three points,
    // which the one triangle below uses up.
    m.linePoints = {0, 0, 160, 0, 160, 20};
    m.lineTriangles = {0, 1, 2};
    // One edge from point 0 to point 1, and one x, y offset for each of the three line points.
    m.lineFringeEdges = {0, 1};
    m.lineFringeOffsets = {0, -1, 0, -1, 0, 1};
    VectorItem shape = Shape(7, Solid(kRed), {m});
    // The mesh's line style 0 is an index into this list, so it needs at least one colour. The
    // corrupt-data test clears the list to break exactly that.
    shape.subShapes[0].lineColours = {kWhite};
    return shape;
}

TEST_F(VectorSpriteData, TheFirstWordsSignGivesTheVersionWhichSizesTheMeshHeader)
{
    // The same shape is written in each version, and the counts read back show which parts that
    // version can carry. A reader that took the wrong header size would misplace the data after
    // it.
    struct Case {
        int version;
        bool negativeFirstWord;
        int fillFringeEdges, lineFringeEdges;
    } const kCases[] = {
        {4, false, 0, 0},  // 8-word header: no fringe data
        {5, true, 4, 0},   // 10 words: fill fringes
        {6, true, 4, 1},   // 12 words: line fringes too
        {8, true, 4, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.version);
        const std::vector<uint8_t> bytes = gamedata::WriteVectorData(Data({FullShape()}, {{Place(0, 1)}}, 32, c.version));
        // Version 4 starts with a plain word, and the later ones tested here set its top bit,
        // which makes it negative when read as signed.
        EXPECT_EQ(int32_t(Word(bytes, 0)) < 0, c.negativeFirstWord);
        auto s = Built(bytes);
        ASSERT_EQ(s->m_numVectorItems, 1);
        const SWF_ShapeMesh& m = ShapeAt(*s, 0)->m_pSubShapes[0].m_pMeshes[0];
        EXPECT_EQ(m.m_numFillPoints, 4);
        EXPECT_EQ(m.m_numFillTriangles, 2);
        EXPECT_EQ(m.m_numLineTriangles, 1);
        // Zero edges for version 4 although the shape has them: the older header has no place for
        // fringes.
        EXPECT_EQ(m.m_numFillAAEdges, c.fillFringeEdges);
        EXPECT_EQ(m.m_numFillAAOffsets, c.fillFringeEdges);
        EXPECT_EQ(m.m_numLineAAEdges, c.lineFringeEdges);
        EXPECT_EQ(m.m_pFillPoints[2], 160.0f) << "points stay in twips";
        // What follows the meshes lines up: the timeline is read whole.
        ASSERT_NE(s->m_pSWFTimeline, nullptr);
        EXPECT_EQ(s->GetCount(), 1);
        EXPECT_EQ(s->m_pSWFTimeline->m_bounds[1], 32.0f) << "timeline bounds in pixels";
        EXPECT_EQ(s->m_pSWFTimeline->m_pFrames[0].m_pObjects[0].m_multiply[0], 256);
    }
}

TEST_F(VectorSpriteData, MaskRunsFillTheRowsLeftToRight)
{
    // The top bit of a run byte is the pixel value and the low 7 bits are the length less one.
    // 0x85, 0x00, 0x80 is therefore 6 set, 1 clear and 1 set, the 8 pixels of the row. In the
    // second case 0x83 is 4 set pixels, which fill a row of 3 and start the next.
    struct Case {
        const char* name;
        int width, height;
        std::vector<uint8_t> runs;
        sprites_test::Frame rows;
    } const kCases[] = {
        {"0x85 is six set pixels, 0x00 one clear", 8, 1, {0x85, 0x00, 0x80}, {"######.#"}},
        {"runs carry over rows", 3, 2, {0x83, 0x01}, {"###", "#.."}},
        {"runs that end early leave the rest clear", 4, 2, {0x81}, {"##..", "...."}},
        {"no runs at all", 2, 1, {}, {".."}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VectorData d = Data({Shape(1, Solid(kRed), {Rect(0, 0, 4, 4)})}, {{Place(0, 1)}});
        // The mask's size becomes the sprite's size, so it is set apart from the 4 x 4 shape,
        // whose size must not show in the result.
        d.maskWidth = c.width;
        d.maskHeight = c.height;
        d.masks = {c.runs};
        auto s = Built(d);
        EXPECT_EQ(s->GetWidth(), c.width);
        EXPECT_EQ(s->GetHeight(), c.height);
        EXPECT_TRUE(s->m_precise) << "masks make a file's sprite precise";
        ASSERT_EQ(s->m_numMasks, 1);
        EXPECT_EQ(sprites_test::Rows(*s, s->GetMaskData(0)), c.rows);
    }
    // The writer's coding reads back as it was.
    const std::vector<uint8_t> pixels = {1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1};
    VectorData d = Data({Shape(1, Solid(kRed), {Rect(0, 0, 4, 4)})}, {{Place(0, 1)}});
    d.maskWidth = 4;
    d.maskHeight = 3;
    d.masks = {gamedata::EncodeMaskRuns(pixels)};
    auto s = Built(d);
    EXPECT_EQ(sprites_test::Rows(*s, s->GetMaskData(0)), (sprites_test::Frame{"##..", ".###", "#..#"}));
}

TEST_F(VectorSpriteData, GradientsBlendBetweenTheRecordsAroundTheRatio)
{
    // Each record is a ratio and a colour. The colours differ in alpha, red and green, so a
    // channel that is mixed up or left out changes the result.
    SWF_GradientRecord two[2] = {{0, 0xFF000000u | 200}, {255, 0x80000000u | 100 << 8}};
    // Both records at one ratio leave a span of 0, which may not be divided by.
    SWF_GradientRecord shared[2] = {{128, 0x11223344u}, {128, 0x55667788u}};
    SWF_GradientRecord three[3] = {{10, 0x000000FFu}, {20, 0x0000FF00u}, {30, 0x00FF0000u}};
    // Only the pointer is stored, so the record arrays above must outlive the styles in the table.
    // The braces zero the remaining fields.
    auto style = [](SWF_GradientRecord* r, int n) {
        SWF_GradientFillStyleData g{};
        g.m_type = SWF_FILL_GRADIENT;
        g.m_pRecords = r;
        g.m_numRecords = n;
        return g;
    };
    // The halves are cut to whole numbers one by one before they are added. In the second pair, 25
    // lies halfway from 20 to 30, so the weight is 128 and each channel is 128 x 255 / 256 = 127.
    // The case without records still passes a valid pointer, so the count alone must stop the
    // read.
    struct Case {
        const char* name;
        SWF_GradientFillStyleData style;
        int ratio;
        uint32_t colour;
    } const kCases[] = {
        // g = 128: each channel (128 c1) / 256 + (128 c0) / 256.
        {"halfway", style(two, 2), 128, (0xFFu * 128 / 256 + 0x80u * 128 / 256) << 24 | (100u * 128 / 256) << 8 | 100},
        {"at the first ratio", style(two, 2), 0, two[0].m_colour},
        {"at the last ratio", style(two, 2), 255, two[1].m_colour},
        {"clamped below", style(two, 2), -40, two[0].m_colour},
        {"a shared ratio gives the first colour", style(shared, 2), 128, shared[0].m_colour},
        {"before the first record", style(three, 3), 5, three[0].m_colour},
        {"past the last record", style(three, 3), 40, three[2].m_colour},
        {"in the second pair", style(three, 3), 25, (128u * 255 / 256) << 16 | (128u * 255 / 256) << 8},
        {"no records", style(three, 0), 25, 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(CSprite::SampleGradient(&c.style, c.ratio), c.colour) << c.name;
}

// Raw bytes of 0xAABBGGRR words.
std::vector<uint8_t> WordBytes(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    // The low byte goes out first, so the bytes come in the order R, G, B, A whatever the byte
    // order of the machine.
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

// RGB bytes of a size x size image in quarters: red, green above; blue, white below.
std::vector<uint8_t> QuarterRgb(int size)
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The alpha of the colour constants is lost here, because only the three low bytes are
            // written.
            const uint32_t c = y < size / 2 ? (x < size / 2 ? kRed : kGreen) : (x < size / 2 ? kBlue : kWhite);
            rgb.insert(rgb.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
        }
    return rgb;
}

std::vector<uint8_t> WithAlpha(const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> rgba;
    // Reads three bytes at a time without a check, so the input must be a whole number of RGB
    // pixels.
    for (size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return rgba;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& bytes)
{
    // compressBound gives the largest size the result can have. compress then replaces n with the
    // size it really used, and the buffer is cut to that.
    uLongf n = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> out(n);
    compress(out.data(), &n, bytes.data(), uLong(bytes.size()));
    out.resize(n);
    return out;
}

bool Near(uint32_t got, uint32_t want)
{
    // Alpha is left out and each channel may differ by up to 40, because the JPEG kinds do not
    // return exact colours.
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int(got >> shift & 0xFF), b = int(want >> shift & 0xFF);
        if (a - b > 40 || b - a > 40) return false;
    }
    return true;
}

TEST_F(VectorSpriteData, InlineBitmapsOfEveryKindFillTheirShapes)
{
    const std::vector<uint8_t> jpeg = test_support::EncodeJPEG(16, 16, 3, QuarterRgb(16));
    // Splits one JPEG into its tables and an image that cannot be decoded without them. The tables
    // travel with each case's data below, but only kind 0 relies on them.
    const auto [tables, abbreviated] = gamedata::SplitJpegTables(jpeg);
    test_support::GifSpec gif;
    gif.screenWidth = gif.screenHeight = gif.width = gif.height = 2;
    gif.colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    gif.indices = {0, 1, 2, 3};
    // Alpha for the JPEG: the right half clear.
    std::vector<uint8_t> alpha;
    // One byte for each pixel in rows, kept apart from the colours as kind 2 wants it.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) alpha.push_back(x < 8 ? 255 : 0);
    // The frame is cleared to black before drawing, so a pixel that is fully clear leaves 0 at its
    // probe.
    constexpr uint32_t kClear = 0;
    // Width and height are given only for kinds 5 and 6, whose data is bare pixels. The encoded
    // kinds leave them 0 and must take the size from the image itself. Kind 6 has three words for
    // four pixels, and the one that is absent must come out clear.
    struct Case {
        const char* name;
        int kind, width, height;
        std::vector<uint8_t> colour, alpha, palette;
        int size;                 // of the decoded image
        uint32_t quarters[4];     // as drawn: top left, top right, bottom left, bottom right
    } const kCases[] = {
        {"0: JPEG on the shared tables", 0, 0, 0, abbreviated, {}, {}, 16, {kRed, kGreen, kBlue, kWhite}},
        {"1: whole JPEG", 1, 0, 0, jpeg, {}, {}, 16, {kRed, kGreen, kBlue, kWhite}},
        {"2: JPEG with zlib alpha", 2, 0, 0, jpeg, Deflate(alpha), {}, 16, {kRed, kClear, kBlue, kClear}},
        {"3: PNG", 3, 0, 0, test_support::EncodeRGBA(16, 16, WithAlpha(QuarterRgb(16))), {}, {}, 16,
         {kRed, kGreen, kBlue, kWhite}},
        {"4: GIF", 4, 0, 0, test_support::EncodeGIF(gif), {}, {}, 2, {kRed, kGreen, kBlue, kWhite}},
        // Rows of indices padded to 4 bytes; index 9 has no palette entry.
        {"5: palette", 5, 2, 2, {0, 1, 0, 0, 2, 9, 0, 0}, {}, WordBytes({kRed, kGreen, kBlue}), 2,
         {kRed, kGreen, kBlue, kClear}},
        {"6: raw words, short data", 6, 2, 2, WordBytes({kRed, kGreen, kBlue}), {}, {}, 2,
         {kRed, kGreen, kBlue, kClear}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VectorItem bitmap;
        bitmap.kind = 2;
        // The id, not the position, ties the fill to its bitmap. After loading, the fill must hold
        // the position instead, which is 0.
        bitmap.id = 40;
        bitmap.bitmapKind = c.kind;
        bitmap.width = c.width;
        bitmap.height = c.height;
        bitmap.colourData = c.colour;
        bitmap.alphaData = c.alpha;
        bitmap.palette = c.palette;
        // The fill maps the 16-pixel shape onto the whole bitmap.
        VectorFill fill;
        fill.type = 3;
        fill.bitmapKind = 1;
        fill.bitmapId = 40;
        // The shape is 16 x 20 = 320 twips wide. For the 2-pixel images the factor is 2 / 320 =
        // 0.00625, so twip 320 lands on bitmap pixel 2, the far edge.
        fill.matrix.a = fill.matrix.d = float(c.size) / (16 * kTwips);
        // The bitmap is item 0 of the dictionary, so the frame places item 1, the shape.
        VectorData d = Data({bitmap, Shape(1, fill, {Rect(0, 0, 16, 16)})}, {{Place(1, 1)}}, 16, 7);
        d.jpegTables = tables;
        auto s = Built(d);
        const auto* b = static_cast<const SWF_Bitmap*>(s->m_ppSWFDictionary[0]);
        EXPECT_EQ(b->m_width, c.size);
        EXPECT_EQ(b->m_height, c.size);
        // A texture must exist before the sprite is drawn, otherwise the colour probes below would
        // only report black without the reason.
        ASSERT_GE(b->m_textureId, 0);
        const auto* f = static_cast<const SWF_BitmapFillStyleData*>(ShapeAt(*s, 1)->m_pSubShapes[0].m_ppFillStyles[0]);
        EXPECT_EQ(f->m_bitmapIndex, 0);
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        s->Draw(0, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
        // Drawn at 8, the shape covers 8 to 23. These are the middles of its quarters, away from
        // the seams, where filtering and JPEG blocks mix the colours.
        const int at[4][2] = {{12, 12}, {20, 12}, {12, 20}, {20, 20}};
        for (int q = 0; q < 4; ++q)
            EXPECT_TRUE(Near(Rgb(at[q][0], at[q][1]), c.quarters[q] & 0xFFFFFF))
                << "quarter " << q << std::hex << ": " << Rgb(at[q][0], at[q][1]);
    }
    // Kinds past 9 and images that do not decode make no texture; their fills draw nothing.
    for (int kind : {10, 1}) {
        VectorItem bitmap;
        bitmap.kind = 2;
        bitmap.bitmapKind = kind;
        // Four bytes that are no JPEG, for kind 1. For kind 10 the content does not matter, as the
        // kind itself is unknown.
        bitmap.colourData = {1, 2, 3, 4};
        auto s = Built(Data({bitmap}, {{}}, 16, 7));
        // The item stays in the dictionary with a negative texture id, so the positions of other
        // items do not shift.
        EXPECT_LT(static_cast<const SWF_Bitmap*>(s->m_ppSWFDictionary[0])->m_textureId, 0) << kind;
    }
}

TEST_F(VectorSpriteData, ALinearGradientRunsAcrossItsShape)
{
    VectorFill fill;
    fill.type = 2;
    fill.gradientKind = 0;
    fill.records = {{0, kRed}, {255, kBlue}};
    // Gradient space (-16384 to 16384) over the shape's 32 pixels.
    fill.matrix.a = 32768.0f / (32 * kTwips);
    fill.matrix.tx = -16384.0f;
    auto s = Built(Data({Shape(1, fill, {Rect(0, 0, 32, 8)})}, {{Place(0, 1)}}));
    const auto* g = static_cast<const SWF_GradientFillStyleData*>(ShapeAt(*s, 0)->m_pSubShapes[0].m_ppFillStyles[0]);
    EXPECT_GE(g->m_textureId, 0);
    Graphics::Flush();
    GR_Draw_Clear(0xFF000000);
    s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    // One pixel in from either end, so the colours are near the records' but not equal to them: at
    // x = 1 about 5 percent of the blue is already mixed in. That is why the checks are bounds and
    // not exact values.
    const uint32_t left = Rgb(1, 4), right = Rgb(30, 4);
    EXPECT_GT(left & 0xFF, 200u);
    // The probe has no alpha byte, so the shift by 16 leaves blue alone.
    EXPECT_LT(left >> 16, 50u);
    EXPECT_GT(right >> 16, 200u);
    EXPECT_LT(right & 0xFF, 50u);
}

// The vector fixture with a save folder and a bundle folder for tests that load sprites by name or
// from a data file.
class VectorFiles : public VectorSpriteData {
protected:
    void TearDown() override
    {
        // The sprite list is emptied while the device of the base class is still there, since its
        // sprites hold textures.
        FINALIZE_Sprite_Main();
        VectorSpriteData::TearDown();
    }
    TempFolder m_save, m_bundle;
    // Takes the paths of the folders, so it must stay below them in the class.
    FileRoots m_roots{m_bundle.path(), m_save.path()};
};

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(VectorFiles, AZtsFileWithoutMasksIsImpreciseAndBoxedByItsTimeline)
{
    VectorData d = Data({Shape(1, Solid(kRed), {Rect(2, 3, 30, 20)})}, {{Place(0, 1)}, {Place(0, 1)}});
    // The order is left, right, top, bottom and not the order of a box's corners. The checks below
    // read 2, 30, 3 and 20 back in pixels.
    d.bounds = {2 * kTwips, 30 * kTwips, 3 * kTwips, 20 * kTwips};
    m_save.Write("shape.zts", Text(gamedata::WriteVectorData(d)));
    m_save.Write("other.ZTS", Text(gamedata::WriteVectorData(d)));
    // A frame count of 1 is passed, but the file's timeline has two frames and that is the count
    // the sprite must report.
    const int id = Sprite_Add("shape.zts", 1, true, false, false, 4, 5, false);
    ASSERT_GE(id, 0);
    const CSprite* s = Sprite_Data(id);
    EXPECT_EQ(s->GetKind(), SPRITE_KIND_VECTOR);
    EXPECT_EQ(s->GetCount(), 2);
    EXPECT_FALSE(s->m_precise);
    EXPECT_EQ(s->m_bboxMode, BBOX_MODE_AUTOMATIC);
    EXPECT_EQ(s->m_bbox.left, 2.0f);
    EXPECT_EQ(s->m_bbox.top, 3.0f);
    EXPECT_EQ(s->m_bbox.right, 30.0f);
    EXPECT_EQ(s->m_bbox.bottom, 20.0f);
    EXPECT_EQ(s->GetXOrigin(), 4);
    EXPECT_EQ(s->GetYOrigin(), 5);
    // Size is measured from 0 to the far bound, so it is 30 and not 30 - 2 = 28. The near bounds
    // only move the box.
    EXPECT_EQ(s->GetWidth(), 30);
    EXPECT_EQ(s->GetHeight(), 20);
    // The largest origin-to-corner distance: to (30, 20).
    EXPECT_EQ(s->m_cullRadius, int(std::sqrt(26.0f * 26.0f + 15.0f * 15.0f)));
    EXPECT_EQ(s->GetMaskData(0), nullptr);
    EXPECT_GE(Sprite_Add("other.ZTS", 1, false, false, false, 0, 0, false), 0) << "any case";
    // Names resolve only inside the save area and the bundle.
    m_save.Write("sub/inner.zts", Text(gamedata::WriteVectorData(d)));
    // The second name starts inside the save folder and climbs out of it, and the third is the
    // full path of a file that does exist there. Both must fail by their form, not because nothing
    // is found.
    for (const std::string& name : {std::string("../shape.zts"), std::string("sub/../../shape.zts"),
                                    m_save / "shape.zts", std::string("missing.zts")}) {
        // A new sprite for each name, so that an earlier load cannot be taken for the result of
        // this one.
        CSprite probe;
        EXPECT_FALSE(probe.LoadFromZTSFile(name.c_str(), 0, 0)) << name;
    }
    // Subfolders are allowed, which shows that the names above are not refused just for holding a
    // slash.
    CSprite inner;
    EXPECT_TRUE(inner.LoadFromZTSFile("sub/inner.zts", 0, 0));
    EXPECT_EQ(inner.GetKind(), SPRITE_KIND_VECTOR);
}

TEST_F(VectorFiles, ADataFileRecordKeepsItsBoxAndOriginUnlessPrecise)
{
    // The two kinds differ only in who sets the box: with 0 the record's box stays, with 1 it is
    // taken from the timeline.
    for (int collisionKind : {0, 1}) {
        SCOPED_TRACE(collisionKind);
        gamedata::GameDataWriter w;
        gamedata::Sprite record;
        record.name = "spr_vector";
        record.width = record.height = 10;
        // The box differs on each side from the vector's own bounds of 0 to 16, so its right edge
        // tells where it came from: 8 from the record, 16 from the data.
        record.bboxLeft = 1, record.bboxTop = 2, record.bboxRight = 8, record.bboxBottom = 9;
        record.xorigin = 3, record.yorigin = 4;
        record.collisionKind = collisionKind;
        record.bboxMode = 2;
        record.version = 3;
        record.kind = SPRITE_KIND_VECTOR;
        record.vector = Data({Shape(1, Solid(kRed), {Rect(0, 0, 16, 16)})}, {{Place(0, 1)}}, 16);
        w.sprites.push_back(record);
        sprites_test::GameImage game;
        ASSERT_TRUE(game.Load(w.Build()));
        const CSprite* s = Sprite_Data(0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetCount(), 1);
        EXPECT_EQ(s->m_bboxMode, 2) << "the record's mode stays";
        EXPECT_EQ(s->m_bbox.right, collisionKind == 1 ? 16.0f : 8.0f);
        EXPECT_EQ(s->GetXOrigin(), 3);
        // It draws through the sprite's own draw, its origin at the place.
        Graphics::Flush();
        GR_Draw_Clear(0xFF000000);
        Sprite_Data(0)->Draw(0, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
        // With origin (3, 4) at (20, 20) the top left corner is at (17, 16), so (18, 17) lies just
        // inside the shape and (16, 17) one pixel to its left.
        EXPECT_GT(Rgb(18, 17), 0x0000F0u);
        EXPECT_EQ(Rgb(16, 17), 0u);
    }
}

TEST_F(VectorSpriteData, CorruptDataLeavesAnEmptySpriteAndSaysSo)
{
    VectorItem shape = FullShape();
    VectorData good = Data({shape}, {{Place(0, 1)}});
    good.maskWidth = good.maskHeight = 4;
    // 0x8F is 15 + 1 = 16 set pixels, exactly the 4 x 4 mask.
    good.masks = {{0x8F}};
    const std::vector<uint8_t> bytes = gamedata::WriteVectorData(good);
    // The unbroken data must load first. Otherwise the failures below could have a cause other
    // than the damage done to it.
    ASSERT_EQ(Built(bytes)->GetCount(), 1);
    // Cut anywhere, the data reads nothing past its end.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Each prefix gets a buffer of its own, so a read past its end does not quietly find the
        // rest of the good data. The lengths run from 0 to one byte short of whole.
        auto s = Built(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        ASSERT_EQ(s->GetCount(), 0) << n;
        EXPECT_EQ(s->m_numVectorItems, 0);
        EXPECT_EQ(s->m_pSWFTimeline, nullptr);
    }
    // Changes a copy of the good data before it is written, so lengths and counts still fit
    // together and only the one value is wrong.
    auto with = [&](auto change) {
        VectorData d = good;
        change(d);
        return gamedata::WriteVectorData(d);
    };
    auto mesh = [](VectorData& d) -> VectorMesh& { return d.items[0].subShapes[0].meshes[0]; };
    // Overwrites one 4-byte word of finished bytes, for counts that contradict the data after
    // them. The word 0x80001000 keeps the top bit of the newer versions and claims far longer
    // tables than there are.
    auto patched = [&](size_t word, uint32_t value) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(b.data() + word * 4, &value, 4);
        return b;
    };
    // Several bad indices are the first one out of range: the rectangle has 4 fill points, so
    // index 4 fails, and the line has 3, so index 3 fails. An off-by-one in a check would let them
    // through.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } const kCases[] = {
        {"triangle index past the points", with([&](VectorData& d) { mesh(d).fillTriangles[4] = 4; })},
        {"line triangle index past the points", with([&](VectorData& d) { mesh(d).lineTriangles[2] = 3; })},
        {"fringe edge past the offsets", with([&](VectorData& d) {
             // Four values are two x, y offsets, so the edge from 1 to 2 names a third one that
             // does not exist.
             mesh(d).fillFringeOffsets.resize(4);
             mesh(d).fillFringeEdges = {0, 1, 1, 2};
         })},
        {"fill style past the styles", with([&](VectorData& d) { mesh(d).fillStyle = 1; })},
        {"line colour past the colours", with([&](VectorData& d) { d.items[0].subShapes[0].lineColours.clear(); })},
        {"object item past the dictionary", with([](VectorData& d) { d.frames[0].objects[0].item = 1; })},
        {"negative object item", with([](VectorData& d) { d.frames[0].objects[0].item = -1; })},
        {"page entry of a sprite without entries", with([](VectorData& d) {
             VectorItem b;
             b.kind = 2;
             // Entry 0 would be the first frame of a bitmap sprite, but this sprite is built from
             // vector data alone and has none.
             b.pageEntry = 0;
             d.items.push_back(b);
         })},
        {"masks without a size", with([](VectorData& d) { d.maskWidth = 0; })},
        {"masks too large", with([](VectorData& d) { d.maskWidth = d.maskHeight = 1 << 20; })},
        {"item count beyond the data", patched(2, 0x7FFFFFFF)},
        {"tables longer than the data", patched(0, 0x80001000u)},
        {"sub-shape count beyond the data", patched(9, 0x10000000)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // In place before the sprite is built, because the message is printed during loading.
        ConsoleCopy console;
        auto s = Built(c.data);
        EXPECT_EQ(s->GetCount(), 0);
        EXPECT_EQ(s->m_numVectorItems, 0);
        EXPECT_NE(console.Text().find("is corrupt"), std::string::npos) << console.Text();
        Graphics::Flush();
        // Nothing is expected of the picture. The calls only have to return on a sprite without
        // frames, items or a timeline.
        s->Draw(0, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
        s->DrawTiled(0, 8, 8, 1, 1, true, true, 0, 0, 64, 64, 0xFFFFFF, 1);
    }
    // An object that is not present may name anything: it draws nothing.
    auto s = Built(with([](VectorData& d) {
        // The dictionary has one item, so 99 would be refused for an object that is present. The
        // sprite must keep its frame, which shows that the flag is looked at before the item.
        d.frames[0].objects[0].present = 0;
        d.frames[0].objects[0].item = 99;
    }));
    EXPECT_EQ(s->GetCount(), 1);
}

}  // namespace

}  // namespace vector_data_unit
