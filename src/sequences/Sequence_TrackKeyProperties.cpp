// The script view of track keys: one shared prototype per key class, whose
// native properties read and write the key's fields.
#include <cstdint>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/ScriptRef.h"
#include "Platform/MemoryManager.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/Sequence_PropertySupport.h"
#include "sequences/Sequence_TrackKey.h"

using namespace seqprop;

// Gives scripts named access to the fields of track keys. Each SetupObject hands AttachPrototype
// one of these globals, the names of the class and its prototype, and a property table whose rows
// pair a name with a getter and a setter. Plain fields use the GetField and SetField templates;
// alignment, sequences, curves, values, colours and message lists have functions of their own,
// because they pack bits, resolve ids or must change several fields together. A function that
// rejects its input leaves the key as it was, and setting a value or colour also drops the curve
// that drove it.
ZTObjectBase* g_pSequenceKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceGraphicKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceAudioKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceRealKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceColourKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceBoolKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceStringKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceSequenceKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceSpriteFramesKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceInstanceKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceMessageEventKeyframeDataPrototype = nullptr;
ZTObjectBase* g_pSequenceTextKeyframeDataPrototype = nullptr;

namespace {

// May give null, so each accessor here tests the key before it touches a field.
template <class K> K* KeyOf(CInstance* self) { return SelfAs<K>(self); }

// An owned copy of a value's text form.
char* CopyOfText(RValue* value) { return ZTStrDup(ZTGetString(value, 0)); }

// --- text alignment: the low byte is horizontal, the word shifted right by 8 vertical

ZTRValue& GetAlignmentV(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // Getters find the optional array index in argument 0. Setters find the new value in argument
    // 0 and the index in argument 1. A property that is no array refuses an index through
    // NoIndexOrError, and the result is then returned unwritten.
    auto* key = KeyOf<CTextTrackKey>(self);
    if (key != nullptr && NoIndexOrError(Arg(args, 0))) SetInt32(Out(result), key->m_alignment >> 8);
    return result;
}

ZTRValue& SetAlignmentV(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CTextTrackKey>(self);
    if (key == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    const uint32_t vertical = static_cast<uint32_t>(INT32_RValue(Arg(args, 0)));
    const uint32_t horizontal = static_cast<uint32_t>(key->m_alignment) & 0xFFu;
    // The mask keeps the vertical part to one byte and clears everything above bit 15, while the
    // horizontal byte is carried over. With m_alignment 0x0102 and a new vertical value of 2,
    // 0x0200 is joined with 0x02 and 0x0202 is stored.
    key->m_alignment = static_cast<int32_t>(((vertical << 8) & 0xFFFFu) | horizontal);
    return result;
}

ZTRValue& GetAlignmentH(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CTextTrackKey>(self);
    if (key != nullptr && NoIndexOrError(Arg(args, 0))) SetInt32(Out(result), key->m_alignment & 0xFF);
    return result;
}

ZTRValue& SetAlignmentH(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CTextTrackKey>(self);
    if (key == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    const uint32_t horizontal = static_cast<uint32_t>(INT32_RValue(Arg(args, 0))) & 0xFFu;
    // Replaces the low byte only, so the vertical part survives: 0x0201 with a new horizontal
    // value of 0 becomes 0x0200.
    key->m_alignment = static_cast<int32_t>((static_cast<uint32_t>(key->m_alignment) & ~0xFFu) | horizontal);
    return result;
}

// --- the nested sequence of a sequence key

ZTRValue& GetSequence(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CSequenceTrackKey>(self);
    if (key == nullptr || !NoIndexOrError(Arg(args, 0))) return result;
    // The key stores just an id, so the sequence is looked up on each read. Scripts get the real
    // number -1 when the id finds no sequence, and must be ready for either an object or a number.
    if (CSequence* sequence = g_SequenceManager.GetSequenceFromID(key->m_sequenceIndex))
        SetObject(Out(result), sequence);
    else
        SetReal(Out(result), -1.0);
    return result;
}

ZTRValue& SetSequence(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CSequenceTrackKey>(self);
    if (key == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    RValue* value = Arg(args, 0);
    const CSequence* sequence = nullptr;
    // The kind of the object is checked before the cast, since any script object could be passed.
    // Every value that is not a sequence object is read as a sequence id.
    if ((value->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && value->pObj != nullptr &&
        value->pObj->m_kind == OBJECT_KIND_SEQUENCE) {
        sequence = static_cast<CSequence*>(value->pObj);
    } else {
        sequence = g_SequenceManager.GetSequenceFromID(INT32_RValue(value));
    }
    // An id that finds nothing raises an error and leaves the old index in place, so a failed
    // assignment does not detach the nested sequence.
    if (sequence == nullptr) {
        ZTError("Invalid sequence passed to sequence property of keyframe channel");
        return result;
    }
    // Both ways of naming a sequence end here as an id; no pointer is stored, and GetSequence and
    // the key's Mark4GC resolve the id again.
    key->m_sequenceIndex = sequence->m_index;
    return result;
}

// --- curves of real and colour keys

ZTRValue& GetCurve(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // Casting to the shared base lets one pair of functions serve real and colour keys alike. The
    // key's own GetCurve chooses between the embedded and the registered curve; -1 stands for
    // neither.
    auto* key = KeyOf<CCurveDrivenTrackKey>(self);
    if (key == nullptr || !NoIndexOrError(Arg(args, 0))) return result;
    if (CAnimCurve* curve = key->GetCurve())
        SetObject(Out(result), curve);
    else
        SetReal(Out(result), -1.0);
    return result;
}

ZTRValue& SetCurve(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CCurveDrivenTrackKey>(self);
    if (key == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    RValue* value = Arg(args, 0);
    // A curve object goes through the key's SetCurve, which embeds it or stores its id according
    // to its index. Other values are taken as the id of a registered curve, so an embedded curve
    // can only be set by passing the object.
    if ((value->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && value->pObj != nullptr &&
        value->pObj->m_kind == OBJECT_KIND_ANIMCURVE) {
        key->SetCurve(static_cast<CAnimCurve*>(value->pObj));
        return result;
    }
    CAnimCurve* registered = g_AnimCurveManager.GetCurveFromID(INT32_RValue(value));
    if (registered == nullptr) {
        ZTError("Invalid curve passed to curve property of keyframe channel");
        return result;
    }
    // These three fields must change together. For registered curve 5 they become index 5, flag 0
    // and a null pointer, the same state the key's SetCurve leaves for a registered curve. A stale
    // flag and pointer would make GetCurve return the old embedded curve instead.
    key->m_curveIndex = registered->m_index;
    key->m_curveEmbedded = 0;
    key->m_pEmbeddedCurve = nullptr;
    // Tells the collector about the new reference once the key holds it, as the key's SetCurve
    // does.
    DeterminePotentialRoot(key, registered);
    return result;
}

// --- real value: setting it drops the curve

ZTRValue& GetRealValue(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CRealTrackKey>(self);
    if (key != nullptr && NoIndexOrError(Arg(args, 0))) SetReal(Out(result), key->m_value);
    return result;
}

ZTRValue& SetRealValue(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CRealTrackKey>(self);
    if (key == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    // The key holds a float, so a script's double is rounded: 0.1 reads back as about
    // 0.1000000015.
    key->m_value = static_cast<float>(REAL_RValue(Arg(args, 0)));
    // A constant and a curve exclude each other from this side: without this the key would go on
    // naming its old curve after a new value was set. Setting a curve does not touch m_value.
    key->ClearCurve();
    return result;
}

// --- colour: scripts see [alpha, red, green, blue] in [0, 1]

constexpr int kColourShift[4] = {24, 0, 8, 16};  // alpha, red, green, blue

// Takes one byte out of the colour word and scales it to 0 to 1; element must be 0 to 3. For
// 0x80FF4020, element 0 shifts by 24 and gives 128 / 255, about 0.502, element 1 gives red as 32 /
// 255, about 0.125, and element 3 gives blue as 1.0.
double ColourElement(uint32_t colour, int element)
{
    return static_cast<double>((colour >> kColourShift[element]) & 0xFFu) / 255.0;
}

ZTRValue& GetColour(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CColorTrackKey>(self);
    if (key == nullptr) return result;
    int at;
    // Without an index the script gets a new array of all four elements; with one it gets that
    // element alone. An index outside 0 to 3 raises an error and writes no result.
    if (!IndexGiven(Arg(args, 0), at)) {
        CreateArray(&Out(result), 4, ColourElement(key->m_colour, 0), ColourElement(key->m_colour, 1),
                    ColourElement(key->m_colour, 2), ColourElement(key->m_colour, 3));
    } else if (at >= 0 && at < 4) {
        SetReal(Out(result), ColourElement(key->m_colour, at));
    } else {
        ZTError("trying to access index %d from an array with 4 elements", at);
    }
    return result;
}

ZTRValue& SetColour(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CColorTrackKey>(self);
    // Single elements can be read but not set: a script has to assign the whole colour, as an
    // array or as a number.
    if (key == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    RValue* value = Arg(args, 0);
    // A number is stored unchanged as the packed word, so it must already have red in the low byte
    // and alpha in the top byte. Numbers are not scaled; only array elements run from 0 to 1.
    if (!IsArrayValue(*value)) {
        key->m_colour = static_cast<uint32_t>(INT32_RValue(value));
        key->ClearCurve();
        return result;
    }
    const RefDynamicArrayOfRValue* array = value->pRefArray;
    // Checked before anything is changed, so an array of the wrong length leaves both the colour
    // and the curve alone.
    if (array == nullptr || array->m_length != 4 || array->m_Array == nullptr) {
        ZTError("Invalid array passed to color property");
        return result;
    }
    uint32_t colour = 0;
    for (int i = 0; i < 4; ++i) {
        // Each element is scaled to a byte and moved to its place. [1, 1, 0, 0] gives 0xFF000000
        // for alpha and 0xFF for red, together 0xFF0000FF. The mask keeps an element outside 0 to
        // 1 from spilling into the bits of its neighbours.
        const int32_t byte = RealToInt32(REAL_RValue(&array->m_Array[i]) * 255.0);
        colour |= (static_cast<uint32_t>(byte) & 0xFFu) << kColourShift[i];
    }
    key->m_colour = colour;
    key->ClearCurve();
    return result;
}

// --- messages of a broadcast-message key

ZTRValue& GetEvents(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CMessageEventKey>(self);
    if (key == nullptr) return result;
    int at;
    if (!IndexGiven(Arg(args, 0), at)) {
        // A full read builds a separate array, so replacing one of its entries does not change the
        // key; the script has to assign the array back to the property.
        RefDynamicArrayOfRValue* array = Result_NewArray(Out(result));
        // A key without messages, or a failed growth, returns here with the array as
        // Result_NewArray made it.
        if (key->m_numEvents <= 0 || !Array_Grow(array, key->m_numEvents)) return result;
        for (int i = 0; i < key->m_numEvents; ++i) {
            SetUndefined(&array->m_Array[i]);
            // A null message is shown as an empty string, so the array has one entry per message
            // and its indices match those of m_events.
            ZTCreateString(&array->m_Array[i], key->m_events[i] != nullptr ? key->m_events[i] : "");
        }
    } else if (at >= 0 && at < key->m_numEvents) {
        Result_SetString(Out(result), key->m_events[at]);
    } else {
        ZTError("Trying to access entry %d in an array with %d elements", at, key->m_numEvents);
    }
    return result;
}

ZTRValue& SetEvents(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* key = KeyOf<CMessageEventKey>(self);
    if (key == nullptr) return result;
    int at;
    if (IndexGiven(Arg(args, 1), at)) {
        ZTError("Can't currently set an individual element of the events property");
        return result;
    }
    RValue* value = Arg(args, 0);
    // A value that is not an array is ignored without an error, and the messages stay as they
    // were.
    if (!IsArrayValue(*value) || value->pRefArray == nullptr) return result;
    const RefDynamicArrayOfRValue* array = value->pRefArray;
    const int count = array->m_length > 0 ? array->m_length : 0;
    if (count > 0 && array->m_Array == nullptr) {
        ZTError("Invalid array passed to events property");
        return result;
    }
    // All entries are checked before the first copy, so one bad entry cannot leave a half-replaced
    // list. The error counts from 0: a number in third place is reported as entry 2.
    for (int i = 0; i < count; ++i) {
        const RValue& element = array->m_Array[i];
        if ((element.kind & MASK_KIND_RVALUE) != VALUE_STRING || element.pRefString == nullptr) {
            ZTError("Entry %d in array passed to events property is not a string", i);
            return result;
        }
    }
    char** events = count > 0 ? static_cast<char**>(MemoryManager::Alloc(static_cast<size_t>(count) * sizeof(char*),
                                                                          __FILE__, __LINE__, true))
                              : nullptr;
    // When memory runs out, the key keeps its old messages. An empty array passes this test with a
    // null pointer and a count of 0, which clears the list below.
    if (count > 0 && events == nullptr) return result;
    for (int i = 0; i < count; ++i) events[i] = CopyOfText(&array->m_Array[i]);
    // The old list goes only after the new one is complete. FreeEvents relies on m_numEvents still
    // being the old count, so the new pointer and count must be stored after this call.
    key->FreeEvents();
    key->m_events = events;
    key->m_numEvents = count;
    return result;
}

// --- the property tables; "channel" is every key's

#define ZT_CHANNEL_ROW {"channel", GetField<CTrackKeyBase, &CTrackKeyBase::m_channel>, \
                        SetField<CTrackKeyBase, &CTrackKeyBase::m_channel>}
// For int32_t fields that need no check or side effect; both macros are undefined after the last
// table.
#define ZT_INT_ROW(name, K, field) {name, GetField<K, &K::field>, SetField<K, &K::field>}

PropListEntry g_KeyframeDataProps[] = {ZT_CHANNEL_ROW};
PropListEntry g_GraphicKeyframeDataProps[] = {ZT_CHANNEL_ROW, ZT_INT_ROW("spriteIndex", CGraphicTrackKey, m_spriteIndex)};
PropListEntry g_InstanceKeyframeDataProps[] = {ZT_CHANNEL_ROW,
                                               ZT_INT_ROW("objectIndex", CInstanceTrackKey, m_objectIndex)};
PropListEntry g_SequenceKeyframeDataProps[] = {ZT_CHANNEL_ROW, {"sequence", GetSequence, SetSequence}};
PropListEntry g_AudioKeyframeDataProps[] = {
    ZT_CHANNEL_ROW,
    ZT_INT_ROW("soundIndex", CAudioTrackKey, m_soundIndex),
    ZT_INT_ROW("emitterIndex", CAudioTrackKey, m_emitterIndex),
    ZT_INT_ROW("playbackMode", CAudioTrackKey, m_playbackMode),
};
// The text is released with MemoryManager::Free in the key's destructor, so whatever the setter
// stores in m_pText must be a block the key owns. The two alignment rows share the single field
// m_alignment.
PropListEntry g_TextKeyframeDataProps[] = {
    ZT_CHANNEL_ROW,
    {"text", GetField<CTextTrackKey, &CTextTrackKey::m_pText>, SetField<CTextTrackKey, &CTextTrackKey::m_pText>},
    {"wrap", GetField<CTextTrackKey, &CTextTrackKey::m_wrap>, SetField<CTextTrackKey, &CTextTrackKey::m_wrap>},
    {"alignmentV", GetAlignmentV, SetAlignmentV},
    {"alignmentH", GetAlignmentH, SetAlignmentH},
    ZT_INT_ROW("fontIndex", CTextTrackKey, m_fontIndex),
};
PropListEntry g_SpriteFramesKeyframeDataProps[] = {ZT_CHANNEL_ROW,
                                                   ZT_INT_ROW("imageIndex", CSpriteFramesTrackKey, m_imageIndex)};
PropListEntry g_BoolKeyframeDataProps[] = {
    ZT_CHANNEL_ROW,
    {"value", GetField<CBoolTrackKey, &CBoolTrackKey::m_value>, SetField<CBoolTrackKey, &CBoolTrackKey::m_value>},
};
// The string follows the same ownership rule as the text of a text key, since the destructor
// releases m_pString.
PropListEntry g_StringKeyframeDataProps[] = {
    ZT_CHANNEL_ROW,
    {"value", GetField<CStringTrackKey, &CStringTrackKey::m_pString>,
     SetField<CStringTrackKey, &CStringTrackKey::m_pString>},
};
// Both spellings lead to the same functions and field, so a write through one is seen through the
// other.
PropListEntry g_ColourKeyframeDataProps[] = {
    ZT_CHANNEL_ROW, {"color", GetColour, SetColour}, {"colour", GetColour, SetColour}, {"curve", GetCurve, SetCurve}};
// The value has its own setter instead of SetField because it must also clear the curve.
PropListEntry g_RealKeyframeDataProps[] = {ZT_CHANNEL_ROW, {"value", GetRealValue, SetRealValue},
                                           {"curve", GetCurve, SetCurve}};
PropListEntry g_MessageEventKeyframeDataProps[] = {ZT_CHANNEL_ROW, {"events", GetEvents, SetEvents}};

#undef ZT_CHANNEL_ROW
#undef ZT_INT_ROW

}  // namespace

// Moment keys use this prototype too, as their class does not override the method, so channel is
// the one native property they get from these tables. The global is passed by address, which gives
// all keys of a class one shared slot for their prototype.
void CTrackKeyBase::SetupObject()
{
    AttachPrototype(this, &g_pSequenceKeyframeDataPrototype, "SequenceKeyframeData", "SequenceKeyframeDataPrototype",
           g_KeyframeDataProps);
}

void CGraphicTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceGraphicKeyframeDataPrototype, "SequenceGraphicKeyframeData",
           "SequenceGraphicKeyframeDataPrototype", g_GraphicKeyframeDataProps);
}

void CInstanceTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceInstanceKeyframeDataPrototype, "SequenceInstanceKeyframeData",
           "SequenceInstanceKeyframeDataPrototype", g_InstanceKeyframeDataProps);
}

void CSequenceTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceSequenceKeyframeDataPrototype, "SequenceSequenceKeyframeData",
           "SequenceSequenceKeyframeDataPrototype", g_SequenceKeyframeDataProps);
}

void CAudioTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceAudioKeyframeDataPrototype, "SequenceAudioKeyframeData",
           "SequenceAudioKeyframeDataPrototype", g_AudioKeyframeDataProps);
}

void CTextTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceTextKeyframeDataPrototype, "SequenceTextKeyframeData",
           "SequenceTextKeyframeDataPrototype", g_TextKeyframeDataProps);
}

void CSpriteFramesTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceSpriteFramesKeyframeDataPrototype, "SequenceSpriteFramesKeyframeData",
           "SequenceSpriteFramesKeyframeDataPrototype", g_SpriteFramesKeyframeDataProps);
}

void CBoolTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceBoolKeyframeDataPrototype, "SequenceBoolKeyframeData",
           "SequenceBoolKeyframeDataPrototype", g_BoolKeyframeDataProps);
}

void CStringTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceStringKeyframeDataPrototype, "SequenceStringKeyframeData",
           "SequenceStringKeyframeDataPrototype", g_StringKeyframeDataProps);
}

// The colour class is spelled Color in the code but Colour in the names passed here; scripts may
// depend on the latter, so keep them as they are.
void CColorTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceColourKeyframeDataPrototype, "SequenceColourKeyframeData",
           "SequenceColourKeyframeDataPrototype", g_ColourKeyframeDataProps);
}

void CRealTrackKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceRealKeyframeDataPrototype, "SequenceRealKeyframeData",
           "SequenceRealKeyframeDataPrototype", g_RealKeyframeDataProps);
}

// Each class must pass its own global and table together, because the accessors cast self to the
// class the table was written for.
void CMessageEventKey::SetupObject()
{
    AttachPrototype(this, &g_pSequenceMessageEventKeyframeDataPrototype, "SequenceMessageEventKeyframeData",
           "SequenceMessageEventKeyframeDataPrototype", g_MessageEventKeyframeDataProps);
}
