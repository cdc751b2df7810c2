// A Guttman R-tree over two-dimensional rectangles with quadratic node
// splitting and reinsertion after removal. Nodes come from blocks of 1024
// with a free list; searches report through a callback and allocate nothing.
// The tree never looks inside its data.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

// Internal consistency checks name the tree's unit.
#define RTREE_ASSERT(condition) ((condition) ? (void)0 : ZTAssertFailed(#condition, "RTree", __LINE__))

// Areas are measured in ELEMTYPEREAL: with a wider type than ELEMTYPE the
// difference of two finite coordinates never overflows, so a finite
// rectangle always has a finite, non-negative area.
template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int TMAXNODES, int TMINNODES>
class RTree {
public:
    enum { MAXNODES = TMAXNODES, MINNODES = TMINNODES };
    static_assert(MAXNODES > MINNODES && MINNODES > 0, "a node must be able to split into two legal nodes");

    struct Rect {
        ELEMTYPE m_min[2];
        ELEMTYPE m_max[2];
    };
    struct Node;
    struct Branch {
        Rect m_rect;
        Node* m_child;    // inner nodes
        DATATYPE m_data;  // leaves
    };
    // Branches in use are always the first m_count slots.
    struct Node {
        int32_t m_count;
        int32_t m_level;  // 0 a leaf, -1 just taken from the pool
        Branch m_branch[MAXNODES];
        bool IsInternalNode() const { return m_level > 0; }
    };
    // From (x, y) to (x + vx, y + vy); vx is never negative.
    struct Line {
        ELEMTYPE x, y, vx, vy;
    };
    // A node whose branches wait to be filed again after a removal.
    struct ListNode {
        ListNode* m_next;
        Node* m_node;
    };
    // State of one quadratic split of a full node and one extra branch.
    struct PartitionVars {
        int32_t m_partition[MAXNODES + 1];  // -1 unassigned, else the group
        int32_t m_total;
        int32_t m_minFill;
        int32_t m_count[2];
        Rect m_cover[2];
        ELEMTYPEREAL m_area[2];
        Branch m_branchBuf[MAXNODES + 1];
        int32_t m_branchCount;
        Rect m_coverSplit;
        ELEMTYPEREAL m_coverSplitArea;
    };
    // Returns false to stop the search.
    using Callback = bool (*)(DATATYPE data, void* context);

    // Blocks of nodes handed out in order; freed nodes go on a free list
    // linked through their first word.
    struct NodePool {
        static constexpr int32_t kNodesPerBlock = 1024;
        Node** m_blocks = nullptr;
        int32_t m_used = 0;  // nodes handed out of the newest block
        Node* m_free = nullptr;
        int32_t m_blockCount = 0;

        NodePool() { AddBlock(); }
        ~NodePool()
        {
            for (int32_t b = 0; b < m_blockCount; ++b) MemoryManager::Free(m_blocks[b]);
            MemoryManager::Free(m_blocks);
        }
        NodePool(const NodePool&) = delete;
        NodePool& operator=(const NodePool&) = delete;

        void AddBlock()
        {
            m_blocks = static_cast<Node**>(
                MemoryManager::ReAlloc(m_blocks, sizeof(Node*) * size_t(m_blockCount + 1), __FILE__, __LINE__));
            m_blocks[m_blockCount++] =
                static_cast<Node*>(MemoryManager::Alloc(sizeof(Node) * kNodesPerBlock, __FILE__, __LINE__, false));
            m_used = 0;
        }
        Node* Take()
        {
            Node* node;
            if (m_free != nullptr) {
                node = m_free;
                std::memcpy(&m_free, static_cast<void*>(node), sizeof(Node*));
            } else {
                if (m_used == kNodesPerBlock) AddBlock();
                node = &m_blocks[m_blockCount - 1][m_used++];
            }
            node->m_count = 0;
            node->m_level = -1;
            return node;
        }
        void Give(Node* node)
        {
            std::memcpy(static_cast<void*>(node), &m_free, sizeof(Node*));
            m_free = node;
        }
        int32_t NodesInUse() const
        {
            int32_t free = 0;
            for (const Node* n = m_free; n != nullptr;) {
                ++free;
                std::memcpy(&n, static_cast<const void*>(n), sizeof(Node*));
            }
            return (m_blockCount - 1) * kNodesPerBlock + m_used - free;
        }
    };

    RTree() : m_pool(new NodePool()), m_root(AllocNode()) { m_root->m_level = 0; }
    virtual ~RTree() { delete m_pool; }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    Node* AllocNode() { return m_pool->Take(); }
    void FreeNode(Node* a_node)
    {
        RTREE_ASSERT(a_node);
        m_pool->Give(a_node);
    }

    // Files a branch at a level (0 for data); the root may be replaced.
    void InsertRect(const Branch& a_branch, Node** a_root, int a_level)
    {
        RTREE_ASSERT(a_root && *a_root);
        RTREE_ASSERT(a_level >= 0 && a_level <= (*a_root)->m_level);
        Node* newNode = nullptr;
        if (!InsertRectRec(a_branch, *a_root, &newNode, a_level)) return;
        Node* newRoot = AllocNode();
        newRoot->m_level = (*a_root)->m_level + 1;
        Branch branch{};
        branch.m_rect = NodeCover(*a_root);
        branch.m_child = *a_root;
        AddBranch(&branch, newRoot, nullptr);
        branch.m_rect = NodeCover(newNode);
        branch.m_child = newNode;
        AddBranch(&branch, newRoot, nullptr);
        *a_root = newRoot;
    }

    // Removes the leaf branch holding the data, looking only under branches
    // that overlap the rectangle. True when it was not found.
    bool RemoveRect(const Rect* a_rect, const DATATYPE& a_id, Node** a_root)
    {
        RTREE_ASSERT(a_rect && a_root);
        RTREE_ASSERT(*a_root);
        ListNode* reInsertList = nullptr;
        m_listNodesUsed = 0;
        if (RemoveRectRec(a_rect, a_id, *a_root, &reInsertList)) return true;
        // The most recently eliminated node first.
        while (reInsertList != nullptr) {
            Node* node = reInsertList->m_node;
            for (int32_t index = 0; index < node->m_count; ++index)
                InsertRect(node->m_branch[index], a_root, node->m_level);
            reInsertList = reInsertList->m_next;
            FreeNode(node);
        }
        if ((*a_root)->m_count == 1 && (*a_root)->IsInternalNode()) {
            Node* child = (*a_root)->m_branch[0].m_child;
            RTREE_ASSERT(child);
            FreeNode(*a_root);
            *a_root = child;
        }
        return false;
    }

    // Counts every leaf branch overlapping the rectangle and calls the
    // callback with its data; false when a callback stopped the search.
    bool Search(Node* a_node, const Rect* a_rect, int& a_foundCount, Callback a_callback, void* a_context)
    {
        RTREE_ASSERT(a_rect);
        return SearchRec(a_node, a_rect, a_foundCount, a_callback, a_context);
    }

    // Search by a line; a line with a coordinate that is not finite meets nothing.
    bool SearchLine(Node* a_node, const Line* a_line, int& a_foundCount, Callback a_callback, void* a_context)
    {
        RTREE_ASSERT(a_node);
        RTREE_ASSERT(a_line);
        if (!IsFinite(a_line->x) || !IsFinite(a_line->y) || !IsFinite(a_line->vx) || !IsFinite(a_line->vy))
            return true;
        RTREE_ASSERT(a_line->vx>=0);
        return SearchRec(a_node, a_line, a_foundCount, a_callback, a_context);
    }

    // Touching rectangles overlap.
    static bool Overlap(const Rect* a_rectA, const Rect* a_rectB)
    {
        RTREE_ASSERT(a_rectA && a_rectB);
        for (int index = 0; index < 2; ++index)
            if (a_rectA->m_min[index] > a_rectB->m_max[index] || a_rectB->m_min[index] > a_rectA->m_max[index])
                return false;
        return true;
    }

    // The right and bottom edges count one unit wider than the rectangle.
    static bool Overlap(const Line* a_line, const Rect* a_rect)
    {
        const ELEMTYPE x0 = a_line->x, y0 = a_line->y;
        const ELEMTYPE x1 = x0 + a_line->vx, y1 = y0 + a_line->vy;
        const ELEMTYPE minX = a_rect->m_min[0], minY = a_rect->m_min[1];
        const ELEMTYPE maxX = a_rect->m_max[0], maxY = a_rect->m_max[1];
        if (x0 >= maxX + 1 || minX > x1 || Min(y0, y1) >= maxY + 1 || minY > Max(y0, y1)) return false;
        ELEMTYPE xl = x0, yl = y0, yr = y1;
        if (minX > x0) {
            yl = y0 + (y1 - y0) * (minX - x0) / (x1 - x0);
            xl = minX;
        }
        if (x1 > maxX) yr = y1 + (y1 - yl) * (maxX - x1) / (x1 - xl);
        if (minY > yl && minY > yr) return false;
        return yl < maxY + 1 || yr < maxY + 1;
    }

    static ELEMTYPEREAL RectVolume(const Rect* a_rect)
    {
        RTREE_ASSERT(a_rect);
        ELEMTYPEREAL volume = (ELEMTYPEREAL)1;
        for (int index = 0; index < 2; ++index)
            volume *= (ELEMTYPEREAL)a_rect->m_max[index] - (ELEMTYPEREAL)a_rect->m_min[index];
        RTREE_ASSERT(volume >= (ELEMTYPEREAL)0);
        return volume;
    }

    static Rect CombineRect(const Rect* a_rectA, const Rect* a_rectB)
    {
        RTREE_ASSERT(a_rectA && a_rectB);
        Rect rect;
        for (int index = 0; index < 2; ++index) {
            rect.m_min[index] = Min(a_rectA->m_min[index], a_rectB->m_min[index]);
            rect.m_max[index] = Max(a_rectA->m_max[index], a_rectB->m_max[index]);
        }
        return rect;
    }

    // The union of a node's branches; the node must hold one at least.
    static Rect NodeCover(const Node* a_node)
    {
        RTREE_ASSERT(a_node);
        RTREE_ASSERT(a_node->m_count > 0);
        Rect rect = a_node->m_branch[0].m_rect;
        for (int32_t index = 1; index < a_node->m_count; ++index) rect = CombineRect(&rect, &a_node->m_branch[index].m_rect);
        return rect;
    }

    NodePool* m_pool;
    Node* m_root;

private:
    static bool IsFinite(ELEMTYPE v) { return std::isfinite(v); }
    static ELEMTYPE Min(ELEMTYPE a, ELEMTYPE b) { return a < b ? a : b; }
    static ELEMTYPE Max(ELEMTYPE a, ELEMTYPE b) { return a > b ? a : b; }

    bool InsertRectRec(const Branch& a_branch, Node* a_node, Node** a_newNode, int a_level)
    {
        RTREE_ASSERT(a_node && a_newNode);
        RTREE_ASSERT(a_level >= 0 && a_level <= a_node->m_level);
        if (a_node->m_level == a_level) return AddBranch(&a_branch, a_node, a_newNode);
        Node* otherNode = nullptr;
        const int index = PickBranch(&a_branch.m_rect, a_node);
        Branch& chosen = a_node->m_branch[index];
        if (!InsertRectRec(a_branch, chosen.m_child, &otherNode, a_level)) {
            chosen.m_rect = CombineRect(&a_branch.m_rect, &chosen.m_rect);
            return false;
        }
        chosen.m_rect = NodeCover(chosen.m_child);
        Branch branch{};
        branch.m_child = otherNode;
        branch.m_rect = NodeCover(otherNode);
        return AddBranch(&branch, a_node, a_newNode);
    }

    // Appends the branch, or splits a full node; true when it split.
    bool AddBranch(const Branch* a_branch, Node* a_node, Node** a_newNode)
    {
        RTREE_ASSERT(a_branch);
        RTREE_ASSERT(a_node);
        if (a_node->m_count < MAXNODES) {
            a_node->m_branch[a_node->m_count++] = *a_branch;
            return false;
        }
        RTREE_ASSERT(a_newNode);
        SplitNode(a_node, a_branch, a_newNode);
        return true;
    }

    void DisconnectBranch(Node* a_node, int a_index)
    {
        RTREE_ASSERT(a_node && (a_index >= 0) && (a_index < MAXNODES));
        RTREE_ASSERT(a_node->m_count > 0);
        a_node->m_branch[a_index] = a_node->m_branch[a_node->m_count - 1];
        --a_node->m_count;
    }

    // The branch whose rectangle grows least; then the smaller; then the first.
    int PickBranch(const Rect* a_rect, Node* a_node)
    {
        RTREE_ASSERT(a_rect && a_node);
        bool firstTime = true;
        ELEMTYPEREAL bestIncr = (ELEMTYPEREAL)-1;
        ELEMTYPEREAL bestArea = (ELEMTYPEREAL)0;
        int best = 0;
        for (int32_t index = 0; index < a_node->m_count; ++index) {
            const Rect* current = &a_node->m_branch[index].m_rect;
            const ELEMTYPEREAL area = RectVolume(current);
            const Rect combined = CombineRect(a_rect, current);
            const ELEMTYPEREAL increase = RectVolume(&combined) - area;
            if (firstTime || increase < bestIncr || (increase == bestIncr && area < bestArea)) {
                best = index;
                bestArea = area;
                bestIncr = increase;
                firstTime = false;
            }
        }
        return best;
    }

    void SplitNode(Node* a_node, const Branch* a_branch, Node** a_newNode)
    {
        RTREE_ASSERT(a_node);
        RTREE_ASSERT(a_branch);
        PartitionVars localVars;
        PartitionVars* a_parVars = &localVars;
        const int32_t level = a_node->m_level;
        GetBranches(a_node, a_branch, a_parVars);
        ChoosePartition(a_parVars, MINNODES);
        *a_newNode = AllocNode();
        (*a_newNode)->m_level = a_node->m_level = level;
        for (int32_t index = 0; index < a_parVars->m_total; ++index) {
            Node* target = a_parVars->m_partition[index] == 0 ? a_node : *a_newNode;
            AddBranch(&a_parVars->m_branchBuf[index], target, nullptr);
        }
        RTREE_ASSERT((a_node->m_count + (*a_newNode)->m_count) == a_parVars->m_total);
    }

    // The full node's branches and the extra one into the buffer; the node is emptied.
    void GetBranches(Node* a_node, const Branch* a_branch, PartitionVars* a_parVars)
    {
        RTREE_ASSERT(a_node);
        RTREE_ASSERT(a_branch);
        RTREE_ASSERT(a_node->m_count == MAXNODES);
        for (int index = 0; index < MAXNODES; ++index) a_parVars->m_branchBuf[index] = a_node->m_branch[index];
        a_parVars->m_branchBuf[MAXNODES] = *a_branch;
        a_parVars->m_branchCount = MAXNODES + 1;
        a_parVars->m_coverSplit = a_parVars->m_branchBuf[0].m_rect;
        for (int index = 1; index < MAXNODES + 1; ++index)
            a_parVars->m_coverSplit = CombineRect(&a_parVars->m_coverSplit, &a_parVars->m_branchBuf[index].m_rect);
        a_parVars->m_coverSplitArea = RectVolume(&a_parVars->m_coverSplit);
        a_node->m_count = 0;
        a_node->m_level = -1;
    }

    void ChoosePartition(PartitionVars* a_parVars, int a_minFill)
    {
        RTREE_ASSERT(a_parVars);
        a_parVars->m_count[0] = a_parVars->m_count[1] = 0;
        a_parVars->m_area[0] = a_parVars->m_area[1] = (ELEMTYPEREAL)0;
        a_parVars->m_total = a_parVars->m_branchCount;
        a_parVars->m_minFill = a_minFill;
        for (int32_t index = 0; index < a_parVars->m_total; ++index) a_parVars->m_partition[index] = -1;
        PickSeeds(a_parVars);

        const int32_t total = a_parVars->m_total;
        const int32_t cap = total - a_minFill;
        while (a_parVars->m_count[0] + a_parVars->m_count[1] < total && a_parVars->m_count[0] < cap &&
               a_parVars->m_count[1] < cap) {
            ELEMTYPEREAL biggestDiff = (ELEMTYPEREAL)-1;
            int chosen = -1, betterGroup = 0;
            for (int32_t index = 0; index < total; ++index) {
                if (a_parVars->m_partition[index] != -1) continue;
                const Rect* current = &a_parVars->m_branchBuf[index].m_rect;
                const Rect rect0 = CombineRect(current, &a_parVars->m_cover[0]);
                const Rect rect1 = CombineRect(current, &a_parVars->m_cover[1]);
                const ELEMTYPEREAL growth0 = RectVolume(&rect0) - a_parVars->m_area[0];
                const ELEMTYPEREAL growth1 = RectVolume(&rect1) - a_parVars->m_area[1];
                ELEMTYPEREAL diff = growth1 - growth0;
                int group = 0;
                if (!(diff >= (ELEMTYPEREAL)0)) {
                    group = 1;
                    diff = -diff;
                }
                if (chosen < 0 || diff > biggestDiff) {
                    biggestDiff = diff;
                    chosen = index;
                    betterGroup = group;
                } else if (diff == biggestDiff && a_parVars->m_count[group] < a_parVars->m_count[betterGroup]) {
                    chosen = index;
                    betterGroup = group;
                }
            }
            Classify(chosen, betterGroup, a_parVars);
        }
        if (a_parVars->m_count[0] + a_parVars->m_count[1] < total) {
            const int group = a_parVars->m_count[0] >= cap ? 1 : 0;
            for (int32_t index = 0; index < total; ++index)
                if (a_parVars->m_partition[index] == -1) Classify(index, group, a_parVars);
        }
        RTREE_ASSERT((a_parVars->m_count[0] + a_parVars->m_count[1]) == a_parVars->m_total);
        RTREE_ASSERT((a_parVars->m_count[0] >= a_parVars->m_minFill) && (a_parVars->m_count[1] >= a_parVars->m_minFill));
    }

    // The two branches that would waste the most area together seed the groups.
    void PickSeeds(PartitionVars* a_parVars)
    {
        int seed0 = 0, seed1 = 1;
        ELEMTYPEREAL area[MAXNODES + 1];
        for (int32_t index = 0; index < a_parVars->m_total; ++index)
            area[index] = RectVolume(&a_parVars->m_branchBuf[index].m_rect);
        ELEMTYPEREAL worst = -a_parVars->m_coverSplitArea - 1;
        for (int32_t indexA = 0; indexA < a_parVars->m_total - 1; ++indexA) {
            for (int32_t indexB = indexA + 1; indexB < a_parVars->m_total; ++indexB) {
                const Rect one =
                    CombineRect(&a_parVars->m_branchBuf[indexA].m_rect, &a_parVars->m_branchBuf[indexB].m_rect);
                const ELEMTYPEREAL waste = RectVolume(&one) - area[indexA] - area[indexB];
                if (waste > worst) {
                    worst = waste;
                    seed0 = indexA;
                    seed1 = indexB;
                }
            }
        }
        Classify(seed0, 0, a_parVars);
        Classify(seed1, 1, a_parVars);
    }

    void Classify(int a_index, int a_group, PartitionVars* a_parVars)
    {
        RTREE_ASSERT(a_parVars);
        RTREE_ASSERT(a_parVars->m_partition[a_index] == -1);
        a_parVars->m_partition[a_index] = a_group;
        const Rect* rect = &a_parVars->m_branchBuf[a_index].m_rect;
        a_parVars->m_cover[a_group] =
            a_parVars->m_count[a_group] == 0 ? *rect : CombineRect(rect, &a_parVars->m_cover[a_group]);
        a_parVars->m_area[a_group] = RectVolume(&a_parVars->m_cover[a_group]);
        ++a_parVars->m_count[a_group];
    }

    // False when removed. A child left below the minimum fill is taken out
    // whole and listed for reinsertion.
    bool RemoveRectRec(const Rect* a_rect, const DATATYPE& a_id, Node* a_node, ListNode** a_listNode)
    {
        RTREE_ASSERT(a_rect && a_node && a_listNode);
        RTREE_ASSERT(a_node->m_level >= 0);
        if (a_node->IsInternalNode()) {
            for (int32_t index = 0; index < a_node->m_count; ++index) {
                Branch& branch = a_node->m_branch[index];
                if (!Overlap(a_rect, &branch.m_rect)) continue;
                if (RemoveRectRec(a_rect, a_id, branch.m_child, a_listNode)) continue;
                if (branch.m_child->m_count >= MINNODES) {
                    branch.m_rect = NodeCover(branch.m_child);
                } else {
                    ReInsert(branch.m_child, a_listNode);
                    DisconnectBranch(a_node, index);
                }
                return false;
            }
            return true;
        }
        for (int32_t index = 0; index < a_node->m_count; ++index) {
            if (a_node->m_branch[index].m_data == a_id) {
                DisconnectBranch(a_node, index);
                return false;
            }
        }
        return true;
    }

    // Lists a node at the front. At most one node per level is eliminated by
    // one removal, so the entries never run out.
    void ReInsert(Node* a_node, ListNode** a_listNode)
    {
        RTREE_ASSERT(m_listNodesUsed < kMaxListNodes);
        ListNode* entry = &m_listNodes[m_listNodesUsed++];
        entry->m_node = a_node;
        entry->m_next = *a_listNode;
        *a_listNode = entry;
    }

    // Both searches: Shape is a Rect or a Line, tested by its Overlap.
    template <class Shape>
    bool SearchRec(Node* a_node, const Shape* a_shape, int& a_foundCount, Callback a_callback, void* a_context)
    {
        RTREE_ASSERT(a_node);
        RTREE_ASSERT(a_node->m_level >= 0);
        if (a_node->IsInternalNode()) {
            for (int32_t index = 0; index < a_node->m_count; ++index)
                if (Overlap(a_shape, &a_node->m_branch[index].m_rect) &&
                    !SearchRec(a_node->m_branch[index].m_child, a_shape, a_foundCount, a_callback, a_context))
                    return false;
            return true;
        }
        // The count is read again after every callback.
        for (int32_t index = 0; index < a_node->m_count; ++index) {
            if (!Overlap(a_shape, &a_node->m_branch[index].m_rect)) continue;
            ++a_foundCount;
            if (a_callback != nullptr && !a_callback(a_node->m_branch[index].m_data, a_context)) return false;
        }
        return true;
    }

    // Deeper than any tree whose nodes fit in memory at the minimum fill.
    static constexpr int kMaxListNodes = 64;
    ListNode m_listNodes[kMaxListNodes];
    int m_listNodesUsed = 0;
};
