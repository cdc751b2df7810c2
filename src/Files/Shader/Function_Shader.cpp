// The shader built-ins: choosing the user shader, its uniforms, and the
// texture stages and texel sizes shaders sample with.
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_Result.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"

namespace {

// The shader of args[index], or null after "Illegal shader handle".
Shader* ShaderArg(RValue* args, int index)
{
    // Raises the error itself, so callers only test for null; each has already stored its -1
    // result, which then stands as the answer for a bad handle.
    Shader* shader = GetShader(ZTGetInt32(args, index));
    if (shader == nullptr) ZTError("Illegal shader handle");
    return shader;
}

// Every uniform setter draws what was batched under the old values first
// and applies a pending shader switch, so the value lands in the shader
// that will draw with it.
void BeforeUniformSet()
{
    Graphics::Flush();
    // Must follow the flush: switching first would draw the waiting batch with the newly requested
    // shader instead of the one it was built for.
    if (g_ShaderDirty) FlushShader();
}

// The elements of an array argument, or null after "Illegal argument type".
RefDynamicArrayOfRValue* ArrayArg(RValue* args, int index)
{
    // The kind is masked before the compare so that only its type bits count. An array value with
    // no array behind it is refused too, so a non-null return can be used without another check.
    if ((args[index].kind & MASK_KIND_RVALUE) != VALUE_ARRAY || args[index].pRefArray == nullptr) {
        ZTError("Illegal argument type");
        return nullptr;
    }
    return args[index].pRefArray;
}

// Id -1 is a valid request for no user shader and passes null on to ShaderRequest. Any other id
// must resolve through GetShader; one that does not raises the error and leaves the current
// request as it was.
void F_Shader_Set(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    const int id = ZTGetInt32(args, 0);
    Shader* shader = nullptr;
    if (id != -1) {
        shader = GetShader(id);
        if (shader == nullptr) {
            ZTError("Illegal shader handle");
            return;
        }
    }
    ShaderRequest(shader);
}

void F_Shader_Reset(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, -1.0);
    ShaderReset();
}

// The result starts as the real -1 and keeps it when the id does not exist. Only after
// ShaderExists has accepted the id is it replaced by the name.
void F_Shader_Get_Name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    const int id = ZTGetInt32(args, 0);
    if (!ShaderExists(id)) {
        ZTError("Illegal shader index %d", id);
        return;
    }
    // Releases what the result holds before a string is written over it.
    FREE_RValue(&result);
    ZTCreateString(&result, Shader_Name(id));
}

// Finds the id by searching g_ShaderArray for the shader in g_NextActiveUserShader. The answer is
// the index of the first match, or -1 when there is none.
void F_Shader_Current(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    int current = -1;
    // The null test matters: with no user shader chosen, an empty slot in the array would
    // otherwise compare equal and be reported as the current shader. The loop stops as soon as
    // current is no longer negative.
    for (int i = 0; i < g_ShaderTotal && current < 0; ++i)
        if (g_NextActiveUserShader != nullptr && g_ShaderArray[i] == g_NextActiveUserShader) current = i;
    Result_SetReal(result, current);
}

// Answers -1 when the shader handle is bad; otherwise whatever handle Shader_Get_Uniform_Handle
// gives for the name. That handle is what the uniform setters take as their first argument.
void F_Shader_Get_Uniform(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    Shader* shader = ShaderArg(args, 0);
    if (shader != nullptr) Result_SetReal(result, Shader_Get_Uniform_Handle(shader, ZTGetString(args, 1)));
}

void F_Shader_Get_Sampler_Index(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    Shader* shader = ShaderArg(args, 0);
    if (shader != nullptr) Result_SetReal(result, Shader_Get_Sampler_Index(shader, ZTGetString(args, 1)));
}

// The values after the handle, at most four, read as reals; missing ones are 0.
int ValuesAfterHandle(int argc, RValue* args, double values[4])
{
    // The handle sits in args[0], so value i comes from args[i + 1]. With argc 3 the array becomes
    // {args[1], args[2], 0, 0} and the return value is 2.
    for (int i = 0; i < 4; ++i) values[i] = i + 1 < argc ? ZTGetReal(args, i + 1) : 0.0;
    return argc - 1;
}

// Takes a varying number of values, so it checks argc itself: without at least the handle it
// answers -1 and touches no drawing state.
void F_Shader_Set_Uniform_I(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Result_SetReal(result, -1.0);
    if (argc < 1) return;
    BeforeUniformSet();
    double values[4];
    const int n = ValuesAfterHandle(argc, args, values);
    Shader_Set_Uniform_I(ZTGetInt32(args, 0), n, values);
}

void F_Shader_Set_Uniform_F(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Result_SetReal(result, -1.0);
    if (argc < 1) return;
    BeforeUniformSet();
    double values[4];
    const int n = ValuesAfterHandle(argc, args, values);
    Shader_Set_Uniform_F(ZTGetInt32(args, 0), n, values);
}

// The numbers of the array argument read with convert; empty after the
// argument's message.
template <typename T, T (*Convert)(const RValue*)>
std::vector<T> UniformValues(RValue* args)
{
    // Nothing is flushed while the array is read. Callers take an empty vector as failure and
    // return before BeforeUniformSet, so a bad argument leaves the batch and a pending shader
    // switch alone.
    RefDynamicArrayOfRValue* array = ArrayArg(args, 1);
    if (array == nullptr) return {};
    const int count = Array_GetLength(array);
    if (count < 1) {
        ZTError("Illegal array count");
        return {};
    }
    std::vector<T> values(size_t(count), T(0));
    for (int i = 0; i < count; ++i) values[size_t(i)] = Convert(Array_GetEntry(array, i));
    return values;
}

// Gives REAL_RValue the signature UniformValues needs for its Convert parameter and narrows to
// float, so whole numbers above 16777216 may be rounded.
float FloatOf(const RValue* value) { return float(REAL_RValue(value)); }

void F_Shader_Set_Uniform_I_Array(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    const std::vector<int32_t> values = UniformValues<int32_t, INT32_RValue>(args);
    if (values.empty()) return;
    BeforeUniformSet();
    Shader_Set_Uniform_IA(ZTGetInt32(args, 0), int(values.size()), values.data());
}

void F_Shader_Set_Uniform_F_Array(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    const std::vector<float> values = UniformValues<float, FloatOf>(args);
    if (values.empty()) return;
    BeforeUniformSet();
    Shader_Set_Uniform_FA(ZTGetInt32(args, 0), int(values.size()), values.data());
}

// Arguments are the uniform handle, the buffer id, a byte offset and a count of floats. All of
// them except the handle are checked before anything is flushed, so a refused call changes no
// drawing state.
void F_Shader_Set_Uniform_F_Buffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    Result_SetReal(result, -1.0);
    const int id = ZTGetInt32(args, 1);
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) {
        ZTError("Illegal Buffer Index %d", id);
        return;
    }
    const int offset = ZTGetInt32(args, 2);
    if (offset < 0) {
        ZTError("Illegal Buffer Offset %d", offset);
        return;
    }
    const int count = ZTGetInt32(args, 3);
    // The end of the read is worked out in 64 bits, because 4 * count can pass the int range:
    // 600000000 floats are 2400000000 bytes. With offset 8 and count 3 the end is 20, so a 20-byte
    // buffer is just large enough.
    if (count < 1 || int64_t(offset) + 4 * int64_t(count) > buffer->GetSize()) {
        ZTError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    BeforeUniformSet();
    std::vector<float> values(size_t(count), 0.0f);
    RValue value{};
    for (int i = 0; i < count; ++i) {
        // Floats are read tightly packed, 4 bytes apart, starting at the offset. Peek takes an
        // explicit position, and one RValue is reused for every element.
        buffer->Peek(offset + 4 * i, eBuffer_F32, &value);
        values[size_t(i)] = float(value.val);
    }
    Shader_Set_Uniform_FA(ZTGetInt32(args, 0), count, values.data());
}

// Takes only the handle; the value sent is the world matrix in force at the time of the call. A
// later change to that matrix needs another call to reach the uniform.
void F_Shader_Set_Uniform_Matrix(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    BeforeUniformSet();
    float world[16];
    Graphics::GetMatrix(eMatrix_World, world);
    Shader_Set_Uniform_Matrix_N(ZTGetInt32(args, 0), 1, world, 16);
}

void F_Shader_Set_Uniform_Matrix_Array(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    RefDynamicArrayOfRValue* array = ArrayArg(args, 1);
    if (array == nullptr) return;
    // Rounds down to whole 4x4 matrices: 40 entries give 32, sent as 2 matrices, and the last 8
    // are ignored. Fewer than 16 entries give 0 and raise the error below.
    const int count = Array_GetLength(array) / 16 * 16;
    if (count == 0) {
        ZTError("Illegal array count");
        return;
    }
    BeforeUniformSet();
    std::vector<float> values(static_cast<size_t>(count), 0.0f);
    for (int i = 0; i < count; ++i) values[size_t(i)] = float(REAL_RValue(Array_GetEntry(array, i)));
    Shader_Set_Uniform_Matrix_N(ZTGetInt32(args, 0), count / 16, values.data(), count);
}

// Three answers are possible: 1 when the shader has no error text, 0 when it has one, and -1 when
// the handle names no shader.
void F_Shader_Is_Compiled(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    const Shader* shader = ShaderArg(args, 0);
    if (shader != nullptr) Result_SetReal(result, shader->m_pErrorText == nullptr ? 1.0 : 0.0);
}

void F_Shaders_Are_Supported(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, Graphics::ShadersSupported() ? 1.0 : 0.0);
}

// The texture id a texture argument names (a texture id, or a page entry's
// address), or -1 for none. pageMissing is set for a page entry whose
// texture is not in the table.
int TextureIdArg(int64_t handle, bool& pageMissing)
{
    pageMissing = false;
    // The range is tested before the cast to int, since a page entry's address may be wider than
    // 32 bits. Without the test, 4294967297 would be cut to 1 and taken for texture 1.
    if (handle >= 0 && handle <= INT32_MAX && GR_Texture_Get_NoLoad(int(handle)) != nullptr) return int(handle);
    const auto* page = reinterpret_cast<const ZTTPageEntry*>(static_cast<intptr_t>(handle));
    // Reached when the number is not a texture in the table. It is treated as an address only once
    // GR_Texture_IsPageEntry accepts it, so page must not be read above this line.
    if (handle == -1 || !GR_Texture_IsPageEntry(page)) return -1;
    pageMissing = GR_Texture_Get_NoLoad(page->textureId) == nullptr;
    return pageMissing ? -1 : page->textureId;
}

void F_Shader_Set_Texture(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    // What was batched so far was meant for the texture now on the stage, so it is drawn before
    // that texture is replaced.
    Graphics::Flush();
    const int stage = ZTGetInt32(args, 0);
    bool pageMissing = false;
    const int id = TextureIdArg(ZTGetPtrOrInt(args, 1), pageMissing);
    // A page entry without its texture leaves the stage as it is. A handle that names nothing,
    // such as -1, goes on with id -1 and clears the stage with a null texture.
    if (pageMissing) return;
    // As a draw takes it: a page that is not resident yet may lend a stand-in.
    const TextureTableEntry* entry = id >= 0 ? GR_Texture_Get(id, false, false, false, true) : nullptr;
    Graphics::SetTexture(stage, entry != nullptr ? entry->texture : nullptr);
}

// Shared by the width and height built-ins. It looks the texture up without loading it and answers
// 1 when no entry is found, the missing-page case included.
void TexelSize(RValue& result, RValue* args, bool width)
{
    bool pageMissing = false;
    const TextureTableEntry* entry = GR_Texture_Get_NoLoad(TextureIdArg(ZTGetPtrOrInt(args, 0), pageMissing));
    Result_SetReal(result, entry == nullptr ? 1.0 : double(width ? entry->invWidth : entry->invHeight));
}

void F_Texture_Get_Texel_Width(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    TexelSize(result, args, true);
}

void F_Texture_Get_Texel_Height(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    TexelSize(result, args, false);
}

// Each row gives the script name, its handler and the argument count. The two setters that accept
// a varying number of values have -1 there and check argc themselves.
const FunctionRow kShaderRows[] = {
    {"shader_set", F_Shader_Set, 1},
    {"shader_get_name", F_Shader_Get_Name, 1},
    {"shader_reset", F_Shader_Reset, 1},
    {"shader_current", F_Shader_Current, 0},
    {"shader_get_uniform", F_Shader_Get_Uniform, 2},
    {"shader_get_sampler_index", F_Shader_Get_Sampler_Index, 2},
    {"shader_set_uniform_i", F_Shader_Set_Uniform_I, -1},
    {"shader_set_uniform_i_array", F_Shader_Set_Uniform_I_Array, 2},
    {"shader_set_uniform_f", F_Shader_Set_Uniform_F, -1},
    {"shader_set_uniform_f_array", F_Shader_Set_Uniform_F_Array, 2},
    {"shader_set_uniform_f_buffer", F_Shader_Set_Uniform_F_Buffer, 4},
    {"shader_set_uniform_matrix", F_Shader_Set_Uniform_Matrix, 1},
    {"shader_set_uniform_matrix_array", F_Shader_Set_Uniform_Matrix_Array, 2},
    {"shader_is_compiled", F_Shader_Is_Compiled, 1},
    {"shaders_are_supported", F_Shaders_Are_Supported, 0},
    {"texture_set_stage", F_Shader_Set_Texture, 2},
    {"texture_get_texel_width", F_Texture_Get_Texel_Width, 1},
    {"texture_get_texel_height", F_Texture_Get_Texel_Height, 1},
};

// Compiled scripts hand the handle and values over as values; count counts the handle.
int CompiledValues(int count, ZTRValue** values, double out[4])
{
    // Same layout as ValuesAfterHandle, but reading through an array of value pointers: values[0]
    // is the handle and absent values become 0.
    for (int i = 0; i < 4; ++i) out[i] = i + 1 < count ? REAL_RValue(values[i + 1]) : 0.0;
    return count - 1;
}

}  // namespace

// Stores -1 before raising the error, so the result is set whatever the error does.
void F_Function_Not_Supported(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, -1.0);
    ZTError("Function not supported on this platform");
}

// Answers -1 without raising an error, for calls that should pass quietly.
void F_Dummy_Shader_Func(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, -1.0); }

// The row count is computed from the table, so a new built-in needs only its row.
void InitShaderFunctions() { Function_AddRows(kShaderRows, sizeof kShaderRows / sizeof kShaderRows[0]); }

// Follows the same id rules as F_Shader_Set, but takes a plain int and has no result to fill.
void ZTHVL_shader_set(int id)
{
    Shader* shader = nullptr;
    if (id != -1) {
        shader = GetShader(id);
        if (shader == nullptr) {
            ZTError("Illegal shader handle");
            return;
        }
    }
    ShaderRequest(shader);
}

void ZTHVL_shader_reset() { ShaderReset(); }

// Counterpart of F_Shader_Set_Uniform_I for compiled scripts. The guard comes first because
// values[0], the handle, is read without a further check.
void ZTHVL_shader_set_uniform_i(int count, ZTRValue** values)
{
    if (count < 1 || values == nullptr) return;
    BeforeUniformSet();
    double v[4];
    const int n = CompiledValues(count, values, v);
    Shader_Set_Uniform_I(INT32_RValue(values[0]), n, v);
}

void ZTHVL_shader_set_uniform_f(int count, ZTRValue** values)
{
    if (count < 1 || values == nullptr) return;
    BeforeUniformSet();
    double v[4];
    const int n = CompiledValues(count, values, v);
    Shader_Set_Uniform_F(INT32_RValue(values[0]), n, v);
}
