// Sequence assets: construction, the top-level track list, event bindings,
// the object ids a sequence uses, marking and destruction.
#include "sequences/Sequence_Class.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Platform/MemoryManager.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"

// Builds and tears down a sequence, which holds its top-level tracks in a linked list and its
// message and moment keyframes in two stores. Who releases these parts depends on the collector:
// when it runs they are kept alive through Mark4GC, otherwise the destructor deletes them.
// GetObjectIDs walks tracks, subtracks and nested sequences with a helper that gathers each object
// id once.
CSequence::CSequence()
    : m_index(0),
      m_pName(nullptr),
      m_playbackType(0),
      m_playbackSpeed(30.0f),
      m_playbackSpeedType(0),
      m_length(0.0f),
      m_xorigin(0.0f),
      m_yorigin(0.0f),
      m_volume(1.0f),
      m_builtIn(false),
      m_pMessageEventKeyframes(nullptr),
      m_pMomentKeyframes(nullptr),
      m_pLastTrack(nullptr),
      m_pFirstTrack(nullptr),
      m_numEventFunctions(0)
{
    m_kind = OBJECT_KIND_SEQUENCE;
    JS_SequenceObjectConstructor(this);
    m_pMessageEventKeyframes = new CKeyFrameStore<CMessageEventKey*>();
    DeterminePotentialRoot(this, m_pMessageEventKeyframes);
    m_pMomentKeyframes = new CKeyFrameStore<CMomentEventKey*>();
    DeterminePotentialRoot(this, m_pMomentKeyframes);
}

CSequence::~CSequence()
{
    // With the collector on, these parts are collected objects of their own and deleting them here
    // would release them twice.
    if (!g_fGarbageCollection) {
        delete m_pMessageEventKeyframes;
        delete m_pMomentKeyframes;
        for (CSequenceBaseTrack* t = m_pLastTrack; t != nullptr;) {
            // The link is read before the delete, since t is gone afterwards.
            CSequenceBaseTrack* previous = t->m_pPrev;
            delete t;
            t = previous;
        }
    }
    m_pMessageEventKeyframes = nullptr;
    m_pMomentKeyframes = nullptr;
    m_pLastTrack = m_pFirstTrack = nullptr;
    MemoryManager::Free(m_pName);
    m_pName = nullptr;
}

bool CSequence::Mark4GC(unsigned* bits, int numSlots)
{
    // A false from the base ends the marking here, so the parts are not added again.
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (m_pMessageEventKeyframes != nullptr) AddGCRefObj(m_pMessageEventKeyframes, false, this, false);
    if (m_pMomentKeyframes != nullptr) AddGCRefObj(m_pMomentKeyframes, false, this, false);
    for (CSequenceBaseTrack* t = m_pLastTrack; t != nullptr; t = t->m_pPrev) AddGCRefObj(t, false, this, false);
    return true;
}

void CSequence::AddTrack(CSequenceBaseTrack* t)
{
    if (t == nullptr) return;
    // Both list ends are passed because linking may change either one.
    Sequence_LinkTrack(m_pLastTrack, m_pFirstTrack, t);
    DeterminePotentialRoot(this, t);
}

void CSequence::AddEventToFunctionPair(const CSequenceEvent& event)
{
    // Events without an index or function name are skipped, and a name that matches no function
    // adds no pair.
    if (event.m_eventIndex == -1 || event.m_pFunctionName == nullptr) return;
    int function = -1;
    if (Code_Function_Find(event.m_pFunctionName, &function)) m_eventFunctions.Insert(event.m_eventIndex, function);
}

namespace {

// The walk behind GetObjectIDs. It keeps the sequences it is inside of, so a
// sequence nested in itself, directly or further down, ends that branch.
class CObjectIDWalk {
public:
    ~CObjectIDWalk() { MemoryManager::Free(m_path); }

    // Only the current chain is checked. If A nests B and B nests A, the path is A, B and the
    // second A returns at once. A sequence used twice side by side is walked twice, and AddID
    // drops the repeats.
    void Sequence(const CSequence* sequence)
    {
        for (int i = 0; i < m_depth; ++i)
            if (m_path[i] == sequence) return;
        if (!Push(sequence)) return;
        Tracks(sequence->m_pLastTrack);
        --m_depth;
    }

    // Ownership of the block moves to the caller. Without any ids the result is null with a count
    // of 0.
    int* TakeIDs(int& count)
    {
        count = m_count;
        int* ids = m_ids;
        m_ids = nullptr;
        m_count = 0;
        return ids;
    }

private:
    void Tracks(CSequenceBaseTrack* last)
    {
        for (CSequenceBaseTrack* t = last; t != nullptr; t = t->m_pPrev) Track(t);
    }

    void Track(CSequenceBaseTrack* t)
    {
        switch (t->m_type) {
        case eSTT_Sequence:
            ForEachKey(static_cast<CSequenceSequenceTrack*>(t)->m_pKeyframeStore, [this](CSequenceTrackKey* key) {
                if (const CSequence* nested = g_SequenceManager.GetSequenceFromID(key->m_sequenceIndex))
                    Sequence(nested);
            });
            break;
        case eSTT_ClipMask: {
            auto* clip = static_cast<CSequenceClipMaskTrack*>(t);
            // Mask and subject hang on their own pointers, so the subtrack walk below is not
            // relied on to reach them.
            Tracks(clip->m_pMaskTrack);
            Tracks(clip->m_pSubjectTrack);
            break;
        }
        case eSTT_Instance:
            ForEachKey(static_cast<CSequenceInstanceTrack*>(t)->m_pKeyframeStore,
                       [this](CInstanceTrackKey* key) { AddID(key->m_objectIndex); });
            break;
        default: break;
        }
        Tracks(t->m_pLastSubTrack);
    }

    // Every key of every keyframe of the track's own store (links are not followed).
    template <typename K, typename Visit> static void ForEachKey(CKeyFrameStore<K*>* store, Visit visit)
    {
        for (int i = 0; store != nullptr && i < store->m_numKeyframes; ++i) {
            const auto* channels = store->m_keyframes[i]->m_pChannels;
            // The channels form a hash table, so unused slots lie between used ones; a positive
            // hash marks a used slot.
            for (int s = 0; channels != nullptr && s < channels->m_curSize; ++s)
                if (channels->m_elements[s].hash > 0 && channels->m_elements[s].v != nullptr)
                    visit(channels->m_elements[s].v);
        }
    }

    void AddID(int id)
    {
        // The id -1 stands for no object and is left out.
        if (id == -1) return;
        for (int i = 0; i < m_count; ++i)
            if (m_ids[i] == id) return;
        auto* grown = static_cast<int*>(
            MemoryManager::ReAlloc(m_ids, static_cast<size_t>(m_count + 1) * sizeof(int), __FILE__, __LINE__, false));
        // On failure the old block is still valid, so the ids gathered so far survive and only
        // this one is lost.
        if (grown == nullptr) return;
        m_ids = grown;
        m_ids[m_count++] = id;
    }

    bool Push(const CSequence* sequence)
    {
        if (m_depth >= m_capacity) {
            // Capacity goes 4, 8, 16, so deep nesting needs few reallocations.
            const int capacity = m_capacity > 0 ? m_capacity * 2 : 4;
            auto* grown = static_cast<const CSequence**>(MemoryManager::ReAlloc(
                m_path, static_cast<size_t>(capacity) * sizeof(CSequence*), __FILE__, __LINE__, false));
            if (grown == nullptr) return false;
            m_path = grown;
            m_capacity = capacity;
        }
        m_path[m_depth++] = sequence;
        return true;
    }

    const CSequence** m_path = nullptr;
    int m_depth = 0;
    int m_capacity = 0;
    int* m_ids = nullptr;
    int m_count = 0;
};

}  // namespace

int* CSequence::GetObjectIDs(int& count)
{
    CObjectIDWalk walk;
    // Starting through Sequence puts this sequence on the path too, which catches direct
    // self-nesting.
    walk.Sequence(this);
    return walk.TakeIDs(count);
}
