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
class CLayerSequenceElement;
class TrackEvalNode;
class ZTObjectBase;
struct ztMatrix;
struct RValue;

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

    // --- playback (Sequence_Eval.cpp)
    // Once a step: every sequence element of the room is advanced and
    // evaluated in the room's order, then the queued messages and moments are delivered.
    void UpdateInstancesForRoom(CRoom* room);
    // drawOnly: the evaluation before drawing, which does nothing unless a
    // script changed the element since its last evaluation.
    void EvaluateLayerSequenceElement(CLayerSequenceElement* element, bool drawOnly);
    // Walks a track list from its last-stored track, filling the nodes from
    // *slot on; matrix is the running (owner's) transform.
    void HandleUpdateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                            TrackEvalNode** slot, ZTObjectBase* owner, ztMatrix& matrix,
                            CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* tracks, float head, float lastHead,
                            float direction, bool force);
    void HandleSpriteTrackUpdate(TrackEvalNode* node, CSequenceInstance* instance, CSequenceBaseTrack* track,
                                 float fps, float direction, float lastHead, float head, float length, bool evaluated);
    void HandleSequenceTrackUpdate(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                   TrackEvalNode* node, TrackEvalNode** childSlot, ZTObjectBase* owner,
                                   ztMatrix& matrix, CSequenceBaseTrack* track, float head, float lastHead,
                                   float direction, bool secondPass, bool force, bool evaluated);
    void HandleAudioTrackUpdate(CSequence* sequence, CSequenceInstance* instance, TrackEvalNode* node,
                                const ztMatrix& matrix, CSequenceBaseTrack* track, float head, float lastHead,
                                float direction);
    void HandleInstanceTrackUpdate(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                   TrackEvalNode* node, const ztMatrix& matrix, CSequenceBaseTrack* track,
                                   float head);
    // Before each stage's instance events: the sequences' "event_step",
    // "event_step_begin", "event_step_end" (type 3), "event_async_system" and
    // "event_broadcast_message" (type 7, sub-types 75 and 76) methods of every
    // playing instance of the room.
    void PerformInstanceEvents(CRoom* room, int type, int subtype);
    // Calls a sequence's method member for an instance; nothing when the
    // member holds no method.
    static void CallSequenceMethod(CSequenceInstance* instance, RValue* member);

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
