// Collision of instances: the separating-axis tests of rotated boxes behind
// the shape tests (CInstance::Collision_*), and the one spatial index of
// instance boxes with its dirty and test lists.
#pragma once

#include <cstdint>

#include "Files/Instance/Instance.h"

struct tagZTRECT;
template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int TMAXNODES, int TMINNODES> class RTree;

// --- separating axes (32-bit floats)
struct s_point {
    float x, y;
};
// The corners of a box in order around it.
struct s_points {
    s_point p[4];
};
struct s_pointsLine {
    float x1, y1, x2, y2;
};
struct s_axis {  // a unit vector
    float x, y;
};

// The corners of the instance's collision box, rotated by its angle about (x - 0.5, y - 0.5).
void getPoints(CInstance* instance, s_points* corners);
void getPointsLine(float x1, float y1, float x2, float y2, s_pointsLine* line);
// The unit normals of the edges corner 0 to 1 and corner 1 to 2.
void sa_getAxes(const s_points* box, s_axis* axes);
s_axis sa_getAxisLine(const s_pointsLine* line);
void sa_getProjection(const s_points* box, const s_axis& axis, float* min, float* max);
void sa_getProjectionLine(const s_pointsLine* line, const s_axis& axis, float* min, float* max);
// Touching boxes are apart; a point on an edge is outside.
bool sa_checkCollision(const s_points* a, const s_points* b);
bool sa_checkCollisionPoint(const s_points* box, const s_point& point);
bool sa_checkCollisionEllipse(const s_points* box, const s_point& centre, float xradius, float yradius);
bool sa_checkCollisionLine(const s_points* box, const s_pointsLine* line);
bool SeparatingAxisCollision(CInstance* instance, CInstance* other);
bool SeparatingAxisCollisionPoint(CInstance* instance, float x, float y);
bool SeparatingAxisCollisionLine(CInstance* instance, float x1, float y1, float x2, float y2);
// The ellipse inscribed in the rectangle of the corners.
bool SeparatingAxisCollisionEllipse(CInstance* instance, float x1, float y1, float x2, float y2);
bool SeparatingAxisCollisionBox(CInstance* instance, float x1, float y1, float x2, float y2);
// The point lies in the ellipse inscribed in the rectangle (double precision).
bool InEll(const tagZTRECT& rect, double x, double y);

class CSkeletonInstance;
// The instance's box from its posed skeleton, the instance being the one
// posed meanwhile; false (box untouched) when the skeleton gave none.
bool PoseSkeletonBox(CInstance* instance, CSkeletonInstance* skeleton);

// --- the spatial index

// One of the instance lists of the index, linked through each instance's
// link at m_link; an element is added at the front, moving there when it was
// on the list already.
struct SInstanceLinkList {
    CInstance* m_pFirst = nullptr;
    CInstance* m_pLast = nullptr;
    SInstanceLink CInstance::*m_link;

    explicit SInstanceLinkList(SInstanceLink CInstance::*link) : m_link(link) {}
    SInstanceLinkList(const SInstanceLinkList&) = delete;
    SInstanceLinkList& operator=(const SInstanceLinkList&) = delete;

    bool Holds(const CInstance* instance) const { return (instance->*m_link).m_pList == this; }
    void AddFront(CInstance* instance);
    // Nothing when the instance is not on this list.
    void Remove(CInstance* instance);
    // Empties the list, resetting every element's link.
    void Clear();
};

using CInstanceTree = RTree<CInstance*, float, double, 6, 2>;

// Null until first needed; replaced by CleanCollisions and RebuildTree.
extern CInstanceTree* g_tree;
// Instances whose box or filing changed since the tree was last brought up to date.
extern SInstanceLinkList s_dirty_list;
// Instances that look for collision events in the next collision stage.
extern SInstanceLinkList s_test_list;
// Instance flags that keep an instance out of the tree's bulk filings.
extern uint32_t g_CollisionTestFlags;
// Every object's instances are filed (the first query over all instances sets it).
extern bool g_fast_collision_add_all_objects;

// An instance entering the room: its box recomputed and filed, and listed to search.
void CollisionInsert(CInstance* instance);
// Out of the tree and off both lists.
void CollisionRemove(CInstance* instance);
// After a move or a change of shape: the box is re-filed before the next search.
void CollisionMarkDirty(CInstance* instance);
void CollisionMarkTest(CInstance* instance);
// Re-files the instance whose box was old. A box with a coordinate that is
// not finite is never filed: the instance leaves the tree.
void CollisionUpdate(CInstance* instance, const tagZTRECT& old);
// Files an instance for the queries that start filing its object: nothing
// when one of its flags is in g_CollisionTestFlags (so never twice); the box
// is brought up to date first, without the re-filing of a normal update.
void CollisionFileForQuery(CInstance* instance);
// True when the instance is not filed in the index.
bool CollisionIsRemoved(CInstance* instance);
// Re-files every instance of the dirty list; before every search of the tree.
void UpdateTree();
// A new tree of the running room's active instances; clearQueryMarks forgets
// which objects the queries filed.
void RebuildTree(bool clearQueryMarks);
// A new empty tree and empty lists (room and game end).
void CleanCollisions();
// The searches of the tree; false when the callback stopped one. No search
// runs without a tree. While one runs, a box that a shape test brings up to
// date is not re-filed (that would change the tree being walked): the
// instance goes on the dirty list and the next update re-files it.
using CollisionCallback = bool (*)(CInstance* found, void* context);
bool CollisionSearchRect(float minX, float minY, float maxX, float maxY, CollisionCallback callback, void* context);
// The line from (x, y) to (x + vx, y + vy), vx not negative.
bool CollisionSearchLine(float x, float y, float vx, float vy, CollisionCallback callback, void* context);
// With the instance's normalised box (none when it is not finite).
bool CollisionSearchBox(CInstance* instance, CollisionCallback callback, void* context);
// Managed instances stay out of the tree while a rollback game runs.
void Runner_StartRollbackMultiplayerGame();
void Runner_EndRollbackMultiplayerGame();
