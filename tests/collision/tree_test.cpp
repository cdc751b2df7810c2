// The R-tree of the spatial index against a brute-force list of the same
// rectangles: inserts, moves (some removed under a stale rectangle), removals,
// box and line searches, with the tree's shape checked after every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "Files/Instance/RTree.h"

namespace tree_unit {

// Declared inside tree_unit, so it is a separate type from a CInstance at global scope. It stays
// incomplete here, which is enough as long as the tests handle only pointers to it.
class CInstance;

namespace {

// The spatial index's instantiation.
using Tree = RTree<CInstance*, float, double, 6, 2>;
using Rect = Tree::Rect;

// Stand-ins for instances: the tree only compares its data.
CInstance* Item(int k) { return reinterpret_cast<CInstance*>(static_cast<uintptr_t>(k + 1) * 64); }

// Takes the minimum corner, then the maximum corner, and does not sort them, so callers must pass
// x1 <= x2 and y1 <= y2.
Rect R(float x1, float y1, float x2, float y2) { return Rect{{x1, y1}, {x2, y2}}; }

// Files item k as a leaf entry (level 0). The root goes in by address because a split can put a
// new root above the old one. Nothing here looks for an earlier entry of k, so callers insert a k
// only while it is not filed.
void Insert(Tree& tree, int k, const Rect& rect)
{
    Tree::Branch branch{};
    branch.m_rect = rect;
    branch.m_data = Item(k);
    tree.InsertRect(branch, &tree.m_root, 0);
}

// As the index removes: under the given rectangle, else under the root's cover.
void Remove(Tree& tree, int k, const Rect& rect)
{
    // RemoveRect answers false once it has removed the item, so false ends the helper and true
    // leads to the second attempt.
    if (!tree.RemoveRect(&rect, Item(k), &tree.m_root)) return;
    ASSERT_GT(tree.m_root->m_count, 0);
    // The root's cover encloses every filed rectangle, so a removal under it has no branch to rule
    // out and must reach the item wherever it is filed.
    const Rect cover = Tree::NodeCover(tree.m_root);
    ASSERT_FALSE(tree.RemoveRect(&cover, Item(k), &tree.m_root)) << "item " << k << " was not in the tree";
}

// Collects the hits through the context pointer, because the callback captures nothing. Returning
// true keeps the search going. The reported count must equal the size of the set, so an item
// visited twice or a miscount fails here, whatever the caller compares.
std::set<CInstance*> Found(Tree& tree, const Rect& rect)
{
    std::set<CInstance*> found;
    int count = 0;
    tree.Search(
        tree.m_root, &rect, count,
        [](CInstance* item, void* context) {
            EXPECT_TRUE(static_cast<std::set<CInstance*>*>(context)->insert(item).second) << "found twice";
            return true;
        },
        &found);
    EXPECT_EQ(count, static_cast<int>(found.size()));
    return found;
}

// A line is a start point plus a run and a rise, not two end points. Unlike Found, this helper
// neither checks the count nor notices an item reported twice.
std::set<CInstance*> FoundOnLine(Tree& tree, const Tree::Line& line)
{
    std::set<CInstance*> found;
    int count = 0;
    tree.SearchLine(
        tree.m_root, &line, count,
        [](CInstance* item, void* context) {
            static_cast<std::set<CInstance*>*>(context)->insert(item);
            return true;
        },
        &found);
    return found;
}

// Compares exactly, with no tolerance: an inner rectangle even slightly larger than its child's
// cover counts as an error.
bool SameRect(const Rect& a, const Rect& b)
{
    return a.m_min[0] == b.m_min[0] && a.m_min[1] == b.m_min[1] && a.m_max[0] == b.m_max[0] && a.m_max[1] == b.m_max[1];
}

// Walks the tree: fill between 2 and 6 below the root, levels falling by one,
// every inner rectangle exactly its child's cover, the leaves holding exactly
// the expected rectangles. Returns the number of nodes.
int CheckNode(const Tree::Node* node, bool root, std::map<CInstance*, Rect>& expected)
{
    // EXPECT is used throughout because the ASSERT macros need a function returning void; the walk
    // therefore goes on after a failure.
    EXPECT_GE(node->m_level, 0);
    EXPECT_LE(node->m_count, 6);
    if (!root) {
        EXPECT_GE(node->m_count, 2);
    }
    // Only a leaf root may hold fewer than two entries, which lets the tree be empty or hold one
    // item.
    if (root && node->m_level > 0) {
        EXPECT_GE(node->m_count, 2) << "a root of one branch is replaced by its child";
    }
    int nodes = 1;
    for (int b = 0; b < node->m_count; ++b) {
        const Tree::Branch& branch = node->m_branch[b];
        if (node->m_level > 0) {
            EXPECT_EQ(branch.m_child->m_level, node->m_level - 1);
            EXPECT_TRUE(SameRect(branch.m_rect, Tree::NodeCover(branch.m_child)));
            nodes += CheckNode(branch.m_child, false, expected);
        } else {
            const auto it = expected.find(branch.m_data);
            EXPECT_NE(it, expected.end()) << "an item filed twice or never filed";
            if (it == expected.end()) continue;
            EXPECT_TRUE(SameRect(it->second, branch.m_rect));
            // Each match is struck off, so a second entry for the same item finds nothing, and
            // whatever is left after the walk is missing from the tree.
            expected.erase(it);
        }
    }
    return nodes;
}

void CheckTree(Tree& tree, const std::map<int, Rect>& items)
{
    std::map<CInstance*, Rect> expected;
    for (const auto& [k, rect] : items) expected[Item(k)] = rect;
    const int nodes = CheckNode(tree.m_root, true, expected);
    EXPECT_TRUE(expected.empty()) << expected.size() << " items missing";
    // The walk counts the nodes reachable from the root. A higher pool figure means a node was
    // dropped without being freed, a lower one that a node still linked was freed.
    EXPECT_EQ(nodes, tree.m_pool->NodesInUse()) << "nodes lost or leaked";
}

// For a world of 2048 the minimum corner lies between -256 and 2048 and each side is below 64, so
// negative coordinates and very thin boxes both occur.
Rect RandomRect(std::mt19937& rng, float world)
{
    std::uniform_real_distribution<float> at(-world / 8, world), size(0.0f, 64.0f);
    const float x = at(rng), y = at(rng);
    return R(x, y, x + size(rng), y + size(rng));
}

TEST(InstanceTree, MatchesBruteForceThroughInsertsMovesRemovalsAndSearches)
{
    // The fixed seed makes a failing step come back at the same step number on the next run.
    std::mt19937 rng(20240611);
    Tree tree;
    std::map<int, Rect> items;     // what each item is filed under
    std::map<int, Rect> current;   // where each item is now (may differ: a stale entry)
    constexpr int kItems = 700;
    constexpr float kWorld = 2048.0f;
    std::uniform_int_distribution<int> pick(0, kItems - 1), op(0, 99);

    for (int step = 0; step < 6000; ++step) {
        const int k = pick(rng);
        // A filed item is moved for 0-44, removed for 45-74 and otherwise a search runs; an
        // unfiled one is inserted for 0-59. Inserts and removals balance when two thirds of the
        // items are filed, about 467 of 700.
        const int what = op(rng);
        const bool filed = items.count(k) != 0;
        if (!filed && what < 60) {
            const Rect rect = RandomRect(rng, kWorld);
            Insert(tree, k, rect);
            items[k] = current[k] = rect;
        } else if (filed && what < 45) {
            // A move: sometimes the box changed twice without an update, so
            // the removal looks under a rectangle the tree never held.
            const Rect stale = what < 15 ? RandomRect(rng, kWorld) : items[k];
            Remove(tree, k, stale);
            const Rect rect = RandomRect(rng, kWorld);
            Insert(tree, k, rect);
            items[k] = current[k] = rect;
        } else if (filed && what < 75) {
            // Values 45-54 remove under the filed rectangle and 55-74 under a random one, so two
            // removals in three can need the second attempt in Remove.
            Remove(tree, k, what < 55 ? items[k] : RandomRect(rng, kWorld));
            items.erase(k);
        } else {
            // From 90 on the query reaches far beyond the world and must return every filed item.
            const Rect query = what < 90 ? RandomRect(rng, kWorld) : R(-1e9f, -1e9f, 1e9f, 1e9f);
            std::set<CInstance*> brute;
            for (const auto& [i, rect] : items)
                if (Tree::Overlap(&query, &rect)) brute.insert(Item(i));
            // The expected set is built with Tree::Overlap itself, so this compares which items
            // the search reaches. The edges of the overlap rule are pinned by the touching-box and
            // line tests further down.
            ASSERT_EQ(Found(tree, query), brute) << "step " << step;

            // The run is never negative, so lines go from left to right, while the rise takes
            // either sign.
            std::uniform_real_distribution<float> at(-kWorld / 8, kWorld), run(0.0f, 512.0f), rise(-512.0f, 512.0f);
            const Tree::Line line{at(rng), at(rng), run(rng), rise(rng)};
            std::set<CInstance*> bruteLine;
            for (const auto& [i, rect] : items)
                if (Tree::Overlap(&line, &rect)) bruteLine.insert(Item(i));
            ASSERT_EQ(FoundOnLine(tree, line), bruteLine) << "step " << step;
        }
        // The full walk is costly, so it runs every 50th step, but on each step while fewer than 8
        // items are filed, where the root changes between leaf and inner node.
        if (step % 50 == 0 || items.size() < 8) {
            CheckTree(tree, items);
            // An ASSERT inside a helper leaves only that helper, so the loop has to look for
            // failures itself in order to stop.
            if (HasFailure()) FAIL() << "after step " << step;
        }
    }
    CheckTree(tree, items);
    // Three levels hold at most 6 x 6 x 6 = 216 entries, so the several hundred items filed by now
    // need a root at level 3 or higher.
    EXPECT_GT(tree.m_root->m_level, 2) << "the run grew a real tree";
    for (const auto& [k, rect] : items) Remove(tree, k, rect);
    EXPECT_EQ(tree.m_root->m_count, 0);
    EXPECT_EQ(tree.m_root->m_level, 0);
    // An empty tree keeps one node, its leaf root.
    EXPECT_EQ(tree.m_pool->NodesInUse(), 1);
}

TEST(InstanceTree, ShapeEdgeCases)
{
    Tree tree;
    // Up to six entries are one leaf root; the seventh splits it.
    for (int k = 0; k < 6; ++k) Insert(tree, k, R(k * 10.0f, 0, k * 10.0f + 5, 5));
    EXPECT_EQ(tree.m_root->m_level, 0);
    EXPECT_EQ(tree.m_root->m_count, 6);
    Insert(tree, 6, R(60, 0, 65, 5));
    EXPECT_EQ(tree.m_root->m_level, 1);
    EXPECT_EQ(tree.m_root->m_count, 2);
    // Removing down to one child hands the root to that child.
    for (int k = 0; k < 5; ++k) Remove(tree, k, R(k * 10.0f, 0, k * 10.0f + 5, 5));
    // Items 5 and 6 remain. Two leaves of at least two entries need four items, so the tree has to
    // shrink to a single leaf on the way down.
    EXPECT_EQ(tree.m_root->m_level, 0);
    EXPECT_EQ(tree.m_root->m_count, 2);
    EXPECT_EQ(tree.m_pool->NodesInUse(), 1);
}

TEST(InstanceTree, TouchingBoxesFindEachOther)
{
    Tree tree;
    Insert(tree, 1, R(0, 0, 10, 10));
    Insert(tree, 2, R(10, 0, 20, 10));   // shares the edge x = 10
    Insert(tree, 3, R(0, 10, 10, 20));   // shares the edge y = 10
    Insert(tree, 4, R(10.5f, 10.5f, 20, 20));
    EXPECT_EQ(Found(tree, R(0, 0, 10, 10)), (std::set<CInstance*>{Item(1), Item(2), Item(3)}));
    EXPECT_EQ(Found(tree, R(10, 0, 20, 10)), (std::set<CInstance*>{Item(1), Item(2), Item(3)})) << "a corner too";
    // Item 2 shares the edge x = 20. Item 4 also reaches x = 20 but starts at y = 10.5, below the
    // query's last y of 10.
    EXPECT_EQ(Found(tree, R(20, 0, 30, 10)), (std::set<CInstance*>{Item(2)}));
}

TEST(InstanceTree, LineSearchCountsRightAndBottomOnePixelWider)
{
    // Each line is {x, y, run, rise} against the box 0..10. On the right and bottom the box counts
    // up to but not including 11, so 10.5 meets it and 11 does not. NaN and an infinite run must
    // find nothing, even where the line starts inside the box.
    struct Case {
        const char* what;
        Tree::Line line;
        bool meets;
    } const kCases[] = {
        {"at the box's height, starting half a pixel right of max x", {10.5f, 5, 20, 0}, true},
        {"starting at max x + 1", {11, 5, 20, 0}, false},
        {"just below max y + 1", {-5, 10.9f, 30, 0}, true},
        {"at max y + 1", {-5, 11, 30, 0}, false},
        {"ending left of the box", {-20, 5, 19.9f, 0}, false},
        {"ending at min x", {-20, 5, 20, 0}, true},
        {"a diagonal crossing the corner", {-5, 15, 20, -20}, true},
        {"a diagonal passing above", {-5, -10, 10, -10}, false},
        {"a vertical line through the box", {5, -5, 0, 30}, true},
        {"not a number", {NAN, 5, 20, 0}, false},
        {"an infinite run", {0, 5, INFINITY, 0}, false},
    };
    Tree tree;
    Insert(tree, 1, R(0, 0, 10, 10));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FoundOnLine(tree, c.line).size(), c.meets ? 1u : 0u);
    }
}

TEST(InstanceTree, ExtremeFiniteRectanglesKeepAreasFinite)
{
    Tree tree;
    // The width from -3e38 to 3e38 is 6e38, which overflows a float to infinity, and infinity
    // times the zero height is NaN. In double, the tree's third template argument, the width stays
    // finite and the area is 0.
    const float big = 3.0e38f;
    for (int k = 0; k < 40; ++k) {
        const float side = k % 2 == 0 ? big : -big;
        Insert(tree, k, R(side, 0, side, 0));  // zero height: width times height must not be inf x 0
    }
    EXPECT_EQ(Found(tree, R(-big, -1, big, 1)).size(), 40u);
    // No item is filed under this rectangle, so the removals also exercise the stale path in
    // Remove.
    for (int k = 0; k < 40; ++k) Remove(tree, k, R(0, 0, 0, 0));
    EXPECT_EQ(tree.m_root->m_count, 0);
}

TEST(InstanceTree, PoolHandsOutBlocksOf1024AndReusesFreedNodes)
{
    Tree tree;
    EXPECT_EQ(tree.m_pool->m_blockCount, 1);
    std::vector<Tree::Node*> nodes;
    for (int n = 0; n < 1100; ++n) nodes.push_back(tree.AllocNode());
    // The root already occupies one node, so 1 + 1100 = 1101 nodes need a second block of 1024.
    EXPECT_EQ(tree.m_pool->m_blockCount, 2);
    EXPECT_EQ(nodes[500]->m_level, -1);
    EXPECT_EQ(nodes[500]->m_count, 0);
    Tree::Node* freed = nodes[700];
    tree.FreeNode(freed);
    // The node freed last is handed out first. Getting the same pointer back also keeps the list
    // valid, so the loop below frees each node exactly once.
    EXPECT_EQ(tree.AllocNode(), freed);
    for (Tree::Node* node : nodes) tree.FreeNode(node);
    EXPECT_EQ(tree.m_pool->NodesInUse(), 1);
}

}  // namespace

}  // namespace tree_unit
