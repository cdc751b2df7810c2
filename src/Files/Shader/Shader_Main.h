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

// The shader scripts asked for, the one whose program and uniforms are
// applied (null: built-in shading), and whether a switch is pending.
extern Shader* g_NextActiveUserShader;
extern Shader* g_ActiveUserShader;
extern bool g_ShaderDirty;
// The texture stage the vertex batch binds its texture to: the applied
// shader's base-texture stage, else 0.
extern int32_t g_DefaultTextureStage;
