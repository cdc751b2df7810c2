// Sequence instances: the path stack and its snapshots, the object
// instances and emitters an instance owns, pausing, and release.
#include "sequences/Sequence_Instance.h"

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Audio_VoiceSettings.h"
#include "Platform/MemoryManager.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"
#include "sequences/Sequence_Walk.h"

// One shared path stack names each place in a nested sequence, and copies of it key the maps in
// which a sequence instance keeps its object instances and audio emitters. The setup walks push
// tracks, keys and nested sequences through scope objects and add entries at instance and audio
// keys; playing, pausing, cleanup and collector marking then work from the maps alone. A later
// lookup finds an entry only if the stack holds the same items in the same order as when it was
// made. Object instances are held by id and looked up at each use, so one destroyed elsewhere is
// skipped.
CSeqStack g_SeqStack;

// ---------------------------------------------------------------------------
// The path stack and snapshots

CSeqStack::~CSeqStack()
{
    MemoryManager::Free(m_pItems);
    m_pItems = nullptr;
    m_count = m_capacity = 0;
}

void CSeqStack::Push(const void* item)
{
    // The capacity goes 1, 2, 4, 8 and so on. Growing can move the array, so a View taken before a
    // Push may point to freed memory afterwards.
    if (m_count >= m_capacity) {
        const int32_t capacity = m_capacity > 0 ? m_capacity * 2 : 1;
        auto* grown = static_cast<const void**>(MemoryManager::ReAlloc(
            m_pItems, static_cast<size_t>(capacity) * sizeof(void*), __FILE__, __LINE__, false));
        // Out of memory: the memory manager has reported it; the stack cannot go on.
        if (grown == nullptr) std::abort();
        m_pItems = grown;
        m_capacity = capacity;
    }
    m_pItems[m_count++] = item;
}

bool CSeqStack::Contains(const void* item) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_pItems[i] == item) return true;
    return false;
}

// The copy has its own array, so it stays valid while the walk goes on changing the stack. An
// empty path copies to a null array, and the holder must call Release once.
CSeqStackSnapshot CSeqStackSnapshot::Copy() const
{
    CSeqStackSnapshot copy{m_count, nullptr};
    if (m_count > 0) {
        copy.m_pItems = static_cast<const void**>(
            MemoryManager::Alloc(static_cast<size_t>(m_count) * sizeof(void*), __FILE__, __LINE__, false));
        if (copy.m_pItems == nullptr) std::abort();
        std::memcpy(copy.m_pItems, m_pItems, static_cast<size_t>(m_count) * sizeof(void*));
    }
    return copy;
}

void CSeqStackSnapshot::Release()
{
    MemoryManager::Free(m_pItems);
    m_pItems = nullptr;
    m_count = 0;
}

// Each address is mixed in with a shift that depends on its depth, so the same items in another
// order usually hash differently. Depth 0 shifts right by 7 and left by 24; depth 25 shifts by 0
// and 31. Both shifts stay within 0 to 31, as a shift by 32 would be undefined.
uint32_t CHashMapCalculateHash(const CSeqStackSnapshot& key)
{
    uint32_t hash = 0;
    for (int k = 0; k < key.m_count; ++k) {
        const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key.m_pItems[k]));
        const int s = (k + 7) % 32;
        hash ^= (v >> s) | (v << (31 - s));
    }
    return hash;
}

bool CHashMapCompareKeys(const CSeqStackSnapshot& a, const CSeqStackSnapshot& b)
{
    if (a.m_count != b.m_count) return false;
    // Equal paths hold the same addresses in the same order. The count test keeps memcmp from
    // being given the null arrays of empty paths.
    return a.m_count == 0 || std::memcmp(a.m_pItems, b.m_pItems, static_cast<size_t>(a.m_count) * sizeof(void*)) == 0;
}

namespace {

// Serves as the maps' delete hook: the path array belongs to the key, while the value's ids and
// pointers are left alone.
template <typename V> void ReleaseKeyCopy(CSeqStackSnapshot* key, V*) { key->Release(); }

// Drops every entry, freeing the key copies.
template <typename Map> void EmptyMap(Map& map)
{
    // Only slots with a hash above 0 hold an entry, so the keys of the others must not be
    // released.
    for (int i = 0; i < map.m_curSize; ++i)
        if (map.m_elements[i].hash > 0) map.m_elements[i].k.Release();
    // Zeroed hashes mark the slots as free. The table keeps its size and can be filled again at
    // once.
    std::memset(static_cast<void*>(map.m_elements), 0, sizeof(*map.m_elements) * static_cast<size_t>(map.m_curSize));
    map.m_numUsed = 0;
}

// The live object instance of an id; null for -1 and ids that name none.
CInstance* LiveInstance(int id) { return id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr; }

// Siblings are taken in the loop and children by recursion, so the call depth follows the nesting
// of the tree and not the number of tracks. The next pointer is read before the node is deleted.
void DeleteNodeTree(TrackEvalNode* node)
{
    while (node != nullptr) {
        TrackEvalNode* next = node->m_pNext;
        DeleteNodeTree(node->m_pChild);
        delete node;
        node = next;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// CSequenceInstance

CSequenceInstance::CSequenceInstance()
    : m_id(-1),
      m_pActiveTracks(nullptr),
      m_sequenceIndex(-1),
      m_headPosition(0.0f),
      m_lastHeadPosition(0.0f),
      m_headDirection(1.0f),
      m_speedScale(1.0f),
      m_volume(1.0f),
      m_paused(false),
      m_finished(false),
      m_instancesSetUp(false),
      m_wrapped(false),
      m_elementID(-1)
{
    m_kind = OBJECT_KIND_SEQUENCEINSTANCE;
    // The keys are deep copies of paths, so each map needs a hook that frees the copy's array.
    m_audioInfo.m_DeleteValue = ReleaseKeyCopy<CSeqTrackAudioInfo>;
    m_instanceInfo.m_DeleteValue = ReleaseKeyCopy<CSeqTrackInstanceInfo>;
    JS_SequenceInstanceObjectConstructor(this);
}

CSequenceInstance::~CSequenceInstance()
{
    // With the collector on, the nodes are objects it marks and frees itself, and deleting them
    // here would free them twice.
    if (!g_fGarbageCollection) DeleteNodeTree(m_pActiveTracks);
    m_pActiveTracks = nullptr;
    // This frees only the path copies. Sounds are stopped in PreFree, and driven instances are let
    // go by CleanUpInstances.
    EmptyMap(m_audioInfo);
    EmptyMap(m_instanceInfo);
}

bool CSequenceInstance::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (CSequence* sequence = g_SequenceManager.GetSequenceFromID(m_sequenceIndex))
        AddGCRefObj(sequence, false, this, false);
    if (m_pActiveTracks != nullptr) AddGCRefObj(m_pActiveTracks, false, this, false);
    // The map holds ids, which the collector cannot follow, so each live instance is looked up and
    // reported here. The audio map needs no such pass, as it holds only numbers besides its paths.
    for (int i = 0; i < m_instanceInfo.m_curSize; ++i) {
        if (m_instanceInfo.m_elements[i].hash <= 0) continue;
        if (CInstance* instance = LiveInstance(m_instanceInfo.m_elements[i].v.m_instanceID))
            AddGCRefObj(instance, false, this, false);
    }
    return true;
}

void CSequenceInstance::PreFree()
{
    // The audio map still has its ids at this point; once it is emptied, nothing here could find
    // the sounds and emitters to release them.
    StopAllSounds();
    ZTObjectBase::PreFree();
}

void CSequenceInstance::Play()
{
    // Playing an instance that is not paused changes nothing, so repeated calls are harmless to
    // its sounds.
    if (!m_paused) return;
    m_paused = false;
    for (int i = 0; i < m_audioInfo.m_curSize; ++i) {
        if (m_audioInfo.m_elements[i].hash <= 0) continue;
        const int sound = m_audioInfo.m_elements[i].v.m_soundInstance;
        if (Audio_SoundIsPaused(sound)) Audio_ResumeSound(sound);
    }
}

void CSequenceInstance::Pause()
{
    if (m_paused) return;
    m_paused = true;
    for (int i = 0; i < m_audioInfo.m_curSize; ++i) {
        if (m_audioInfo.m_elements[i].hash <= 0) continue;
        const int sound = m_audioInfo.m_elements[i].v.m_soundInstance;
        if (!Audio_SoundIsPaused(sound)) Audio_PauseSound(sound);
    }
    // The driven instances get the flag back at their next evaluation.
    SetInstanceInSequenceStatus(false);
}

// Flag, owner link and collector link change together. Entries whose id is -1 or names no live
// instance are passed over.
void CSequenceInstance::SetInstanceInSequenceStatus(bool status)
{
    if (m_instanceInfo.m_numUsed == 0) return;
    for (int i = 0; i < m_instanceInfo.m_curSize; ++i) {
        if (m_instanceInfo.m_elements[i].hash <= 0) continue;
        CInstance* instance = LiveInstance(m_instanceInfo.m_elements[i].v.m_instanceID);
        if (instance == nullptr) continue;
        if (status) {
            instance->m_instFlags |= INSTANCE_FLAG_IN_SEQUENCE;
            instance->m_pSequenceInstance = this;
            DeterminePotentialRoot(instance, this);
        } else {
            instance->m_instFlags &= ~INSTANCE_FLAG_IN_SEQUENCE;
            instance->m_pSequenceInstance = nullptr;
            DeterminePotentialRoot(instance, nullptr);
        }
    }
}

// Returns the new instance's id, or -1 if none was made. The link from this sequence to the
// instance is told to the collector before the id is handed on.
int CSequenceInstance::CreateInstance(int objectIndex, int layerID)
{
    CInstance* instance = layerID == -1 ? Command_Create_Depth(objectIndex, 0.0f, 0.0f, 0.0f, this, nullptr)
                                        : Command_Create_Layer(objectIndex, 0.0f, 0.0f, layerID, this, nullptr);
    if (instance == nullptr) return -1;
    DeterminePotentialRoot(this, instance);
    return instance->m_ID;
}

void CSequenceInstance::SetupInstances(CSequenceBaseTrack* tracks, int objectFilter, int overrideValue, int layerID)
{
    // The one override value is split in two. 12 gives object 12, instance -1 and ownership;
    // 100005 gives object -1, instance 100005 and no ownership, so cleanup will not destroy it. -1
    // falls on the object side and leaves both at -1.
    const bool isObject = overrideValue < kSequenceOverrideInstanceBase;
    const int overrideObject = isObject ? overrideValue : -1;
    const int overrideInstance = isObject ? -1 : overrideValue;
    for (CSequenceBaseTrack* t = tracks; t != nullptr; t = t->m_pPrev)
        SetupTrackInstances(t, objectFilter, overrideObject, overrideInstance, isObject, layerID);
}

void CSequenceInstance::SetupTrackInstances(CSequenceBaseTrack* track, int objectFilter, int overrideObject,
                                            int overrideInstance, bool owns, int layerID)
{
    // The track stays on the stack until the method returns, so its keys, nested sequences and
    // subtracks all have it in their paths.
    CSeqStackScope trackScope(track);
    auto walk = [&](CSequenceBaseTrack* list) {
        for (CSequenceBaseTrack* t = list; t != nullptr; t = t->m_pPrev)
            SetupTrackInstances(t, objectFilter, overrideObject, overrideInstance, owns, layerID);
    };
    switch (track->m_type) {
    case eSTT_Sequence:
        ForEachKeyOnPath(StoreOf<CSequenceTrackKey>(track), [&](CSequenceTrackKey* key) {
            if (key->m_sequenceIndex == -1) return;
            CSeqStackScope keyScope(key);
            CSequence* nested = g_SequenceManager.GetSequenceFromID(key->m_sequenceIndex);
            // A sequence already on the path would nest itself without end.
            if (nested == nullptr || g_SeqStack.Contains(nested)) return;
            CSeqStackScope sequenceScope(nested);
            walk(nested->m_pLastTrack);
        });
        break;
    case eSTT_ClipMask: {
        auto* clip = static_cast<CSequenceClipMaskTrack*>(track);
        walk(clip->m_pMaskTrack);
        walk(clip->m_pSubjectTrack);
        break;
    }
    case eSTT_Instance:
        ForEachKeyOnPath(StoreOf<CInstanceTrackKey>(track), [&](CInstanceTrackKey* key) {
            if (key->m_objectIndex == -1) return;
            CSeqStackScope keyScope(key);
            // The stack now ends with this key, which makes the path unique even when the same
            // sequence is nested in several places.
            const int at = m_instanceInfo.FindPositionCheckKey(CSeqStackSnapshot::View(g_SeqStack));
            // A match only records the override: with filter 5 and override 12, a key for object 5
            // gets an entry with object 12 and no instance. A later call whose filter does not
            // match finds that entry and creates object 12.
            if (objectFilter == -3 || objectFilter == key->m_objectIndex) {
                if (at >= 0) {
                    // The entry is copied out and deleted before its instance is destroyed, so the
                    // copy stays readable and code run by the destruction no longer finds the
                    // entry.
                    const CSeqTrackInstanceInfo old = m_instanceInfo.m_elements[at].v;
                    m_instanceInfo.CommonDelete(at);
                    if (old.m_ownsInstance) {
                        if (CInstance* instance = LiveInstance(old.m_instanceID)) Command_Destroy(instance);
                    }
                }
                // The view borrows the shared stack's array, which changes as soon as the walk
                // moves on, so the map must be given a copy.
                m_instanceInfo.Insert(CSeqStackSnapshot::View(g_SeqStack).Copy(),
                                      CSeqTrackInstanceInfo{key, overrideObject, overrideInstance, owns});
            } else if (at >= 0) {
                const CSeqTrackInstanceInfo& info = m_instanceInfo.m_elements[at].v;
                // Nothing is created when the entry already drives an instance or names no
                // override object. This keeps repeated setup calls from making a second instance.
                if (info.m_overrideObject == -1 || info.m_instanceID != -1) return;
                const int id = CreateInstance(info.m_overrideObject, layerID);
                // The create event may have changed the map: find the entry again.
                const int again = m_instanceInfo.FindPositionCheckKey(CSeqStackSnapshot::View(g_SeqStack));
                if (again >= 0 && id >= 0) m_instanceInfo.m_elements[again].v.m_instanceID = id;
            } else {
                // A key without an entry gets its own object, owned by the sequence. If creation
                // fails no entry is added, so a later call tries again.
                const int id = CreateInstance(key->m_objectIndex, layerID);
                if (id >= 0)
                    m_instanceInfo.Insert(CSeqStackSnapshot::View(g_SeqStack).Copy(),
                                          CSeqTrackInstanceInfo{key, -1, id, true});
            }
        });
        break;
    default: break;
    }
    // Subtracks are walked for tracks of every type, after the track's own keys.
    walk(track->m_pLastSubTrack);
}

void CSequenceInstance::SetupAudioEmitters(CSequenceBaseTrack* tracks)
{
    for (CSequenceBaseTrack* t = tracks; t != nullptr; t = t->m_pPrev) SetupTrackEmitters(t);
}

void CSequenceInstance::SetupTrackEmitters(CSequenceBaseTrack* track)
{
    // The pushes follow the same order as in SetupTrackInstances, so audio keys get paths of the
    // same form.
    CSeqStackScope trackScope(track);
    switch (track->m_type) {
    case eSTT_Sequence:
        ForEachKeyOnPath(StoreOf<CSequenceTrackKey>(track), [&](CSequenceTrackKey* key) {
            if (key->m_sequenceIndex == -1) return;
            CSeqStackScope keyScope(key);
            CSequence* nested = g_SequenceManager.GetSequenceFromID(key->m_sequenceIndex);
            if (nested == nullptr || g_SeqStack.Contains(nested)) return;
            CSeqStackScope sequenceScope(nested);
            SetupAudioEmitters(nested->m_pLastTrack);
        });
        break;
    case eSTT_ClipMask: {
        auto* clip = static_cast<CSequenceClipMaskTrack*>(track);
        SetupAudioEmitters(clip->m_pMaskTrack);
        SetupAudioEmitters(clip->m_pSubjectTrack);
        break;
    }
    case eSTT_Audio:
        ForEachKeyOnPath(StoreOf<CAudioTrackKey>(track), [&](CAudioTrackKey* key) {
            if (key->m_soundIndex == -1) return;
            CSeqStackScope keyScope(key);
            const CSeqStackSnapshot path = CSeqStackSnapshot::View(g_SeqStack);
            // An existing entry is kept, so calling the setup again does not create a second
            // emitter for the same key.
            if (m_audioInfo.FindPositionCheckKey(path) >= 0) return;
            const int emitter = Audio_CreateEmitter();
            // The entry starts with no sound and a forward direction. Without an emitter no entry
            // is made, and the key is tried again at the next setup.
            if (emitter != -1) m_audioInfo.Insert(path.Copy(), CSeqTrackAudioInfo{-1, 1, emitter});
        });
        break;
    default: break;
    }
    SetupAudioEmitters(track->m_pLastSubTrack);
}

// An entry keeps its override object, so a later SetupInstances can create that object anew once
// the id is back at -1.
void CSequenceInstance::CleanUpInstances()
{
    for (int i = 0; i < m_instanceInfo.m_curSize; ++i) {
        if (m_instanceInfo.m_elements[i].hash <= 0) continue;
        CSeqTrackInstanceInfo& info = m_instanceInfo.m_elements[i].v;
        CInstance* instance = LiveInstance(info.m_instanceID);
        if (instance == nullptr) continue;
        // Ownership is read before the destroy call, because that call may change the map and
        // leave the reference to the entry dangling.
        const bool owns = info.m_ownsInstance;
        info.m_instanceID = -1;
        instance->m_instFlags &= ~(INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQ_TRACK_DRIVEN);
        instance->m_pSequenceInstance = nullptr;
        DeterminePotentialRoot(instance, nullptr);
        // The destroy event may run scripts; the entry was settled before.
        if (owns) Command_Destroy(instance);
    }
}

void CSequenceInstance::CleanupAudioEmitters()
{
    for (int i = 0; i < m_audioInfo.m_curSize; ++i) {
        if (m_audioInfo.m_elements[i].hash <= 0) continue;
        CSeqTrackAudioInfo& info = m_audioInfo.m_elements[i].v;
        if (info.m_emitter < 0) continue;
        // The sound is stopped while its emitter still exists, and both ids are then cleared so
        // that a second call skips the entry.
        Audio_StopSound(info.m_soundInstance);
        Audio_ReleaseEmitter(info.m_emitter);
        info.m_soundInstance = -1;
        info.m_emitter = -1;
    }
}

void CSequenceInstance::StopAllSoundsAndKeepEmitters()
{
    for (int i = 0; i < m_audioInfo.m_curSize; ++i) {
        if (m_audioInfo.m_elements[i].hash <= 0) continue;
        CSeqTrackAudioInfo& info = m_audioInfo.m_elements[i].v;
        Audio_StopSound(info.m_soundInstance);
        info.m_soundInstance = -1;
    }
}

// Unlike the two methods above, this also drops the entries, so a following SetupAudioEmitters
// creates fresh emitters for the keys.
void CSequenceInstance::StopAllSounds()
{
    for (int i = 0; i < m_audioInfo.m_curSize; ++i) {
        if (m_audioInfo.m_elements[i].hash <= 0) continue;
        const CSeqTrackAudioInfo& info = m_audioInfo.m_elements[i].v;
        Audio_StopSound(info.m_soundInstance);
        if (info.m_emitter >= 0) Audio_ReleaseEmitter(info.m_emitter);
    }
    EmptyMap(m_audioInfo);
}
