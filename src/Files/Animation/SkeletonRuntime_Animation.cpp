// Timelines, animations and the animation state.
//
// Mixing: everything that any track's entries key (bones, slots,
// constraints, the draw order) starts each apply from the setup pose. On the
// lowest track that has an entry, each entry adds its keyed change from the
// setup pose times its weight (the newest entry mix/duration, each older one
// what is left), so a crossfade is linear between the two poses. Higher
// tracks blend towards their keyed values over the pose below them by their
// weight. Attachment, colour, draw-order keys, the constraints' switches
// (bend direction, compress, stretch) and events come from the newest entry
// of a track only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonRuntime_Internal.h"

using namespace skeleton_runtime;

namespace skeleton_runtime {

void Timeline_dispose(spTimeline* t)
{
    if (t == nullptr) return;
    if (t->names != nullptr)
        for (int i = 0; i < t->keysCount; ++i) _spFree(t->names[i]);
    if (t->events != nullptr)
        for (int i = 0; i < t->keysCount; ++i)
            if (t->events[i] != nullptr) {
                _spFree(t->events[i]->stringValue);
                _spFree(t->events[i]);
            }
    if (t->deforms != nullptr)
        for (int i = 0; i < t->keysCount; ++i) _spFree(t->deforms[i].values);
    if (t->drawOrders != nullptr)
        for (int i = 0; i < t->keysCount; ++i) _spFree(t->drawOrders[i].moves);
    _spFree(t->deforms);
    _spFree(t->drawOrders);
    _spFree(t->names);
    _spFree(t->events);
    _spFree(t->keys);
    _spFree(t->curves);
    _spFree(t);
}

float CurvePercent(const Curve& c, float percent)
{
    if (c.type == CURVE_LINEAR) return percent;
    if (c.type == CURVE_STEPPED) return 0;
    // Solve x(t) = percent on the cubic by bisection (x grows with t since
    // both control x lie in 0..1), then take y(t).
    float lo = 0, hi = 1, t = percent;
    for (int i = 0; i < 14; ++i) {
        t = (lo + hi) * 0.5f;
        const float u = 1 - t;
        const float x = 3 * u * u * t * c.cx1 + 3 * u * t * t * c.cx2 + t * t * t;
        if (x < percent)
            lo = t;
        else
            hi = t;
    }
    const float u = 1 - t;
    return 3 * u * u * t * c.cy1 + 3 * u * t * t * c.cy2 + t * t * t;
}

}  // namespace skeleton_runtime

namespace {

enum class Blend { Add, Replace };

// The last key at or before time, -1 before the first.
int KeyAt(const spTimeline* t, float time)
{
    const int stride = 1 + t->valuesPerKey;
    int lo = 0, hi = t->keysCount;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (t->keys[mid * stride] <= time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

// The timeline's values at time (valuesPerKey of them, at most 8); false
// before the first key.
bool Sample(const spTimeline* t, float time, float* out)
{
    if (t->keysCount == 0) return false;
    const int stride = 1 + t->valuesPerKey;
    int k = KeyAt(t, time);
    if (k < 0) return false;
    const float* a = t->keys + k * stride;
    if (k + 1 >= t->keysCount || t->curves[k].type == CURVE_STEPPED) {
        std::memcpy(out, a + 1, sizeof(float) * size_t(t->valuesPerKey));
        return true;
    }
    const float* b = a + stride;
    const float span = b[0] - a[0];
    const float percent = CurvePercent(t->curves[k], span > 0 ? (time - a[0]) / span : 1);
    for (int i = 1; i <= t->valuesPerKey; ++i) {
        float delta = b[i] - a[i];
        // Angles take the short way round.
        if (t->kind == TIMELINE_ROTATE) delta -= std::floor(delta / 360 + 0.5f) * 360;
        out[i - 1] = a[i] + delta * percent;
    }
    return true;
}

float Wrap180(float degrees) { return degrees - std::floor(degrees / 360 + 0.5f) * 360; }

// Moves value towards its keyed target: by the target's change from setup
// times alpha over setup (Add), or by alpha of the way from where it is (Replace).
void MixTowards(float& value, float setup, float target, float alpha, Blend blend)
{
    if (blend == Blend::Add)
        value += (target - setup) * alpha;
    else
        value += (target - value) * alpha;
}

// The deform key's change at float v of the deform.
float DeformAt(const DeformKey& key, int v)
{
    const int i = v - key.offset;
    return i >= 0 && i < key.count ? key.values[i] : 0;
}

void ApplyDeform(const spTimeline* t, spSkeleton* s, float time, float alpha, Blend blend)
{
    if (t->target < 0 || t->target >= s->slotsCount || t->attachment == nullptr) return;
    spSlot* slot = s->slots[t->target];
    const spAttachment* shown = slot->attachment;
    if (shown == nullptr || (shown->type != SP_ATTACHMENT_MESH && shown->type != SP_ATTACHMENT_LINKED_MESH &&
                             shown->type != SP_ATTACHMENT_BOUNDING_BOX && shown->type != SP_ATTACHMENT_PATH &&
                             shown->type != SP_ATTACHMENT_CLIPPING))
        return;
    if (reinterpret_cast<const spVertexAttachment*>(shown)->deformAttachment != t->attachment) return;
    const int k = KeyAt(t, time);
    if (k < 0) return;
    const spVertexAttachment* v = t->attachment;
    const int n = spVertexAttachment_deformLength(v);
    if (n <= 0) return;
    if (slot->deformCapacity < n) {
        auto* grown = static_cast<float*>(_spRealloc(slot->deform, sizeof(float) * size_t(n)));
        if (grown == nullptr) return;
        slot->deform = grown;
        slot->deformCapacity = n;
    }
    float* deform = slot->deform;
    // Unweighted deforms are positions (setup vertices plus change); weighted ones offsets.
    const float* setup = v->bones == nullptr ? v->vertices : nullptr;
    if (slot->deformCount != n) {
        for (int i = 0; i < n; ++i) deform[i] = setup != nullptr ? setup[i] : 0;
        slot->deformCount = n;
    }
    const DeformKey& a = t->deforms[k];
    float percent = 0;
    const DeformKey* b = nullptr;
    if (k + 1 < t->keysCount && t->curves[k].type != CURVE_STEPPED) {
        const float start = t->keys[k], span = t->keys[k + 1] - start;
        percent = CurvePercent(t->curves[k], span > 0 ? (time - start) / span : 1);
        b = &t->deforms[k + 1];
    }
    for (int i = 0; i < n; ++i) {
        float change = DeformAt(a, i);
        if (b != nullptr) change += (DeformAt(*b, i) - change) * percent;
        const float base = setup != nullptr ? setup[i] : 0;
        MixTowards(deform[i], base, base + change, alpha, blend);
    }
}

// The draw order of a key: moved slots in their new places, the others in
// setup order in the places left.
void ApplyDrawOrder(const spTimeline* t, spSkeleton* s, float time)
{
    const int k = KeyAt(t, time);
    if (k < 0) return;
    const DrawOrderKey& key = t->drawOrders[k];
    const int n = s->slotsCount;
    int* moved = s->scratch;
    if (n == 0 || moved == nullptr) return;
    for (int i = 0; i < n; ++i) s->drawOrder[i] = nullptr, moved[i] = 0;
    for (int m = 0; m < key.count; ++m) {
        const int slot = key.moves[2 * m], place = key.moves[2 * m + 1];
        // The reader checked both; an order read for other data is passed over.
        if (slot < 0 || slot >= n || place < 0 || place >= n || s->drawOrder[place] != nullptr) continue;
        s->drawOrder[place] = s->slots[slot];
        moved[slot] = 1;
    }
    for (int i = 0, next = 0; i < n; ++i) {
        if (moved[i]) continue;
        while (next < n && s->drawOrder[next] != nullptr) ++next;
        if (next == n) break;
        s->drawOrder[next] = s->slots[i];
    }
}

void ApplyTimeline(const spTimeline* t, spSkeleton* s, float time, float alpha, Blend blend, bool newest)
{
    float v[8];
    switch (t->kind) {
    case TIMELINE_ROTATE:
    case TIMELINE_TRANSLATE:
    case TIMELINE_SCALE:
    case TIMELINE_SHEAR: {
        if (t->target < 0 || t->target >= s->bonesCount || !Sample(t, time, v)) return;
        spBone* bone = s->bones[t->target];
        const spBoneData* d = bone->data;
        if (t->kind == TIMELINE_ROTATE) {
            if (blend == Blend::Add)
                bone->rotation += v[0] * alpha;
            else
                bone->rotation += Wrap180(d->rotation + v[0] - bone->rotation) * alpha;
            return;
        }
        float* x = t->kind == TIMELINE_TRANSLATE ? &bone->x : t->kind == TIMELINE_SCALE ? &bone->scaleX : &bone->shearX;
        float* y = t->kind == TIMELINE_TRANSLATE ? &bone->y : t->kind == TIMELINE_SCALE ? &bone->scaleY : &bone->shearY;
        const float sx = t->kind == TIMELINE_TRANSLATE ? d->x : t->kind == TIMELINE_SCALE ? d->scaleX : d->shearX;
        const float sy = t->kind == TIMELINE_TRANSLATE ? d->y : t->kind == TIMELINE_SCALE ? d->scaleY : d->shearY;
        // Scale keys multiply the setup scale; the others add to the setup value.
        const float tx = t->kind == TIMELINE_SCALE ? sx * v[0] : sx + v[0];
        const float ty = t->kind == TIMELINE_SCALE ? sy * v[1] : sy + v[1];
        MixTowards(*x, sx, tx, alpha, blend);
        MixTowards(*y, sy, ty, alpha, blend);
        return;
    }
    case TIMELINE_ATTACHMENT: {
        if (!newest || t->target < 0 || t->target >= s->slotsCount) return;
        const int k = KeyAt(t, time);
        if (k < 0) return;
        const char* name = t->names[k];
        spSlot_setAttachment(s->slots[t->target],
                             name != nullptr ? spSkeleton_getAttachmentForSlotIndex(s, t->target, name) : nullptr);
        return;
    }
    case TIMELINE_COLOR:
    case TIMELINE_TWO_COLOR: {
        if (!newest || t->target < 0 || t->target >= s->slotsCount || !Sample(t, time, v)) return;
        spSlot* slot = s->slots[t->target];
        float* light[4] = {&slot->color.r, &slot->color.g, &slot->color.b, &slot->color.a};
        for (int i = 0; i < 4; ++i) *light[i] = alpha >= 1 ? v[i] : *light[i] + (v[i] - *light[i]) * alpha;
        if (t->kind == TIMELINE_TWO_COLOR && slot->darkColor != nullptr) {
            float* dark[3] = {&slot->darkColor->r, &slot->darkColor->g, &slot->darkColor->b};
            for (int i = 0; i < 3; ++i) *dark[i] = alpha >= 1 ? v[4 + i] : *dark[i] + (v[4 + i] - *dark[i]) * alpha;
        }
        return;
    }
    case TIMELINE_DEFORM: ApplyDeform(t, s, time, alpha, blend); return;
    case TIMELINE_IK: {
        if (t->target < 0 || t->target >= s->ikConstraintsCount || !Sample(t, time, v)) return;
        spIkConstraint* c = s->ikConstraints[t->target];
        const spIkConstraintData* d = c->data;
        MixTowards(c->mix, d->mix, v[0], alpha, blend);
        MixTowards(c->softness, d->softness, v[1], alpha, blend);
        if (newest) {
            // Switches hold from their key to the next.
            const float* key = t->keys + KeyAt(t, time) * (1 + t->valuesPerKey);
            c->bendDirection = key[3] < 0 ? -1 : 1;
            c->compress = key[4] != 0;
            c->stretch = key[5] != 0;
        }
        return;
    }
    case TIMELINE_TRANSFORM: {
        if (t->target < 0 || t->target >= s->transformConstraintsCount || !Sample(t, time, v)) return;
        spTransformConstraint* c = s->transformConstraints[t->target];
        const spTransformConstraintData* d = c->data;
        MixTowards(c->rotateMix, d->rotateMix, v[0], alpha, blend);
        MixTowards(c->translateMix, d->translateMix, v[1], alpha, blend);
        MixTowards(c->scaleMix, d->scaleMix, v[2], alpha, blend);
        MixTowards(c->shearMix, d->shearMix, v[3], alpha, blend);
        return;
    }
    case TIMELINE_PATH_POSITION:
    case TIMELINE_PATH_SPACING:
    case TIMELINE_PATH_MIX: {
        if (t->target < 0 || t->target >= s->pathConstraintsCount || !Sample(t, time, v)) return;
        spPathConstraint* c = s->pathConstraints[t->target];
        const spPathConstraintData* d = c->data;
        if (t->kind == TIMELINE_PATH_POSITION) {
            MixTowards(c->position, d->position, v[0], alpha, blend);
        } else if (t->kind == TIMELINE_PATH_SPACING) {
            MixTowards(c->spacing, d->spacing, v[0], alpha, blend);
        } else {
            MixTowards(c->rotateMix, d->rotateMix, v[0], alpha, blend);
            MixTowards(c->translateMix, d->translateMix, v[1], alpha, blend);
        }
        return;
    }
    case TIMELINE_DRAW_ORDER:
        if (newest) ApplyDrawOrder(t, s, time);
        return;
    case TIMELINE_EVENT: return;
    }
}

// Puts what the animation keys back to the setup pose.
void ResetKeyed(const spAnimation* a, spSkeleton* s)
{
    for (int i = 0; i < a->timelinesCount; ++i) {
        const spTimeline* t = a->timelines[i];
        const int target = t->target;
        switch (t->kind) {
        case TIMELINE_ROTATE:
        case TIMELINE_TRANSLATE:
        case TIMELINE_SCALE:
        case TIMELINE_SHEAR: {
            if (target < 0 || target >= s->bonesCount) break;
            spBone* bone = s->bones[target];
            const spBoneData* d = bone->data;
            if (t->kind == TIMELINE_ROTATE)
                bone->rotation = d->rotation;
            else if (t->kind == TIMELINE_TRANSLATE)
                bone->x = d->x, bone->y = d->y;
            else if (t->kind == TIMELINE_SCALE)
                bone->scaleX = d->scaleX, bone->scaleY = d->scaleY;
            else
                bone->shearX = d->shearX, bone->shearY = d->shearY;
            break;
        }
        case TIMELINE_COLOR:
        case TIMELINE_TWO_COLOR:
            if (target < 0 || target >= s->slotsCount) break;
            s->slots[target]->color = s->slots[target]->data->color;
            if (s->slots[target]->darkColor != nullptr && s->slots[target]->data->darkColor != nullptr)
                *s->slots[target]->darkColor = *s->slots[target]->data->darkColor;
            break;
        case TIMELINE_DEFORM:
            if (target >= 0 && target < s->slotsCount) s->slots[target]->deformCount = 0;
            break;
        case TIMELINE_IK:
            if (target >= 0 && target < s->ikConstraintsCount) {
                spIkConstraint* c = s->ikConstraints[target];
                c->mix = c->data->mix, c->softness = c->data->softness;
                c->bendDirection = c->data->bendDirection;
                c->compress = c->data->compress, c->stretch = c->data->stretch;
            }
            break;
        case TIMELINE_TRANSFORM:
            if (target >= 0 && target < s->transformConstraintsCount) {
                spTransformConstraint* c = s->transformConstraints[target];
                c->rotateMix = c->data->rotateMix, c->translateMix = c->data->translateMix;
                c->scaleMix = c->data->scaleMix, c->shearMix = c->data->shearMix;
            }
            break;
        case TIMELINE_PATH_POSITION:
        case TIMELINE_PATH_SPACING:
        case TIMELINE_PATH_MIX:
            if (target >= 0 && target < s->pathConstraintsCount) {
                spPathConstraint* c = s->pathConstraints[target];
                if (t->kind == TIMELINE_PATH_POSITION)
                    c->position = c->data->position;
                else if (t->kind == TIMELINE_PATH_SPACING)
                    c->spacing = c->data->spacing;
                else
                    c->rotateMix = c->data->rotateMix, c->translateMix = c->data->translateMix;
            }
            break;
        case TIMELINE_DRAW_ORDER:
            for (int k = 0; k < s->slotsCount; ++k) s->drawOrder[k] = s->slots[k];
            break;
        case TIMELINE_ATTACHMENT:
        case TIMELINE_EVENT: break;
        }
    }
}

// A time within an animation: wrapped into [0, duration) when looping, in
// either direction (a track played backwards runs below 0), else held
// between the start and the end.
float AnimationTime(double time, float duration, bool loop)
{
    if (loop && duration > 0) {
        double wrapped = std::fmod(time, double(duration));
        if (wrapped < 0) wrapped += duration;
        // A time that rounds to the loop point is the loop's start.
        const float within = float(wrapped);
        return within < duration ? within : 0;
    }
    return float(std::clamp(time, 0.0, double(std::max(duration, 0.0f))));
}

float AnimationTime(const spTrackEntry* e, double trackTime)
{
    return AnimationTime(trackTime, e->animation->duration, e->loop != 0);
}

void Notify(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event)
{
    if (entry->listener != nullptr) entry->listener(state, type, entry, event);
    if (state->listener != nullptr) state->listener(state, type, entry, event);
}

// The event keys and loop ends a track passed from last to now, in the order
// it passed them: going forward over (last, now], each cycle of a loop in
// turn with its keys and then its end; going back over [now, last), cycles
// and keys the other way, each cycle's start passed last. A point fires once
// whenever it is reached going either way, wherever the track time lies, so
// a loop played back past its start and then forward again passes the same
// keys as anywhere else. At the first apply the track stands at its start:
// what lies at 0 fires then. A single play completes at its end, going
// forward only.
void FireEvents(spAnimationState* state, spTrackEntry* e, double last, double now, bool first)
{
    const spAnimation* a = e->animation;
    const float duration = a->duration;
    const spTimeline* events = nullptr;
    for (int i = 0; i < a->timelinesCount && events == nullptr; ++i)
        if (a->timelines[i]->kind == TIMELINE_EVENT) events = a->timelines[i];
    const int keys = events != nullptr ? events->keysCount : 0;
    const bool forward = now >= last;
    // Keys at the point the track left are passed when it starts there.
    const auto keyPassed = [&](double t) {
        const bool atStart = first && t == last;
        return forward ? (t > last || atStart) && t <= now : t >= now && (t < last || atStart);
    };
    const auto fireKey = [&](double base, int k) {
        if (keyPassed(base + events->keys[k])) Notify(state, SP_ANIMATION_EVENT, e, events->events[k]);
    };
    if (!e->loop || !(duration > 0)) {
        for (int n = 0; n < keys; ++n) fireKey(0, forward ? n : keys - 1 - n);
        if (forward && keyPassed(duration)) Notify(state, SP_ANIMATION_COMPLETE, e, nullptr);
        return;
    }
    // Every cycle passed, in turn. Only a step that would raise more than
    // kMostNotices events and completions (the loop of an animation far
    // shorter than a frame) skips the cycles it passed first, so that one
    // apply stays bounded.
    constexpr double kMostNotices = 1 << 16;
    const double mostCycles = std::max(1.0, std::floor(kMostNotices / (1.0 + keys)));
    // The cycles that can hold a point passed, from the one last lies in to
    // the one now lies in. Going back, the cycle before now's also counts:
    // when now lies on a loop point, that cycle's end lies at now.
    const double from = std::floor(last / duration), to = std::floor(now / duration) - (forward ? 0 : 1);
    const double span = std::fabs(to - from);
    if (!(span >= 0)) return;
    // Counted in an integer: past 2^53 cycles a double cycle number no
    // longer changes when one is added.
    const int64_t cycles = int64_t(std::min(span, mostCycles - 1)) + 1;
    const double step = forward ? 1.0 : -1.0;
    const double firstCycle = to - step * double(cycles - 1);
    for (int64_t n = 0; n < cycles; ++n) {
        const double base = (firstCycle + step * double(n)) * duration;
        for (int k = 0; k < keys; ++k) fireKey(base, forward ? k : keys - 1 - k);
        // The loop point this cycle passes last: its end going forward, its start going back.
        const double loopPoint = forward ? base + duration : base;
        if (forward ? loopPoint > last && loopPoint <= now : loopPoint >= now && loopPoint < last)
            Notify(state, SP_ANIMATION_COMPLETE, e, nullptr);
    }
}

void DisposeEntry(spAnimationState* state, spTrackEntry* e)
{
    while (e != nullptr) {
        spTrackEntry* from = e->mixingFrom;
        Notify(state, SP_ANIMATION_DISPOSE, e, nullptr);
        _spFree(e);
        e = from;
    }
}

// The animation with no timelines that empty entries play; shared, never freed.
spAnimation* EmptyAnimation(spAnimationState*)
{
    static spAnimation empty = {const_cast<char*>("<empty>"), 0, 0, nullptr};
    return &empty;
}

bool ExpandTracks(spAnimationState* state, int index)
{
    if (index < state->tracksCount) return true;
    if (index >= 1024) return false;
    auto* tracks = static_cast<spTrackEntry**>(_spRealloc(state->tracks, sizeof(spTrackEntry*) * size_t(index + 1)));
    if (tracks == nullptr) return false;
    for (int i = state->tracksCount; i <= index; ++i) tracks[i] = nullptr;
    state->tracks = tracks;
    state->tracksCount = index + 1;
    return true;
}

spTrackEntry* NewEntry(spAnimationState* state, int trackIndex, spAnimation* animation, int loop, spTrackEntry* last)
{
    spTrackEntry* e = SP_NEW(spTrackEntry);
    if (e == nullptr) return nullptr;
    e->animation = animation;
    e->trackIndex = trackIndex;
    e->loop = loop;
    e->timeScale = 1;
    e->alpha = 1;
    e->mixDuration = last != nullptr ? spAnimationStateData_getMix(state->data, last->animation, animation) : 0;
    return e;
}

void SetCurrent(spAnimationState* state, int index, spTrackEntry* e)
{
    spTrackEntry* from = state->tracks[index];
    state->tracks[index] = e;
    if (from != nullptr) {
        Notify(state, SP_ANIMATION_INTERRUPT, from, nullptr);
        Notify(state, SP_ANIMATION_END, from, nullptr);
        if (e->mixDuration > 0) {
            e->mixingFrom = from;
        } else {
            DisposeEntry(state, from);
        }
    }
    Notify(state, SP_ANIMATION_START, e, nullptr);
}

void ResetChain(const spTrackEntry* e, spSkeleton* s)
{
    for (; e != nullptr; e = e->mixingFrom) ResetKeyed(e->animation, s);
}

// Applies the entry and the entries it fades from with weight alpha.
void ApplyEntry(const spTrackEntry* e, spSkeleton* s, float alpha, Blend blend, bool newest)
{
    float weight = alpha;
    if (e->mixingFrom != nullptr) {
        const float mix = e->mixDuration > 0 ? std::min(1.0f, e->mixTime / e->mixDuration) : 1;
        ApplyEntry(e->mixingFrom, s, alpha * (1 - mix), blend, false);
        weight = alpha * mix;
    }
    if (weight <= 0 && !newest) return;
    const float time = AnimationTime(e, e->trackTime);
    const spAnimation* a = e->animation;
    for (int i = 0; i < a->timelinesCount; ++i) ApplyTimeline(a->timelines[i], s, time, weight, blend, newest);
}

}  // namespace

void spAnimation_apply(const spAnimation* animation, spSkeleton* skeleton, float time, int loop)
{
    if (animation == nullptr || skeleton == nullptr) return;
    time = AnimationTime(double(time), animation->duration, loop != 0);
    ResetKeyed(animation, skeleton);
    for (int i = 0; i < animation->timelinesCount; ++i)
        ApplyTimeline(animation->timelines[i], skeleton, time, 1, Blend::Add, true);
}

// ---------------------------------------------------------------------------
// Mix durations

spAnimationStateData* spAnimationStateData_create(spSkeletonData* data)
{
    spAnimationStateData* d = SP_NEW(spAnimationStateData);
    if (d != nullptr) d->skeletonData = data;
    return d;
}

void spAnimationStateData_dispose(spAnimationStateData* d)
{
    if (d == nullptr) return;
    for (spMixEntry* m = d->mixes; m != nullptr;) {
        spMixEntry* next = m->next;
        _spFree(m);
        m = next;
    }
    _spFree(d);
}

void spAnimationStateData_setMix(spAnimationStateData* d, spAnimation* from, spAnimation* to, float duration)
{
    if (d == nullptr || from == nullptr || to == nullptr) return;
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    for (spMixEntry* m = d->mixes; m != nullptr; m = m->next)
        if (m->from == from && m->to == to) {
            m->duration = duration;
            return;
        }
    spMixEntry* m = SP_NEW(spMixEntry);
    if (m == nullptr) return;
    *m = {from, to, duration, d->mixes};
    d->mixes = m;
}

void spAnimationStateData_setMixByName(spAnimationStateData* d, const char* fromName, const char* toName,
                                       float duration)
{
    if (d == nullptr) return;
    spAnimation* from = spSkeletonData_findAnimation(d->skeletonData, fromName);
    spAnimation* to = spSkeletonData_findAnimation(d->skeletonData, toName);
    spAnimationStateData_setMix(d, from, to, duration);
}

float spAnimationStateData_getMix(const spAnimationStateData* d, const spAnimation* from, const spAnimation* to)
{
    if (d == nullptr) return 0;
    for (const spMixEntry* m = d->mixes; m != nullptr; m = m->next)
        if (m->from == from && m->to == to) return m->duration;
    return d->defaultMix;
}

// ---------------------------------------------------------------------------
// Animation state

spAnimationState* spAnimationState_create(spAnimationStateData* data)
{
    spAnimationState* s = SP_NEW(spAnimationState);
    if (s == nullptr) return nullptr;
    s->data = data;
    s->timeScale = 1;
    return s;
}

void spAnimationState_dispose(spAnimationState* state)
{
    if (state == nullptr) return;
    // No listener calls while the state goes.
    state->listener = nullptr;
    for (int i = 0; i < state->tracksCount; ++i) {
        for (spTrackEntry* e = state->tracks[i]; e != nullptr;) {
            spTrackEntry* from = e->mixingFrom;
            _spFree(e);
            e = from;
        }
    }
    _spFree(state->tracks);
    _spFree(state);
}

void spAnimationState_update(spAnimationState* state, double delta)
{
    if (state == nullptr || !std::isfinite(delta)) return;
    delta *= state->timeScale;
    for (int i = 0; i < state->tracksCount; ++i) {
        spTrackEntry* e = state->tracks[i];
        if (e == nullptr) continue;
        const double d = delta * e->timeScale;
        e->trackTime += d;
        // A fade ends one update after its entry fully took over, so that
        // one apply still puts what only the old entries keyed back to setup.
        for (spTrackEntry* to = e; to->mixingFrom != nullptr; to = to->mixingFrom) {
            spTrackEntry* from = to->mixingFrom;
            if (to->mixTime >= to->mixDuration) {
                to->mixingFrom = nullptr;
                DisposeEntry(state, from);
                break;
            }
            from->trackTime += d;
            // A fade runs on in time whichever way the tracks play.
            to->mixTime += float(std::fabs(d));
        }
        // An empty animation that has finished fading out leaves the track.
        if (e->animation->timelinesCount == 0 && e->mixingFrom == nullptr &&
            e->animation == EmptyAnimation(state)) {
            state->tracks[i] = nullptr;
            Notify(state, SP_ANIMATION_END, e, nullptr);
            DisposeEntry(state, e);
        }
    }
}

int spAnimationState_apply(spAnimationState* state, spSkeleton* skeleton)
{
    if (state == nullptr || skeleton == nullptr) return 0;
    // All that any track keys starts from setup, so that a higher track
    // blends over the setup pose where the tracks below key nothing.
    for (int i = 0; i < state->tracksCount; ++i) ResetChain(state->tracks[i], skeleton);
    bool applied = false;
    for (int i = 0; i < state->tracksCount; ++i) {
        spTrackEntry* e = state->tracks[i];
        if (e == nullptr) continue;
        const Blend blend = applied ? Blend::Replace : Blend::Add;
        ApplyEntry(e, skeleton, e->alpha, blend, true);
        applied = true;
        const bool first = e->applied == 0;
        const double last = first ? 0.0 : e->trackLast, now = e->trackTime;
        e->trackLast = now;
        e->applied = 1;
        if (first || now != last) FireEvents(state, e, last, now, first);
    }
    return applied ? 1 : 0;
}

void spAnimationState_clearTrack(spAnimationState* state, int trackIndex)
{
    if (state == nullptr || trackIndex < 0 || trackIndex >= state->tracksCount) return;
    spTrackEntry* e = state->tracks[trackIndex];
    if (e == nullptr) return;
    state->tracks[trackIndex] = nullptr;
    Notify(state, SP_ANIMATION_END, e, nullptr);
    DisposeEntry(state, e);
}

void spAnimationState_clearTracks(spAnimationState* state)
{
    if (state == nullptr) return;
    for (int i = 0; i < state->tracksCount; ++i) spAnimationState_clearTrack(state, i);
}

spTrackEntry* spAnimationState_setAnimation(spAnimationState* state, int trackIndex, spAnimation* animation,
                                            int loop)
{
    if (state == nullptr || animation == nullptr || trackIndex < 0 || !ExpandTracks(state, trackIndex))
        return nullptr;
    spTrackEntry* e = NewEntry(state, trackIndex, animation, loop, state->tracks[trackIndex]);
    if (e == nullptr) return nullptr;
    SetCurrent(state, trackIndex, e);
    return e;
}

spTrackEntry* spAnimationState_setAnimationByName(spAnimationState* state, int trackIndex, const char* name,
                                                  int loop)
{
    if (state == nullptr || state->data == nullptr) return nullptr;
    return spAnimationState_setAnimation(state, trackIndex,
                                         spSkeletonData_findAnimation(state->data->skeletonData, name), loop);
}

spTrackEntry* spAnimationState_setEmptyAnimation(spAnimationState* state, int trackIndex, float mixDuration)
{
    if (state == nullptr || trackIndex < 0 || !ExpandTracks(state, trackIndex)) return nullptr;
    spTrackEntry* e = NewEntry(state, trackIndex, EmptyAnimation(state), 0, nullptr);
    if (e == nullptr) return nullptr;
    e->mixDuration = std::isfinite(mixDuration) && mixDuration > 0 ? mixDuration : 0;
    SetCurrent(state, trackIndex, e);
    return e;
}

spTrackEntry* spAnimationState_getCurrent(const spAnimationState* state, int trackIndex)
{
    if (state == nullptr || trackIndex < 0 || trackIndex >= state->tracksCount) return nullptr;
    return state->tracks[trackIndex];
}

float spTrackEntry_getAnimationTime(const spTrackEntry* entry)
{
    return entry != nullptr ? AnimationTime(entry, entry->trackTime) : 0;
}
