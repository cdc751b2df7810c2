// Keyframes and keyframe stores: sorted insertion, the searches of playback,
// change tracking, marking, and what scripts see of keyframes and stores.
#include "sequences/Sequence_Keyframe.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Support.h"
#include "Files/Support/Support_Various.h"
#include "object-model/Javascript_Object.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_PropertySupport.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_TrackKey.h"

// Holds keyframes, each with a map of channel keys, in growable arrays, and finds those under a
// play head or crossed by its last move. AddKeyframe inserts by start frame, and the bisecting
// searches rely on that order for their answers. Changes are pulled upward: a store takes over the
// newest change index of its keyframes, and a keyframe that of its keys or their curves. With the
// collector on, objects are marked and linked for it; with it off, stores delete their keyframes
// and the script setters delete what a new list leaves out.
IKeyframeStore::IKeyframeStore()
{
    m_kind = OBJECT_KIND_KEYFRAMESTORE;
    RValue self;
    self.pObj = this;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(self, nullptr, nullptr, 0, nullptr);
    m_class = "SequenceKeyframeStore";
}

CKeyframeBase::CKeyframeBase() : m_key(0.0f), m_length(0.0f), m_stretch(false), m_disabled(false)
{
    m_kind = OBJECT_KIND_KEYFRAME;
}

// ---------------------------------------------------------------------------
// Keyframe

template <typename T> Keyframe<T>::Keyframe() : m_pChannels(new ChannelMap())
{
    JS_SequenceKeyframeObjectConstructor(this);
}

template <typename T> Keyframe<T>::~Keyframe()
{
    // The keys are not owned: the collector, or whoever else holds them, frees them.
    delete m_pChannels;
    m_pChannels = nullptr;
}

template <typename T> bool Keyframe<T>::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    // The map can be null, because AddKeyframe stores the map it is given as it is. The loops over
    // channels therefore test it first.
    const ChannelMap* map = m_pChannels;
    for (int i = 0; map != nullptr && i < map->m_curSize; ++i)
        if (map->m_elements[i].hash > 0 && map->m_elements[i].v != nullptr)
            AddGCRefObj(map->m_elements[i].v, false, this, false);
    return true;
}

template <typename T> void Keyframe<T>::UpdateDirtiness()
{
    // The starting index is kept aside so that all keys are compared with the same value while
    // m_changeIndex rises. From 5, with keys at 7 and 6, the result is 7 whichever key comes
    // first.
    const int since = m_changeIndex;
    const ChannelMap* map = m_pChannels;
    for (int i = 0; map != nullptr && i < map->m_curSize; ++i) {
        if (map->m_elements[i].hash <= 0) continue;
        T key = map->m_elements[i].v;
        if (key != nullptr && key->IsDirty(since) && key->m_changeIndex > m_changeIndex)
            m_changeIndex = key->m_changeIndex;
    }
}

// A real keyframe changes with the registered curves its keys name.
template <> void Keyframe<CRealTrackKey*>::UpdateDirtiness()
{
    const int since = m_changeIndex;
    const ChannelMap* map = m_pChannels;
    for (int i = 0; map != nullptr && i < map->m_curSize; ++i) {
        if (map->m_elements[i].hash <= 0 || map->m_elements[i].v == nullptr) continue;
        // A curve index that names no registered curve gives null and leaves the change index
        // alone.
        CAnimCurve* curve = g_AnimCurveManager.GetCurveFromID(map->m_elements[i].v->m_curveIndex);
        if (curve != nullptr && curve->IsDirty(since) && curve->m_changeIndex > m_changeIndex)
            m_changeIndex = curve->m_changeIndex;
    }
}

// Needed after a ready-made map is attached, since its keys were not linked to this keyframe one
// by one.
template <typename T> void Keyframe<T>::ResolveChannelLinkage()
{
    const ChannelMap* map = m_pChannels;
    for (int i = 0; map != nullptr && i < map->m_curSize; ++i)
        if (map->m_elements[i].hash > 0) DeterminePotentialRoot(this, map->m_elements[i].v);
}

// This is the first key in slot order, which need not be the one with the lowest channel. Without
// keys the result is a null pointer, or 0 for int.
template <typename T> T Keyframe<T>::FirstKey() const
{
    const ChannelMap* map = m_pChannels;
    for (int i = 0; map != nullptr && i < map->m_curSize; ++i)
        if (map->m_elements[i].hash > 0) return map->m_elements[i].v;
    return T{};
}

template <typename T> void Keyframe<T>::GetChannelsProperty(RValue& out, const RValue* index)
{
    const ChannelMap* map = m_pChannels;
    const int count = map != nullptr ? map->m_numUsed : 0;
    int at;
    if (seqprop::IndexGiven(index, at)) {
        // Indexed reads go by slot order; only the whole list is sorted.
        if (at >= 0 && at < count) {
            // The index counts only occupied slots: with entries in slots 1, 4 and 6, index 1
            // gives the key in slot 4.
            for (int i = 0, seen = 0; i < map->m_curSize; ++i) {
                if (map->m_elements[i].hash <= 0) continue;
                if (seen++ == at) {
                    seqprop::SetObjectOrNone(out, map->m_elements[i].v);
                    return;
                }
            }
        }
        ZTError("trying to access index %d from an array with %d elements", at, count);
        return;
    }
    RefDynamicArrayOfRValue* array = Result_NewArray(out);
    // Without keys, or when the array cannot grow, the script gets the new array without elements.
    if (count <= 0 || !Array_Grow(array, count)) return;
    int n = 0;
    for (int i = 0; i < map->m_curSize && n < count; ++i) {
        if (map->m_elements[i].hash <= 0) continue;
        RValue& element = array->m_Array[n++];
        element.pObj = map->m_elements[i].v;
        element.flags = 0;
        element.kind = VALUE_OBJECT;
        DeterminePotentialRoot(array, element.pObj);
    }
    // Neighbours are swapped until a pass changes nothing: channels 2, 0, 1 become 0, 1, 2 in the
    // first pass, and the second ends the loop. Equal channels are not swapped, as that would
    // never end. Only the pointers move, since the elements share the same kind and flags.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < n; ++i) {
            auto* a = static_cast<CTrackKeyBase*>(array->m_Array[i].pObj);
            auto* b = static_cast<CTrackKeyBase*>(array->m_Array[i + 1].pObj);
            if (a != nullptr && b != nullptr && a->m_channel > b->m_channel) {
                std::swap(array->m_Array[i].pObj, array->m_Array[i + 1].pObj);
                swapped = true;
            }
        }
    }
}

// Replaces the whole set of keys. The list is checked in full before anything changes, so one bad
// entry leaves the old keys in place.
template <typename T> void Keyframe<T>::SetChannelsProperty(const RValue* value)
{
    using Key = std::remove_pointer_t<T>;
    int count = 0;
    const RefDynamicArrayOfRValue* array = seqprop::ArrayArg(value, count);
    if (array == nullptr) return;
    if (count > 0 && array->m_Array == nullptr) {
        ZTError("Invalid array passed to channels property");
        return;
    }
    // A key of another track kind would be read as this kind's: refused like any non-key.
    for (int i = 0; i < count; ++i) {
        const RValue& element = array->m_Array[i];
        if (seqprop::ObjectOfKind(element, OBJECT_KIND_TRACKKEY) == nullptr ||
            dynamic_cast<Key*>(element.pObj) == nullptr) {
            ZTError("Entry %d in array passed to channels property is not an keyframe channel", i);
            return;
        }
    }
    if (m_pChannels == nullptr) m_pChannels = new ChannelMap();
    ChannelMap* map = m_pChannels;
    // Without a collector, keys missing from the new list are deleted here. Those listed again
    // must survive, as they are inserted below. This has to come before the slots are freed, since
    // the old pointers are read from them.
    if (!g_fGarbageCollection) {
        for (int s = 0; s < map->m_curSize; ++s) {
            if (map->m_elements[s].hash <= 0) continue;
            T old = map->m_elements[s].v;
            bool given = false;
            for (int i = 0; i < count && !given; ++i) given = array->m_Array[i].pObj == old;
            if (!given) delete old;
        }
    }
    // Init sets the map up afresh, so the delete hook is saved and put back.
    const auto deleteValue = map->m_DeleteValue;
    // Freeing the slot array directly runs no delete hook, so keys that are in both lists stay
    // alive.
    MemoryManager::Free(map->m_elements);
    map->Init();
    map->m_DeleteValue = deleteValue;
    for (int i = 0; i < count; ++i) {
        auto* key = static_cast<Key*>(array->m_Array[i].pObj);
        // The map is keyed by the channel each key carries, so the order of the script's list does
        // not matter.
        map->Insert(key->m_channel, key);
        DeterminePotentialRoot(this, key);
    }
    SignalChange();
}

// Reads as an empty list: any index is an error, and the whole is a new empty array.
template <> void Keyframe<int>::GetChannelsProperty(RValue& out, const RValue* index)
{
    int at;
    if (seqprop::IndexGiven(index, at))
        ZTError("trying to access index %d from an array with %d elements", at, 0);
    else
        Result_NewArray(out);
}

// Keyframes over int hold no keys: only an empty list fits.
template <> void Keyframe<int>::SetChannelsProperty(const RValue* value)
{
    int count = 0;
    const RefDynamicArrayOfRValue* array = seqprop::ArrayArg(value, count);
    if (array != nullptr && count > 0) ZTError("Entry %d in array passed to channels property is not an keyframe channel", 0);
}

// The general bodies treat a channel value as an object pointer, which an int is not. These
// versions must stand before the explicit instantiation of Keyframe<int> at the end.
template <> void Keyframe<int>::UpdateDirtiness() {}
template <> bool Keyframe<int>::Mark4GC(unsigned* bits, int numSlots) { return ZTObjectBase::Mark4GC(bits, numSlots); }
template <> void Keyframe<int>::ResolveChannelLinkage() {}

// ---------------------------------------------------------------------------
// The keyframe list of scripts: the store's "keyframes" property, and the
// keyframe properties of tracks and sequences, which reach a store through it.

template <typename T> void CKeyFrameStore<T>::GetKeyframesProperty(RValue& out, const RValue* index)
{
    seqprop::ListGet(out, index, m_numKeyframes, [this](int i) { return m_keyframes[i]; });
}

// All elements are checked and the room is made first, so a wrong element or failed allocation
// leaves the old list as it was.
template <typename T> void CKeyFrameStore<T>::SetKeyframesProperty(const RValue* value)
{
    int count = 0;
    const RefDynamicArrayOfRValue* array = seqprop::ArrayArg(value, count);
    if (array == nullptr) return;
    // A count without element storage is taken as an empty list, which clears the store.
    if (count > 0 && array->m_Array == nullptr) count = 0;
    // Only keyframes of this store's key class fit: the store reads their
    // channel maps as maps of its own kind of key.
    for (int i = 0; i < count; ++i) {
        const RValue& element = array->m_Array[i];
        if (seqprop::ObjectOfKind(element, OBJECT_KIND_KEYFRAME) == nullptr ||
            dynamic_cast<KeyframeType*>(element.pObj) == nullptr) {
            ZTError("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
    }
    // Scripts may list keyframes out of frame order, or one keyframe twice:
    // the store keeps them as given, and the searches stay within it.
    if (m_maxKeyframes < count) {
        // Room is made in powers of two, so a list of 5 gets 8 slots. The larger array is kept
        // when a shorter list is set later.
        const int capacity = static_cast<int>(NextPowerOfTwo(static_cast<uint32_t>(count)));
        auto* grown = static_cast<KeyframeType**>(MemoryManager::ReAlloc(
            m_keyframes, static_cast<size_t>(capacity) * sizeof(KeyframeType*), __FILE__, __LINE__, true));
        if (grown == nullptr) return;
        m_keyframes = grown;
        m_maxKeyframes = capacity;
    }
    if (!g_fGarbageCollection) {
        // The test returns true for keyframes the new list names again, and these are kept. One
        // keyframe may sit in several slots, so each must be destroyed only once.
        seqprop::DestroyEachOnce(m_keyframes, m_numKeyframes, [array, count](const KeyframeType* old) {
            for (int i = 0; i < count; ++i)
                if (array->m_Array[i].pObj == old) return true;
            return false;
        });
        // The old slots may now point to deleted keyframes, so they are cleared before the new
        // list is written. A shorter list would otherwise leave stale pointers behind its end.
        std::fill(m_keyframes, m_keyframes + m_numKeyframes, nullptr);
    }
    m_numKeyframes = count;
    for (int i = 0; i < count; ++i) {
        m_keyframes[i] = static_cast<KeyframeType*>(array->m_Array[i].pObj);
        DeterminePotentialRoot(this, m_keyframes[i]);
    }
    // Caches built from the store must see keyframes that left it, too.
    SignalChange();
}

namespace {

ZTRValue& SequenceKeyframeStore_prop_GetKeyframes(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // The script function serves every store type through the common interface. If self is not a
    // store, the result is returned untouched.
    if (auto* store = seqprop::SelfAs<IKeyframeStore>(self))
        store->GetKeyframesProperty(seqprop::Out(result), seqprop::Arg(args, 0));
    return result;
}

ZTRValue& SequenceKeyframeStore_prop_SetKeyframes(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* store = seqprop::SelfAs<IKeyframeStore>(self);
    if (store == nullptr) return result;
    int at;
    // The value is argument 0 and the index argument 1. Only whole lists can be set, so a given
    // index is refused before the store is touched.
    if (seqprop::IndexGiven(seqprop::Arg(args, 1), at)) {
        ZTError("Can't currently set an individual element of the keyframes property");
        return result;
    }
    store->SetKeyframesProperty(seqprop::Arg(args, 0));
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// CKeyFrameStore

template <typename T> CKeyFrameStore<T>::CKeyFrameStore() : m_keyframes(nullptr), m_numKeyframes(0), m_maxKeyframes(0)
{
    Add("keyframes", CreateProperty(this, SequenceKeyframeStore_prop_GetKeyframes, SequenceKeyframeStore_prop_SetKeyframes),
        0);
}

template <typename T> CKeyFrameStore<T>::~CKeyFrameStore()
{
    if (!g_fGarbageCollection)
        seqprop::DestroyEachOnce(m_keyframes, m_numKeyframes, [](const KeyframeType*) { return false; });
    MemoryManager::Free(m_keyframes);
    m_keyframes = nullptr;
    m_numKeyframes = m_maxKeyframes = 0;
}

template <typename T> bool CKeyFrameStore<T>::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    // Slots can be null, so they are tested before being reported.
    for (int i = 0; i < m_numKeyframes; ++i)
        if (m_keyframes[i] != nullptr) AddGCRefObj(m_keyframes[i], false, this, false);
    return true;
}

template <typename T> void CKeyFrameStore<T>::UpdateDirtiness()
{
    // Works as in the keyframes one level below: the base is fixed before the loop and the highest
    // newer index wins.
    const int since = m_changeIndex;
    for (int i = 0; i < m_numKeyframes; ++i) {
        KeyframeType* keyframe = m_keyframes[i];
        if (keyframe != nullptr && keyframe->IsDirty(since) && keyframe->m_changeIndex > m_changeIndex)
            m_changeIndex = keyframe->m_changeIndex;
    }
}

template <typename T>
bool CKeyFrameStore<T>::AddKeyframeCommon(float key, float length, bool stretch, bool disabled, ChannelMap* channels)
{
    // Two keyframes may not start on the same frame. On any false return the channel map has not
    // been touched and still belongs to the caller; on success the new keyframe holds it.
    for (int i = 0; i < m_numKeyframes; ++i)
        if (m_keyframes[i]->m_key == key) return false;

    // The array grows before anything is shifted, so a failed allocation leaves the store
    // unchanged.
    if (m_numKeyframes >= m_maxKeyframes) {
        const int capacity = m_maxKeyframes > 0 ? m_maxKeyframes * 2 : 1;
        auto* grown = static_cast<KeyframeType**>(MemoryManager::ReAlloc(
            m_keyframes, static_cast<size_t>(capacity) * sizeof(KeyframeType*), __FILE__, __LINE__, true));
        if (grown == nullptr) return false;
        m_keyframes = grown;
        m_maxKeyframes = capacity;
    }
    // The new keyframe goes behind all that start earlier: with starts 0, 10 and 20, a new 15 gets
    // index 2 and 20 moves to index 3. The searches need this order.
    int at = 0;
    while (at < m_numKeyframes && m_keyframes[at]->m_key <= key) ++at;
    // The ranges overlap, so the copy has to run from the back or it would overwrite slots not yet
    // moved.
    std::copy_backward(m_keyframes + at, m_keyframes + m_numKeyframes, m_keyframes + m_numKeyframes + 1);
    ++m_numKeyframes;

    auto* keyframe = new KeyframeType();
    keyframe->m_key = key;
    keyframe->m_length = length;
    keyframe->m_stretch = stretch;
    keyframe->m_disabled = disabled;
    // The constructor has already made an empty map, which would leak if the pointer were simply
    // replaced.
    delete keyframe->m_pChannels;
    keyframe->m_pChannels = channels;
    keyframe->ResolveChannelLinkage();

    m_keyframes[at] = keyframe;
    DeterminePotentialRoot(this, keyframe);
    // Both levels signal, the keyframe as a new object and the store because its list changed.
    keyframe->SignalChange();
    SignalChange();
    return true;
}

template <typename T>
bool CKeyFrameStore<T>::AddKeyframe(float key, float length, bool stretch, bool disabled, ChannelMap* channels)
{
    return AddKeyframeCommon(key, length, stretch, disabled, channels);
}

// Real keys name their curves by id, so the store also links those curves for the collector, once
// the keyframe is in.
template <>
bool CKeyFrameStore<CRealTrackKey*>::AddKeyframe(float key, float length, bool stretch, bool disabled,
                                                 ChannelMap* channels)
{
    if (!AddKeyframeCommon(key, length, stretch, disabled, channels)) return false;
    for (int i = 0; channels != nullptr && i < channels->m_curSize; ++i) {
        if (channels->m_elements[i].hash <= 0 || channels->m_elements[i].v == nullptr) continue;
        DeterminePotentialRoot(this, g_AnimCurveManager.GetCurveFromID(channels->m_elements[i].v->m_curveIndex));
    }
    return true;
}

namespace {

// The bisection both range searches share: over [low, high) from the middle,
// a probe that passes moves low up to it. The result is low, so index 0 is
// the answer also when no keyframe passes.
template <typename KeyframeType, typename Pass>
int LastPassing(KeyframeType* const* keyframes, int count, Pass pass)
{
    // With starts 0, 10, 20, 30 and the test "at most 20", probe 2 passes, probe 3 fails, and the
    // next probe equals low, giving 2. The probe stays below count, and the span shrinks each
    // round, so even an unsorted list ends within the array. With one keyframe nothing is tested
    // and the answer is 0.
    int low = 0;
    int high = count;
    int probe = count / 2;
    while (probe != low) {
        if (pass(keyframes[probe]->m_key))
            low = probe;
        else
            high = probe;
        probe = (low + high) / 2;
    }
    return low;
}

}  // namespace

template <typename T>
bool CKeyFrameStore<T>::GetKeyframeIndexRange(float from, float to, int& first, int& last, float direction,
                                              bool includeEnds, float endPos)
{
    // The outputs are written only when true is returned. Callers that test them for -1 must set
    // them beforehand.
    if (m_numKeyframes <= 0) return false;
    const float lo = std::min(from, to);
    const float hi = std::max(from, to);
    // Moving forward a keyframe ending exactly at lo is met, and one starting
    // exactly at hi only at the sequence end; moving backward the reverse, at frame 0.
    const bool forward = direction > 0.0f;
    // For a forward move from 5 to 10, a keyframe starting at 10 is left out; the next move, from
    // 10 on, picks it up. At the sequence end no such move follows, so with includeEnds the upper
    // bound counts there.
    const bool lowerInclusive = forward || (includeEnds && lo == 0.0f);
    const bool upperInclusive = !forward || (includeEnds && hi == endPos);

    const float firstKey = m_keyframes[0]->m_key;
    // LastPassing answers 0 even if nothing passes, so a first keyframe that lies beyond the move
    // has to be ruled out here.
    if (firstKey > hi || (firstKey == hi && !upperInclusive)) return false;

    // The search starts from the last keyframe beginning at or before lo, because it may still be
    // running when the move begins.
    int start = LastPassing(m_keyframes, m_numKeyframes, [lo](float key) { return key <= lo; });
    // Only the length counts here, also for stretched keyframes.
    const float end = m_keyframes[start]->FixedEnd();
    // A keyframe that was over before the move began is skipped. If it was the last one, start
    // becomes the count, stop stays below it, and the next test returns false.
    if (lo > end || (end == lo && !lowerInclusive)) ++start;
    const int stop = upperInclusive
                         ? LastPassing(m_keyframes, m_numKeyframes, [hi](float key) { return key <= hi; })
                         : LastPassing(m_keyframes, m_numKeyframes, [hi](float key) { return key < hi; });
    if (stop < start) return false;
    // Indexes are given in the order the head meets them, so a backward move has first at or above
    // last, and the caller has to step downward.
    if (from > to) {
        first = stop;
        last = start;
    } else {
        first = start;
        last = stop;
    }
    return true;
}

template <typename T>
bool CKeyFrameStore<T>::GetKeyframeIndexRanges(int playbackType, float inverseStep, float length, float from,
                                               float to, float direction, int* firsts, int* lasts, bool includeEnds,
                                               bool wrapped)
{
    // A move yields at most two ranges, one before and one after a wrap or bounce. A part that
    // meets no keyframe keeps -1 in both of its indexes.
    firsts[0] = firsts[1] = lasts[0] = lasts[1] = -1;
    auto range = [&](int which, float a, float b, float d, bool e, float p) {
        return GetKeyframeIndexRange(a, b, firsts[which], lasts[which], d, e, p);
    };
    const bool forward = direction > 0.0f;
    bool any = false;
    switch (playbackType) {
    case 0: return range(0, from, to, direction, includeEnds, length);
    case 1:
        if (forward) {
            // A forward head that did not wrap needs one range. With length 100, a move from 95 to
            // 5 is split into 95 to 100 and 0 to 5.
            if (!wrapped && from <= to) return range(0, from, to, direction, includeEnds, length);
            // The head passed the end.
            if (!(includeEnds && from == length)) any = range(0, from, length, direction, includeEnds, length);
            // The call stands before "|| any" so that it runs even when the first part found
            // something; the other way round, the second range would stay at -1.
            any = range(1, 0.0f, to, direction, includeEnds, length) || any;
        } else {
            // The mirror image: with length 100, a backward move from 5 to 95 becomes 5 to 0 and
            // then 100 to 95.
            if (!wrapped && to <= from) return range(0, from, to, direction, includeEnds, length);
            // The head passed the start.
            if (!(includeEnds && from == 0.0f)) any = range(0, from, 0.0f, direction, includeEnds, length);
            any = range(1, length, to, direction, includeEnds, length) || any;
        }
        return any;
    case 2: {
        // A move shorter than 0.99 of a full step is taken as a bounce; the end
        // position -1 switches the end rule off for the unbounced part.
        const float step = inverseStep > 0.0f ? 0.99f / inverseStep : 0.0f;
        // The direction is the one after the bounce, so the part before it is searched with the
        // opposite sign. With inverseStep 2 a full step is 0.5 and the limit 0.495: a forward move
        // from 0.2 to 0.3 covers only 0.1, so it is split into 0.2 to 0 and 0 to 0.3, together
        // 0.5.
        if (forward) {
            if (!wrapped && from <= to && to - from >= step) return range(0, from, to, direction, false, -1.0f);
            // Bounced at the start.
            if (!(includeEnds && from <= 0.0f)) any = range(0, from, 0.0f, -direction, false, -1.0f);
            any = range(1, 0.0f, to, direction, includeEnds, length) || any;
        } else {
            // At the other end, with length 10 and the same step, a backward move from 9.8 to 9.7
            // becomes 9.8 to 10 and 10 to 9.7.
            if (!wrapped && to <= from && from - to >= step) return range(0, from, to, direction, false, -1.0f);
            // Bounced at the end.
            if (!(includeEnds && from >= length)) any = range(0, from, length, -direction, false, -1.0f);
            any = range(1, length, to, direction, includeEnds, length) || any;
        }
        return any;
    }
    // An unknown playback type finds nothing, and all four indexes stay at -1.
    default: return false;
    }
}

// The start belongs to the keyframe and the end does not: start 10 with length 5 covers 10 up to
// just below 15. A stretched keyframe ignores its length and runs to the start of the next one, or
// without end if it is the last.
template <typename T> bool CKeyFrameStore<T>::Spans(int i, float time) const
{
    const KeyframeType* keyframe = m_keyframes[i];
    if (keyframe->m_key > time) return false;
    if (!keyframe->m_stretch) return time < keyframe->FixedEnd();
    return i + 1 >= m_numKeyframes || time < m_keyframes[i + 1]->m_key;
}

template <typename T> int CKeyFrameStore<T>::ActiveKeyframeIndex(float head, float length) const
{
    const int count = m_numKeyframes;
    if (count <= 0) return -1;
    if (m_keyframes[0]->m_key <= head) {
        // Only the last keyframe that starts at or before the head is tested. If it is already
        // over, the head is in a gap, even if an earlier, longer keyframe would reach this far.
        const int at = LastPassing(m_keyframes, count, [head](float key) { return key <= head; });
        if (Spans(at, head)) return at;
    }
    const KeyframeType* last = m_keyframes[count - 1];
    // Ends are exclusive, so without this rule nothing would be active on the final position. With
    // length 60, a last keyframe at 50 of length 10 still counts when the head is exactly at 60.
    if (head == length && !last->m_stretch && last->FixedEnd() == length) return count - 1;
    return -1;
}

// Writes current and next only when a keyframe covers the time, and next only when a later one
// exists. The caller must set both beforehand to tell the cases apart. Either pointer may be null.
template <typename T> void CKeyFrameStore<T>::GetKeyFramesAround(float time, KeyframeType** current, KeyframeType** next)
{
    const int count = m_numKeyframes;
    if (count <= 0) return;
    int answer = -1;
    int low = 0;
    if (count >= 2) {
        int high = count;
        int probe = count / 2;
        while (probe != low) {
            // Unlike LastPassing, this search stops at the first probe that covers the time.
            if (Spans(probe, time)) {
                answer = probe;
                break;
            }
            if (m_keyframes[probe]->m_key > time)
                high = probe;
            else
                low = probe;
            probe = (low + high) / 2;
        }
    }
    // The loop ends without having probed index 0 if it only moved left, and does not run for a
    // single keyframe. With starts 0, 10, 20 and time 3, probe 1 lies too late and low stays 0,
    // which is tested here.
    if (answer < 0 && Spans(low, time)) answer = low;
    if (answer < 0) return;
    if (current != nullptr) *current = m_keyframes[answer];
    if (next != nullptr && answer + 1 < count) *next = m_keyframes[answer + 1];
}

// The template bodies are in this source file, so other units can link only to the types
// instantiated here. Int keyframes get no store of their own.
template class Keyframe<int>;
#define ZT_KEYFRAME_TEMPLATES(K) template class Keyframe<K*>; template class CKeyFrameStore<K*>;
ZT_SEQUENCE_KEY_CLASSES(ZT_KEYFRAME_TEMPLATES)
#undef ZT_KEYFRAME_TEMPLATES
