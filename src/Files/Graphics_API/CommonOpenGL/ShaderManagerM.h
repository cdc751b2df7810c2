// GLSL programs: compiling and linking, the table that holds them (built-in
// variations and user shaders alike), the uniforms, samplers and attributes of
// each, the lazy program switch, and setting uniform values.
#pragma once

#include <cstdint>

struct Shader;
class Texture;

// A program name that was released with the context and must be rebuilt.
constexpr uint32_t GLSL_RELEASED = 0xFFFFFFFFu;
// A program name not made yet: the shader is built when first fetched.
constexpr uint32_t GLSL_DEFERRED = 0xFFFFFFFEu;

struct GLSLSampler {
    char* m_pName;
    int32_t m_Location;
    int32_t m_Stage;
};

struct GLSLUniform {
    char* m_pName;
    int32_t m_Location;
    uint32_t m_Type;       // OpenGL uniform type
    int32_t m_Columns;
    int32_t m_Rows;
    int32_t m_Elements;    // columns x rows
    int32_t m_ArraySize;
};

// Built-in uniforms, in the order their locations are stored.
enum eBuiltinUniform : int {
    eBU_Matrices,             // "hv_Matrices"
    eBU_BaseTexture,          // "hv_BaseTexture"
    eBU_LightingEnabled,      // "hv_LightingEnabled"
    eBU_VSFogEnabled,         // "hv_VS_FogEnabled"
    eBU_FogStart,             // "hv_FogStart"
    eBU_RcpFogRange,          // "hv_RcpFogRange"
    eBU_PSFogEnabled,         // "hv_PS_FogEnabled"
    eBU_FogColour,            // "hv_FogColour"
    eBU_AlphaTestEnabled,     // "hv_AlphaTestEnabled"
    eBU_AlphaRefValue,        // "hv_AlphaRefValue"
    eBU_LightAmbient,         // "u_LightEnv.ambientcol"
    eBU_DirLightDir,          // "u_LightEnv.m_dirLights_dir"
    eBU_DirLightColour,       // "u_LightEnv.m_dirLights_diffusecol"
    eBU_PointLightPosRange,   // "u_LightEnv.m_pointLights_posrange"
    eBU_PointLightColour,     // "u_LightEnv.m_pointLights_diffusecol"
    eBU_COUNT,
};

class GLSLShader {
public:
    GLSLShader();
    // Deletes the OpenGL objects it still holds and frees what it owns.
    ~GLSLShader();
    GLSLShader(const GLSLShader&) = delete;
    GLSLShader& operator=(const GLSLShader&) = delete;

    uint32_t m_VertexShader = 0;     // 0 none, GLSL_RELEASED released
    uint32_t m_FragmentShader = 0;
    uint32_t m_Program = 0;
    char* m_pVertexSource = nullptr;
    char* m_pFragmentSource = nullptr;
    GLSLSampler* m_pSamplers = nullptr;
    int32_t m_NumSamplers = 0;
    // "in_Position", "in_Normal", "in_TextureCoord", "in_Colour"; -1 when absent.
    int32_t m_PosAttrib = -1;
    int32_t m_NormalAttrib = -1;
    int32_t m_TexCoordAttrib = -1;
    int32_t m_ColourAttrib = -1;
    // The attributes the shader was given, in declaration order (absent
    // without a list): location, usage (1 position, 2 colour, 3 normal,
    // 4 texture coordinate) and the ordinal among the same usage.
    int32_t* m_pAttribLocations = nullptr;
    int32_t m_NumAttribs = 0;
    int32_t* m_pAttribUsages = nullptr;
    int32_t* m_pAttribUsageIndices = nullptr;
    int32_t m_BuiltinUniforms[eBU_COUNT];
    GLSLUniform* m_pUniforms = nullptr;
    int32_t m_NumUniforms = 0;
    // The matrix counter when "hv_Matrices" was last sent, -1 never.
    int32_t m_MatrixSetID = -1;
};

extern int32_t g_Shaders;                 // length of the shader table
extern int32_t g_NextActiveUserShaderM;   // requested user program, -1 none
extern int32_t g_ActiveUserShaderM;       // bound user program, -1 none
extern bool g_ShaderDirtyM;
extern uint32_t g_currentNativeShaderID;  // the program last bound

// Builds a shader and appends it: its index, or -1 (nothing appended). On a
// failure the driver's log goes to *error (caller frees) and *fragmentFailed
// says which stage failed; either output may be null.
int Shader_Add(const char* vertexText, const char* fragmentText, char** error, bool* fragmentFailed,
               int numAttribs, const char* const* attribNames);
// Appends a shader that is built when Shader_Get first fetches it; its index,
// or -1 for an empty text. A build that fails then is reported as any build
// is, and the index names nothing from then on.
int Shader_AddDeferred(const char* vertexText, const char* fragmentText);
GLSLShader* Shader_Setup(const char* vertexText, const char* fragmentText, char** error, bool* fragmentFailed,
                         int numAttribs, const char* const* attribNames);
bool Shader_Build(GLSLShader* shader, char** error, bool* fragmentFailed, int numAttribs,
                  const char* const* attribNames);
uint32_t LoadShader(uint32_t type, const char* text, char** error);
void SetupErrorString(char** error, const char* text);

GLSLShader* Shader_Get(int index);
// True when the shader at index holds a program of the current context (a
// deferred shader not fetched yet holds none); builds nothing.
bool Shader_IsBuilt(int index);
void Shader_SetM(int index);
// Carries out a pending program switch (called by the batch flush).
void Shader_Commit();
void BindShader(uint32_t program);

// Handle level: on the applied user shader. Nothing (false or -1) without
// programmable shading, an applied compiled shader, or a handle inside its
// uniform table.
int Shader_Get_Uniform_Handle(Shader* shader, const char* name);
int Shader_Get_Sampler_Index(Shader* shader, const char* name);
// The values the uniform holds (columns x rows x array size); 0 for a handle
// the applied user shader lacks.
int Shader_Get_Uniform_Size(int handle);
bool Shader_Set_Uniform_I(int handle, int n, const double values[4]);
bool Shader_Set_Uniform_B(int handle, int n, const double values[4]);
bool Shader_Set_Uniform_F(int handle, int n, const double values[4]);
bool Shader_Set_Uniform_IA(int handle, int count, const int32_t* values);
// count is the length of values; nothing past it is read.
bool Shader_Set_Uniform_FA(int handle, int count, const float* values);
// count matrices, at most as many whole ones as the length floats of values hold.
bool Shader_Set_Uniform_Matrix_N(int handle, int count, const float* values, int length);

// Location level, on the bound program.
void Shader_Set_Uniform_I(int location, int components, int count, const int32_t* values);
void Shader_Set_Uniform_F(int location, int components, int count, const float* values);
void Shader_Set_Uniform_Matrix(int location, int size, int count, const float* values);

void InitShaderManagerResources();
void FreeShaderManagerResources();
void DeleteShaderManagerResources();

void Shader_Reload(int index);
void Shader_Reload_All();
void Shader_Flush_All();
void Shader_Set_Texture(int stage, Texture* texture);
// A whole file (ZTFree) from the save area when it is there, else from the
// bundle; null when neither has it.
char* LoadFile(const char* path, int* length);
// Builds a shader from two files, the vertex text behind the built-in
// shaders' vertex preamble and common header, the fragment text behind their
// pixel ones; its index, or -1.
int Shader_Load(const char* vertexPath, const char* fragmentPath);
