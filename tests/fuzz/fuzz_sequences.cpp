// Reads arbitrary bytes as a game data image's "ACRV" and "SEQN" chunks, as
// the loader hands them over, then uses what was read: binds the sequences'
// functions, samples every parameter and sprite-frames track, and walks
// every sequence's paths for instance and emitter entries (nested and
// self-nesting sequences included). Afterwards the tables are emptied and
// every object freed, so each input starts from the same state. Nothing may
// read or write outside the image; a bad chunk must end in a failed read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Runner/Runner_Form.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Load.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"
#include "support/collector.h"

namespace {

ZTObjectBase** const kPrototypes[] = {
    &g_pSequencePrototype, &g_pSequenceTrackPrototype, &g_pSequenceClipMaskTrackPrototype,
    &g_pSequenceRealTrackPrototype, &g_pSequenceColourTrackPrototype, &g_pSequenceKeyframePrototype,
    &g_pSequenceEvalNodePrototype,
    &g_pCurvePointPrototype, &g_pAnimCurveChannelPrototype, &g_pAnimCurvePrototype,
    &g_pSequenceKeyframeDataPrototype, &g_pSequenceGraphicKeyframeDataPrototype,
    &g_pSequenceAudioKeyframeDataPrototype, &g_pSequenceRealKeyframeDataPrototype,
    &g_pSequenceColourKeyframeDataPrototype, &g_pSequenceBoolKeyframeDataPrototype,
    &g_pSequenceStringKeyframeDataPrototype, &g_pSequenceSequenceKeyframeDataPrototype,
    &g_pSequenceSpriteFramesKeyframeDataPrototype, &g_pSequenceInstanceKeyframeDataPrototype,
    &g_pSequenceMessageEventKeyframeDataPrototype, &g_pSequenceTextKeyframeDataPrototype,
    &g_pSequenceInstancePrototype,
};

void Sample(CSequenceBaseTrack* list, float length)
{
    for (CSequenceBaseTrack* t = list; t != nullptr; t = t->m_pPrev) {
        if (t->m_type == eSTT_Real || t->m_type == eSTT_Color) {
            auto* p = static_cast<CSequenceParameterTrack*>(t);
            for (int channel = 0; channel < 5; ++channel)
                for (float time : {-1.0f, 0.0f, 0.5f * length, length, length + 7.0f}) {
                    union {
                        float real;
                        int colour;
                    } out{};
                    p->evaluate(channel, time, length, &out);
                }
            if (t->m_type == eSTT_Real) {
                float distance = 0;
                static_cast<CSequenceRealTrack*>(t)->calculateAnimDistance(0, 0.0f, length, &distance);
            }
        } else if (t->m_type == eSTT_SpriteFrames) {
            for (float time : {0.0f, 0.5f * length, length}) static_cast<CSequenceSpriteFramesTrack*>(t)->getValue(time);
        }
        Sample(t->m_pLastSubTrack, length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20) || size < 8) return 0;
    g_fInhibitDefaultOutput = true;
    ZTErrorCapture capture;
    test_support::ResetCollector();
    g_pGCObjectContainer = nullptr;
    std::vector<uint8_t> image(data, data + size);
    uint8_t* const savedBase = g_pWADBaseAddress;
    uint8_t* const savedEnd = g_pWADEndAddress;
    const int32_t savedSize = g_GameFileSize;
    g_pWADBaseAddress = image.data();
    g_GameFileSize = static_cast<int32_t>(size);
    g_pWADEndAddress = image.data() + size;

    // The chunks in file order; the curves first when both are there, as files give them.
    uint8_t* curves = nullptr;
    uint8_t* sequences = nullptr;
    uint32_t curvesLength = 0, sequencesLength = 0;
    for (size_t at = 8; at + 8 <= size;) {
        uint32_t length = 0;
        std::memcpy(&length, &image[at + 4], 4);
        if (length > size - at - 8) break;
        if (std::memcmp(&image[at], "ACRV", 4) == 0 && curves == nullptr) {
            curves = &image[at + 8];
            curvesLength = length;
        } else if (std::memcmp(&image[at], "SEQN", 4) == 0 && sequences == nullptr) {
            sequences = &image[at + 8];
            sequencesLength = length;
        }
        at += 8 + size_t{length};
    }
    bool ok = curves == nullptr || AnimCurve_Load(curves, curvesLength, image.data());
    ok = ok && (sequences == nullptr || Sequence_Load(sequences, sequencesLength, image.data()));
    if (ok) {
        Sequence_Prepare();
        for (int s = 0; s < g_SequenceManager.m_maxSequences; ++s) {
            CSequence* sequence = g_SequenceManager.m_sequences[s];
            if (sequence == nullptr) continue;
            Sample(sequence->m_pLastTrack, sequence->m_length);
            CSequenceInstance* instance = g_SequenceManager.GetNewInstance();
            instance->m_sequenceIndex = s;
            CSeqStackScope root(sequence);
            // -3 matches every key: entries only, no object instance is made.
            instance->SetupInstances(sequence->m_pLastTrack, -3, 9999, -1);
            instance->SetupAudioEmitters(sequence->m_pLastTrack);
        }
    }

    g_SequenceManager.Clean();
    g_AnimCurveManager.Clean();
    test_support::FreeLeftoverObjects();
    for (ZTObjectBase** prototype : kPrototypes) *prototype = nullptr;
    g_pWADBaseAddress = savedBase;
    g_pWADEndAddress = savedEnd;
    g_GameFileSize = savedSize;
    return 0;
}
