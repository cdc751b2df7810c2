// Sequence instances: one playing copy of a sequence asset, with the object
// instances and audio emitters it drives. Everything an instance owns is
// keyed by the path from the root sequence down to the key (the stack of
// sequences, tracks, keyframes and keys walked), because one sequence may
// appear several times in a nested tree.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"
#include "sequences/Sequence_Base.h"

class CSequence;
class CSequenceBaseTrack;
class CInstanceTrackKey;
class TrackEvalNode;

// The evaluation path: every walk pushes what it descends into and pops it
// on the way back, so the stack always holds the path from the root sequence
// to the current object. It grows by doubling and never shrinks.
class CSeqStack {
public:
    CSeqStack() = default;
    ~CSeqStack();
    CSeqStack(const CSeqStack&) = delete;
    CSeqStack& operator=(const CSeqStack&) = delete;

    void Push(const void* item);
    // Removes the top entry; nothing when empty.
    void Pop()
    {
        if (m_count > 0) --m_count;
    }
    bool Contains(const void* item) const;

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    const void** m_pItems = nullptr;
};

extern CSeqStack g_SeqStack;

// Pushes on construction and pops on every way out of the scope.
class CSeqStackScope {
public:
    explicit CSeqStackScope(const void* item) { g_SeqStack.Push(item); }
    ~CSeqStackScope() { g_SeqStack.Pop(); }
    CSeqStackScope(const CSeqStackScope&) = delete;
    CSeqStackScope& operator=(const CSeqStackScope&) = delete;
};

// A path used as a hash-map key; compared by value. The maps of an instance
// hold deep copies (Copy) and free them when the entry goes; a snapshot made
// for a lookup borrows the stack's items (View) and frees nothing.
struct CSeqStackSnapshot {
    int32_t m_count;
    const void** m_pItems;

    static CSeqStackSnapshot View(const CSeqStack& stack) { return {stack.m_count, stack.m_pItems}; }
    CSeqStackSnapshot Copy() const;
    void Release();
};

uint32_t CHashMapCalculateHash(const CSeqStackSnapshot& key);
bool CHashMapCompareKeys(const CSeqStackSnapshot& a, const CSeqStackSnapshot& b);

struct CSeqTrackInstanceInfo {
    CInstanceTrackKey* m_pKey;
    // The object made in place of the key's object; -1 none.
    int32_t m_overrideObject;
    // The object instance the key drives; -1 none yet.
    int32_t m_instanceID;
    // The sequence made the instance and destroys it.
    bool m_ownsInstance;
};

struct CSeqTrackAudioInfo {
    int32_t m_soundInstance;
    // Sign of the head direction the sound started with.
    int32_t m_direction;
    int32_t m_emitter;
};

using CSeqInstanceInfoMap = CHashMap<CSeqStackSnapshot, CSeqTrackInstanceInfo, 3>;
using CSeqAudioInfoMap = CHashMap<CSeqStackSnapshot, CSeqTrackAudioInfo, 3>;

class CSequenceInstance : public CSequenceBaseClass {
public:
    CSequenceInstance();
    ~CSequenceInstance() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void PreFree() override;

    void Play();
    void Pause();
    // Sets or clears "in_sequence" and the owner link of every driven instance.
    void SetInstanceInSequenceStatus(bool status);
    // The object filter is an object index, -1 none or -3 all; the override
    // value an object index below 10000, else an instance id (-1 none).
    void SetupInstances(CSequenceBaseTrack* tracks, int objectFilter, int overrideValue, int layerID);
    void SetupAudioEmitters(CSequenceBaseTrack* tracks);
    // Releases the driven instances (destroying the ones the sequence made); entries stay.
    void CleanUpInstances();
    void CleanupAudioEmitters();
    void StopAllSounds();
    void StopAllSoundsAndKeepEmitters();

    int32_t m_id;
    TrackEvalNode* m_pActiveTracks;
    int32_t m_sequenceIndex;
    float m_headPosition;
    float m_lastHeadPosition;
    float m_headDirection;
    float m_speedScale;
    float m_volume;
    bool m_paused;
    bool m_finished;
    bool m_instancesSetUp;
    bool m_wrapped;
    int32_t m_elementID;
    CSeqAudioInfoMap m_audioInfo;
    CSeqInstanceInfoMap m_instanceInfo;

private:
    void SetupTrackInstances(CSequenceBaseTrack* track, int objectFilter, int overrideObject, int overrideInstance,
                             bool owns, int layerID);
    void SetupTrackEmitters(CSequenceBaseTrack* track);
    // Makes an object instance for this sequence: on the layer, or at depth 0 without one.
    int CreateInstance(int objectIndex, int layerID);
};

// Object ids below this in an override are objects, from it up instances.
constexpr int kSequenceOverrideInstanceBase = 10000;
