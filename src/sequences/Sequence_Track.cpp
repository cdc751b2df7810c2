// Sequence tracks: construction by kind, tags, links, track lists, marking
// and release.
#include "sequences/Sequence_Track.h"

#include <strings.h>

#include "Files/Code/Code_GC.h"
#include "Files/Instance/ScriptRef.h"
#include "Platform/MemoryManager.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_TrackKey.h"

// Builds tracks of each kind, joins them into trees and releases them again. A track registers
// with the sequence manager when built, which lets links stored as ids be resolved to tracks
// later; its subtracks hang on a doubly linked list, and its optional states, such as hidden,
// disabled or linked, are tags in a map created on first use. Keyframes are read through the end
// of the link chain, not straight from the track. Release depends on g_fGarbageCollection: with
// the collector on, other collected objects are left to it, while plain memory is freed in the
// destructors either way.
int32_t g_CurrTrackID = 0;

// Appends the track; note that last comes before first in the arguments. On an empty list both
// ends become the track. Appending B after A sets A's next to B, B's previous to A and last to B.
// The track must not be null or sit in a list already, since both its links are overwritten.
void Sequence_LinkTrack(CSequenceBaseTrack*& last, CSequenceBaseTrack*& first, CSequenceBaseTrack* track)
{
    if (last == nullptr) {
        first = track;
        track->m_pPrev = nullptr;
    } else {
        last->m_pNext = track;
        track->m_pPrev = last;
    }
    last = track;
    track->m_pNext = nullptr;
}

// ---------------------------------------------------------------------------
// CSequenceBaseTrack

CSequenceBaseTrack::CSequenceBaseTrack()
    : m_id(GetTrackID()),
      m_type(eSTT_None),
      m_pName(nullptr),
      m_builtinName(0),
      m_traits(0),
      m_creationTrack(false),
      m_numCurves(0),
      m_maxCurves(0),
      m_curves(nullptr),
      m_pParent(nullptr),
      m_pLastSubTrack(nullptr),
      m_pFirstSubTrack(nullptr),
      m_pTags(nullptr),
      m_pPrev(nullptr),
      m_pNext(nullptr)
{
    m_kind = OBJECT_KIND_SEQUENCETRACK;
    // Comes after the initialiser list, so the track already has its id when the manager takes it.
    g_SequenceManager.RegisterTrack(this);
}

CSequenceBaseTrack::~CSequenceBaseTrack()
{
    // With the collector on, curves and subtracks are collected objects that may be gone already,
    // so they must not be touched here; PreFree and Free do the unregistering in that case.
    if (!g_fGarbageCollection) {
        ReleaseOwnedCurves();
        for (CSequenceBaseTrack* t = m_pLastSubTrack; t != nullptr;) {
            // The link is read before the delete, because it lives in the track being deleted.
            CSequenceBaseTrack* previous = t->m_pPrev;
            delete t;
            t = previous;
        }
        m_pLastSubTrack = m_pFirstSubTrack = nullptr;
        g_SequenceManager.UnregisterTrack(this);
    }
    MemoryManager::Free(m_curves);
    m_curves = nullptr;
    m_numCurves = m_maxCurves = 0;
    if (m_pTags != nullptr) {
        // Only slots with a positive hash hold a tag; the others must be skipped. The tags go
        // before the map that points to them.
        for (int i = 0; i < m_pTags->m_curSize; ++i)
            if (m_pTags->m_elements[i].hash > 0) delete m_pTags->m_elements[i].v;
        delete m_pTags;
        m_pTags = nullptr;
    }
    MemoryManager::Free(m_pName);
    m_pName = nullptr;
}

void CSequenceBaseTrack::ReleaseOwnedCurves()
{
    for (int i = 0; i < m_numCurves; ++i) {
        CAnimCurve* curve = m_curves[i];
        // RemoveCurve decides whether the curve is released: one for which it returns false keeps
        // its entry and is left alone.
        if (curve == nullptr || !g_AnimCurveManager.RemoveCurve(curve)) continue;
        // Without the collector the curve goes now; the entry must not name it after.
        if (!g_fGarbageCollection) m_curves[i] = nullptr;
        CAnimCurveManager::ReleaseCurve(curve);
    }
}

void CSequenceBaseTrack::PreFree()
{
    // Curves and registration are dropped before the base class takes over, so the manager no
    // longer lists the track by then.
    ReleaseOwnedCurves();
    g_SequenceManager.UnregisterTrack(this);
    ZTObjectBase::PreFree();
}

void CSequenceBaseTrack::Free(bool final)
{
    ReleaseOwnedCurves();
    g_SequenceManager.UnregisterTrack(this);
    CSequenceBaseClass::Free(final);
}

void CSequenceBaseTrack::SetupObject() { JS_SequenceTrackObjectConstructor(this); }

bool CSequenceBaseTrack::Mark4GC(unsigned* bits, int numSlots)
{
    // When the base returns false, the track adds no references at all.
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    for (int i = 0; i < m_numCurves; ++i)
        if (m_curves[i] != nullptr) AddGCRefObj(m_curves[i], false, this, false);
    // The parent is kept alive too, so holding a single subtrack keeps the tree above it.
    if (m_pParent != nullptr) AddGCRefObj(m_pParent, false, this, false);
    for (CSequenceBaseTrack* t = m_pLastSubTrack; t != nullptr; t = t->m_pPrev) AddGCRefObj(t, false, this, false);
    // The older tracks of the list this track is in.
    for (CSequenceBaseTrack* t = m_pPrev; t != nullptr; t = t->m_pPrev) AddGCRefObj(t, false, this, false);
    IKeyframeStore* own = getKeyframeStore();
    // If A links to B, used is B's store and own is A's. Without a link both are the same store,
    // which is then added once.
    IKeyframeStore* used = getFinalLinkedTrack()->getKeyframeStore();
    if (used != nullptr) AddGCRefObj(used, false, this, false);
    // A linked track still holds, and reads, its own store.
    if (own != nullptr && own != used) AddGCRefObj(own, false, this, false);
    if (CSequenceBaseTrack* linked = getLinkedTrack()) AddGCRefObj(linked, false, this, false);
    return true;
}

// Appends t as the newest subtrack, ignoring null. The destructor deletes subtracks when the
// collector is off, so t must belong to no other track.
void CSequenceBaseTrack::AddTrack(CSequenceBaseTrack* t)
{
    if (t == nullptr) return;
    Sequence_LinkTrack(m_pLastSubTrack, m_pFirstSubTrack, t);
    t->m_pParent = this;
    DeterminePotentialRoot(this, t);
}

namespace {

// Names scripts give parameter tracks, in the order they are tried; two
// spellings lead to some parameters.
struct BuiltinTrackName {
    const char* name;
    eBuiltinTrack id;
};
// Several spellings may share an id: "rotation" and "image_angle" both give 8, "frameSize" and
// "frame_size" both 20. No row may use 0, which stands for no match.
constexpr BuiltinTrackName kBuiltinTrackNames[] = {
    {"position", 14},         {"scale", 15},          {"gain", 5},          {"pitch", 6},
    {"falloff", 7},           {"rotation", 8},        {"blend_add", 9},     {"blend_multiply", 10},
    {"mask", 12},             {"subject", 13},        {"origin", 16},       {"image_speed", 17},
    {"image_index", 18},      {"image_angle", 8},     {"image_blend", 10},  {"frameSize", 20},
    {"characterSpacing", 21}, {"lineSpacing", 22},    {"paragraphSpacing", 23}, {"frame_size", 20},
    {"character_spacing", 21}, {"line_spacing", 22}, {"paragraph_spacing", 23},
};

void RemoveTag(TrackTagMap* tags, int kind)
{
    if (tags == nullptr) return;
    const int position = tags->FindPositionCheckKey(kind);
    if (position < 0) return;
    // The tag is deleted while its position is still valid; CommonDelete then gives up the slot.
    delete tags->m_elements[position].v;
    tags->CommonDelete(position);
}

}  // namespace

// Hidden is stored as the presence of a tag, so showing a track removes the tag and hiding adds
// one. Nothing happens when the state already matches.
void CSequenceBaseTrack::setVisible(bool visible)
{
    if (visible == this->visible()) return;
    if (visible)
        RemoveTag(m_pTags, eTT_Invisible);
    else
        AddTag(new TagInvisible());
}

void CSequenceBaseTrack::setEnabled(bool enabled)
{
    if (enabled == this->enabled()) return;
    if (enabled)
        RemoveTag(m_pTags, eTT_Disable);
    else
        AddTag(new TagDisable());
}

// Works from the name as it is now, so it has to run again after the name changes. Case is
// ignored: "Image_Angle" gives 8. No name or an unlisted one gives 0.
void CSequenceBaseTrack::AssignBuiltinTrackName()
{
    m_builtinName = 0;
    if (m_pName == nullptr) return;
    for (const BuiltinTrackName& entry : kBuiltinTrackNames) {
        if (strcasecmp(m_pName, entry.name) == 0) {
            m_builtinName = entry.id;
            return;
        }
    }
}

// The returned tag still belongs to the map; AddTag or RemoveTag for the same kind deletes it.
TrackTag* CSequenceBaseTrack::FindTag(int kind) const
{
    if (m_pTags == nullptr) return nullptr;
    const int position = m_pTags->FindPositionCheckKey(kind);
    return position >= 0 ? m_pTags->m_elements[position].v : nullptr;
}

// Takes ownership of the tag. The map holds one tag per kind, so an earlier one of that kind is
// deleted and replaced; the argument must therefore not be a tag already in the map.
void CSequenceBaseTrack::AddTag(TrackTag* tag)
{
    if (tag == nullptr) return;
    if (m_pTags == nullptr) m_pTags = new TrackTagMap();
    const int position = m_pTags->FindPositionCheckKey(tag->m_kind);
    if (position >= 0) {
        delete m_pTags->m_elements[position].v;
        m_pTags->m_elements[position].v = tag;
        return;
    }
    m_pTags->Insert(tag->m_kind, tag);
}

CSequenceBaseTrack* CSequenceBaseTrack::getLinkedTrack()
{
    auto* link = static_cast<TagLink*>(FindTag(eTT_Link));
    if (link == nullptr) return nullptr;
    // The id is resolved on first use and the pointer kept in the tag. A failed lookup leaves it
    // null, so the next call tries again and a target registered later is still found.
    if (link->m_pLinkedTrack == nullptr) link->m_pLinkedTrack = g_SequenceManager.GetTrackFromID(link->m_linkedTrackID);
    return link->m_pLinkedTrack;
}

// Never returns null: an unlinked track gives itself, and the chain A to B to C gives C. With two
// live tracks linked in a ring, A goes to B and back to A, then the steps run out and A is
// returned.
CSequenceBaseTrack* CSequenceBaseTrack::getFinalLinkedTrack()
{
    // Links read from a file may form a ring; a chain never needs more steps
    // than there are live tracks.
    CSequenceBaseTrack* track = this;
    for (int steps = g_SequenceManager.m_tracks.m_numUsed; steps > 0; --steps) {
        CSequenceBaseTrack* linked = track->getLinkedTrack();
        if (linked == nullptr) break;
        track = linked;
    }
    return track;
}

// Falls back to this track when the chain ends in another type, so the result always has this
// track's m_type.
CSequenceBaseTrack* CSequenceBaseTrack::getFinalLinkedTrackOfKind()
{
    CSequenceBaseTrack* last = getFinalLinkedTrack();
    return last->m_type == m_type ? last : this;
}

IKeyframeStore* CSequenceBaseTrack::getKeyframes() { return getFinalLinkedTrack()->getKeyframeStore(); }

// Counts the keys of the final linked track, not of this one's own store; a track without a store
// gives 0.
int CSequenceBaseTrack::getKeyframeCount()
{
    const IKeyframeStore* store = getKeyframes();
    return store != nullptr ? store->getKeyframeCount() : 0;
}

void CSequenceBaseTrack::AddCurve(CAnimCurve* curve)
{
    if (m_numCurves >= m_maxCurves) {
        // Capacity doubles from 1: 1, 2, 4, 8. A fifth curve thus grows the array from 4 to 8.
        const int32_t capacity = m_maxCurves > 0 ? m_maxCurves * 2 : 1;
        auto* grown = static_cast<CAnimCurve**>(
            MemoryManager::ReAlloc(m_curves, static_cast<size_t>(capacity) * sizeof(CAnimCurve*), __FILE__, __LINE__, true));
        // If growing fails, the old array and its count stay as they were and the curve is not
        // added.
        if (grown == nullptr) return;
        m_curves = grown;
        m_maxCurves = capacity;
    }
    m_curves[m_numCurves++] = curve;
    DeterminePotentialRoot(this, curve);
}

// ---------------------------------------------------------------------------
// Keyed kinds

template <typename K> CSequenceKeyedTrack<K>::CSequenceKeyedTrack(eSequenceTrackType type) : m_pKeyframeStore(nullptr)
{
    m_type = type;
    m_pKeyframeStore = new StoreType();
    DeterminePotentialRoot(this, m_pKeyframeStore);
    // Called from a constructor, this reaches the version of this class or its bases, never a
    // subclass's override.
    SetupObject();
}

template <typename K> CSequenceKeyedTrack<K>::~CSequenceKeyedTrack()
{
    // With the collector on, the store is a collected object of its own, which Mark4GC reports, so
    // deleting it here would release it twice.
    if (!g_fGarbageCollection) delete m_pKeyframeStore;
    m_pKeyframeStore = nullptr;
}

// The member definitions are in this source file, so each key type needs its instantiation here; a
// new keyed track without one fails to link.
template class CSequenceKeyedTrack<CGraphicTrackKey>;
template class CSequenceKeyedTrack<CAudioTrackKey>;
template class CSequenceKeyedTrack<CBoolTrackKey>;
template class CSequenceKeyedTrack<CStringTrackKey>;
template class CSequenceKeyedTrack<CSequenceTrackKey>;
template class CSequenceKeyedTrack<CSpriteFramesTrackKey>;
template class CSequenceKeyedTrack<CInstanceTrackKey>;
template class CSequenceKeyedTrack<CTextTrackKey>;

CSequenceGraphicTrack::CSequenceGraphicTrack() : CSequenceKeyedTrack(eSTT_Graphic) {}
CSequenceAudioTrack::CSequenceAudioTrack() : CSequenceKeyedTrack(eSTT_Audio) {}
CSequenceBoolTrack::CSequenceBoolTrack() : CSequenceKeyedTrack(eSTT_Bool) {}
CSequenceStringTrack::CSequenceStringTrack() : CSequenceKeyedTrack(eSTT_String) {}
CSequenceSequenceTrack::CSequenceSequenceTrack() : CSequenceKeyedTrack(eSTT_Sequence) {}
CSequenceSpriteFramesTrack::CSequenceSpriteFramesTrack() : CSequenceKeyedTrack(eSTT_SpriteFrames) {}
CSequenceInstanceTrack::CSequenceInstanceTrack() : CSequenceKeyedTrack(eSTT_Instance) {}
CSequenceTextTrack::CSequenceTextTrack() : CSequenceKeyedTrack(eSTT_Text) {}

// ---------------------------------------------------------------------------
// Kinds without keyframes

CSequenceClipMaskTrack::CSequenceClipMaskTrack() : m_pMaskTrack(nullptr), m_pSubjectTrack(nullptr)
{
    m_type = eSTT_ClipMask;
    JS_SequenceClipMaskTrackObjectConstructor(this);
}

void CSequenceClipMaskTrack::SetupObject() { JS_SequenceClipMaskTrackObjectConstructor(this); }

bool CSequenceClipMaskTrack::Mark4GC(unsigned* bits, int numSlots)
{
    if (!CSequenceBaseTrack::Mark4GC(bits, numSlots)) return false;
    // A linked clip mask does not add its own mask and subject here. The base call has already
    // added the linked track and this track's subtracks.
    if (getLinkedTrack() != nullptr) return true;
    if (m_pMaskTrack != nullptr) AddGCRefObj(m_pMaskTrack, false, this, false);
    if (m_pSubjectTrack != nullptr) AddGCRefObj(m_pSubjectTrack, false, this, false);
    return true;
}

CSequenceClipMask_MaskTrack::CSequenceClipMask_MaskTrack()
{
    m_type = eSTT_ClipMask_Mask;
    JS_SequenceTrackObjectConstructor(this);
}

CSequenceClipMask_SubjectTrack::CSequenceClipMask_SubjectTrack()
{
    m_type = eSTT_ClipMask_Subject;
    JS_SequenceTrackObjectConstructor(this);
}

CSequenceGroupTrack::CSequenceGroupTrack()
{
    m_type = eSTT_Group;
    JS_SequenceTrackObjectConstructor(this);
}

// ---------------------------------------------------------------------------
// Parameter tracks

CSequenceParameterTrack::CSequenceParameterTrack()
    : m_interpolation(0),
      m_numCachedChannels(0),
      m_numCachedPoints(nullptr),
      m_maxCachedPoints(nullptr),
      m_cachedPoints(nullptr)
{
    // At this point m_type is still eSTT_None; the derived template sets it afterwards.
    JS_SequenceTrackObjectConstructor(this);
}

CSequenceParameterTrack::~CSequenceParameterTrack()
{
    // Each channel's points are freed before the table that points to them, and a missing table
    // skips the loop whatever the count says. This is plain memory, so it goes whether or not the
    // collector is on.
    for (int i = 0; m_cachedPoints != nullptr && i < m_numCachedChannels; ++i) MemoryManager::Free(m_cachedPoints[i]);
    MemoryManager::Free(m_cachedPoints);
    MemoryManager::Free(m_numCachedPoints);
    MemoryManager::Free(m_maxCachedPoints);
    m_cachedPoints = nullptr;
    m_numCachedPoints = m_maxCachedPoints = nullptr;
    m_numCachedChannels = 0;
}

// Unlike the keyed tracks, this does not call SetupObject: the override of the real or colour
// track could not be reached from here, so their own constructors call it.
template <typename K>
CSequenceParameterTrackOf<K>::CSequenceParameterTrackOf(eSequenceTrackType type) : m_pKeyframeStore(nullptr)
{
    m_type = type;
    m_pKeyframeStore = new StoreType();
    DeterminePotentialRoot(this, m_pKeyframeStore);
}

template <typename K> CSequenceParameterTrackOf<K>::~CSequenceParameterTrackOf()
{
    if (!g_fGarbageCollection) delete m_pKeyframeStore;
    m_pKeyframeStore = nullptr;
}

template class CSequenceParameterTrackOf<CRealTrackKey>;
template class CSequenceParameterTrackOf<CColorTrackKey>;

// Runs once the store exists and the base has attached the plain track prototype, so the real
// track's own prototype is attached last.
CSequenceRealTrack::CSequenceRealTrack() : CSequenceParameterTrackOf(eSTT_Real) { SetupObject(); }

void CSequenceRealTrack::SetupObject() { JS_SequenceRealTrackObjectConstructor(this); }

CSequenceColorTrack::CSequenceColorTrack() : CSequenceParameterTrackOf(eSTT_Color) { SetupObject(); }

void CSequenceColorTrack::SetupObject() { JS_SequenceColourTrackObjectConstructor(this); }
