// Instances following paths of a writer-made game: start, steps, the four end
// actions and any other, orientation and scale, and degenerate paths.
#include "motion/motion_fixture.h"

#include <algorithm>

#include "Files/Object/Object_Event.h"

namespace motion_test {
namespace {

constexpr int kLine = 0;    // (0, 0) to (100, 0)
constexpr int kPoint = 1;   // one point: no length

class InstancePath : public MotionTest {
protected:
    static void AddPaths(gamedata::GameDataWriter& w)
    {
        gamedata::Path point;
        point.name = "pth_point";
        point.points = {{5, 5, 100}};
        w.paths = {StraightPath(), point};
    }

    CInstance* StartWithOne(std::vector<gamedata::Event> events = {})
    {
        gamedata::GameDataWriter w;
        BaseGame(w, {At(0, 100001, 200, 300)}, kSpriteCentred, std::move(events));
        AddPaths(w);
        Load(w);
        Start();
        return ById(100001);
    }

    // Steps until the end is reached; the number of steps, or -1 after limit.
    static int StepsToEnd(CInstance* i, int limit)
    {
        for (int n = 1; n <= limit; ++n)
            if (i->Adapt_Path()) return n;
        return -1;
    }
};

TEST_F(InstancePath, BackwardsPathStartsAtItsEndAndReversesAtItsStart)
{
    CInstance* i = StartWithOne();
    ASSERT_NE(i, nullptr);
    i->Assign_Path(kLine, -2, 1, 0, false, 3);
    const CPathAndTimeline* r = i->m_pPathAndTimeline;
    EXPECT_EQ(r->m_pathPosition, 1.0f);
    EXPECT_EQ(i->m_x, 100.0f);
    EXPECT_EQ(i->m_y, 0.0f);
    const int steps = StepsToEnd(i, 60);
    EXPECT_GE(steps, 50);
    EXPECT_LE(steps, 51);
    EXPECT_EQ(r->m_pathSpeed, 2.0f);
    EXPECT_EQ(r->m_pathPosition, 0.0f);
    EXPECT_EQ(r->m_pathIndex, kLine);
    EXPECT_EQ(i->m_x, 0.0f);
    // Moving towards the start the heading pointed left; the instance moves by position alone.
    EXPECT_EQ(i->m_direction, 180.0f);
    EXPECT_EQ(i->m_speed, 0.0f);
    EXPECT_NEAR(i->m_hspeed, 0.0f, 1e-4);
}

TEST_F(InstancePath, EndActionsAtTheEnd)
{
    struct Case {
        const char* what;
        int action;
        int index;        // after the end
        float position;
        float speed;
        float x;          // where the instance stands
    } const kCases[] = {
        {"stop", 0, -1, 1, 10, 300},
        {"restart", 1, kLine, 0, 10, 200},
        {"continue", 2, kLine, 0, 10, 300},
        {"reverse", 3, kLine, 1, -10, 300},
        {"unknown stops at the end", 7, -1, 1, 10, 300},
    };
    CInstance* i = StartWithOne();
    ASSERT_NE(i, nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        i->SetPosition(200, 300);
        i->Assign_Path(kLine, 10, 1, 0, true, c.action);
        const int steps = StepsToEnd(i, 20);
        EXPECT_GE(steps, 10);
        EXPECT_LE(steps, 11);
        const CPathAndTimeline* r = i->m_pPathAndTimeline;
        EXPECT_EQ(r->m_pathIndex, c.index);
        EXPECT_EQ(r->m_pathPosition, c.position);
        EXPECT_EQ(r->m_pathSpeed, c.speed);
        EXPECT_NEAR(i->m_x, c.x, 1e-3);
        EXPECT_EQ(i->m_y, 300.0f);
    }
    // Continuing carries the path on from where it ended.
    i->SetPosition(200, 300);
    i->Assign_Path(kLine, 10, 1, 0, true, 2);
    StepsToEnd(i, 20);
    StepsToEnd(i, 20);
    EXPECT_NEAR(i->m_x, 400, 1e-3);
}

TEST_F(InstancePath, OrientationAndScaleTurnAndStretchThePath)
{
    CInstance* i = StartWithOne();
    ASSERT_NE(i, nullptr);
    i->Assign_Path(kLine, 25, 2, 90, true, 0);
    i->Adapt_Path();
    i->Adapt_Path();  // position 0.25 of a path twice as long, turned to point up
    EXPECT_NEAR(i->m_pPathAndTimeline->m_pathPosition, 0.25f, 1e-6);
    EXPECT_NEAR(i->m_x, 200, 1e-3);
    EXPECT_NEAR(i->m_y, 250, 1e-3);
    EXPECT_NEAR(i->m_direction, 90, 1e-3);
}

TEST_F(InstancePath, DegeneratePathsNeitherMoveNorDivideByZero)
{
    CInstance* i = StartWithOne();
    ASSERT_NE(i, nullptr);
    // Scale 0 (which path_scale accepts as well): the path is a point at the start.
    i->Assign_Path(kLine, 5, 0, 0, true, 0);
    for (int n = 0; n < 5; ++n) EXPECT_FALSE(i->Adapt_Path());
    EXPECT_EQ(i->m_pPathAndTimeline->m_pathPosition, 0.0f);
    EXPECT_EQ(i->m_x, 200.0f);
    EXPECT_EQ(i->m_y, 300.0f);
    i->Assign_Path(kLine, 5, 1, 0, true, 0);
    Set(i, "path_scale", 0);
    EXPECT_FALSE(i->Adapt_Path());
    EXPECT_TRUE(std::isfinite(i->m_x) && std::isfinite(i->m_y));

    // No length, no such path, a negative scale: no path at all.
    for (int path : {kPoint, 99}) {
        i->Assign_Path(path, 5, 1, 0, true, 0);
        EXPECT_EQ(i->m_pPathAndTimeline->m_pathIndex, -1) << path;
        EXPECT_FALSE(i->Adapt_Path());
    }
    i->Assign_Path(kLine, 5, -1, 0, true, 0);
    EXPECT_EQ(i->m_pPathAndTimeline->m_pathIndex, -1);
    i->Assign_Path(-1, 5, 1, 0, true, 0);
    EXPECT_EQ(GetReal(i, "path_index"), -1);
}

TEST_F(InstancePath, TheMovementStageRaisesEndOfPathOnce)
{
    CInstance* i = StartWithOne({Ev(0, 0, 0), Ev(EVENT_OTHER, EVENT_OTHER_END_OF_PATH, 1)});
    ASSERT_NE(i, nullptr);
    rooms_test::g_log.clear();
    i->Assign_Path(kLine, 20, 1, 0, true, 0);  // five or six steps to the end
    Frames(10);
    const auto ends = std::count_if(rooms_test::g_log.begin(), rooms_test::g_log.end(),
                                    [](const std::string& line) { return line.find(" c1 ") != std::string::npos; });
    EXPECT_EQ(ends, 1);
    EXPECT_NEAR(i->m_x, 300, 1e-3);
    EXPECT_EQ(GetReal(i, "path_index"), -1);
}

}  // namespace
}  // namespace motion_test
