// The owner of every sequence asset, and the registry that maps track ids to
// live tracks.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"

class CSequence;
class CSequenceBaseTrack;

class CSequenceManager {
public:
    CSequenceManager();
    ~CSequenceManager();
    CSequenceManager(const CSequenceManager&) = delete;
    CSequenceManager& operator=(const CSequenceManager&) = delete;

    // The sequence of that id; null for a negative id, one past the table or a free slot.
    CSequence* GetSequenceFromID(int id) const;

    // The track registry: every track enters it when it is built and leaves it when it is freed.
    void RegisterTrack(CSequenceBaseTrack* track);
    void UnregisterTrack(CSequenceBaseTrack* track);
    CSequenceBaseTrack* GetTrackFromID(int id) const;

    // Sequence table: the index is the sequence id; null is a free slot.
    CSequence** m_sequences;
    int32_t m_numSequences;
    int32_t m_maxSequences;
    CHashMap<int, CSequenceBaseTrack*, 7> m_tracks;
};

extern CSequenceManager g_SequenceManager;

// Shut-down of the sequence unit: every animation curve is released and the curve table freed.
void FINALIZE_Sequence_Main();
