// The sequence and animation-curve built-ins: sequence settings and queries,
// track and keyframe inspection, creation and destruction of sequences and
// curves, free-standing tracks, keyframes, keys, channels and points, curve
// evaluation and the object override of a playing instance.
#include "sequences/Function_Sequence.h"

#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Support.h"
#include "Platform/MemoryManager.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_PropertySupport.h"
#include "sequences/Sequence_Track.h"
#include "sequences/Sequence_TrackKey.h"

using seqprop::ObjectOfKind;
using seqprop::SetObject;

// These handlers are what scripts call for sequences and animation curves. Each one first puts a
// default in result, then checks its arguments, turns the first into a native object where it
// needs one, and overwrites the default only when there is something to report, so an early return
// still leaves a defined value. Sequences, tracks and curves may be given as an object or as an
// id, which the shared managers look up. Made objects go back through SetObject, lists as new
// arrays and keyframes as a map id. RegisterSequenceFunctions ties the script names to the
// handlers.
CSequenceBaseTrack* GetSequenceTrackFromRValue(RValue& value)
{
    if ((value.kind & MASK_KIND_RVALUE) == VALUE_OBJECT)
        return static_cast<CSequenceBaseTrack*>(ObjectOfKind(value, OBJECT_KIND_SEQUENCETRACK));
    return g_SequenceManager.GetTrackFromID(ZTGetInt32(&value, 0));
}

namespace {

// False, with the message raised, when argc is not count.
bool Counted(int argc, int count, const char* message)
{
    if (argc == count) return true;
    ZTError("%s", message);
    return false;
}

CSequence* SequenceArg(RValue* args) { return GetSequenceFromRValue(args[0]); }
CSequenceBaseTrack* TrackArg(RValue* args) { return GetSequenceTrackFromRValue(args[0]); }

// A curve argument: an object must be a curve; anything else is an id.
// objectGiven tells the two apart for handlers that treat them differently.
CAnimCurve* CurveArg(RValue* args, bool* objectGiven = nullptr)
{
    // The mask strips the flag bits stored beside the kind, so a flagged object value still
    // compares equal to VALUE_OBJECT.
    const bool object = (args[0].kind & MASK_KIND_RVALUE) == VALUE_OBJECT;
    if (objectGiven != nullptr) *objectGiven = object;
    // An object never falls through to the id lookup: one of another kind ends as null here
    // instead of being read as a number.
    if (object) return static_cast<CAnimCurve*>(ObjectOfKind(args[0], OBJECT_KIND_ANIMCURVE));
    return g_AnimCurveManager.GetCurveFromID(ZTGetInt32(args, 0));
}

// An array of reals, one per track of a list in walk order (newest first): their ids.
void SetTrackIDArray(RValue& result, CSequenceBaseTrack* last)
{
    // The array is made before the list is counted, so an empty list gives the script an empty
    // array and not the default the caller had set.
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    int count = 0;
    // The list keeps no length, so one walk counts and a second fills. Both must follow m_pPrev
    // from the same end, or i would run past the grown size.
    for (CSequenceBaseTrack* t = last; t != nullptr; t = t->m_pPrev) ++count;
    if (count == 0 || !Array_Grow(array, count)) return;
    int i = 0;
    for (CSequenceBaseTrack* t = last; t != nullptr; t = t->m_pPrev) MakeReal(&array->m_Array[i++], t->m_id);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sequence settings

ZT_BUILTIN(F_SequenceLength)
{
    // The -1 stays in result even after a successful change. The same holds for the other three
    // setters below, so their return value tells a script nothing about success.
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "sequence_length() - wrong number of arguments")) return;
    CSequence* sequence = SequenceArg(args);
    if (sequence == nullptr) return;
    const int32_t length = ZTGetInt32(args, 1);
    // Negative lengths become 0: an argument of -5 stores 0.0, while 120 stores 120.0. The
    // argument is read as a 32-bit integer, so the stored length is a whole number although the
    // field is a float.
    sequence->m_length = static_cast<float>(length > 0 ? length : 0);
}

ZT_BUILTIN(F_SequenceFps)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "sequence_fps() - wrong number of arguments")) return;
    CSequence* sequence = SequenceArg(args);
    if (sequence == nullptr) return;
    const float fps = ZTGetFloat(args, 1);
    // The test is written as "greater than zero" so that a NaN, which fails every comparison, also
    // ends as 0 together with negative speeds. An argument of -30 stores 0.0 and 29.97 is kept.
    sequence->m_playbackSpeed = fps > 0.0f ? fps : 0.0f;
}

ZT_BUILTIN(F_SequenceLoopmode)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "sequence_loopmode() - wrong number of arguments")) return;
    if (CSequence* sequence = SequenceArg(args)) sequence->m_playbackType = ZTGetInt32(args, 1);
}

ZT_BUILTIN(F_SequenceName)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "sequence_name() - wrong number of arguments")) return;
    // The destructor of the sequence releases m_pName with MemoryManager::Free, so text stored
    // here has to come from that allocator. A plain pointer to the script's own string would not
    // do.
    if (CSequence* sequence = SequenceArg(args)) seqprop::ReplaceText(sequence->m_pName, &args[1]);
}

// ---------------------------------------------------------------------------
// Sequence queries

ZT_BUILTIN(F_SequenceGetLength)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_get_length() - wrong number of arguments")) return;
    // An argument that names no sequence leaves the -1. That cannot be mistaken for a length set
    // through sequence_length, which is never below 0.
    if (CSequence* sequence = SequenceArg(args)) Result_SetReal(result, sequence->m_length);
}

ZT_BUILTIN(F_SequenceGetFps)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_get_fps() - wrong number of arguments")) return;
    if (CSequence* sequence = SequenceArg(args)) Result_SetReal(result, sequence->m_playbackSpeed);
}

ZT_BUILTIN(F_SequenceGetLoopmode)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_get_loopmode() - wrong number of arguments")) return;
    if (CSequence* sequence = SequenceArg(args)) Result_SetReal(result, sequence->m_playbackType);
}

ZT_BUILTIN(F_SequenceGetName)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_get_name() - wrong number of arguments")) return;
    if (CSequence* sequence = SequenceArg(args)) Result_SetString(result, sequence->m_pName);
}

ZT_BUILTIN(F_SequenceGetTracks)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_get_tracks() - wrong number of arguments")) return;
    // The result is an array when the sequence resolves and the number -1 otherwise, so a script
    // has to check the type before indexing it. Only top-level tracks are listed;
    // sequence_track_get_tracks goes one level down.
    if (CSequence* sequence = SequenceArg(args)) SetTrackIDArray(result, sequence->m_pLastTrack);
}

ZT_BUILTIN(F_SequenceGetObjects)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_get_objects() - wrong number of arguments")) return;
    CSequence* sequence = SequenceArg(args);
    if (sequence == nullptr) return;
    int count = 0;
    // The returned block belongs to this function from here on and is released below, after its
    // ids have been copied into the script array. The call also sets count.
    int* ids = sequence->GetObjectIDs(count);
    // Made even for a count of 0, so a sequence that uses no objects gives an empty array and -1
    // is left to mean a bad argument.
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (count > 0 && Array_Grow(array, count))
        for (int i = 0; i < count; ++i) MakeReal(&array->m_Array[i], ids[i]);
    MemoryManager::Free(ids);
}

// ---------------------------------------------------------------------------
// Track queries

ZT_BUILTIN(F_SequenceTrackGetName)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_track_get_name() - wrong number of arguments")) return;
    if (CSequenceBaseTrack* track = TrackArg(args)) Result_SetString(result, track->m_pName);
}

ZT_BUILTIN(F_SequenceTrackGetType)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_track_get_type() - wrong number of arguments")) return;
    // The number is one of the eSTT values, the same set the creation built-ins further down take
    // as their type argument.
    if (CSequenceBaseTrack* track = TrackArg(args)) Result_SetReal(result, track->m_type);
}

ZT_BUILTIN(F_SequenceTrackGetAnimcurves)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_track_get_animcurves() - wrong number of arguments")) return;
    CSequenceBaseTrack* track = TrackArg(args);
    if (track == nullptr) return;
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (track->m_numCurves <= 0 || !Array_Grow(array, track->m_numCurves)) return;
    // An empty slot is written as -1 and not skipped, so array position i stays curve slot i.
    // Slots holding curve 7, nothing and curve 9 give 7, -1, 9.
    for (int i = 0; i < track->m_numCurves; ++i)
        MakeReal(&array->m_Array[i], track->m_curves[i] != nullptr ? track->m_curves[i]->m_index : -1);
}

ZT_BUILTIN(F_SequenceTrackGetNumkeyframes)
{
    // The default is 0 here, not -1, so a value that names no track reads the same as a track
    // without keyframes.
    Result_SetReal(result, 0.0);
    if (!Counted(argc, 1, "sequence_track_get_numkeyframes() - wrong number of arguments")) return;
    if (CSequenceBaseTrack* track = TrackArg(args)) Result_SetReal(result, track->getKeyframeCount());
}

ZT_BUILTIN(F_SequenceTrackGetTracks)
{
    // With a default of 0, a plain number means that no track was found. A track without subtracks
    // still gives an array, only an empty one.
    Result_SetReal(result, 0.0);
    if (!Counted(argc, 1, "sequence_track_get_tracks() - wrong number of arguments")) return;
    if (CSequenceBaseTrack* track = TrackArg(args)) SetTrackIDArray(result, track->m_pLastSubTrack);
}

namespace {

// The keyframe at index in a store of key class K (a track linked to a
// track of another kind has none); null when there is none.
template <class K> Keyframe<K*>* KeyframeAt(IKeyframeStore* store, int index)
{
    // The cast checks the real class of the store, because the caller picks K from the type of the
    // track and a linked store may hold other keys. A static_cast would then read the keys as the
    // wrong class.
    auto* typed = dynamic_cast<CKeyFrameStore<K*>*>(store);
    // Only the upper bound is tested. A negative index must be refused earlier, as
    // F_SequenceTrackGetKeyframe does before it gets here.
    if (typed == nullptr || index >= typed->m_numKeyframes) return nullptr;
    return typed->m_keyframes[index];
}

// A new map of the keyframe's common entries; the key that describes it
// (the first used slot's) is returned in key. -1, nothing made, when the
// keyframe holds no key: there is nothing to report.
template <class K> int KeyframeMap(IKeyframeStore* store, int index, K*& key)
{
    Keyframe<K*>* keyframe = KeyframeAt<K>(store, index);
    // The key is assigned on every path, null included, so callers can pass an uninitialised
    // pointer. It is non-null whenever a map was made.
    key = keyframe != nullptr ? keyframe->FirstKey() : nullptr;
    if (key == nullptr) return -1;
    // The leading 4 has to agree with the number of entries that follow, each made of a name, a
    // number and a null. Entries that depend on the key type are added afterwards by
    // KeyframeDescription.
    return CreateDsMap(4, "key", double(keyframe->m_key), nullptr, "length", double(keyframe->m_length), nullptr,
                       "stretch", keyframe->m_stretch ? 1.0 : 0.0, nullptr, "disabled", keyframe->m_disabled ? 1.0 : 0.0,
                       nullptr);
}

// The id of the curve a real key names: among the track's own curves when
// the key's curve is embedded, else in the curve table; -1 for none.
double CurveIndexOf(const CRealTrackKey* key, const CSequenceBaseTrack* track)
{
    // The curve index -1 means the key has no curve and is answered before either lookup. An index
    // that finds no curve gives -1 too, so a script sees the same value in both cases.
    if (key->m_curveIndex == -1) return -1.0;
    const CAnimCurve* curve = key->m_curveEmbedded != 0 ? track->GetCurve(key->m_curveIndex)
                                                        : g_AnimCurveManager.GetCurveFromID(key->m_curveIndex);
    return curve != nullptr ? curve->m_index : -1.0;
}

// Builds the common entries through KeyframeMap and then adds those of the track's type. It
// returns the map id, or -1 for a type without a case, a store of another key class or a keyframe
// without keys. Nothing here destroys the map: its id goes to the script, which has to do so. A
// new describable track type needs its own case.
int KeyframeDescription(CSequenceBaseTrack* track, int index)
{
    IKeyframeStore* store = track->getKeyframes();
    int map = -1;
    switch (track->m_type) {
    case eSTT_Graphic: {
        // The declared pointer type selects K in KeyframeMap, and through it the store class that
        // is accepted. Changing the type of this variable therefore changes which stores match.
        CGraphicTrackKey* key;
        // The test is ">= 0" because 0 is a valid map id; only a negative value means that no map
        // was made and key is null.
        if ((map = KeyframeMap(store, index, key)) >= 0) F_DsMapAdd_Internal(map, "sprite_index", double(key->m_spriteIndex));
        break;
    }
    case eSTT_Audio: {
        CAudioTrackKey* key;
        if ((map = KeyframeMap(store, index, key)) < 0) break;
        F_DsMapAdd_Internal(map, "sound_index", double(key->m_soundIndex));
        F_DsMapAdd_Internal(map, "emitter_index", double(key->m_emitterIndex));
        F_DsMapAdd_Internal(map, "mode", double(key->m_playbackMode));
        break;
    }
    case eSTT_Real: {
        CRealTrackKey* key;
        if ((map = KeyframeMap(store, index, key)) < 0) break;
        F_DsMapAdd_Internal(map, "value", double(key->m_value));
        // An embedded curve index counts within the track that owns the key. The link is therefore
        // followed to its end first, since this track's own curves could be different ones.
        F_DsMapAdd_Internal(map, "curve_index", CurveIndexOf(key, track->getFinalLinkedTrack()));
        break;
    }
    case eSTT_Color: {
        CColorTrackKey* key;
        if ((map = KeyframeMap(store, index, key)) >= 0) F_DsMapAdd_Internal(map, "value", double(key->m_colour));
        break;
    }
    case eSTT_Bool: {
        CBoolTrackKey* key;
        if ((map = KeyframeMap(store, index, key)) >= 0) F_DsMapAdd_Internal(map, "value", key->m_value ? 1.0 : 0.0);
        break;
    }
    case eSTT_String: {
        CStringTrackKey* key;
        // A key without text is reported as an empty string, so the "value" entry exists for every
        // string keyframe that gets a map.
        if ((map = KeyframeMap(store, index, key)) >= 0)
            F_DsMapAdd_Internal(map, "value", key->m_pString != nullptr ? key->m_pString : "");
        break;
    }
    case eSTT_Sequence: {
        CSequenceTrackKey* key;
        if ((map = KeyframeMap(store, index, key)) >= 0)
            F_DsMapAdd_Internal(map, "sequence_index", double(key->m_sequenceIndex));
        break;
    }
    case eSTT_Instance: {
        CInstanceTrackKey* key;
        if ((map = KeyframeMap(store, index, key)) >= 0)
            F_DsMapAdd_Internal(map, "object_index", double(key->m_objectIndex));
        break;
    }
    case eSTT_Text: {
        CTextTrackKey* key;
        if ((map = KeyframeMap(store, index, key)) < 0) break;
        F_DsMapAdd_Internal(map, "text", key->m_pText != nullptr ? key->m_pText : "");
        F_DsMapAdd_Internal(map, "wrap", key->m_wrap ? 1.0 : 0.0);
        // Both alignments share one integer, the vertical in bits 8 to 15 and the horizontal in
        // bits 0 to 7. For 0x0102 the map gets alignmentV 1 and alignmentH 2. Higher bits are
        // masked off.
        F_DsMapAdd_Internal(map, "alignmentV", double((key->m_alignment >> 8) & 0xFF));
        F_DsMapAdd_Internal(map, "alignmentH", double(key->m_alignment & 0xFF));
        F_DsMapAdd_Internal(map, "font_index", double(key->m_fontIndex));
        break;
    }
    default: break;
    }
    return map;
}

}  // namespace

// Returns the id of a new map that describes one keyframe, or -1. Every successful call makes
// another map, so a script that asks in a loop collects one per call until it destroys them.
ZT_BUILTIN(F_SequenceTrackGetKeyframe)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "sequence_track_get_keyframe() - wrong number of arguments")) return;
    const int index = ZTGetInt32(args, 1);
    // This guard is what allows the lookup further down to test only the upper bound. The index
    // counts keyframes by position, not by their time.
    if (index < 0) return;
    CSequenceBaseTrack* track = TrackArg(args);
    if (track == nullptr || index >= track->getKeyframeCount()) return;
    const int map = KeyframeDescription(track, index);
    // A keyframe that exists can still give -1, for example when it holds no key or when its track
    // type has no description.
    if (map >= 0) Result_SetReal(result, map);
}

// ---------------------------------------------------------------------------
// Curves

ZT_BUILTIN(F_AnimcurveGet)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "animcurve_get() - requires a curve ID")) return;
    // Id and object both end as the curve object, so a script can use this call to turn an id into
    // something whose fields it can reach.
    CAnimCurve* curve = CurveArg(args);
    if (curve == nullptr) {
        ZTError("animcurve_get() - specified curve not valid");
        return;
    }
    SetObject(result, curve);
}

ZT_BUILTIN(F_AnimcurveGetChannel)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "animcurve_get_channel() - wrong number of arguments")) return;
    bool objectGiven = false;
    CAnimCurve* curve = CurveArg(args, &objectGiven);
    if (curve == nullptr) {
        // A wrong object raises an error, but an id that matches no curve just leaves -1.
        // objectGiven exists for this difference.
        if (objectGiven)
            ZTError("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        return;
    }
    // A string selects the channel by name and any other value is read as an index. The two differ
    // on failure: an unknown name quietly leaves -1, while an index out of range raises an error.
    if ((args[1].kind & MASK_KIND_RVALUE) == VALUE_STRING) {
        const char* name = ZTGetString(args, 1);
        for (int i = 0; i < curve->m_numChannels; ++i) {
            CAnimCurveChannel* channel = curve->m_channels[i];
            // Slots and names may both be null, so they are tested before strcmp reads them. The
            // match is exact, case included, and the first of two channels with the same name
            // wins.
            if (channel != nullptr && channel->m_pName != nullptr && std::strcmp(channel->m_pName, name) == 0) {
                SetObject(result, channel);
                return;
            }
        }
        return;
    }
    const int index = ZTGetInt32(args, 1);
    if (index < 0 || index >= curve->m_numChannels) {
        ZTError("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    // An index within range can still point at an empty slot, which must not be handed to
    // SetObject.
    if (curve->m_channels[index] == nullptr) {
        ZTError("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SetObject(result, curve->m_channels[index]);
}

ZT_BUILTIN(F_AnimcurveGetChannelIndex)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "animcurve_get_channel_index() - wrong number of arguments")) return;
    CAnimCurve* curve = CurveArg(args);
    if (curve == nullptr) {
        ZTError("animcurve_get() - specified curve not valid");
        return;
    }
    if ((args[1].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
        ZTError("animcurve_get_channel() - second parameter must be channel name");
        return;
    }
    const char* name = ZTGetString(args, 1);
    for (int i = 0; i < curve->m_numChannels; ++i) {
        const CAnimCurveChannel* channel = curve->m_channels[i];
        if (channel != nullptr && channel->m_pName != nullptr && std::strcmp(channel->m_pName, name) == 0) {
            // The result is the slot position with empty slots counted, so it can be passed
            // straight to animcurve_get_channel. With slots holding nothing, "x" and "y", the name
            // "y" gives 2. A name that is not found leaves -1.
            Result_SetReal(result, i);
            return;
        }
    }
}

ZT_BUILTIN(F_AnimcurveChannelEvaluate)
{
    Result_SetReal(result, 0.0);
    if (!Counted(argc, 2, "animcurvechannel_evaluate() - wrong number of arguments")) return;
    // Unlike curves, channels have no id form: the argument is only accepted as a channel object
    // and is never looked up as a number.
    auto* channel = static_cast<CAnimCurveChannel*>(ObjectOfKind(args[0], OBJECT_KIND_ANIMCURVECHANNEL));
    if (channel == nullptr) {
        ZTError("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    Result_SetReal(result, channel->Evaluate(ZTGetFloat(args, 1)));
}

// ---------------------------------------------------------------------------
// Creation and destruction

ZT_BUILTIN(F_SequenceCreate)
{
    Result_SetReal(result, -1.0);
    // The manager both makes the sequence and keeps it in its table. That is why a sequence made
    // here can later be found by id, and why it has to leave through FreeSequence.
    CSequence* sequence = g_SequenceManager.GetNewSequence();
    if (sequence == nullptr) {
        ZTError("sequence_create() - could not create new sequence");
        return;
    }
    SetObject(result, sequence);
}

ZT_BUILTIN(F_SequenceDestroy)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) ZTError("sequence_destroy() - requires a sequence ID or object");
    // A wrong count is reported above, but only a missing argument ends the call here, since
    // args[0] could not be read then. Surplus arguments are not used.
    if (argc < 1) return;
    CSequence* sequence = SequenceArg(args);
    if (sequence == nullptr) {
        ZTError("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences flagged as built in are refused before the table is touched, so neither an id nor
    // an object can remove one.
    if (sequence->m_builtIn) {
        ZTError("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    // A sequence object that already left the table was released when it
    // left; releasing it again would free it twice.
    if (g_SequenceManager.IsLiveSequence(sequence)) g_SequenceManager.FreeSequence(sequence);
}

ZT_BUILTIN(F_SequenceGet)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) ZTError("sequence_get() - requires a sequence ID");
    if (argc < 1) return;
    CSequence* sequence = SequenceArg(args);
    if (sequence == nullptr) {
        ZTError("sequence_get() - specified sequence not valid");
        return;
    }
    // The object goes back whichever form the argument had; given an object, the call hands back
    // that same sequence.
    SetObject(result, sequence);
}

ZT_BUILTIN(F_SequenceExists)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "sequence_exists() - requires a sequence ID or struct")) return;
    bool exists;
    // A script can hold a sequence object after the sequence has left the table, so being of the
    // right kind proves nothing about existence. The object form therefore asks the manager
    // whether the sequence is still listed.
    if ((args[0].kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
        const auto* sequence = static_cast<const CSequence*>(ObjectOfKind(args[0], OBJECT_KIND_SEQUENCE));
        exists = g_SequenceManager.IsLiveSequence(sequence);
    } else {
        exists = g_SequenceManager.GetSequenceFromID(ZTGetInt32(args, 0)) != nullptr;
    }
    // From here the answer is 1 or 0; the -1 set at the start remains only for a wrong argument
    // count.
    Result_SetReal(result, exists ? 1.0 : 0.0);
}

ZT_BUILTIN(F_AnimcurveCreate)
{
    Result_SetReal(result, -1.0);
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    if (curve == nullptr) {
        ZTError("animcurve_create() - could not create new curve");
        return;
    }
    SetObject(result, curve);
}

ZT_BUILTIN(F_AnimcurveDestroy)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) ZTError("animcurve_destroy() - requires a curve ID or object");
    if (argc < 1) return;
    CAnimCurve* curve = CurveArg(args);
    if (curve == nullptr) {
        ZTError("animcurve_destroy() - specified curve not valid");
        return;
    }
    // The same refusal as for sequences: a curve flagged as built in stays, whether it was named
    // by id or by object.
    if (curve->m_builtIn != 0) {
        ZTError("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    g_AnimCurveManager.FreeCurve(curve);
}

ZT_BUILTIN(F_AnimcurveExists)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "animcurve_exists() - requires an animcurve ID or struct")) return;
    bool exists;
    // As with sequences, the object form asks for a place in the curve table, while the id form
    // counts as existing when the lookup finds a curve.
    if ((args[0].kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
        const auto* curve = static_cast<const CAnimCurve*>(ObjectOfKind(args[0], OBJECT_KIND_ANIMCURVE));
        exists = g_AnimCurveManager.IsLiveCurve(curve);
    } else {
        exists = g_AnimCurveManager.GetCurveFromID(ZTGetInt32(args, 0)) != nullptr;
    }
    Result_SetReal(result, exists ? 1.0 : 0.0);
}

// The new channel belongs to no curve and enters no table. Only the result refers to it, until a
// script stores it somewhere.
ZT_BUILTIN(F_AnimcurveChannelNew) { SetObject(result, new CAnimCurveChannel()); }

ZT_BUILTIN(F_AnimcurvePointNew) { SetObject(result, new CCurvePoint()); }

namespace {

// Gives all key classes one return type, so that the switch below can name the class alone.
// Keyframe<K*> is a separate type for each K, which is what the cast in KeyframeAt relies on.
template <class K> ZTObjectBase* NewKeyframe() { return new Keyframe<K*>(); }

// Message and moment types have a case although no track class exists for them, because a sequence
// keeps those keyframes in two stores of its own. Clip mask types and groups hold no keyframes and
// end as null, which MakeOfType turns into an error.
ZTObjectBase* NewKeyframeOfType(int type)
{
    switch (type) {
    case eSTT_Graphic: return NewKeyframe<CGraphicTrackKey>();
    case eSTT_Audio: return NewKeyframe<CAudioTrackKey>();
    case eSTT_Real: return NewKeyframe<CRealTrackKey>();
    case eSTT_Color: return NewKeyframe<CColorTrackKey>();
    case eSTT_Bool: return NewKeyframe<CBoolTrackKey>();
    case eSTT_String: return NewKeyframe<CStringTrackKey>();
    case eSTT_Sequence: return NewKeyframe<CSequenceTrackKey>();
    case eSTT_SpriteFrames: return NewKeyframe<CSpriteFramesTrackKey>();
    case eSTT_Instance: return NewKeyframe<CInstanceTrackKey>();
    case eSTT_Message: return NewKeyframe<CMessageEventKey>();
    case eSTT_Moment: return NewKeyframe<CMomentEventKey>();
    case eSTT_Text: return NewKeyframe<CTextTrackKey>();
    default: return nullptr;
    }
}

// Covers the same twelve types as NewKeyframeOfType. Keep the two switches in step, or a script
// could make a keyframe for which it can make no key.
ZTObjectBase* NewKeyOfType(int type)
{
    switch (type) {
    case eSTT_Graphic: return new CGraphicTrackKey();
    case eSTT_Audio: return new CAudioTrackKey();
    case eSTT_Real: return new CRealTrackKey();
    case eSTT_Color: return new CColorTrackKey();
    case eSTT_Bool: return new CBoolTrackKey();
    case eSTT_String: return new CStringTrackKey();
    case eSTT_Sequence: return new CSequenceTrackKey();
    case eSTT_SpriteFrames: return new CSpriteFramesTrackKey();
    case eSTT_Instance: return new CInstanceTrackKey();
    case eSTT_Message: return new CMessageEventKey();
    case eSTT_Moment: return new CMomentEventKey();
    case eSTT_Text: return new CTextTrackKey();
    default: return nullptr;
    }
}

// The set differs from the two above: clip masks with their mask and subject parts and groups are
// tracks without keyframes, while message and moment are missing because they are not tracks.
ZTObjectBase* SequenceNewTrackOfType(int type)
{
    switch (type) {
    case eSTT_Graphic: return new CSequenceGraphicTrack();
    case eSTT_Audio: return new CSequenceAudioTrack();
    case eSTT_Real: return new CSequenceRealTrack();
    case eSTT_Color: return new CSequenceColorTrack();
    case eSTT_Bool: return new CSequenceBoolTrack();
    case eSTT_String: return new CSequenceStringTrack();
    case eSTT_Sequence: return new CSequenceSequenceTrack();
    case eSTT_ClipMask: return new CSequenceClipMaskTrack();
    case eSTT_ClipMask_Mask: return new CSequenceClipMask_MaskTrack();
    case eSTT_ClipMask_Subject: return new CSequenceClipMask_SubjectTrack();
    case eSTT_Group: return new CSequenceGroupTrack();
    case eSTT_SpriteFrames: return new CSequenceSpriteFramesTrack();
    case eSTT_Instance: return new CSequenceInstanceTrack();
    case eSTT_Text: return new CSequenceTextTrack();
    default: return nullptr;
    }
}

// The creation built-ins of one type argument: the made object, or the
// unsupported-type error.
void MakeOfType(RValue& result, int argc, RValue* args, const char* countMessage, ZTObjectBase* (*make)(int),
                const char* unsupported)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) ZTError("%s", countMessage);
    if (argc < 1) return;
    // The factory is passed in as a function pointer and signals an unknown type only by null, so
    // the three built-ins share this one path for errors and results.
    ZTObjectBase* made = make(ZTGetInt32(args, 0));
    if (made == nullptr) {
        ZTError("%s", unsupported);
        return;
    }
    SetObject(result, made);
}

}  // namespace

ZT_BUILTIN(F_SequenceKeyframeNew)
{
    // Makes the keyframe, the container with position, length and flags. The key that carries the
    // value comes from sequencekeyframedata_new, and both need the same type to fit together.
    MakeOfType(result, argc, args, "sequencekeyframe_new() - requires a type parameter", NewKeyframeOfType,
               "Unsupported keyframe type");
}

ZT_BUILTIN(F_SequenceKeyframedataNew)
{
    MakeOfType(result, argc, args, "sequencekeyframedata_new() - requires a type parameter", NewKeyOfType,
               "Unsupported keyframe type");
}

ZT_BUILTIN(F_SequenceTrackNew)
{
    MakeOfType(result, argc, args, "sequencetrack_new() - requires a type parameter", SequenceNewTrackOfType,
               "Unsupported track type");
}

// ---------------------------------------------------------------------------
// The object override of a playing instance

ZT_BUILTIN(F_SequenceInstanceOverrideObject)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 3, "sequence_instance_override_object() - wrong number of arguments")) return;
    auto* instance = static_cast<CSequenceInstance*>(ObjectOfKind(args[0], OBJECT_KIND_SEQUENCEINSTANCE));
    if (instance == nullptr) {
        ZTError("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    // The instance stores the index of its sequence and not a pointer, so the sequence may be gone
    // by now. The call then ends without an error.
    CSequence* sequence = g_SequenceManager.GetSequenceFromID(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    const int object = ZTGetInt32(args, 1);
    const int overrideValue = ZTGetInt32(args, 2);
    // The scope pops the sequence again on every way out, a script error in a create event included.
    CSeqStackScope root(sequence);
    // Must stay below the scope object, because the sequence has to be on the stack while
    // instances are set up. The walk starts at the last top-level track.
    instance->SetupInstances(sequence->m_pLastTrack, object, overrideValue, -1);
}

// ---------------------------------------------------------------------------
// Registration

void RegisterSequenceFunctions()
{
    // The third column is the argument count and has to agree with the count its handler tests;
    // the handlers listed with 0 do not look at argc. The order of the rows is part of the
    // contract stated in the header, so a new row should not be slipped in between.
    static const FunctionRow kSequenceRows[] = {
        {"sequence_length", F_SequenceLength, 2},
        {"sequence_fps", F_SequenceFps, 2},
        {"sequence_loopmode", F_SequenceLoopmode, 2},
        {"sequence_name", F_SequenceName, 2},
        {"sequence_get_length", F_SequenceGetLength, 1},
        {"sequence_get_fps", F_SequenceGetFps, 1},
        {"sequence_get_loopmode", F_SequenceGetLoopmode, 1},
        {"sequence_get_name", F_SequenceGetName, 1},
        {"sequence_get_tracks", F_SequenceGetTracks, 1},
        {"sequence_track_get_name", F_SequenceTrackGetName, 1},
        {"sequence_track_get_type", F_SequenceTrackGetType, 1},
        {"sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1},
        {"sequence_track_get_numkeyframes", F_SequenceTrackGetNumkeyframes, 1},
        {"sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2},
        {"sequence_track_get_tracks", F_SequenceTrackGetTracks, 1},
        {"animcurve_get", F_AnimcurveGet, 1},
        {"animcurve_get_channel", F_AnimcurveGetChannel, 2},
        {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2},
        {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2},
        {"sequence_create", F_SequenceCreate, 0},
        {"sequence_destroy", F_SequenceDestroy, 1},
        {"sequence_get", F_SequenceGet, 1},
        {"sequence_exists", F_SequenceExists, 1},
        {"animcurve_create", F_AnimcurveCreate, 0},
        {"animcurve_destroy", F_AnimcurveDestroy, 1},
        {"animcurve_exists", F_AnimcurveExists, 1},
        {"animcurve_channel_new", F_AnimcurveChannelNew, 0},
        {"animcurve_point_new", F_AnimcurvePointNew, 0},
        {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
        {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1},
        {"sequence_track_new", F_SequenceTrackNew, 1},
        {"sequence_get_objects", F_SequenceGetObjects, 1},
        {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
    };
    RegisterBuiltins(kSequenceRows);
}
