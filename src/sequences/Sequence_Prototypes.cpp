// Attaching the shared prototypes of sequence objects and animation curves.
// Their property tables come with the script view of these objects; until
// then each prototype carries only "toString".
#include "sequences/Sequence_Prototypes.h"

#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"

// Gives each sequence, track, keyframe, animation curve and sequence instance a script prototype
// shared by all objects of its class. Every constructor function hands the object, the address of
// its class's global slot and two names to one helper, which works through that slot, so the slots
// below are the only state here. A sequence gets one step more: its event variables are added to
// the object itself after the prototype is attached.
ZTObjectBase* g_pSequencePrototype = nullptr;
ZTObjectBase* g_pSequenceTrackPrototype = nullptr;
ZTObjectBase* g_pSequenceClipMaskTrackPrototype = nullptr;
ZTObjectBase* g_pSequenceRealTrackPrototype = nullptr;
ZTObjectBase* g_pSequenceColourTrackPrototype = nullptr;
ZTObjectBase* g_pSequenceKeyframePrototype = nullptr;
ZTObjectBase* g_pCurvePointPrototype = nullptr;
ZTObjectBase* g_pAnimCurveChannelPrototype = nullptr;
ZTObjectBase* g_pAnimCurvePrototype = nullptr;
ZTObjectBase* g_pSequenceInstancePrototype = nullptr;

namespace {

// Variables a new sequence starts with; the first seven receive the event
// methods that the game data binds.
const char* const kSequenceEventVariables[] = {
    "event_create",   "event_destroy",       "event_clean_up",          "event_step",
    "event_step_begin", "event_step_end", "event_async_system", "event_broadcast_message",
};

}  // namespace

// The prototype is shared, but the event variables are added to this one sequence, so setting an
// event on it leaves other sequences as they were.
void JS_SequenceObjectConstructor(ZTObjectBase* sequence)
{
    // The slot goes in by address so that the helper can fill it for the first object and find it
    // filled for later ones. The null table with length 0 means no properties are passed; the two
    // arguments must change together.
    JS_SharedPrototypeObjectConstructor(sequence, &g_pSequencePrototype, "Sequence", "SequencePrototype", nullptr,
                                        0);
    for (const char* name : kSequenceEventVariables) sequence->Add(name, -1.0, 0);
}

// Serves more than one class: the clip mask's mask and subject tracks, group tracks and the
// parameter track base all attach this prototype, so a change here reaches all of them.
void JS_SequenceTrackObjectConstructor(ZTObjectBase* track)
{
    JS_SharedPrototypeObjectConstructor(track, &g_pSequenceTrackPrototype, "SequenceTrack",
                                        "SequenceTrackPrototype", nullptr, 0);
}

void JS_SequenceClipMaskTrackObjectConstructor(ZTObjectBase* track)
{
    JS_SharedPrototypeObjectConstructor(track, &g_pSequenceClipMaskTrackPrototype, "SequenceClipMaskTrack",
                                        "SequenceClipMaskTrackPrototype", nullptr, 0);
}

void JS_SequenceRealTrackObjectConstructor(ZTObjectBase* track)
{
    // A real track gets here after its parameter track base has already attached the plain track
    // prototype to the same object, so this is the second attachment in one construction. Colour
    // tracks go the same way.
    JS_SharedPrototypeObjectConstructor(track, &g_pSequenceRealTrackPrototype, "SequenceRealTrack",
                                        "SequenceRealTrackPrototype", nullptr, 0);
}

void JS_SequenceColourTrackObjectConstructor(ZTObjectBase* track)
{
    JS_SharedPrototypeObjectConstructor(track, &g_pSequenceColourTrackPrototype, "SequenceColourTrack",
                                        "SequenceColourPrototype", nullptr, 0);
}

void JS_SequenceKeyframeObjectConstructor(ZTObjectBase* keyframe)
{
    JS_SharedPrototypeObjectConstructor(keyframe, &g_pSequenceKeyframePrototype, "SequenceKeyframe",
                                        "SequenceKeyframePrototype", nullptr, 0);
}

void JS_CurvePointObjectConstructor(ZTObjectBase* point)
{
    JS_SharedPrototypeObjectConstructor(point, &g_pCurvePointPrototype, "CurvePoint", "CurvePointPrototype",
                                        nullptr, 0);
}

void JS_AnimCurveChannelObjectConstructor(ZTObjectBase* channel)
{
    JS_SharedPrototypeObjectConstructor(channel, &g_pAnimCurveChannelPrototype, "AnimationCurveChannel",
                                        "AnimationCurveChannelPrototype", nullptr, 0);
}

void JS_AnimCurveObjectConstructor(ZTObjectBase* curve)
{
    JS_SharedPrototypeObjectConstructor(curve, &g_pAnimCurvePrototype, "AnimationCurve",
                                        "AnimationCurvePrototype", nullptr, 0);
}

void JS_SequenceInstanceObjectConstructor(ZTObjectBase* instance)
{
    JS_SharedPrototypeObjectConstructor(instance, &g_pSequenceInstancePrototype, "SequenceInstance",
                                        "SequenceInstancePrototype", nullptr, 0);
}
