// Clipping of triangles by a slot's clipping polygon, and the bounds of the
// bounding-box attachments.
//
// Clipping cuts the clip polygon into triangles once (ear clipping, so
// concave polygons clip correctly), then clips each input triangle against
// each of them; the pieces carry uvs interpolated inside their input triangle.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonRuntime_Internal.h"

using namespace skeleton_runtime;

namespace {

// Grows a float or index array to hold at least n elements.
template <typename T>
bool Reserve(T*& items, int& capacity, int n)
{
    // A capacity of 12 asked for 18 becomes 24, while one asked for 40 becomes 40. When the
    // reallocation fails, items and capacity keep their old values, so the block in hand is still
    // valid and still the caller's.
    if (n <= capacity) return true;
    const int grown = std::max(n, capacity * 2);
    auto* p = static_cast<T*>(_spRealloc(items, sizeof(T) * size_t(grown)));
    if (p == nullptr) return false;
    items = p;
    capacity = grown;
    return true;
}

// Twice the signed area of a, b, c: positive when c lies to the left of the line a->b, 0 when the
// three are in line. For (0,0), (1,0), (0,1) it gives 1.
float Cross(float ax, float ay, float bx, float by, float cx, float cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Expects a, b, c counter-clockwise. The tests are strict, so a point on an edge or on a corner
// counts as outside.
bool InTriangle(const float* a, const float* b, const float* c, const float* p)
{
    return Cross(a[0], a[1], b[0], b[1], p[0], p[1]) > 0 && Cross(b[0], b[1], c[0], c[1], p[0], p[1]) > 0 &&
           Cross(c[0], c[1], a[0], a[1], p[0], p[1]) > 0;
}

// Triangulates the polygon (n vertices, x, y pairs) into counter-clockwise
// triangles (6 floats each) appended to out; the triangle count.
int Triangulate(const float* polygon, int n, float*& out, int& capacity)
{
    if (n < 3) return 0;
    // The vertices still to be cut, in counter-clockwise order. Cutting an ear removes an entry
    // here and leaves the polygon itself untouched.
    int* order = SP_ARRAY(int, n);
    if (order == nullptr) return 0;
    float area = 0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        // The shoelace sum, of which only the sign is used. The square (0,0), (1,0), (1,1), (0,1)
        // sums to 2, so it is counter-clockwise.
        area += polygon[2 * i] * polygon[2 * j + 1] - polygon[2 * j] * polygon[2 * i + 1];
    }
    // A clockwise polygon is walked backwards, so that below a positive Cross means a convex
    // corner for either winding.
    for (int i = 0; i < n; ++i) order[i] = area >= 0 ? i : n - 1 - i;
    int remaining = n, count = 0;
    // When the array cannot grow, count stays as it was, so the count returned covers just the
    // triangles that were written. out and capacity are the caller's own, so a moved block reaches
    // it.
    auto emit = [&](int a, int b, int c) {
        if (!Reserve(out, capacity, (count + 1) * 6)) return;
        float* t = out + count * 6;
        t[0] = polygon[2 * a], t[1] = polygon[2 * a + 1];
        t[2] = polygon[2 * b], t[3] = polygon[2 * b + 1];
        t[4] = polygon[2 * c], t[5] = polygon[2 * c + 1];
        ++count;
    };
    int guard = 0;
    // Cuts one ear per pass until three vertices are left. A pass that finds none sets guard to
    // remaining, which ends the loop. A square loses one ear here and gets its second triangle
    // from the fan below.
    while (remaining > 3 && guard < remaining) {
        bool found = false;
        for (int i = 0; i < remaining; ++i) {
            const int a = order[(i + remaining - 1) % remaining], b = order[i], c = order[(i + 1) % remaining];
            const float *pa = polygon + 2 * a, *pb = polygon + 2 * b, *pc = polygon + 2 * c;
            // A reflex or straight corner cannot be an ear.
            if (Cross(pa[0], pa[1], pb[0], pb[1], pc[0], pc[1]) <= 0) continue;
            bool ear = true;
            for (int k = 0; k < remaining && ear; ++k) {
                const int o = order[k];
                // A remaining vertex inside the candidate means that cutting it would cover ground
                // outside the polygon. The corners are told apart by index, not by position.
                if (o != a && o != b && o != c && InTriangle(pa, pb, pc, polygon + 2 * o)) ear = false;
            }
            if (!ear) continue;
            emit(a, b, c);
            // Takes b out by closing the gap: with five left and i = 1, three entries move down.
            std::memmove(order + i, order + i + 1, sizeof(int) * size_t(remaining - i - 1));
            --remaining;
            found = true;
            break;
        }
        // A degenerate polygon: whatever is left goes as a fan.
        guard = found ? 0 : remaining;
    }
    for (int i = 1; i + 1 < remaining; ++i) {
        const int a = order[0], b = order[i], c = order[i + 1];
        // Flat and clockwise fan triangles are left out, since ClipEdge keeps what is left of an
        // edge and needs counter-clockwise clip triangles.
        if (Cross(polygon[2 * a], polygon[2 * a + 1], polygon[2 * b], polygon[2 * b + 1], polygon[2 * c],
                  polygon[2 * c + 1]) > 0)
            emit(a, b, c);
    }
    _spFree(order);
    return count;
}

// Clips the polygon in (n points) by the half-plane left of a->b into out; the point count.
int ClipEdge(const float* in, int n, float ax, float ay, float bx, float by, float* out)
{
    // Walks the edges p->q, keeping each p that is inside and adding the crossing point where the
    // edge changes sides. Since in is read while out is written, the two must be different
    // buffers. A convex polygon gains at most one corner per call.
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const float* p = in + 2 * i;
        const float* q = in + 2 * ((i + 1) % n);
        const float dp = Cross(ax, ay, bx, by, p[0], p[1]), dq = Cross(ax, ay, bx, by, q[0], q[1]);
        if (dp >= 0) out[m++] = p[0], out[m++] = p[1];
        // A point on the line counts as inside, so when the sides differ one distance is negative
        // and the other is not, and dp - dq cannot be 0. With dp = 3 and dq = -1 the crossing lies
        // at t = 0.75.
        if ((dp >= 0) != (dq >= 0)) {
            const float t = dp / (dp - dq);
            out[m++] = p[0] + (q[0] - p[0]) * t;
            out[m++] = p[1] + (q[1] - p[1]) * t;
        }
    }
    return m / 2;
}

}  // namespace

spSkeletonClipping* spSkeletonClipping_create() { return SP_NEW(spSkeletonClipping); }

// Frees the arrays the clipper grew. The clip attachment is only borrowed and stays alive.
void spSkeletonClipping_dispose(spSkeletonClipping* c)
{
    if (c == nullptr) return;
    _spFree(c->clipTriangles);
    _spFree(c->clippedVertices);
    _spFree(c->clippedUVs);
    _spFree(c->clippedTriangles);
    _spFree(c);
}

// Begins clipping and returns the number of clip triangles. It returns 0 and starts nothing when a
// clip is already active, so an inner clip does not replace the outer one.
int spSkeletonClipping_clipStart(spSkeletonClipping* c, spSlot* slot, spClippingAttachment* clip)
{
    if (c == nullptr || slot == nullptr || clip == nullptr || c->clipAttachment != nullptr) return 0;
    // The length counts floats, so 6 means three x, y pairs, the smallest polygon.
    const int n = clip->super.worldVerticesLength;
    if (n < 6) return 0;
    float* polygon = SP_ARRAY(float, n);
    if (polygon == nullptr) return 0;
    spVertexAttachment_computeWorldVertices(&clip->super, slot, 0, n, polygon, 0, 2);
    c->clipTrianglesCount = Triangulate(polygon, n / 2, c->clipTriangles, c->clipCapacity);
    _spFree(polygon);
    if (c->clipTrianglesCount == 0) return 0;
    // Set last, because this pointer is what marks the clipper as active: a start that fails
    // earlier leaves it inactive.
    c->clipAttachment = clip;
    return c->clipTrianglesCount;
}

// Meant to be called per slot: it ends the clip when the slot is the one the attachment names as
// its end. If that slot does not come by, clipEnd2 has to end the clip.
void spSkeletonClipping_clipEnd(spSkeletonClipping* c, spSlot* slot)
{
    if (c == nullptr || slot == nullptr || c->clipAttachment == nullptr) return;
    if (c->clipAttachment->endSlot == slot->data) spSkeletonClipping_clipEnd2(c);
}

void spSkeletonClipping_clipEnd2(spSkeletonClipping* c)
{
    if (c == nullptr) return;
    // The arrays and their capacities are kept, so the next clip reuses the memory.
    c->clipAttachment = nullptr;
    c->clipTrianglesCount = 0;
    c->clippedVerticesCount = 0;
    c->clippedTrianglesCount = 0;
}

int spSkeletonClipping_isClipping(const spSkeletonClipping* c) { return c != nullptr && c->clipAttachment != nullptr; }

// Leaves its result in the clipped arrays, replacing the last call's. The vertices are packed x, y
// pairs; stride is the step in floats between uv pairs only. With no active clip there are no clip
// triangles and the result is empty.
void spSkeletonClipping_clipTriangles(spSkeletonClipping* c, const float* vertices, int verticesLength,
                                      const unsigned short* triangles, int trianglesLength, const float* uvs,
                                      int stride)
{
    if (c == nullptr) return;
    c->clippedVerticesCount = 0;
    c->clippedTrianglesCount = 0;
    if (vertices == nullptr || triangles == nullptr || uvs == nullptr || stride < 2) return;
    const int vertexCount = verticesLength / 2;
    // Vertices and uvs share one recorded capacity. Reserve updates the capacity it is given, so
    // each array needs its own copy, or growing the first would make the second look large enough.
    int uvCapacity = c->clippedVerticesCapacity;
    // A triangle clipped by a triangle has at most six corners.
    float a[14], b[14];
    for (int t = 0; t + 2 < trianglesLength; t += 3) {
        const int i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
        const float x0 = vertices[2 * i0], y0 = vertices[2 * i0 + 1];
        const float x1 = vertices[2 * i1], y1 = vertices[2 * i1 + 1];
        const float x2 = vertices[2 * i2], y2 = vertices[2 * i2 + 1];
        // The denominator of the weights below. A flat input triangle gives 0 and has no area to
        // draw.
        const float det = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
        if (det == 0) continue;
        const float u0 = uvs[i0 * stride], v0 = uvs[i0 * stride + 1];
        const float u1 = uvs[i1 * stride], v1 = uvs[i1 * stride + 1];
        const float u2 = uvs[i2 * stride], v2 = uvs[i2 * stride + 1];
        // The input triangle counter-clockwise, whatever its winding.
        const bool ccw = Cross(x0, y0, x1, y1, x2, y2) > 0;
        for (int k = 0; k < c->clipTrianglesCount; ++k) {
            const float* ct = c->clipTriangles + k * 6;
            int n = 3;
            // The corners are laid out afresh for each clip triangle, because the second pass
            // below overwrites a.
            a[0] = x0, a[1] = y0;
            a[2] = ccw ? x1 : x2, a[3] = ccw ? y1 : y2;
            a[4] = ccw ? x2 : x1, a[5] = ccw ? y2 : y1;
            // The three passes go a to b, b to a and a to b, so the finished piece lies in b.
            // Fewer than three points means nothing is left, and the later passes are skipped.
            n = ClipEdge(a, n, ct[0], ct[1], ct[2], ct[3], b);
            if (n >= 3) n = ClipEdge(b, n, ct[2], ct[3], ct[4], ct[5], a);
            if (n >= 3) n = ClipEdge(a, n, ct[4], ct[5], ct[0], ct[1], b);
            if (n < 3) continue;
            const int base = c->clippedVerticesCount / 2;
            // Both totals count elements: a piece of five corners adds 10 floats and, as a fan of
            // three triangles, 9 indices.
            const int floats = c->clippedVerticesCount + n * 2, indices = c->clippedTrianglesCount + (n - 2) * 3;
            int capacity = c->clippedVerticesCapacity;
            // Indices have 16 bits, so at most 65536 vertices fit. Stopping here leaves the counts
            // at the last complete piece.
            if (!Reserve(c->clippedVertices, capacity, floats) || !Reserve(c->clippedUVs, uvCapacity, floats) ||
                !Reserve(c->clippedTriangles, c->clippedTrianglesCapacity, indices) || base + n > 65536)
                return;
            c->clippedVerticesCapacity = capacity;
            for (int i = 0; i < n; ++i) {
                const float x = b[2 * i], y = b[2 * i + 1];
                // Barycentric weights against the corners in their input order, matching the uvs.
                // The sign of det cancels out, so winding does not matter. Halfway between corners
                // 0 and 1 they are 0.5, 0.5 and 0.
                const float w0 = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) / det;
                const float w1 = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) / det;
                const float w2 = 1 - w0 - w1;
                float* out = c->clippedVertices + c->clippedVerticesCount + 2 * i;
                float* uv = c->clippedUVs + c->clippedVerticesCount + 2 * i;
                out[0] = x, out[1] = y;
                uv[0] = u0 * w0 + u1 * w1 + u2 * w2;
                uv[1] = v0 * w0 + v1 * w1 + v2 * w2;
            }
            // The piece is convex, so a fan around its first corner covers it.
            for (int i = 1; i + 1 < n; ++i) {
                unsigned short* tri = c->clippedTriangles + c->clippedTrianglesCount;
                tri[0] = static_cast<unsigned short>(base);
                tri[1] = static_cast<unsigned short>(base + i);
                tri[2] = static_cast<unsigned short>(base + i + 1);
                c->clippedTrianglesCount += 3;
            }
            // Moved on last, since the writes above use the old count as their offset.
            c->clippedVerticesCount = floats;
        }
    }
    c->clippedVerticesCapacity = std::min(c->clippedVerticesCapacity, uvCapacity);
}

// ---------------------------------------------------------------------------
// Bounds

spSkeletonBounds* spSkeletonBounds_create() { return SP_NEW(spSkeletonBounds); }

void spSkeletonBounds_dispose(spSkeletonBounds* bounds)
{
    if (bounds == nullptr) return;
    // Runs to capacity, not count: polygons from an earlier, larger update stay allocated beyond
    // count for reuse.
    for (int i = 0; i < bounds->capacity; ++i) {
        if (bounds->polygons[i] == nullptr) continue;
        _spFree(bounds->polygons[i]->vertices);
        _spFree(bounds->polygons[i]);
    }
    _spFree(bounds->polygons);
    _spFree(bounds->boundingBoxes);
    _spFree(bounds);
}

// Refills the polygons from the slots that show a bounding box on an active bone. With updateAabb
// 0 the stored box stays as it was, so the aabb test then still answers for an earlier update.
void spSkeletonBounds_update(spSkeletonBounds* bounds, spSkeleton* skeleton, int updateAabb)
{
    if (bounds == nullptr || skeleton == nullptr) return;
    bounds->count = 0;
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < skeleton->slotsCount; ++i) {
        spSlot* slot = skeleton->slots[i];
        if (slot->attachment == nullptr || slot->attachment->type != SP_ATTACHMENT_BOUNDING_BOX || !slot->bone->active)
            continue;
        auto* box = reinterpret_cast<spBoundingBoxAttachment*>(slot->attachment);
        // polygons and boundingBoxes run in parallel and grow together, 4, then 8, then 16.
        // capacity is raised only once both have grown and the new places are null, as dispose
        // reads every place below it.
        if (bounds->count == bounds->capacity) {
            const int grown = bounds->capacity == 0 ? 4 : bounds->capacity * 2;
            auto* polygons = static_cast<spPolygon**>(_spRealloc(bounds->polygons, sizeof(spPolygon*) * size_t(grown)));
            if (polygons == nullptr) break;
            bounds->polygons = polygons;
            auto* boxes = static_cast<spBoundingBoxAttachment**>(
                _spRealloc(bounds->boundingBoxes, sizeof(spBoundingBoxAttachment*) * size_t(grown)));
            if (boxes == nullptr) break;
            bounds->boundingBoxes = boxes;
            for (int k = bounds->capacity; k < grown; ++k) polygons[k] = nullptr;
            bounds->capacity = grown;
        }
        spPolygon*& polygon = bounds->polygons[bounds->count];
        if (polygon == nullptr) polygon = SP_NEW(spPolygon);
        if (polygon == nullptr) break;
        const int n = box->super.worldVerticesLength;
        if (!Reserve(polygon->vertices, polygon->capacity, n)) break;
        polygon->count = n;
        spVertexAttachment_computeWorldVertices(&box->super, slot, 0, n, polygon->vertices, 0, 2);
        bounds->boundingBoxes[bounds->count++] = box;
        for (int k = 0; k + 1 < n; k += 2) {
            minX = std::min(minX, polygon->vertices[k]);
            maxX = std::max(maxX, polygon->vertices[k]);
            minY = std::min(minY, polygon->vertices[k + 1]);
            maxY = std::max(maxY, polygon->vertices[k + 1]);
        }
    }
    if (!updateAabb) return;
    // Without a vertex the limits are still infinite and inverted; the box becomes a point at the
    // origin instead.
    if (bounds->count == 0 || minX > maxX) minX = minY = maxX = maxY = 0;
    bounds->minX = minX, bounds->minY = minY, bounds->maxX = maxX, bounds->maxY = maxY;
}

int spSkeletonBounds_aabbContainsPoint(const spSkeletonBounds* b, float x, float y)
{
    return b != nullptr && x >= b->minX && x <= b->maxX && y >= b->minY && y <= b->maxY;
}

int spPolygon_containsPoint(const spPolygon* polygon, float x, float y)
{
    if (polygon == nullptr) return 0;
    const float* v = polygon->vertices;
    const int n = polygon->count;
    bool inside = false;
    // j trails i by one vertex, starting at the last, so the closing edge is tested too.
    for (int i = 0, j = n - 2; i + 1 < n; j = i, i += 2) {
        const float yi = v[i + 1], yj = v[j + 1];
        // Even-odd rule: each crossing on the smaller-x side of the point flips the answer.
        // Counting one end as strictly below and the other as at or above makes a shared vertex
        // count once, and skips level edges, which would divide by 0.
        if ((yi < y && yj >= y) || (yj < y && yi >= y)) {
            const float xi = v[i], xj = v[j];
            if (xi + (y - yi) / (yj - yi) * (xj - xi) < x) inside = !inside;
        }
    }
    return inside ? 1 : 0;
}

// Tests the segment against the outline only: one lying wholly inside gives 0. Touching an edge
// counts, while parallel edges are passed over.
int spPolygon_intersectsSegment(const spPolygon* polygon, float x1, float y1, float x2, float y2)
{
    if (polygon == nullptr || polygon->count < 4) return 0;
    const float* v = polygon->vertices;
    const int n = polygon->count;
    const float dx = x2 - x1, dy = y2 - y1;
    for (int i = 0, j = n - 2; i + 1 < n; j = i, i += 2) {
        const float x3 = v[j], y3 = v[j + 1], x4 = v[i], y4 = v[i + 1];
        const float ex = x4 - x3, ey = y4 - y3;
        const float denom = dx * ey - dy * ex;
        if (denom == 0) continue;
        // s is the portion along the segment and t along the edge. For (0,0)-(4,0) against the
        // edge (2,-1)-(2,1), denom is 8 and both are 0.5, so they cross.
        const float s = ((x3 - x1) * ey - (y3 - y1) * ex) / denom;
        const float t = ((x3 - x1) * dy - (y3 - y1) * dx) / denom;
        if (s >= 0 && s <= 1 && t >= 0 && t <= 1) return 1;
    }
    return 0;
}

// The first hit in slot order wins, not the nearest one; the same holds for the segment test
// below.
spBoundingBoxAttachment* spSkeletonBounds_containsPoint(const spSkeletonBounds* b, float x, float y)
{
    if (b == nullptr) return nullptr;
    for (int i = 0; i < b->count; ++i)
        if (spPolygon_containsPoint(b->polygons[i], x, y)) return b->boundingBoxes[i];
    return nullptr;
}

spBoundingBoxAttachment* spSkeletonBounds_intersectsSegment(const spSkeletonBounds* b, float x1, float y1, float x2,
                                                            float y2)
{
    if (b == nullptr) return nullptr;
    for (int i = 0; i < b->count; ++i)
        if (spPolygon_intersectsSegment(b->polygons[i], x1, y1, x2, y2)) return b->boundingBoxes[i];
    return nullptr;
}

// The polygon stays the bounds' own, and the next update may refill it for another box.
spPolygon* spSkeletonBounds_getPolygon(const spSkeletonBounds* b, const spBoundingBoxAttachment* box)
{
    if (b == nullptr) return nullptr;
    for (int i = 0; i < b->count; ++i)
        if (b->boundingBoxes[i] == box) return b->polygons[i];
    return nullptr;
}
