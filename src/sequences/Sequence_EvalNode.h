// Evaluation nodes: the tree that mirrors a sequence instance's tracks and
// holds each track's current values. Sequence playback fills the values;
// an instance owns the tree through its root list.
#pragma once

#include "sequences/Sequence_Base.h"

class CSequenceBaseTrack;

class TrackEvalNode : public CSequenceBaseClass {
public:
    TrackEvalNode();
    ~TrackEvalNode() override = default;

    bool Mark4GC(unsigned* bits, int numSlots) override;

    CSequenceBaseTrack* m_pTrack;
    // The node of the next track in the same list.
    TrackEvalNode* m_pNext;
    // The node of the owning track; null for root tracks.
    TrackEvalNode* m_pParent;
    // The first node of the sub-track list, or of a nested sequence's tracks.
    TrackEvalNode* m_pChild;
};
