/*
 * Compiles and links pairs of vertex and fragment sources into OpenGL programs, keeps them in a
 * table where an index stands for a shader, and controls which one is bound and what its uniforms
 * hold. A shader is built when it is added, or deferred until Shader_Get first meets it.
 * Shader_SetM records a selection and Shader_Commit later binds it. Uniform handles are positions
 * in the applied shader's own list, not OpenGL locations. The sources outlive the GL objects, so
 * FreeShaderManagerResources followed by InitShaderManagerResources rebuilds the programs under
 * the same indices.
 */
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"
#include "Platform/MemoryManager.h"

// Slots in g_ShaderTable, counting those left null by a deferred build that failed.
int32_t g_Shaders = 0;
// The shader asked for through Shader_SetM; it takes effect at Shader_Commit. -1 stands for no
// user shader.
int32_t g_NextActiveUserShaderM = -1;
// The shader last committed. RepeatedBatches compares it, with g_ShaderDirtyM, at the start of a
// run, so kept batches are not sent again under a different shader.
int32_t g_ActiveUserShaderM = -1;
bool g_ShaderDirtyM = false;
// Mirrors the program last passed to gl.UseProgram. BindShader trusts it to skip calls, so code
// that calls gl.UseProgram directly must update it too.
uint32_t g_currentNativeShaderID = 0;

namespace {

// Positions are never reused; a slot stays until the table is deleted.
GLSLShader** g_ShaderTable = nullptr;

// Shader_Build looks these up by position and stores each location at the same position in
// m_BuiltinUniforms, so the order must match the eBU_ enumeration.
constexpr const char* kBuiltinUniformNames[eBU_COUNT] = {
    "hv_Matrices",
    "hv_BaseTexture",
    "hv_LightingEnabled",
    "hv_VS_FogEnabled",
    "hv_FogStart",
    "hv_RcpFogRange",
    "hv_PS_FogEnabled",
    "hv_FogColour",
    "hv_AlphaTestEnabled",
    "hv_AlphaRefValue",
    "u_LightEnv.ambientcol",
    "u_LightEnv.m_dirLights_dir",
    "u_LightEnv.m_dirLights_diffusecol",
    "u_LightEnv.m_pointLights_posrange",
    "u_LightEnv.m_pointLights_diffusecol",
};

// Uniform names are read into a buffer of this size, so one longer than 127 characters is cut.
constexpr int kNameBufferSize = 128;
// A log that reports no length is read into this much.
constexpr int kDefaultLogSize = 1024;

// The name fields also hold two markers, released and deferred. Neither those nor 0 may reach
// OpenGL as an object name.
bool IsLiveName(uint32_t name) { return name != 0 && name != GLSL_RELEASED && name != GLSL_DEFERRED; }

// Leaves the three fields as they were: a caller that keeps the shader must overwrite them, or the
// deleted names would be taken for live ones.
void DeleteProgramObjects(GLSLShader* shader)
{
    if (IsLiveName(shader->m_Program)) gl.DeleteProgram(shader->m_Program);
    if (IsLiveName(shader->m_VertexShader)) gl.DeleteShader(shader->m_VertexShader);
    if (IsLiveName(shader->m_FragmentShader)) gl.DeleteShader(shader->m_FragmentShader);
}

// Reads a shader's or a program's info log into a new block (caller frees).
char* ReadInfoLog(uint32_t object, void (*getiv)(uint32_t, uint32_t, int32_t*),
                  void (*getLog)(uint32_t, int32_t, int32_t*, char*))
{
    int32_t length = 0;
    getiv(object, zgl::INFO_LOG_LENGTH, &length);
    // OpenGL counts the terminating zero in the length, so 1 means an empty log just as 0 does.
    if (length <= 1) length = kDefaultLogSize;
    char* log = static_cast<char*>(MemoryManager::Alloc(size_t(length) + 1, __FILE__, __LINE__, true));
    int32_t written = 0;
    getLog(object, length, &written, log);
    // A written count outside the buffer is not used as an index; the terminator then goes in the
    // extra byte allocated past length.
    log[written >= 0 && written <= length ? written : length] = '\0';
    return log;
}

// Components in one column of the value as it is sent: a vec3 gives 3, a mat2 gives 2. Types not
// listed, vec4 and mat4 among them, give 4.
int GetColumnsFromType(uint32_t type)
{
    switch (type) {
    case zgl::FLOAT:
    case zgl::INT:
    case zgl::BOOL: return 1;
    case zgl::FLOAT_VEC2:
    case zgl::INT_VEC2:
    case zgl::BOOL_VEC2:
    case zgl::FLOAT_MAT2: return 2;
    case zgl::FLOAT_VEC3:
    case zgl::INT_VEC3:
    case zgl::BOOL_VEC3:
    case zgl::FLOAT_MAT3: return 3;
    default: return 4;
    }
}

// 1 for everything that is not a square matrix. The array setters use a value of 2 or more to
// choose the matrix calls.
int GetRowsFromType(uint32_t type)
{
    switch (type) {
    case zgl::FLOAT_MAT2: return 2;
    case zgl::FLOAT_MAT3: return 3;
    case zgl::FLOAT_MAT4: return 4;
    default: return 1;
    }
}

// Resets the pointer and count as well, because InitialiseUniforms runs again on the same shader
// when it is rebuilt.
void FreeSamplers(GLSLShader* shader)
{
    for (int i = 0; i < shader->m_NumSamplers; ++i) MemoryManager::Free(shader->m_pSamplers[i].m_pName);
    MemoryManager::Free(shader->m_pSamplers);
    shader->m_pSamplers = nullptr;
    shader->m_NumSamplers = 0;
}

void FreeUniforms(GLSLShader* shader)
{
    for (int i = 0; i < shader->m_NumUniforms; ++i) MemoryManager::Free(shader->m_pUniforms[i].m_pName);
    MemoryManager::Free(shader->m_pUniforms);
    shader->m_pUniforms = nullptr;
    shader->m_NumUniforms = 0;
}

void FreeAttribs(GLSLShader* shader)
{
    MemoryManager::Free(shader->m_pAttribLocations);
    MemoryManager::Free(shader->m_pAttribUsages);
    MemoryManager::Free(shader->m_pAttribUsageIndices);
    shader->m_pAttribLocations = shader->m_pAttribUsages = shader->m_pAttribUsageIndices = nullptr;
    shader->m_NumAttribs = 0;
}

// Room for at least one element, so a count of 0 still asks for a real block. No constructors run,
// so T must be a plain type.
template <typename T>
T* AllocArray(int count)
{
    return static_cast<T*>(MemoryManager::Alloc(sizeof(T) * size_t(count > 0 ? count : 1), __FILE__, __LINE__, true));
}

// Fills the sampler and uniform lists from the linked program in two passes: the first counts, so
// that each list is allocated once, and the second stores. Cube samplers enter neither list. It
// ends with no program bound, so callers that need one must bind it afterwards.
void InitialiseUniforms(GLSLShader* shader)
{
    const uint32_t program = shader->m_Program;
    // gl.Uniform1i below writes to the current program, so this one has to be bound before the
    // sampler stages are set.
    BindShader(program);

    int32_t active = 0;
    gl.GetProgramiv(program, zgl::ACTIVE_UNIFORMS, &active);
    char name[kNameBufferSize];
    int32_t numSamplers = 0, numUniforms = 0, baseTexture = -1;
    // The outputs are cleared before the call, so a query that fails reads as an empty name of
    // type 0 and not as the previous uniform.
    auto readUniform = [&](int i, int32_t& size, uint32_t& type) {
        int32_t length = 0;
        size = 0;
        type = 0;
        name[0] = '\0';
        gl.GetActiveUniform(program, uint32_t(i), kNameBufferSize, &length, &size, &type, name);
        name[kNameBufferSize - 1] = '\0';
    };

    for (int i = 0; i < active; ++i) {
        int32_t size;
        uint32_t type;
        readUniform(i, size, type);
        if (type == zgl::SAMPLER_2D) {
            if (std::strcmp(name, "hv_BaseTexture") == 0) baseTexture = i;
            ++numSamplers;
        } else if (type != zgl::SAMPLER_CUBE) {
            ++numUniforms;
        }
    }

    // The base texture always samples stage 0; the others follow in the driver's order.
    FreeSamplers(shader);
    shader->m_pSamplers = AllocArray<GLSLSampler>(numSamplers);
    for (int i = 0; i < numSamplers; ++i) shader->m_pSamplers[i] = {nullptr, -1, 0};
    // Stage 0 is held back only if the program uses hv_BaseTexture. With samplers A,
    // hv_BaseTexture, B in the driver's order, A gets stage 1, the base texture 0 and B 2; without
    // the base texture, A and B get 0 and 1.
    int nextStage = baseTexture >= 0 ? 1 : 0;
    for (int i = 0; i < active; ++i) {
        int32_t size;
        uint32_t type;
        readUniform(i, size, type);
        if (type != zgl::SAMPLER_2D) continue;
        // The stage is also the position in m_pSamplers. Stages run from 0 to numSamplers - 1
        // without gaps, so every slot is filled.
        const int stage = i == baseTexture ? 0 : nextStage++;
        GLSLSampler& entry = shader->m_pSamplers[stage];
        entry.m_pName = ZTStrDup(name);
        entry.m_Location = gl.GetUniformLocation(program, name);
        entry.m_Stage = stage;
        if (entry.m_Location != -1) gl.Uniform1i(entry.m_Location, stage);
    }

    FreeUniforms(shader);
    shader->m_pUniforms = AllocArray<GLSLUniform>(numUniforms);
    for (int i = 0; i < numUniforms; ++i) shader->m_pUniforms[i] = {nullptr, -1, zgl::FLOAT_VEC4, 4, 1, 4, 1};
    int next = 0;
    // Entries are packed in the driver's order with samplers skipped, so a handle can be smaller
    // than the driver's index i. The bound on next keeps writes inside the array sized by the
    // first pass.
    for (int i = 0; i < active && next < numUniforms; ++i) {
        int32_t size;
        uint32_t type;
        readUniform(i, size, type);
        if (type == zgl::SAMPLER_2D || type == zgl::SAMPLER_CUBE) continue;
        GLSLUniform& entry = shader->m_pUniforms[next++];
        entry.m_pName = ZTStrDup(name);
        entry.m_Location = gl.GetUniformLocation(program, name);
        entry.m_Type = type;
        entry.m_Columns = GetColumnsFromType(type);
        entry.m_Rows = GetRowsFromType(type);
        entry.m_Elements = entry.m_Columns * entry.m_Rows;
        entry.m_ArraySize = size;
    }

    shader->m_NumSamplers = numSamplers;
    shader->m_NumUniforms = numUniforms;
    BindShader(0);
}

// "in_Colour", "in_Color" and their numbered forms 0 to 16.
bool IsColourAttribute(const char* name)
{
    // Neither prefix contains the other: they part at the eighth character, so the order of the
    // two tests does not matter.
    const char* rest;
    if (std::strncmp(name, "in_Colour", 9) == 0) rest = name + 9;
    else if (std::strncmp(name, "in_Color", 8) == 0) rest = name + 8;
    else return false;
    if (*rest == '\0') return true;
    if (rest[0] < '0' || rest[0] > '9') return false;
    if (rest[1] == '\0') return true;
    // Two digits are accepted only from 10 to 16: "in_Colour16" passes, while "in_Colour17",
    // "in_Colour07" and "in_Colour100" do not.
    return rest[0] == '1' && rest[1] >= '0' && rest[1] <= '6' && rest[2] == '\0';
}

// 1 for position, 2 for colour, 3 for normal and 4 for the rest, which covers texture coordinates,
// custom names and a null name.
int AttributeUsage(const char* name)
{
    if (name == nullptr) return 4;
    if (std::strcmp(name, "in_Position") == 0) return 1;
    if (IsColourAttribute(name)) return 2;
    if (std::strcmp(name, "in_Normal") == 0) return 3;
    return 4;
}

// Records location, usage and usage index for each declared attribute, in the order of names. A
// null name, or one the linked program does not use, gets location -1 but keeps its place.
void InitialisePreParsedAttribs(GLSLShader* shader, int count, const char* const* names)
{
    FreeAttribs(shader);
    shader->m_pAttribLocations = AllocArray<int32_t>(count);
    shader->m_pAttribUsages = AllocArray<int32_t>(count);
    shader->m_pAttribUsageIndices = AllocArray<int32_t>(count);
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        shader->m_pAttribLocations[i] = name != nullptr ? gl.GetAttribLocation(shader->m_Program, name) : -1;
        const int usage = AttributeUsage(name);
        int index = 0;
        // The index numbers attributes of one usage in order of declaration. For in_Position,
        // in_Colour, in_TextureCoord, in_Colour1 the usages are 1, 2, 4, 2 and the indices 0, 0,
        // 0, 1.
        for (int j = 0; j < i; ++j)
            if (shader->m_pAttribUsages[j] == usage) ++index;
        shader->m_pAttribUsages[i] = usage;
        shader->m_pAttribUsageIndices[i] = index;
    }
    shader->m_NumAttribs = count;
}

// The applied user shader's compiled program, when there is one to set values on.
GLSLShader* AppliedUserShader()
{
    // Shader_Get may build a deferred shader at this point, which leaves program 0 bound;
    // HandleUniform therefore binds only after this returns.
    if (g_UsingGL2 != 1 || g_ActiveUserShader == nullptr) return nullptr;
    return Shader_Get(g_ActiveUserShader->m_CompiledShaderIndex);
}

// The uniform a handle names in the applied user shader, with its program
// bound so that the value lands there; null when the handle names none.
const GLSLUniform* HandleUniform(int handle)
{
    GLSLShader* shader = AppliedUserShader();
    if (shader == nullptr || handle < 0 || handle >= shader->m_NumUniforms) return nullptr;
    BindShader(shader->m_Program);
    return &shader->m_pUniforms[handle];
}

// Script numbers to 32-bit integers: truncated, NaN as 0, saturated at the ends.
int32_t TruncateToInt32(double v)
{
    // NaN is the one value that differs from itself. It must be caught first, since it fails both
    // range tests and converting it to an integer is undefined.
    if (!(v == v)) return 0;
    // Comparing before the cast keeps it in range: 3e9 becomes 2147483647, and -3.7 becomes -3.
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return int32_t(-2147483647 - 1);
    return int32_t(v);
}

// count is the number of vectors, not of integers: 6 values for an ivec3 array are components 3,
// count 2. Other component counts send nothing.
void SendInts(int components, int location, int count, const int32_t* values)
{
    switch (components) {
    case 1: gl.Uniform1iv(location, count, values); break;
    case 2: gl.Uniform2iv(location, count, values); break;
    case 3: gl.Uniform3iv(location, count, values); break;
    case 4: gl.Uniform4iv(location, count, values); break;
    default: break;
    }
}

void SendFloats(int components, int location, int count, const float* values)
{
    switch (components) {
    case 1: gl.Uniform1fv(location, count, values); break;
    case 2: gl.Uniform2fv(location, count, values); break;
    case 3: gl.Uniform3fv(location, count, values); break;
    case 4: gl.Uniform4fv(location, count, values); break;
    default: break;
    }
}

// size is the side of a square matrix and count the number of matrices, so values must hold size *
// size * count floats.
void SendMatrices(int size, int location, int count, const float* values)
{
    // The engine's row-major, row-vector layout is OpenGL's column-major one.
    switch (size) {
    case 2: gl.UniformMatrix2fv(location, count, zgl::FALSE_, values); break;
    case 3: gl.UniformMatrix3fv(location, count, zgl::FALSE_, values); break;
    case 4: gl.UniformMatrix4fv(location, count, zgl::FALSE_, values); break;
    default: break;
    }
}

// Shared by the integer and boolean setters. The result tells whether the handle named a uniform,
// not whether anything was sent: n of 0 or less still returns true.
bool SetUniformInts(int handle, int n, const double values[4])
{
    const GLSLUniform* u = HandleUniform(handle);
    if (u == nullptr) return false;
    // Values beyond the uniform's own components are dropped: four given to an ivec2 send the
    // first two. As no type has more than 4 columns, n also fits v.
    if (n > u->m_Columns) n = u->m_Columns;
    int32_t v[4] = {};
    for (int i = 0; i < n && i < 4; ++i) v[i] = TruncateToInt32(values[i]);
    if (n > 0) SendInts(n, u->m_Location, 1, v);
    return true;
}

}  // namespace

GLSLShader::GLSLShader()
{
    for (int32_t& location : m_BuiltinUniforms) location = -1;
}

// Needs the context that made the objects to be current if any are still live. Shaders marked
// released or deferred make no GL calls here.
GLSLShader::~GLSLShader()
{
    // The function table is empty until OpenGL has been loaded, and a shader may be destroyed
    // without it.
    if (gl.DeleteProgram != nullptr) DeleteProgramObjects(this);
    MemoryManager::Free(m_pVertexSource);
    MemoryManager::Free(m_pFragmentSource);
    FreeSamplers(this);
    FreeAttribs(this);
    FreeUniforms(this);
}

// The text is duplicated because callers free their log straight afterwards; whoever passed error
// owns the copy. A null error means the caller does not want the text.
void SetupErrorString(char** error, const char* text)
{
    if (error == nullptr || text == nullptr) return;
    dbg_csol->Output("Copying error %s\n", text);
    *error = ZTStrDup(text);
}

// Returns the compiled shader's name, or 0 with the shader object already deleted and the driver's
// log copied to error.
uint32_t LoadShader(uint32_t type, const char* text, char** error)
{
    GLErrorCheck("LoadShader #1");
    const uint32_t shader = gl.CreateShader(type);
    GLErrorCheck("LoadShader #2");
    if (shader == 0) {
        SetupErrorString(error, "Could not create GL shader object\n");
        return 0;
    }
    // A null length array tells OpenGL that the text ends at its terminating zero.
    gl.ShaderSource(shader, 1, &text, nullptr);
    GLErrorCheck("LoadShader #3");
    gl.CompileShader(shader);
    GLErrorCheck("LoadShader #4");
    int32_t compiled = 0;
    gl.GetShaderiv(shader, zgl::COMPILE_STATUS, &compiled);
    GLErrorCheck("LoadShader #5");
    if (compiled != 0) return shader;

    char* log = ReadInfoLog(shader, gl.GetShaderiv, gl.GetShaderInfoLog);
    GLErrorCheck("LoadShader #6");
    dbg_csol->Output("Error compiling shader:\n%s\n", log);
    dbg_csol->Output("\n%s\n", text);
    SetupErrorString(error, log);
    MemoryManager::Free(log);
    GLErrorCheck("LoadShader #7");
    gl.DeleteShader(shader);
    GLErrorCheck("LoadShader #8");
    return 0;
}

// Compiles both sources, links them and reads every location the renderer needs. On failure,
// objects already made stay in the shader's fields, where the destructor finds and deletes them.
// fragmentFailed is true only when the fragment shader did not compile; on success it is left
// untouched.
bool Shader_Build(GLSLShader* shader, char** error, bool* fragmentFailed, int numAttribs,
                  const char* const* attribNames)
{
    GLErrorCheck("Shader_Build #1");
    shader->m_VertexShader = LoadShader(zgl::VERTEX_SHADER, shader->m_pVertexSource, error);
    if (shader->m_VertexShader == 0) {
        if (fragmentFailed) *fragmentFailed = false;
        return false;
    }
    shader->m_FragmentShader = LoadShader(zgl::FRAGMENT_SHADER, shader->m_pFragmentSource, error);
    if (shader->m_FragmentShader == 0) {
        if (fragmentFailed) *fragmentFailed = true;
        return false;
    }
    GLErrorCheck("Shader_Build #2");
    shader->m_Program = gl.CreateProgram();
    if (shader->m_Program == 0) {
        SetupErrorString(error, "Could not create GL program object\n");
        if (fragmentFailed) *fragmentFailed = false;
        return false;
    }
    gl.AttachShader(shader->m_Program, shader->m_VertexShader);
    gl.AttachShader(shader->m_Program, shader->m_FragmentShader);
    GLErrorCheck("Shader_Build #3");
    gl.LinkProgram(shader->m_Program);
    GLErrorCheck("Shader_Build #4");
    int32_t linked = 0;
    gl.GetProgramiv(shader->m_Program, zgl::LINK_STATUS, &linked);
    if (linked == 0) {
        char* log = ReadInfoLog(shader->m_Program, gl.GetProgramiv, gl.GetProgramInfoLog);
        dbg_csol->Output("Error linking program:\n%s\n", log);
        SetupErrorString(error, log);
        MemoryManager::Free(log);
        if (fragmentFailed) *fragmentFailed = false;
        return false;
    }

    // Locations exist only after a successful link and can change with each one, so they are read
    // again on every build. A name the program does not use gives -1.
    shader->m_PosAttrib = gl.GetAttribLocation(shader->m_Program, "in_Position");
    shader->m_NormalAttrib = gl.GetAttribLocation(shader->m_Program, "in_Normal");
    shader->m_TexCoordAttrib = gl.GetAttribLocation(shader->m_Program, "in_TextureCoord");
    shader->m_ColourAttrib = gl.GetAttribLocation(shader->m_Program, "in_Colour");
    for (int i = 0; i < eBU_COUNT; ++i)
        shader->m_BuiltinUniforms[i] = gl.GetUniformLocation(shader->m_Program, kBuiltinUniformNames[i]);
    GLErrorCheck("Shader_Build #5");
    InitialiseUniforms(shader);
    GLErrorCheck("Shader_Build #6");
    if (numAttribs > 0 && attribNames != nullptr) InitialisePreParsedAttribs(shader, numAttribs, attribNames);
    GLErrorCheck("Shader_Build #7");
    // A new program holds no uniform values yet: the matrices go again at its first draw.
    shader->m_MatrixSetID = -1;
    return true;
}

// Returns a shader that belongs to the caller and is not yet in the table, or null. Missing or
// empty text returns null without touching error or fragmentFailed.
GLSLShader* Shader_Setup(const char* vertexText, const char* fragmentText, char** error, bool* fragmentFailed,
                         int numAttribs, const char* const* attribNames)
{
    if (vertexText == nullptr || *vertexText == '\0' || fragmentText == nullptr || *fragmentText == '\0')
        return nullptr;
    GLSLShader* shader = new GLSLShader();
    // The shader keeps its own copies, since a rebuild after the GL objects are released compiles
    // from them.
    shader->m_pVertexSource = ZTStrDup(vertexText);
    shader->m_pFragmentSource = ZTStrDup(fragmentText);
    if (!Shader_Build(shader, error, fragmentFailed, numAttribs, attribNames)) {
        delete shader;
        return nullptr;
    }
    return shader;
}

namespace {

// Takes ownership of the shader. The table may move when it grows, so a pointer into it must not
// be held across this call; the shaders themselves stay where they are.
int AppendShader(GLSLShader* shader)
{
    g_ShaderTable = static_cast<GLSLShader**>(MemoryManager::ReAlloc(
        g_ShaderTable, sizeof(GLSLShader*) * size_t(g_Shaders + 1), __FILE__, __LINE__, false));
    g_ShaderTable[g_Shaders] = shader;
    return g_Shaders++;
}

// Builds a deferred shader in place; a failed one leaves its index empty.
__attribute__((noinline)) GLSLShader* BuildDeferred(int index)
{
    GLSLShader* shader = g_ShaderTable[index];
    // Replaces the deferred marker with 0 in all three fields, so that after a partial build only
    // objects really made count as live.
    shader->m_Program = shader->m_VertexShader = shader->m_FragmentShader = 0;
    if (Shader_Build(shader, nullptr, nullptr, 0, nullptr)) return shader;
    delete shader;
    // The slot stays, so later indices do not shift. Shader_Get returns null for it from now on
    // and the build is not tried again.
    g_ShaderTable[index] = nullptr;
    return nullptr;
}

}  // namespace

// Builds at once, and a shader that fails takes no slot: the result is -1 and the next success
// gets the index it would have had.
int Shader_Add(const char* vertexText, const char* fragmentText, char** error, bool* fragmentFailed,
               int numAttribs, const char* const* attribNames)
{
    GLSLShader* shader = Shader_Setup(vertexText, fragmentText, error, fragmentFailed, numAttribs, attribNames);
    if (shader == nullptr) return -1;
    return AppendShader(shader);
}

// Makes no GL calls. The index is handed out before the sources are compiled, so compile and link
// errors appear only in the debug output, at first use.
int Shader_AddDeferred(const char* vertexText, const char* fragmentText)
{
    if (vertexText == nullptr || *vertexText == '\0' || fragmentText == nullptr || *fragmentText == '\0') return -1;
    auto* shader = new GLSLShader();
    shader->m_pVertexSource = ZTStrDup(vertexText);
    shader->m_pFragmentSource = ZTStrDup(fragmentText);
    shader->m_Program = shader->m_VertexShader = shader->m_FragmentShader = GLSL_DEFERRED;
    return AppendShader(shader);
}

// May compile and link, so it needs a current context, and a build leaves program 0 bound. A
// released shader is returned as it is, with its marker in m_Program, until Shader_Reload_All
// rebuilds it.
GLSLShader* Shader_Get(int index)
{
    if (index < 0 || index >= g_Shaders) return nullptr;
    GLSLShader* shader = g_ShaderTable[index];
    if (shader != nullptr && shader->m_Program == GLSL_DEFERRED) return BuildDeferred(index);
    return shader;
}

// Looks at the table directly, because going through Shader_Get would build a deferred shader just
// by asking.
bool Shader_IsBuilt(int index)
{
    if (index < 0 || index >= g_Shaders) return false;
    const GLSLShader* shader = g_ShaderTable[index];
    return shader != nullptr && IsLiveName(shader->m_Program);
}

void Shader_SetM(int index)
{
    if (index == g_NextActiveUserShaderM) return;
    // Going back to the active shader before a commit cancels the change: with 3 active, setting 5
    // marks it dirty and setting 3 again clears the mark, so nothing is bound.
    g_ShaderDirtyM = index != g_ActiveUserShaderM;
    g_NextActiveUserShaderM = index;
}

void Shader_Commit()
{
    if (!g_ShaderDirtyM) return;
    // The program is fetched before it is bound because a deferred build inside Shader_Get unbinds
    // whatever was current. An index without a shader, -1 included, leaves none active and the
    // bound program unchanged.
    if (GLSLShader* shader = Shader_Get(g_NextActiveUserShaderM)) {
        g_ActiveUserShaderM = g_NextActiveUserShaderM;
        BindShader(shader->m_Program);
    } else {
        g_ActiveUserShaderM = -1;
    }
    g_ShaderDirtyM = false;
}

void BindShader(uint32_t program)
{
    if (program == g_currentNativeShaderID) return;
    gl.UseProgram(program);
    g_currentNativeShaderID = program;
}

// Returns a position in m_pUniforms, valid for this shader only. The setters apply it to whichever
// shader is applied when they are called.
int Shader_Get_Uniform_Handle(Shader* shader, const char* name)
{
    if (g_UsingGL2 != 1 || shader == nullptr || name == nullptr) return -1;
    const GLSLShader* compiled = Shader_Get(shader->m_CompiledShaderIndex);
    if (compiled == nullptr || compiled->m_pUniforms == nullptr) return -1;
    // The driver resolves the name and the entry is found by location, so an array matches as
    // "name" as well as "name[0]", although the list holds a single spelling.
    const int32_t location = gl.GetUniformLocation(compiled->m_Program, name);
    for (int i = 0; i < compiled->m_NumUniforms; ++i)
        if (compiled->m_pUniforms[i].m_Location == location) return i;
    return -1;
}

// Returns the texture stage given by InitialiseUniforms, not an OpenGL location, or -1 when no
// sampler has exactly this name.
int Shader_Get_Sampler_Index(Shader* shader, const char* name)
{
    if (g_UsingGL2 != 1 || shader == nullptr || name == nullptr) return -1;
    const GLSLShader* compiled = Shader_Get(shader->m_CompiledShaderIndex);
    if (compiled == nullptr) return -1;
    for (int i = 0; i < compiled->m_NumSamplers; ++i) {
        const GLSLSampler& s = compiled->m_pSamplers[i];
        if (s.m_pName != nullptr && std::strcmp(s.m_pName, name) == 0) return s.m_Stage;
    }
    return -1;
}

// Counts single values over the whole array: a vec3 gives 3 and an array of two mat4 gives 4 * 4 *
// 2 = 32. HandleUniform binds the applied program along the way.
int Shader_Get_Uniform_Size(int handle)
{
    const GLSLUniform* u = HandleUniform(handle);
    if (u == nullptr) return 0;
    // Multiplied in 64 bits and capped at INT32_MAX, so a large array size cannot wrap to a
    // negative result.
    const int64_t size = int64_t(u->m_Columns) * u->m_Rows * u->m_ArraySize;
    return size > 0 ? int(std::min<int64_t>(size, INT32_MAX)) : 0;
}

// OpenGL has no boolean upload; a bool uniform is set through the integer calls, where anything
// but 0 is true.
bool Shader_Set_Uniform_I(int handle, int n, const double values[4]) { return SetUniformInts(handle, n, values); }
bool Shader_Set_Uniform_B(int handle, int n, const double values[4]) { return SetUniformInts(handle, n, values); }

bool Shader_Set_Uniform_F(int handle, int n, const double values[4])
{
    const GLSLUniform* u = HandleUniform(handle);
    if (u == nullptr) return false;
    if (n > u->m_Columns) n = u->m_Columns;
    float v[4] = {};
    for (int i = 0; i < n && i < 4; ++i) v[i] = float(values[i]);
    if (n > 0) SendFloats(n, u->m_Location, 1, v);
    return true;
}

// count is the number of integers. Only whole vectors or matrices are sent: 7 values for an ivec3
// array send 2 vectors and drop the last value.
bool Shader_Set_Uniform_IA(int handle, int count, const int32_t* values)
{
    const GLSLUniform* u = HandleUniform(handle);
    if (u == nullptr) return false;
    if (u->m_Rows < 2) {
        const int elements = count / u->m_Columns;
        if (elements > 0) SendInts(u->m_Columns, u->m_Location, elements, values);
        return true;
    }
    if (u->m_Elements == 0) return true;
    const int matrices = count / u->m_Elements;
    if (matrices <= 0) return true;
    const int total = matrices * u->m_Elements;
    // OpenGL has no integer matrix upload, so the values are converted to a temporary float array
    // first.
    float* floats = AllocArray<float>(total);
    for (int i = 0; i < total; ++i) floats[i] = float(values[i]);
    SendMatrices(u->m_Rows, u->m_Location, matrices, floats);
    MemoryManager::Free(floats);
    return true;
}

// count is the number of floats. Matrices are sent whole and a remainder is dropped, whereas for
// vectors a remainder is padded and sent. An array too large for the uniform is reported and
// nothing is sent, yet the result is still true because the handle was valid.
bool Shader_Set_Uniform_FA(int handle, int count, const float* values)
{
    const GLSLUniform* u = HandleUniform(handle);
    if (u == nullptr) return false;
    if (u->m_Rows >= 2) {
        const int matrices = u->m_Elements != 0 ? count / u->m_Elements : 0;
        if (matrices > 0) SendMatrices(u->m_Rows, u->m_Location, matrices, values);
        return true;
    }
    const int64_t capacity = int64_t(u->m_Rows) * u->m_Columns * u->m_ArraySize;
    int elements;
    if (count == capacity) {
        elements = count / u->m_Columns;
    } else if (count > capacity) {
        ZTError("shader_set_uniform_f_array: Array too large for shader");
        return true;
    } else {
        // Rounds up to include a partial vector: 6 floats for a vec4 array of 3 (capacity 12) give
        // (6 + 3) / 4 = 2 vectors, padded to 8 floats below.
        elements = (count + u->m_Columns - 1) / u->m_Columns;
    }
    if (elements <= 0) return true;
    if (count % u->m_Columns == 0) {
        SendFloats(u->m_Columns, u->m_Location, elements, values);
        return true;
    }
    // A partial last vector goes out whole from a copy with a zero tail: the
    // caller's array ends at count.
    float* padded = AllocArray<float>(elements * u->m_Columns);
    std::memcpy(padded, values, sizeof(float) * size_t(count));
    SendFloats(u->m_Columns, u->m_Location, elements, padded);
    MemoryManager::Free(padded);
    return true;
}

bool Shader_Set_Uniform_Matrix_N(int handle, int count, const float* values, int length)
{
    const GLSLUniform* u = HandleUniform(handle);
    if (u == nullptr || u->m_Columns != 4) return false;
    // Only whole matrices of the values given are sent.
    const int matrices = std::min(count, length / 16);
    // With count 3 and length 40, 40 / 16 leaves 2 matrices to send. A length below 16 leaves none
    // and returns false.
    if (matrices <= 0 || values == nullptr) return false;
    gl.UniformMatrix4fv(u->m_Location, matrices, zgl::FALSE_, values);
    return true;
}

// Unlike the setters above, this overload takes an OpenGL location and writes to whichever program
// is bound.
void Shader_Set_Uniform_I(int location, int components, int count, const int32_t* values)
{
    if (location == -1 || values == nullptr || components < 1 || components > 4) return;
    // Vertices already batched must be drawn with the old value, so they go out before the uniform
    // changes.
    Graphics::Flush();
    SendInts(components, location, count, values);
}

// Takes an OpenGL location for the bound program. A component count outside 1 to 4 sends nothing,
// as SendFloats ignores it.
void Shader_Set_Uniform_F(int location, int components, int count, const float* values)
{
    if (location == -1 || values == nullptr) return;
    SendFloats(components, location, count, values);
}

void Shader_Set_Uniform_Matrix(int location, int size, int count, const float* values)
{
    if (location == -1 || values == nullptr || size < 2 || size > 4) return;
    Graphics::Flush();
    SendMatrices(size, location, count, values);
}

// Releases the GL objects while the table, the sources and the indices stay, ready for
// InitShaderManagerResources. The context must still be current.
void FreeShaderManagerResources()
{
    GLErrorCheck("FreeShaderManagerResources 1");
    Shader_Flush_All();
    GLErrorCheck("FreeShaderManagerResources 2");
}

void InitShaderManagerResources()
{
    // The last committed shader is bound again by this call, so a selection still pending is
    // dropped and the next index set to match it.
    Shader_Reload_All();
    g_NextActiveUserShaderM = g_ActiveUserShaderM;
    g_ShaderDirtyM = false;
}

// Ends the life of every shader and index: pointers from Shader_Get dangle afterwards.
void DeleteShaderManagerResources()
{
    for (int i = 0; i < g_Shaders; ++i) delete g_ShaderTable[i];
    MemoryManager::Free(g_ShaderTable);
    g_ShaderTable = nullptr;
    g_Shaders = 0;
}

// Rebuilds one shader from its stored sources under the same index. The program gets a new name
// and fresh locations, and uniform values set earlier are lost.
void Shader_Reload(int index)
{
    GLSLShader* shader = Shader_Get(index);
    if (shader == nullptr) return;
    DeleteProgramObjects(shader);
    // OpenGL may give the new program the same name; a stale mirror would then make BindShader
    // skip the bind.
    if (shader->m_Program == g_currentNativeShaderID) g_currentNativeShaderID = 0;
    shader->m_Program = shader->m_VertexShader = shader->m_FragmentShader = 0;
    Shader_Build(shader, nullptr, nullptr, 0, nullptr);
}

void Shader_Reload_All()
{
    // Without an error output and an attribute list: the declared attributes
    // keep the locations of the first link.
    for (int i = 0; i < g_Shaders; ++i) {
        // Reads the table directly: Shader_Get would also build every deferred shader, which
        // should wait for its first use.
        GLSLShader* shader = g_ShaderTable[i];
        if (shader != nullptr && shader->m_Program == GLSL_RELEASED)
            Shader_Build(shader, nullptr, nullptr, 0, nullptr);
    }
    if (g_ActiveUserShaderM == -1) return;
    // Each build ends with program 0 bound, so the active shader is bound again once the loop is
    // done.
    if (GLSLShader* shader = Shader_Get(g_ActiveUserShaderM)) BindShader(shader->m_Program);
    else g_ActiveUserShaderM = -1;
}

void Shader_Flush_All()
{
    // OpenGL keeps a deleted program alive while it is current, so it is unbound before the
    // deletions.
    gl.UseProgram(0);
    g_currentNativeShaderID = 0;
    for (int i = 0; i < g_Shaders; ++i) {
        GLSLShader* shader = g_ShaderTable[i];
        // A shader not built yet has nothing to release and is built as before.
        if (shader == nullptr || shader->m_Program == GLSL_DEFERRED) continue;
        DeleteProgramObjects(shader);
        // The marker is what Shader_Reload_All looks for, and it keeps the destructor from
        // deleting these names a second time.
        shader->m_Program = shader->m_VertexShader = shader->m_FragmentShader = GLSL_RELEASED;
    }
}

void Shader_Set_Texture(int stage, Texture* texture)
{
    // The unsigned comparison also rejects negative stages, which turn into very large numbers.
    if (unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES) || texture == nullptr) return;
    // Tested before the flush, so setting the texture already on this stage does not break up the
    // current batch.
    if (texture == _pLastTexture[stage]) return;
    Graphics::Flush();
    Graphics::SetTexture(stage, texture);
}

// A file in the save area takes precedence over one of the same path in the bundle. The caller
// frees the result; null means that neither place has it.
char* LoadFile(const char* path, int* length)
{
    if (LoadSave::SaveFileExists(path)) return LoadSave::ReadSaveFile(path, length);
    if (LoadSave::BundleFileExists(path)) return LoadSave::ReadBundleFile(path, length);
    return nullptr;
}

// Returns the new shader's index, or -1 when a path is null, a file is missing or the build fails.
// Build errors go only to the debug output.
int Shader_Load(const char* vertexPath, const char* fragmentPath)
{
    if (vertexPath == nullptr || fragmentPath == nullptr) return -1;
    int vertexLength = 0, fragmentLength = 0;
    char* vertex = LoadFile(vertexPath, &vertexLength);
    char* fragment = LoadFile(fragmentPath, &fragmentLength);
    int index = -1;
    if (vertex != nullptr && fragment != nullptr) {
        // Each stage's text is preamble, then common code, then the file, so the file can use what
        // the first two declare.
        char* vertexHead = ZTHVL_AddString(VS_Preamble_GL, VS_Common);
        char* fragmentHead = ZTHVL_AddString(PS_Preamble_GL, PS_Common);
        char* vertexText = ZTHVL_AddString(vertexHead, vertex);
        char* fragmentText = ZTHVL_AddString(fragmentHead, fragment);
        index = Shader_Add(vertexText, fragmentText, nullptr, nullptr, 0, nullptr);
        // Shader_Setup has copied the sources by now, so the joined texts are no longer needed
        // whether or not the build succeeded.
        ZTFree(vertexHead);
        ZTFree(fragmentHead);
        ZTFree(vertexText);
        ZTFree(fragmentText);
    }
    ZTFree(vertex);
    ZTFree(fragment);
    return index;
}
