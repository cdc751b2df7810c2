// User shaders of the game data: the shader record and which one is applied.
#pragma once

#include <cstdint>

struct Shader {
    int m_Index;                       // position in the shader table, the script id
    const char* m_pName;               // in the loaded game data
    int m_Type;
    // Four (vertex, fragment) source pairs in the game data; pair 2 (entries
    // 2 and 3) is the GLSL this platform compiles.
    const char* m_pSources[8];
    const uint8_t* m_pBlocks[4];
    uint32_t m_BlockLengths[4];
    const void* m_pExtra[2];
    char* m_pErrorText;                // null while usable
    bool m_FragmentFailed;             // the vertex stage compiled, the fragment stage did not
    int m_NumAttributes;
    const char** m_ppAttributeNames;
    int m_CompiledShaderIndex;         // GLSL shader table index, -1 when not compiled
    int m_BaseTextureStage;            // stage of "hv_BaseTexture", -1 when none
    // Uniform handles of the values the runner feeds (-1 when absent).
    int m_hMatrices;
    int m_hLightsDirection;
    int m_hLightsPosRange;
    int m_hLightsColour;
    int m_hAmbientColour;
    int m_hLightingEnabled;
};

// The shader table: a shader's script id is its index.
extern Shader** g_ShaderArray;
extern int32_t g_ShaderTotal;

// The shader scripts asked for, the one whose program and uniforms are
// applied (null: built-in shading), and whether a switch is pending.
extern Shader* g_NextActiveUserShader;
extern Shader* g_ActiveUserShader;
extern bool g_ShaderDirty;
// The texture stage the vertex batch binds its texture to: the applied
// shader's base-texture stage, else 0.
extern int32_t g_DefaultTextureStage;
// The shader whose compilation failed, for the error heading: whether it is the
// fragment stage, and its name.
extern bool g_ShaderVorP;
extern const char* g_ShaderErrorName;

// Appends a shader to the table: attribute names are offsets into the game
// data at base (0: none). Not compiled yet.
Shader* AddShader(const char* name, int type, const char* const sources[8], const uint8_t* const blocks[4],
                  const uint32_t blockLengths[4], const void* const extra[2], int numAttributes,
                  const uint32_t* attributeOffsets, const uint8_t* base);
// The shaders chunk: frees the old table, reads every record and compiles
// it; false (nothing changed) when a count, offset or text lies outside the
// game data.
bool Shader_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// Compiles one shader's GLSL pair; false when it did not build.
bool Shader_Load(Shader* shader);
// Shut-down, before the game data goes: frees the records (their compiled
// programs stay with the GLSL backend) and forgets the selection.
void FINALIZE_Shader_Main();

int Shader_Find(const char* name);
const char* Shader_Name(int index);
bool ShaderExists(int index);
Shader* GetShader(int index);

// Asks for a shader (null: built-in shading) without switching; callers
// apply it with FlushShader.
void Shader_Set(Shader* shader);
// Hands the shader's program to the GLSL backend, which switches at the next batch flush.
void SetShader(Shader* shader);
// Applies the requested shader: the batch so far is drawn with the old one,
// then the new one gets its texture stage and the built-in uniforms.
void FlushShader();
// The request path of shader_set: switches at once when the shader differs
// from the applied one.
void ShaderRequest(Shader* shader);
// Back to built-in shading (shader_reset).
void ShaderReset();

// Registers the shader, uniform and texture-stage built-ins.
void InitShaderFunctions();

struct RValue;
class CInstance;
// Handlers bound to no name: -1 and "Function not supported on this
// platform", and a plain -1.
void F_Function_Not_Supported(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Dummy_Shader_Func(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

struct ZTRValue;
// Compiled scripts: as the built-ins; the uniform setters take the handle
// then the values, count in all.
void ZTHVL_shader_set(int id);
void ZTHVL_shader_reset();
void ZTHVL_shader_set_uniform_i(int count, ZTRValue** values);
void ZTHVL_shader_set_uniform_f(int count, ZTRValue** values);
