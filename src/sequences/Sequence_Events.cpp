// Moments and broadcast messages: the three queues, the crossed-keyframe
// searches that fill them, their delivery, and the sequences' per-stage methods.
#include "sequences/Sequence_Events.h"

#include <cmath>

#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Eval.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_TrackKey.h"
#include "sequences/Sequence_Walk.h"

// Collects the message and moment keyframes that a play head crosses in a step and delivers them
// later to scripts. The Handle functions turn the last and current head into keyframe ranges and
// append each hit to one of three growing queues; the Process functions walk a queue in order.
// Delivery does not empty a queue, so the matching Reset has to run before the next round or the
// same entries are delivered again. PerformInstanceEvents calls the sequences' own stage methods,
// and GetTrackKeyRanges offers the same range search for a single track.
SMessageEvent* g_pMessageEvents = nullptr;
int32_t g_maxMessageEvents = 0;
int32_t g_numMessageEvents = 0;
SMomentEvent* g_pMomentEvents = nullptr;
int32_t g_maxMomentEvents = 0;
int32_t g_numMomentEvents = 0;
SMessageEvent* g_pSpriteMessageEvents = nullptr;
int32_t g_maxSpriteMessageEvents = 0;
int32_t g_numSpriteMessageEvents = 0;

namespace {

// Capacity doubles from 1, so the fifth entry grows 4 slots to 8. ReAlloc moves entries as raw
// bytes, so E has to be a plain copyable type, and entry must not refer into items, whose block
// may move. When growing fails, the old block and its capacity stay in use.
template <typename E> void Append(E*& items, int32_t& capacity, int32_t& count, const E& entry)
{
    if (count >= capacity) {
        const int32_t grown = capacity > 0 ? capacity * 2 : 1;
        auto* bigger = static_cast<E*>(
            MemoryManager::ReAlloc(items, static_cast<size_t>(grown) * sizeof(E), __FILE__, __LINE__, false));
        // Out of memory: the memory manager has reported it; the entry is lost.
        if (bigger == nullptr) return;
        items = bigger;
        capacity = grown;
    }
    items[count++] = entry;
}

// Head movement per game frame of a sequence at a speed scale (0 counts as 1).
float StepOf(const CSequence* sequence, double fps, float speedScale)
{
    float speed = sequence->m_playbackSpeed;
    // Speed type 0 is a rate per second and is divided by fps: 30 at 60 fps moves the head 0.5 per
    // game frame, and a scale of -2 turns that into -1. Other types are used as they are. An fps
    // of 0 or less stops the head rather than dividing by it.
    if (sequence->m_playbackSpeedType == 0) speed = fps > 0.0 ? static_cast<float>(speed / fps) : 0.0f;
    if (speedScale != 0.0f) speed *= speedScale;
    return speed;
}

// Calls add(keyframe) for every keyframe the head met between from and to,
// in the order it met them.
template <typename T, typename Add>
void ForEachCrossed(CKeyFrameStore<T>* store, const CSequence* sequence, float step, float direction, float from,
                    float to, bool includeEnds, bool wrapped, Add add)
{
    if (store == nullptr || store->m_numKeyframes == 0) return;
    // The search takes the true direction of travel and a positive inverse step, so a negative
    // speed is folded into the direction: step -0.5 with direction 1 becomes direction -1 and
    // inverse step 2. A step of 0 gives an inverse of 0.
    if (step < 0.0f) direction = -direction;
    step = std::fabs(step);
    int firsts[2], lasts[2];
    store->GetKeyframeIndexRanges(sequence->m_playbackType, step > 0.0f ? 1.0f / step : 0.0f, sequence->m_length,
                                  from, to, direction, firsts, lasts, includeEnds, wrapped);
    // The path can come back as two ranges, and a first index of -1 marks an unused one.
    for (int k = 0; k < 2; ++k) {
        if (firsts[k] == -1) continue;
        // A range may run downwards: first 4 and last 2 visit keyframes 4, 3, 2.
        const int by = firsts[k] <= lasts[k] ? 1 : -1;
        for (int i = firsts[k];; i += by) {
            // Tested before the keyframe is touched, so a last index outside the store ends the
            // walk at its edge: first 2 with last -1 visits 2, 1, 0 and stops.
            if (i < 0 || i >= store->m_numKeyframes) break;
            add(store->m_keyframes[i]);
            if (i == lasts[k]) break;
        }
    }
}

// One string of a message: the event-data map lives exactly as long as the delivery.
void DeliverMessage(const char* type, int value, const char* message)
{
    // The map goes on every way out, a script's error included.
    struct EventData {
        int map;
        ~EventData()
        {
            // A negative id means there is no map to destroy, but the global is still put back to
            // -1.
            if (map >= 0) {
                DS_AutoMutex lock;
                DestroyDsMap(map);
            }
            g_Generic_EventData = -1;
        }
    } data{CreateDsMap(3, "event_type", 0.0, type, "element_id", static_cast<double>(value),
                       static_cast<const char*>(nullptr), "message", 0.0, message != nullptr ? message : "")};
    // Must be set before any delivery, since it is how the handlers find the map.
    g_Generic_EventData = data.map;
    // Sequence methods get the message first, then the instances that have a broadcast event.
    g_SequenceManager.PerformInstanceEvents(Run_Room, EVENT_OTHER, EVENT_OTHER_BROADCAST);
    // Instances the deliveries create do not get this message.
    ForEachWithEvent(EVENT_OTHER, EVENT_OTHER_BROADCAST, TakeMark(), [](CInstance* i, SObjectEvent& found) {
        RaiseFoundAlone(i, found, EVENT_OTHER, EVENT_OTHER_BROADCAST);
    });
}

void DeliverQueue(SMessageEvent*& items, const int32_t& count, const char* type)
{
    // The count is read again after every entry: deliveries may queue more.
    for (int i = 0; i < count; ++i) {
        // The entry is copied because a delivery may append to this queue and move its block.
        // items is a reference to the queue's pointer, so the next pass reads from the new block.
        const SMessageEvent entry = items[i];
        if (entry.m_pKeyframe == nullptr) continue;
        const CMessageEventKey* key = entry.m_pKeyframe->FirstKey();
        // Only the keyframe's first key is used. Each of its strings is a broadcast of its own, so
        // a key with three strings makes three maps and three rounds of delivery.
        for (int s = 0; key != nullptr && s < key->m_numEvents && key->m_events != nullptr; ++s)
            DeliverMessage(type, entry.m_value, key->m_events[s]);
    }
}

}  // namespace

// Resetting only clears the count; the block and its capacity are kept for the next step.
void ResetMessageEvents() { g_numMessageEvents = 0; }
void ResetMomentEvents() { g_numMomentEvents = 0; }
void ResetSpriteMessageEvents() { g_numSpriteMessageEvents = 0; }

void AddMessageEvent(Keyframe<CMessageEventKey*>* keyframe, int value)
{
    Append(g_pMessageEvents, g_maxMessageEvents, g_numMessageEvents, SMessageEvent{keyframe, value});
}

// The instance is stored with the keyframe because a moment is a method called on that one
// instance, not a broadcast.
void AddMomentEvent(Keyframe<CMomentEventKey*>* keyframe, CSequenceInstance* instance)
{
    Append(g_pMomentEvents, g_maxMomentEvents, g_numMomentEvents, SMomentEvent{keyframe, instance});
}

void AddSpriteMessageEvent(Keyframe<CMessageEventKey*>* keyframe, int value)
{
    Append(g_pSpriteMessageEvents, g_maxSpriteMessageEvents, g_numSpriteMessageEvents, SMessageEvent{keyframe, value});
}

void HandleMessageEvents(CSequenceInstance* instance, CSequence* sequence, int elementID, double fps)
{
    if (instance == nullptr || sequence == nullptr) return;
    // The two heads, the direction and m_wrapped have to come from the same step, as together they
    // describe the path the search follows.
    ForEachCrossed(sequence->m_pMessageEventKeyframes, sequence, StepOf(sequence, fps, instance->m_speedScale),
                   instance->m_headDirection, instance->m_lastHeadPosition, instance->m_headPosition, true,
                   instance->m_wrapped,
                   [&](Keyframe<CMessageEventKey*>* keyframe) { AddMessageEvent(keyframe, elementID); });
}

void HandleMomentEvents(CSequenceInstance* instance, CSequence* sequence, double fps)
{
    if (instance == nullptr || sequence == nullptr) return;
    ForEachCrossed(sequence->m_pMomentKeyframes, sequence, StepOf(sequence, fps, instance->m_speedScale),
                   instance->m_headDirection, instance->m_lastHeadPosition, instance->m_headPosition, true,
                   instance->m_wrapped,
                   [&](Keyframe<CMomentEventKey*>* keyframe) { AddMomentEvent(keyframe, instance); });
}

void HandleSpriteMessageEvents(CSequence* sequence, int value, double fps, float speedScale, float direction,
                               float lastHead, float head)
{
    if (sequence == nullptr) return;
    // No wrapped flag is available here, so the search gets false and works from the two heads,
    // the direction and the playback mode.
    ForEachCrossed(sequence->m_pMessageEventKeyframes, sequence, StepOf(sequence, fps, speedScale), direction,
                   lastHead, head, true, false,
                   [&](Keyframe<CMessageEventKey*>* keyframe) { AddSpriteMessageEvent(keyframe, value); });
}

void HandleSpriteSequenceMessageEvents(TrackEvalNode* node, CSequenceGraphicTrack*, CSequenceInstance* instance,
                                       float fps, float head, float lastHead, float direction, CSequence* sequence,
                                       CSprite* sprite, Keyframe<CGraphicTrackKey*>* keyframe,
                                       CKeyFrameStore<CGraphicTrackKey*>* store)
{
    CSequence* frames = sprite != nullptr ? sprite->m_pSequence : nullptr;
    if (sequence == nullptr || frames == nullptr || instance == nullptr || keyframe == nullptr) return;
    // An image index that was written directly decides the frame, so the head's movement crosses
    // no sprite frames.
    if ((node->m_overrideFlags & kEvalOverrideImageIndex) != 0) return;
    if (store == nullptr || store->m_numKeyframes == 0 || sprite->GetCount() < 2) return;
    if (SpriteFramesTrackOf(frames) == nullptr) return;
    const float t0 = keyframe->m_key;
    float span = keyframe->m_length;
    if (keyframe->m_stretch) {
        int at = store->ActiveKeyframeIndex(head, sequence->m_length);
        const float next = at >= 0 && at + 1 < store->m_numKeyframes ? store->m_keyframes[at + 1]->m_key
                                                                     : sequence->m_length;
        // A stretched keyframe runs up to one frame before the next one, or before the sequence's
        // end when it is the last. A key at 10 followed by one at 25 gets span 14 and ends at 24.
        span = next - t0 - 1.0f;
    }
    // Both ends are turned into the sprite sequence's frames the same way, so
    // the messages crossed are those between the frames drawn last step and now.
    const float rate = Sequence_NestedRate(frames, sequence);
    auto position = [&](float ownerHead) {
        // Holds the owner's head inside the keyframe before measuring from its start: with t0 10
        // and span 14, head 4 gives 0 and head 30 gives 14.
        float elapsed = std::min(std::max(ownerHead, t0), t0 + span) - t0;
        if ((node->m_overrideFlags & kEvalOverrideImageSpeed) != 0 && node->m_animDistance >= 0.0f)
            elapsed = node->m_animDistance;
        // Owner frames become sprite frames before wrapping: 14 elapsed at rate 0.5 is 7, which a
        // looping sprite sequence of length 4 wraps to 3.
        return Sequence_WrapHead(frames, elapsed * rate, nullptr);
    };
    const float now = position(head);
    const float before = position(lastHead);
    // Nothing is queued when the sprite did not advance, for example when both heads lie before t0
    // and are both clamped to 0.
    if (now == before) return;
    HandleSpriteMessageEvents(frames, instance->m_id, fps, instance->m_speedScale, direction, before, now);
}

// The type text ends up as "event_type" in the event map, which is how a handler tells sequence
// messages from sprite messages.
void ProcessMessageEvents() { DeliverQueue(g_pMessageEvents, g_numMessageEvents, "sequence event"); }

void ProcessSpriteMessageEvents() { DeliverQueue(g_pSpriteMessageEvents, g_numSpriteMessageEvents, "sprite event"); }

void ProcessMomentEvents()
{
    for (int i = 0; i < g_numMomentEvents; ++i) {
        // Copied for the same reason as in DeliverQueue: the called method may queue more moments
        // and move the block. The loop reads the global count on each pass, so moments added
        // meanwhile are run too.
        const SMomentEvent entry = g_pMomentEvents[i];
        if (entry.m_pKeyframe == nullptr || entry.m_pInstance == nullptr) continue;
        CMomentEventKey* key = entry.m_pKeyframe->FirstKey();
        if (key == nullptr) continue;
        CSequenceManager::CallSequenceMethod(entry.m_pInstance, key->FindValue("event"));
    }
}

// Translates an event into a method name and calls that method for each running sequence in the
// room. The method is looked up on the sequence, which instances can share, but is called on the
// instance. Events without a name here return before the room's list is read.
void CSequenceManager::PerformInstanceEvents(CRoom* room, int type, int subtype)
{
    if (room == nullptr) return;
    const char* name = nullptr;
    if (type == EVENT_STEP) {
        static const char* const kStep[] = {"event_step", "event_step_begin", "event_step_end"};
        if (subtype >= 0 && subtype <= 2) name = kStep[subtype];
    } else if (type == EVENT_OTHER) {
        if (subtype == 75) name = "event_async_system";
        if (subtype == EVENT_OTHER_BROADCAST) name = "event_broadcast_message";
    }
    if (name == nullptr) return;
    // Read by index: a method may change the room's list.
    for (int i = 0; i < room->m_SeqInstances.m_count; ++i) {
        // Ids are resolved afresh for each entry and checked at every stage, so an entry that no
        // longer leads to a sequence is passed over. Paused and finished instances get no stage
        // methods.
        CLayerElementBase* e = CLayerManager::GetElementFromID(room, room->m_SeqInstances.m_pItems[i], nullptr);
        if (e == nullptr || e->m_type != eLayerElementType_Sequence) continue;
        CSequenceInstance* instance = GetInstanceFromID(static_cast<CLayerSequenceElement*>(e)->m_instanceIndex);
        if (instance == nullptr || instance->m_paused || instance->m_finished) continue;
        CSequence* sequence = GetSequenceFromID(instance->m_sequenceIndex);
        if (sequence == nullptr) continue;
        CallSequenceMethod(instance, sequence->FindValue(name));
    }
}

// firsts and lasts need room for two ints each. With a null track or sequence they are left
// untouched; without a keyframe store they are set to -1 before false is returned.
bool GetTrackKeyRanges(float head, float lastHead, float direction, float speedScale, CSequenceBaseTrack* track,
                       CSequence* sequence, int* firsts, int* lasts)
{
    if (track == nullptr || sequence == nullptr) return false;
    firsts[0] = firsts[1] = lasts[0] = lasts[1] = -1;
    // Keys come from the track at the end of the link chain, so a linked track is searched in the
    // keyframes it borrows.
    IKeyframeStore* store = track->getFinalLinkedTrack()->getKeyframeStore();
    if (store == nullptr) return false;
    const float s = speedScale * Sequence_FramesPerGameFrame(sequence);
    // A negative speed turns the direction here too: scale -2 at 0.5 frames per game frame gives s
    // = -1, a flipped direction and an inverse step of 1. The search then takes lastHead before
    // head, the reverse of this function's parameter order.
    if (s < 0.0f) direction = -direction;
    return store->GetKeyframeIndexRanges(sequence->m_playbackType, s != 0.0f ? 1.0f / std::fabs(s) : 0.0f,
                                         sequence->m_length, lastHead, head, direction, firsts, lasts, false, false);
}
