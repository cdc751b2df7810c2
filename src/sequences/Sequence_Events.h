// Moments and broadcast messages: the keyframes a play head crossed are
// queued during the step's evaluation and delivered after it, messages to the
// room's sequences and to every object instance with the broadcast-message
// event, moments as calls of their functions on the sequence instance.
#pragma once

#include <cstdint>

#include "sequences/Sequence_Keyframe.h"

class CSequence;
class CSequenceBaseTrack;
class CSequenceGraphicTrack;
class CSequenceInstance;
class CSprite;
class TrackEvalNode;

struct SMessageEvent {
    Keyframe<CMessageEventKey*>* m_pKeyframe;
    // The layer element id, or for sprite messages the element or sequence instance id.
    int32_t m_value;
};

struct SMomentEvent {
    Keyframe<CMomentEventKey*>* m_pKeyframe;
    CSequenceInstance* m_pInstance;
};

// Growable queues (capacity doubling from 1, never shrunk) with their counts.
extern SMessageEvent* g_pMessageEvents;
extern int32_t g_maxMessageEvents;
extern int32_t g_numMessageEvents;
extern SMomentEvent* g_pMomentEvents;
extern int32_t g_maxMomentEvents;
extern int32_t g_numMomentEvents;
extern SMessageEvent* g_pSpriteMessageEvents;
extern int32_t g_maxSpriteMessageEvents;
extern int32_t g_numSpriteMessageEvents;

void ResetMessageEvents();
void ResetMomentEvents();
void ResetSpriteMessageEvents();
void AddMessageEvent(Keyframe<CMessageEventKey*>* keyframe, int value);
void AddMomentEvent(Keyframe<CMomentEventKey*>* keyframe, CSequenceInstance* instance);
void AddSpriteMessageEvent(Keyframe<CMessageEventKey*>* keyframe, int value);

// Queue the keyframes one instance's last advance crossed, in the order the head met them.
void HandleMessageEvents(CSequenceInstance* instance, CSequence* sequence, int elementID, double fps);
void HandleMomentEvents(CSequenceInstance* instance, CSequence* sequence, double fps);
// The message keyframes of a sprite's frames sequence crossed between two positions.
void HandleSpriteMessageEvents(CSequence* sequence, int value, double fps, float speedScale, float direction,
                               float lastHead, float head);
// A graphic track showing a sprite whose frames are a sequence: sequence is
// the sequence that owns the track (its frames are turned into the sprite
// sequence's frames as drawing turns them); the value queued is the
// sequence instance's id.
void HandleSpriteSequenceMessageEvents(TrackEvalNode* node, CSequenceGraphicTrack* track, CSequenceInstance* instance,
                                       float fps, float head, float lastHead, float direction, CSequence* sequence,
                                       CSprite* sprite, Keyframe<CGraphicTrackKey*>* keyframe,
                                       CKeyFrameStore<CGraphicTrackKey*>* store);

void ProcessMessageEvents();
void ProcessMomentEvents();
void ProcessSpriteMessageEvents();

// The keyframe ranges of any track crossed between two head positions; false
// with a null track or sequence.
bool GetTrackKeyRanges(float head, float lastHead, float direction, float speedScale, CSequenceBaseTrack* track,
                       CSequence* sequence, int* firsts, int* lasts);
