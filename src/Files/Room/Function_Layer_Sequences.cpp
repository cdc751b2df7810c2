// Built-ins that create, destroy, drive and read the sequence elements of
// layers and the sequence instances playing them.
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Function_Layer.h"
#include "Files/Room/Function_Layer_Frame.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Instance.h"
#include "sequences/Sequence_Manager.h"

namespace {

// An id that belongs to an element of another kind gives null here, so the callers treat it like a
// missing element and need no type test before using sequence fields.
CLayerSequenceElement* SequenceArg(RValue* args)
{
    return LayerElementArgOf<CLayerSequenceElement>(LayerTargetRoom(), args, 0);
}

// Null passes through, so the result of SequenceArg can be handed over unchecked. The instance is
// looked up by index at each call, and an element that has none gives null.
CSequenceInstance* InstanceOf(const CLayerSequenceElement* e)
{
    return e != nullptr ? g_SequenceManager.GetInstanceFromID(e->m_instanceIndex) : nullptr;
}

// The sequence instance of the first argument's element, after the preset
// and the count test; null when either fails or nothing plays.
CSequenceInstance* InstanceOfCall(RValue& result, double preset, int argc, int required, RValue* args,
                                  const char* name)
{
    Result_SetReal(result, preset);
    if (!LayerArgCount(argc, required, name)) return nullptr;
    return InstanceOf(SequenceArg(args));
}

// A missing sequence and one of length zero both give 0; exists, which may be null, is what tells
// them apart.
float LengthOf(const CSequenceInstance* instance, bool* exists)
{
    const CSequence* sequence = g_SequenceManager.GetSequenceFromID(instance->m_sequenceIndex);
    if (exists != nullptr) *exists = sequence != nullptr;
    return sequence != nullptr ? sequence->m_length : 0.0f;
}

// A setter of the element's placement: it marks what changed so that the
// sequence is evaluated again before it is drawn.
template <auto Field> void SetPlacement(RValue& result, int argc, RValue* args, uint32_t changed, const char* name)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 2, name)) return;
    CLayerSequenceElement* e = SequenceArg(args);
    if (e == nullptr) {
        dbg_csol->Output("%s() - invalid sequence element specified\n", name);
        return;
    }
    // Field is a pointer to member fixed at compile time, so each built-in gets its own version
    // that writes one float of the element.
    e->*Field = ZTGetFloat(args, 1);
    // The bits are added to those already set: a new position followed by a new angle leaves both
    // marked.
    e->m_changedFlags |= changed;
}

// The value is read from the element and not from the sequence instance, so it is available even
// when no instance plays. A missing element gives -1 without a console line, unlike the setters.
template <auto Field> void GetPlacement(RValue& result, int argc, RValue* args, const char* name)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, name)) return;
    if (const CLayerSequenceElement* e = SequenceArg(args)) Result_SetReal(result, e->*Field);
}

void Result_SetObject(RValue& result, ZTObjectBase* object)
{
    // The old value is released before its fields are overwritten, otherwise whatever it held
    // would be lost. The pointer is then stored as it is, so the script works on the same object
    // and not on a copy.
    FREE_RValue(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The element whose destroy event is running: a destroy event that destroys
// its own element again must not raise the event again.
int g_destroyingSequenceElement = -1;

}  // namespace

ZT_BUILTIN(F_LayerSequenceCreate)
{
    LayerPlacement at{};
    if (!LayerPlacementArg(at, result, argc, 4, args, "layer_sequence_create",
                           "layer_sequence_create() - could not find specified layer in current room"))
        return;
    // The arguments are converted and the sequence is found before a new element is requested, so
    // a bad argument leaves no element without a layer.
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2);
    const CSequence* sequence = GetSequenceFromRValue(args[3]);
    if (sequence == nullptr) {
        ZTError("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    CLayerSequenceElement* e = CLayerManager::GetNewSequenceElement();
    if (e == nullptr) return;
    // Only the sequence index and the position are filled in here; angle, scale and the other
    // fields keep what GetNewSequenceElement gave them.
    e->m_sequenceIndex = sequence->m_index;
    e->m_x = x;
    e->m_y = y;
    // The last argument is true only when the layer belongs to the running room, not when the
    // target is some other room.
    Result_SetReal(result, CLayerManager::AddNewElement(at.room, at.layer, e, at.room == Run_Room));
}

ZT_BUILTIN(F_LayerSequenceDestroy)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, "layer_sequence_destroy")) return;
    // The room is fixed before the event runs. The event may change the target room, and the
    // removal must still act on the room in which the element was found.
    CRoom* room = LayerTargetRoom();
    const CLayerSequenceElement* e = SequenceArg(args);
    if (e == nullptr) return;
    // The id is copied because the element may be gone once the event has run, so e must not be
    // used after it.
    const int id = e->m_id;
    // A nested call for the same element ends here; the outer call removes the element after its
    // event returns.
    if (id == g_destroyingSequenceElement) return;
    // An element with no instance gets no destroy event but is still removed below.
    if (CSequenceInstance* instance = InstanceOf(e)) {
        // The previous id is put back for nested destroys: if the event of element 5 destroys
        // element 8, the guard goes 5, 8, 5, so a later attempt in that event to destroy 5 is
        // still stopped.
        const int outer = g_destroyingSequenceElement;
        g_destroyingSequenceElement = id;
        g_SequenceManager.HandleInstanceEvent(instance, EVENT_DESTROY, 0);
        g_destroyingSequenceElement = outer;
    }
    // The event may have removed the element already: it is found again by its id.
    LayerDestroyElementOf(room, id, eLayerElementType_Sequence);
}

ZT_BUILTIN(F_LayerSequenceExists)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 2, "layer_sequence_exists")) return;
    // From here on the answer is 0 or 1; -1 is left for a wrong argument count. A missing layer
    // counts as 0.
    Result_SetReal(result, 0.0);
    CLayer* layer = LayerArg(LayerTargetRoom(), args, 0);
    if (layer != nullptr && LayerFindOnLayer(layer, ZTGetInt32(args, 1), eLayerElementType_Sequence) != nullptr)
        Result_SetReal(result, 1.0);
}

ZT_BUILTIN(F_LayerSequenceX)
{
    // x and y share one position flag, so a change to either marks the whole position.
    SetPlacement<&CLayerSequenceElement::m_x>(result, argc, args, SEQ_ELEMENT_CHANGED_POSITION, "layer_sequence_x");
}
ZT_BUILTIN(F_LayerSequenceY)
{
    SetPlacement<&CLayerSequenceElement::m_y>(result, argc, args, SEQ_ELEMENT_CHANGED_POSITION, "layer_sequence_y");
}
ZT_BUILTIN(F_LayerSequenceAngle)
{
    SetPlacement<&CLayerSequenceElement::m_imageAngle>(result, argc, args, SEQ_ELEMENT_CHANGED_ANGLE,
                                                       "layer_sequence_angle");
}
ZT_BUILTIN(F_LayerSequenceXscale)
{
    SetPlacement<&CLayerSequenceElement::m_imageScaleX>(result, argc, args, SEQ_ELEMENT_CHANGED_SCALE,
                                                        "layer_sequence_xscale");
}
ZT_BUILTIN(F_LayerSequenceYscale)
{
    SetPlacement<&CLayerSequenceElement::m_imageScaleY>(result, argc, args, SEQ_ELEMENT_CHANGED_SCALE,
                                                        "layer_sequence_yscale");
}

ZT_BUILTIN(F_LayerSequenceHeadpos)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 2, "layer_sequence_headpos")) return;
    // The element is needed as well as the instance, because the changed flags are kept on it.
    // InstanceOf gives null for a null element, so the one test below covers both.
    CLayerSequenceElement* e = SequenceArg(args);
    CSequenceInstance* instance = InstanceOf(e);
    if (instance == nullptr) return;
    float position = ZTGetFloat(args, 1);
    // The negated comparison also catches NaN, which fails every comparison and so becomes 0 like
    // a negative position.
    if (!(position >= 0.0f)) position = 0.0f;
    bool exists = false;
    const float length = LengthOf(instance, &exists);
    // The length itself is allowed: with a length of 60, 75 becomes 60 and 60 stays. When the
    // sequence cannot be found there is no upper limit.
    if (exists && position > length) position = length;
    // Both positions must match to skip the update. With the head at 10 and the last head at 9, a
    // request for 10 still goes on, sets both to 10 and marks the element.
    if (position == instance->m_headPosition && position == instance->m_lastHeadPosition) return;
    instance->m_headPosition = instance->m_lastHeadPosition = position;
    e->m_changedFlags |= SEQ_ELEMENT_CHANGED_HEADPOS;
}

ZT_BUILTIN(F_LayerSequenceHeaddir)
{
    CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 2, args, "layer_sequence_headdir");
    if (instance == nullptr) return;
    const float direction = ZTGetFloat(args, 1);
    // Only the sign counts: 0.25 gives 1 and -3 gives -1. Zero matches neither branch and leaves
    // the direction as it was.
    if (direction > 0.0f) instance->m_headDirection = 1.0f;
    else if (direction < 0.0f) instance->m_headDirection = -1.0f;
}

ZT_BUILTIN(F_LayerSequencePause)
{
    if (CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_pause")) instance->Pause();
}

// A finished sequence starts again from its start, or from its end when it plays backwards.
ZT_BUILTIN(F_LayerSequencePlay)
{
    CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_play");
    if (instance == nullptr) return;
    // Play is called in both cases; the rewind below is only for a finished instance, so resuming
    // a paused one keeps its position.
    instance->Play();
    if (!instance->m_finished) return;
    // Playing backwards starts one before the length, so a length of 60 starts at 59; any other
    // direction starts at 0.
    const float start = instance->m_headDirection < 0.0f ? LengthOf(instance, nullptr) - 1.0f : 0.0f;
    instance->m_headPosition = instance->m_lastHeadPosition = start;
    // While this stays set, the next call would rewind the sequence again.
    instance->m_finished = false;
}

ZT_BUILTIN(F_LayerSequenceSpeedScale)
{
    // The scale is stored as given, with no limit on its range or sign.
    if (CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 2, args, "layer_sequence_speedscale"))
        instance->m_speedScale = ZTGetFloat(args, 1);
}

ZT_BUILTIN(F_LayerSequenceGetX) { GetPlacement<&CLayerSequenceElement::m_x>(result, argc, args, "layer_sequence_get_x"); }
ZT_BUILTIN(F_LayerSequenceGetY) { GetPlacement<&CLayerSequenceElement::m_y>(result, argc, args, "layer_sequence_get_y"); }
ZT_BUILTIN(F_LayerSequenceGetAngle)
{
    GetPlacement<&CLayerSequenceElement::m_imageAngle>(result, argc, args, "layer_sequence_get_angle");
}
ZT_BUILTIN(F_LayerSequenceGetXscale)
{
    GetPlacement<&CLayerSequenceElement::m_imageScaleX>(result, argc, args, "layer_sequence_get_xscale");
}
ZT_BUILTIN(F_LayerSequenceGetYscale)
{
    GetPlacement<&CLayerSequenceElement::m_imageScaleY>(result, argc, args, "layer_sequence_get_yscale");
}

ZT_BUILTIN(F_LayerSequenceGetHeadpos)
{
    // The head position comes from the playing instance, unlike the placement getters above, so an
    // element that has no instance gives -1.
    if (const CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_get_headpos"))
        Result_SetReal(result, instance->m_headPosition);
}

ZT_BUILTIN(F_LayerSequenceGetHeaddir)
{
    // The preset is 1 because -1 is a real direction here: a missing element reads as forwards,
    // not as playing backwards.
    if (const CSequenceInstance* instance = InstanceOfCall(result, 1.0, argc, 1, args, "layer_sequence_get_headdir"))
        Result_SetReal(result, instance->m_headDirection);
}

ZT_BUILTIN(F_LayerSequenceGetSequence)
{
    const CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_get_sequence");
    if (instance == nullptr) return;
    // The script gets an object when the sequence is found and the number -1 otherwise, so it has
    // to check before using fields of the result.
    if (CSequence* sequence = g_SequenceManager.GetSequenceFromID(instance->m_sequenceIndex))
        Result_SetObject(result, sequence);
}

ZT_BUILTIN(F_LayerSequenceGetInstance)
{
    if (CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_get_instance"))
        Result_SetObject(result, instance);
}

ZT_BUILTIN(F_LayerSequenceIsPaused)
{
    // There are three answers: 1 when paused, 0 when not, and -1 when there is no instance to ask.
    if (const CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_is_paused"))
        Result_SetReal(result, instance->m_paused ? 1.0 : 0.0);
}

ZT_BUILTIN(F_LayerSequenceIsFinished)
{
    if (const CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_is_finished"))
        Result_SetReal(result, instance->m_finished ? 1.0 : 0.0);
}

ZT_BUILTIN(F_LayerSequenceGetSpeedScale)
{
    if (const CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_get_speedscale"))
        Result_SetReal(result, instance->m_speedScale);
}

ZT_BUILTIN(F_LayerSequenceGetLength)
{
    const CSequenceInstance* instance = InstanceOfCall(result, -1.0, argc, 1, args, "layer_sequence_get_length");
    if (instance == nullptr) return;
    bool exists = false;
    const float length = LengthOf(instance, &exists);
    // A sequence of length zero returns 0, while one that cannot be found leaves the -1.
    if (exists) Result_SetReal(result, length);
}

ZT_BUILTIN(F_SequenceInstanceExists)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, "sequence_instance_exists")) return;
    Result_SetBool(result, false);
    CRoom* room = LayerTargetRoom();
    // The argument is compared with the sequence index of elements, so it names a sequence and not
    // an element or instance. It is converted before the room test, so a type error comes even
    // without a room.
    const int sequence = ZTGetInt32(args, 0);
    if (room == nullptr) return;
    for (int i = 0; i < room->m_SeqInstances.m_count; ++i) {
        // The room's list holds element ids, so each is looked up again, and an id that no longer
        // finds an element is passed over.
        const CLayerElementBase* e = CLayerManager::GetElementFromID(room, room->m_SeqInstances.m_pItems[i], nullptr);
        // The type is tested before the cast, as m_sequenceIndex exists only on sequence elements.
        if (e != nullptr && e->m_type == eLayerElementType_Sequence &&
            static_cast<const CLayerSequenceElement*>(e)->m_sequenceIndex == sequence) {
            Result_SetBool(result, true);
            return;
        }
    }
}
