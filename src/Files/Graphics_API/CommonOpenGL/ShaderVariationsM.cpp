/*
 * Builds the built-in shaders as variations of a few GLSL bodies and sets up the shader for a
 * draw. Source text is joined from a preamble, a block of defines, a common part and a body, then
 * registered as deferred shaders whose indices sit in global tables, so the tables must be filled
 * before a built-in shader can be chosen. For a draw, StartShaderBlock takes the active user
 * shader, or picks a variation from the vertex attributes and the fog, alpha test and lighting
 * state, binds it, sends uniforms and enables attribute arrays. The enabled locations are kept in
 * a shared list, which EndShaderBlock uses to disable them after the draw.
 */
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

// ---- Templates

const char* const VS_Preamble_GL =
    "#version 120\n"
    "#define LOWPREC\n";

// HIGHPREC and LOWPREC expand to nothing, so shader text that uses them as precision markers
// compiles here without them. The version directive has to stay the first thing in the finished
// source, ahead of the generated defines.
const char* const PS_Preamble_GL =
    "#version 120\n"
    "#define HIGHPREC\n"
    "#define LOWPREC\n";

// The matrix indices must follow the order of Graphics::m_CurrentMatrix, which is uploaded as one
// array. MAX_VS_LIGHTS falls back to 8 when the generated defines don't set it; the lit variations
// set it to 1, 2, 4 or 8, which sizes both the arrays and the loops.
const char* const VS_Common = R"(
#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
#define MATRICES_MAX 5

uniform mat4 hv_Matrices[MATRICES_MAX];
uniform bool hv_LightingEnabled;
uniform bool hv_VS_FogEnabled;
uniform float hv_FogStart;
uniform float hv_RcpFogRange;

#ifndef MAX_VS_LIGHTS
#define MAX_VS_LIGHTS 8
#endif

struct LightEnv {
    vec4 ambientcol;
    vec4 m_dirLights_dir[MAX_VS_LIGHTS];
    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];
    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];
    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];
};
uniform LightEnv u_LightEnv;

// Linear fog by the depth in view space; clamped per pixel.
float CalcFogFactor(vec4 pos)
{
    if (hv_VS_FogEnabled) {
        vec4 viewpos = hv_Matrices[MATRIX_WORLD_VIEW] * pos;
        return (viewpos.z - hv_FogStart) * hv_RcpFogRange;
    }
    return 0.0;
}

vec4 DoDirLight(vec3 ws_normal, vec4 dir, vec4 diffusecol)
{
    return max(0.0, dot(ws_normal, dir.xyz)) * diffusecol;
}

// Full strength inside the range, nothing beyond it.
vec4 DoPointLight(vec3 ws_pos, vec3 ws_normal, vec4 posrange, vec4 diffusecol)
{
    vec3 diffvec = ws_pos - posrange.xyz;
    if (length(diffvec) < posrange.w) {
        return max(0.0, dot(ws_normal, normalize(diffvec))) * diffusecol;
    }
    return vec4(0.0);
}

vec4 DoLighting(vec4 vertexcolour, vec4 objectspacepos, vec3 objectspacenormal)
{
    vec3 ws_normal = -normalize((hv_Matrices[MATRIX_WORLD] * vec4(objectspacenormal, 0.0)).xyz);
    vec3 ws_pos = (hv_Matrices[MATRIX_WORLD] * objectspacepos).xyz;
    vec4 accumcol = vec4(0.0);
    for (int i = 0; i < MAX_VS_LIGHTS; i++) {
        accumcol += DoDirLight(ws_normal, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);
    }
    for (int i = 0; i < MAX_VS_LIGHTS; i++) {
        accumcol += DoPointLight(ws_pos, ws_normal, u_LightEnv.m_pointLights_posrange[i],
                                 u_LightEnv.m_pointLights_diffusecol[i]);
    }
    accumcol *= vertexcolour;
    accumcol += u_LightEnv.ambientcol;
    accumcol = min(vec4(1.0), accumcol);
    accumcol.a = vertexcolour.a;
    return accumcol;
}
)";

// The fog factor is clamped here rather than per vertex because clamping before interpolation
// would bend the fog across a triangle that reaches beyond the fog range.
const char* const PS_Common = R"(
uniform sampler2D hv_BaseTexture;
uniform bool hv_PS_FogEnabled;
uniform vec4 hv_FogColour;
uniform bool hv_AlphaTestEnabled;
uniform float hv_AlphaRefValue;

// Only alpha above the reference passes.
void DoAlphaTest(vec4 SrcColour)
{
    if (hv_AlphaTestEnabled) {
        if (SrcColour.a <= hv_AlphaRefValue) discard;
    }
}

void DoFog(inout vec4 SrcColour, float fogval)
{
    if (hv_PS_FogEnabled) {
        SrcColour.rgb = mix(SrcColour.rgb, hv_FogColour.rgb, clamp(fogval, 0.0, 1.0));
    }
}
)";

// The unlit vertex stage of the textured layouts; the 36-byte layout with
// lighting off uses it too, without reading its normal.
static const char kUnlitVertexBody[] = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;

varying vec2 v_vTexcoord;
varying vec4 v_vColour;
varying float v_fFog;

void main()
{
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = hv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
#ifdef USE_FOG
    v_fFog = CalcFogFactor(pos);
#else
    v_fFog = 0.0;
#endif
}
)";

// Vertex colour times the base texture, then the alpha test and fog.
static const char kTexturedPixelBody[] = R"(
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
varying float v_fFog;

void main()
{
    vec4 col = v_vColour * texture2D(hv_BaseTexture, v_vTexcoord);
#ifdef USE_ALPHATEST
    DoAlphaTest(col);
#endif
#ifdef USE_FOG
    DoFog(col, v_fFog);
#endif
    gl_FragColor = col;
}
)";

// The texel as it is: a copy drawn in white at full alpha, where the textured
// body would multiply every texel by exactly one.
static const char kCopyPixelBody[] = R"(
varying vec2 v_vTexcoord;

void main()
{
    gl_FragColor = texture2D(hv_BaseTexture, v_vTexcoord);
}
)";

// Textured, coloured, unlit.
const char* const SV_VertexShader = kUnlitVertexBody;
const char* const SV_PixelShader = kTexturedPixelBody;
const char* const SVN_VertexShader = kUnlitVertexBody;
const char* const SVN_PixelShader = kTexturedPixelBody;

// The vertex colour lit by the enabled lights.
const char* const SVN_Lit_VertexShader = R"(
attribute vec3 in_Position;
attribute vec3 in_Normal;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;

varying vec2 v_vTexcoord;
varying vec4 v_vColour;
varying float v_fFog;

void main()
{
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = hv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = DoLighting(in_Colour, pos, in_Normal);
    v_vTexcoord = in_TextureCoord;
#ifdef USE_FOG
    v_fFog = CalcFogFactor(pos);
#else
    v_fFog = 0.0;
#endif
}
)";

// Lighting is finished in the vertex stage and arrives as v_vColour, so the lit set needs no pixel
// body of its own.
const char* const SVN_Lit_PixelShader = kTexturedPixelBody;
const char* const SVCopy_PixelShader = kCopyPixelBody;

// Untextured: the pixel is the vertex colour.
const char* const SVS_VertexShader = R"(
attribute vec3 in_Position;
attribute vec4 in_Colour;

varying vec4 v_vColour;
varying float v_fFog;

void main()
{
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = hv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
#ifdef USE_FOG
    v_fFog = CalcFogFactor(pos);
#else
    v_fFog = 0.0;
#endif
}
)";

const char* const SVS_PixelShader = R"(
varying vec4 v_vColour;
varying float v_fFog;

void main()
{
    vec4 col = v_vColour;
#ifdef USE_ALPHATEST
    DoAlphaTest(col);
#endif
#ifdef USE_FOG
    DoFog(col, v_fFog);
#endif
    gl_FragColor = col;
}
)";

// Indices into the shader table, -1 while not registered. The position in a set is the variation's
// flags: 1 for fog plus 2 for the alpha test.
int32_t g_SVShaders[4] = {-1, -1, -1, -1};
int32_t g_SVNShaders[4] = {-1, -1, -1, -1};
int32_t g_SVSShaders[4] = {-1, -1, -1, -1};
// Bits 0-1 are fog and alpha test as in the other sets; bits 2-3 choose 1, 2, 4 or 8 lights, which
// makes 16 variations.
int32_t g_SVNLitShaders[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int32_t g_SVCopyShader = -1;
// Lets a textured draw use the copy shader, which ignores the vertex colour. It must be set only
// for draws whose vertices are white at full alpha, or their tint and fade are lost.
bool g_PlainCopyDraw = false;

namespace {

// Attribute bits of a vertex layout.
enum : uint32_t {
    kAttribPosition = 1,
    kAttribColour = 2,
    kAttribTexCoord = 4,
    kAttribNormal = 8,
    kAttribAll = 15,
};

// Arrays enabled for the draw under way.
constexpr int kMaxEnabled = 32;
// Locations enabled by the current block, kept so that EndShaderBlock disables exactly these.
int32_t g_EnabledAttribs[kMaxEnabled];
int g_NumEnabledAttribs = 0;

void EnableAttribute(int32_t location)
{
    // A location of -1 means the program lacks the attribute; cast to unsigned it would be an
    // invalid index. The second test keeps the list in bounds, and an attribute that no longer
    // fits is not enabled either, so nothing stays enabled unrecorded.
    if (location == -1 || g_NumEnabledAttribs >= kMaxEnabled) return;
    gl.EnableVertexAttribArray(uint32_t(location));
    g_EnabledAttribs[g_NumEnabledAttribs++] = location;
}

// Reduces a vertex format to the set of attributes it carries. A user format is read element by
// element, and repeated usages set the same bit; position with texture coordinate gives 1 + 4 = 5,
// a mask for which StartShaderBlock has no built-in shader.
uint32_t AttributeMask(int format, const VertexFormat* userFormat)
{
    if (format & VERTEX_FORMAT_USER_BIT) {
        uint32_t mask = 0;
        // An unknown user format yields an empty mask, which matches no built-in shader.
        if (userFormat == nullptr) return 0;
        for (int i = 0; i < userFormat->m_NumElements; ++i) {
            switch (userFormat->m_pElements[i].m_Usage) {
            case eVU_Position: mask |= kAttribPosition; break;
            case eVU_Colour: mask |= kAttribColour; break;
            case eVU_Normal: mask |= kAttribNormal; break;
            case eVU_TexCoord: mask |= kAttribTexCoord; break;
            default: break;
            }
        }
        return mask;
    }
    // Built-in formats are told apart by their size in bytes; a value other than 16 or 24 is taken
    // as the full layout with a normal.
    if (format == 16) return kAttribPosition | kAttribColour;
    if (format == 24) return kAttribPosition | kAttribColour | kAttribTexCoord;
    return kAttribAll;
}

// Lights actually used (by the larger of the directional and point counts)
// to the light count of the lit variation and its index bits 2-3.
constexpr int kLitLightCount[9] = {1, 1, 2, 4, 4, 8, 8, 8, 8};
// The two tables must agree: 1 << kLitSet[m] equals kLitLightCount[m]. Three used lights give
// count 4 and set 2, and the shader of set 2 was generated with 1 << 2 = 4 lights.
constexpr int kLitSet[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};

void SetBool(int32_t location, bool value)
{
    if (location != -1) gl.Uniform1i(location, value ? 1 : 0);
}

void SetFloat(int32_t location, float value)
{
    if (location != -1) gl.Uniform1f(location, value);
}

// count is in vec4s, so values must hold 4 * count floats.
void SetVec4s(int32_t location, int count, const float* values)
{
    if (location != -1 && count > 0) gl.Uniform4fv(location, count, values);
}

}  // namespace

// Returns newly allocated text that the caller releases with MemoryManager::Free. Flag bit 0 is
// fog, bit 1 the alpha test, and bits 2-3 the power of two of the light count, read only with
// withLights. Flags 13 (binary 1101) give fog, no alpha test and 1 << 3 = 8 lights.
char* GenerateShaderVariation(int flags, const char* preamble, const char* common, const char* body,
                              bool withLights)
{
    // All three defines together take 62 characters. A further define must still fit, because
    // snprintf returns the length it wanted, and the remaining size is computed from that.
    char defines[128] = "";
    int length = 0;
    if (flags & 1) length += std::snprintf(defines + length, sizeof(defines) - size_t(length), "#define USE_FOG\n");
    if (flags & 2)
        length += std::snprintf(defines + length, sizeof(defines) - size_t(length), "#define USE_ALPHATEST\n");
    if (withLights)
        length += std::snprintf(defines + length, sizeof(defines) - size_t(length), "#define MAX_VS_LIGHTS %d\n",
                                1 << ((flags >> 2) & 3));
    const size_t total = std::strlen(preamble) + size_t(length) + std::strlen(common) + std::strlen(body) + 1;
    char* text = static_cast<char*>(MemoryManager::Alloc(total, __FILE__, __LINE__, false));
    // The order matters: the preamble carries the version directive, and the defines must precede
    // the common part and the body, whose preprocessor tests depend on them.
    std::snprintf(text, total, "%s%s%s%s", preamble, defines, common, body);
    return text;
}

// Registers variations 0 to count - 1, using the loop index as the flags, so a set is later
// indexed by the same bits. ids must have room for count entries; a count of 0 or less means the
// full set, 16 with lights and 4 without.
void InitShaderVariations(int32_t* ids, const char* vertexBody, const char* pixelBody, bool withLights, int count)
{
    // The first entry stands for the whole set: once it holds an index, a repeated call adds no
    // duplicates.
    if (ids[0] != -1) return;
    if (count <= 0) count = withLights ? 16 : 4;
    for (int i = 0; i < count; ++i) {
        char* vertex = GenerateShaderVariation(i, VS_Preamble_GL, VS_Common, vertexBody, withLights);
        char* pixel = GenerateShaderVariation(i, PS_Preamble_GL, PS_Common, pixelBody, withLights);
        // Built at the first draw that needs the variation: most programs use
        // a few of them, and building all of them holds up the first frame.
        ids[i] = Shader_AddDeferred(vertex, pixel);
        MemoryManager::Free(vertex);
        MemoryManager::Free(pixel);
    }
}

// Which set serves which layout is decided in StartShaderBlock: SV for position, colour and
// texture coordinate, SVN and SVNLit for the layout with a normal, SVS for the one without a
// texture coordinate.
void InitVertexBuilderResources()
{
    ForgetVertexArrayPointers();
    InitShaderVariations(g_SVShaders, SV_VertexShader, SV_PixelShader, false);
    InitShaderVariations(g_SVNShaders, SVN_VertexShader, SVN_PixelShader, false);
    InitShaderVariations(g_SVSShaders, SVS_VertexShader, SVS_PixelShader, false);
    InitShaderVariations(g_SVNLitShaders, SVN_Lit_VertexShader, SVN_Lit_PixelShader, true);
    // The copy is drawn without fog or the alpha test only: one variation.
    InitShaderVariations(&g_SVCopyShader, SV_VertexShader, SVCopy_PixelShader, false, 1);
}

// Only forgets the indices, so that the next InitVertexBuilderResources registers the shaders
// anew; without this its first-entry test would keep the old indices.
void DeleteVertexBuilderResources()
{
    for (int32_t* set : {g_SVShaders, g_SVNShaders, g_SVSShaders})
        for (int i = 0; i < 4; ++i) set[i] = -1;
    for (int32_t& id : g_SVNLitShaders) id = -1;
    g_SVCopyShader = -1;
}

// Keeps the shader indices, unlike DeleteVertexBuilderResources, so a later
// InitVertexBuilderResources does not add the sets again.
void FreeVertexBuilderResources() { ForgetVertexArrayPointers(); }

// Finds the format element that feeds attribute i of the shader, or -1. Matching the ordinal as
// well as the usage gives two texture coordinates their own elements instead of the first one
// twice. The shader's usage and ordinal arrays must exist and i must be below m_NumAttribs.
int FindElementForAttribute(const GLSLShader* shader, const VertexFormat* format, int i)
{
    if (format == nullptr || format->m_pNative == nullptr) return -1;
    const int usage = shader->m_pAttribUsages[i];
    const int usageIndex = shader->m_pAttribUsageIndices[i];
    for (int e = 0; e < format->m_NumElements; ++e)
        if (format->m_pElements[e].m_Usage == usage && format->m_pNative[e].m_UsageIndex == usageIndex) return e;
    return -1;
}

// The shader must already be bound, since the uniform calls write to the current program.
void SetFogUniforms(GLSLShader* shader)
{
    const int32_t* u = shader->m_BuiltinUniforms;
    SetBool(u[eBU_VSFogEnabled], g_FogState);
    SetBool(u[eBU_PSFogEnabled], g_FogState);
    SetFloat(u[eBU_FogStart], g_FogStart);
    const float range = g_FogEnd - g_FogStart;
    // The shader multiplies by the reciprocal: with start 100 and end 300 it is 0.005, so a depth
    // of 150 gives (150 - 100) * 0.005 = 0.25. An empty or reversed range uses 1 instead, which
    // avoids a division by zero and brings full fog one unit past the start.
    SetFloat(u[eBU_RcpFogRange], range > 0.0f ? 1.0f / range : 1.0f);
    SetVec4s(u[eBU_FogColour], 1, g_FogCol);
}

void SetAlphaTestUniforms(GLSLShader* shader)
{
    SetBool(shader->m_BuiltinUniforms[eBU_AlphaTestEnabled], g_AlphaTestEnable);
    // The reference is kept on a scale of 0 to 255 while the shader compares alpha from 0 to 1, so
    // 128 becomes about 0.502.
    SetFloat(shader->m_BuiltinUniforms[eBU_AlphaRefValue], float(g_AlphaRef) / 255.0f);
}

// Packs the enabled lights into separate directional and point lists, each padded to lights
// entries, and uploads them to the bound shader. lights must be the count the variation was
// generated with, because its loops run over all of its slots.
void SetLightingUniforms(GLSLShader* shader, int lights)
{
    if (lights > MAX_LIGHTS) lights = MAX_LIGHTS;
    float dirVectors[MAX_LIGHTS][4], dirColours[MAX_LIGHTS][4];
    float pointVectors[MAX_LIGHTS][4], pointColours[MAX_LIGHTS][4];
    int dirs = 0, points = 0;
    for (int l = 0; l < MAX_LIGHTS; ++l) {
        // The shift binds tighter than the mask, so this tests bit l.
        if (!(g_LightFlags & 1 << l)) continue;
        float(*vectors)[4];
        float(*colours)[4];
        int* slot;
        if (g_LightTypes[l] == 0) vectors = dirVectors, colours = dirColours, slot = &dirs;
        else if (g_LightTypes[l] == 1) vectors = pointVectors, colours = pointColours, slot = &points;
        else continue;
        // Once a list is full, further lights of that type are dropped, so lower-numbered lights
        // take precedence.
        if (*slot >= lights) continue;
        float* v = vectors[*slot];
        // Both types share this packing. The shader takes w as the range of a point light and
        // ignores it for a directional one, where xyz is the direction.
        v[0] = g_LightPos[l][0], v[1] = g_LightPos[l][1], v[2] = g_LightPos[l][2], v[3] = g_LightRange[l];
        std::memcpy(colours[*slot], g_LightColour[l], sizeof(float) * 4);
        ++*slot;
    }
    // Unused slots add nothing: a zero direction, or a point light of range 0.
    constexpr float kUnusedColour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    // Padding is needed because the two types may differ in number: one directional and two point
    // lights at a count of 2 leave one directional slot to fill. Without it the shader would add
    // whatever the local array held.
    for (; dirs < lights; ++dirs) {
        std::memset(dirVectors[dirs], 0, sizeof(float) * 4);
        std::memcpy(dirColours[dirs], kUnusedColour, sizeof(kUnusedColour));
    }
    for (; points < lights; ++points) {
        std::memset(pointVectors[points], 0, sizeof(float) * 4);
        std::memcpy(pointColours[points], kUnusedColour, sizeof(kUnusedColour));
    }
    const int32_t* u = shader->m_BuiltinUniforms;
    SetVec4s(u[eBU_LightAmbient], 1, g_LightAmbient);
    SetVec4s(u[eBU_DirLightDir], lights, dirVectors[0]);
    SetVec4s(u[eBU_DirLightColour], lights, dirColours[0]);
    SetVec4s(u[eBU_PointLightPosRange], lights, pointVectors[0]);
    SetVec4s(u[eBU_PointLightColour], lights, pointColours[0]);
}

// Uniform values belong to a program and survive switching away from it, so each shader remembers
// the matrix counter it last received and the upload is skipped while that still matches. Code
// that changes a matrix must therefore change g_MatrixSetID, or the shader keeps drawing with the
// old one.
void SetTransformUniforms(GLSLShader* shader)
{
    if (shader->m_MatrixSetID == g_MatrixSetID) return;
    const int32_t location = shader->m_BuiltinUniforms[eBU_Matrices];
    if (location != -1)
        gl.UniformMatrix4fv(location, eMatrix_MAX, zgl::FALSE_, Graphics::m_CurrentMatrix[0].m);
    // Recorded even when the program has no matrix uniform, so the lookup is not repeated for the
    // same matrices.
    shader->m_MatrixSetID = g_MatrixSetID;
}

// Prepares the program, uniforms and attribute arrays for a draw in the given format and returns
// the shader, or null when no shader fits or can be fetched; a null return leaves nothing enabled.
// It only enables the arrays and sets no pointers. Pair it with EndShaderBlock after the draw.
GLSLShader* StartShaderBlock(int format)
{
    // Empties the list without disabling anything, so the previous block must already have been
    // closed.
    g_NumEnabledAttribs = 0;
    const bool userFormat = (format & VERTEX_FORMAT_USER_BIT) != 0;
    const VertexFormat* vf = userFormat ? GetVertexFormat(format) : nullptr;
    const uint32_t mask = AttributeMask(format, vf);

    // A user shader that can't be fetched falls back to the built-in choice.
    GLSLShader* shader = g_ActiveUserShaderM != -1 ? Shader_Get(g_ActiveUserShaderM) : nullptr;
    const bool builtIn = shader == nullptr;
    int lights = 0;
    if (builtIn) {
        // The same bits as the flags of GenerateShaderVariation: fog and alpha test together give
        // 3.
        const int v = (g_FogState ? 1 : 0) + (g_AlphaTestEnable ? 2 : 0);
        int32_t id;
        if (mask == kAttribAll) {
            if (g_LightingEnable) {
                int m = g_MaxUsedLights;
                // The clamp keeps m within the nine entries of the light tables. With fog on and 3
                // used lights, the index below is 1 + 4 * 2 = 9, the variation with fog and 4
                // lights.
                if (m < 0) m = 0;
                if (m > 8) m = 8;
                lights = kLitLightCount[m];
                id = g_SVNLitShaders[v + 4 * kLitSet[m]];
            } else {
                id = g_SVNShaders[v];
            }
        } else if (mask == (kAttribPosition | kAttribColour | kAttribTexCoord)) {
            // The copy shader has neither fog nor an alpha test, so it can stand in only when both
            // are off.
            id = g_PlainCopyDraw && v == 0 ? g_SVCopyShader : g_SVShaders[v];
        } else if (mask == (kAttribPosition | kAttribColour)) {
            id = g_SVSShaders[v];
        } else {
            return nullptr;
        }
        // A deferred variation is built here on its first use, so this fetch can fail even for a
        // registered index.
        shader = Shader_Get(id);
        if (shader == nullptr) return nullptr;
        // Binding comes first because the uniform calls below act on the current program.
        BindShader(shader->m_Program);
        SetTransformUniforms(shader);
        // With fog or the alpha test off, the chosen variation has that code compiled out, so its
        // uniforms need no update.
        if (g_FogState) SetFogUniforms(shader);
        if (g_AlphaTestEnable) SetAlphaTestUniforms(shader);
        if (lights > 0) SetLightingUniforms(shader, lights);
    } else {
        BindShader(shader->m_Program);
        // A user shader keeps its uniforms between draws, so it hears of
        // fog and the alpha test going off as well as on.
        SetFogUniforms(shader);
        SetAlphaTestUniforms(shader);
    }

    if (userFormat && shader->m_pAttribLocations != nullptr) {
        if (shader->m_pAttribUsages != nullptr) {
            // Attributes without a matching element stay disabled, and OpenGL then feeds them a
            // constant value instead of reading an array.
            for (int i = 0; i < shader->m_NumAttribs; ++i)
                if (FindElementForAttribute(shader, vf, i) >= 0) EnableAttribute(shader->m_pAttribLocations[i]);
        } else {
            // Without usages, attributes pair with elements by position, so only the shorter of
            // the two lists counts: 3 elements and 5 attributes enable the first 3. Without a
            // format, none are enabled.
            const int n = vf != nullptr && vf->m_NumElements < shader->m_NumAttribs ? vf->m_NumElements
                          : vf != nullptr                                         ? shader->m_NumAttribs
                                                                                  : 0;
            for (int i = 0; i < n; ++i) EnableAttribute(shader->m_pAttribLocations[i]);
        }
    } else {
        // Here the standard attribute names are matched to the mask; an attribute the program
        // lacks has location -1 and is skipped by EnableAttribute.
        if (mask & kAttribPosition) EnableAttribute(shader->m_PosAttrib);
        if (mask & kAttribNormal) EnableAttribute(shader->m_NormalAttrib);
        if (mask & kAttribColour) EnableAttribute(shader->m_ColourAttrib);
        if (mask & kAttribTexCoord) EnableAttribute(shader->m_TexCoordAttrib);
    }
    return shader;
}

// Leaving arrays enabled would make the next draw read them even if its own layout has no such
// attribute. Clearing the count makes a second call harmless.
void EndShaderBlock()
{
    for (int i = 0; i < g_NumEnabledAttribs; ++i) gl.DisableVertexAttribArray(uint32_t(g_EnabledAttribs[i]));
    g_NumEnabledAttribs = 0;
}
