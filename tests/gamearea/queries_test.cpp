// Collision, instance and position queries called by name over a writer-made
// room: references against the real -4, list results appended in order, the
// place tests and the distances.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gamearea/gamearea_fixture.h"

namespace gamearea_test {
// Named: the folder's sources are compiled as one unit.
namespace queries {

// Checks collision, instance and distance queries against boxes laid out in a row, where each
// expected hit can be worked out from the x positions. SetUp builds the room, and most tests are
// tables of a function name, its arguments and the expected text, run with the mover as caller.
// Single queries answer one instance or noone, while list queries append to a caller's list and
// answer a count. The enumerators are indices into the object list given to StartGame, so both
// must keep the same order.
enum Object { kWall = 0, kParent = 1, kChild = 2, kMover = 3, kShapeless = 4, kNoInstances = 5 };
// 16 x 16 boxes from their position, along y = 100; the shapeless one stands apart.
enum Id : int { kW1 = 100001, kW2, kP, kC, kM, kS };
// Special targets, accepted where an object index or instance id may stand. The trailing
// underscore keeps kNoone_, the number passed in, apart from kNoone, the text expected back.
constexpr int kSelf = -1, kAll = -3, kNoone_ = -4, kGlobal = -5;

class Queries : public GameAreaTest {
protected:
    void SetUp() override
    {
        GameAreaTest::SetUp();
        gamedata::Object child = Obj("obj_child", kBox);
        // The parent is given by its index in the StartGame list. Queries for kParent then find
        // the child's instance too, which several rows below depend on.
        child.parent = kParent;
        // Two entries are special: obj_shapeless has sprite -1, and obj_unused is defined but
        // never placed, which tests a valid object without instances.
        StartGame({Obj("obj_wall", kBox, {}, true), Obj("obj_parent", kBox), child, Obj("obj_mover", kBox),
                   Obj("obj_shapeless", -1), Obj("obj_unused", kBox)},
                  {At(kWall, kW1, 100, 100), At(kWall, kW2, 200, 100), At(kParent, kP, 300, 100),
                   At(kChild, kC, 400, 100), At(kMover, kM, 500, 100), At(kShapeless, kS, 600, 600)});
        ASSERT_NE(Run_Room, nullptr);
    }
};

TEST_F(Queries, SingleFormsAnswerAReferenceOrTheRealNoone)
{
    // Boxes start at their position, so 108 lies inside 100 to 116. The last flag leaves out the
    // caller: (508, 108) finds the mover as kSelf but nothing with the flag set. instance_nearest
    // takes objects, so the id kW1 yields noone. instance_find counts from 0, refuses -1 and 2 for
    // the two walls, and reaches the child as the parent's entry 1.
    const Case kCases[] = {
        {"collision_point", {108, 108, kWall, false, false}, Ref(kW1)},
        {"collision_point", {50, 50, kAll, false, false}, kNoone},
        {"collision_point", {108, 108, kGlobal, false, false}, kNoone},
        {"collision_point", {108, 108, kNoone_, false, false}, kNoone},
        {"collision_point", {508, 108, kSelf, false, false}, Ref(kM)},
        {"collision_point", {508, 108, kAll, false, true}, kNoone},
        {"collision_rectangle", {195, 95, 205, 105, kWall, false, false}, Ref(kW2)},
        {"collision_rectangle", {195, 95, 205, 105, kParent, false, false}, kNoone},
        {"collision_circle", {408, 108, 4, kParent, false, false}, Ref(kC)},
        {"collision_circle", {450, 108, 4, kAll, false, false}, kNoone},
        {"collision_ellipse", {400, 100, 416, 116, kChild, true, false}, Ref(kC)},
        {"collision_line", {0, 108, 150, 108, kAll, false, false}, Ref(kW1)},
        {"collision_line", {0, 50, 1000, 50, kAll, false, false}, kNoone},
        {"instance_position", {308, 108, kAll}, Ref(kP)},
        {"instance_position", {308, 108, kChild}, kNoone},
        {"instance_nearest", {0, 0, kWall}, Ref(kW1)},
        {"instance_furthest", {0, 0, kWall}, Ref(kW2)},
        {"instance_nearest", {0, 0, kW1}, kNoone},
        {"instance_nearest", {0, 0, kNoInstances}, kNoone},
        {"instance_place", {190, 100, kWall}, Ref(kW2)},
        {"instance_place", {500, 300, kAll}, kNoone},
        {"instance_find", {kWall, 1}, Ref(kW2)},
        {"instance_find", {kWall, 2}, kNoone},
        {"instance_find", {kWall, -1}, kNoone},
        {"instance_find", {kParent, 1}, Ref(kC)},
    };
    CInstance* mover = ById(kM);
    for (const Case& c : kCases) EXPECT_EQ(Quiet(c.name, c.args, mover), c.expected) << c.name;
}

TEST_F(Queries, CountsExistenceAndPositionTestsAnswerRealsAndBools)
{
    // Six instances are placed, so -1 and 6 are the first indices outside 0 to 5. At (290, 100)
    // the mover's box meets only the parent's instance, which is not solid: place_free says yes,
    // place_empty says no, and place_empty limited to walls says yes. An object matches its
    // children but an id only itself, so (408, 108) meets kParent and not kP. With nothing but the
    // caller to measure to, the distance is 1000000.
    const Case kCases[] = {
        {"instance_exists", {V::Undefined()}, "real 0"},
        {"instance_exists", {kW1}, "real 1"},
        {"instance_exists", {kShapeless}, "real 1"},
        {"instance_exists", {kNoInstances}, "real 0"},
        {"instance_exists", {kNoone_}, "real 0"},
        {"instance_number", {kParent}, "real 2"},
        {"instance_number", {kAll}, "real 6"},
        {"instance_number", {kSelf}, "real 1"},
        {"instance_number", {kNoInstances}, "real 0"},
        {"instance_id_get", {-1}, "real -4"},
        {"instance_id_get", {6}, "real -4"},
        {"position_empty", {108, 108}, "real 0"},
        {"position_empty", {50, 50}, "real 1"},
        {"position_meeting", {108, 108, kWall}, "bool 1"},
        {"position_meeting", {50, 50, kAll}, "bool 0"},
        {"position_meeting", {408, 108, kParent}, "bool 1"},
        {"position_meeting", {408, 108, kP}, "bool 0"},
        {"position_meeting", {508, 108, kSelf}, "bool 1"},
        {"place_meeting", {190, 100, kWall}, "real 1"},
        {"place_meeting", {190, 100, kNoone_}, "real 0"},
        {"place_free", {190, 100}, "real 0"},
        {"place_free", {290, 100}, "real 1"},
        {"place_empty", {290, 100}, "real 0"},
        {"place_empty", {290, 100, kWall}, "real 1"},
        {"distance_to_object", {kNoInstances}, "real 1000000"},
        {"distance_to_object", {kMover}, "real 1000000"},
        {"distance_to_point", {508, 108}, "real 0"},
    };
    CInstance* mover = ById(kM);
    for (const Case& c : kCases) EXPECT_EQ(Quiet(c.name, c.args, mover), c.expected) << c.name;
    // A reference reads numerically as its instance's id.
    EXPECT_EQ(Quiet("instance_id_get", {0}), "real " + std::to_string(Run_Room->m_Active.m_pFirst->m_ID));
}

TEST_F(Queries, DistancesMeasureBetweenBoxes)
{
    CInstance* mover = ById(kM);
    auto shown = [](double d) {
        char text[64];
        // Nine significant digits are enough to tell any two 32-bit floats apart, so a result
        // computed at another precision can show up in the text.
        std::snprintf(text, sizeof text, "real %.9g", d);
        return std::string(text);
    };
    // To the nearest wall's box, in 32-bit floats; to a point below the box.
    const float gap = mover->m_bboxLeft - ById(kW2)->m_bboxRight;
    // The wall at 200 is nearer than the one at 100, so its right edge and the mover's left edge
    // set the gap.
    EXPECT_EQ(Quiet("distance_to_object", {kWall}, mover), shown(gap));
    // 508 lies within the box horizontally, so the distance is purely vertical. Here the
    // subtraction is done in doubles, unlike the float gap above.
    EXPECT_EQ(Quiet("distance_to_point", {508, 300}, mover), shown(300.0 - double(mover->m_bboxBottom)));
}

TEST_F(Queries, ListFormsAppendAfterTheListAndOrderNearestFirst)
{
    struct ListCase {
        const char* name;
        std::initializer_list<V> args;  // the list and the ordered flag follow
        std::vector<std::string> ordered;
    };
    // Expected entries stand nearest first. The circle of radius 120 around x = 300 reaches from
    // 180 to 420, so it takes in the boxes at 200, 300 and 400 but neither the one ending at 116
    // nor the one starting at 500. Swapping the ends of the line reverses the order for the same
    // five instances.
    const ListCase kCases[] = {
        // Measured from the box centre (512, 105).
        {"collision_rectangle_list", {0, 95, 1023, 115, kAll, false, false}, {Ref(kM), Ref(kC), Ref(kP), Ref(kW2), Ref(kW1)}},
        // From the first end of the line, whichever end that is.
        {"collision_line_list", {0, 108, 1023, 108, kAll, false, false}, {Ref(kW1), Ref(kW2), Ref(kP), Ref(kC), Ref(kM)}},
        {"collision_line_list", {1023, 108, 0, 108, kAll, false, false}, {Ref(kM), Ref(kC), Ref(kP), Ref(kW2), Ref(kW1)}},
        {"collision_circle_list", {300, 108, 120, kAll, false, false}, {Ref(kP), Ref(kW2), Ref(kC)}},
        {"collision_ellipse_list", {180, 95, 420, 115, kAll, false, false}, {Ref(kP), Ref(kW2), Ref(kC)}},
        {"collision_point_list", {408, 108, kParent, false, false}, {Ref(kC)}},
        // Both walls stand 50 pixels from the centre (150, 108): equal distances go by id.
        {"collision_rectangle_list", {90, 100, 210, 116, kWall, false, false}, {Ref(kW1), Ref(kW2)}},
        {"instance_position_list", {308, 108, kAll}, {Ref(kP)}},
        {"instance_place_list", {108, 100, kWall}, {Ref(kW1)}},
        {"collision_point_list", {50, 50, kAll, false, false}, {}},
    };
    CInstance* mover = ById(kM);
    for (const ListCase& c : kCases) {
        SCOPED_TRACE(c.name);
        for (bool ordered : {true, false}) {
            // A new list for each flag keeps the ordered and unordered runs apart. Its marker, 7,
            // must survive in front, which proves that results are appended.
            const int list = ListWithMarker();
            // The arguments are copied because the list and the flag are added at the end, and
            // both change on each pass.
            std::vector<V> args(c.args);
            args.push_back(list);
            args.push_back(V::Bool(ordered));
            // Two calls accumulate: each answers only its own count.
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(Call(c.name, args, mover), "real " + std::to_string(c.ordered.size()));
                EXPECT_TRUE(m_errors.empty());
            }
            std::vector<std::string> entries = Entries(list);
            // The marker plus two rounds: five hits give 1 + 2 * 5 = 11 entries. This has to be an
            // ASSERT, since the slices below would run past the end of a shorter list.
            ASSERT_EQ(entries.size(), 1 + 2 * c.ordered.size());
            EXPECT_EQ(entries[0], "real 7");
            // With five hits the first round is entries 1 to 5 and the second 6 to 10. Comparing
            // them separately catches an instance doubled in one round and lost in the other.
            std::vector<std::string> first(entries.begin() + 1, entries.begin() + 1 + long(c.ordered.size()));
            std::vector<std::string> second(entries.begin() + 1 + long(c.ordered.size()), entries.end());
            // Without the flag no order is promised, so both sides are sorted as text and only the
            // contents are compared.
            if (!ordered) {
                std::sort(first.begin(), first.end());
                std::sort(second.begin(), second.end());
                std::vector<std::string> expected = c.ordered;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(first, expected);
                EXPECT_EQ(second, expected);
            } else {
                EXPECT_EQ(first, c.ordered);
                EXPECT_EQ(second, c.ordered);
            }
        }
    }
}

TEST_F(Queries, AListFormWithoutItsListSearchesNothing)
{
    // The point lies inside the first wall, so a search would have had a hit to report. With no
    // list 999 the answer is "undefined" instead of a count.
    EXPECT_EQ(Call("collision_point_list", {108, 108, kAll, false, false, 999, true}), "undefined");
    EXPECT_EQ(m_errors, std::vector<std::string>{"Data structure with index does not exist."});
}

TEST_F(Queries, RemovedAndDeactivatedInstancesAreNotFound)
{
    // Two ways of leaving the room are covered: one wall is destroyed by a script call and the
    // parent's instance is deactivated directly.
    Quiet("instance_destroy", {kW1});
    ById(kP)->Deactivate();
    // Indices close up after the removal, so entry 0 of the walls is now the second one. It is
    // also the nearest of all to (0, 0), because the box at 100 is gone.
    const Case kCases[] = {
        {"instance_find", {kWall, 0}, Ref(kW2)},
        {"instance_exists", {kW1}, "real 0"},
        {"instance_exists", {kP}, "real 0"},
        {"instance_number", {kWall}, "real 1"},
        {"collision_point", {108, 108, kAll, false, false}, kNoone},
        {"position_meeting", {308, 108, kAll}, "bool 0"},
        {"position_meeting", {108, 108, kWall}, "bool 0"},
        {"instance_nearest", {0, 0, kAll}, Ref(kW2)},
    };
    for (const Case& c : kCases) EXPECT_EQ(Quiet(c.name, c.args), c.expected) << c.name;
    // ById still returns the deactivated instance, which can act as caller, yet kSelf counts 0 for
    // it where the active mover counted 1.
    EXPECT_EQ(Quiet("instance_number", {kSelf}, ById(kP)), "real 0");
}

}  // namespace queries
}  // namespace gamearea_test
