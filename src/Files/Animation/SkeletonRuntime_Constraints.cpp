// The skeleton's update order and its constraints: IK (one bone, or a parent
// and child bent to reach a target), transform (bones follow a target bone's
// world or local transform by their mixes) and path (bones placed and turned
// along the path a slot shows).
//
// Update order: constraints by their order number (IK before transform
// before path among equals, then in data order); each first has the bones it
// reads and moves posed, then runs, then the bones below the ones it moved
// are posed again after it; every bone not yet posed follows at the end.
#include <algorithm>
#include <cmath>

#include "Files/Animation/SkeletonRuntime_Internal.h"

using namespace skeleton_runtime;

namespace {

constexpr float kEpsilon = 0.00001f;

// A transform: (a b; c d) at (x, y).
struct Frame {
    float a, b, c, d, x, y;
};

// The skeleton's own frame: a world point is (sx x + x, sy y + y) of the
// point in it, sx and sy being the skeleton's scale with the y flip.
// Constraints that work in the world work in this frame instead, so that a
// scaled or mirrored skeleton shows its pose scaled or mirrored, and lengths
// are the skeleton's own; a scale of 0 maps everything onto the origin.
struct SkeletonSpace {
    float sx, sy, isx, isy, x, y;

    explicit SkeletonSpace(const spSkeleton* s)
        : sx(s->scaleX), sy(spBone_isYDown() ? -s->scaleY : s->scaleY), isx(sx != 0 ? 1 / sx : 0),
          isy(sy != 0 ? 1 / sy : 0), x(s->x), y(s->y)
    {
    }

    Frame Of(const spBone* b) const
    {
        return {b->a * isx, b->b * isx, b->c * isy, b->d * isy, (b->worldX - x) * isx, (b->worldY - y) * isy};
    }

    // A bone's world transform into the frame, and back out of it.
    void Enter(spBone* b) const
    {
        const Frame f = Of(b);
        b->a = f.a, b->b = f.b, b->c = f.c, b->d = f.d, b->worldX = f.x, b->worldY = f.y;
    }
    void Leave(spBone* b) const
    {
        b->a *= sx, b->b *= sx, b->c *= sy, b->d *= sy;
        b->worldX = b->worldX * sx + x;
        b->worldY = b->worldY * sy + y;
    }

    // count x, y pairs of world positions into the frame.
    void Enter(float* xy, int count) const
    {
        for (int i = 0; i < count; ++i, xy += 2) {
            xy[0] = (xy[0] - x) * isx;
            xy[1] = (xy[1] - y) * isy;
        }
    }
};

// A bone's parent frame; a root's is the skeleton's scale (and y flip) at
// the skeleton's position.
Frame ParentFrame(const spBone* bone)
{
    if (const spBone* p = bone->parent; p != nullptr) return {p->a, p->b, p->c, p->d, p->worldX, p->worldY};
    const SkeletonSpace s(bone->skeleton);
    return {s.sx, 0, 0, s.sy, s.x, s.y};
}

float WrapRadians(float r)
{
    if (r > kPiRad) return r - 2 * kPiRad;
    if (r < -kPiRad) return r + 2 * kPiRad;
    return r;
}

float WrapDegrees(float r)
{
    if (r > 180) return r - 360;
    if (r < -180) return r + 360;
    return r;
}

// The difference of two angles in degrees brought into (-180, 180].
float ShortestDegrees(float r) { return r - std::ceil(r / 360 - 0.5f) * 360; }

// ---------------------------------------------------------------------------
// Update order

struct Sorter {
    spSkeleton* s;
    spBone** stack;  // bonesCount entries: a walk never holds a bone twice
    bool ok = true;

    void Add(spUpdateKind kind, void* object)
    {
        if (s->updateCacheCount == s->updateCacheCapacity) {
            const int grown = std::max(16, s->updateCacheCapacity * 2);
            auto* items = static_cast<spUpdate*>(_spRealloc(s->updateCache, sizeof(spUpdate) * size_t(grown)));
            if (items == nullptr) {
                ok = false;
                return;
            }
            s->updateCache = items;
            s->updateCacheCapacity = grown;
        }
        s->updateCache[s->updateCacheCount++] = {kind, object};
    }

    bool Cached(const spBone* bone) const
    {
        for (int i = 0; i < s->updateCacheCount; ++i)
            if (s->updateCache[i].object == bone) return true;
        return false;
    }

    void Reset(spBone* bone)
    {
        for (int i = 0; i < s->updateCacheResetCount; ++i)
            if (s->updateCacheReset[i] == bone) return;
        // At most every bone once.
        if (s->updateCacheReset == nullptr) s->updateCacheReset = SP_ARRAY(spBone*, s->bonesCount);
        if (s->updateCacheReset == nullptr || s->updateCacheResetCount >= s->bonesCount) {
            ok = false;
            return;
        }
        s->updateCacheReset[s->updateCacheResetCount++] = bone;
    }

    // The bone after its parents that are not posed yet.
    void SortBone(spBone* bone)
    {
        int n = 0;
        for (spBone* b = bone; b != nullptr && !b->sorted && n < s->bonesCount; b = b->parent) stack[n++] = b;
        while (n > 0) {
            spBone* b = stack[--n];
            b->sorted = 1;
            Add(SP_UPDATE_BONE, b);
        }
    }

    // The bones below a moved bone are posed again later.
    void SortReset(spBone** bones, int count)
    {
        for (int i = 0; i < count; ++i) {
            int n = 0;
            stack[n++] = bones[i];
            while (n > 0) {
                spBone* bone = stack[--n];
                if (!bone->active) continue;
                if (bone->sorted)
                    for (int k = 0; k < bone->childrenCount && n < s->bonesCount; ++k) stack[n++] = bone->children[k];
                bone->sorted = 0;
            }
        }
    }

    bool InSkin(const void* data, int skinRequired) const
    {
        return !skinRequired || (s->skin != nullptr && spSkin_hasConstraint(s->skin, data));
    }

    void SortIk(spIkConstraint* c)
    {
        c->active = c->target->active && c->bonesCount > 0 && InSkin(c->data, c->data->skinRequired);
        if (!c->active) return;
        SortBone(c->target);
        spBone* parent = c->bones[0];
        SortBone(parent);
        if (c->bonesCount > 1) {
            spBone* child = c->bones[c->bonesCount - 1];
            if (!Cached(child)) Reset(child);
        }
        Add(SP_UPDATE_IK, c);
        SortReset(parent->children, parent->childrenCount);
        c->bones[c->bonesCount - 1]->sorted = 1;
    }

    void SortTransform(spTransformConstraint* c)
    {
        c->active = c->target->active && InSkin(c->data, c->data->skinRequired);
        if (!c->active) return;
        SortBone(c->target);
        if (c->data->local) {
            for (int i = 0; i < c->bonesCount; ++i) {
                spBone* child = c->bones[i];
                if (child->parent != nullptr) SortBone(child->parent);
                if (!Cached(child)) Reset(child);
            }
        } else {
            for (int i = 0; i < c->bonesCount; ++i) SortBone(c->bones[i]);
        }
        Add(SP_UPDATE_TRANSFORM, c);
        for (int i = 0; i < c->bonesCount; ++i) SortReset(c->bones[i]->children, c->bones[i]->childrenCount);
        for (int i = 0; i < c->bonesCount; ++i) c->bones[i]->sorted = 1;
    }

    // The bones a path attachment's vertices hang on.
    void SortPathBones(const spAttachment* a, spBone* slotBone)
    {
        if (a == nullptr || a->type != SP_ATTACHMENT_PATH) return;
        const auto* path = reinterpret_cast<const spVertexAttachment*>(a);
        if (path->bones == nullptr) {
            SortBone(slotBone);
            return;
        }
        for (int i = 0; i < path->bonesCount;) {
            const int n = path->bones[i++];
            for (int k = 0; k < n && i < path->bonesCount; ++k, ++i) {
                const int index = path->bones[i];
                if (index >= 0 && index < s->bonesCount) SortBone(s->bones[index]);
            }
        }
    }

    void SortPathSkin(const spSkin* skin, int slotIndex, spBone* slotBone)
    {
        for (const spSkinEntry* e = skin != nullptr ? skin->entries : nullptr; e != nullptr; e = e->next)
            if (e->slotIndex == slotIndex) SortPathBones(e->attachment, slotBone);
    }

    void SortPath(spPathConstraint* c)
    {
        spSlot* slot = c->target;
        spBone* slotBone = slot->bone;
        c->active = slotBone->active && InSkin(c->data, c->data->skinRequired);
        if (!c->active) return;
        const int slotIndex = slot->data->index;
        SortPathSkin(s->skin, slotIndex, slotBone);
        if (s->data->defaultSkin != s->skin) SortPathSkin(s->data->defaultSkin, slotIndex, slotBone);
        SortPathBones(slot->attachment, slotBone);
        for (int i = 0; i < c->bonesCount; ++i) SortBone(c->bones[i]);
        Add(SP_UPDATE_PATH, c);
        for (int i = 0; i < c->bonesCount; ++i) SortReset(c->bones[i]->children, c->bones[i]->childrenCount);
        for (int i = 0; i < c->bonesCount; ++i) c->bones[i]->sorted = 1;
    }
};

struct Pending {
    int order;
    int kind;  // 0 IK, 1 transform, 2 path
    int index;
};

// ---------------------------------------------------------------------------
// Transform constraints

// Turns a bone's world frame by r radians.
void Turn(spBone* bone, float r)
{
    const float a = bone->a, b = bone->b, c = bone->c, d = bone->d;
    const float cosine = std::cos(r), sine = std::sin(r);
    bone->a = cosine * a - sine * c;
    bone->b = cosine * b - sine * d;
    bone->c = sine * a + cosine * c;
    bone->d = sine * b + cosine * d;
}

// The bones' world frames follow the target's (absolute), or gain it (relative).
void TransformWorld(spTransformConstraint* c, bool relative)
{
    const spTransformConstraintData* data = c->data;
    const float rotateMix = c->rotateMix, translateMix = c->translateMix, scaleMix = c->scaleMix,
                shearMix = c->shearMix;
    const SkeletonSpace space(c->target->skeleton);
    const Frame target = space.Of(c->target);
    const float ta = target.a, tb = target.b, tc = target.c, td = target.d;
    // Offsets turn the other way under a reflecting target.
    const float degRadReflect = ta * td - tb * tc > 0 ? kDegRad : -kDegRad;
    const float offsetRotation = data->offsetRotation * degRadReflect;
    const float offsetShearY = data->offsetShearY * degRadReflect;
    const float targetRotation = std::atan2(tc, ta);
    const float targetScaleX = std::sqrt(ta * ta + tc * tc), targetScaleY = std::sqrt(tb * tb + td * td);
    // The angle between the target's axes.
    const float targetShear = WrapRadians(std::atan2(td, tb) - targetRotation);
    for (int i = 0; i < c->bonesCount; ++i) {
        spBone* bone = c->bones[i];
        space.Enter(bone);
        bool modified = false;
        if (rotateMix != 0) {
            const float from = relative ? 0 : std::atan2(bone->c, bone->a);
            Turn(bone, WrapRadians(targetRotation - from + offsetRotation) * rotateMix);
            modified = true;
        }
        if (translateMix != 0) {
            const float x = ta * data->offsetX + tb * data->offsetY + target.x;
            const float y = tc * data->offsetX + td * data->offsetY + target.y;
            bone->worldX += (relative ? x : x - bone->worldX) * translateMix;
            bone->worldY += (relative ? y : y - bone->worldY) * translateMix;
            modified = true;
        }
        if (scaleMix > 0) {
            for (const bool yAxis : {false, true}) {
                float& p = yAxis ? bone->b : bone->a;
                float& q = yAxis ? bone->d : bone->c;
                const float goal = yAxis ? targetScaleY : targetScaleX;
                const float offset = yAxis ? data->offsetScaleY : data->offsetScaleX;
                float s = std::sqrt(p * p + q * q);
                if (relative)
                    s = (goal - 1 + offset) * scaleMix + 1;
                else if (s > kEpsilon)
                    s = (s + (goal - s + offset) * scaleMix) / s;
                p *= s;
                q *= s;
            }
            modified = true;
        }
        if (shearMix > 0) {
            const float b = bone->b, d = bone->d;
            const float by = std::atan2(d, b);
            const float angle =
                relative ? by + (targetShear - kPiRad / 2 + offsetShearY) * shearMix
                         : by + (WrapRadians(targetShear - (by - std::atan2(bone->c, bone->a))) + offsetShearY) * shearMix;
            const float s = std::sqrt(b * b + d * d);
            bone->b = std::cos(angle) * s;
            bone->d = std::sin(angle) * s;
            modified = true;
        }
        space.Leave(bone);
        if (modified) bone->appliedValid = 0;
    }
}

// The bones' local poses move towards the target's (absolute), or gain it (relative).
void TransformLocal(spTransformConstraint* c, bool relative)
{
    const spTransformConstraintData* data = c->data;
    const float rotateMix = c->rotateMix, translateMix = c->translateMix, scaleMix = c->scaleMix,
                shearMix = c->shearMix;
    spBone* target = c->target;
    if (!target->appliedValid) spBone_updateAppliedTransform(target);
    for (int i = 0; i < c->bonesCount; ++i) {
        spBone* bone = c->bones[i];
        if (!bone->appliedValid) spBone_updateAppliedTransform(bone);
        float rotation = bone->arotation, x = bone->ax, y = bone->ay;
        float scaleX = bone->ascaleX, scaleY = bone->ascaleY, shearY = bone->ashearY;
        if (relative) {
            rotation += (target->arotation + data->offsetRotation) * rotateMix;
            x += (target->ax + data->offsetX) * translateMix;
            y += (target->ay + data->offsetY) * translateMix;
            scaleX *= (target->ascaleX - 1 + data->offsetScaleX) * scaleMix + 1;
            scaleY *= (target->ascaleY - 1 + data->offsetScaleY) * scaleMix + 1;
            shearY += (target->ashearY + data->offsetShearY) * shearMix;
        } else {
            rotation += ShortestDegrees(target->arotation - rotation + data->offsetRotation) * rotateMix;
            x += (target->ax - x + data->offsetX) * translateMix;
            y += (target->ay - y + data->offsetY) * translateMix;
            scaleX += (target->ascaleX - scaleX + data->offsetScaleX) * scaleMix;
            scaleY += (target->ascaleY - scaleY + data->offsetScaleY) * scaleMix;
            shearY += ShortestDegrees(target->ashearY - shearY + data->offsetShearY) * shearMix;
        }
        spBone_updateWorldTransformWith(bone, x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
    }
}

// ---------------------------------------------------------------------------
// Path constraints

// Grows a scratch array to hold n floats; null when it cannot.
float* Scratch(float*& items, int& capacity, int n)
{
    if (n <= capacity) return items;
    auto* grown = static_cast<float*>(_spRealloc(items, sizeof(float) * size_t(n)));
    if (grown == nullptr) return nullptr;
    items = grown;
    capacity = n;
    return items;
}

// A point p (negative) before the path's start, along the first curve's start tangent.
void BeforePosition(float p, const float* w, float* out)
{
    const float x1 = w[0], y1 = w[1], r = std::atan2(w[3] - y1, w[2] - x1);
    out[0] = x1 + p * std::cos(r);
    out[1] = y1 + p * std::sin(r);
    out[2] = r;
}

// A point p past the path's end, along the last curve's end tangent.
void AfterPosition(float p, const float* w, float* out)
{
    const float x1 = w[2], y1 = w[3], r = std::atan2(y1 - w[1], x1 - w[0]);
    out[0] = x1 + p * std::cos(r);
    out[1] = y1 + p * std::sin(r);
    out[2] = r;
}

// The point at parameter p of the cubic (x1, y1) (cx1, cy1) (cx2, cy2) (x2, y2),
// and with tangents the curve's direction there.
void CurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
                   float* out, bool tangents)
{
    if (p < kEpsilon || std::isnan(p)) {
        out[0] = x1;
        out[1] = y1;
        out[2] = std::atan2(cy1 - y1, cx1 - x1);
        return;
    }
    const float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    const float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    const float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt;
    const float y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[0] = x;
    out[1] = y;
    if (tangents) {
        if (p < 0.001f)
            out[2] = std::atan2(cy1 - y1, cx1 - x1);
        else
            out[2] = std::atan2(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
}

// A distance along a closed path brought into one time round.
float AroundClosed(float p, float pathLength)
{
    if (!(pathLength > 0)) return 0;
    p = std::fmod(p, pathLength);
    return p < 0 ? p + pathLength : p;
}

// The first of count ascending lengths at or beyond p (the last when none is).
int FirstAtLeast(const float* lengths, int count, float p)
{
    int i = 0;
    while (i < count - 1 && !(p <= lengths[i])) ++i;
    return i;
}

// p as the portion of lengths[i] - lengths[i - 1] it lies at.
float Portion(const float* lengths, int i, float p)
{
    const float start = i > 0 ? lengths[i - 1] : 0, span = lengths[i] - start;
    return span > 0 ? (p - start) / span : 0;
}

// count floats of the path's vertices from float start, placed in the
// skeleton's frame at out + offset.
void PathVertices(spPathAttachment* path, spSlot* slot, const SkeletonSpace& space, int start, int count, float* out,
                  int offset)
{
    spVertexAttachment_computeWorldVertices(&path->super, slot, start, count, out, offset, 2);
    space.Enter(out + offset, count / 2);
}

// The position and angle (3 floats each) of every space along the path, in
// the skeleton's frame; null when the path or the scratch cannot hold them.
float* PathPositions(spPathConstraint* c, spPathAttachment* path, const SkeletonSpace& skeletonSpace, int spacesCount,
                     bool tangents, bool percentPosition, bool percentSpacing)
{
    spSlot* target = c->target;
    float position = c->position;
    float* spaces = c->spaces;
    float* out = Scratch(c->positions, c->positionsCapacity, spacesCount * 3 + 2);
    if (out == nullptr) return nullptr;
    const bool closed = path->closed != 0;
    int verticesLength = path->super.worldVerticesLength;
    int curveCount = verticesLength / 6;
    if (curveCount < (closed ? 1 : 2)) return nullptr;
    enum { kNone = -1, kBefore = -2, kAfter = -3 };
    int prevCurve = kNone;
    // A position and spacings given as portions of the path become lengths along it.
    auto ToLengths = [&](float pathLength) {
        if (percentPosition) position *= pathLength;
        if (percentSpacing)
            for (int i = 1; i < spacesCount; ++i) spaces[i] *= pathLength;
    };

    if (!path->constantSpeed) {
        // The path's own curve lengths, as authored.
        curveCount -= closed ? 1 : 2;
        if (path->lengthsLength <= curveCount) return nullptr;
        const float* lengths = path->lengths;
        const float pathLength = lengths[curveCount];
        ToLengths(pathLength);
        float* world = Scratch(c->world, c->worldCapacity, 8);
        if (world == nullptr) return nullptr;
        for (int i = 0, o = 0; i < spacesCount; ++i, o += 3) {
            const float space = spaces[i];
            position += space;
            float p = position;
            if (closed) {
                p = AroundClosed(p, pathLength);
            } else if (p < 0) {
                if (prevCurve != kBefore) {
                    prevCurve = kBefore;
                    PathVertices(path, target, skeletonSpace, 2, 4, world, 0);
                }
                BeforePosition(p, world, out + o);
                continue;
            } else if (p > pathLength) {
                if (prevCurve != kAfter) {
                    prevCurve = kAfter;
                    PathVertices(path, target, skeletonSpace, verticesLength - 6, 4, world, 0);
                }
                AfterPosition(p - pathLength, world, out + o);
                continue;
            }
            const int curve = FirstAtLeast(lengths, curveCount + 1, p);
            p = Portion(lengths, curve, p);
            if (curve != prevCurve) {
                prevCurve = curve;
                if (closed && curve == curveCount) {
                    PathVertices(path, target, skeletonSpace, verticesLength - 4, 4, world, 0);
                    PathVertices(path, target, skeletonSpace, 0, 4, world, 4);
                } else {
                    PathVertices(path, target, skeletonSpace, curve * 6 + 2, 8, world, 0);
                }
            }
            CurvePosition(p, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7], out + o,
                          tangents || (i > 0 && space == 0));
        }
        return out;
    }

    // Constant speed: measure the curves as posed.
    float* world;
    if (closed) {
        verticesLength += 2;
        world = Scratch(c->world, c->worldCapacity, verticesLength);
        if (world == nullptr) return nullptr;
        PathVertices(path, target, skeletonSpace, 2, verticesLength - 4, world, 0);
        PathVertices(path, target, skeletonSpace, 0, 2, world, verticesLength - 4);
        world[verticesLength - 2] = world[0];
        world[verticesLength - 1] = world[1];
    } else {
        --curveCount;
        verticesLength -= 4;
        world = Scratch(c->world, c->worldCapacity, verticesLength);
        if (world == nullptr) return nullptr;
        PathVertices(path, target, skeletonSpace, 2, verticesLength, world, 0);
    }
    float* curves = Scratch(c->curves, c->curvesCapacity, curveCount);
    if (curves == nullptr) return nullptr;
    // Each curve's length by forward differencing over four steps.
    float pathLength = 0;
    float x1 = world[0], y1 = world[1];
    for (int i = 0, w = 2; i < curveCount; ++i, w += 6) {
        const float cx1 = world[w], cy1 = world[w + 1], cx2 = world[w + 2], cy2 = world[w + 3];
        const float x2 = world[w + 4], y2 = world[w + 5];
        const float tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f, tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
        const float dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
        float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
        float dfx = (cx1 - x1) * 0.75f + tmpx + dddfx * 0.16666667f;
        float dfy = (cy1 - y1) * 0.75f + tmpy + dddfy * 0.16666667f;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx, dfy += ddfy;
        ddfx += dddfx, ddfy += dddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx, dfy += ddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        dfx += ddfx + dddfx, dfy += ddfy + dddfy;
        pathLength += std::sqrt(dfx * dfx + dfy * dfy);
        curves[i] = pathLength;
        x1 = x2, y1 = y2;
    }
    ToLengths(pathLength);
    float* segments = c->segments;
    float curveLength = 0;
    float cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    for (int i = 0, o = 0; i < spacesCount; ++i, o += 3) {
        const float space = spaces[i];
        position += space;
        float p = position;
        if (closed) {
            p = AroundClosed(p, pathLength);
        } else if (p < 0) {
            BeforePosition(p, world, out + o);
            continue;
        } else if (p > pathLength) {
            AfterPosition(p - pathLength, world + verticesLength - 4, out + o);
            continue;
        }
        const int curve = FirstAtLeast(curves, curveCount, p);
        p = Portion(curves, curve, p);
        if (curve != prevCurve) {
            // The curve's length in ten steps.
            prevCurve = curve;
            const int ii = curve * 6;
            x1 = world[ii], y1 = world[ii + 1], cx1 = world[ii + 2], cy1 = world[ii + 3];
            cx2 = world[ii + 4], cy2 = world[ii + 5], x2 = world[ii + 6], y2 = world[ii + 7];
            const float tmpx = (x1 - cx1 * 2 + cx2) * 0.03f, tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
            const float dddfx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006f, dddfy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
            float ddfx = tmpx * 2 + dddfx, ddfy = tmpy * 2 + dddfy;
            float dfx = (cx1 - x1) * 0.3f + tmpx + dddfx * 0.16666667f;
            float dfy = (cy1 - y1) * 0.3f + tmpy + dddfy * 0.16666667f;
            curveLength = std::sqrt(dfx * dfx + dfy * dfy);
            segments[0] = curveLength;
            for (int k = 1; k < 8; ++k) {
                dfx += ddfx, dfy += ddfy;
                ddfx += dddfx, ddfy += dddfy;
                curveLength += std::sqrt(dfx * dfx + dfy * dfy);
                segments[k] = curveLength;
            }
            dfx += ddfx, dfy += ddfy;
            curveLength += std::sqrt(dfx * dfx + dfy * dfy);
            segments[8] = curveLength;
            dfx += ddfx + dddfx, dfy += ddfy + dddfy;
            curveLength += std::sqrt(dfx * dfx + dfy * dfy);
            segments[9] = curveLength;
        }
        // Equal steps of length along the curve, not of its parameter.
        p *= curveLength;
        const int segment = FirstAtLeast(segments, 10, p);
        p = float(segment) + Portion(segments, segment, p);
        CurvePosition(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out + o, tangents || (i > 0 && space == 0));
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

void spSkeleton_updateCache(spSkeleton* s)
{
    if (s == nullptr) return;
    s->updateCacheCount = 0;
    s->updateCacheResetCount = 0;
    for (int i = 0; i < s->bonesCount; ++i) {
        spBone* bone = s->bones[i];
        bone->sorted = bone->data->skinRequired;
        bone->active = !bone->sorted;
    }
    if (s->skin != nullptr) {
        // A listed bone needs its parents posed too.
        for (int i = 0; i < s->skin->bonesCount; ++i) {
            const spBoneData* d = s->skin->bones[i];
            if (d == nullptr || d->index < 0 || d->index >= s->bonesCount) continue;
            for (spBone* bone = s->bones[d->index]; bone != nullptr; bone = bone->parent) {
                bone->sorted = 0;
                bone->active = 1;
            }
        }
    }
    Sorter sorter{s, SP_ARRAY(spBone*, s->bonesCount)};
    if (s->bonesCount > 0 && sorter.stack == nullptr) sorter.ok = false;
    const int total = s->ikConstraintsCount + s->transformConstraintsCount + s->pathConstraintsCount;
    Pending* pending = SP_ARRAY(Pending, total);
    if (total > 0 && pending == nullptr) sorter.ok = false;
    int n = 0;
    for (int i = 0; pending != nullptr && i < s->ikConstraintsCount; ++i)
        pending[n++] = {s->ikConstraints[i]->data->order, 0, i};
    for (int i = 0; pending != nullptr && i < s->transformConstraintsCount; ++i)
        pending[n++] = {s->transformConstraints[i]->data->order, 1, i};
    for (int i = 0; pending != nullptr && i < s->pathConstraintsCount; ++i)
        pending[n++] = {s->pathConstraints[i]->data->order, 2, i};
    std::stable_sort(pending, pending + n, [](const Pending& a, const Pending& b) { return a.order < b.order; });
    for (int i = 0; sorter.ok && i < n; ++i) {
        if (pending[i].kind == 0)
            sorter.SortIk(s->ikConstraints[pending[i].index]);
        else if (pending[i].kind == 1)
            sorter.SortTransform(s->transformConstraints[pending[i].index]);
        else
            sorter.SortPath(s->pathConstraints[pending[i].index]);
    }
    _spFree(pending);
    for (int i = 0; sorter.ok && i < s->bonesCount; ++i) sorter.SortBone(s->bones[i]);
    _spFree(sorter.stack);
    if (!sorter.ok) {
        // Out of memory: pose every active bone in data order, without constraints.
        s->updateCacheCount = 0;
        s->updateCacheResetCount = 0;
        if (s->updateCacheCapacity >= s->bonesCount)
            for (int i = 0; i < s->bonesCount; ++i)
                if (s->bones[i]->active) s->updateCache[s->updateCacheCount++] = {SP_UPDATE_BONE, s->bones[i]};
    }
}

void spSkeleton_updateWorldTransform(const spSkeleton* s)
{
    if (s == nullptr) return;
    for (int i = 0; i < s->updateCacheResetCount; ++i) {
        spBone* bone = s->updateCacheReset[i];
        bone->ax = bone->x, bone->ay = bone->y, bone->arotation = bone->rotation;
        bone->ascaleX = bone->scaleX, bone->ascaleY = bone->scaleY;
        bone->ashearX = bone->shearX, bone->ashearY = bone->shearY;
        bone->appliedValid = 1;
    }
    for (int i = 0; i < s->updateCacheCount; ++i) {
        const spUpdate& u = s->updateCache[i];
        switch (u.kind) {
        case SP_UPDATE_BONE: spBone_updateWorldTransform(static_cast<spBone*>(u.object)); break;
        case SP_UPDATE_IK: spIkConstraint_update(static_cast<spIkConstraint*>(u.object)); break;
        case SP_UPDATE_TRANSFORM: spTransformConstraint_update(static_cast<spTransformConstraint*>(u.object)); break;
        case SP_UPDATE_PATH: spPathConstraint_update(static_cast<spPathConstraint*>(u.object)); break;
        }
    }
}

// ---------------------------------------------------------------------------
// IK

void spIkConstraint_update(spIkConstraint* c)
{
    if (c == nullptr || c->target == nullptr) return;
    const spBone* target = c->target;
    if (c->bonesCount == 1)
        spIkConstraint_apply1(c->bones[0], target->worldX, target->worldY, c->compress, c->stretch, c->data->uniform,
                              c->mix);
    else if (c->bonesCount == 2)
        spIkConstraint_apply2(c->bones[0], c->bones[1], target->worldX, target->worldY, c->bendDirection, c->stretch,
                              c->softness, c->mix);
}

void spIkConstraint_apply1(spBone* bone, float targetX, float targetY, int compress, int stretch, int uniform,
                           float alpha)
{
    if (bone == nullptr) return;
    if (!bone->appliedValid) spBone_updateAppliedTransform(bone);
    const Frame p = ParentFrame(bone);
    // The target as seen from the bone's start, in the frame the bone is posed in.
    float tx, ty, frameRotation = 0;
    const spTransformMode mode = bone->data->transformMode;
    const float dx = targetX - bone->worldX, dy = targetY - bone->worldY;
    // The same in the skeleton's frame, in which the modes that drop the
    // parent's scale pose their bones.
    const SkeletonSpace space(bone->skeleton);
    const float vx = dx * space.isx, vy = dy * space.isy;
    if (mode == SP_TRANSFORMMODE_ONLYTRANSLATION) {
        tx = vx, ty = vy;
    } else if (mode == SP_TRANSFORMMODE_NOROTATIONORREFLECTION) {
        // The parent's frame turned back by its rotation (as the bone is
        // posed): rotation prx, x scale |q|, y scale |q| k.
        const float qa = p.a * space.isx, qc = p.c * space.isy, squared = qa * qa + qc * qc;
        if (squared <= 0.0001f) return;
        const float q = std::sqrt(squared);
        const float k = std::fabs((p.a * p.d - p.b * p.c) * space.isx * space.isy) / squared;
        frameRotation = std::atan2(qc, qa) * kRadDeg;
        const float cosine = qa / q, sine = qc / q;
        tx = (cosine * vx + sine * vy) / q;
        ty = (cosine * vy - sine * vx) / q;
        ty = k > 0 ? ty / k : 0;
    } else {
        const float d = p.a * p.d - p.b * p.c;
        if (d == 0) return;
        tx = (dx * p.d - dy * p.b) / d;
        ty = (dy * p.a - dx * p.c) / d;
    }
    float rotationIK = frameRotation + std::atan2(ty, tx) * kRadDeg - bone->ashearX - bone->arotation;
    if (bone->ascaleX < 0) rotationIK += 180;
    rotationIK = ShortestDegrees(rotationIK);
    float sx = bone->ascaleX, sy = bone->ascaleY;
    if (compress || stretch) {
        if (mode == SP_TRANSFORMMODE_NOSCALE || mode == SP_TRANSFORMMODE_NOSCALEORREFLECTION) tx = vx, ty = vy;
        const float b = bone->data->length * sx, dd = std::sqrt(tx * tx + ty * ty);
        if (((compress && dd < b) || (stretch && dd > b)) && b > 0.0001f) {
            const float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    spBone_updateWorldTransformWith(bone, bone->ax, bone->ay, bone->arotation + rotationIK * alpha, sx, sy,
                                    bone->ashearX, bone->ashearY);
}

void spIkConstraint_apply2(spBone* parent, spBone* child, float targetX, float targetY, int bendDir, int stretch,
                           float softness, float alpha)
{
    if (parent == nullptr || child == nullptr) return;
    if (alpha == 0) {
        spBone_updateWorldTransform(child);
        return;
    }
    if (!parent->appliedValid) spBone_updateAppliedTransform(parent);
    if (!child->appliedValid) spBone_updateAppliedTransform(child);
    const float px = parent->ax, py = parent->ay;
    float psx = parent->ascaleX, sx = psx, psy = parent->ascaleY, csx = child->ascaleX;
    int os1, os2, s2;
    if (psx < 0) {
        psx = -psx;
        os1 = 180;
        s2 = -1;
    } else {
        os1 = 0;
        s2 = 1;
    }
    if (psy < 0) {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0) {
        csx = -csx;
        os2 = 180;
    } else {
        os2 = 0;
    }
    // The child's start in the world; with a non-uniform parent scale its
    // y offset is left out, since the bend is solved in the parent's x.
    const float cx = child->ax;
    float cy, cwx, cwy;
    float a = parent->a, b = parent->b, c = parent->c, d = parent->d;
    const bool u = std::fabs(psx - psy) <= 0.0001f;
    if (!u) {
        cy = 0;
        cwx = a * cx + parent->worldX;
        cwy = c * cx + parent->worldY;
    } else {
        cy = child->ay;
        cwx = a * cx + b * cy + parent->worldX;
        cwy = c * cx + d * cy + parent->worldY;
    }
    // In the frame the parent is posed in.
    const Frame pp = ParentFrame(parent);
    a = pp.a, b = pp.b, c = pp.c, d = pp.d;
    const float det = a * d - b * c;
    if (det == 0) return;
    const float id = 1 / det;
    float x = cwx - pp.x, y = cwy - pp.y;
    const float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
    const float l1 = std::sqrt(dx * dx + dy * dy);
    float l2 = child->data->length * csx, a1, a2;
    if (l1 < 0.0001f) {
        // The child starts where the parent does: only the parent can turn.
        spIkConstraint_apply1(parent, targetX, targetY, 0, stretch, 0, alpha);
        spBone_updateWorldTransformWith(child, cx, cy, 0, child->ascaleX, child->ascaleY, child->ashearX,
                                        child->ashearY);
        return;
    }
    x = targetX - pp.x;
    y = targetY - pp.y;
    float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
    float dd = tx * tx + ty * ty;
    if (softness != 0) {
        // Near full reach the target is drawn in, so the chain straightens smoothly.
        softness *= psx * (csx + 1) / 2;
        const float td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0) {
            float p = std::min(1.0f, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }
    if (u) {
        // Law of cosines on the two lengths.
        l2 *= psx;
        // A child of no length is a point at the elbow: the parent points at
        // the target (stretched to reach it where it may) and the child lies
        // straight along it.
        const float twice = 2 * l1 * l2;
        float cosine = twice != 0 ? (dd - l1 * l1 - l2 * l2) / twice : (dd > l1 * l1 ? 2.0f : 1.0f);
        if (cosine < -1) {
            cosine = -1;
        } else if (!(cosine <= 1)) {
            cosine = 1;
            if (stretch && l1 + l2 > 0) sx *= (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
        }
        a2 = std::acos(cosine) * float(bendDir);
        a = l1 + l2 * cosine;
        b = l2 * std::sin(a2);
        a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
    } else {
        // The child's tip runs on an ellipse (the parent's two scales): the
        // nearest point of it to the target on the bend's side.
        a = psx * l2;
        b = psy * l2;
        const float aa = a * a, bb = b * b, ta = std::atan2(ty, tx);
        c = bb * l1 * l1 + aa * dd - aa * bb;
        const float c1 = -2 * bb * l1, c2 = bb - aa;
        d = c1 * c1 - 4 * c2 * c;
        bool solved = false;
        // A parent squashed flat in y leaves the tip a segment, found below.
        if (d >= 0 && c2 != 0 && psy != 0) {
            float q = std::sqrt(d);
            if (c1 < 0) q = -q;
            q = -(c1 + q) / 2;
            const float r0 = q / c2, r1 = q != 0 ? c / q : r0;
            const float r = std::fabs(r0) < std::fabs(r1) ? r0 : r1;
            if (r * r <= dd) {
                y = std::sqrt(dd - r * r) * float(bendDir);
                a1 = ta - std::atan2(y, r);
                a2 = std::atan2(y / psy, (r - l1) / psx);
                solved = true;
            }
        }
        if (!solved) {
            float minAngle = kPiRad, minX = l1 - a, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + a, maxDist = maxX * maxX, maxY = 0;
            c = aa != bb ? -a * l1 / (aa - bb) : 2;
            if (c >= -1 && c <= 1) {
                c = std::acos(c);
                x = a * std::cos(c) + l1;
                y = b * std::sin(c);
                d = x * x + y * y;
                if (d < minDist) minAngle = c, minDist = d, minX = x, minY = y;
                if (d > maxDist) maxAngle = c, maxDist = d, maxX = x, maxY = y;
            }
            if (dd <= (minDist + maxDist) / 2) {
                a1 = ta - std::atan2(minY * float(bendDir), minX);
                a2 = minAngle * float(bendDir);
            } else {
                a1 = ta - std::atan2(maxY * float(bendDir), maxX);
                a2 = maxAngle * float(bendDir);
            }
        }
    }
    const float os = std::atan2(cy, cx) * float(s2);
    float rotation = parent->arotation;
    a1 = WrapDegrees((a1 - os) * kRadDeg + float(os1) - rotation);
    spBone_updateWorldTransformWith(parent, px, py, rotation + a1 * alpha, sx, parent->ascaleY, 0, 0);
    rotation = child->arotation;
    a2 = WrapDegrees(((a2 + os) * kRadDeg - child->ashearX) * float(s2) + float(os2) - rotation);
    spBone_updateWorldTransformWith(child, cx, cy, rotation + a2 * alpha, child->ascaleX, child->ascaleY,
                                    child->ashearX, child->ashearY);
}

// ---------------------------------------------------------------------------
// Transform

void spTransformConstraint_update(spTransformConstraint* c)
{
    if (c == nullptr || c->target == nullptr) return;
    if (c->data->local)
        TransformLocal(c, c->data->relative != 0);
    else
        TransformWorld(c, c->data->relative != 0);
}

// ---------------------------------------------------------------------------
// Path

void spPathConstraint_update(spPathConstraint* c)
{
    if (c == nullptr || c->target == nullptr) return;
    const spAttachment* attachment = c->target->attachment;
    if (attachment == nullptr || attachment->type != SP_ATTACHMENT_PATH) return;
    auto* path = reinterpret_cast<spPathAttachment*>(const_cast<spAttachment*>(attachment));
    const float rotateMix = c->rotateMix, translateMix = c->translateMix;
    const bool translate = translateMix > 0, rotate = rotateMix > 0;
    if (!translate && !rotate) return;
    const spPathConstraintData* data = c->data;
    const bool lengthSpacing = data->spacingMode == SP_SPACING_MODE_LENGTH;
    const bool tangents = data->rotateMode == SP_ROTATE_MODE_TANGENT;
    const bool scale = data->rotateMode == SP_ROTATE_MODE_CHAIN_SCALE;
    const int boneCount = c->bonesCount, spacesCount = tangents ? boneCount : boneCount + 1;
    if (boneCount <= 0) return;
    float* spaces = Scratch(c->spaces, c->spacesCapacity, spacesCount);
    float* lengths = scale ? Scratch(c->lengths, c->lengthsCapacity, boneCount) : nullptr;
    if (spaces == nullptr || (scale && lengths == nullptr)) return;
    spBone** bones = c->bones;
    const float spacing = c->spacing;
    const SkeletonSpace space(c->target->bone->skeleton);
    spaces[0] = 0;
    for (int i = 0, n = spacesCount - 1; i < n;) {
        const spBone* bone = bones[i];
        const float setupLength = bone->data->length;
        // The bone's length as posed, in the skeleton's frame.
        float length = 0;
        if (setupLength >= kEpsilon && (scale || lengthSpacing)) {
            const float x = setupLength * bone->a * space.isx, y = setupLength * bone->c * space.isy;
            length = std::sqrt(x * x + y * y);
        }
        if (scale) lengths[i] = length;
        // Length spacing follows the bones' lengths as posed; fixed and
        // percent spacing are as given, whatever turns and scales the bones.
        if (!lengthSpacing)
            spaces[++i] = spacing;
        else if (setupLength < kEpsilon)
            spaces[++i] = 0;
        else
            spaces[++i] = (setupLength + spacing) * length / setupLength;
    }
    const float* positions = PathPositions(c, path, space, spacesCount, tangents,
                                           data->positionMode == SP_POSITION_MODE_PERCENT,
                                           data->spacingMode == SP_SPACING_MODE_PERCENT);
    if (positions == nullptr) return;
    float boneX = positions[0], boneY = positions[1], offsetRotation = data->offsetRotation;
    bool tip;
    if (offsetRotation == 0) {
        tip = data->rotateMode == SP_ROTATE_MODE_CHAIN;
    } else {
        tip = false;
        const Frame p = space.Of(c->target->bone);
        offsetRotation *= p.a * p.d - p.b * p.c > 0 ? kDegRad : -kDegRad;
    }
    for (int i = 0, p = 3; i < boneCount; ++i, p += 3) {
        spBone* bone = bones[i];
        space.Enter(bone);
        bone->worldX += (boneX - bone->worldX) * translateMix;
        bone->worldY += (boneY - bone->worldY) * translateMix;
        const float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale) {
            const float length = lengths[i];
            if (length != 0) {
                const float s = (std::sqrt(dx * dx + dy * dy) / length - 1) * rotateMix + 1;
                bone->a *= s;
                bone->c *= s;
            }
        }
        boneX = x;
        boneY = y;
        if (rotate) {
            const float a = bone->a, cc = bone->c;
            float r;
            if (tangents)
                r = positions[p - 1];
            else if (spaces[i + 1] == 0)
                r = positions[p + 2];
            else
                r = std::atan2(dy, dx);
            r -= std::atan2(cc, a);
            if (tip) {
                // The chain's last bone: its tip, not the next space, decides where the next starts.
                const float cosine = std::cos(r), sine = std::sin(r);
                const float length = bone->data->length;
                boneX += (length * (cosine * a - sine * cc) - dx) * rotateMix;
                boneY += (length * (sine * a + cosine * cc) - dy) * rotateMix;
            } else {
                r += offsetRotation;
            }
            Turn(bone, WrapRadians(r) * rotateMix);
        }
        space.Leave(bone);
        bone->appliedValid = 0;
    }
}
