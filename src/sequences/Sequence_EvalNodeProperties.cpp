// The script view of evaluation nodes: the values the last evaluation of a
// track left, which scripts read and may override until the next one.
#include "Files/Instance/ScriptRef.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Eval.h"
#include "sequences/Sequence_EvalNode.h"
#include "sequences/Sequence_PropertySupport.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_Track.h"

using namespace seqprop;

// Exposes evaluation nodes to scripts through a table that pairs each property name with a getter
// and, where writing is possible, a setter. Getters receive the array index as their first
// argument; setters receive the value first and the index second. Geometry setters store a field
// and then rebuild the matrix, while the matrix setter changes only the matrix. Matrix, colour and
// text writes also mark their parameters in m_setMask. JS_SequenceEvalNodeObjectConstructor
// attaches the table to each node as it is constructed.
ZTObjectBase* g_pSequenceEvalNodePrototype = nullptr;

namespace {

using Node = TrackEvalNode;

TrackEvalNode* NodeOf(CInstance* self) { return SelfAs<TrackEvalNode>(self); }

// A node without a track counts as eSTT_None, so the kind checks below fall through to their
// "none" answers instead of reading through a null track.
int TrackType(const TrackEvalNode* node) { return node->m_pTrack != nullptr ? node->m_pTrack->m_type : eSTT_None; }

// Stores the value and sets flags in m_overrideFlags.
template <float TrackEval::*Field, uint8_t Flags = 0>
ZTRValue& SetValue(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    node->*Field = static_cast<float>(REAL_RValue(Arg(args, 0)));
    // Flags are only ever added here, and with Flags at 0 the mask stays as it was.
    node->m_overrideFlags |= Flags;
    return result;
}

// A geometry value: the node's matrix is rebuilt from all of them.
template <float TrackEval::*Field, uint8_t Flags = 0>
ZTRValue& SetGeometry(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    Node* node = NodeOf(self);
    // The index is checked here as well as in SetValue, so that a rejected write returns before
    // the matrix is reset.
    if (node == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    SetValue<Field, Flags>(self, other, result, argc, args);
    // MultiplyTrackMatrix multiplies onto what is already there, so the matrix must start from the
    // identity. The rebuild replaces elements a script wrote through "matrix". With posx 10, posy
    // 20, scale 1, and rotation and origin 0, the result is a plain translation by (10, 20).
    node->m_matrix.SetIdentity();
    MultiplyTrackMatrix(node->m_matrix, node->m_posx, node->m_posy, node->m_scalex, node->m_scaley, node->m_rotation,
                        node->m_xorigin, node->m_yorigin);
    return result;
}

// --- the matrix: 16 elements in storage order

constexpr uint32_t kMatrixSetBits = BuiltinBit(eBP_Rotation) | BuiltinBit(eBP_Position) | BuiltinBit(eBP_Scale);

// Without an index the script gets all 16 elements as an array, with one a single number. An index
// outside 0 to 15 raises an error and leaves the result unwritten.
ZTRValue& GetMatrix(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node == nullptr) return result;
    int at;
    if (!IndexGiven(Arg(args, 0), at)) {
        Result_SetRealArray(Out(result), node->m_matrix.m, 16);
    } else if (at >= 0 && at < 16) {
        SetReal(Out(result), node->m_matrix.m[at]);
    } else {
        ZTError("trying to access index %d from an array with 16 elements", at);
    }
    return result;
}

// Writes one element when an index is given, otherwise all 16 from an array of exactly that size.
// The position, scale and rotation fields are not derived back from the matrix, so they keep their
// old values, and the next geometry write builds the matrix from them again.
ZTRValue& SetMatrix(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node == nullptr) return result;
    RValue* value = Arg(args, 0);
    int at;
    if (IndexGiven(Arg(args, 1), at)) {
        if (at < 0 || at >= 16) {
            ZTError("Trying to access index %d from an array with 16 elements", at);
            return result;
        }
        node->m_matrix.m[at] = static_cast<float>(REAL_RValue(value));
    } else {
        int count = 0;
        const RefDynamicArrayOfRValue* array = ArrayArg(value, count);
        if (array == nullptr || count != 16 || array->m_Array == nullptr) {
            ZTError("Invalid array passed to matrix property");
            return result;
        }
        for (int i = 0; i < 16; ++i) node->m_matrix.m[i] = static_cast<float>(REAL_RValue(&array->m_Array[i]));
    }
    // Reached only after a successful write, since the error paths return earlier. The bits are 8,
    // 14 and 15, together 0xC100; the origin has no bit here.
    node->m_setMask |= kMatrixSetBits;
    return result;
}

// --- colours: kept as red, green, blue, alpha; scripts see alpha, red, green, blue

constexpr int kStored[4] = {3, 0, 1, 2};  // script element -> stored element
// Both tables are indexed by script element and must stay in step. For 0x80FF0000, element 0 takes
// 0x80 from shift 24 and stores 128 / 255, about 0.502, in colour[3]; element 1 takes 0xFF from
// shift 16 and stores 1.0 in colour[0].
constexpr int kByteShift[4] = {24, 16, 8, 0};  // script element -> byte of 0xAARRGGBB

// The whole-array answer spells out the order 3, 0, 1, 2 by hand, so it has to change together
// with kStored, which serves the single-element answer.
template <float (TrackEval::*Colour)[4]>
ZTRValue& GetColour(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node == nullptr) return result;
    const float* colour = node->*Colour;
    int at;
    if (!IndexGiven(Arg(args, 0), at)) {
        CreateArray(&Out(result), 4, double(colour[3]), double(colour[0]), double(colour[1]), double(colour[2]));
    } else if (at >= 0 && at < 4) {
        SetReal(Out(result), colour[kStored[at]]);
    } else {
        ZTError("trying to access index %d from an array with 4 elements", at);
    }
    return result;
}

// Accepts three forms of value, tested in this order: one element when an index is given, an array
// of four, or a packed colour word. A bad index or array returns before anything is stored, so
// neither the colour nor its set bit changes.
template <float (TrackEval::*Colour)[4], uint32_t SetBit>
ZTRValue& SetColour(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node == nullptr) return result;
    float* colour = node->*Colour;
    RValue* value = Arg(args, 0);
    int at;
    if (IndexGiven(Arg(args, 1), at)) {
        if (at < 0 || at >= 4) {
            ZTError("Trying to access index %d from an array with 4 elements", at);
            return result;
        }
        colour[kStored[at]] = static_cast<float>(REAL_RValue(value));
    } else if (IsArrayValue(*value)) {
        int count = 0;
        const RefDynamicArrayOfRValue* array = ArrayArg(value, count);
        if (array == nullptr || count != 4 || array->m_Array == nullptr) {
            ZTError(SetBit == BuiltinBit(eBP_BlendMultiply) ? "Invalid array passed to colorMultiply property"
                                                            : "Invalid array passed to colorAdd property");
            return result;
        }
        for (int i = 0; i < 4; ++i) colour[kStored[i]] = static_cast<float>(REAL_RValue(&array->m_Array[i]));
    } else {
        // The word carries its own alpha: 0x00FF00 has a zero top byte and therefore sets alpha to
        // 0, while 0xFF00FF00 gives opaque green.
        const auto word = static_cast<uint32_t>(INT32_RValue(value));
        for (int i = 0; i < 4; ++i)
            colour[kStored[i]] = static_cast<float>(static_cast<double>((word >> kByteShift[i]) & 0xFFu) / 255.0);
    }
    node->m_setMask |= SetBit;
    return result;
}

// --- what the node's track kind gives it

template <int32_t TrackEval::*Field, int Kind, int None>
ZTRValue& GetByKind(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    // The field is shown only when the track is of the matching kind; other nodes answer None,
    // which is -4 for instance ids and -1 for the rest.
    Node* node = NodeOf(self);
    if (node != nullptr && NoIndexOrError(Arg(args, 0)))
        SetReal(Out(result), TrackType(node) == Kind ? node->*Field : None);
    return result;
}

ZTRValue& GetNestedSequence(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node == nullptr || !NoIndexOrError(Arg(args, 0))) return result;
    SetObjectOrNone(Out(result),
                    TrackType(node) == eSTT_Sequence ? static_cast<ZTObjectBase*>(node->m_pSequence) : nullptr);
    return result;
}

// --- text: only text-track nodes have these values

template <float TrackEval::*Field>
ZTRValue& GetText(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node != nullptr && NoIndexOrError(Arg(args, 0)))
        SetReal(Out(result), TrackType(node) == eSTT_Text ? node->*Field : -1.0);
    return result;
}

// On a node of another kind the write is dropped without an error, but a stray index is still
// reported, because that check comes before the kind test. frameSizeX and frameSizeY share bit 20,
// so writing either one marks the frame size as a whole.
template <float TrackEval::*Field, int Parameter>
ZTRValue& SetText(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node == nullptr || !NoIndexOrError(Arg(args, 1)) || TrackType(node) != eSTT_Text) return result;
    node->*Field = static_cast<float>(REAL_RValue(Arg(args, 0)));
    node->m_setMask |= BuiltinBit(Parameter);
    return result;
}

// --- the tree

ZTRValue& GetTrack(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node != nullptr && NoIndexOrError(Arg(args, 0))) SetObjectOrNone(Out(result), node->m_pTrack);
    return result;
}

// A node of a root track has no parent, and the script then gets the "none" answer.
ZTRValue& GetParent(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node != nullptr && NoIndexOrError(Arg(args, 0))) SetObjectOrNone(Out(result), node->m_pParent);
    return result;
}

ZTRValue& GetChildren(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    Node* node = NodeOf(self);
    if (node == nullptr) return result;
    // The children are the m_pNext chain that starts at m_pChild, so they come in list order.
    ChainGet<TrackEvalNode, &TrackEvalNode::m_pNext>(Out(result), Arg(args, 0), node->m_pChild);
    return result;
}

// Use the geometry row for the fields MultiplyTrackMatrix reads; a value row would store the
// number and leave m_matrix out of date.
#define ZT_GEOMETRY_ROW(name, field, flags) {name, GetField<Node, &TrackEval::field>, SetGeometry<&TrackEval::field, flags>}
#define ZT_VALUE_ROW(name, field, flags) {name, GetField<Node, &TrackEval::field>, SetValue<&TrackEval::field, flags>}
#define ZT_TEXT_ROW(name, field, parameter) {name, GetText<&TrackEval::field>, SetText<&TrackEval::field, parameter>}

// The color and colour spellings share one field and one setter. Writing imageindex sets a flag
// that makes HandleSpriteSequenceMessageEvents queue nothing for the node. Entries with a null
// setter mirror what the track or the tree determines.
PropListEntry g_SequenceEvalNodeProps[] = {
    ZT_GEOMETRY_ROW("posx", m_posx, 0),
    ZT_GEOMETRY_ROW("posy", m_posy, 0),
    ZT_GEOMETRY_ROW("rotation", m_rotation, 0),
    ZT_GEOMETRY_ROW("scalex", m_scalex, 0),
    ZT_GEOMETRY_ROW("scaley", m_scaley, 0),
    ZT_GEOMETRY_ROW("xorigin", m_xorigin, kEvalOverrideXOrigin),
    ZT_GEOMETRY_ROW("yorigin", m_yorigin, kEvalOverrideYOrigin),
    ZT_VALUE_ROW("gain", m_gain, 0),
    ZT_VALUE_ROW("pitch", m_pitch, 0),
    ZT_VALUE_ROW("falloff", m_falloff, 0),
    ZT_VALUE_ROW("imageindex", m_imageIndex, kEvalOverrideImageIndex),
    ZT_VALUE_ROW("imagespeed", m_imageSpeed, kEvalOverrideImageSpeed),
    {"matrix", GetMatrix, SetMatrix},
    {"colormultiply", GetColour<&TrackEval::m_colourMultiply>,
     SetColour<&TrackEval::m_colourMultiply, BuiltinBit(eBP_BlendMultiply)>},
    {"colourmultiply", GetColour<&TrackEval::m_colourMultiply>,
     SetColour<&TrackEval::m_colourMultiply, BuiltinBit(eBP_BlendMultiply)>},
    {"coloradd", GetColour<&TrackEval::m_colourAdd>, SetColour<&TrackEval::m_colourAdd, BuiltinBit(eBP_BlendAdd)>},
    {"colouradd", GetColour<&TrackEval::m_colourAdd>, SetColour<&TrackEval::m_colourAdd, BuiltinBit(eBP_BlendAdd)>},
    {"spriteIndex", GetByKind<&TrackEval::m_spriteIndex, eSTT_Graphic, -1>, nullptr},
    {"emitterIndex", GetByKind<&TrackEval::m_emitterIndex, eSTT_Audio, -1>, nullptr},
    {"soundIndex", GetByKind<&TrackEval::m_soundIndex, eSTT_Audio, -1>, nullptr},
    {"instanceID", GetByKind<&TrackEval::m_instanceID, eSTT_Instance, -4>, nullptr},
    {"sequenceID", GetByKind<&TrackEval::m_sequenceID, eSTT_Sequence, -1>, nullptr},
    {"sequence", GetNestedSequence, nullptr},
    ZT_TEXT_ROW("frameSizeX", m_frameSizeX, eBP_FrameSize),
    ZT_TEXT_ROW("frameSizeY", m_frameSizeY, eBP_FrameSize),
    ZT_TEXT_ROW("characterSpacing", m_characterSpacing, eBP_CharacterSpacing),
    ZT_TEXT_ROW("lineSpacing", m_lineSpacing, eBP_LineSpacing),
    ZT_TEXT_ROW("paragraphSpacing", m_paragraphSpacing, eBP_ParagraphSpacing),
    {"track", GetTrack, nullptr},
    {"parent", GetParent, nullptr},
    {"activeTracks", GetChildren, nullptr},
};

#undef ZT_GEOMETRY_ROW
#undef ZT_VALUE_ROW
#undef ZT_TEXT_ROW

}  // namespace

// Runs from TrackEvalNode's default constructor, to which the parent constructor delegates, so
// nodes made either way get these properties.
void JS_SequenceEvalNodeObjectConstructor(ZTObjectBase* node)
{
    AttachPrototype(node, &g_pSequenceEvalNodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype",
                    g_SequenceEvalNodeProps);
}
