// One step of sequence playback for a room of 1,000 sequence elements, each
// playing a sequence of 8 graphic tracks that animate position, rotation and
// colour, beside a plain loop interpolating the same keyframes into the same
// values and matrices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Room/Room_Layer.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Eval.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"

namespace {

// Both benchmarks take their sizes from these three constants. kLength is also the time of each
// ramp's second keyframe, so a head anywhere in the sequence lies between the same two keys.
constexpr int kElements = 1000;
constexpr int kTracks = 8;
constexpr float kLength = 100.0f;

// Two keyframes, at 0 and at the end, per channel.
struct Ramp {
    float from[4];
    float to[4];
};

// Makes the keyframe values from the track and builtin numbers alone, so both benchmarks get
// identical ramps by passing the same pair. Starts fall in 0 to 4 and ends in 1 to 9. For track 2
// and builtin 1, channel 0 runs from 15 % 5 = 0 to 8 % 9 + 1 = 9.
Ramp RampOf(int track, int builtin)
{
    Ramp r{};
    for (int c = 0; c < 4; ++c) {
        r.from[c] = static_cast<float>((track * 7 + builtin + c) % 5);
        r.to[c] = static_cast<float>((track * 3 + builtin * 2 + c) % 9) + 1.0f;
    }
    return r;
}

// Builds a parameter track whose two keyframes each carry a separate map with one key per channel.
// Only the first `channels` entries of the ramp are used: two for position, one for rotation.
CSequenceRealTrack* RealRamp(int builtin, int channels, const Ramp& r)
{
    auto* t = new CSequenceRealTrack();
    t->m_builtinName = builtin;
    t->m_interpolation = 1;
    for (int k = 0; k < 2; ++k) {
        auto* map = new CHashMap<int, CRealTrackKey*, 0>();
        for (int c = 0; c < channels; ++c) {
            auto* key = new CRealTrackKey();
            key->m_channel = c;
            key->m_value = k == 0 ? r.from[c] : r.to[c];
            map->Insert(c, key);
        }
        // The keyframes have zero length: they mark points to interpolate between, unlike the
        // graphic key in SharedRoom, which spans the whole sequence.
        t->m_pKeyframeStore->AddKeyframe(k == 0 ? 0.0f : kLength, 0.0f, false, false, map);
    }
    return t;
}

// Packs four ramp values into one word, channel 0 in the lowest byte. Scaling by 40 spreads the
// small values over a byte, fmod keeps the result below 256 so it can't spill into the next byte,
// and the cast drops the fraction. {1, 2, 3, 4} gives bytes 40, 80, 120, 160, which is 0xA0785028.
uint32_t ColourOf(const float* c)
{
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) word |= static_cast<uint32_t>(std::fmod(c[k] * 40.0f, 256.0f)) << (8 * k);
    return word;
}

// Differs from RealRamp in that all four components travel in one packed word, so a keyframe needs
// a single key, under channel 0.
CSequenceColorTrack* ColourRamp(const Ramp& r)
{
    auto* t = new CSequenceColorTrack();
    t->m_builtinName = eBP_BlendMultiply;
    t->m_interpolation = 1;
    for (int k = 0; k < 2; ++k) {
        auto* key = new CColorTrackKey();
        key->m_channel = 0;
        key->m_colour = ColourOf(k == 0 ? r.from : r.to);
        auto* map = new CHashMap<int, CColorTrackKey*, 0>();
        map->Insert(0, key);
        t->m_pKeyframeStore->AddKeyframe(k == 0 ? 0.0f : kLength, 0.0f, false, false, map);
    }
    return t;
}

struct Room {
    std::vector<CLayerSequenceElement> elements;
};

// Builds the room on the first call and hands back the same one afterwards. The benchmark function
// may be run several times to settle its iteration count, so whatever a step changes in the
// instances carries over to the next run.
Room& SharedRoom()
{
    static Room* room = [] {
        g_fGarbageCollection = false;
        CSequence* sequence = g_SequenceManager.GetNewSequence();
        sequence->m_length = kLength;
        sequence->m_playbackType = 1;
        sequence->m_playbackSpeed = 1.0f;
        sequence->m_playbackSpeedType = 1;
        for (int t = 0; t < kTracks; ++t) {
            auto* graphic = new CSequenceGraphicTrack();
            auto* key = new CGraphicTrackKey();
            key->m_channel = 0;
            key->m_spriteIndex = t;
            auto* map = new CHashMap<int, CGraphicTrackKey*, 0>();
            map->Insert(0, key);
            // The sprite key covers the full length, so all eight tracks have a graphic at
            // whatever position the head is.
            graphic->m_pKeyframeStore->AddKeyframe(0.0f, kLength, false, false, map);
            graphic->AddTrack(RealRamp(eBP_Position, 2, RampOf(t, eBP_Position)));
            graphic->AddTrack(RealRamp(eBP_Rotation, 1, RampOf(t, eBP_Rotation)));
            graphic->AddTrack(ColourRamp(RampOf(t, eBP_BlendMultiply)));
            sequence->AddTrack(graphic);
        }
        auto* made = new Room();
        made->elements.resize(kElements);
        for (int e = 0; e < kElements; ++e) {
            // The elements share one sequence but have an instance apiece, which lets their heads
            // differ. Elements refer to both by number, not by pointer.
            CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
            instance->m_sequenceIndex = sequence->m_index;
            // Heads start at 0 to 96, inside the length of 100; element 97 starts at 0 again.
            instance->m_headPosition = static_cast<float>(e % 97);
            made->elements[e].m_sequenceIndex = sequence->m_index;
            made->elements[e].m_instanceIndex = instance->m_id;
        }
        return made;
    }();
    return *room;
}

void BM_SequenceStep(benchmark::State& state)
{
    Room& room = SharedRoom();
    for (auto _ : state)
        for (CLayerSequenceElement& element : room.elements)
            g_SequenceManager.EvaluateLayerSequenceElement(&element, false);
    // Counts evaluated tracks, 8,000 per iteration. The plain loop counts the same way, so the two
    // rates compare directly.
    state.SetItemsProcessed(state.iterations() * kElements * kTracks);
}
BENCHMARK(BM_SequenceStep);

// The same values by hand: each track lerps its three ramps at the head and
// composes its matrix onto the element's.
void BM_PlainInterpolation(benchmark::State& state)
{
    struct Track {
        Ramp position, rotation, colour;
    };
    std::vector<Track> tracks;
    for (int t = 0; t < kTracks; ++t)
        tracks.push_back({RampOf(t, eBP_Position), RampOf(t, eBP_Rotation), RampOf(t, eBP_BlendMultiply)});
    std::vector<float> heads(kElements);
    for (int e = 0; e < kElements; ++e) heads[e] = static_cast<float>(e % 97);
    std::vector<TrackEval> out(static_cast<size_t>(kElements) * kTracks);
    for (auto _ : state) {
        for (int e = 0; e < kElements; ++e) {
            float& head = heads[e];
            // Advances first, then wraps: a head of 99 becomes 100 and so 0. This keeps f in the
            // range from 0 up to but not including 1.
            head = std::fmod(head + 1.0f, kLength);
            const float f = head / kLength;
            for (int t = 0; t < kTracks; ++t) {
                TrackEval& v = out[static_cast<size_t>(e) * kTracks + t];
                const Track& k = tracks[t];
                auto lerp = [f](const Ramp& r, int c) { return r.from[c] + (r.to[c] - r.from[c]) * f; };
                v.m_posx = lerp(k.position, 0);
                v.m_posy = lerp(k.position, 1);
                v.m_rotation = lerp(k.rotation, 0);
                for (int c = 0; c < 4; ++c) v.m_colourMultiply[c] = lerp(k.colour, c) * 40.0f / 255.0f;
                // The matrix still holds the previous step's result, so it is reset before the
                // track's transform is multiplied onto it.
                v.m_matrix.SetIdentity();
                MultiplyTrackMatrix(v.m_matrix, v.m_posx, v.m_posy, 1.0f, 1.0f, v.m_rotation, 0.0f, 0.0f);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kElements * kTracks);
}
BENCHMARK(BM_PlainInterpolation);

}  // namespace
