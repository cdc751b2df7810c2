// Paths from the game data's PATH chunk (and damaged chunks that must fail
// the load), and paths drawn through the batcher by CPath::Draw and draw_path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../rendering/device_fixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "gamedata/GameDataWriter.h"
#include "support/builtin_call.h"
#include "support/game_image.h"

namespace {

using test_support::CallBuiltin;
using test_support::GameImage;

// The points are taken by value and moved into the record, so callers can pass a braced list
// without a second copy.
gamedata::Path PathOf(const char* name, int kind, bool closed, int precision, std::vector<gamedata::PathPoint> points)
{
    return gamedata::Path{name, kind, closed, precision, std::move(points)};
}

// Five path slots, the second one empty.
void AddFivePaths(gamedata::GameDataWriter& w)
{
    w.paths.push_back(PathOf("line", 0, false, 4, {{0, 0, 100}, {100, 0, 50}}));
    // A default record stands for an empty slot: the loader keeps its index but makes no path
    // there.
    w.paths.emplace_back();
    w.paths.push_back(PathOf("loop", 1, true, 3, {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}}));
    w.paths.push_back(PathOf("wild", 5, false, 40, {{1, 2, 3}}));
    w.paths.push_back(PathOf("line", 0, true, 2, {}));
}

// Indexes in the game data have to survive loading, so the empty slot 1 still counts towards
// Path_Number, which gives 5, while CountPaths sees only the 4 real paths.
TEST(PathChunk, PathsLoadIntoTheirSlotsWithTheirSettingsAsStored)
{
    gamedata::GameDataWriter w;
    AddFivePaths(w);
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    EXPECT_EQ(Path_Number(), 5);
    EXPECT_EQ(CountPaths(), 4);
    EXPECT_FALSE(Path_Exists(1));
    struct Case {
        int index;
        const char* name;
        int kind, precision, count;
        bool closed;
        float length;
    } const kCases[] = {
        {0, "line", 0, 4, 2, false, 100},
        {2, "loop", 1, 3, 3, true, -1},
        {3, "wild", 5, 40, 1, false, 0},  // kind and precision stored unchanged
        {4, "line", 0, 2, 0, true, 0},
    };
    for (const Case& c : kCases) {
        CPath* path = Path_Data(c.index);
        ASSERT_NE(path, nullptr) << c.index;
        EXPECT_STREQ(Path_Name(c.index), c.name);
        EXPECT_EQ(path->GetKind(), c.kind) << c.index;
        EXPECT_EQ(path->GetPrecision(), c.precision) << c.index;
        EXPECT_EQ(path->GetCount(), c.count) << c.index;
        EXPECT_EQ(path->GetClosed(), c.closed) << c.index;
        // A length of -1 in the table marks the smooth path, whose length is not a round figure
        // and is left unchecked.
        if (c.length >= 0) {
            EXPECT_FLOAT_EQ(path->GetPathLength(), c.length) << c.index;
        }
    }
    // Computed as straight, this closed path would have 4 points, its 3 corners and the return to
    // the start, so only more than 4 proves that smoothing ran.
    EXPECT_GT(Path_Data(2)->GetInternalCount(), 4) << "computed as smooth at load";
    EXPECT_EQ(Path_Data(0)->GetPoint(1).speed, 50);
    EXPECT_EQ(Path_Find("line"), 0) << "the lowest slot of a name";
    // A path added after loading goes behind the last slot and does not fill the hole at 1. The
    // five loaded slots left no spare room, so the table grows by half: 5 + 5 / 2 = 7.
    EXPECT_EQ(Path_Add(), 5);
    EXPECT_EQ(Path_Main::capacity, 7);
}

TEST(PathChunk, DamagedChunksFailTheLoad)
{
    // Offsets in the chunk data of the one path written: the count, the
    // record's offset, then the record itself.
    constexpr size_t kRecord = 8, kPointCount = kRecord + 16;
    // The chunk start is passed along because the record's offset is counted from the start of the
    // image, not of the chunk. Two points are stored, so a count of 3 runs past the end, and ~0u
    // reads as -1 when taken as signed.
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>& chunk, uint32_t chunkStart);
    } const kCases[] = {
        {"slot count past the chunk", [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, 0, 1000); }},
        {"slot count at the limit", [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, 0, ~0u); }},
        {"record before the chunk", [](std::vector<uint8_t>& c, uint32_t start) { gamedata::PutLE32(c, 4, start - 8); }},
        {"record past the chunk",
         [](std::vector<uint8_t>& c, uint32_t start) { gamedata::PutLE32(c, 4, start + uint32_t(c.size()) - 8); }},
        {"point count past the chunk", [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kPointCount, 3); }},
        {"negative point count", [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kPointCount, ~0u); }},
        {"name past the image", [](std::vector<uint8_t>& c, uint32_t) { gamedata::PutLE32(c, kRecord, 0x7FFFFFF0); }},
    };
    for (const Case& c : kCases) {
        gamedata::GameDataWriter w;
        w.paths.push_back(PathOf("p", 0, false, 4, {{1, 2, 100}, {3, 4, 100}}));
        std::vector<uint8_t> image = w.Build();
        // The walk starts behind the 8-byte header of the whole image. A chunk is a 4-byte tag, a
        // 4-byte length and then its data, so 8 plus the length leads to the next tag.
        size_t at = 8;
        while (at + 8 <= image.size() && std::memcmp(&image[at], "PATH", 4) != 0)
            at += 8 + gamedata::GetLE32(image, at + 4);
        ASSERT_LT(at + 8, image.size());
        const uint32_t length = gamedata::GetLE32(image, at + 4);
        std::vector<uint8_t> chunk(image.begin() + long(at + 8), image.begin() + long(at + 8 + length));
        c.damage(chunk, uint32_t(at + 8));
        // The damaged copy has the same size as the original data, so it can be written back in
        // place without disturbing the chunk's length or the chunks behind it.
        std::copy(chunk.begin(), chunk.end(), image.begin() + long(at + 8));
        GameImage game;
        EXPECT_FALSE(game.Load(image)) << c.what;
    }
}

// A path drawn in the batcher: one line strip through the solid white texture.
using PathDrawTest = DeviceTest;

// The vertex count is the length divided by 4, with halves rounded to the even number: both 10 / 4
// = 2.5 and 6 / 4 = 1.5 give 2. The closed path to x = 5 runs there and back, so its length is 10
// and it gets 2 + 1 vertices. Without points the extra vertex is left out too.
TEST_F(PathDrawTest, TheStripHasAVertexPerFourPixelsOfLengthAndOneMoreWhenClosed)
{
    struct Case {
        const char* what;
        bool closed;
        float end;  // of a straight path from (0, 0) along x
        int vertices;
    } const kCases[] = {
        {"open, length 10: 2.5 rounds to 2", false, 10, 2},
        {"closed, length 10", true, 5, 3},
        {"open, length 6: 1.5 rounds to 2", false, 6, 2},
        {"open, length 1", false, 1, 0},
        {"closed, no points", true, -1, 0},
    };
    // The strip as the path hands it over; joining strips into lists is the batcher's own affair.
    const bool joins = g_BatchJoinsFansAndStrips;
    g_BatchJoinsFansAndStrips = false;
    for (const Case& c : kCases) {
        CPath path;
        path.SetClosed(c.closed);
        // A negative end means no points are added, which is how the table describes the empty
        // path.
        if (c.end >= 0) {
            path.AddPoint(0, 0, 100);
            path.AddPoint(c.end, 0, 100);
        }
        // Flushing empties the batch left by the previous case, so the vertex count afterwards
        // belongs to this path alone.
        Graphics::Flush();
        GR_Depth = 3.0f;
        Draw_Color = 0xFF00FF00;
        path.Draw(20, 30, false);
        EXPECT_EQ(g_CurrentVertexCount, c.vertices) << c.what;
        if (c.vertices == 0) continue;
        EXPECT_EQ(g_LastPrimType, ePrim_LineStrip) << c.what;
        const auto* v = reinterpret_cast<const SVertexXYZC*>(SrcVerts);
        // Vertex k at position k / e, moved to start at (20, 30).
        for (int k = 0; k < c.vertices; ++k) {
            // Dividing by the vertex count and not by one less leaves the last vertex short of the
            // end: with length 10 and 2 vertices they stand at 0 and 5, drawn at x = 20 and 25.
            EXPECT_NEAR(v[k].x, 20 + path.XPosition(float(k) / float(c.vertices)), 1e-4) << c.what << " " << k;
            EXPECT_EQ(v[k].y, 30) << c.what;
            EXPECT_EQ(v[k].z, 3) << c.what;
            EXPECT_EQ(v[k].colour, 0xFF00FF00u) << c.what;
        }
    }
    // Both globals outlive the test, so they are put back for whatever draws next.
    g_BatchJoinsFansAndStrips = joins;
    GR_Depth = 0.0f;
}

TEST_F(PathDrawTest, DrawPathDrawsALoadedPathWhereItLiesOrFromAPoint)
{
    gamedata::GameDataWriter w;
    w.paths.push_back(PathOf("rail", 0, false, 4, {{8.5f, 10.5f, 100}, {56.5f, 10.5f, 100}}));
    GameImage game;
    ASSERT_TRUE(game.Load(w.Build()));
    using test_support::CallBuiltin;
    // With the last argument true the given point is ignored and the rail stays where it was
    // loaded. With false its first point moves to (4.5, 40.5), which shifts the line by -4 and
    // +30.
    CallBuiltin("draw_path", {ZTRValue(0.0), ZTRValue(0.0), ZTRValue(0.0), ZTRValue(true)});
    CallBuiltin("draw_path", {ZTRValue(0.0), ZTRValue(4.5), ZTRValue(40.5), ZTRValue(false)});
    // The strip ends one step short of the path's end: 12 vertices, the last at 11/12.
    struct Case {
        int x, y;
        bool lit;
    } const kCases[] = {
        {9, 10, true},  {30, 10, true}, {51, 10, true},  {55, 10, false}, {30, 12, false},
        {5, 40, true},  {30, 40, true}, {47, 40, true},  {52, 40, false}, {30, 20, false},
    };
    // The rail is 48 long, so the last vertex lies 44 from the start: at x = 52.5 for the first
    // drawing and 48.5 for the moved one. The pixels at 51 and 47 are therefore lit, and those at
    // 55 and 52 are not.
    for (const Case& c : kCases) EXPECT_EQ(Rgb(c.x, c.y) != 0, c.lit) << c.x << "," << c.y;

    // Only path 0 was loaded, so index 3 has to end in a reported message and not in a drawing.
    ZTErrorCapture errors;
    CallBuiltin("draw_path", {ZTRValue(3.0), ZTRValue(0.0), ZTRValue(0.0), ZTRValue(true)});
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Trying to drawn non-existing path."});
}

}  // namespace
