// What every walk over a sequence's keys needs: the store a track reads
// (through its links), and a visit of every key with its keyframe and the
// key pushed on the path stack.
#pragma once

#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Keyframe.h"
#include "sequences/Sequence_Track.h"

class CSequence;
class CSequenceSpriteFramesTrack;

template <typename K> CKeyFrameStore<K*>* StoreOf(CSequenceBaseTrack* track)
{
    return static_cast<CKeyFrameStore<K*>*>(track->getFinalLinkedTrackOfKind()->getKeyframeStore());
}

// visit(keyframe index, key) for every key of the store's keyframes, with the
// keyframe on the path while visit runs (visit pushes the key when it needs
// the key's path). The store is read through the map's slots by index, so a
// visit that runs scripts finds the store as it is then.
template <typename K, typename Visit> void ForEachKeyframeKey(CKeyFrameStore<K*>* store, Visit visit)
{
    for (int i = 0; store != nullptr && i < store->m_numKeyframes; ++i) {
        Keyframe<K*>* keyframe = store->m_keyframes[i];
        CSeqStackScope keyframeScope(keyframe);
        for (int s = 0; keyframe->m_pChannels != nullptr && s < keyframe->m_pChannels->m_curSize; ++s) {
            const auto& element = keyframe->m_pChannels->m_elements[s];
            if (element.hash <= 0 || element.v == nullptr) continue;
            visit(i, element.v);
        }
    }
}

template <typename K, typename Visit> void ForEachKeyOnPath(CKeyFrameStore<K*>* store, Visit visit)
{
    ForEachKeyframeKey(store, [&](int, K* key) { visit(key); });
}

// The sprite-frames track that a sprite's frames sequence lists first, or null.
CSequenceSpriteFramesTrack* SpriteFramesTrackOf(const CSequence* sequence);
