// The script view of sequences, sequence instances, tracks and keyframes:
// the property tables of their shared prototypes and what each accessor
// reads and writes.
#include <cmath>
#include <type_traits>

#include "Files/Base/Common.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Room.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_PropertySupport.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_Track.h"

using namespace seqprop;

// One prototype per kind of script object. Each is handed by address to AttachPrototype in the
// matching constructor at the end of the file, together with its own property table, so a new kind
// needs a global, a table and a constructor.
ZTObjectBase* g_pSequencePrototype = nullptr;
ZTObjectBase* g_pSequenceTrackPrototype = nullptr;
ZTObjectBase* g_pSequenceClipMaskTrackPrototype = nullptr;
ZTObjectBase* g_pSequenceRealTrackPrototype = nullptr;
ZTObjectBase* g_pSequenceColourTrackPrototype = nullptr;
ZTObjectBase* g_pSequenceKeyframePrototype = nullptr;
ZTObjectBase* g_pSequenceInstancePrototype = nullptr;

namespace {

// An integer setting whose allowed values are [0, highest]; any other value
// is reported on the console with the property's line and changes nothing.
template <class C, int32_t C::*Field, int Highest>
ZTRValue& SetBounded(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args, const char* line)
{
    // The object must be of kind C and no array index may be given; otherwise the call ends with
    // the field unchanged. Setters here find the value in argument 0 and the index in argument 1,
    // while getters find the index in argument 0.
    C* object = SelfAs<C>(self);
    if (object == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    RValue* value = Arg(args, 0);
    const int32_t v = INT32_RValue(value);
    if (v < 0 || v > Highest) {
        // The message shows the value as a real, before the integer conversion, so each line
        // passed in needs a %f.
        dbg_csol->Output(line, REAL_RValue(value));
        return result;
    }
    object->*Field = v;
    return result;
}

// Every element of a set's array must be a track; false (after the error) when not.
bool AllTracks(const RefDynamicArrayOfRValue* array, int count, const char* property)
{
    // Run before a list is touched, so one wrong entry leaves the whole old list in place. The
    // later static_casts to a track depend on this check.
    for (int i = 0; i < count; ++i) {
        if (ObjectOfKind(array->m_Array[i], OBJECT_KIND_SEQUENCETRACK) == nullptr) {
            ZTError("Entry %d in array passed to %s property is not a track", i, property);
            return false;
        }
    }
    return true;
}

// Compares pObj without looking at the kind of the element, so it may be used only on an array
// that AllTracks has accepted.
bool InArray(const RefDynamicArrayOfRValue* array, int count, const ZTObjectBase* object)
{
    for (int i = 0; i < count; ++i)
        if (array->m_Array[i].pObj == object) return true;
    return false;
}

// Whether element i repeats an earlier element: a track is linked into a
// list once, or the list would run into itself.
bool RepeatsEarlier(const RefDynamicArrayOfRValue* array, int i)
{
    // For the array A, B, A, element 2 matches element 0 and counts as a repeat, while the first A
    // does not. The scan is quadratic over the whole array, which suits short track lists.
    for (int k = 0; k < i; ++k)
        if (array->m_Array[k].pObj == array->m_Array[i].pObj) return true;
    return false;
}

// Checks a "tracks" set and lets go of the old list: its tracks that the
// new array does not hold are destroyed while the collector is off. Null
// when the set does not go on.
const RefDynamicArrayOfRValue* TakeTrackList(ZTRValue** args, CSequenceBaseTrack*& last, CSequenceBaseTrack*& first,
                                             int& count)
{
    // All refusals come before the first change to the list, so a null result means that the old
    // tracks are still linked. After success the old list is gone, and the caller must link the
    // tracks of the returned array itself.
    int at;
    if (IndexGiven(Arg(args, 1), at)) {
        ZTError("Can't currently set an individual element of the tracks property");
        return nullptr;
    }
    const RefDynamicArrayOfRValue* array = ArrayArg(Arg(args, 0), count);
    if (array == nullptr) return nullptr;
    // An empty array is accepted even without storage, and that is how a script clears the list.
    if (count > 0 && array->m_Array == nullptr) {
        ZTError("Invalid array passed to tracks property");
        return nullptr;
    }
    if (!AllTracks(array, count, "tracks")) return nullptr;
    for (CSequenceBaseTrack* t = last; t != nullptr;) {
        // The previous track is read first, because the links are cleared next and the track
        // itself may be deleted.
        CSequenceBaseTrack* previous = t->m_pPrev;
        // Tracks that stay are unlinked too, so that the caller can add them again in the new
        // order without stale neighbours or an old parent.
        t->m_pPrev = t->m_pNext = nullptr;
        t->m_pParent = nullptr;
        // While the collector runs, dropped tracks are only unlinked here and not deleted. Tracks
        // found in the new array must survive, since the caller is about to link them.
        if (!g_fGarbageCollection && !InArray(array, count, t)) delete t;
        t = previous;
    }
    // Both are references to the owner's own fields, so this empties the owner's list rather than
    // local copies.
    last = first = nullptr;
    return array;
}

// The list get of a track list in walk order (newest first).
void GetTrackList(RValue& out, const RValue* index, CSequenceBaseTrack* last)
{
    // The walk starts at the last track and follows m_pPrev; the index is passed on so that
    // ChainGet can deal with a request for one element.
    ChainGet<CSequenceBaseTrack, &CSequenceBaseTrack::m_pPrev>(out, index, last);
}

// The keyframe list set on a store that sequences and tracks reach;
// corrupt names the error of a missing store.
void SetKeyframesOf(IKeyframeStore* store, ZTRValue** args, const char* corrupt)
{
    // The index is refused before the store is looked at, so an indexed set on a missing store
    // reports the index error and not the corruption one.
    int at;
    if (IndexGiven(Arg(args, 1), at)) {
        ZTError("Can't currently set an individual element of the keyframes property");
        return;
    }
    if (store == nullptr) {
        // The text goes through %s so that it is printed as it stands and not read as a format.
        ZTError("%s", corrupt);
        return;
    }
    store->SetKeyframesProperty(Arg(args, 0));
}

void GetKeyframesOf(IKeyframeStore* store, RValue& out, const RValue* index)
{
    // A script sees -1 instead of an error when there is no store, whereas SetKeyframesOf raises
    // one.
    if (store == nullptr)
        SetReal(out, -1.0);
    else
        store->GetKeyframesProperty(out, index);
}

// ---------------------------------------------------------------------------
// Sequences

ZTRValue& Sequence_SetLoopmode(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    // Accepts 0, 1 and 2. A value such as 3 prints the line and leaves the old mode in force.
    return SetBounded<CSequence, &CSequence::m_playbackType, 2>(
        self, other, result, argc, args, "Trying to set loopmode property of sequence to out-of-bounds value %f\n");
}

ZTRValue& Sequence_SetPlaybackSpeedType(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                        ZTRValue** args)
{
    // Accepts 0 and 1 only; the second template number is the highest allowed value, not a count.
    return SetBounded<CSequence, &CSequence::m_playbackSpeedType, 1>(
        self, other, result, argc, args,
        "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n");
}

template <int Which> IKeyframeStore* EventStore(CSequence* sequence)
{
    // The choice is made at compile time: 0 selects the message event store and any other number
    // the moment store. The property table uses 0 and 1.
    if constexpr (Which == 0)
        return sequence->m_pMessageEventKeyframes;
    else
        return sequence->m_pMomentKeyframes;
}

template <int Which>
ZTRValue& Sequence_GetEventKeyframes(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    if (auto* sequence = SelfAs<CSequence>(self)) GetKeyframesOf(EventStore<Which>(sequence), Out(result), Arg(args, 0));
    return result;
}

template <int Which>
ZTRValue& Sequence_SetEventKeyframes(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // A self that is not a sequence is passed over quietly; a sequence whose store is null raises
    // the error named here.
    if (auto* sequence = SelfAs<CSequence>(self))
        SetKeyframesOf(EventStore<Which>(sequence), args, "Sequence data is corrupted");
    return result;
}

ZTRValue& Sequence_GetTracks(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    if (auto* sequence = SelfAs<CSequence>(self)) GetTrackList(Out(result), Arg(args, 0), sequence->m_pLastTrack);
    return result;
}

ZTRValue& Sequence_SetTracks(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* sequence = SelfAs<CSequence>(self);
    if (sequence == nullptr) return result;
    int count = 0;
    // The sequence's own last and first pointers are passed by reference and are null once this
    // succeeds, so AddTrack below starts from an empty list.
    const RefDynamicArrayOfRValue* array = TakeTrackList(args, sequence->m_pLastTrack, sequence->m_pFirstTrack, count);
    if (array == nullptr) return result;
    // Tracks are added in array order and a repeat is skipped, so A, B, A adds A and then B.
    // Track_SetTracks adds its tracks from the other end.
    for (int i = 0; i < count; ++i)
        if (!RepeatsEarlier(array, i)) sequence->AddTrack(static_cast<CSequenceBaseTrack*>(array->m_Array[i].pObj));
    return result;
}

// Each row holds the script name, the getter and the setter. Scripts reach properties by these
// names, so changing one breaks the scripts that use it. Rows with a limited range or a list go
// through the functions above; the others read and write the field directly.
PropListEntry g_SequencesProps[] = {
    {"name", GetField<CSequence, &CSequence::m_pName>, SetField<CSequence, &CSequence::m_pName>},
    {"loopmode", GetField<CSequence, &CSequence::m_playbackType>, Sequence_SetLoopmode},
    {"playbackSpeed", GetField<CSequence, &CSequence::m_playbackSpeed>, SetField<CSequence, &CSequence::m_playbackSpeed>},
    {"playbackSpeedType", GetField<CSequence, &CSequence::m_playbackSpeedType>, Sequence_SetPlaybackSpeedType},
    {"length", GetField<CSequence, &CSequence::m_length>, SetField<CSequence, &CSequence::m_length, true>},
    {"xorigin", GetField<CSequence, &CSequence::m_xorigin>, SetField<CSequence, &CSequence::m_xorigin>},
    {"yorigin", GetField<CSequence, &CSequence::m_yorigin>, SetField<CSequence, &CSequence::m_yorigin>},
    {"volume", GetField<CSequence, &CSequence::m_volume>, SetField<CSequence, &CSequence::m_volume, true>},
    {"messageEventKeyframes", Sequence_GetEventKeyframes<0>, Sequence_SetEventKeyframes<0>},
    {"momentKeyframes", Sequence_GetEventKeyframes<1>, Sequence_SetEventKeyframes<1>},
    {"tracks", Sequence_GetTracks, Sequence_SetTracks},
};

// ---------------------------------------------------------------------------
// Sequence instances

ZTRValue& Instance_GetSequence(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* instance = SelfAs<CSequenceInstance>(self);
    if (instance == nullptr || !NoIndexOrError(Arg(args, 0))) return result;
    // The instance stores an index and not a pointer, so the sequence is looked up on each read.
    // If the index names no sequence, the script gets the bare number back.
    if (CSequence* sequence = g_SequenceManager.GetSequenceFromID(instance->m_sequenceIndex))
        SetObject(Out(result), sequence);
    else
        SetReal(Out(result), instance->m_sequenceIndex);
    return result;
}

// Mistakes here go to the console, not to the script.
ZTRValue& Instance_SetSequence(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* instance = SelfAs<CSequenceInstance>(self);
    if (instance == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    RValue* value = Arg(args, 0);
    CSequence* sequence = nullptr;
    // The kind is masked before the comparison, so bits outside the mask cannot hide an object.
    // Anything that is not an object is converted to an integer and taken as a sequence ID.
    if ((value->kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
        if (value->pObj == nullptr) {
            dbg_csol->Output("sequence property - invalid sequence specified\n");
            return result;
        }
        // The kind must be checked before the cast below, since any script object can be passed
        // in.
        if (value->pObj->m_kind != OBJECT_KIND_SEQUENCE) {
            dbg_csol->Output("sequence property - specified object is not a sequence\n");
            return result;
        }
        sequence = static_cast<CSequence*>(value->pObj);
    } else {
        sequence = g_SequenceManager.GetSequenceFromID(INT32_RValue(value));
        if (sequence == nullptr) {
            dbg_csol->Output("sequence property - specified sequence does not exist\n");
            return result;
        }
    }
    // Only the index is replaced. This function does not reset the head position, direction or
    // speed, so they carry over to the new sequence.
    instance->m_sequenceIndex = sequence->m_index;
    // Called with the holder and the object it now refers to, as ClipMask_SetTrack also does after
    // storing its track.
    DeterminePotentialRoot(instance, sequence);
    dbg_csol->Output("setting sequence ID %d!!!\n", sequence->m_index);
    return result;
}

ZTRValue& Instance_SetHeadPosition(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* instance = SelfAs<CSequenceInstance>(self);
    if (instance == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    float p = static_cast<float>(REAL_RValue(Arg(args, 0)));
    // The negated test sends NaN to 0 along with the negative values.
    if (!(p >= 0.0f)) p = 0.0f;
    // With a length of 60, a request for 75 ends at 60. If the index names no sequence there is no
    // length to compare with, and only the lower limit applies.
    if (const CSequence* sequence = g_SequenceManager.GetSequenceFromID(instance->m_sequenceIndex))
        p = std::fmin(p, sequence->m_length);
    // Both positions get the same value, so a jump leaves no travelled distance between the last
    // head position and the current one.
    instance->m_headPosition = p;
    instance->m_lastHeadPosition = p;
    return result;
}

ZTRValue& Instance_SetHeadDirection(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* instance = SelfAs<CSequenceInstance>(self);
    if (instance == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    const double direction = REAL_RValue(Arg(args, 0));
    // Only the sign counts: 0.25 becomes 1 and -3 becomes -1. Zero and NaN match neither branch
    // and keep the present direction, so this property cannot stop an instance; its speed is a
    // separate property.
    if (direction > 0.0)
        instance->m_headDirection = 1.0f;
    else if (direction < 0.0)
        instance->m_headDirection = -1.0f;
    return result;
}

ZTRValue& Instance_GetActiveTracks(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // The list is the chain of evaluation nodes that starts at m_pActiveTracks, followed through
    // m_pNext. It has no setter in the table below.
    if (auto* instance = SelfAs<CSequenceInstance>(self))
        ChainGet<TrackEvalNode, &TrackEvalNode::m_pNext>(Out(result), Arg(args, 0), instance->m_pActiveTracks);
    return result;
}

bool PlaysInstance(const CLayerElementBase* element, int instanceID)
{
    // Null is accepted so that the result of an ID lookup can be passed straight in. The type is
    // tested before the cast, because other element kinds have no m_instanceIndex to read.
    return element != nullptr && element->m_type == eLayerElementType_Sequence &&
           static_cast<const CLayerSequenceElement*>(element)->m_instanceIndex == instanceID;
}

// The sequence element of the current room that plays the instance; the
// element id is cached on the instance and checked before the room is searched.
int ElementIDOf(CSequenceInstance* instance)
{
    // Works on the current room alone. Without one, the cached ID is dropped as well, so an ID
    // from an earlier room is not kept.
    CRoom* room = Run_Room;
    if (room == nullptr) {
        instance->m_elementID = -1;
        return -1;
    }
    // The cached ID is trusted only if the element it names in this room still plays this
    // instance. The element may have gone or may now play another instance, and then the search
    // below runs.
    if (instance->m_elementID != -1 &&
        PlaysInstance(CLayerManager::GetElementFromID(room, instance->m_elementID, nullptr), instance->m_id))
        return instance->m_elementID;
    // Layers and their elements are searched in list order, and the first match is returned and
    // cached. If several elements play the same instance, the later ones are not reported while
    // that one remains.
    for (CLayer* layer = room->m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext) {
        for (CLayerElementBase* element = layer->m_Elements.m_pFirst; element != nullptr; element = element->m_pNext) {
            if (!PlaysInstance(element, instance->m_id)) continue;
            instance->m_elementID = element->m_id;
            return element->m_id;
        }
    }
    // A failed search stores -1, so the next call skips the cache check and searches the room
    // again; an element added meanwhile is then found.
    instance->m_elementID = -1;
    return -1;
}

ZTRValue& Instance_GetElementID(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* instance = SelfAs<CSequenceInstance>(self);
    // The property yields a number, -1 when no element plays the instance. Reading it may update
    // the cached ID on the instance.
    if (instance != nullptr && NoIndexOrError(Arg(args, 0))) SetReal(Out(result), ElementIDOf(instance));
    return result;
}

template <int32_t* Global>
ZTRValue& Instance_GetEventMap(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // The global is read at the time of the get, so the script sees its current value. The
    // instance serves only as a check on self: each instance gives the same number.
    if (SelfAs<CSequenceInstance>(self) != nullptr && NoIndexOrError(Arg(args, 0))) SetReal(Out(result), *Global);
    return result;
}

using Inst = CSequenceInstance;
// Rows with a null setter, from "paused" to "event_data", offer scripts a getter alone. The two
// settable head properties use their own setters, because the position needs limits and the
// direction keeps only a sign.
PropListEntry g_SequenceInstanceProps[] = {
    {"sequence", Instance_GetSequence, Instance_SetSequence},
    {"headPosition", GetField<Inst, &Inst::m_headPosition>, Instance_SetHeadPosition},
    {"headDirection", GetField<Inst, &Inst::m_headDirection>, Instance_SetHeadDirection},
    {"speedScale", GetField<Inst, &Inst::m_speedScale>, SetField<Inst, &Inst::m_speedScale>},
    {"volume", GetField<Inst, &Inst::m_volume>, SetField<Inst, &Inst::m_volume, true>},
    {"paused", GetField<Inst, &Inst::m_paused>, nullptr},
    {"finished", GetField<Inst, &Inst::m_finished>, nullptr},
    {"activeTracks", Instance_GetActiveTracks, nullptr},
    {"elementID", Instance_GetElementID, nullptr},
    {"async_load", Instance_GetEventMap<&g_HTTP_AsyncLoad>, nullptr},
    {"event_data", Instance_GetEventMap<&g_Generic_EventData>, nullptr},
};

// ---------------------------------------------------------------------------
// Tracks

using Track = CSequenceBaseTrack;

ZTRValue& Track_SetName(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* track = SelfAs<Track>(self);
    if (track == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    // The text must be replaced before AssignBuiltinTrackName runs, so that the call sees the new
    // name. Writing m_pName through the plain field setter would skip that step, which is why
    // "name" has a setter of its own.
    ReplaceText(track->m_pName, Arg(args, 0));
    track->AssignBuiltinTrackName();
    return result;
}

ZTRValue& Track_GetTraits(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* track = SelfAs<Track>(self);
    if (track != nullptr && NoIndexOrError(Arg(args, 0))) SetInt32(Out(result), track->m_traits);
    return result;
}

ZTRValue& Track_GetTracks(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // Reads the same way as the list of a sequence, but from the track's own sub-tracks, so
    // scripts walk a tree one level at a time.
    if (auto* track = SelfAs<Track>(self)) GetTrackList(Out(result), Arg(args, 0), track->m_pLastSubTrack);
    return result;
}

// Whether candidate is track or one of its owners: a track inside itself
// would make every walk of the tree endless.
bool IsSelfOrOwner(const Track* track, const Track* candidate)
{
    // The walk starts with the track itself and climbs m_pParent until it is null. With A owning B
    // and B owning C, asking for C finds C, B and A, so none of these may be placed under C.
    for (const Track* t = track; t != nullptr; t = t->m_pParent)
        if (t == candidate) return true;
    return false;
}

ZTRValue& Track_SetTracks(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* track = SelfAs<Track>(self);
    if (track == nullptr) return result;
    int count = 0;
    const RValue* value = Arg(args, 0);
    // This check has to run before TakeTrackList, which already takes the old list apart. An
    // argument that is no proper array skips the loop and is left to TakeTrackList, which checks
    // it again.
    if (ArrayArg(value, count) != nullptr && count > 0 && value->pRefArray->m_Array != nullptr) {
        for (int i = 0; i < count; ++i) {
            const ZTObjectBase* element = value->pRefArray->m_Array[i].pObj;
            // The kind is tested first; only then is the pointer treated as a track. Entries that
            // are not tracks pass here and are reported by TakeTrackList.
            if (ObjectOfKind(value->pRefArray->m_Array[i], OBJECT_KIND_SEQUENCETRACK) != nullptr &&
                IsSelfOrOwner(track, static_cast<const Track*>(element))) {
                ZTError("Entry %d in array passed to tracks property is the track or one of its parents", i);
                return result;
            }
        }
    }
    const RefDynamicArrayOfRValue* array = TakeTrackList(args, track->m_pLastSubTrack, track->m_pFirstSubTrack, count);
    if (array == nullptr) return result;
    for (int i = count - 1; i >= 0; --i) {
        // Added last to first, so the first of a repeated track is the one that stays.
        bool later = false;
        // Despite its name, the flag is set when the same track stands at a lower index. For A, B,
        // A, index 2 is skipped, then B and finally the A at index 0 are added.
        for (int k = 0; k < i && !later; ++k) later = array->m_Array[k].pObj == array->m_Array[i].pObj;
        if (!later) track->AddTrack(static_cast<Track*>(array->m_Array[i].pObj));
    }
    return result;
}

template <bool (Track::*Query)() const>
ZTRValue& Track_GetFlag(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* track = SelfAs<Track>(self);
    // The query is a member function given as a template argument, so one body serves both
    // "visible" and "enabled". Scripts receive 1.0 or 0.0.
    if (track != nullptr && NoIndexOrError(Arg(args, 0))) SetReal(Out(result), (track->*Query)() ? 1.0 : 0.0);
    return result;
}

template <void (Track::*Change)(bool)>
ZTRValue& Track_SetFlag(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* track = SelfAs<Track>(self);
    // The change goes through the track's own setter and not to a field, so whatever setVisible or
    // setEnabled does is kept for script writes too.
    if (track != nullptr && NoIndexOrError(Arg(args, 1))) (track->*Change)(BOOL_RValue(Arg(args, 0)));
    return result;
}

ZTRValue& Track_GetLinked(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* track = SelfAs<Track>(self);
    // Tells whether the track has a direct link; the target itself is read through "linkedTrack".
    if (track != nullptr && NoIndexOrError(Arg(args, 0)))
        SetReal(Out(result), track->getLinkedTrack() != nullptr ? 1.0 : 0.0);
    return result;
}

ZTRValue& Track_GetLinkedTrack(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* track = SelfAs<Track>(self);
    // Gives the direct link, not the end of the chain. With A linked to B and B linked to C, this
    // returns B for A, while "keyframes" on A works on the store of C.
    if (track != nullptr && NoIndexOrError(Arg(args, 0))) SetObjectOrNone(Out(result), track->getLinkedTrack());
    return result;
}

ZTRValue& Track_GetKeyframes(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    if (auto* track = SelfAs<Track>(self))
        GetKeyframesOf(track->getFinalLinkedTrack()->getKeyframeStore(), Out(result), Arg(args, 0));
    return result;
}

ZTRValue& Track_SetKeyframes(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // The set lands in the store of the last track in the chain of links, so writing the keyframes
    // of a linked track changes them for the tracks that share that target too.
    if (auto* track = SelfAs<Track>(self))
        SetKeyframesOf(track->getFinalLinkedTrack()->getKeyframeStore(), args, "Track data is corrupted");
    return result;
}

// Rows common to all four track tables. Each table is a separate array, so a row added here
// reaches all of them, and a row for one kind belongs in that kind's table.
#define ZT_TRACK_ROWS                                                                                   \
    {"type", GetField<Track, &Track::m_type>, nullptr}, {"name", GetField<Track, &Track::m_pName>, Track_SetName},         \
        {"subType", GetField<Track, &Track::m_builtinName>, nullptr},                                     \
        {"traits", Track_GetTraits, SetField<Track, &Track::m_traits>}, {"tracks", Track_GetTracks, Track_SetTracks},    \
        {"visible", Track_GetFlag<&Track::visible>, Track_SetFlag<&Track::setVisible>},                \
        {"enabled", Track_GetFlag<&Track::enabled>, Track_SetFlag<&Track::setEnabled>},                \
        {"linked", Track_GetLinked, nullptr}, {"linkedTrack", Track_GetLinkedTrack, nullptr},          \
        {"keyframes", Track_GetKeyframes, Track_SetKeyframes}

template <CSequenceBaseTrack* CSequenceClipMaskTrack::*Field>
ZTRValue& ClipMask_GetTrack(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* clip = SelfAs<CSequenceClipMaskTrack>(self);
    // The member pointer in the template picks the mask or the subject, so both properties share
    // this getter; an unset track takes the path for no object.
    if (clip != nullptr && NoIndexOrError(Arg(args, 0))) SetObjectOrNone(Out(result), clip->*Field);
    return result;
}

template <CSequenceBaseTrack* CSequenceClipMaskTrack::*Field, int Type>
ZTRValue& ClipMask_SetTrack(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* clip = SelfAs<CSequenceClipMaskTrack>(self);
    if (clip == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    auto* track = static_cast<Track*>(ObjectOfKind(*Arg(args, 0), OBJECT_KIND_SEQUENCETRACK));
    // The null test must come first, since ObjectOfKind gives null for a value that is not a
    // track. It also means that the property cannot be emptied by a script: such a value raises
    // the error and the old track stays.
    if (track == nullptr || track->m_type != Type) {
        ZTError(Type == eSTT_ClipMask_Mask ? "Attempting to set mask track to an invalid value"
                                           : "Attempting to set subject track to an invalid value");
        return result;
    }
    clip->*Field = track;
    // Reports the new reference from the clip track to its mask or subject once the field holds
    // it.
    DeterminePotentialRoot(clip, track);
    return result;
}

ZTRValue& Parameter_SetInterpolation(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    // Accepts 0 and 1. The sampler reads the setting on each call: 0 holds the earlier point's
    // value and 1 blends towards the next. The cached points do not depend on it, so changing it
    // calls for no rebuild.
    return SetBounded<CSequenceParameterTrack, &CSequenceParameterTrack::m_interpolation, 1>(
        self, other, result, argc, args, "Trying to set interpolation property of track to out-of-bounds value %f\n");
}

// Kept apart from the common rows because m_interpolation belongs to parameter tracks; on a base
// or clip mask track there would be no such field to read.
#define ZT_INTERPOLATION_ROW                                                                                      \
    {"interpolation", GetField<CSequenceParameterTrack, &CSequenceParameterTrack::m_interpolation>,               \
     Parameter_SetInterpolation}

PropListEntry g_SequenceTrackProps[] = {ZT_TRACK_ROWS};
PropListEntry g_SequenceClipMaskTrackProps[] = {
    ZT_TRACK_ROWS,
    {"mask", ClipMask_GetTrack<&CSequenceClipMaskTrack::m_pMaskTrack>,
     ClipMask_SetTrack<&CSequenceClipMaskTrack::m_pMaskTrack, eSTT_ClipMask_Mask>},
    {"subject", ClipMask_GetTrack<&CSequenceClipMaskTrack::m_pSubjectTrack>,
     ClipMask_SetTrack<&CSequenceClipMaskTrack::m_pSubjectTrack, eSTT_ClipMask_Subject>},
};
// Real and colour tracks have the same rows, but each kind has its own table to go with its own
// prototype.
PropListEntry g_SequenceRealTrackProps[] = {ZT_TRACK_ROWS, ZT_INTERPOLATION_ROW};
PropListEntry g_SequenceColourTrackProps[] = {ZT_TRACK_ROWS, ZT_INTERPOLATION_ROW};

#undef ZT_TRACK_ROWS
#undef ZT_INTERPOLATION_ROW

// ---------------------------------------------------------------------------
// Keyframes

ZTRValue& Keyframe_GetChannels(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // Goes through CKeyframeBase, so one accessor serves keyframes whatever type of key they hold;
    // the index is passed on for a request for one channel.
    if (auto* keyframe = SelfAs<CKeyframeBase>(self)) keyframe->GetChannelsProperty(Out(result), Arg(args, 0));
    return result;
}

ZTRValue& Keyframe_SetChannels(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* keyframe = SelfAs<CKeyframeBase>(self);
    if (keyframe == nullptr) return result;
    int at;
    // Channels can be replaced only as a whole: an index raises the error before the keyframe is
    // touched.
    if (IndexGiven(Arg(args, 1), at)) {
        ZTError("Can't currently set an individual element of the channels property");
        return result;
    }
    keyframe->SetChannelsProperty(Arg(args, 0));
    return result;
}

using Frame = CKeyframeBase;
// The value behind "frame" is m_key, the start time that RebuildChannel reads. "length" sets how
// long a value is held unless "stretch" is on, in which case the hold runs to the next keyframe
// or, for the last one, to the end of the track.
PropListEntry g_SequenceKeyframeProps[] = {
    {"frame", GetField<Frame, &Frame::m_key>, SetField<Frame, &Frame::m_key>},
    {"length", GetField<Frame, &Frame::m_length>, SetField<Frame, &Frame::m_length>},
    {"stretch", GetField<Frame, &Frame::m_stretch>, SetField<Frame, &Frame::m_stretch>},
    {"disabled", GetField<Frame, &Frame::m_disabled>, SetField<Frame, &Frame::m_disabled>},
    {"channels", Keyframe_GetChannels, Keyframe_SetChannels},
};

// Variables a new sequence starts with; the first seven receive the event
// methods that the game data binds.
const char* const kSequenceEventVariables[] = {
    "event_create",     "event_destroy",  "event_clean_up",     "event_step",
    "event_step_begin", "event_step_end", "event_async_system", "event_broadcast_message",
};

}  // namespace

void JS_SequenceObjectConstructor(ZTObjectBase* sequence)
{
    AttachPrototype(sequence, &g_pSequencePrototype, "Sequence", "SequencePrototype", g_SequencesProps);
    // Each variable starts at -1, so it exists on the sequence before any method is bound to it.
    for (const char* name : kSequenceEventVariables) sequence->Add(name, -1.0, 0);
}

// Adds no variables of its own, unlike the sequence constructor; what this function gives an
// instance comes through the prototype.
void JS_SequenceInstanceObjectConstructor(ZTObjectBase* instance)
{
    AttachPrototype(instance, &g_pSequenceInstancePrototype, "SequenceInstance", "SequenceInstancePrototype",
           g_SequenceInstanceProps);
}

// Serves tracks that need just the common rows. The clip mask, real and colour constructors below
// attach a fuller table in its place.
void JS_SequenceTrackObjectConstructor(ZTObjectBase* track)
{
    AttachPrototype(track, &g_pSequenceTrackPrototype, "SequenceTrack", "SequenceTrackPrototype", g_SequenceTrackProps);
}

void JS_SequenceClipMaskTrackObjectConstructor(ZTObjectBase* track)
{
    AttachPrototype(track, &g_pSequenceClipMaskTrackPrototype, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
           g_SequenceClipMaskTrackProps);
}

void JS_SequenceRealTrackObjectConstructor(ZTObjectBase* track)
{
    AttachPrototype(track, &g_pSequenceRealTrackPrototype, "SequenceRealTrack", "SequenceRealTrackPrototype",
           g_SequenceRealTrackProps);
}

// The prototype name here lacks the word Track that the other track prototypes carry. It is a
// string passed at run time, so code that looks for the name must use this spelling.
void JS_SequenceColourTrackObjectConstructor(ZTObjectBase* track)
{
    AttachPrototype(track, &g_pSequenceColourTrackPrototype, "SequenceColourTrack", "SequenceColourPrototype",
           g_SequenceColourTrackProps);
}

// One prototype serves all keyframes, since the differences between key types are handled behind
// CKeyframeBase.
void JS_SequenceKeyframeObjectConstructor(ZTObjectBase* keyframe)
{
    AttachPrototype(keyframe, &g_pSequenceKeyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype",
           g_SequenceKeyframeProps);
}
