// The sequence table's lookups and the track registry.
#include "sequences/Sequence_Manager.h"

#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Track.h"

CSequenceManager g_SequenceManager;

CSequenceManager::CSequenceManager() : m_sequences(nullptr), m_numSequences(0), m_maxSequences(0) {}

CSequenceManager::~CSequenceManager()
{
    MemoryManager::Free(m_sequences);
    m_sequences = nullptr;
    m_numSequences = m_maxSequences = 0;
}

CSequence* CSequenceManager::GetSequenceFromID(int id) const
{
    if (id < 0 || id >= m_maxSequences || m_sequences == nullptr) return nullptr;
    return m_sequences[id];
}

void CSequenceManager::RegisterTrack(CSequenceBaseTrack* track)
{
    if (track != nullptr) m_tracks.Insert(track->m_id, track);
}

void CSequenceManager::UnregisterTrack(CSequenceBaseTrack* track)
{
    if (track == nullptr) return;
    // Only the entry that names this very track goes: ids are unique, but a
    // track may be unregistered twice (freed, then destroyed).
    const int position = m_tracks.FindPositionCheckKey(track->m_id);
    if (position >= 0 && m_tracks.m_elements[position].v == track) m_tracks.CommonDelete(position);
}

CSequenceBaseTrack* CSequenceManager::GetTrackFromID(int id) const
{
    const int position = m_tracks.FindPositionCheckKey(id);
    return position >= 0 ? m_tracks.m_elements[position].v : nullptr;
}

void FINALIZE_Sequence_Main() { g_AnimCurveManager.Clean(); }
