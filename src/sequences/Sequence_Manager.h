// The owner of every sequence asset and sequence instance: the two tables
// whose slots are the script ids, the registry that maps track ids to live
// tracks, the room's sequence layer and the instances' event methods.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"

class CSequence;
class CSequenceBaseTrack;
class CSequenceInstance;
class CRoom;

// A room's stored sequence list: the ids of the sequences the room plays,
// as the room record gives them.
struct ZTRoomSequences {
    uint32_t count;
    const int32_t* ids;
};

class CSequenceManager {
public:
    CSequenceManager();
    ~CSequenceManager();
    CSequenceManager(const CSequenceManager&) = delete;
    CSequenceManager& operator=(const CSequenceManager&) = delete;

    // --- sequences
    // Null for a negative id, one past the table or a free slot.
    CSequence* GetSequenceFromID(int id) const;
    // The first sequence in table order whose name equals name exactly.
    CSequence* GetSequenceFromName(const char* name) const;
    // A new sequence in the lowest free slot (the table doubles when full);
    // a collector root while the collector is on.
    CSequence* GetNewSequence();
    // Empties the sequence's slot and releases it; a sequence no slot holds is
    // only released.
    void FreeSequence(CSequence* sequence);
    bool IsLiveSequence(const CSequence* sequence) const;

    // --- instances
    CSequenceInstance* GetNewInstance();
    CSequenceInstance* GetInstanceFromID(int id) const;
    // Releases the instance's object instances and emitters, then the instance.
    void FreeInstance(CSequenceInstance* instance);

    // Adds the "Sequence" layer and one element per stored sequence id that
    // names a sequence; nothing for an empty list.
    void BuildRoomSequences(CRoom* room, const ZTRoomSequences* list);
    // Calls the instance's sequence's method for the event: 0 create,
    // 1 destroy, 12 clean-up, 3 step with sub-events 0, 1, 2.
    void HandleInstanceEvent(CSequenceInstance* instance, int type, int subtype);
    // Releases every sequence and instance and frees both tables.
    void Clean();

    // --- the track registry: every track enters it when it is built and
    // leaves it when it is freed.
    void RegisterTrack(CSequenceBaseTrack* track);
    void UnregisterTrack(CSequenceBaseTrack* track);
    CSequenceBaseTrack* GetTrackFromID(int id) const;

    // Sequence table: the index is the sequence id; null is a free slot.
    CSequence** m_sequences;
    int32_t m_numSequences;
    int32_t m_maxSequences;
    // Instance table: the index is the id a layer element holds.
    CSequenceInstance** m_instances;
    int32_t m_numInstances;
    int32_t m_maxInstances;
    CHashMap<int, CSequenceBaseTrack*, 7> m_tracks;
};

extern CSequenceManager g_SequenceManager;

struct RValue;
// The sequence a script value names: a string by name, a sequence object as
// it is (another object names none), any other value as an id; null when none.
CSequence* GetSequenceFromRValue(RValue& value);
// The number of sequences read from the game data file.
extern int32_t g_CurrSequenceID;

// Shut-down of the sequence unit: both tables, then every animation curve.
void FINALIZE_Sequence_Main();
