// Sequence tracks: one class per track kind, the tags a track carries, the
// track lists of sequences and tracks, and linked tracks.
#pragma once

#include <cstdint>

#include "Platform/CHashMap.h"
#include "sequences/Sequence_Base.h"
#include "sequences/Sequence_Keyframe.h"

class CAnimCurve;
class IKeyframeStore;
struct TrackEval;

enum eSequenceTrackType : int32_t {
    eSTT_None = 0,
    eSTT_Graphic = 1,
    eSTT_Audio = 2,
    eSTT_Real = 3,
    eSTT_Color = 4,
    eSTT_Bool = 5,
    eSTT_String = 6,
    eSTT_Sequence = 7,
    eSTT_ClipMask = 8,
    eSTT_ClipMask_Mask = 9,
    eSTT_ClipMask_Subject = 10,
    eSTT_Group = 11,
    // 12 names no kind.
    eSTT_SpriteFrames = 13,
    eSTT_Instance = 14,
    // 15 and 16 name the keys of a sequence's message and moment stores; no track has them.
    eSTT_Message = 15,
    eSTT_Moment = 16,
    eSTT_Text = 17,
};

// Which built-in parameter a parameter track drives.
using eBuiltinTrack = int32_t;

enum eTrackTagKind : int32_t {
    eTT_Link = 0,
    eTT_Invisible = 1,
    eTT_Disable = 2,
};

// Tags are plain objects the track owns; it holds at most one per kind.
class TrackTag {
public:
    explicit TrackTag(int32_t kind) : m_kind(kind) {}
    virtual ~TrackTag() = default;
    int32_t m_kind;
};

class CSequenceBaseTrack;

// The track uses the keyframes of the track with that id.
class TagLink : public TrackTag {
public:
    explicit TagLink(int32_t linkedTrackID) : TrackTag(eTT_Link), m_linkedTrackID(linkedTrackID) {}
    ~TagLink() override { m_pLinkedTrack = nullptr; }
    int32_t m_linkedTrackID;
    // Resolved through the track registry on first use; not owned.
    CSequenceBaseTrack* m_pLinkedTrack = nullptr;
};

class TagInvisible : public TrackTag {
public:
    TagInvisible() : TrackTag(eTT_Invisible) {}
};

class TagDisable : public TrackTag {
public:
    TagDisable() : TrackTag(eTT_Disable) {}
};

using TrackTagMap = CHashMap<int, TrackTag*, 3>;

// The next track id (first 0); ids are never reused.
extern int32_t g_CurrTrackID;
inline int32_t GetTrackID() { return g_CurrTrackID++; }

class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    CSequenceBaseTrack();
    ~CSequenceBaseTrack() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void PreFree() override;

    // Attaches the kind's shared script prototype.
    virtual void SetupObject();
    // Address of the track's store pointer; null for kinds without keyframes.
    virtual IKeyframeStore** getKeyframeStoreRef() { return nullptr; }
    virtual IKeyframeStore* getKeyframeStore() const { return nullptr; }

    // Links t after the last sub-track and makes this track its parent; null does nothing.
    void AddTrack(CSequenceBaseTrack* t);
    bool visible() const { return FindTag(eTT_Invisible) == nullptr; }
    bool enabled() const { return FindTag(eTT_Disable) == nullptr; }
    // Showing or enabling deletes the track's tag of that kind; hiding or
    // disabling adds one. Nothing when the request already holds.
    void setVisible(bool visible);
    void setEnabled(bool enabled);
    // Sets m_builtinName from m_pName (ASCII case ignored); 0 for a null name or one no parameter has.
    void AssignBuiltinTrackName();
    TrackTag* FindTag(int kind) const;
    // Takes the tag; an earlier tag of its kind is deleted.
    void AddTag(TrackTag* tag);
    // The linked track, or null while unlinked or while its id is not registered.
    CSequenceBaseTrack* getLinkedTrack();
    // The last track of the link chain (this track when it is unlinked).
    CSequenceBaseTrack* getFinalLinkedTrack();
    // The same when that track is of this track's kind, else this track: a
    // store is only ever read or filled with keys of its own class.
    CSequenceBaseTrack* getFinalLinkedTrackOfKind();
    IKeyframeStore* getKeyframes();
    int getKeyframeCount();
    // Appends a curve the track owns (registered in the curve table).
    void AddCurve(CAnimCurve* curve);
    // Writes the values of the track's parameter sub-tracks at head into
    // eval; mask holds the builtins this evaluation may write (see Sequence_Eval.cpp).
    void EvaluateTrack(float head, float length, TrackEval& eval, unsigned mask);
    // The first sub-track in list order driving that builtin, or null.
    CSequenceBaseTrack* GetRemappedParameter(eBuiltinTrack id) const;
    // The first owned curve of that id, or null.
    CAnimCurve* GetCurve(int id) const;

    int32_t m_id;
    eSequenceTrackType m_type;
    char* m_pName;
    eBuiltinTrack m_builtinName;
    int32_t m_traits;
    bool m_creationTrack;
    int32_t m_numCurves;
    int32_t m_maxCurves;
    CAnimCurve** m_curves;
    CSequenceBaseTrack* m_pParent;
    CSequenceBaseTrack* m_pLastSubTrack;
    CSequenceBaseTrack* m_pFirstSubTrack;
    TrackTagMap* m_pTags;
    CSequenceBaseTrack* m_pPrev;
    CSequenceBaseTrack* m_pNext;

protected:
    // Owned curves leave the curve table; the collector frees them once unreferenced.
    void ReleaseOwnedCurves();
};

// Track lists: the two ends live in the owner; walks start at the last end
// and follow m_pPrev, so they give the tracks newest first.
void Sequence_LinkTrack(CSequenceBaseTrack*& last, CSequenceBaseTrack*& first, CSequenceBaseTrack* track);

// A track kind with a keyframe store over its key class.
template <typename K> class CSequenceKeyedTrack : public CSequenceBaseTrack {
public:
    using StoreType = CKeyFrameStore<K*>;

    explicit CSequenceKeyedTrack(eSequenceTrackType type);
    ~CSequenceKeyedTrack() override;

    IKeyframeStore** getKeyframeStoreRef() override
    {
        return reinterpret_cast<IKeyframeStore**>(&m_pKeyframeStore);
    }
    IKeyframeStore* getKeyframeStore() const override { return m_pKeyframeStore; }

    StoreType* m_pKeyframeStore;
};

class CGraphicTrackKey;
class CAudioTrackKey;
class CBoolTrackKey;
class CStringTrackKey;
class CSequenceTrackKey;
class CSpriteFramesTrackKey;
class CInstanceTrackKey;
class CTextTrackKey;
class CRealTrackKey;
class CColorTrackKey;

class CSequenceGraphicTrack : public CSequenceKeyedTrack<CGraphicTrackKey> {
public:
    CSequenceGraphicTrack();
};
class CSequenceAudioTrack : public CSequenceKeyedTrack<CAudioTrackKey> {
public:
    CSequenceAudioTrack();
};
class CSequenceBoolTrack : public CSequenceKeyedTrack<CBoolTrackKey> {
public:
    CSequenceBoolTrack();
};
class CSequenceStringTrack : public CSequenceKeyedTrack<CStringTrackKey> {
public:
    CSequenceStringTrack();
};
class CSequenceSequenceTrack : public CSequenceKeyedTrack<CSequenceTrackKey> {
public:
    CSequenceSequenceTrack();
};
class CSequenceSpriteFramesTrack : public CSequenceKeyedTrack<CSpriteFramesTrackKey> {
public:
    CSequenceSpriteFramesTrack();
    // The frame index at a time: between two keyframes' frames it moves
    // linearly; -1 when no keyframe with a key spans the time.
    float getValue(float time);
};
class CSequenceInstanceTrack : public CSequenceKeyedTrack<CInstanceTrackKey> {
public:
    CSequenceInstanceTrack();
};
class CSequenceTextTrack : public CSequenceKeyedTrack<CTextTrackKey> {
public:
    CSequenceTextTrack();
};

class CSequenceClipMaskTrack : public CSequenceBaseTrack {
public:
    CSequenceClipMaskTrack();
    bool Mark4GC(unsigned* bits, int numSlots) override;
    void SetupObject() override;

    // Set by scripts; a clip mask read from the game data keeps both null
    // and has its mask and subject as ordinary sub-tracks.
    CSequenceBaseTrack* m_pMaskTrack;
    CSequenceBaseTrack* m_pSubjectTrack;
};

class CSequenceClipMask_MaskTrack : public CSequenceBaseTrack {
public:
    CSequenceClipMask_MaskTrack();
};

class CSequenceClipMask_SubjectTrack : public CSequenceBaseTrack {
public:
    CSequenceClipMask_SubjectTrack();
};

class CSequenceGroupTrack : public CSequenceBaseTrack {
public:
    CSequenceGroupTrack();
};

// A cached channel of a parameter track: points {time in frames, value}.
struct CSequenceCachedPoint {
    float x;
    float value;
};

// Base of the real and colour tracks: channel values at any time, from
// cached points built from the keyframes and the curves they name.
class CSequenceParameterTrack : public CSequenceBaseTrack {
public:
    CSequenceParameterTrack();
    ~CSequenceParameterTrack() override;

    // The channel's value at a time (a float for real tracks, a colour word
    // for colour tracks); false, out untouched, when there is none.
    virtual bool getValue(int channel, float time, float length, void* out) = 0;
    // Rebuilds one channel's points from the keyframes and their curves.
    virtual void UpdateCachedPoints(int channel, float length) = 0;
    virtual bool AreKeyframesDirty(int since) = 0;
    virtual int GetKeyframeChangeIndex() = 0;

    // getValue of the last track of the link chain.
    bool evaluate(int channel, float time, float length, void* out);
    // Samples a channel's points, rebuilding them when the keyframes changed.
    bool getCachedChannelVal(int channel, float time, float length, float* out);
    // A zeroed point appended to the channel; null when memory ran out.
    CSequenceCachedPoint* AllocNewCachedPoint(int channel);

    // 1 linear, 0 stepped.
    int32_t m_interpolation;
    // The track's change index and dirtiness stamp (its base fields) are
    // also the keyframe change its points were built at and its last check.
    // Per channel: point count (-1: made by growing, not yet filled), capacity and points.
    int32_t m_numCachedChannels;
    int32_t* m_numCachedPoints;
    int32_t* m_maxCachedPoints;
    CSequenceCachedPoint** m_cachedPoints;
};

template <typename K> class CSequenceParameterTrackOf : public CSequenceParameterTrack {
public:
    using StoreType = CKeyFrameStore<K*>;

    explicit CSequenceParameterTrackOf(eSequenceTrackType type);
    ~CSequenceParameterTrackOf() override;

    IKeyframeStore** getKeyframeStoreRef() override
    {
        return reinterpret_cast<IKeyframeStore**>(&m_pKeyframeStore);
    }
    IKeyframeStore* getKeyframeStore() const override { return m_pKeyframeStore; }
    bool AreKeyframesDirty(int since) override { return m_pKeyframeStore != nullptr && m_pKeyframeStore->IsDirty(since); }
    int GetKeyframeChangeIndex() override { return m_pKeyframeStore != nullptr ? m_pKeyframeStore->m_changeIndex : -1; }

    StoreType* m_pKeyframeStore;
};

class CSequenceRealTrack : public CSequenceParameterTrackOf<CRealTrackKey> {
public:
    CSequenceRealTrack();
    void SetupObject() override;
    bool getValue(int channel, float time, float length, void* out) override;
    void UpdateCachedPoints(int channel, float length) override;
    // The integral of the channel's value from start to head, at least 0.
    bool calculateAnimDistance(int channel, float start, float head, float* out);
};

class CSequenceColorTrack : public CSequenceParameterTrackOf<CColorTrackKey> {
public:
    CSequenceColorTrack();
    void SetupObject() override;
    bool getValue(int channel, float time, float length, void* out) override;
    void UpdateCachedPoints(int channel, float length) override;
};
