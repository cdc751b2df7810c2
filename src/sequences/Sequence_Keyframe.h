// Keyframes and keyframe stores: the keyframes of a track (or of a
// sequence's message and moment lists) sorted by position, and the searches
// playback makes every step: which keyframes did the head meet between two
// positions, and which keyframe spans a time.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"
#include "sequences/Sequence_Base.h"

class CTrackKeyBase;
struct RValue;

class IKeyframeStore : public CSequenceBaseClass {
public:
    IKeyframeStore();
    ~IKeyframeStore() override = default;

    virtual int getKeyframeCount() const = 0;
    // Up to two index ranges of keyframes met in one playback step; true when any.
    virtual bool GetKeyframeIndexRanges(int playbackType, float inverseStep, float length, float from, float to,
                                        float direction, int* firsts, int* lasts, bool includeEnds,
                                        bool wrapped) = 0;
    // The keyframe list scripts see: a list get of the keyframes in store
    // order, and the replacement of them by a script array's keyframes.
    virtual void GetKeyframesProperty(RValue& out, const RValue* index) = 0;
    virtual void SetKeyframesProperty(const RValue* value) = 0;
};

// The fields every keyframe has, whatever its key class.
class CKeyframeBase : public CSequenceBaseClass {
public:
    CKeyframeBase();
    ~CKeyframeBase() override = default;

    // End of the span [m_key, end) when the keyframe is not stretched.
    float FixedEnd() const { return m_key + m_length; }
    // The keys scripts see as "channels": all of them sorted by channel, or
    // the key of the index-th used slot; and their replacement by an array of keys.
    virtual void GetChannelsProperty(RValue& out, const RValue* index) = 0;
    virtual void SetChannelsProperty(const RValue* value) = 0;

    float m_key;
    float m_length;
    // The keyframe lasts until the next one instead of for m_length.
    bool m_stretch;
    bool m_disabled;
};

template <typename T> class Keyframe : public CKeyframeBase {
public:
    using ChannelMap = CHashMap<int, T, 0>;

    Keyframe();
    ~Keyframe() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void UpdateDirtiness() override;
    // Write barriers from the keyframe to every key of its channel map.
    void ResolveChannelLinkage();
    // The key of the map's first used slot, or null.
    T FirstKey() const;
    void GetChannelsProperty(RValue& out, const RValue* index) override;
    void SetChannelsProperty(const RValue* value) override;

    ChannelMap* m_pChannels;
};

template <typename T> class CKeyFrameStore : public IKeyframeStore {
public:
    using KeyframeType = Keyframe<T>;
    using ChannelMap = typename KeyframeType::ChannelMap;

    CKeyFrameStore();
    ~CKeyFrameStore() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void UpdateDirtiness() override;
    int getKeyframeCount() const override { return m_numKeyframes; }
    bool GetKeyframeIndexRanges(int playbackType, float inverseStep, float length, float from, float to,
                                float direction, int* firsts, int* lasts, bool includeEnds, bool wrapped) override;
    void GetKeyframesProperty(RValue& out, const RValue* index) override;
    // Sorted by frame, each frame once (the first given stays).
    void SetKeyframesProperty(const RValue* value) override;

    // Inserts a keyframe in key order and takes `channels`; false (nothing
    // taken, nothing changed) when a keyframe with exactly that key exists.
    bool AddKeyframeCommon(float key, float length, bool stretch, bool disabled, ChannelMap* channels);
    // What the chunk reader calls; the real-track store also passes the write
    // barrier to the registered curves its keys name.
    bool AddKeyframe(float key, float length, bool stretch, bool disabled, ChannelMap* channels);
    // The index range of keyframes met by the head moving from `from` to
    // `to`, written in the direction of travel; false when none.
    bool GetKeyframeIndexRange(float from, float to, int& first, int& last, float direction, bool includeEnds,
                               float endPos);
    // The keyframe spanning `time` and the one after it; outputs untouched when none spans it.
    void GetKeyFramesAround(float time, KeyframeType** current, KeyframeType** next);

    // Whether keyframe i spans the time: [key, key + length), or up to the
    // next keyframe when stretched (no bound for the last one).
    bool Spans(int i, float time) const;
    // The keyframe active at head, by bisection: the last keyframe starting at
    // or before head when it spans head; failing that, the last keyframe when
    // head equals the sequence length and the keyframe ends exactly there. -1 none.
    int ActiveKeyframeIndex(float head, float length) const;
    KeyframeType* ActiveKeyframe(float head, float length) const
    {
        const int i = ActiveKeyframeIndex(head, length);
        return i >= 0 ? m_keyframes[i] : nullptr;
    }

    KeyframeType** m_keyframes;
    int32_t m_numKeyframes;
    int32_t m_maxKeyframes;
};

class CGraphicTrackKey;
class CAudioTrackKey;
class CRealTrackKey;
class CColorTrackKey;
class CBoolTrackKey;
class CStringTrackKey;
class CSequenceTrackKey;
class CSpriteFramesTrackKey;
class CInstanceTrackKey;
class CMessageEventKey;
class CMomentEventKey;
class CTextTrackKey;

// The real-track store and keyframe consult curves; keyframes over int hold no keys.
template <> bool CKeyFrameStore<CRealTrackKey*>::AddKeyframe(float, float, bool, bool, ChannelMap*);
template <> void Keyframe<CRealTrackKey*>::UpdateDirtiness();
template <> void Keyframe<int>::UpdateDirtiness();
template <> bool Keyframe<int>::Mark4GC(unsigned*, int);
template <> void Keyframe<int>::ResolveChannelLinkage();
template <> void Keyframe<int>::GetChannelsProperty(RValue&, const RValue*);
template <> void Keyframe<int>::SetChannelsProperty(const RValue*);

// Instantiated once, in the keyframe unit, for each key class and for int.
extern template class Keyframe<int>;
#define ZT_SEQUENCE_KEY_CLASSES(X)                                                                               \
    X(CGraphicTrackKey) X(CAudioTrackKey) X(CRealTrackKey) X(CColorTrackKey) X(CBoolTrackKey) X(CStringTrackKey) \
    X(CSequenceTrackKey) X(CSpriteFramesTrackKey) X(CInstanceTrackKey) X(CMessageEventKey) X(CMomentEventKey)   \
    X(CTextTrackKey)
#define ZT_EXTERN_KEYFRAME_TEMPLATES(K) extern template class Keyframe<K*>; extern template class CKeyFrameStore<K*>;
ZT_SEQUENCE_KEY_CLASSES(ZT_EXTERN_KEYFRAME_TEMPLATES)
#undef ZT_EXTERN_KEYFRAME_TEMPLATES

