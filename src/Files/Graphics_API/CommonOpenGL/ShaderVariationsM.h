// The built-in shaders: fog, alpha test and per-vertex lighting emulated in
// GLSL 1.20, each template compiled in variations chosen by defines.
#pragma once

#include <cstdint>

class GLSLShader;

extern const char* const VS_Preamble_GL;
extern const char* const PS_Preamble_GL;
extern const char* const VS_Common;
extern const char* const PS_Common;
extern const char* const SV_VertexShader;
extern const char* const SV_PixelShader;
extern const char* const SVN_VertexShader;
extern const char* const SVN_PixelShader;
extern const char* const SVN_Lit_VertexShader;
extern const char* const SVN_Lit_PixelShader;
extern const char* const SVS_VertexShader;
extern const char* const SVS_PixelShader;
extern const char* const SVCopy_PixelShader;

// GLSL shader indices of each variation, -1 until built. Index bit 0: fog,
// bit 1: alpha test; the lit set's bits 2-3 give 1, 2, 4 or 8 lights.
extern int32_t g_SVShaders[4];
extern int32_t g_SVNShaders[4];
extern int32_t g_SVSShaders[4];
extern int32_t g_SVNLitShaders[16];
// The textured layout's copy: the texture without the colour multiply.
extern int32_t g_SVCopyShader;
// Set around a draw whose every vertex is white at full alpha, flushed on its
// own: without fog and the alpha test its batch takes the copy, whose pixels
// are those of the textured variation (a texel times one is the texel).
extern bool g_PlainCopyDraw;

// A new text (caller frees): preamble, the defines of flags, common, body.
char* GenerateShaderVariation(int flags, const char* preamble, const char* common, const char* body,
                              bool withLights);
// count variations (0: all of the set's, 16 lit or 4).
void InitShaderVariations(int32_t* ids, const char* vertexBody, const char* pixelBody, bool withLights,
                          int count = 0);
// Builds every set not built yet.
void InitVertexBuilderResources();
void DeleteVertexBuilderResources();
void FreeVertexBuilderResources();

// Picks, binds and feeds the shader for a draw in the format and enables its
// attribute arrays; null when nothing can be drawn.
GLSLShader* StartShaderBlock(int format);
// Disables the attribute arrays StartShaderBlock enabled.
void EndShaderBlock();

void SetFogUniforms(GLSLShader* shader);
void SetAlphaTestUniforms(GLSLShader* shader);
void SetLightingUniforms(GLSLShader* shader, int lights);
void SetTransformUniforms(GLSLShader* shader);

struct VertexFormat;
// The element of a user format that feeds declared attribute i of a shader:
// the first of the attribute's usage whose ordinal within that usage is the
// attribute's usage index; -1 when none does.
int FindElementForAttribute(const GLSLShader* shader, const VertexFormat* format, int i);
