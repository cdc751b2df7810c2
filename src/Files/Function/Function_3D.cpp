/*
 * Backs the script functions for matrices, a matrix stack, draw flushing and lights. Each handler
 * checks its arguments where it needs to, reports a problem through ZTError and returns early, and
 * otherwise hands its values back through result. Matrices travel as script arrays of 16 reals.
 * The build, multiply and stack functions only compute or store such arrays: nothing reaches the
 * renderer until a script passes one to matrix_set. Light and ambient settings are kept in the
 * g_Light_ arrays and their companions, and are also passed on to the GR_ calls when they change.
 * Init3DFunctions must run first to register the handlers and seed the stack.
 */
#include "Files/Debug/Debugger.h"
#include "Files/Function/Function_3D.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Array.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Runner/Runner_Form.h"

// g_matstacktop is the index of the current top, not a count: slot 0 is the bottom and is always
// occupied, so the index runs from 0 to MATRIX_STACK_SIZE - 1.
float g_matstack[MATRIX_STACK_SIZE][16];
int g_matstacktop = 0;

// The light arrays run in parallel, indexed by light. A light has either a direction or a point,
// chosen by g_Light_Type (0 direction, 1 point), and defining one clears the other's row. The
// enable flag is separate: defining a light neither turns it on nor off.
float g_Light_Direction[SCRIPT_LIGHTS][4];
float g_Light_Point[SCRIPT_LIGHTS][4];
float g_Light_Colours[SCRIPT_LIGHTS][4];
float g_Light_Enable[SCRIPT_LIGHTS];
int32_t g_Light_Type[SCRIPT_LIGHTS];
uint32_t g_AmbientColour = 0;
bool g_LightingEnabled = false;

namespace {

// Close to 1/255, so a colour byte of 0 gives 0.0 and one of 255 gives 1.0.
constexpr float kByteToUnit = 0.003921569f;


// The caller has to test IsArrayValue first, as pRefArray is read without looking at the value's
// kind. An array value with no array behind it counts as length 0, which then fails the callers'
// tests for 16.
int ArrayLength(const RValue& value)
{
    return value.pRefArray != nullptr ? Array_GetLength(value.pRefArray) : 0;
}

// The array's first elements as floats; elements past its length read as 0,
// so a short array never reads beyond its own values.
void ReadMatrix(const RValue& value, float* out)
{
    // Most callers insist on 16 elements before coming here; the zero fill matters for
    // matrix_transform_vertex, which checks only that it got an array.
    const int length = ArrayLength(value);
    for (int i = 0; i < 16; ++i)
        out[i] = i < length ? static_cast<float>(REAL_RValue_Ex(Array_GetEntry(value.pRefArray, i))) : 0.0f;
}

void ReturnMatrix(RValue& result, const ztMatrix& m) { Result_SetRealArrayReusing(result, m.m, 16); }

void SetIdentity(float* m)
{
    // In a flat 4x4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

}  // namespace

ZT_BUILTIN(F_D3DGetMatrix)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The unsigned cast lets one comparison refuse negative kinds too: -1 becomes 4294967295,
    // which is past 2.
    const uint32_t kind = static_cast<uint32_t>(ZTGetInt32(args, 0));
    if (kind > 2) {
        ZTError("Illegal matrix type");
        return;
    }
    ztMatrix m;
    Graphics::GetMatrix(static_cast<eMatrix>(kind), m.m);
    ReturnMatrix(result, m);
}

ZT_BUILTIN(F_D3DSetMatrix)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const uint32_t kind = static_cast<uint32_t>(ZTGetInt32(args, 0));
    if (kind > 2) {
        ZTError("Illegal matrix type");
        return;
    }
    if (!IsArrayValue(args[1])) {
        ZTError("Illegal argument type, expecting matrix");
        return;
    }
    // The exact length is required here, so the zero fill in ReadMatrix can't slip a partly empty
    // matrix into the renderer.
    if (ArrayLength(args[1]) != 16) {
        ZTError("Illegal matrix");
        return;
    }
    float m[16];
    ReadMatrix(args[1], m);
    // Only kind 2 affects the room extents; kinds 0 and 1 leave them as they are.
    if (kind == 2) DirtyRoomExtents();
    Graphics::SetMatrix(static_cast<eMatrix>(kind), m);
}

ZT_BUILTIN(F_D3DBuildMatrixIdentity)
{
    float m[16];
    SetIdentity(m);
    Result_SetRealArrayReusing(result, m, 16);
}

ZT_BUILTIN(F_D3DBuildMatrix)
{
    if (argc != 9) {
        ZTError("Illegal argument count or type");
        return;
    }
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), z = ZTGetFloat(args, 2);
    // Angles come in degrees and are negated, so a third angle of 90 turns the point (1, 0, 0) to
    // (0, -1, 0).
    const float a = ZTGetFloat(args, 3) * -ZT_DEG_TO_RAD;
    const float b = ZTGetFloat(args, 4) * -ZT_DEG_TO_RAD;
    const float c = ZTGetFloat(args, 5) * -ZT_DEG_TO_RAD;
    const float xs = ZTGetFloat(args, 6), ys = ZTGetFloat(args, 7), zs = ZTGetFloat(args, 8);
    const float sx = std::sin(a), cx = std::cos(a);
    const float sy = std::sin(b), cy = std::cos(b);
    const float sz = std::sin(c), cz = std::cos(c);
    // Written for row vectors, as matrix_transform_vertex uses them: a point is turned about y,
    // then x, then z, then scaled, then moved. Each scale multiplies a whole column, so it acts
    // along the axes after the turn, and the last row is left unscaled. With no rotation, scales
    // of 2 and a position of (10, 0, 0), the point (1, 0, 0) lands on 2 * 1 + 10 = 12 in x.
    const float m[16] = {
        (cy * cz - sx * sy * sz) * xs, (cy * sz + sx * sy * cz) * ys, -cx * sy * zs, 0.0f,
        -cx * sz * xs,                 cx * cz * ys,                  sx * zs,       0.0f,
        (sx * cy * sz + sy * cz) * xs, (sy * sz - sx * cy * cz) * ys, cx * cy * zs,  0.0f,
        x,                             y,                             z,             1.0f,
    };
    Result_SetRealArrayReusing(result, m, 16);
}

ZT_BUILTIN(F_D3DBuildMatrixLookat)
{
    if (ZTTooFewArgs(argc, 9)) return;
    const ztVector3 from = {ZTGetFloat(args, 0), ZTGetFloat(args, 1), ZTGetFloat(args, 2)};
    const ztVector3 to = {ZTGetFloat(args, 3), ZTGetFloat(args, 4), ZTGetFloat(args, 5)};
    const ztVector3 up = {ZTGetFloat(args, 6), ZTGetFloat(args, 7), ZTGetFloat(args, 8)};
    ztMatrix m;
    ztMatrix::LookAtLH(m, from, to, up);
    ReturnMatrix(result, m);
}

ZT_BUILTIN(F_D3DBuildMatrixProjOrtho)
{
    if (ZTTooFewArgs(argc, 4)) return;
    ztMatrix m;
    ztMatrix::OrthoLH(m, ZTGetFloat(args, 0), ZTGetFloat(args, 1), ZTGetFloat(args, 2), ZTGetFloat(args, 3));
    ReturnMatrix(result, m);
}

ZT_BUILTIN(F_D3DBuildMatrixProjPersp)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float w = ZTGetFloat(args, 0), h = ZTGetFloat(args, 1);
    // A perspective matrix scales by the reciprocal of the view's size, so a zero has no usable
    // matrix and is refused before the build.
    if (w == 0.0f || h == 0.0f) {
        ZTError("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    ztMatrix m;
    ztMatrix::PerspectiveLH(m, w, h, ZTGetFloat(args, 2), ZTGetFloat(args, 3));
    ReturnMatrix(result, m);
}

ZT_BUILTIN(F_D3DBuildMatrixProjPerspFov)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float fov = ZTGetFloat(args, 0), aspect = ZTGetFloat(args, 1);
    if (fov == 0.0f || aspect == 0.0f) {
        ZTError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    ztMatrix m;
    // The field of view is given in degrees and converted here; unlike the angles of matrix_build,
    // its sign is kept.
    ztMatrix::PerspectiveFovLH(m, fov * ZT_DEG_TO_RAD, aspect, ZTGetFloat(args, 2), ZTGetFloat(args, 3));
    ReturnMatrix(result, m);
}

ZT_BUILTIN(F_D3DMatrixMultiply)
{
    if (argc != 2) {
        ZTError("Illegal argument count expected 2 got %d", argc);
        return;
    }
    if (!IsArrayValue(args[0]) || !IsArrayValue(args[1])) {
        ZTError("Illegal argument type expected array");
        return;
    }
    if (ArrayLength(args[0]) != 16 || ArrayLength(args[1]) != 16) {
        ZTError("Illegal matrix expected array with 16 elements");
        return;
    }
    // Both inputs are copied out before the result is written. The first argument is the left
    // operand, and swapping the two generally gives a different matrix.
    ztMatrix a, b, out;
    ReadMatrix(args[0], a.m);
    ReadMatrix(args[1], b.m);
    ztMatrix::Multiply(out, a, b);
    ReturnMatrix(result, out);
}

ZT_BUILTIN(F_D3DMatrixTransformVertex)
{
    if (ZTTooFewArgs(argc, 4)) return;
    if (!IsArrayValue(args[0])) {
        ZTError("Illegal argument type");
        return;
    }
    float m[16];
    ReadMatrix(args[0], m);
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2), z = ZTGetFloat(args, 3);
    // Without a fifth argument w is taken as 1, so the translation in m[12] to m[14] is added in
    // full, and three values come back with no division by a resulting w.
    if (argc == 4) {
        const float out[3] = {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                              x * m[2] + y * m[6] + z * m[10] + m[14]};
        Result_SetRealArrayReusing(result, out, 3);
        return;
    }
    // An explicit w weights the translation row: 0 transforms a direction, which the translation
    // doesn't move. The result then has four values, the last being the transformed w.
    const float w = ZTGetFloat(args, 4);
    const float out[4] = {x * m[0] + y * m[4] + z * m[8] + w * m[12], x * m[1] + y * m[5] + z * m[9] + w * m[13],
                          x * m[2] + y * m[6] + z * m[10] + w * m[14], x * m[3] + y * m[7] + z * m[11] + w * m[15]};
    Result_SetRealArrayReusing(result, out, 4);
}

ZT_BUILTIN(F_Zantor_DrawFlush)
{
    Graphics::Flush();
    Result_SetReal(result, 0.0);
}

ZT_BUILTIN(F_Zantor_DrawTextureFlush)
{
    // Drawing is flushed ahead of the textures; keep this order, as a draw still waiting would
    // refer to textures already flushed.
    Graphics::Flush();
    Graphics::TextureFlush(false);
    if (g_isVarnel && !g_DebugBuild) Debug_AddTag(eTagName_Graphics, "%s", "Flushed all textures");
    Result_SetReal(result, 0.0);
}

// --- the script's matrix stack

ZT_BUILTIN(F_D3DMatrixStackPush)
{
    // The last slot is MATRIX_STACK_SIZE - 1, so a push must be refused once the top is there,
    // before the index moves. The bottom slot is never pushed, which leaves room for one push
    // fewer than the size.
    if (g_matstacktop >= MATRIX_STACK_SIZE - 1) {
        ZTError("matrix_stack_push() - stack is full");
        return;
    }
    ++g_matstacktop;
    float* top = g_matstack[g_matstacktop];
    const float* previous = g_matstack[g_matstacktop - 1];
    // With no argument the current top is duplicated, so a script can change the copy and get the
    // old matrix back with a pop.
    if (argc < 1) {
        std::memcpy(top, previous, sizeof(g_matstack[0]));
        return;
    }
    if (!IsArrayValue(args[0])) {
        ZTError("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (ArrayLength(args[0]) != 16) {
        ZTError("matrix_stack_push() - matrix not valid");
        return;
    }
    ztMatrix argument, prev, out;
    ReadMatrix(args[0], argument.m);
    std::memcpy(prev.m, previous, sizeof(prev.m));
    // The new matrix goes on the left and the old top on the right, so each level builds on those
    // below it. Working on local copies keeps the slot below unchanged for the matching pop.
    ztMatrix::Multiply(out, argument, prev);
    std::memcpy(top, out.m, sizeof(out.m));
}

ZT_BUILTIN(F_D3DMatrixStackPop)
{
    // Popping at the bottom doesn't take the index below 0; it resets slot 0 to identity instead,
    // so there is always a top to read.
    if (g_matstacktop > 0) --g_matstacktop;
    else SetIdentity(g_matstack[0]);
}

ZT_BUILTIN(F_D3DMatrixStackSet)
{
    if (argc != 1 || !IsArrayValue(args[0])) {
        ZTError("matrix_stack_set() - expects matrix");
        return;
    }
    if (ArrayLength(args[0]) != 16) {
        ZTError("matrix_stack_set() - Illegal matrix");
        return;
    }
    // Replaces the top outright, without combining it with the level below as a push does. Both
    // checks come first, so a refused argument leaves the top as it was.
    ReadMatrix(args[0], g_matstack[g_matstacktop]);
}

ZT_BUILTIN(F_D3DMatrixStackClear)
{
    g_matstacktop = 0;
    SetIdentity(g_matstack[0]);
}

ZT_BUILTIN(F_D3DMatrixStackTop) { Result_SetRealArrayReusing(result, g_matstack[g_matstacktop], 16); }
// Empty means that the top is slot 0. It says nothing of that slot's contents, which
// matrix_stack_set may have changed from identity.
ZT_BUILTIN(F_D3DMatrixStackIsEmpty) { Result_SetReal(result, g_matstacktop == 0 ? 1.0 : 0.0); }

// --- lights

namespace {

bool LightIndexValid(int index)
{
    // The cast makes a negative index a huge one, so a single comparison covers both ends. The
    // error is raised here and callers need only return.
    if (static_cast<uint32_t>(index) < SCRIPT_LIGHTS) return true;
    ZTError("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}

void StoreColour(int index, uint32_t colour)
{
    // The lowest byte goes to element 0. For 0x804020 the elements are about 0.125, 0.251 and
    // 0.502. The top byte is ignored and the fourth element is fixed at 1.
    g_Light_Colours[index][0] = static_cast<float>(colour & 0xFF) * kByteToUnit;
    g_Light_Colours[index][1] = static_cast<float>((colour >> 8) & 0xFF) * kByteToUnit;
    g_Light_Colours[index][2] = static_cast<float>((colour >> 16) & 0xFF) * kByteToUnit;
    g_Light_Colours[index][3] = 1.0f;
}

}  // namespace

ZT_BUILTIN(F_D3DLightSetAmbient)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Kept as given, with no top byte forced in, so draw_light_get_ambient returns the same 32
    // bits as an unsigned number.
    g_AmbientColour = static_cast<uint32_t>(ZTGetInt32(args, 0));
    GR_3D_Set_Ambient(g_AmbientColour);
}

ZT_BUILTIN(F_D3DLightDefineDirection)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const int index = ZTGetInt32(args, 0);
    if (!LightIndexValid(index)) return;
    float dx = ZTGetFloat(args, 1), dy = ZTGetFloat(args, 2), dz = ZTGetFloat(args, 3);
    const uint32_t colour = static_cast<uint32_t>(ZTGetInt32(args, 4));
    // A zero direction has no unit vector: it stays zero rather than becoming
    // NaNs that would poison the lighting of every later draw.
    const float lengthSquared = dx * dx + dy * dy + dz * dz;
    if (lengthSquared > 0.0f) {
        const float inverse = 1.0f / std::sqrt(lengthSquared);
        dx *= inverse;
        dy *= inverse;
        dz *= inverse;
    }
    // The stored vector is the reverse of the given one, while GR_3D_Light_Define_Direction below
    // gets it unreversed. For (3, 0, 4) the length is 5, the call gets (0.6, 0, 0.8), and x and z
    // are stored as -0.6 and -0.8.
    g_Light_Direction[index][0] = -dx;
    g_Light_Direction[index][1] = -dy;
    g_Light_Direction[index][2] = -dz;
    g_Light_Direction[index][3] = 1.0f;
    std::memset(g_Light_Point[index], 0, sizeof(g_Light_Point[index]));
    StoreColour(index, colour);
    g_Light_Type[index] = 0;
    GR_3D_Light_Define_Direction(index, dx, dy, dz, colour | 0xFF000000u);
}

ZT_BUILTIN(F_D3DLightDefinePoint)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const int index = ZTGetInt32(args, 0);
    if (!LightIndexValid(index)) return;
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2), z = ZTGetFloat(args, 3);
    const float range = ZTGetFloat(args, 4);
    const uint32_t colour = static_cast<uint32_t>(ZTGetInt32(args, 5));
    std::memset(g_Light_Direction[index], 0, sizeof(g_Light_Direction[index]));
    g_Light_Point[index][0] = x;
    g_Light_Point[index][1] = y;
    g_Light_Point[index][2] = z;
    // The fourth element holds the range, where a direction light's row holds a constant 1.
    g_Light_Point[index][3] = range;
    StoreColour(index, colour);
    g_Light_Type[index] = 1;
    GR_3D_Light_Define_Point(index, x, y, z, range, colour | 0xFF000000u);
}

ZT_BUILTIN(F_D3DLightEnable)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int index = ZTGetInt32(args, 0);
    if (!LightIndexValid(index)) return;
    const bool enable = ZTGetBool(args, 1);
    g_Light_Enable[index] = enable ? 1.0f : 0.0f;
    GR_3D_Light_Enable(index, enable);
}

ZT_BUILTIN(F_D3DSetLighting)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_LightingEnabled = ZTGetBool(args, 0);
    GR_D3D_Set_Lighting(g_LightingEnabled);
}

ZT_BUILTIN(F_D3DLightGetAmbient) { Result_SetReal(result, static_cast<double>(g_AmbientColour)); }

ZT_BUILTIN(F_D3DLightGet)
{
    if (argc != 1) {
        ZTError("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int index = ZTGetInt32(args, 0);
    if (static_cast<uint32_t>(index) >= SCRIPT_LIGHTS) {
        ZTError("draw_light_get() - light index out of range");
        return;
    }
    // A direction light therefore reports its stored vector, normalised and reversed, followed by
    // 1; a point light reports its position and range. A light never defined has type 0 and reads
    // as zeros.
    const float* where = g_Light_Type[index] == 0 ? g_Light_Direction[index] : g_Light_Point[index];
    const float* c = g_Light_Colours[index];
    // Packs the elements back in the byte order StoreColour took them from. Its fixed fourth
    // element fills the top byte, so a light defined with 0x0000FF reports 0xFF0000FF, or
    // 4278190335.
    const uint32_t colour = static_cast<uint32_t>(c[0] * 255.0f) | static_cast<uint32_t>(c[1] * 255.0f) << 8 |
                            static_cast<uint32_t>(c[2] * 255.0f) << 16 | static_cast<uint32_t>(c[3] * 255.0f) << 24;
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    // Scripts read these by position: enabled, type, the four vector values, colour. A new value
    // belongs at the end, with the array size raised to match.
    const double values[7] = {g_Light_Enable[index] != 0.0f ? 1.0 : 0.0, static_cast<double>(g_Light_Type[index]),
                              where[0], where[1], where[2], where[3], static_cast<double>(colour)};
    for (double value : values) {
        RValue v;
        MakeReal(&v, value);
        AddRValueToArray(array, &v);
    }
}

ZT_BUILTIN(F_D3DGetLighting) { Result_SetReal(result, g_LightingEnabled ? 1.0 : 0.0); }

namespace {

// matrix_transform_vertex is listed with 4 although its handler also takes a fifth argument and
// picks the result's form from argc.
const FunctionRow kMatrixRows[] = {
    {"matrix_get", F_D3DGetMatrix, 1},
    {"matrix_set", F_D3DSetMatrix, 2},
    {"matrix_build_identity", F_D3DBuildMatrixIdentity, 0},
    {"matrix_build", F_D3DBuildMatrix, 9},
    {"matrix_build_lookat", F_D3DBuildMatrixLookat, 9},
    {"matrix_build_projection_ortho", F_D3DBuildMatrixProjOrtho, 4},
    {"matrix_build_projection_perspective", F_D3DBuildMatrixProjPersp, 4},
    {"matrix_build_projection_perspective_fov", F_D3DBuildMatrixProjPerspFov, 4},
    {"matrix_multiply", F_D3DMatrixMultiply, 2},
    {"matrix_transform_vertex", F_D3DMatrixTransformVertex, 4},
    {"draw_texture_flush", F_Zantor_DrawTextureFlush, 0},
    {"draw_flush", F_Zantor_DrawFlush, 0},
};

// matrix_stack_push is listed with 0 because its matrix is optional; the handler looks at argc
// itself.
const FunctionRow kStackRows[] = {
    {"matrix_stack_push", F_D3DMatrixStackPush, 0},
    {"matrix_stack_pop", F_D3DMatrixStackPop, 0},
    {"matrix_stack_set", F_D3DMatrixStackSet, 1},
    {"matrix_stack_clear", F_D3DMatrixStackClear, 0},
    {"matrix_stack_top", F_D3DMatrixStackTop, 0},
    {"matrix_stack_is_empty", F_D3DMatrixStackIsEmpty, 0},
};

const FunctionRow kLightRows[] = {
    {"draw_light_define_ambient", F_D3DLightSetAmbient, 1},
    {"draw_light_define_direction", F_D3DLightDefineDirection, 5},
    {"draw_light_define_point", F_D3DLightDefinePoint, 6},
    {"draw_light_enable", F_D3DLightEnable, 2},
    {"draw_set_lighting", F_D3DSetLighting, 1},
    {"draw_light_get_ambient", F_D3DLightGetAmbient, 0},
    {"draw_light_get", F_D3DLightGet, 1},
    {"draw_get_lighting", F_D3DGetLighting, 0},
};

}  // namespace

void Init3DFunctions()
{
    RegisterBuiltins(kMatrixRows);
    // The matrix and flush functions above are registered in either case; the stack, GPU state and
    // light functions exist only when g_isVarnel is set.
    if (!g_isVarnel) return;
    Draw_Color = 0xFFFFFFFFu;
    RegisterBuiltins(kStackRows);
    RegisterGPUStateFunctions();
    RegisterBuiltins(kLightRows);
    // The stack's storage starts as zeros, and a push multiplies by the slot below, so without an
    // identity at the bottom each pushed matrix would come out as all zeros.
    SetIdentity(g_matstack[0]);
}
