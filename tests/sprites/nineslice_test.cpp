// Nine-slice drawing read from the batch it fills (rectangles, texture
// coordinates, vertex order), the vertex cache, the script properties, the
// settings of a sprite record, and sprite drawing reaching it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "../rendering/device_fixture.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Support.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "sprites_fixture.h"
#include "support/console_copy.h"

using namespace sprites_test;

namespace {

// One drawn rectangle: its box, and the texture coordinates at its edges
// (in frame pixels of the page, so mirrored copies show swapped values).
struct Rect {
    float x0, y0, x1, y1;
    float uLeft, uRight, vTop, vBottom;
};

// Folds each run of six vertices (two triangles) into its bounding box. The comparisons are
// strict, so an edge keeps the coordinate of the first vertex to reach it, and a zero-width piece
// reports its first vertex's u as both uLeft and uRight. A trailing group of fewer than six
// vertices is dropped.
std::vector<Rect> Rects(const std::vector<SVertexXYZCUV>& v, float texW, float texH)
{
    std::vector<Rect> out;
    for (size_t i = 0; i + 6 <= v.size(); i += 6) {
        // Starting each edge at the opposite extreme lets the first vertex set all four.
        Rect r{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(), 0, 0, 0, 0};
        for (size_t k = i; k < i + 6; ++k) {
            if (v[k].x < r.x0) r.x0 = v[k].x, r.uLeft = v[k].u * texW;
            if (v[k].x > r.x1) r.x1 = v[k].x, r.uRight = v[k].u * texW;
            if (v[k].y < r.y0) r.y0 = v[k].y, r.vTop = v[k].v * texH;
            if (v[k].y > r.y1) r.y1 = v[k].y, r.vBottom = v[k].v * texH;
        }
        out.push_back(r);
    }
    return out;
}

// Fixture with a 30 x 30 sprite cut into 10-pixel borders, which leaves a 10 x 10 centre. Tests
// change the settings through m_settings, draw, and read the vertices back from the batch before
// it is reset.
class NineSlice : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Leaves before the collector flag is saved; TearDown tests the same condition, so it
        // restores only a value that was really saved.
        if (!s_open) return;
        // The collector is off: sprites delete their settings themselves.
        m_savedCollector = g_fGarbageCollection;
        g_fGarbageCollection = false;
        // A frame whose top-left 10 x 10 corner is red and the rest white.
        std::vector<std::string> corner(30, std::string(30, '#'));
        for (int y = 0; y < 10; ++y) corner[size_t(y)].replace(0, 10, 10, 'r');
        gamedata::GameDataWriter w;
        // The order of these pushes fixes the indices the tests pass to Sprite_Data: 0 frame, 1
        // four, 2 corner, 3 record.
        w.sprites.push_back(MakeSprite(w, "spr_frame", {Solid(30, 30)}));
        w.sprites.push_back(MakeSprite(w, "spr_four", {Solid(8, 8, 'r'), Solid(8, 8, 'g'), Solid(8, 8, 'b'),
                                                       Solid(8, 8, 'y')}));
        w.sprites.push_back(MakeSprite(w, "spr_corner", {corner}));
        gamedata::Sprite record = MakeSprite(w, "spr_record", {Solid(30, 30)});
        record.version = 3;
        // Left, top, right, bottom, enabled, then the five tile modes; all four borders differ so
        // that a swapped pair would show.
        record.nineSlice = gamedata::SpriteNineSlice{4, 5, 6, 7, true, {1, 2, 3, 4, 0}};
        w.sprites.push_back(record);
        ASSERT_TRUE(m_game.Load(w.Build()));
        m_frame = Sprite_Data(0);
        m_settings = new CNineSliceData();
        m_settings->m_left = m_settings->m_top = m_settings->m_right = m_settings->m_bottom = 10;
        m_settings->m_enabled = true;
        // From here the sprite owns the settings, and m_settings is only a borrowed pointer that
        // ends with them.
        m_frame->Set_NineSliceData(m_settings);
        const TextureTableEntry* e = GR_Texture_Get(m_frame->GetPageEntry(0)->textureId, false, false, false, true);
        // The entry stores reciprocals of the texture size, so inverting them gives the factors
        // that turn u and v into page pixels. The tests compare these with plain slice positions
        // such as 10 and 20, subtracting no offset, which relies on the frame sitting at x 0 of
        // its page.
        m_texW = 1.0f / e->invWidth;
        m_texH = 1.0f / e->invHeight;
    }
    void TearDown() override
    {
        if (s_open) {
            Graphics::Flush();
            g_fGarbageCollection = m_savedCollector;
        }
        DeviceTest::TearDown();
    }

    // The rectangles one draw at (0, 0) puts in the batch.
    std::vector<Rect> Drawn(float w, float h, float x = 0, float y = 0)
    {
        // Empties the batch first, so that the vertices read below come from this draw alone.
        Graphics::Flush();
        m_settings->Draw(x, y, w, h, 0, 0xFFFFFF, 1, 0, m_frame, false);
        std::vector<Rect> r = Rects(Batch(), m_texW, m_texH);
        Graphics::ResetVBuffers();
        return r;
    }

    // Order is the four borders, then the centre at index 4; 0 stretches, 1 repeats, 2 mirrors.
    // This writes the field directly and does not mark the cache dirty, so a test that has already
    // drawn must set m_dirty itself.
    void Modes(std::array<int32_t, 5> modes) { std::copy(modes.begin(), modes.end(), m_settings->m_tileModes); }

    GameImage m_game;
    CSprite* m_frame = nullptr;
    CNineSliceData* m_settings = nullptr;
    float m_texW = 1, m_texH = 1;
    bool m_savedCollector = true;
};

TEST_F(NineSlice, StretchedSlicesKeepTheirCornersAtAnySize)
{
    struct Case {
        float w, h;
        float cols[3], rows[3];  // widths and heights of the nine rectangles
        float rightU;            // where the right column's texture starts, in frame pixels
    };
    // Borders are served first and the middle gets what is left: 100 - 10 - 10 = 80 wide and 50 -
    // 10 - 10 = 30 high. At 15 the left column takes 10 and the right one the remaining 5.
    const Case kCases[] = {
        {100, 50, {10, 80, 10}, {10, 30, 10}, 20},
        // No room for a middle: the left column whole, the right one the left 5 pixels of its slice.
        {15, 15, {10, 0, 5}, {10, 0, 5}, 20},
        // Smaller than one slice: one piece of the top-left corner.
        {6, 6, {6, 0, 0}, {6, 0, 0}, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const std::vector<Rect> r = Drawn(c.w, c.h);
        ASSERT_EQ(r.size(), 9u) << "54 vertices, zero-sized pieces included";
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                // Pieces come row by row, left to right, so index 2 is the top-right corner and
                // index 8 the bottom-right one.
                const Rect& q = r[size_t(row * 3 + col)];
                EXPECT_FLOAT_EQ(q.x1 - q.x0, c.cols[col]) << row << "," << col;
                EXPECT_FLOAT_EQ(q.y1 - q.y0, c.rows[row]) << row << "," << col;
            }
        // In the 6-wide case this column has no width, so the value compared is the u of the
        // piece's first vertex.
        EXPECT_FLOAT_EQ(r[2].uLeft, c.rightU);
        // Holds for the 6-wide case too, where the last piece is empty but still has to sit at the
        // target's edge.
        EXPECT_FLOAT_EQ(r[8].x1, c.w);
    }
}

TEST_F(NineSlice, RepeatedCentreTilesAtItsOwnSizeAndCutsTheLastCopy)
{
    Modes({0, 0, 0, 0, 1});
    // The centre cell is 75 - 10 - 10 = 55 wide and a tile is 10, giving five whole copies and one
    // of 5 pixels, from x 60 to 65.
    const std::vector<Rect> r = Drawn(75, 30);
    std::vector<Rect> centre;
    // Keeps only rectangles wholly inside the centre cell; each border piece reaches outside it on
    // at least one side.
    for (const Rect& q : r)
        if (q.x0 >= 10 && q.x1 <= 65 && q.y0 >= 10 && q.y1 <= 20) centre.push_back(q);
    ASSERT_EQ(centre.size(), 6u) << "ceil(55 / 10) copies";
    // Sorted by position so that the checks do not depend on the order in which copies are
    // emitted.
    std::sort(centre.begin(), centre.end(), [](const Rect& a, const Rect& b) { return a.x0 < b.x0; });
    for (size_t i = 0; i + 1 < centre.size(); ++i) {
        EXPECT_FLOAT_EQ(centre[i].x1 - centre[i].x0, 10);
        EXPECT_FLOAT_EQ(centre[i].uLeft, 10);
        EXPECT_FLOAT_EQ(centre[i].uRight, 20);
    }
    EXPECT_FLOAT_EQ(centre.back().x0, 60);
    EXPECT_FLOAT_EQ(centre.back().x1, 65) << "the last copy is cut to 5 pixels";
    EXPECT_FLOAT_EQ(centre.back().uRight, 15) << "and its texture with it";
    EXPECT_EQ(r.size(), 8u + 6u) << "eight stretched border pieces beside the copies";
}

TEST_F(NineSlice, MirrorFlipsEveryOtherCopy)
{
    Modes({0, 0, 0, 0, 2});
    // A 50-wide target leaves 30 for the centre, exactly three copies, so no cut copy disturbs the
    // texture checks.
    const std::vector<Rect> r = Drawn(50, 30);
    std::vector<Rect> centre;
    for (const Rect& q : r)
        if (q.x0 >= 10 && q.x1 <= 40 && q.y0 >= 10 && q.y1 <= 20) centre.push_back(q);
    ASSERT_EQ(centre.size(), 3u);
    std::sort(centre.begin(), centre.end(), [](const Rect& a, const Rect& b) { return a.x0 < b.x0; });
    EXPECT_FLOAT_EQ(centre[0].uLeft, 10);
    EXPECT_FLOAT_EQ(centre[1].uLeft, 20) << "the second copy is flipped";
    EXPECT_FLOAT_EQ(centre[1].uRight, 10);
    EXPECT_FLOAT_EQ(centre[2].uLeft, 10);
}

TEST_F(NineSlice, ANegativeWidthMirrorsAboutTheOriginAndTurnsTheTriangles)
{
    // Drawn is not used here because Rects throws away the vertex order, which is what this test
    // is about.
    Graphics::Flush();
    m_settings->Draw(0, 0, -100, 50, 0, 0xFFFFFF, 1, 0, m_frame, false);
    const std::vector<SVertexXYZCUV> v = Batch();
    Graphics::ResetVBuffers();
    ASSERT_EQ(v.size(), 54u);
    for (const auto& p : v) EXPECT_LE(p.x, 0.0f);
    // The top-left corner piece: bottom-left, top-right, top-left, ... in the mirrored order.
    EXPECT_FLOAT_EQ(v[0].x, 0);
    // The corner now spans x 0 to -10 and y 0 to 10. Mirroring one axis reverses the winding of a
    // triangle, so the vertices have to be emitted in another order to keep facing the same way.
    EXPECT_FLOAT_EQ(v[0].y, 10);
    EXPECT_FLOAT_EQ(v[1].x, -10);
    EXPECT_FLOAT_EQ(v[1].y, 0);
    EXPECT_FLOAT_EQ(v[2].x, 0);
    EXPECT_FLOAT_EQ(v[2].y, 0);
}

TEST_F(NineSlice, ANegativeFrameCountsBackFromTheLast)
{
    CSprite* four = Sprite_Data(1);
    const ZTTPageEntry* last = four->GetPageEntry(3);
    Graphics::Flush();
    // Frame -1 of four has to resolve to index 3. The 10-pixel slices are also larger than this
    // 8-pixel frame, so the range check below fails if they are not kept inside it.
    m_settings->Draw(0, 0, 8, 8, 0, 0xFFFFFF, 1, -1, four, false);
    const std::vector<SVertexXYZCUV> v = Batch();
    Graphics::ResetVBuffers();
    ASSERT_EQ(v.size(), 54u);
    const TextureTableEntry* e = GR_Texture_Get(last->textureId, false, false, false, true);
    for (const auto& p : v) {
        // Dividing by the reciprocal gives page pixels; the 0.01 margin absorbs float rounding.
        EXPECT_GE(p.u / e->invWidth, float(last->srcX) - 0.01f);
        EXPECT_LE(p.u / e->invWidth, float(last->srcX + last->srcWidth) + 0.01f);
    }
}

TEST_F(NineSlice, SlicesFillingTheFrameLeaveAnEmptyMiddleNeverANegativeOne)
{
    struct Case {
        int32_t left, right;
        float w;
        float cols[3];
    };
    // The frame is 30 wide and the left slice is served first: with 20/20 the right one gets 30 -
    // 20 = 10, and 40 is cut to 30 with nothing left over. With -5/10 the left counts as 0, so the
    // middle is 60 - 10 = 50.
    const Case kCases[] = {
        {15, 15, 100, {15, 0, 15}},  // no middle column: the borders sit at both ends
        {20, 20, 100, {20, 0, 10}},  // slices past the frame are kept inside it
        {40, 0, 100, {30, 0, 0}},
        {-5, 10, 60, {0, 50, 10}},   // a negative slice is no slice
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.left << "/" << c.right);
        m_settings->m_left = c.left;
        m_settings->m_right = c.right;
        for (bool tiled : {false, true}) {
            Modes({0, 0, 0, 0, tiled ? 1 : 0});
            // The slices and modes were written straight into the fields, and the target size can
            // repeat between passes, so without this mark an earlier layout could be drawn again.
            m_settings->m_cache.m_dirty = true;
            const std::vector<Rect> r = Drawn(c.w, 30);
            for (const Rect& q : r) {
                // A tiled middle with no width would make the copy count a division by zero, and
                // the infinity or NaN would show up in these coordinates.
                EXPECT_TRUE(std::isfinite(q.x0) && std::isfinite(q.x1) && std::isfinite(q.uLeft));
                EXPECT_GE(q.x1 - q.x0, 0.0f);
            }
            // The number of pieces varies when tiling, so the fixed nine-piece layout is checked
            // for stretching only.
            if (tiled) continue;
            ASSERT_EQ(r.size(), 9u);
            // Indices 3 to 5 are the middle row.
            for (int col = 0; col < 3; ++col) EXPECT_FLOAT_EQ(r[size_t(3 + col)].x1 - r[size_t(3 + col)].x0, c.cols[col]);
            // The 40/0 case has no right border, so there is no edge to compare.
            if (c.cols[2] > 0) {
                EXPECT_FLOAT_EQ(r[5].x1, c.w) << "the right border ends the target";
            }
        }
    }
}

TEST_F(NineSlice, TileCountsOfAnySizeAreCapped)
{
    Modes({1, 1, 1, 1, 2});
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Converting an infinite, NaN or huge float to an integer is undefined in C++, so a tile count
    // has to be limited while it is still a float. The tiny size covers the opposite end.
    for (float size : {1e30f, inf, -inf, nan, 1e-30f}) {
        SCOPED_TRACE(size);
        m_settings->m_cache.m_dirty = true;
        // Building and drawing are called separately so that the vertex count can be checked
        // before anything is emitted. The limit works out at 3,538,944 vertices.
        m_settings->GenerateCacheData(size, size, 0, m_frame);
        // Nine cells of at most 65536 tiles each, six vertices a tile.
        EXPECT_LE(m_settings->m_cache.m_numVerts, 9 * 65536 * 6);
        Graphics::Flush();
        m_settings->DrawFromCache(0, 0, 0, 0xFFFFFF, 1, m_frame, false);
        Graphics::ResetVBuffers();
    }
}

TEST_F(NineSlice, TheCacheIsKeptUntilSizeFrameOrASettingChanges)
{
    Modes({1, 1, 1, 1, 1});
    // The first draw builds the cache and clears its dirty mark.
    Drawn(75, 30);
    ASSERT_FALSE(m_settings->m_cache.m_dirty);
    const int verts = m_settings->m_cache.m_numVerts;
    // Kept to show later that the same buffer is still in use, not a rebuilt one with an equal
    // count.
    CNineSliceCacheData::XY* positions = m_settings->m_cache.m_pPositions;
    ZTRValue yes(1.0);
    // Setters take the value first and an optional index second; a null index means the whole
    // property.
    ZTRValue* args[2] = {&yes, nullptr};
    ZTRValue result;
    // The property functions receive the settings object itself as self, hence the cast.
    NineSlice_prop_SetEnabled(reinterpret_cast<CInstance*>(m_settings), nullptr, result, 1, args);
    EXPECT_FALSE(m_settings->m_cache.m_dirty) << "writing enabled keeps the cache";
    Drawn(75, 30);
    EXPECT_EQ(m_settings->m_cache.m_numVerts, verts);
    EXPECT_EQ(m_settings->m_cache.m_pPositions, positions);
    ZTRValue five(5.0);
    args[0] = &five;
    NineSlice_prop_SetLeft(reinterpret_cast<CInstance*>(m_settings), nullptr, result, 1, args);
    EXPECT_TRUE(m_settings->m_cache.m_dirty) << "writing left does not";
    EXPECT_EQ(m_settings->m_left, 5);
    Drawn(75, 31);
    EXPECT_FLOAT_EQ(m_settings->m_cache.m_height, 31);
}

TEST_F(NineSlice, TileModeWritesCheckTheWholeArrayButNotOneElement)
{
    auto self = reinterpret_cast<CInstance*>(m_settings);
    ZTRValue result;
    {
        // The copy of the console output lives only for this block, so later messages cannot
        // affect the count below.
        ConsoleCopy console;
        RValue array;
        SetUndefined(&array);
        CreateArray(&array, 5, 1.0, 1.0, 1.0, 1.0, 9.0);
        ZTRValue* args[2] = {reinterpret_cast<ZTRValue*>(&array), nullptr};
        NineSlice_prop_SetTileMode(self, nullptr, result, 1, args);
        // Released before the modes are read, so the check below also shows that the setter copied
        // the elements.
        FREE_RValue(&array);
        const std::string text = console.Text();
        const std::string message =
            "Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode\n";
        EXPECT_NE(text.find(message), std::string::npos);
        // The first and last occurrence coincide only if the message was printed a single time.
        EXPECT_EQ(text.find(message), text.rfind(message)) << "once";
    }
    EXPECT_EQ(std::vector<int32_t>(m_settings->m_tileModes, m_settings->m_tileModes + 5),
              (std::vector<int32_t>{1, 1, 1, 1, 0}));

    // Index 4 is the centre. Unlike the whole-array write above, where 9 became 0, this one stores
    // it unchanged.
    ZTRValue nine(9.0), four(4.0);
    ZTRValue* indexed[2] = {&nine, &four};
    NineSlice_prop_SetTileMode(self, nullptr, result, 2, indexed);
    EXPECT_EQ(m_settings->m_tileModes[4], 9) << "one element takes any value";
    // The centre then draws as blank: one copy at its own size.
    const std::vector<Rect> r = Drawn(75, 30);
    int centre = 0;
    for (const Rect& q : r)
        if (q.x0 >= 10 && q.x1 <= 65 && q.y0 >= 10 && q.y1 <= 20) ++centre;
    EXPECT_EQ(centre, 1);

    struct Error {
        std::vector<double> elements;
        double index;  // NaN: the whole property
        const char* message;
    };
    // The first row passes a three-element array as the whole property; the second writes a single
    // number at index 5, one past the last valid index 4.
    const Error kErrors[] = {
        {{1, 2, 3}, NAN, "Array passed to tilemode property is too small - should have 5 elements"},
        {{}, 5, "trying to access index 5 from an array with 5 elements"},
    };
    for (const Error& e : kErrors) {
        ZTErrorCapture capture;
        RValue value;
        SetUndefined(&value);
        // NaN compares unequal even to itself, so only isnan can recognise the marker.
        if (std::isnan(e.index)) {
            RefDynamicArrayOfRValue* a = Result_NewArray(value);
            // The array has to be grown to its size before its entries are fetched and filled.
            Array_Grow(a, int64_t(e.elements.size()));
            for (size_t i = 0; i < e.elements.size(); ++i) MakeReal(Array_GetEntry(a, int(i)), e.elements[i]);
        } else {
            MakeReal(&value, 1.0);
        }
        ZTRValue index(e.index);
        ZTRValue* args[2] = {reinterpret_cast<ZTRValue*>(&value), std::isnan(e.index) ? nullptr : &index};
        // The argument count has to agree with the index: 1 for the whole property, 2 for one
        // element.
        NineSlice_prop_SetTileMode(self, nullptr, result, std::isnan(e.index) ? 1 : 2, args);
        FREE_RValue(&value);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], e.message);
    }
    ZTErrorCapture capture;
    ZTRValue zero(0.0);
    // Left is a single number, so supplying an index is itself the error, even index 0.
    ZTRValue* indexedLeft[2] = {&zero, &zero};
    NineSlice_prop_GetLeft(self, nullptr, result, 1, indexedLeft);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "trying to index a property which is not an array");
}

TEST_F(NineSlice, ReadingTileModeGivesANewArrayEachTime)
{
    // Five different values, so that an entry identifies the mode it was read from.
    Modes({0, 1, 2, 3, 4});
    ZTRValue first, second;
    // Getters have no value argument, so the index, when there is one, comes first.
    ZTRValue* noIndex[1] = {nullptr};
    NineSlice_prop_GetTileMode(reinterpret_cast<CInstance*>(m_settings), nullptr, first, 0, noIndex);
    NineSlice_prop_GetTileMode(reinterpret_cast<CInstance*>(m_settings), nullptr, second, 0, noIndex);
    ASSERT_EQ(first.kind, VALUE_ARRAY);
    EXPECT_NE(first.pRefArray, second.pRefArray);
    EXPECT_EQ(Array_GetEntry(first.pRefArray, 3)->val, 3.0);
    // Writes into the returned array to prove that the settings do not share its storage.
    MakeReal(Array_GetEntry(first.pRefArray, 3), 0.0);
    EXPECT_EQ(m_settings->m_tileModes[3], 3) << "the array is a copy";
}

TEST_F(NineSlice, SpriteDrawingReachesTheSettingsAndTheRefusingFormsSayWhy)
{
    CSprite::ms_ignoreCull = true;
    EXPECT_TRUE(Sprite_HasNineSlice(0));
    Graphics::Flush();
    // The scale of 2 by 1 becomes a target of 60 x 30, so the borders keep their 10 pixels and
    // only the middle column widens.
    m_frame->Draw(0, 10, 10, 2, 1, 0, 0xFFFFFF, 1);
    const std::vector<Rect> r = Rects(Batch(), m_texW, m_texH);
    Graphics::ResetVBuffers();
    ASSERT_EQ(r.size(), 9u);
    EXPECT_FLOAT_EQ(r[8].x1, 70) << "60 wide from x 10";
    ZTErrorCapture capture;
    m_frame->DrawPart(0, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "This function can't be used to draw sprites that have nine-slice drawing enabled");
    // Switching the flag off is enough: the settings stay attached, yet the sprite no longer
    // counts as nine-sliced.
    m_settings->m_enabled = false;
    EXPECT_FALSE(Sprite_HasNineSlice(0));
}

TEST_F(NineSlice, AStretchedFrameReadsBackWithItsCornersInPlace)
{
    CSprite* corner = Sprite_Data(2);
    auto* settings = new CNineSliceData();
    // The values are copied into a new object because each sprite deletes its own settings;
    // attaching m_settings to both would free it twice.
    settings->CopySettings(*m_settings);
    corner->Set_NineSliceData(settings);
    // Black background, so a pixel outside the target reads as 0.
    GR_Draw_Clear(0xFF000000);
    corner->DrawStretched(0, 4, 4, 56, 56, 0xFFFFFF, 1);
    // Red is the low byte here. The target starts at 4, so the corner covers 4 to 14. Plain
    // stretching would widen it to 10 * 56 / 30, about 18.7 pixels, and the pixel at 15 would
    // still be red.
    EXPECT_EQ(Rgb(8, 8), 0x0000FFu) << "the corner keeps its 10 pixels";
    EXPECT_EQ(Rgb(15, 8), 0xFFFFFFu) << "right of it the stretched edge";
    EXPECT_EQ(Rgb(40, 40), 0xFFFFFFu);
    EXPECT_EQ(Rgb(2, 2), 0u) << "outside the target";
}

TEST_F(NineSlice, ARecordsSettingsComeWithTheSpriteAndItsCopies)
{
    CSprite* sprite = Sprite_Data(3);
    ASSERT_NE(sprite->m_pNineSliceData, nullptr);
    const CNineSliceData& ns = *sprite->m_pNineSliceData;
    EXPECT_EQ(ns.m_kind, OBJECT_KIND_NINESLICE);
    EXPECT_EQ((std::vector<int32_t>{ns.m_left, ns.m_top, ns.m_right, ns.m_bottom}), (std::vector<int32_t>{4, 5, 6, 7}));
    EXPECT_TRUE(ns.m_enabled);
    EXPECT_EQ(std::vector<int32_t>(ns.m_tileModes, ns.m_tileModes + 5), (std::vector<int32_t>{1, 2, 3, 4, 0}));
    // Nothing has been laid out yet, so the first draw must build the cache.
    EXPECT_TRUE(ns.m_cache.m_dirty);
    CSprite copy;
    copy.Assign(sprite);
    ASSERT_NE(copy.m_pNineSliceData, nullptr);
    // Sharing one object would let either sprite's end take the settings from the other.
    EXPECT_NE(copy.m_pNineSliceData, sprite->m_pNineSliceData) << "a copy has settings of its own";
    EXPECT_EQ(copy.m_pNineSliceData->m_right, 6);
}

// With the collector on, a proxy keeps the settings reachable while the sprite has them.
TEST_F(NineSlice, TheCollectorReachesTheSettingsThroughTheSpritesProxy)
{
    // The fixture's settings were made with the collector off: they go first.
    m_frame->Set_NineSliceData(nullptr);
    // Has to be on before the new settings are made and attached. The old ones went with the call
    // above, so m_settings must not be used from here on.
    g_fGarbageCollection = true;
    auto* settings = new CNineSliceData();
    m_frame->Set_NineSliceData(settings);
    // Saved now, because detaching clears the sprite's own pointer and the proxy is still needed
    // for the checks and the release.
    Sprite_GCProxy* proxy = m_frame->m_pGCProxy;
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->m_kind, OBJECT_KIND_GCPROXY);
    EXPECT_EQ(proxy->m_pSprite, m_frame);
    m_frame->Set_NineSliceData(nullptr);
    EXPECT_EQ(m_frame->m_pGCProxy, nullptr);
    // The back pointer has to be cleared too, or a proxy that outlives the sprite would point at
    // freed memory.
    EXPECT_EQ(proxy->m_pSprite, nullptr) << "detached, left for the collector with the settings";
    // As the collector would release them.
    ZTObjectBase::Free(proxy, true);
    // With the collector on, detaching no longer deletes the settings, so the test has to release
    // both objects itself.
    ZTObjectBase::Free(settings, true);
    // Back to the state the fixture set up; TearDown then restores the value saved before the
    // test.
    g_fGarbageCollection = false;
}

}  // namespace
