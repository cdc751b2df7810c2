// Sequence assets: a timeline of tracks in frames, with broadcast-message
// and moment keyframes and up to seven event functions.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"
#include "sequences/Sequence_Base.h"
#include "sequences/Sequence_Keyframe.h"

class CSequenceBaseTrack;
class CMessageEventKey;
class CMomentEventKey;

// One event-function pair as the game data gives it.
struct CSequenceEvent {
    int32_t m_eventIndex;
    const char* m_pFunctionName;
};

class CSequence : public CSequenceBaseClass {
public:
    CSequence();
    ~CSequence() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;

    // Links t after the last top-level track; null does nothing.
    void AddTrack(CSequenceBaseTrack* t);
    // Binds an event index to the function of that name; unknown names and index -1 are passed over.
    void AddEventToFunctionPair(const CSequenceEvent& event);
    // The object indices the sequence's instance tracks use, nested sequences
    // included, each once in first-seen order; a memory-manager block the
    // caller frees (null when there are none).
    int* GetObjectIDs(int& count);

    int32_t m_index;
    char* m_pName;
    // 0 plays once, 1 loops, 2 plays back and forth.
    int32_t m_playbackType;
    float m_playbackSpeed;
    int32_t m_playbackSpeedType;
    float m_length;
    float m_xorigin;
    float m_yorigin;
    float m_volume;
    bool m_builtIn;
    CKeyFrameStore<CMessageEventKey*>* m_pMessageEventKeyframes;
    CKeyFrameStore<CMomentEventKey*>* m_pMomentKeyframes;
    CSequenceBaseTrack* m_pLastTrack;
    CSequenceBaseTrack* m_pFirstTrack;
    int32_t m_numEventFunctions;
    CHashMap<int, int, 7> m_eventFunctions;
};
