// Paths: what the computed points, lengths and positions are for straight
// and smooth, open and closed paths; edits, setters and transforms; and the
// path table's slots, names and growth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace {

// One form for control points and computed points alike, so that expected values and results from
// either list can be compared by the same helper.
struct P {
    float x, y, speed;
};

// The values pass through the setters, which clamp them: a kind of 7 reaches the path as 0. Since
// the settings come before the points, the path is already configured when the first point
// arrives.
void Fill(CPath& path, int kind, bool closed, int precision, const std::vector<P>& points)
{
    path.SetKind(kind);
    path.SetClosed(closed);
    path.SetPrecision(precision);
    for (const P& p : points) path.AddPoint(p.x, p.y, p.speed);
}

// Returns a copy, so a result stays valid when the path is edited or destroyed afterwards.
std::vector<P> Computed(const CPath& path)
{
    std::vector<P> out;
    for (int i = 0; i < path.GetInternalCount(); ++i) {
        const ZTPathIntPoint& q = path.GetInternalPoints()[i];
        out.push_back({q.x, q.y, q.speed});
    }
    return out;
}

// The size is asserted first because the loop indexes both lists by the expected length. A
// mismatch leaves only this helper, and the calling test goes on with its next case.
void ExpectPoints(const std::vector<P>& actual, const std::vector<P>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-3) << what << " point " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-3) << what << " point " << i;
        EXPECT_NEAR(actual[i].speed, expected[i].speed, 1e-3) << what << " point " << i;
    }
}

std::vector<P> Controls(const CPath& path)
{
    std::vector<P> out;
    for (int i = 0; i < path.GetCount(); ++i) out.push_back({path.GetPoint(i).x, path.GetPoint(i).y, path.GetPoint(i).speed});
    return out;
}

// Closing a straight path repeats its first point at the end, even when that is its only point.
// Smooth paths compute curve pieces; an open one also keeps its two end points, so with precision
// 0 the open path is a straight line between them and the closed one is empty.
TEST(PathCompute, ComputedPointsAndLengthsByKindAndClosure)
{
    struct Case {
        const char* what;
        int kind;
        bool closed;
        int precision;
        std::vector<P> points;
        std::vector<P> computed;
        float length;
    } const kCases[] = {
        {"no points", 0, true, 4, {}, {}, 0},
        {"closed straight of one point", 0, true, 4, {{7, 9, 50}}, {{7, 9, 50}, {7, 9, 50}}, 0},
        {"open straight", 0, false, 4, {{0, 0, 100}, {30, 40, 50}}, {{0, 0, 100}, {30, 40, 50}}, 50},
        {"closed straight returns to its start", 0, true, 4, {{0, 0, 100}, {30, 40, 100}},
         {{0, 0, 100}, {30, 40, 100}, {0, 0, 100}}, 100},
        {"smooth open of two points is its control points", 1, false, 8, {{0, 0, 100}, {100, 0, 100}},
         {{0, 0, 100}, {100, 0, 100}}, 100},
        {"smooth open of precision 0 runs straight between its ends", 1, false, 0,
         {{0, 0, 100}, {50, 50, 100}, {100, 0, 100}}, {{0, 0, 100}, {100, 0, 100}}, 100},
        {"smooth closed of precision 0 has no points", 1, true, 0, {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}}, {}, 0},
        // Each corner's piece adds (U + 2V + W) / 4 of the corner and its two leg middles.
        {"smooth closed square of precision 1", 1, true, 1,
         {{0, 0, 100}, {64, 0, 100}, {64, 64, 100}, {0, 64, 100}},
         {{56, 8, 100}, {56, 56, 100}, {8, 56, 100}, {8, 8, 100}, {56, 8, 100}}, 4 * 48},
        {"a kind other than 1 computes straight", 7, false, 4, {{0, 0, 100}, {50, 50, 100}, {100, 0, 100}},
         {{0, 0, 100}, {50, 50, 100}, {100, 0, 100}}, 2 * 70.7107f},
    };
    // In the smooth square, the corner (64, 0) has leg middles (32, 0) and (64, 32), so its point
    // is x = (32 + 128 + 64) / 4 = 56 and y = (0 + 0 + 32) / 4 = 8. The first point comes again at
    // the end, closing four sides of 48.
    for (const Case& c : kCases) {
        CPath path;
        Fill(path, c.kind, c.closed, c.precision, c.points);
        ExpectPoints(Computed(path), c.computed, c.what);
        EXPECT_NEAR(path.GetPathLength(), c.length, 1e-2) << c.what;
    }
}

// Three open points have one inner corner and so one curve piece, which adds 2^precision - 1
// points between the two ends: 1, 3, 7 and, at precision 8, 255. Short legs stop this early. Size
// 8 starts with legs of 5.66 and is split once more, giving 3 points; size 4 starts at 2.83 and
// adds just 1.
TEST(PathCompute, SubdivisionDoublesPerLevelWhileLegsAreLongerThanFourPixels)
{
    struct Case {
        int precision;
        float size;  // of the open V's legs
        int pieceAdds;
    } const kCases[] = {{1, 100, 1}, {2, 100, 3}, {3, 100, 7}, {8, 1000, 255}, {8, 8, 3}, {8, 4, 1}};
    // The V runs from left to right, so an x that never decreases proves that the two halves of
    // each split are added in order along the curve.
    for (const Case& c : kCases) {
        CPath path;
        Fill(path, 1, false, c.precision, {{0, 0, 100}, {c.size, c.size, 100}, {2 * c.size, 0, 100}});
        EXPECT_EQ(path.GetInternalCount(), 2 + c.pieceAdds) << c.precision << " " << c.size;
        // Points follow the curve in order.
        for (int i = 1; i < path.GetInternalCount(); ++i)
            EXPECT_GE(path.GetInternalPoints()[i].x, path.GetInternalPoints()[i - 1].x);
    }
}

// A position is a share of the whole length, here 200. At 0.25 that is 50 along the first leg,
// where the speed is halfway between 100 and 50, which makes 75. Values below 0 and above 1 give
// the first and last point.
TEST(PathPosition, PositionsInterpolateByLengthAndClampToTheEnds)
{
    CPath path;
    Fill(path, 0, false, 4, {{0, 0, 100}, {100, 0, 50}, {100, 100, 0}});
    struct Case {
        float t;
        P expected;
    } const kCases[] = {
        {-1, {0, 0, 100}},  {0, {0, 0, 100}},    {0.25f, {50, 0, 75}}, {0.5f, {100, 0, 50}},
        {0.75f, {100, 50, 25}}, {1, {100, 100, 0}}, {2, {100, 100, 0}},
    };
    for (const Case& c : kCases) {
        float x, y, speed;
        path.GetPosition(c.t, x, y, speed);
        EXPECT_NEAR(x, c.expected.x, 1e-3) << c.t;
        EXPECT_NEAR(y, c.expected.y, 1e-3) << c.t;
        EXPECT_NEAR(speed, c.expected.speed, 1e-3) << c.t;
        // The single-value readers are compared exactly, without a tolerance, so they have to go
        // through the same calculation as GetPosition.
        EXPECT_EQ(path.XPosition(c.t), x);
        EXPECT_EQ(path.YPosition(c.t), y);
        EXPECT_EQ(path.Speed(c.t), speed);
    }
    // A path without points, and one of length 0, at every position.
    CPath empty, still;
    // Two points at the same place make a path of length 0, where no share of the length can be
    // taken. The first point then answers for each position tried, so even at 1 the speed is 60
    // and not 80.
    Fill(still, 0, false, 4, {{3, 4, 60}, {3, 4, 80}});
    for (float t : {-1.0f, 0.0f, 0.5f, 1.0f}) {
        float x, y, speed;
        empty.GetPosition(t, x, y, speed);
        EXPECT_EQ((std::vector<float>{x, y, speed}), (std::vector<float>{0, 0, 100}));
        still.GetPosition(t, x, y, speed);
        EXPECT_EQ((std::vector<float>{x, y, speed}), (std::vector<float>{3, 4, 60}));
    }
}

// Precision is held within 0 to 8, and a kind other than 0 or 1 is stored as 0. Edits with an
// index outside the list do nothing, where clamping it would change the wrong point.
TEST(PathEdits, SettersClampAndPointsOutOfRangeAreLeftAlone)
{
    CPath path;
    struct Case {
        int precision, storedPrecision, kind, storedKind;
    } const kCases[] = {{12, 8, 5, 0}, {-3, 0, -1, 0}, {5, 5, 1, 1}, {8, 8, 0, 0}};
    for (const Case& c : kCases) {
        path.SetPrecision(c.precision);
        path.SetKind(c.kind);
        EXPECT_EQ(path.GetPrecision(), c.storedPrecision) << c.precision;
        EXPECT_EQ(path.GetKind(), c.storedKind) << c.kind;
    }
    // A new path starts closed and with precision 4, so a test that wants an open one has to say
    // so.
    EXPECT_TRUE(CPath().GetClosed());
    EXPECT_EQ(CPath().GetPrecision(), 4);

    CPath edited;
    Fill(edited, 0, false, 4, {{1, 1, 100}, {2, 2, 100}});
    // The x values go from 1, 2 to 0, 1, 2 and then 0, 1, 2, 3, since inserting at the count
    // itself appends. The change turns 1 into 10 and the delete removes the 2, leaving 0, 10, 3.
    // The calls with -1, 5, 4 and 3 are out of range at the time they are made.
    edited.InsertPoint(0, 0, 0, 100);
    edited.InsertPoint(3, 3, 3, 100);
    edited.InsertPoint(5, 9, 9, 100);   // past the end
    edited.InsertPoint(-1, 9, 9, 100);
    edited.ChangePoint(1, 10, 10, 50);
    edited.ChangePoint(4, 9, 9, 100);
    edited.DeletePoint(2);
    edited.DeletePoint(-1);
    edited.DeletePoint(3);
    ExpectPoints(Controls(edited), {{0, 0, 100}, {10, 10, 50}, {3, 3, 100}}, "edited");
    // An open straight path computes to exactly its control points, which makes a skipped
    // recomputation visible as a difference between the two lists.
    ExpectPoints(Computed(edited), Controls(edited), "recomputed after each edit");
    // Reading out of range returns a stand-by point at the origin with speed 1, not the speed of
    // 100 that an empty path gives as a position.
    for (int index : {-1, 3}) {
        const ZTPathPoint& p = edited.GetPoint(index);
        EXPECT_EQ((std::vector<float>{p.x, p.y, p.speed}), (std::vector<float>{0, 0, 1})) << index;
    }
    edited.Clear();
    EXPECT_EQ(edited.GetCount(), 0);
    EXPECT_EQ(edited.GetInternalCount(), 0);
    EXPECT_EQ(edited.GetPathLength(), 0);
    // A new path is closed, so finding it still open shows that Clear did not go back to the
    // defaults.
    EXPECT_FALSE(edited.GetClosed()) << "clearing keeps the settings";
}

// The centre is that of the bounding box, (5, 10) here, and not the mean of the points. Scaling by
// 2 and 0.5 takes the first point to x = 5 - 5 * 2 = -5 and y = 10 - 10 * 0.5 = 5. Appending a
// path to itself adds its three points once, so the number to copy must not follow the growing
// list.
TEST(PathEdits, TransformsWorkAboutTheCentreAndKeepSpeeds)
{
    const std::vector<P> start = {{0, 0, 100}, {10, 0, 50}, {10, 20, 25}};
    struct Case {
        const char* what;
        void (*apply)(CPath&);
        std::vector<P> expected;
    } const kCases[] = {
        {"mirror", [](CPath& p) { p.Mirror(); }, {{10, 0, 100}, {0, 0, 50}, {0, 20, 25}}},
        {"flip", [](CPath& p) { p.Flip(); }, {{0, 20, 100}, {10, 20, 50}, {10, 0, 25}}},
        {"scale", [](CPath& p) { p.Scale(2, 0.5f); }, {{-5, 5, 100}, {15, 5, 50}, {15, 15, 25}}},
        {"shift", [](CPath& p) { p.Shift(3, -4); }, {{3, -4, 100}, {13, -4, 50}, {13, 16, 25}}},
        {"reverse", [](CPath& p) { p.Reverse(); }, {{10, 20, 25}, {10, 0, 50}, {0, 0, 100}}},
        {"append itself", [](CPath& p) { p.Append(&p); },
         {{0, 0, 100}, {10, 0, 50}, {10, 20, 25}, {0, 0, 100}, {10, 0, 50}, {10, 20, 25}}},
        {"append nothing", [](CPath& p) { p.Append(nullptr); }, {{0, 0, 100}, {10, 0, 50}, {10, 20, 25}}},
    };
    for (const Case& c : kCases) {
        CPath path;
        Fill(path, 0, false, 4, start);
        c.apply(path);
        ExpectPoints(Controls(path), c.expected, c.what);
        ExpectPoints(Computed(path), c.expected, c.what);
    }
    // A positive angle turns counter-clockwise on screen (y downward).
    CPath line;
    Fill(line, 0, false, 4, {{0, 0, 100}, {10, 0, 100}});
    // The line turns about (5, 0). Its left end goes to (5, 5), lower on the screen, and its right
    // end up to (5, -5).
    line.Rotate(90);
    ExpectPoints(Controls(line), {{5, 5, 100}, {5, -5, 100}}, "rotate 90");
    // Starting from 1 shows that the centre of an empty path is really written as 0 and not left
    // alone.
    float cx = 1, cy = 1;
    CPath().Center(cx, cy);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);

    // The target differs from the source in kind, closure, precision and points, so a setting that
    // Assign forgets cannot pass unnoticed.
    CPath copy;
    Fill(copy, 0, true, 2, {{1, 1, 1}});
    CPath source;
    Fill(source, 1, false, 6, start);
    copy.Assign(&source);
    EXPECT_EQ(copy.GetKind(), 1);
    EXPECT_FALSE(copy.GetClosed());
    EXPECT_EQ(copy.GetPrecision(), 6);
    ExpectPoints(Controls(copy), start, "assigned");
    ExpectPoints(Computed(copy), Computed(source), "assigned and recomputed");
}

// The tests expect indexes and default names counted from 0, so each needs the table set up anew
// and emptied afterwards.
class PathTableTest : public ::testing::Test {
protected:
    void SetUp() override { Path_Init(); }
    void TearDown() override { Path_Quit(); }
};

// The first path makes room for 11. The twelfth finds the table full and grows it by half, 11 + 5
// = 16. Duplicating path 3 then sizes the table to exactly 13, so the very next Path_Add has to
// grow it again, to 13 + 6 = 19.
TEST_F(PathTableTest, AddingNamesNewPathsAndGrowsTheTable)
{
    EXPECT_EQ(Path_Number(), 0);
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_STREQ(Path_Name(0), "__newpath0");
    EXPECT_EQ(Path_Main::capacity, 11);
    for (int i = 1; i < 11; ++i) EXPECT_EQ(Path_Add(), i);
    EXPECT_EQ(Path_Main::capacity, 11);
    EXPECT_EQ(Path_Add(), 11);
    EXPECT_EQ(Path_Main::capacity, 16) << "half as much again";
    EXPECT_EQ(Path_Duplicate(3), 12);
    EXPECT_EQ(Path_Main::capacity, 13) << "a duplicate sizes the table to its paths";
    // The copy gets a default name from its own index and not the name of path 3, so looking up a
    // name does not find two paths.
    EXPECT_STREQ(Path_Name(12), "__newpath12");
    EXPECT_EQ(Path_Duplicate(40), -1);
    EXPECT_EQ(Path_Add(), 13);
    EXPECT_EQ(Path_Main::capacity, 19);
    EXPECT_EQ(CountPaths(), 14);
}

// Deleting leaves a hole: Path_Number still says 4 while only 3 paths exist, and the next Path_Add
// takes index 4. The indexes of the other paths never shift, and adding does not give an old index
// to a new path.
TEST_F(PathTableTest, DeletedSlotsStayEmptyAndAreNeverReused)
{
    for (int i = 0; i < 4; ++i) Path_Add();
    Path_Data(2)->AddPoint(5, 5, 100);
    ASSERT_TRUE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(9));
    EXPECT_EQ(Path_Number(), 4);
    EXPECT_EQ(CountPaths(), 3);
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_EQ(Path_Data(1), nullptr);
    EXPECT_STREQ(Path_Name(1), "<undefined>");
    EXPECT_EQ(Path_Find("__newpath1"), -1);
    EXPECT_EQ(Path_Find("__newpath3"), 3);
    // Names are compared with their case, so the capital spelling of an existing name finds
    // nothing.
    EXPECT_EQ(Path_Find("__NEWPATH3"), -1);
    EXPECT_EQ(Path_Add(), 4);

    // Assigning into the deleted slot makes a path there without a name.
    EXPECT_TRUE(Path_Assign(1, 2));
    // Assigning is the one way shown here to fill a hole. Path_Assign takes the target first, so
    // slot 1 receives the single point of path 2, but no name. It creates nothing beyond the
    // table: index 9 fails both as target and as source.
    ASSERT_TRUE(Path_Exists(1));
    EXPECT_STREQ(Path_Name(1), "<undefined>");
    EXPECT_EQ(Path_Data(1)->GetCount(), 1);
    EXPECT_FALSE(Path_Assign(9, 2));
    EXPECT_FALSE(Path_Assign(2, 9));

    ZTErrorCapture errors;
    // Assigning a path to itself is the refusal that also reports a message, and the path is left
    // as it was, still without points.
    EXPECT_FALSE(Path_Assign(3, 3));
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"ERROR: Can not assign a path to itself!"});
    EXPECT_EQ(Path_Data(3)->GetCount(), 0);
}

}  // namespace
