// Fixture definitions and their table.
#include "Files/Physics/PhysicsFixture_Class.h"

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// Keeps fixture definitions in a table by id, builds their library shapes and judges the geometry
// before the library sees it. Setting a shape discards the previous one and its points. Circles,
// boxes and edges are complete at once, while polygon and chain points gather in the fixture's own
// array until Finalise checks them and passes them to the shape. Finalise therefore has to succeed
// before a polygon or chain definition is used to create a body's fixture. The free functions
// repeat the library's sums so that degenerate shapes are refused here, not met by its assertions.
Hash<CPhysicsFixture>* CPhysicsFixtureFactory::ms_Fixtures = nullptr;
// Raised before use, so the first id handed out is 1.
uint32_t CPhysicsFixtureFactory::ms_LastFixtureID = 0;

namespace {

constexpr int kFixtureClassFixtureBuckets = 1024;
constexpr int kPolygonPoints = 8;  // the library's most polygon vertices
constexpr int kFirstPointCapacity = 8;
// How far inside an edge a point must lie (negative: outside, on the anti-clockwise side).
constexpr float kConvexTolerance = -0.00001f;

const char* InstanceObjectName(const CInstance* inst)
{
    return inst != nullptr && inst->m_pObject != nullptr && inst->m_pObject->m_pName != nullptr
               ? inst->m_pObject->m_pName
               : "<undefined>";
}

// Every edge i -> i+1 keeps every other point on its inner (clockwise on screen) side.
bool PointsAreConvexClockwise(const float* points, int n, int& failingEdge)
{
    // The sign of the cross product tells the side. With y pointing down, (0,0), (1,0), (1,1) is
    // clockwise: edge (1,0) against (1,1) gives 1 and passes. The order (0,0), (1,1), (1,0) gives
    // -1 and fails.
    for (int i = 0; i < n; ++i) {
        const int next = (i + 1) % n;
        const float ex = points[2 * next] - points[2 * i];
        const float ey = points[2 * next + 1] - points[2 * i + 1];
        for (int j = 0; j < n; ++j) {
            if (j == i || j == next) continue;
            const float dx = points[2 * j] - points[2 * i];
            const float dy = points[2 * j + 1] - points[2 * i + 1];
            // The limit lies just below zero, so points in line with the edge, whose product is 0,
            // still pass.
            if (ex * dy - ey * dx <= kConvexTolerance) {
                failingEdge = i;
                return false;
            }
        }
    }
    return true;
}

// The smallest polygon area taken, with room over the library's own least
// (its epsilon).
constexpr float kLeastPolygonArea = 1.0e-5f;

}  // namespace

// ---------------------------------------------------------------------------
// Shape checks shared with the world

// Every sum below is the library's, term for term and in its order, in single
// precision (the build contracts nothing into fused multiply-adds), so that
// what passes here passes there.

float PhysicsPolygonArea(const b2Vec2* vertices, int count)
{
    // Triangles fanned from the first vertex.
    const b2Vec2 s = vertices[0];
    // The area is signed: vertices in the opposite order give a negative sum, which the callers'
    // greater-than tests refuse. The first and last terms are zero, since one of their sides is
    // the fan's own corner. At least one vertex is needed, as the first is read before the loop.
    float area = 0.0f;
    for (int i = 0; i < count; ++i) {
        const b2Vec2 e1 = vertices[i] - s;
        const b2Vec2 e2 = i + 1 < count ? vertices[i + 1] - s : vertices[0] - s;
        area += 0.5f * b2Cross(e1, e2);
    }
    return area;
}

bool PhysicsPolygonOutlineOf(const b2Vec2* points, int count, PhysicsPolygonOutline& outline)
{
    // Set first so that every early return leaves a count of 0. The vertices may already be partly
    // written by then, so they count only when the result is true.
    outline.count = 0;
    if (count < 3 || count > kPolygonPoints) return false;
    // Points closer than half the slop to an earlier one are dropped.
    b2Vec2 ps[kPolygonPoints];
    int n = 0;
    constexpr float kWeld = 0.5f * b2_linearSlop;
    for (int i = 0; i < count; ++i) {
        if (!PhysicsIsSane(points[i])) return false;
        bool unique = true;
        // Compared with kept points only: a dropped point does not cause later ones to be dropped.
        for (int j = 0; j < n && unique; ++j) unique = !(b2DistanceSquared(points[i], ps[j]) < kWeld * kWeld);
        if (unique) ps[n++] = points[i];
    }
    if (n < 3) return false;
    // Gift wrapping from the right-most point (the lowest of equals).
    int i0 = 0;
    // The right-most point is certain to be a corner of the hull, which makes it a valid start for
    // the wrap.
    float x0 = ps[0].x;
    for (int i = 1; i < n; ++i) {
        const float x = ps[i].x;
        if (x > x0 || (x == x0 && ps[i].y < ps[i0].y)) {
            i0 = i;
            x0 = x;
        }
    }
    int hull[kPolygonPoints];
    int m = 0;
    for (int ih = i0;;) {
        // Rounding can keep the wrap from coming back to its start: the
        // library then runs past its corner limit.
        if (m >= kPolygonPoints) return false;
        hull[m] = ih;
        // Finds the next corner by trying each point as the end of a ray from the current corner.
        // A negative product means j lies outside that ray and takes over. When the points are in
        // line the farther one wins, so points in the middle of a side drop out of the hull.
        int ie = 0;
        for (int j = 1; j < n; ++j) {
            // The candidate must not be the current corner itself, as a ray of no length would
            // give a product of 0 against everything.
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - ps[hull[m]];
            const b2Vec2 v = ps[j] - ps[hull[m]];
            const float c = b2Cross(r, v);
            if (c < 0.0f) ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        // Back at the start, the hull is closed and m holds its number of corners.
        if (ie == i0) break;
    }
    if (m < 3) return false;
    b2Vec2* vs = outline.vertices;
    for (int i = 0; i < m; ++i) vs[i] = ps[hull[i]];
    for (int i = 0; i < m; ++i) {
        const b2Vec2 edge = vs[i + 1 < m ? i + 1 : 0] - vs[i];
        // Written as a negated greater-than, so a result that is not a number fails too.
        if (!(edge.LengthSquared() > b2_epsilon * b2_epsilon)) return false;
    }
    // The centroid, from triangles fanned out of the first vertex.
    const b2Vec2 s = vs[0];
    // Each triangle's middle is weighted by its area, and the sum is divided by the total. For
    // (0,0), (3,0), (0,3) the area is 4.5 and the centroid (1,1). Working relative to the first
    // vertex keeps the numbers small; s is added back at the end.
    const float inv3 = 1.0f / 3.0f;
    b2Vec2 c(0.0f, 0.0f);
    float area = 0.0f;
    for (int i = 0; i < m; ++i) {
        const b2Vec2 p1 = vs[0] - s;
        const b2Vec2 p2 = vs[i] - s;
        const b2Vec2 p3 = i + 1 < m ? vs[i + 1] - s : vs[0] - s;
        const b2Vec2 e1 = p2 - p1;
        const b2Vec2 e2 = p3 - p1;
        const float triangleArea = 0.5f * b2Cross(e1, e2);
        area += triangleArea;
        c += triangleArea * inv3 * (p1 + p2 + p3);
    }
    // Also keeps the division by the area below away from zero.
    if (!(area > b2_epsilon)) return false;
    outline.count = m;
    outline.area = area;
    outline.centroid = (1.0f / area) * c + s;
    return true;
}

// Judges the hull of the points, not the outline as given, so their order and any dents make no
// difference here. CheckPolygonIntegrity is the test for those. The area limit is stricter than
// the one inside the outline function.
bool PhysicsPolygonIsSound(const b2Vec2* points, int count)
{
    PhysicsPolygonOutline outline;
    return PhysicsPolygonOutlineOf(points, count, outline) && outline.area > kLeastPolygonArea;
}

bool PhysicsChainIsSound(const b2Vec2* points, int count, bool loop)
{
    if (count < (loop ? 3 : 2)) return false;
    // One percent above the slop, so that a pair right at the library's limit is refused despite
    // rounding.
    constexpr float kSpacing = b2_linearSlop * 1.01f;
    for (int i = 0; i < count; ++i) {
        if (!PhysicsIsSane(points[i])) return false;
        // Only neighbours are compared; a chain may come back near an earlier point.
        if (i > 0 && b2DistanceSquared(points[i - 1], points[i]) <= kSpacing * kSpacing) return false;
    }
    // A loop also has a closing segment, from the last point to the first, which needs the same
    // spacing.
    return !loop || b2DistanceSquared(points[0], points[count - 1]) > kSpacing * kSpacing;
}

// Meant for a shape whose vertices have been moved. Far from the origin floats are coarser, so a
// small polygon can lose its area and close chain points can fall together.
bool PhysicsShapeKeepsItsForm(const b2Shape* shape)
{
    switch (shape->GetType()) {
    case b2Shape::e_polygon: {
        // The mass sums run on the moved vertices.
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        return polygon->m_count >= 3 && PhysicsPolygonArea(polygon->m_vertices, polygon->m_count) > b2_epsilon;
    }
    case b2Shape::e_chain: {
        // The library copies a chain by building it again from its moved
        // vertices (a loop's closing vertex among them).
        const auto* chain = static_cast<const b2ChainShape*>(shape);
        // Checked as an open chain even if it is a loop: the stored closing vertex equals the
        // first one, so the loop test would refuse it.
        return PhysicsChainIsSound(chain->m_vertices, chain->m_count, false);
    }
    default: return true;
    }
}

// ---------------------------------------------------------------------------
// The fixture

CPhysicsFixture::CPhysicsFixture(int id)
    : m_linearDamping(0.0f),
      m_angularDamping(0.0f),
      m_awake(true),
      m_pointCount(0),
      m_pointCapacity(0),
      m_pPoints(nullptr),
      m_kinematic(false),
      m_loop(false),
      m_box(false),
      m_id(static_cast<uint32_t>(id)),
      m_pFixtureDef(new b2FixtureDef())
{
    m_pFixtureDef->friction = 0.2f;
    m_pFixtureDef->restitution = 0.0f;
    m_pFixtureDef->density = 0.0f;
    m_pFixtureDef->isSensor = false;
    // In group 0 the category and mask bits alone decide what collides. The density of 0 above
    // adds no mass to a body.
    m_pFixtureDef->filter.groupIndex = 0;
}

CPhysicsFixture::~CPhysicsFixture()
{
    // Must come before the definition is deleted, because the shape is reached through it.
    DeleteShape();
    delete m_pFixtureDef;
}

void CPhysicsFixture::DeleteShape()
{
    if (m_pFixtureDef->shape != nullptr) {
        // The library's shapes have no virtual destructor of use here; delete each as what it is.
        const b2Shape* shape = m_pFixtureDef->shape;
        switch (shape->GetType()) {
        case b2Shape::e_circle: delete static_cast<const b2CircleShape*>(shape); break;
        case b2Shape::e_edge: delete static_cast<const b2EdgeShape*>(shape); break;
        case b2Shape::e_polygon: delete static_cast<const b2PolygonShape*>(shape); break;
        case b2Shape::e_chain: delete static_cast<const b2ChainShape*>(shape); break;
        default: break;
        }
        m_pFixtureDef->shape = nullptr;
    }
    // Count and capacity go back to 0 with the pointer, so the next AllocVertices starts from
    // nothing. m_loop is left as it was, since SetChainShape writes it each time.
    MemoryManager::Free(m_pPoints);
    m_pPoints = nullptr;
    m_pointCount = 0;
    m_pointCapacity = 0;
    m_box = false;
}

void CPhysicsFixture::AllocVertices(int n)
{
    // The argument n counts points of two floats each, so 8 points take 16 floats. If the array
    // shrinks, the count is cut to fit.
    m_pPoints = static_cast<float*>(
        MemoryManager::ReAlloc(m_pPoints, sizeof(float) * 2 * static_cast<size_t>(n), __FILE__, __LINE__, false));
    m_pointCapacity = n;
    if (m_pointCount > n) m_pointCount = n;
}

void CPhysicsFixture::SetCircleShape(float radius)
{
    DeleteShape();
    auto* circle = new b2CircleShape();
    circle->m_radius = radius;
    circle->m_p.SetZero();
    m_pFixtureDef->shape = circle;
}

void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight)
{
    DeleteShape();
    auto* box = new b2PolygonShape();
    box->SetAsBox(halfWidth, halfHeight);
    m_pFixtureDef->shape = box;
    // Set after DeleteShape, which clears it. The flag makes AddShapePoint refuse points and
    // Finalise check the extents in place of a point list.
    m_box = true;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2)
{
    DeleteShape();
    auto* edge = new b2EdgeShape();
    edge->SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    m_pFixtureDef->shape = edge;
    // The list was freed by DeleteShape and needs room again before the end points are written to
    // it.
    AllocVertices(2);
    m_pPoints[0] = x1;
    m_pPoints[1] = y1;
    m_pPoints[2] = x2;
    m_pPoints[3] = y2;
    m_pointCount = 2;
}

void CPhysicsFixture::SetPolygonShape()
{
    DeleteShape();
    m_pFixtureDef->shape = new b2PolygonShape();
    // The empty shape only marks the kind for now. Room for 8 points is also the polygon limit, so
    // AddShapePoint has no need to grow the array for one.
    AllocVertices(kFirstPointCapacity);
}

void CPhysicsFixture::SetChainShape(bool loop)
{
    DeleteShape();
    m_pFixtureDef->shape = new b2ChainShape();
    m_loop = loop;
    AllocVertices(kFirstPointCapacity);
}

bool CPhysicsFixture::AddShapePoint(float x, float y)
{
    const b2Shape* shape = m_pFixtureDef->shape;
    if (shape == nullptr) {
        ZTError("physics_fixture_add_point called without shape having been set");
        return false;
    }
    switch (shape->GetType()) {
    case b2Shape::e_chain:
        // Grows by half: 8, 12, 18. The count is at least 8 when this happens, so the result is
        // larger each time.
        if (m_pointCount >= m_pointCapacity) AllocVertices(m_pointCount * 3 / 2);
        m_pPoints[2 * m_pointCount] = x;
        m_pPoints[2 * m_pointCount + 1] = y;
        ++m_pointCount;
        return true;
    case b2Shape::e_polygon:
        // A box has no point list to add to.
        if (m_box || m_pPoints == nullptr || m_pointCount >= kPolygonPoints) return false;
        m_pPoints[2 * m_pointCount] = x;
        m_pPoints[2 * m_pointCount + 1] = y;
        ++m_pointCount;
        // One or two points have no winding to judge. From the third on, the whole outline is
        // tested again with each point.
        return m_pointCount < 3 || CheckPolygonIntegrity();
    default: return false;
    }
}

bool CPhysicsFixture::CheckPolygonIntegrity()
{
    if (m_pointCount < 3) return true;
    int edge = 0;
    if (PointsAreConvexClockwise(m_pPoints, m_pointCount, edge)) return true;
    ZTError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", static_cast<int>(m_id));
    return false;
}

bool CPhysicsFixture::Finalise(CInstance* inst)
{
    b2Shape* shape = const_cast<b2Shape*>(m_pFixtureDef->shape);
    // A definition without a shape has nothing to build and counts as a success.
    if (shape == nullptr) return true;
    if (shape->GetType() == b2Shape::e_chain) {
        b2Vec2 points[kPolygonPoints];
        // Up to 8 points use the local array and longer chains the heap. The release below runs
        // whether or not the check passed.
        b2Vec2* list = m_pointCount <= kPolygonPoints ? points : new b2Vec2[static_cast<size_t>(m_pointCount)];
        for (int i = 0; i < m_pointCount; ++i) list[i].Set(m_pPoints[2 * i], m_pPoints[2 * i + 1]);
        const bool sound = PhysicsCheck(PhysicsChainIsSound(list, m_pointCount, m_loop),
                                        L"chain of at least 2 (loop: 3) points spaced beyond the weld distance");
        if (sound) {
            auto* chain = static_cast<b2ChainShape*>(shape);
            // The library builds a chain only into an empty shape, so clearing first lets Finalise
            // run again on the same definition.
            chain->Clear();
            // An open chain gets its own first and last points as its outer neighbours.
            if (m_loop) chain->CreateLoop(list, m_pointCount);
            else chain->CreateChain(list, m_pointCount, list[0], list[m_pointCount - 1]);
        }
        if (list != points) delete[] list;
        return sound;
    }
    if (shape->GetType() == b2Shape::e_polygon) {
        auto* polygon = static_cast<b2PolygonShape*>(shape);
        if (m_box) {
            const b2Vec2& corner = polygon->m_vertices[2];  // (half width, half height)
            // The signs are tested as well as the area, because two negative half extents would
            // multiply to a positive area.
            return PhysicsCheck(polygon->m_count == 4 && PhysicsIsSane(corner) && corner.x > 0.0f &&
                                    corner.y > 0.0f && PhysicsPolygonArea(polygon->m_vertices, 4) > kLeastPolygonArea,
                                L"box half extents above 0");
        }
        if (m_pointCount <= 2) {
            ZTError("Too few vertices in polygon shape fixture for %s", InstanceObjectName(inst));
            return false;
        }
        // AddShapePoint stops polygons at 8 points, so this array is large enough.
        b2Vec2 points[kPolygonPoints];
        for (int i = 0; i < m_pointCount; ++i) points[i].Set(m_pPoints[2 * i], m_pPoints[2 * i + 1]);
        if (!PhysicsCheck(PhysicsPolygonIsSound(points, m_pointCount), L"polygon of 3 to 8 points with an area"))
            return false;
        // The library makes its own hull from the points, so the shape's vertices can differ in
        // order and number from the list.
        polygon->Set(points, m_pointCount);
        return true;
    }
    if (shape->GetType() == b2Shape::e_circle) {
        const float r = shape->m_radius;
        // A radius of exactly 0 is accepted.
        return PhysicsCheck(PhysicsIsSane(r) && r >= 0.0f, L"circle radius finite and not negative");
    }
    // Chain, polygon and circle have returned by now, which leaves the edge as the only kind this
    // cast can meet.
    const auto* edge = static_cast<const b2EdgeShape*>(shape);
    return PhysicsCheck(PhysicsIsSane(edge->m_vertex1) && PhysicsIsSane(edge->m_vertex2) &&
                            b2DistanceSquared(edge->m_vertex1, edge->m_vertex2) > b2_linearSlop * b2_linearSlop,
                        L"edge of two distinct points");
}

// Moves the definition's own shape, so a second call adds to the first. Applying the opposite
// offset brings it back, apart from rounding.
void CPhysicsFixture::ApplyOffsetToFixture(b2FixtureDef* def, const b2Vec2& offset)
{
    b2Shape* shape = const_cast<b2Shape*>(def->shape);
    if (shape == nullptr) return;
    switch (shape->GetType()) {
    case b2Shape::e_circle: static_cast<b2CircleShape*>(shape)->m_p += offset; break;
    case b2Shape::e_edge: {
        auto* edge = static_cast<b2EdgeShape*>(shape);
        edge->m_vertex1 += offset;
        edge->m_vertex2 += offset;
        break;
    }
    case b2Shape::e_polygon: {
        // The stored centroid stays where it is.
        auto* polygon = static_cast<b2PolygonShape*>(shape);
        for (int i = 0; i < polygon->m_count; ++i) polygon->m_vertices[i] += offset;
        break;
    }
    case b2Shape::e_chain: {
        auto* chain = static_cast<b2ChainShape*>(shape);
        for (int i = 0; i < chain->m_count; ++i) chain->m_vertices[i] += offset;
        // The outer neighbours move too; otherwise collisions at the chain's ends would be
        // smoothed against the old position.
        chain->m_prevVertex += offset;
        chain->m_nextVertex += offset;
        break;
    }
    default: break;
    }
}

void CPhysicsFixture::SetFriction(float friction) { m_pFixtureDef->friction = friction; }
void CPhysicsFixture::SetRestitution(float restitution) { m_pFixtureDef->restitution = restitution; }
void CPhysicsFixture::SetDensity(float density) { m_pFixtureDef->density = density; }
// The library keeps groups in 16 bits. Fixtures sharing a positive group always collide, and those
// sharing a negative one never do.
void CPhysicsFixture::SetCollisionGroup(int group) { m_pFixtureDef->filter.groupIndex = static_cast<int16_t>(group); }
void CPhysicsFixture::SetSensor(bool sensor) { m_pFixtureDef->isSensor = sensor; }
float CPhysicsFixture::GetFriction() const { return m_pFixtureDef->friction; }
float CPhysicsFixture::GetRestitution() const { return m_pFixtureDef->restitution; }
float CPhysicsFixture::GetDensity() const { return m_pFixtureDef->density; }
int CPhysicsFixture::GetCollisionGroup() const { return m_pFixtureDef->filter.groupIndex; }
bool CPhysicsFixture::IsSensor() const { return m_pFixtureDef->isSensor; }
bool CPhysicsFixture::HasShape() const { return m_pFixtureDef->shape != nullptr; }
int CPhysicsFixture::ShapeType() const
{
    // The library's shape types start at 0, so -1 cannot be mistaken for one.
    return m_pFixtureDef->shape != nullptr ? static_cast<int>(m_pFixtureDef->shape->GetType()) : -1;
}

// ---------------------------------------------------------------------------
// The table

CPhysicsFixture* CPhysicsFixtureFactory::CreateFixture()
{
    // The table is made on first use, which is why the lookups below have to cope with there being
    // none.
    if (ms_Fixtures == nullptr) ms_Fixtures = new Hash<CPhysicsFixture>(kFixtureClassFixtureBuckets);
    auto* fixture = new CPhysicsFixture(static_cast<int>(++ms_LastFixtureID));
    ms_Fixtures->Insert(static_cast<int>(fixture->m_id), fixture);
    return fixture;
}

CPhysicsFixture* CPhysicsFixtureFactory::FindFixture(unsigned id)
{
    return ms_Fixtures != nullptr ? ms_Fixtures->Find(static_cast<int>(id)) : nullptr;
}

bool CPhysicsFixtureFactory::DestroyFixture(unsigned id)
{
    // No table and an unknown id give the same answer, false.
    if (ms_Fixtures == nullptr) return false;
    HashNode<CPhysicsFixture>* node = ms_Fixtures->FindNode(static_cast<int>(id));
    if (node == nullptr) return false;
    ms_Fixtures->DeleteNode(node, eDelete_Delete);
    return true;
}

void CPhysicsFixtureFactory::Finalise()
{
    delete ms_Fixtures;
    // With the pointer null, a later CreateFixture makes a new table. The id counter is not reset,
    // so old ids are not handed out again.
    ms_Fixtures = nullptr;
}
