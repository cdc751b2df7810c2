// The vertex_format_* built-ins: a format is begun, given its elements in
// order and ended, which registers it under a new id.
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Result.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"

namespace {

// One named adder: the element it adds and its two messages.
struct NamedElement {
    // Storage type of the element, one of the eVT_ values.
    int type;
    // What the element means to the vertex, one of the eVU_ values.
    int usage;
    const char* notStarted;
    const char* tooMany;
};

constexpr NamedElement kPosition = {eVT_Float2, eVU_Position, "vertex_format_add_position(): haven't started a new format.",
                                    "vertex_format_add_position(): Too many elements"};
// Same usage as kPosition; only the type differs, with three floats in place of two.
constexpr NamedElement kPosition3D = {eVT_Float3, eVU_Position,
                                      "vertex_format_add_position_3d(): haven't started a new format.",
                                      "vertex_format_add_position_3d(): Too many elements"};
constexpr NamedElement kColour = {eVT_Colour, eVU_Colour, "vertex_format_add_colour(): haven't started a new format.",
                                  "vertex_format_add_colour(): Too many elements"};
constexpr NamedElement kNormal = {eVT_Float3, eVU_Normal, "vertex_format_add_normal(): haven't started a new format.",
                                  "vertex_format_add_normal(): Too many elements"};
constexpr NamedElement kTexCoord = {eVT_Float2, eVU_TexCoord,
                                    "vertex_format_add_textcoord(): haven't started a new format.",
                                    "vertex_format_add_textcoord(): Too many elements"};

// Shared body of the named adders. It works on the format that vertex_format_begin left in
// g_NewFormat, and the order of calls becomes the order of the elements.
void AddNamed(RValue& result, const NamedElement& element)
{
    Result_SetReal(result, -1.0);
    // Has to be tested before the bit: vertex_format_end also sets the bit to 0, which would
    // otherwise be reported as too many elements.
    if (g_NewFormat == nullptr) {
        ZTError("%s", element.notStarted);
        return;
    }
    // The bit moves up one place per element, so after the 32nd it has been shifted out and is 0.
    // A 33rd named element is refused here.
    if (g_FormatBit == 0) {
        ZTError("%s", element.tooMany);
        return;
    }
    g_NewFormat->Add(element.type, element.usage, g_FormatBit);
    g_FormatBit <<= 1;
}

void F_VertexFormat_Begin(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    Result_SetReal(result, -1.0);
    if (argc != 0) {
        ZTError("vertex_format_begin(): Illegal argument count");
        return;
    }
    // Only one format can be under construction at a time; the one in progress is left untouched.
    if (g_NewFormat != nullptr) {
        ZTError("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    g_NewFormat = new VertexFormat();
    // Elements receive the bits 1, 2, 4 and so on, in the order they are added.
    g_FormatBit = 1;
}

void F_VertexFormat_End(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, -1.0);
    if (g_NewFormat == nullptr) {
        ZTError("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    // From here the returned pointer is used in place of g_NewFormat, for the native format and
    // for the id alike.
    VertexFormat* format = AddVertexFormat(g_NewFormat);
    CreateNativeVertexFormat(format);
    // Clearing both globals lets the next vertex_format_begin succeed and makes the named adders
    // report that no format is started.
    g_NewFormat = nullptr;
    g_FormatBit = 0;
    Result_SetReal(result, format->m_ID);
}

void F_VertexFormat_Delete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    // Queued drawing may still use the format, so it is sent off before the format goes away.
    Graphics::Flush();
    VertexFormat* format = GetVertexFormat(int(ZTGetUint32(args, 0)));
    if (format == nullptr) return;
    // FreeVertexFormat still needs the object, so it comes before DeleteVertexFormat, after which
    // the pointer must not be used.
    FreeVertexFormat(format);
    DeleteVertexFormat(format);
}

void F_VertexFormat_Add_Position(RValue& result, CInstance*, CInstance*, int, RValue*) { AddNamed(result, kPosition); }
void F_VertexFormat_Add_Position3D(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    AddNamed(result, kPosition3D);
}
void F_VertexFormat_Add_Colour(RValue& result, CInstance*, CInstance*, int, RValue*) { AddNamed(result, kColour); }
void F_VertexFormat_Add_Normal(RValue& result, CInstance*, CInstance*, int, RValue*) { AddNamed(result, kNormal); }
void F_VertexFormat_Add_TextCoord(RValue& result, CInstance*, CInstance*, int, RValue*) { AddNamed(result, kTexCoord); }

// Unlike the named adders, a custom element past the 32nd is added (with
// bit 0, so it never counts towards completing a vertex).
void F_VertexFormat_Add_Custom(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    const int type = ZTGetInt32(args, 0);
    int usage = ZTGetInt32(args, 1);
    // A range test, so it relies on the accepted types lying between these two values without
    // gaps.
    if (type < eVT_Float1 || type > eVT_UByte4) {
        ZTError("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14) {
        ZTError("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Usages 5 and 6 pass the range test but are stored as texture coordinates.
    if (usage == 5 || usage == 6) usage = eVU_TexCoord;
    // Tested after the arguments, so an illegal type or usage is reported even when no format is
    // started. Without a format the call ends quietly with -1.
    if (g_NewFormat == nullptr) return;
    g_NewFormat->Add(type, usage, g_FormatBit);
    g_FormatBit <<= 1;
}

// Both spellings of colour, and of texcoord, lead to the same handler, so error messages show one
// spelling whichever name was called.
const FunctionRow kVertexFormatRows[] = {
    {"vertex_format_begin", F_VertexFormat_Begin, 0},
    {"vertex_format_delete", F_VertexFormat_Delete, 1},
    {"vertex_format_end", F_VertexFormat_End, 0},
    {"vertex_format_add_position", F_VertexFormat_Add_Position, 0},
    {"vertex_format_add_position_3d", F_VertexFormat_Add_Position3D, 0},
    {"vertex_format_add_colour", F_VertexFormat_Add_Colour, 0},
    {"vertex_format_add_color", F_VertexFormat_Add_Colour, 0},
    {"vertex_format_add_normal", F_VertexFormat_Add_Normal, 0},
    {"vertex_format_add_textcoord", F_VertexFormat_Add_TextCoord, 0},
    {"vertex_format_add_texcoord", F_VertexFormat_Add_TextCoord, 0},
    {"vertex_format_add_custom", F_VertexFormat_Add_Custom, 2},
};

}  // namespace

void InitVertexFormats()
{
    // The row count is computed from the table, so rows can be added without touching this call.
    Function_AddRows(kVertexFormatRows, sizeof kVertexFormatRows / sizeof kVertexFormatRows[0]);
}
