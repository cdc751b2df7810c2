// Values of real and colour tracks: per channel a cache of points built from
// the keyframes and the curves they name, sampled by bisection; the integral
// of a channel; and the frame a sprite-frames track gives at a time.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"

namespace {

// A key is curve-driven when it embeds a curve or names a registered one.
bool IsPlain(const CCurveDrivenTrackKey* key)
{
    // The flag alone does not make a key curve-driven: with m_curveEmbedded set, a null
    // m_pEmbeddedCurve and m_curveIndex -1, the key still counts as plain and its stored value is
    // used. CurveOf repeats the same embedded test, so the two must change together.
    return !(key->m_curveEmbedded != 0 && key->m_pEmbeddedCurve != nullptr) && key->m_curveIndex == -1;
}

// The byte of a colour word a channel reads: 0 alpha (top byte), 1 red (low
// byte), 2 green, 3 blue; other channels read 0.
float ColourChannel(uint32_t colour, int channel)
{
    // For 0x80FF4020, channel 0 reads 0x80 (128 / 255, about 0.502), channel 1 reads 0x20, channel
    // 2 reads 0x40 and channel 3 reads 0xFF, which gives 1.0.
    switch (channel) {
    case 0: return static_cast<float>((colour >> 24) & 0xFF) / 255.0f;
    case 1: return static_cast<float>(colour & 0xFF) / 255.0f;
    case 2: return static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    case 3: return static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    default: return 0.0f;
    }
}

// Points are appended, not sorted, and getCachedChannelVal bisects on x, so callers must add them
// in rising x. When no memory is left the point is dropped and the rebuild goes on.
void AddPoint(CSequenceParameterTrack* track, int channel, float x, float value)
{
    if (CSequenceCachedPoint* point = track->AllocNewCachedPoint(channel)) {
        point->x = x;
        point->value = value;
    }
}

// A colour channel value as a byte: the value x 255 truncated, where results
// of 255 or more, negative results and NaN give 255.
uint32_t ColourByte(float value)
{
    const float scaled = value * 255.0f;
    // Written as a negated range test so that NaN, which fails both comparisons, also takes this
    // exit. A value of 0.5 gives 127.5 and so 127, while a scaled value between -1 and 0 passes
    // the test and becomes 0 below.
    if (!(scaled > -1.0f && scaled < 255.0f)) return 255u;
    return scaled < 0.0f ? 0u : static_cast<uint32_t>(scaled);
}

// Grows the channel arrays to hold count channels; new channels are marked
// -1 (made, not filled). False when memory ran out.
bool GrowChannels(CSequenceParameterTrack* t, int count)
{
    if (count <= t->m_numCachedChannels) return true;
    const size_t n = static_cast<size_t>(count);
    auto* counts = static_cast<int32_t*>(
        MemoryManager::ReAlloc(t->m_numCachedPoints, n * sizeof(int32_t), __FILE__, __LINE__, true));
    if (counts == nullptr) return false;
    // Each array is stored back as soon as it has grown, because the old block may have moved. If
    // a later allocation fails, the track still holds valid pointers, and m_numCachedChannels,
    // raised last, still describes the smaller size that all three arrays cover.
    t->m_numCachedPoints = counts;
    auto* capacities = static_cast<int32_t*>(
        MemoryManager::ReAlloc(t->m_maxCachedPoints, n * sizeof(int32_t), __FILE__, __LINE__, true));
    if (capacities == nullptr) return false;
    t->m_maxCachedPoints = capacities;
    auto* points = static_cast<CSequenceCachedPoint**>(
        MemoryManager::ReAlloc(t->m_cachedPoints, n * sizeof(CSequenceCachedPoint*), __FILE__, __LINE__, true));
    if (points == nullptr) return false;
    t->m_cachedPoints = points;
    for (int c = t->m_numCachedChannels; c < count; ++c) {
        t->m_numCachedPoints[c] = -1;
        t->m_maxCachedPoints[c] = 0;
        t->m_cachedPoints[c] = nullptr;
    }
    t->m_numCachedChannels = count;
    return true;
}

// The curve a curve key reads; null (after the console line) when its id
// names none.
CAnimCurve* CurveOf(const CCurveDrivenTrackKey* key)
{
    if (key->m_curveEmbedded != 0 && key->m_pEmbeddedCurve != nullptr) return key->m_pEmbeddedCurve;
    CAnimCurve* curve = g_AnimCurveManager.GetCurveFromID(key->m_curveIndex);
    if (curve == nullptr) dbg_csol->Output("Could not find anim curve.\n");
    return curve;
}

// The shared rebuild of real and colour channels. Colour holds end one frame
// earlier than real ones; real tracks take a keyframe's first key only when
// it is curve-driven.
template <typename K, bool kColour> void RebuildChannel(CSequenceParameterTrackOf<K>* track, int channel, float length)
{
    if (channel < 0 || !GrowChannels(track, channel + 1)) return;
    // Only the count is reset; the buffer and its capacity stay, so a rebuild of similar size
    // needs no new allocation.
    track->m_numCachedPoints[channel] = 0;
    const CKeyFrameStore<K*>* store = track->m_pKeyframeStore;
    if (store == nullptr) return;
    // The last stretched keyframe runs to one frame past the track length: with length 60 its hold
    // ends at 61.
    const float end = length + 1.0f;
    const float holdShift = kColour ? 1.0f : 0.0f;
    const int count = store->m_numKeyframes;
    for (int i = 0; i < count; ++i) {
        const Keyframe<K*>* keyframe = store->m_keyframes[i];
        const K* key = nullptr;
        // The key stored for this very channel is preferred. Failing that, a colour track falls
        // back to the first key, since one colour word serves all four channels, while a real
        // track does so only for a curve. A keyframe that yields no key adds no points, so its
        // neighbours' points decide the value there.
        if (keyframe->m_pChannels != nullptr) {
            const int at = keyframe->m_pChannels->FindPositionCheckKey(channel);
            if (at >= 0) key = keyframe->m_pChannels->m_elements[at].v;
        }
        if (key == nullptr) {
            key = keyframe->FirstKey();
            if (!kColour && key != nullptr && IsPlain(key)) key = nullptr;
        }
        if (key == nullptr) continue;

        const float time = keyframe->m_key;
        const bool last = i + 1 >= count;
        const float next = last ? 0.0f : store->m_keyframes[i + 1]->m_key;
        // A plain key becomes one point at its start and, if it lasts more than a frame, a second
        // point with the same value at the end of its hold. The second point keeps the value flat
        // when the track interpolates.
        if (IsPlain(key)) {
            float value;
            if constexpr (kColour)
                value = ColourChannel(key->m_colour, channel);
            else
                value = key->m_value;
            AddPoint(track, channel, time, value);
            if (keyframe->m_stretch && !last) {
                // With keyframes at 0 and 10, the hold ends at 10 on a real track and at 9 on a
                // colour track. On the real track two points then share x = 10, and sampling takes
                // the later one, so the new keyframe's value wins at that time. The colour track
                // blends from 9 to 10 when it interpolates.
                if (next > time + 1.0f) AddPoint(track, channel, next - holdShift, value);
            } else if (keyframe->m_stretch) {
                if (end - time > 1.0f) AddPoint(track, channel, end, value);
            } else if (keyframe->m_length > 1.0f) {
                // A keyframe at 10 with length 5 ends its hold at 15 on a real track and at 14 on
                // a colour track.
                AddPoint(track, channel, time + keyframe->m_length - holdShift, value);
            }
            continue;
        }

        // Spans are whole frames; truncating as a float keeps lengths from a
        // file that no int holds defined.
        float span = std::trunc(keyframe->m_length);
        if (keyframe->m_stretch && !last) {
            // If the next keyframe does not start later, the span stays at the keyframe's own
            // truncated length.
            if (next > time) span = std::trunc(next - time);
        } else if (keyframe->m_stretch) {
            if (end <= 0.0f) continue;
            span = std::trunc(end - time);
        }
        CAnimCurve* curve = CurveOf(key);
        if (curve == nullptr) continue;
        // Track channels beyond the curve's last one share that last one: channel 3 on a curve
        // with two channels reads curve channel 1. A curve without channels gives -1 here and adds
        // nothing. For colours the curve values are scaled by 1/255, so 255 on the curve matches a
        // full channel.
        const int curveChannel = std::min(channel, curve->m_numChannels - 1);
        if (curveChannel >= 0)
            curve->Evaluate(track, curveChannel, channel, time, span, kColour ? 1.0f / 255.0f : 1.0f);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The cache

CSequenceCachedPoint* CSequenceParameterTrack::AllocNewCachedPoint(int channel)
{
    // The channel arrays must be grown before the references below are taken, because growing can
    // move them. The returned pointer is good only until the next point is allocated on this
    // channel, which may move the buffer.
    if (channel < 0 || !GrowChannels(this, channel + 1)) return nullptr;
    int32_t& used = m_numCachedPoints[channel];
    if (used < 0) used = 0;
    int32_t& capacity = m_maxCachedPoints[channel];
    if (used >= capacity) {
        // Capacity doubles from 1 (1, 2, 4, 8), so a long run of added points causes few
        // reallocations. It is updated only after the allocation succeeds, so a failure leaves the
        // old buffer and its size in step.
        const int32_t grown = capacity > 0 ? capacity * 2 : 1;
        auto* points = static_cast<CSequenceCachedPoint*>(MemoryManager::ReAlloc(
            m_cachedPoints[channel], static_cast<size_t>(grown) * sizeof(CSequenceCachedPoint), __FILE__, __LINE__,
            true));
        if (points == nullptr) return nullptr;
        m_cachedPoints[channel] = points;
        capacity = grown;
    }
    CSequenceCachedPoint* point = &m_cachedPoints[channel][used++];
    point->x = 0.0f;
    point->value = 0.0f;
    return point;
}

// Rebuilds the cache when it is empty or its keyframes have changed, then samples it. Times
// outside the points take the nearest end's value; between points the result is either the earlier
// value or a straight-line blend. False means that no value was written to out.
bool CSequenceParameterTrack::getCachedChannelVal(int channel, float time, float length, float* out)
{
    if (out == nullptr || channel < 0) return false;
    // The bounds test comes first, since the count of a channel beyond the arrays must not be
    // read.
    bool regenerate = channel >= m_numCachedChannels || m_numCachedPoints[channel] <= 0;
    // Unchanged since the last check: one comparison.
    if (!regenerate && g_CurrSeqObjChangeIndex > m_dirtyCheckIndex) {
        m_dirtyCheckIndex = g_CurrSeqObjChangeIndex;
        regenerate = AreKeyframesDirty(m_changeIndex);
    }
    if (regenerate) {
        const int channels = std::max(channel + 1, m_numCachedChannels);
        // All channels already filled are rebuilt together, because they share one m_changeIndex:
        // refreshing only the requested one would make the others look current. Channels past the
        // arrays are made on the way, so a first request for channel 3 fills 0 to 2 as well.
        for (int c = 0; c < channels; ++c) {
            if (c < m_numCachedChannels && m_numCachedPoints[c] == -1) continue;
            UpdateCachedPoints(c, length);
        }
        const int changed = GetKeyframeChangeIndex();
        if (changed > m_changeIndex) m_changeIndex = changed;
    }
    if (channel >= m_numCachedChannels) return false;
    const int n = m_numCachedPoints[channel];
    if (n <= 0) return false;
    const CSequenceCachedPoint* points = m_cachedPoints[channel];
    if (time < points[0].x) {
        *out = points[0].value;
        return true;
    }
    if (time > points[n - 1].x) {
        *out = points[n - 1].value;
        return true;
    }
    // The last point at or before the time, by a bisection without branches
    // (the first point is at or before it).
    const CSequenceCachedPoint* at = points;
    // The point sought stays within the len points from at, and at[0].x stays at or before the
    // time. With five points len goes 5, 3, 2, 1. Among points with equal x the last one is
    // chosen.
    for (int len = n; len > 1;) {
        const int half = len / 2;
        at = at[half].x <= time ? at + half : at;
        len -= half;
    }
    const CSequenceCachedPoint& a = *at;
    // Between (10, 2) and (20, 4), time 15 gives f = 0.5 and the value 3; without interpolation it
    // gives 2. On the last point there is no successor, so its own value is used.
    if (m_interpolation != 0 && at + 1 < points + n) {
        const CSequenceCachedPoint& b = at[1];
        const float f = b.x > a.x ? (time - a.x) / (b.x - a.x) : 0.0f;
        *out = (1.0f - f) * a.value + f * b.value;
    } else {
        *out = a.value;
    }
    return true;
}

bool CSequenceParameterTrack::evaluate(int channel, float time, float length, void* out)
{
    // A linked track is answered by the track at the end of its links, with that track's own
    // keyframes, cache, interpolation and enabled state. What out must point to depends on the
    // kind: a float for a real track, an int for a colour track.
    auto* last = static_cast<CSequenceParameterTrack*>(getFinalLinkedTrackOfKind());
    return last->getValue(channel, time, length, out);
}

void CAnimCurve::Evaluate(CSequenceParameterTrack* track, int curveChannel, int trackChannel, float start, float span,
                          float valueScale)
{
    if (track == nullptr || curveChannel < 0 || curveChannel >= m_numChannels) return;
    CAnimCurveChannel* channel = m_channels[curveChannel];
    if (channel == nullptr) return;
    int count = 0;
    CurveCachedPoint** entries = channel->GetCachedPoints(count);
    // Curve x is stretched over the keyframe and moved to its start: with start 10 and span 20, a
    // point at x 0.5 lands on frame 20.
    for (int i = 0; i < count; ++i)
        AddPoint(track, trackChannel, entries[i]->x * span + start, entries[i]->y * valueScale);
}

// ---------------------------------------------------------------------------
// Real tracks

bool CSequenceRealTrack::getValue(int channel, float time, float length, void* out)
{
    if (!enabled() || m_pKeyframeStore == nullptr || m_pKeyframeStore->m_numKeyframes == 0) return false;
    return getCachedChannelVal(channel, time, length, static_cast<float*>(out));
}

void CSequenceRealTrack::UpdateCachedPoints(int channel, float length)
{
    RebuildChannel<CRealTrackKey, false>(this, channel, length);
}

// Integrates the channel from start to head, treating the value as a speed per frame. It reads the
// cache as it stands and does not build it, so the channel must have been sampled through getValue
// before; otherwise the result is false.
bool CSequenceRealTrack::calculateAnimDistance(int channel, float start, float head, float* out)
{
    if (!enabled() || m_pKeyframeStore == nullptr || m_pKeyframeStore->m_numKeyframes == 0 ||
        m_cachedPoints == nullptr || out == nullptr)
        return false;
    if (channel < 0 || channel >= m_numCachedChannels || m_numCachedPoints[channel] <= 0) return false;
    if (head <= start) {
        *out = 0.0f;
        return true;
    }
    const int n = m_numCachedPoints[channel];
    const CSequenceCachedPoint* p = m_cachedPoints[channel];
    // A single point means a constant value: 3 over frames 2 to 12 gives 30.
    if (n == 1) {
        *out = std::max((head - start) * p[0].value, 0.0f);
        return true;
    }
    float total = 0.0f;
    // Before the first point its value holds, just as in sampling, so this stretch is a rectangle
    // that ends at head or at the first point, whichever comes first.
    if (start < p[0].x) total += p[0].value * (std::min(head, p[0].x) - start);
    for (int i = 0; i + 1 < n; ++i) {
        const CSequenceCachedPoint& a = p[i];
        const CSequenceCachedPoint& b = p[i + 1];
        // Each segment is clipped to the requested range; segments wholly outside it, and those
        // between points of equal x, have no width and are skipped.
        const float lo = std::max(a.x, start);
        const float hi = std::min(b.x, head);
        if (hi <= lo) continue;
        if (m_interpolation != 0 && b.x > a.x) {
            // The exact area under the straight line between lo and hi.
            const float slope = (b.value - a.value) / (b.x - a.x);
            // Between (0, 0) and (10, 10), clipped to 2 and 4, vlo is 2 and vhi is 4, so the area
            // is 0.5 * 6 * 2 = 6.
            const float vlo = a.value + slope * (lo - a.x);
            const float vhi = a.value + slope * (hi - a.x);
            total += 0.5f * (vlo + vhi) * (hi - lo);
        } else {
            total += a.value * (hi - lo);
        }
    }
    // Past the last point its value holds. The sum is then kept from going below zero, so a mostly
    // negative channel reports no distance.
    if (head > p[n - 1].x) total += p[n - 1].value * (head - std::max(start, p[n - 1].x));
    *out = std::max(total, 0.0f);
    return true;
}

// ---------------------------------------------------------------------------
// Colour tracks

bool CSequenceColorTrack::getValue(int channel, float time, float length, void* out)
{
    (void)channel;  // a colour is read whole, all four channels
    if (!enabled() || m_pKeyframeStore == nullptr || m_pKeyframeStore->m_numKeyframes == 0) return false;
    float alpha, red, green, blue;
    // One missing channel fails the whole colour and leaves out unwritten. The bytes are packed in
    // the layout ColourChannel reads: alpha 1, red 1, green 0.5 and blue 0 give 0xFF007FFF.
    if (!getCachedChannelVal(0, time, length, &alpha) || !getCachedChannelVal(1, time, length, &red) ||
        !getCachedChannelVal(2, time, length, &green) || !getCachedChannelVal(3, time, length, &blue))
        return false;
    *static_cast<int*>(out) = static_cast<int>(ColourByte(alpha) << 24 | ColourByte(blue) << 16 |
                                               ColourByte(green) << 8 | ColourByte(red));
    return true;
}

void CSequenceColorTrack::UpdateCachedPoints(int channel, float length)
{
    RebuildChannel<CColorTrackKey, true>(this, channel, length);
}

// ---------------------------------------------------------------------------
// Sprite-frames tracks

float CSequenceSpriteFramesTrack::getValue(float time)
{
    auto* store = static_cast<CKeyFrameStore<CSpriteFramesTrackKey*>*>(getFinalLinkedTrackOfKind()->getKeyframeStore());
    if (store == nullptr) return -1.0f;
    Keyframe<CSpriteFramesTrackKey*>* current = nullptr;
    Keyframe<CSpriteFramesTrackKey*>* next = nullptr;
    store->GetKeyFramesAround(time, &current, &next);
    const CSpriteFramesTrackKey* currentKey = current != nullptr ? current->FirstKey() : nullptr;
    const CSpriteFramesTrackKey* nextKey = next != nullptr ? next->FirstKey() : nullptr;
    // With no keyframe at or behind the time, the coming keyframe's image is shown; with neither,
    // -1 means that there is no frame.
    if (currentKey == nullptr) return nextKey != nullptr ? static_cast<float>(nextKey->m_imageIndex) : -1.0f;
    const auto frame = static_cast<float>(currentKey->m_imageIndex);
    // Frames move evenly from one keyframe's image to the next: from image 2 at 0 to image 7 at
    // 10, time 4 gives 4. Equal keys are left to the case below, since they would divide by zero.
    if (nextKey != nullptr && next->m_key != current->m_key) {
        const float f = (time - current->m_key) / (next->m_key - current->m_key);
        return frame + (static_cast<float>(nextKey->m_imageIndex) - frame) * f;
    }
    // Without a later keyframe to aim for, the result advances by one image over the keyframe's
    // length: image 3 at key 10 with length 4 gives 3.5 at time 12. A length of 0 counts as 1,
    // which keeps the division defined.
    const float end = current->m_key + current->m_length + (current->m_length == 0.0f ? 1.0f : 0.0f);
    return frame + (time - current->m_key) / (end - current->m_key);
}
