/*
 * Turns the shaders chunk of the game data into a table of shader records, compiles each one and
 * controls which is applied for drawing. Loading makes two passes: the first only checks that
 * records, texts and blocks lie inside the data, the second frees the old table, builds the
 * records and compiles them. Names and sources are not copied, so the game data must outlive the
 * table. Selection has two steps that share the next, active and dirty globals: a request records
 * the wanted shader, and FlushShader makes it the active one and uploads the matrices and light
 * values.
 */
#include "Files/Shader/Shader_Main.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

Shader** g_ShaderArray = nullptr;
int32_t g_ShaderTotal = 0;
Shader* g_NextActiveUserShader = nullptr;
Shader* g_ActiveUserShader = nullptr;
bool g_ShaderDirty = false;
int32_t g_DefaultTextureStage = 0;
bool g_ShaderVorP = false;
const char* g_ShaderErrorName = nullptr;

namespace {

// The error text of a shader that did not build and left no log; never freed.
char kInvalidShader[] = "Invalid shader";

constexpr int kLights = 8;

// Frees only what the record owns. The name, sources, blocks and attribute name texts point into
// the game data, so just the array holding the name pointers is released. The error text is
// compared by address because kInvalidShader is a static array that must not reach the memory
// manager.
void FreeShader(Shader* shader)
{
    MemoryManager::Free(shader->m_ppAttributeNames);
    if (shader->m_pErrorText != kInvalidShader) MemoryManager::Free(shader->m_pErrorText);
    delete shader;
}

// --- the chunk's records, checked before anything is built

// Word index of a record's fields after the attribute names.
constexpr uint32_t kFixedWords = 11;
// Top bit of word 1. When set, a version word follows the attribute names; the remaining 31 bits
// are the shader type.
constexpr uint32_t kExtendedBit = 0x80000000u;

// A bounds-limited view of one record. An index at or past the readable count yields 0, which
// BuildFromRecord treats as a null offset.
struct RecordWords {
    const uint8_t* at = nullptr;
    uint32_t words = 0;  // readable words of the record
    uint32_t Word(uint32_t i) const { return i < words ? LE32(at + 4 * size_t(i)) : 0; }
    // Assembling from bytes works at unaligned addresses and on either host byte order. The last
    // byte is widened to unsigned first, since shifting it as an int could run into the sign bit.
    static uint32_t LE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
};

// The record at a file offset, with as many words as its layout has; false
// when they run past the game data.
bool ReadRecord(const CWadChunk& chunk, uint32_t offset, RecordWords& record)
{
    // The size is known only piece by piece, so each check covers the words needed to read the
    // next size: first the fixed part, then the attribute names, the version word and the
    // version's own fields. With 3 attributes and version 2 that is 11 + 3 + 1 + 11 = 26 words.
    if (!chunk.ImageHas(offset, kFixedWords, 4)) return false;
    record.at = chunk.ImageAt(offset);
    record.words = kFixedWords;
    const uint32_t n = record.Word(10);
    // The sum is done in 64 bits because the count comes straight from the data: 0xFFFFFFFF + 11
    // would wrap to 10 in 32 bits and pass the check.
    if (!chunk.ImageHas(offset, uint64_t(kFixedWords) + n, 4)) return false;
    record.words = kFixedWords + n;
    if ((record.Word(1) & kExtendedBit) == 0) return true;
    if (!chunk.ImageHas(offset, uint64_t(record.words) + 1, 4)) return false;
    record.words += 1;
    const int32_t version = int32_t(record.Word(11 + n));
    uint32_t extra = 0;
    // Version 1 adds four offset and length pairs, 8 words; version 2 adds three more words.
    // Versions below 1 add nothing.
    if (version >= 1) extra = 8;
    if (version >= 2) extra = 11;
    if (!chunk.ImageHas(offset, uint64_t(record.words) + extra, 4)) return false;
    record.words += extra;
    return true;
}

// Needs a record already filled by ReadRecord. A record without the extended bit counts as version
// 0, so the version tests in RecordFits and BuildFromRecord skip the optional fields.
int32_t RecordVersion(const RecordWords& record)
{
    const uint32_t n = record.Word(10);
    return (record.Word(1) & kExtendedBit) != 0 ? int32_t(record.Word(11 + n)) : 0;
}

// Every text the runner reads ends inside the game data; every pointer it
// keeps points into it, and every block lies inside it.
bool RecordFits(const CWadChunk& chunk, const RecordWords& record)
{
    const char* text = nullptr;
    if (!chunk.Text(record.Word(0), text)) return false;
    // Word w holds source w - 2, so words 4 and 5 are sources 2 and 3, the pair passed to the
    // compiler as strings. They must be complete texts; for the other sources only the starting
    // offset is checked.
    for (uint32_t w = 2; w <= 9; ++w)
        if ((w == 4 || w == 5) ? !chunk.Text(record.Word(w), text) : !chunk.ImageHas(record.Word(w), 0, 0))
            return false;
    const uint32_t n = record.Word(10);
    for (uint32_t i = 0; i < n; ++i)
        if (!chunk.Text(record.Word(11 + i), text)) return false;
    const int32_t version = RecordVersion(record);
    const ZTImageReader image = Runner_ImageReader();
    // Block b has its offset at word 12 + n + 2b and its length one word later. With 3 attributes,
    // block 0 uses words 15 and 16 and block 3 uses words 21 and 22.
    for (uint32_t b = 0; version >= 1 && b < 4; ++b)
        if (!image.Contains(record.Word(12 + n + 2 * b), record.Word(13 + n + 2 * b))) return false;
    if (version >= 2 && (!chunk.ImageHas(record.Word(20 + n), 0, 0) || !chunk.ImageHas(record.Word(22 + n), 0, 0)))
        return false;
    return true;
}

// Must run only on a record that passed ReadRecord and RecordFits, as offsets become pointers here
// without another check. The local arrays may go out of scope afterwards because AddShader copies
// their entries.
Shader* BuildFromRecord(const RecordWords& record, const uint8_t* base)
{
    // Offset 0 means absent and becomes null instead of a pointer to the start of the data.
    auto pointer = [&](uint32_t offset) -> const uint8_t* { return offset != 0 ? base + offset : nullptr; };
    const char* sources[8];
    for (int i = 0; i < 8; ++i) sources[i] = reinterpret_cast<const char*>(pointer(record.Word(2 + uint32_t(i))));
    const uint8_t* blocks[4] = {};
    uint32_t lengths[4] = {};
    const void* extra[2] = {};
    const uint32_t n = record.Word(10);
    const int32_t version = RecordVersion(record);
    for (uint32_t b = 0; version >= 1 && b < 4; ++b) {
        blocks[b] = pointer(record.Word(12 + n + 2 * b));
        lengths[b] = record.Word(13 + n + 2 * b);
    }
    if (version >= 2) {
        extra[0] = pointer(record.Word(20 + n));
        extra[1] = pointer(record.Word(22 + n));
    }
    // Temporary storage for the name offsets, with room for at least one so that a shader without
    // attributes does not ask for an empty block. AddShader resolves the offsets to pointers, so
    // it can be freed right after.
    uint32_t* attributes = static_cast<uint32_t*>(
        MemoryManager::Alloc(sizeof(uint32_t) * (n > 0 ? n : 1), __FILE__, __LINE__, true));
    for (uint32_t i = 0; i < n; ++i) attributes[i] = record.Word(11 + i);
    Shader* shader = AddShader(reinterpret_cast<const char*>(pointer(record.Word(0))), int(record.Word(1) & ~kExtendedBit),
                               sources, blocks, lengths, extra, int(n), attributes, base);
    MemoryManager::Free(attributes);
    return shader;
}

// Leaves the globals as they were before the first load, so it serves both reloading and
// shut-down. The active pointer is only compared with null after its record was freed, never
// followed.
void FreeTable()
{
    AssetNames_Changed();
    for (int i = 0; i < g_ShaderTotal; ++i) FreeShader(g_ShaderArray[i]);
    MemoryManager::Free(g_ShaderArray);
    g_ShaderArray = nullptr;
    g_ShaderTotal = 0;
    // The records named here are gone: nothing may still be asked for or applied.
    if (g_ActiveUserShader != nullptr) SetShader(nullptr);
    g_NextActiveUserShader = g_ActiveUserShader = nullptr;
    g_ShaderDirty = false;
    g_DefaultTextureStage = 0;
}

}  // namespace

Shader* AddShader(const char* name, int type, const char* const sources[8], const uint8_t* const blocks[4],
                  const uint32_t blockLengths[4], const void* const extra[2], int numAttributes,
                  const uint32_t* attributeOffsets, const uint8_t* base)
{
    AssetNames_Changed();
    // Growing may move the array of pointers, but each record is its own allocation, so Shader
    // pointers held elsewhere, such as the active one, stay valid.
    g_ShaderArray = static_cast<Shader**>(MemoryManager::ReAlloc(
        g_ShaderArray, sizeof(Shader*) * size_t(g_ShaderTotal + 1), __FILE__, __LINE__, false));
    auto* shader = new Shader();
    shader->m_Index = g_ShaderTotal;
    shader->m_pName = name;
    shader->m_Type = type;
    for (int i = 0; i < 8; ++i) shader->m_pSources[i] = sources[i];
    for (int i = 0; i < 4; ++i) {
        shader->m_pBlocks[i] = blocks[i];
        shader->m_BlockLengths[i] = blockLengths[i];
    }
    shader->m_pExtra[0] = extra[0];
    shader->m_pExtra[1] = extra[1];
    shader->m_pErrorText = nullptr;
    shader->m_FragmentFailed = false;
    shader->m_NumAttributes = numAttributes;
    shader->m_ppAttributeNames = static_cast<const char**>(MemoryManager::Alloc(
        sizeof(const char*) * size_t(numAttributes > 0 ? numAttributes : 1), __FILE__, __LINE__, true));
    for (int i = 0; i < numAttributes; ++i)
        shader->m_ppAttributeNames[i] =
            attributeOffsets[i] != 0 ? reinterpret_cast<const char*>(base + attributeOffsets[i]) : nullptr;
    // State of a shader that is not compiled: SetShader passes this -1 on just as it does for no
    // shader. The stage and uniform handles stay 0 until a compile succeeds.
    shader->m_CompiledShaderIndex = -1;
    shader->m_BaseTextureStage = 0;
    shader->m_hMatrices = shader->m_hLightsDirection = shader->m_hLightsPosRange = 0;
    shader->m_hLightsColour = shader->m_hAmbientColour = shader->m_hLightingEnabled = 0;
    g_ShaderArray[g_ShaderTotal++] = shader;
    return shader;
}

bool Shader_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    // The chunk starts with a count, followed by that many 4-byte record offsets; entry 2 is at
    // byte 12. The short-circuit keeps the count from being used unless it was read.
    bool ok = chunk.Fits() && chunk.U32(0, count) && chunk.HasRecords(4, count, 4);
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint32_t offset = 0;
        chunk.U32(4 + 4 * size_t(i), offset);
        RecordWords record;
        ok = offset == 0 || (ReadRecord(chunk, offset, record) && RecordFits(chunk, record));
    }
    if (!ok) {
        rel_csol->Output("Shader chunk is damaged: a shader record, source or block lies outside the game data\n");
        return false;
    }
    // The old table goes only after the whole chunk has passed, so a damaged chunk leaves the
    // current shaders and selection in place.
    FreeTable();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        chunk.U32(4 + 4 * size_t(i), offset);
        // An empty entry adds no record, so the next shader takes the next free index: with
        // entries used, empty, used, the last one gets index 1.
        if (offset == 0) continue;
        RecordWords record;
        ReadRecord(chunk, offset, record);
        Shader* shader = BuildFromRecord(record, base);
        // A shader that fails to build stays in the table, which keeps the indices of later ones
        // unchanged. The fallback text is set only when the compiler left none, which includes the
        // case of no graphics device.
        if (!Shader_Load(shader) && shader->m_pErrorText == nullptr) {
            dbg_csol->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                             shader->m_pName != nullptr ? shader->m_pName : "");
            shader->m_pErrorText = kInvalidShader;
        }
    }
    return true;
}

bool Shader_Load(Shader* shader)
{
    // Without a device (none could be opened) there is no OpenGL to compile with.
    if (g_UsingGL2 == 0 || !g_GraphicsInitialised) {
        dbg_csol->Output("NOGL2!!! Shader_Load\n");
        return false;
    }
    const int index = Shader_Add(shader->m_pSources[2], shader->m_pSources[3], &shader->m_pErrorText,
                                 &shader->m_FragmentFailed, shader->m_NumAttributes, shader->m_ppAttributeNames);
    if (index == -1) {
        shader->m_CompiledShaderIndex = -1;
        return false;
    }
    shader->m_CompiledShaderIndex = index;
    // From here -1 means that no sampler has the base texture name; the loop replaces it with the
    // stage of the first match.
    shader->m_BaseTextureStage = -1;
    if (const GLSLShader* compiled = Shader_Get(index)) {
        for (int i = 0; i < compiled->m_NumSamplers; ++i) {
            const GLSLSampler& sampler = compiled->m_pSamplers[i];
            if (sampler.m_pName != nullptr && std::strcmp(sampler.m_pName, "hv_BaseTexture") == 0) {
                shader->m_BaseTextureStage = sampler.m_Stage;
                break;
            }
        }
    }
    shader->m_hMatrices = Shader_Get_Uniform_Handle(shader, "hv_Matrices");
    shader->m_hLightsDirection = Shader_Get_Uniform_Handle(shader, "hv_Lights_Direction");
    shader->m_hLightsPosRange = Shader_Get_Uniform_Handle(shader, "hv_Lights_PosRange");
    shader->m_hLightsColour = Shader_Get_Uniform_Handle(shader, "hv_Lights_Colour");
    shader->m_hAmbientColour = Shader_Get_Uniform_Handle(shader, "hv_AmbientColour");
    shader->m_hLightingEnabled = Shader_Get_Uniform_Handle(shader, "hv_LightingEnabled");
    return true;
}

void FINALIZE_Shader_Main() { FreeTable(); }

int Shader_Find(const char* name)
{
    if (name == nullptr) return -1;
    static AssetNameIndex s_index;
    // The index is static and so lives across calls. The callback offers it each named shader with
    // its table position, which is the value returned to the caller.
    return s_index.Find(name, [](auto add) {
        for (int i = 0; i < g_ShaderTotal; ++i)
            if (g_ShaderArray[i] != nullptr && g_ShaderArray[i]->m_pName != nullptr) add(g_ShaderArray[i]->m_pName, i);
    });
}

bool ShaderExists(int index) { return index >= 0 && index < g_ShaderTotal && g_ShaderArray[index] != nullptr; }

Shader* GetShader(int index) { return ShaderExists(index) ? g_ShaderArray[index] : nullptr; }

const char* Shader_Name(int index)
{
    const Shader* shader = GetShader(index);
    return shader != nullptr && shader->m_pName != nullptr ? shader->m_pName : "<undefined>";
}

void Shader_Set(Shader* shader)
{
    if (shader == g_NextActiveUserShader) return;
    // Asking for the shader already applied cancels a pending switch. With A active, requesting B
    // sets the flag and then requesting A clears it, without any flush.
    g_ShaderDirty = shader != g_ActiveUserShader;
    g_NextActiveUserShader = shader;
}

void SetShader(Shader* shader)
{
    if (g_UsingGL2 != 1) return;
    // Both null and a shader that did not compile select -1.
    Shader_SetM(shader != nullptr ? shader->m_CompiledShaderIndex : -1);
}

void FlushShader()
{
    // Has to come before the program changes, or vertices already queued would be drawn with the
    // new shader.
    Graphics::Flush();
    g_ShaderDirty = false;
    g_ActiveUserShader = g_NextActiveUserShader;
    SetShader(g_ActiveUserShader);
    Shader* shader = g_ActiveUserShader;
    if (shader == nullptr) {
        g_DefaultTextureStage = 0;
        return;
    }
    g_DefaultTextureStage = shader->m_BaseTextureStage;

    float matrices[5 * 16];
    // The five matrices lie back to back in one array of 80 floats, so matrix 2 starts at element
    // 32, and go up in a single call.
    for (int kind = 0; kind < 5; ++kind) Graphics::GetMatrix(eMatrix(kind), matrices + 16 * kind);
    Shader_Set_Uniform_Matrix_N(shader->m_hMatrices, 5, matrices, 5 * 16);

    float ambient[4];
    for (int i = 0; i < 4; ++i) ambient[i] = g_LightAmbient[i];
    Shader_Set_Uniform_FA(shader->m_hAmbientColour, 4, ambient);

    float direction[4 * kLights] = {}, colour[4 * kLights] = {}, posRange[4 * kLights] = {};
    for (int l = 0; l < kLights; ++l) {
        // Bit l of the flags switches light l. A light that is off keeps its place in the arrays
        // but gets a zero colour: flags of 5 leave only lights 0 and 2 with colour, light 2 using
        // elements 8 to 11.
        const float on = (g_LightFlags & 1 << l) != 0 ? 1.0f : 0.0f;
        for (int i = 0; i < 4; ++i) {
            direction[4 * l + i] = g_LightPos[l][i];
            colour[4 * l + i] = g_LightColour[l][i] * on;
            // Direction and position both come from g_LightPos; only the fourth component differs,
            // carrying the light's range here.
            posRange[4 * l + i] = i < 3 ? g_LightPos[l][i] : g_LightRange[l];
        }
    }
    Shader_Set_Uniform_FA(shader->m_hLightsDirection, 4 * kLights, direction);
    Shader_Set_Uniform_FA(shader->m_hLightsColour, 4 * kLights, colour);
    Shader_Set_Uniform_FA(shader->m_hLightsPosRange, 4 * kLights, posRange);

    const double lighting[4] = {g_LightingEnable ? 1.0 : 0.0};
    Shader_Set_Uniform_I(shader->m_hLightingEnabled, 1, lighting);
}

// Flushes only when the applied shader really changes. With A active and B pending from
// Shader_Set, requesting B flushes at once, while requesting A just drops the pending switch.
void ShaderRequest(Shader* shader)
{
    if (shader != g_NextActiveUserShader) {
        g_ShaderDirty = shader != g_ActiveUserShader;
        g_NextActiveUserShader = shader;
        if (shader == g_ActiveUserShader) return;
    } else if (!g_ShaderDirty) {
        return;
    }
    FlushShader();
}

void ShaderReset()
{
    // Draws the batch even when built-in shading is already applied and ShaderRequest returns
    // without flushing.
    Graphics::Flush();
    ShaderRequest(nullptr);
}
