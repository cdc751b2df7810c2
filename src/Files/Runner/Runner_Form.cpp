// The game data image: chunk walk, header, pre-read and full load, the small
// chunks read here and the debug data. Every byte of the image came from
// outside: each offset, count and text goes through CWadChunk or
// ZTImageReader before use, and reference patching writes only inside "CODE".
#include "Files/Runner/Runner_Form.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/TagManager.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Language/Language_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/IO/IO_Main.h"
#include "Files/Time/Timing.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_Paths.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "sequences/Sequence_Load.h"
#include "Files/Shader/EffectsManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern int g_nInstanceVariables;

// --- image and code tables (the code-entry unit reads these)
uint8_t* g_pWADBaseAddress = nullptr;
uint8_t* g_pWADEndAddress = nullptr;
int32_t g_GameFileSize = 0;
char* g_pGameFileName = nullptr;
char* g_pFirstGameName = nullptr;
bool g_fZTC = false;
bool g_fCompiledToVM = false;
int32_t g_nZTCode = 0;
uint32_t* g_ppZTCode = nullptr;

// --- header
uint8_t* g_pZTHeader = nullptr;
bool g_DebugBuild = false;
int32_t g_wadVersion = 0;
bool g_subFunctionsOption = false;
bool g_isVarnel = false;
char* g_pGameConfigName = nullptr;
char* g_pGameProjectName = nullptr;
char* g_pGameDisplayName = nullptr;
int32_t Game_Id = 0;
uint8_t Game_GUID[16] = {};
int32_t g_IDE_Version = 3;
bool g_SteamWorkshop = false;
int64_t g_FunctionClassifications = -1;
uint32_t g_SteamAppID = 0;
uint32_t g_DebuggerServerPort = 6502;
int32_t g_InitialScreenSizeX = 800;
int32_t g_InitialScreenSizeY = 480;
uint32_t g_InitialScreenFlags = 2;
int32_t g_ApplicationWidth = 800;
int32_t g_ApplicationHeight = 480;
uint32_t g_MD5CRC = 0;
uint8_t g_MD5[16] = {};
int64_t g_WadDateTime = 0;
float g_WadGameSpeed = 60.0f;

int32_t g_nStrings = 0;
const uint32_t* g_pStringOffsets = nullptr;
int32_t* g_pGameEndScripts = nullptr;
int32_t g_numGameEndScripts = 0;
const char** g_ppFeatures = nullptr;
int32_t g_numFeatures = 0;
uint8_t* g_pTPAGChunk = nullptr;
uint32_t g_TPAGLength = 0;
uint8_t* g_pVARIChunk = nullptr;
int32_t g_VARIWords = 0;

uint8_t* g_pDEBUGBaseAddress = nullptr;
uint8_t* g_pDebugFile = nullptr;
int32_t g_DebugFileSize = 0;
const char** g_ppDebugScript = nullptr;
int32_t g_DebugScriptCount = 0;
const char** g_ppDebugInstNames = nullptr;
int32_t g_DebugInstNameCount = 0;

namespace {

// Tables read from outside hold at most this many entries; more is a damaged file.
constexpr uint32_t kMaxTableEntries = 1u << 24;

// Debug tables: code index -> record index -> record offset into the debug image.
const uint32_t* s_pDebugCodeToRecord = nullptr;
uint32_t s_debugCodeCount = 0;
const uint32_t* s_pDebugRecordOffsets = nullptr;
uint32_t s_debugRecordCount = 0;

// Set when a name of the file cannot be bound: the program then ends with status 1.
bool s_bindingFailed = false;

// Where "CODE" lies in the image: reference patching writes nowhere else.
size_t s_codeStart = 0;
size_t s_codeEnd = 0;

// A page entry that the texture chunk rewrote: where its texture field lies
// in the image and the chunk index it held before.
struct RewrittenPage {
    uint32_t offset;
    uint16_t index;
};
std::vector<RewrittenPage> s_rewrittenPages;
// This image's texture chunk has been read: a second one is damage.
bool s_textureChunkRead = false;

constexpr uint32_t Tag(const char (&t)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24);
}

uint32_t LE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Printable form of a tag for messages (bytes outside 32-126 become '?').
struct TagText {
    char text[5];
    explicit TagText(uint32_t tag)
    {
        for (int i = 0; i < 4; ++i) {
            const char c = static_cast<char>(tag >> (8 * i));
            text[i] = c >= 32 && c < 127 ? c : '?';
        }
        text[4] = '\0';
    }
};

struct Chunk {
    uint32_t tag;
    uint8_t* data;
    uint32_t length;
};

// Walks the chunks from byte 8 while the offset is inside the image. Every
// chunk header and length must fit; a misaligned or overlong chunk stops the
// walk with a message and false.
template <typename Visit> bool WalkChunks(uint8_t* image, uint32_t length, Visit&& visit)
{
    if (image == nullptr || length <= 8) return true;
    size_t offset = 8;
    while (offset < length) {
        if ((offset & 3) != 0) {
            rel_csol->Output("Error on load\nChunk at %zu is not aligned to 4 bytes\n", offset);
            return false;
        }
        if (length - offset < 8) {
            rel_csol->Output("Error on load\nChunk header at %zu runs past the end of the file\n", offset);
            return false;
        }
        const uint32_t tag = LE32(image + offset);
        const uint32_t size = LE32(image + offset + 4);
        if (size > length - offset - 8) {
            rel_csol->Output("Error on load\nChunk %s at %zu (%u bytes) runs past the end of the file\n",
                             TagText(tag).text, offset, size);
            return false;
        }
        if (!visit(Chunk{tag, image + offset + 8, size})) return false;
        offset += 8 + static_cast<size_t>(size);
    }
    return true;
}

// "FORM" in either byte order.
bool IsGameData(const uint8_t* image, uint32_t length)
{
    if (image != nullptr && length >= 8 && (LE32(image) == Tag("FORM") || LE32(image) == Tag("MROF"))) return true;
    rel_csol->Output("Error on load\nThe game data does not begin with FORM\n");
    return false;
}

void SetImage(uint8_t* image, uint32_t length)
{
    VM_ForgetTranslations();
    g_pWADBaseAddress = image;
    g_GameFileSize = image != nullptr ? static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX)) : 0;
    g_pWADEndAddress = image != nullptr ? image + g_GameFileSize : nullptr;
    s_codeStart = s_codeEnd = 0;
    s_rewrittenPages.clear();
    s_textureChunkRead = false;
    WalkChunks(image, static_cast<uint32_t>(g_GameFileSize), [image](const Chunk& c) {
        if (c.tag == Tag("CODE")) {
            s_codeStart = static_cast<size_t>(c.data - image);
            s_codeEnd = s_codeStart + c.length;
        }
        return true;
    });
}

char* CopyText(const char* text) { return text != nullptr ? ZTStrDup(text) : nullptr; }

void ReplaceText(char*& target, const char* text)
{
    ZTFree(target);
    target = CopyText(text);
}

// Ends the program after a fatal load error (names the
// registry cannot bind); tests replace the end routine.
[[noreturn]] void EndProgram(int status)
{
    if (g_pZTEndProgram != nullptr) g_pZTEndProgram(status);
    std::exit(status);
}

// Fields read by both readers of the header. `full` is the full load's
// reader, which also checks the version and reads the digest and times.
bool ReadHeader(const CWadChunk& chunk, bool full)
{
    auto word = [&chunk](size_t i, uint32_t fallback) {
        uint32_t v = fallback;
        chunk.U32(4 * i, v);
        return v;
    };
    uint32_t w0 = 0;
    if (!chunk.Fits() || !chunk.U32(0, w0)) {
        rel_csol->Output("Error on load\nThe header chunk does not fit the file\n");
        return false;
    }
    const int version = static_cast<int>((w0 >> 8) & 0xFF);
    if (version <= 5) {
        rel_csol->Output("Error on load\nUnsupported game data version %d\n", version);
        return false;
    }
    g_wadVersion = version;
    g_pZTHeader = const_cast<uint8_t*>(chunk.ImageAt(static_cast<uint32_t>(chunk.Start())));
    Game_Id = static_cast<int32_t>(word(5, 0));
    if (version >= 8) {
        g_InitialScreenSizeX = static_cast<int32_t>(word(15, 800));
        g_InitialScreenSizeY = static_cast<int32_t>(word(16, 480));
        g_InitialScreenFlags = word(17, 2);
        if (g_fInAWindow) g_InitialScreenFlags &= ~1u;
    }
    if (full) return true;

    g_DebugBuild = (w0 & 1) != 0;
    const char* config = nullptr;
    const char* project = nullptr;
    if (!chunk.Text(word(2, 0), config) || !chunk.Text(word(10, 0), project)) {
        rel_csol->Output("Error on load\nA header text lies outside the file\n");
        return false;
    }
    ReplaceText(g_pGameConfigName, config != nullptr ? config : "Default");
    ReplaceText(g_pGameProjectName, project);
    const uint32_t flags = g_InitialScreenFlags;
    if ((flags & 0x600) == 0x600) g_IDE_Version = 4;
    else if (flags & 0x200) g_IDE_Version = 1;
    else if (flags & 0x400) g_IDE_Version = 2;
    else if (flags & 0x800) g_IDE_Version = 3;
    if (flags & 0x1000) g_SteamWorkshop = true;
    if (version >= 10 && (g_IDE_Version == 2 || g_IDE_Version == 3)) {
        const char* display = nullptr;
        if (!chunk.Text(word(25, 0), display)) {
            rel_csol->Output("Error on load\nThe display name lies outside the file\n");
            return false;
        }
        if (display != nullptr) ReplaceText(g_pGameDisplayName, display);
    }
    g_FunctionClassifications =
        version >= 12 ? static_cast<int64_t>(word(28, 0) | (static_cast<uint64_t>(word(29, 0)) << 32)) : -1;
    if (version >= 13) g_SteamAppID = word(30, 0);
    if (version >= 14) g_DebuggerServerPort = word(31, 6502);
    g_ApplicationWidth = g_InitialScreenSizeX;
    g_ApplicationHeight = g_InitialScreenSizeY;
    return true;
}

void PrintTime(const char* label, time_t t)
{
    struct tm fields {};
    if (gmtime_r(&t, &fields) == nullptr) return;
    rel_csol->Output("%s - %d/%d/%d %d:%d:%d\n", label, fields.tm_mday, fields.tm_mon, fields.tm_year,
                     fields.tm_hour, fields.tm_min, fields.tm_sec);
}

// Size of an instruction's inline operand by its first type (bits 16-19).
int OperandSize(uint32_t instruction)
{
    return (instruction & 0x40000000u) != 0 ? ParamSize(static_cast<int>(instruction >> 16)) : 0;
}

// Why a chain of uses could not be patched.
enum class ChainFault { None, Outside, TooLong, Revisits };

// The code words the current chain has visited, stamped with the chain's
// number so that the next chain starts clean without clearing anything.
class ChainVisits {
public:
    void NextChain() { ++m_chain; }
    // False when the current chain has been at the word before.
    bool Visit(size_t word)
    {
        if (m_stamps.empty()) m_stamps.assign((s_codeEnd - s_codeStart) / 4, 0);
        uint32_t& stamp = m_stamps[word];
        if (stamp == m_chain) return false;
        stamp = m_chain;
        return true;
    }

private:
    std::vector<uint32_t> m_stamps;
    uint32_t m_chain = 0;
};

// Follows a reference chain of count uses from file offset first: each use's
// word (at use + wordDelta) must lie inside "CODE", and a chain takes no more
// steps than the code has words and never comes back to a word, so a damaged
// chain ends at once. patch gets the word and gives the distance to the next use.
template <typename Patch>
ChainFault PatchChain(uint32_t first, uint32_t count, size_t wordDelta, ChainVisits& visits, Patch&& patch)
{
    if (count > (s_codeEnd - s_codeStart) / 4) return ChainFault::TooLong;
    visits.NextChain();
    int64_t at = first;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t word = at + static_cast<int64_t>(wordDelta);
        if (at < static_cast<int64_t>(s_codeStart) || word < static_cast<int64_t>(s_codeStart) ||
            word + 4 > static_cast<int64_t>(s_codeEnd))
            return ChainFault::Outside;
        if (!visits.Visit(static_cast<size_t>(word - static_cast<int64_t>(s_codeStart)) / 4))
            return ChainFault::Revisits;
        at += patch(g_pWADBaseAddress + word);
    }
    return ChainFault::None;
}

// "Error on load" naming the variable or function whose chain is damaged.
bool ChainFailed(const char* what, const char* name, ChainFault fault)
{
    static const char* const kWhy[] = {"", "has a use outside the code", "has more uses than the code has words",
                                       "has a chain of uses that comes back to a word"};
    rel_csol->Output("Error on load\n%s %s %s\n", what, name, kWhy[static_cast<int>(fault)]);
    return false;
}

// A later texture chunk of the image replaces the earlier one whole: the
// earlier pages leave the table, and the page entries and texture groups it
// rewrote take back the chunk indices they held.
void DropTextureChunk()
{
    for (const RewrittenPage& page : s_rewrittenPages) {
        uint8_t* p = g_pWADBaseAddress + page.offset;
        p[0] = static_cast<uint8_t>(page.index);
        p[1] = static_cast<uint8_t>(page.index >> 8);
    }
    s_rewrittenPages.clear();
    for (int32_t i = 0; i < g_NumTextureGroupInfo; ++i) {
        TextureGroupInfo& g = g_TextureGroupInfo[i];
        for (int32_t t = 0; t < g.fileTextureCount; ++t) {
            const TextureTableEntry* e = GR_Texture_Get_NoLoad(g.textures[t]);
            if (e != nullptr && e->chunkIndex >= 0 && e->chunkIndex < g_NumZTTextures &&
                g_ZTTextures[e->chunkIndex] == g.textures[t])
                g.textures[t] = e->chunkIndex;
        }
    }
    for (int32_t i = 0; i < g_NumZTTextures; ++i) {
        TextureTableEntry* e = GR_Texture_Get_NoLoad(g_ZTTextures[i]);
        if (e == nullptr || e->chunkIndex != i) continue;
        // No longer a page of a chunk, so freeing it takes the entry out of use.
        e->chunkIndex = -1;
        GR_Texture_Free(g_ZTTextures[i]);
    }
}

bool Fail(const char* what, uint32_t length)
{
    rel_csol->Output("Error on load\nThe %s chunk (%u bytes) does not fit the file\n", what, length);
    return false;
}

// Reads a chunk of {count, count words} into an owned array of its values.
bool ReadWordList(uint8_t* data, uint32_t length, uint8_t* base, const char* what, int32_t*& out, int32_t& count)
{
    const CWadChunk chunk(data, length, base);
    uint32_t n = 0;
    if (!chunk.Fits() || !chunk.U32(0, n) || n > kMaxTableEntries || !chunk.HasRecords(4, n, 4))
        return Fail(what, length);
    ZTFree(out);
    out = n > 0 ? static_cast<int32_t*>(ZTAlloc(sizeof(int32_t) * n)) : nullptr;
    for (uint32_t i = 0; i < n; ++i) chunk.I32(4 + 4 * i, out[i]);
    count = static_cast<int32_t>(n);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CWadChunk

CWadChunk::CWadChunk(const uint8_t* chunk, uint32_t length, const uint8_t* base)
    : m_pBase(g_pWADBaseAddress), m_imageSize(static_cast<size_t>(std::max(g_GameFileSize, 0))), m_start(0),
      m_length(length), m_fits(false)
{
    if (base == nullptr || base != g_pWADBaseAddress || chunk == nullptr || chunk < base) return;
    const size_t start = static_cast<size_t>(chunk - base);
    if (start > m_imageSize || length > m_imageSize - start) return;
    m_start = start;
    m_fits = true;
}

bool CWadChunk::U32(size_t byteOffset, uint32_t& out) const
{
    if (!m_fits || byteOffset > m_length || m_length - byteOffset < 4) return false;
    out = LE32(m_pBase + m_start + byteOffset);
    return true;
}

bool CWadChunk::I32(size_t byteOffset, int32_t& out) const
{
    uint32_t v = 0;
    if (!U32(byteOffset, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool CWadChunk::HasRecords(size_t byteOffset, uint64_t count, uint64_t size) const
{
    if (!m_fits || byteOffset > m_length || count > kMaxTableEntries || size > kMaxTableEntries) return false;
    return count * size <= m_length - byteOffset;
}

bool CWadChunk::Text(uint32_t fileOffset, const char*& out) const
{
    out = nullptr;
    if (fileOffset == 0) return true;
    if (!m_fits || fileOffset >= m_imageSize) return false;
    if (std::memchr(m_pBase + fileOffset, 0, m_imageSize - fileOffset) == nullptr) return false;
    out = reinterpret_cast<const char*>(m_pBase + fileOffset);
    return true;
}

bool CWadChunk::ImageHas(uint64_t fileOffset, uint64_t count, uint64_t size) const
{
    if (m_pBase == nullptr || fileOffset > m_imageSize || count > kMaxTableEntries || size > kMaxTableEntries)
        return false;
    return count * size <= m_imageSize - fileOffset;
}

uint8_t* CWadChunk::ImageAt(uint32_t fileOffset) const
{
    return fileOffset <= m_imageSize ? const_cast<uint8_t*>(m_pBase) + fileOffset : nullptr;
}

ZTImageReader Runner_ImageReader()
{
    return ZTImageReader(g_pWADBaseAddress, static_cast<size_t>(std::max(g_GameFileSize, 0)));
}

bool MemoryInWad(const void* p)
{
    const uint8_t* q = static_cast<const uint8_t*>(p);
    return g_pWADBaseAddress != nullptr && q >= g_pWADBaseAddress && q <= g_pWADEndAddress;
}

bool IsFeatureEnabled(const char* name)
{
    if (name == nullptr) return false;
    for (int i = 0; i < g_numFeatures; ++i)
        if (g_ppFeatures[i] != nullptr && std::strcmp(g_ppFeatures[i], name) == 0) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Chunk readers

bool Header_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    if (!ReadHeader(chunk, true)) return false;
    auto word = [&chunk](size_t i) {
        uint32_t v = 0;
        chunk.U32(4 * i, v);
        return v;
    };
    Room_Set_maxid(static_cast<int>(word(3)));
    Room_Set_maxtileid(static_cast<int>(word(4)));
    for (int i = 0; i < 16; ++i) Game_GUID[i] = static_cast<uint8_t>(word(6 + i / 4) >> (8 * (i % 4)));

    g_MD5CRC = word(18);
    for (int i = 0; i < 16; ++i) g_MD5[i] = static_cast<uint8_t>(word(19 + i / 4) >> (8 * (i % 4)));
    rel_csol->Output("crc=%08lx md5=%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n",
                     static_cast<unsigned long>(g_MD5CRC), g_MD5[0], g_MD5[1], g_MD5[2], g_MD5[3], g_MD5[4],
                     g_MD5[5], g_MD5[6], g_MD5[7], g_MD5[8], g_MD5[9], g_MD5[10], g_MD5[11], g_MD5[12], g_MD5[13],
                     g_MD5[14], g_MD5[15]);
    g_WadDateTime = static_cast<int64_t>(word(23) | (static_cast<uint64_t>(word(24)) << 32));
    const time_t written = static_cast<time_t>(g_WadDateTime);
    const time_t now = std::time(nullptr);
    PrintTime("written", written);
    PrintTime("now    ", now);
    time_t diff = 0;
    if (!__builtin_sub_overflow(now, written, &diff)) PrintTime("diff   ", diff);

    Room_LoadOrder(data, length, g_wadVersion);

    if (g_wadVersion >= 14 && g_isVarnel) {
        const uint64_t rooms = word(32);
        const uint64_t speedWord = 32 + rooms + 11;
        uint32_t bits = 0;
        if (rooms <= kMaxTableEntries && chunk.U32(4 * speedWord, bits)) {
            float speed = 0.0f;
            std::memcpy(&speed, &bits, sizeof bits);
            g_WadGameSpeed = static_cast<float>(Timing_UsableFrameRate(speed));
            g_GameTimer.SetFrameRate(g_WadGameSpeed);
        }
    }
    return true;
}

bool VARI_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    if (!chunk.Fits()) return Fail("VARI", length);
    if (length < 32) {
        Code_Variable_Init(0, 0, 0);
        return true;
    }
    const bool newFormat = g_subFunctionsOption;
    int32_t globals = 0, instances = 0, locals = 0;
    size_t at = 0;
    const size_t entrySize = newFormat ? 20 : 12;
    if (newFormat) {
        chunk.I32(0, globals);
        chunk.I32(4, instances);
        chunk.I32(8, locals);
        if (instances == 0) instances = 2;
        at = 12;
    }
    // The counts size the registry's tables: every global has an entry here,
    // and a function has at most 65535 locals, so larger counts are damage.
    const int entries = static_cast<int>((static_cast<uint64_t>(length) + 7) / 20);
    globals = std::clamp(globals, 0, entries);
    locals = std::clamp(locals, 0, 0xFFFF);
    g_nLocalVariables = locals;
    Code_Variable_Init(globals, entries, locals);

    // The variable operand keeps its top 5 bits; the old low bits hold the
    // signed distance to the next use.
    const int distanceBits = newFormat ? 28 : 29;
    ChainVisits visits;
    // A bytecode game's globals are the records of the global kind; records
    // without a kind may each be one.
    constexpr int32_t kGlobalKind = -5;
    std::vector<int32_t> globalIds;
    for (; chunk.HasRecords(at, 1, entrySize); at += entrySize) {
        uint32_t nameOffset = 0, refs = 0, first = 0;
        int32_t kind = 0, id = 0;
        chunk.U32(at, nameOffset);
        if (nameOffset == 0) break;
        if (newFormat) {
            chunk.I32(at + 4, kind);
            chunk.I32(at + 8, id);
        }
        chunk.U32(at + entrySize - 8, refs);
        chunk.U32(at + entrySize - 4, first);
        const char* name = nullptr;
        if (!chunk.Text(nameOffset, name)) return Fail("VARI", length);
        const int index = Code_Variable_Find_Set(name, id == -6 ? id : kind, id);
        if (index < 0) {
            s_bindingFailed = true;
            ZTError("Error on load\nUnable to find variable %s\n", name);
            return false;
        }
        if (!newFormat || kind == kGlobalKind) globalIds.push_back(index);
        const ChainFault fault = PatchChain(first, refs, 4, visits, [&](uint8_t* operand) {
            const uint32_t old = LE32(operand);
            PutLE32(operand, (old & 0xF8000000u) | (static_cast<uint32_t>(index) & 0x07FFFFFFu));
            const uint32_t low = old & ((1u << distanceBits) - 1);
            return static_cast<int64_t>(static_cast<int32_t>(low << (32 - distanceBits)) >> (32 - distanceBits));
        });
        if (fault != ChainFault::None) return ChainFailed("Variable", name, fault);
    }
    if (g_pLLVMVars == nullptr) Variable_Global_SetIds(globalIds.data(), int(globalIds.size()));
    return true;
}

bool FUNC_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    if (!chunk.Fits()) return Fail("FUNC", length);
    const bool newFormat = g_subFunctionsOption;
    uint32_t count = length / 12;
    size_t at = 0;
    if (newFormat) {
        if (!chunk.U32(0, count) || !chunk.HasRecords(4, count, 12)) return Fail("FUNC", length);
        at = 4;
    }
    ChainVisits visits;
    for (uint32_t i = 0; i < count; ++i, at += 12) {
        uint32_t nameOffset = 0, refs = 0, first = 0;
        chunk.U32(at, nameOffset);
        chunk.U32(at + 4, refs);
        chunk.U32(at + 8, first);
        const char* name = nullptr;
        if (!chunk.Text(nameOffset, name)) return Fail("FUNC", length);
        int id = -1;
        if (name == nullptr || !Code_Function_Find(name, &id)) {
            s_bindingFailed = true;
            ZTError("Error on load\nUnable to find function %s\n", name != nullptr ? name : "");
            return false;
        }
        // The new layout names the operand word, the old one the instruction before it.
        const ChainFault fault = PatchChain(first, refs, newFormat ? 0 : 4, visits, [id](uint8_t* operand) {
            const int32_t distance = static_cast<int32_t>(LE32(operand));
            PutLE32(operand, static_cast<uint32_t>(id));
            return static_cast<int64_t>(distance);
        });
        if (fault != ChainFault::None) return ChainFailed("Function", name, fault);
    }
    if (newFormat && at < length) {
        const ZTImageReader image = Runner_ImageReader();
        if (Code_Variable_Read_Local_Names(data + at, image.Image(), image.Size()) == nullptr) return false;
    }
    return true;
}

bool Code_Patch(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    if (!chunk.Fits() || !chunk.U32(0, count) || !chunk.HasRecords(4, count, 4)) return Fail("CODE", length);
    // The newer layout is used as it stands.
    if (g_subFunctionsOption) return true;

    static const uint8_t kOpcodes[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                         20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0, codeLength = 0;
        chunk.U32(4 + 4 * i, record);
        if (!chunk.ImageHas(record, 1, 8) || record < s_codeStart || uint64_t{record} + 8 > s_codeEnd)
            return Fail("CODE", length);
        codeLength = LE32(g_pWADBaseAddress + record + 4);
        const size_t start = record + 8;
        if (codeLength > s_codeEnd - start) return Fail("CODE", length);
        for (size_t pc = 0; pc + 4 <= codeLength;) {
            uint8_t* p = g_pWADBaseAddress + start + pc;
            const uint32_t old = LE32(p);
            const uint32_t opcode = kOpcodes[(old >> 24) & 0x1F];
            uint32_t now = (old & ~0x1F000000u) | (opcode << 24);
            if (opcode == 21) now = (now & ~0x0000FF00u) | ((((old >> 24) - 16) & 0xFF) << 8);
            PutLE32(p, now);
            pc += 4 + static_cast<size_t>(OperandSize(old));
        }
    }
    return true;
}

bool GLOB_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    return ReadWordList(data, length, base, "GLOB", g_pGlobalScripts, g_numGlobalScripts);
}

bool HVEN_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    return ReadWordList(data, length, base, "HVEN", g_pGameEndScripts, g_numGameEndScripts);
}

bool FEAT_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    uint32_t n = 0;
    if (!chunk.Fits() || !chunk.U32(0, n) || !chunk.HasRecords(4, n, 4)) return Fail("FEAT", length);
    ZTFree(g_ppFeatures);
    g_ppFeatures = nullptr;
    g_numFeatures = 0;
    if (n == 0) return true;
    const char** features = static_cast<const char**>(ZTAlloc(sizeof(char*) * n));
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t offset = 0;
        chunk.U32(4 + 4 * i, offset);
        if (!chunk.Text(offset, features[i])) {
            ZTFree(features);
            return Fail("FEAT", length);
        }
    }
    g_ppFeatures = features;
    g_numFeatures = static_cast<int32_t>(n);
    return true;
}

bool Texture_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    uint32_t n = 0;
    if (!chunk.Fits() || !chunk.U32(0, n) || !chunk.HasRecords(4, n, 4)) return Fail("TXTR", length);
    // Seven words a record: flags, mip levels, data length, width, height,
    // page of its group, data offset (0: the page lies in an external file).
    // Every record is checked before the first texture is made.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        chunk.U32(4 + 4 * i, entry);
        if (!chunk.ImageHas(entry, 7, 4)) return Fail("TXTR", length);
        const uint8_t* e = g_pWADBaseAddress + entry;
        if (LE32(e + 24) != 0 && !chunk.ImageHas(LE32(e + 24), LE32(e + 8), 1)) return Fail("TXTR", length);
    }
    if (s_textureChunkRead) DropTextureChunk();
    s_textureChunkRead = true;
    MemoryManager::Free(g_ZTTextures);
    g_ZTTextures = n > 0 ? static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * n, __FILE__, __LINE__, true))
                         : nullptr;
    g_NumZTTextures = static_cast<int32_t>(n);
    auto side = [](uint32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v); };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        chunk.U32(4 + 4 * i, entry);
        const uint8_t* e = g_pWADBaseAddress + entry;
        const uint32_t mips = LE32(e + 4), dataLength = LE32(e + 8), dataOffset = LE32(e + 24);
        const int id = GR_Texture_Create(dataOffset != 0 ? g_pWADBaseAddress + dataOffset : nullptr, dataLength,
                                         false, (LE32(e) & 1) != 0);
        g_ZTTextures[i] = id;
        TextureTableEntry* t = GR_Texture_Get_NoLoad(id);
        t->chunkIndex = static_cast<int32_t>(i);
        t->groupPage = static_cast<int32_t>(LE32(e + 20));
        t->mipLevels = mips;
        if (t->texture == nullptr) {
            t->width = t->textureWidth = side(LE32(e + 12));
            t->height = t->textureHeight = side(LE32(e + 16) & 0xFFFF);
            t->invWidth = t->width > 0 ? 1.0f / t->width : 1.0f;
            t->invHeight = t->height > 0 ? 1.0f / t->height : 1.0f;
        } else if (mips != 0) {
            t->texture->m_Flags |= TEX_FLAG_WANT_MIPS;
            t->texture->m_MipCount = static_cast<int32_t>(mips);
        }
    }
    // Page entries name their texture by chunk index; they take the texture id.
    const CWadChunk pages(g_pTPAGChunk, g_TPAGLength, base);
    uint32_t pageCount = 0;
    if (g_pTPAGChunk != nullptr && pages.Fits() && pages.U32(0, pageCount) && pages.HasRecords(4, pageCount, 4)) {
        for (uint32_t i = 0; i < pageCount; ++i) {
            uint32_t entry = 0;
            pages.U32(4 + 4 * i, entry);
            // Only entries inside the page chunk are rewritten (64-bit: an offset near 2^32 must not wrap).
            if (entry < pages.Start() || uint64_t{entry} + 22 > uint64_t{pages.Start()} + pages.Length()) continue;
            uint8_t* p = g_pWADBaseAddress + entry + 20;
            const uint16_t index = static_cast<uint16_t>(p[0] | (p[1] << 8));
            if (index >= n) {
                rel_csol->Output("what!!!!\n");
                continue;
            }
            s_rewrittenPages.push_back({entry + 20, index});
            p[0] = static_cast<uint8_t>(g_ZTTextures[index]);
            p[1] = static_cast<uint8_t>(g_ZTTextures[index] >> 8);
        }
    }
    TextureGroupInfo_RemapIndices();
    TextureGroupInfo_UpdateTextureGroupIDs();
    return true;
}

// ---------------------------------------------------------------------------
// Debug data

namespace {

// Drops the debug image and every table read from it.
void FreeDebugInfo()
{
    ZTFree(g_pDebugFile);
    g_pDebugFile = g_pDEBUGBaseAddress = nullptr;
    g_DebugFileSize = 0;
    ZTFree(g_ppDebugScript);
    ZTFree(g_ppDebugInstNames);
    g_ppDebugScript = g_ppDebugInstNames = nullptr;
    g_DebugScriptCount = g_DebugInstNameCount = 0;
    s_pDebugCodeToRecord = s_pDebugRecordOffsets = nullptr;
    s_debugCodeCount = s_debugRecordCount = 0;
}

}  // namespace

bool LoadDebugInfo(const uint8_t* image, uint32_t size)
{
    if (image == nullptr || size < 8 || static_cast<uint64_t>(LE32(image + 4)) + 8 != size) return false;
    FreeDebugInfo();

    g_pDebugFile = static_cast<uint8_t*>(ZTAlloc(size));
    std::memcpy(g_pDebugFile, image, size);
    g_pDEBUGBaseAddress = g_pDebugFile;
    g_DebugFileSize = static_cast<int32_t>(size);
    const ZTImageReader debug(g_pDebugFile, size);

    // Text tables of offsets into the debug image: {count, count offsets}.
    auto readTexts = [&](size_t at, size_t chunkLength, const char**& out, int32_t& count) {
        uint32_t n = 0;
        if (chunkLength < 4 || !debug.U32(at, n) || n > kMaxTableEntries || uint64_t{n} * 4 + 4 > chunkLength)
            return false;
        // A second chunk of the same kind replaces the first.
        ZTFree(out);
        out = n > 0 ? static_cast<const char**>(ZTAlloc(sizeof(char*) * n)) : nullptr;
        count = 0;
        if (n > 0 && out == nullptr) return false;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t offset = 0;
            debug.U32(at + 4 + 4 * i, offset);
            out[i] = offset != 0 ? debug.Text(offset) : nullptr;
        }
        count = static_cast<int32_t>(n);
        return true;
    };

    bool ok = WalkChunks(g_pDebugFile, size, [&](const Chunk& c) {
        const size_t at = static_cast<size_t>(c.data - g_pDebugFile);
        rel_csol->Output("Process Chunk: %s   %d\n", TagText(c.tag).text, static_cast<int>(c.length));
        if (c.tag == Tag("DBGI")) {
            uint32_t a = 0, b = 0;
            if (!debug.U32(at, a) || a > kMaxTableEntries || uint64_t{a} * 4 + 8 > c.length) return false;
            if (!debug.U32(at + 4 + 4 * static_cast<size_t>(a), b) || b > kMaxTableEntries ||
                (uint64_t{a} + b) * 4 + 8 > c.length)
                return false;
            s_debugCodeCount = a;
            s_pDebugCodeToRecord = reinterpret_cast<const uint32_t*>(g_pDebugFile + at + 4);
            s_debugRecordCount = b;
            s_pDebugRecordOffsets = reinterpret_cast<const uint32_t*>(g_pDebugFile + at + 8 + 4 * static_cast<size_t>(a));
        } else if (c.tag == Tag("INST")) {
            return readTexts(at, c.length, g_ppDebugInstNames, g_DebugInstNameCount);
        } else if (c.tag == Tag("SCPT")) {
            // Each entry names a record whose first word is the offset of the source text.
            if (!readTexts(at, c.length, g_ppDebugScript, g_DebugScriptCount)) return false;
            for (int32_t i = 0; i < g_DebugScriptCount; ++i) {
                uint32_t record = 0, text = 0;
                debug.U32(at + 4 + 4 * static_cast<size_t>(i), record);
                g_ppDebugScript[i] = record != 0 && debug.U32(record, text) && text != 0 ? debug.Text(text) : nullptr;
            }
            return true;
        }
        return true;
    });
    if (!ok) rel_csol->Output("The debug data is damaged; its tables are not used\n");
    if (!ok) {
        s_pDebugCodeToRecord = s_pDebugRecordOffsets = nullptr;
        s_debugCodeCount = s_debugRecordCount = 0;
    }
    return ok;
}

const uint32_t* GetDebugInfo(int codeIndex)
{
    if (s_pDebugCodeToRecord == nullptr || codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= s_debugCodeCount)
        return nullptr;
    const uint32_t record = LE32(reinterpret_cast<const uint8_t*>(s_pDebugCodeToRecord + codeIndex));
    if (record >= s_debugRecordCount) return nullptr;
    const uint32_t offset = LE32(reinterpret_cast<const uint8_t*>(s_pDebugRecordOffsets + record));
    if (offset == 0) return nullptr;
    // The record is {count, count words}; it must lie inside the debug image.
    const ZTImageReader debug(g_pDebugFile, static_cast<size_t>(g_DebugFileSize));
    uint32_t count = 0;
    if ((offset & 3) != 0 || !debug.U32(offset, count) || !debug.Contains(offset + 4, static_cast<uint64_t>(count) * 4))
        return nullptr;
    return reinterpret_cast<const uint32_t*>(g_pDebugFile + offset);
}

// ---------------------------------------------------------------------------
// Pre-read and full load

bool GetResolution(uint8_t* image, uint32_t length)
{
    s_bindingFailed = false;
    if (!IsGameData(image, length)) return false;
    SetImage(image, length);
    // A bytecode game's globals are those its variable chunk names.
    Variable_Global_SetIds(nullptr, 0);
    if (g_pLLVMVars == nullptr) g_nGlobalVariables = 0;
    return WalkChunks(image, length, [&](const Chunk& c) {
        if (c.length == 0) return true;
        if (c.tag == Tag("GEN7") || c.tag == Tag("GEN8") || c.tag == Tag("GENL")) {
            init_csol->Output("Get Header Information\n");
            const CWadChunk chunk(c.data, c.length, image);
            if (!ReadHeader(chunk, false)) return false;
            g_pZTHeader = c.data;
            g_subFunctionsOption = g_wadVersion > 14;
            init_csol->Output("InitHVLFunctions\n");
            uint32_t tool = 0;
            chunk.U32(44, tool);
            g_isVarnel = tool > 1;
            InitHVLFunctions();
        } else if (c.tag == Tag("CODE")) {
            init_csol->Output("Code_Load()\n");
            g_fCompiledToVM = true;
            const CWadChunk chunk(c.data, c.length, image);
            uint32_t n = 0;
            if (!chunk.U32(0, n) || !chunk.HasRecords(4, n, 4)) return Fail("CODE", c.length);
            if (!g_fZTC) {
                g_nZTCode = static_cast<int32_t>(n);
                ZTFree(g_ppZTCode);
                g_ppZTCode = n > 0 ? static_cast<uint32_t*>(ZTAlloc(sizeof(uint32_t) * n)) : nullptr;
                for (uint32_t i = 0; i < n; ++i) chunk.U32(4 + 4 * i, g_ppZTCode[i]);
            }
        } else if (c.tag == Tag("STRG")) {
            init_csol->Output("ID_STRG\n");
            const CWadChunk chunk(c.data, c.length, image);
            uint32_t n = 0;
            if (!chunk.U32(0, n) || !chunk.HasRecords(4, n, 4)) return Fail("STRG", c.length);
            // Bytecode pushes these texts by index: each entry, its length word
            // and its terminated text, must lie inside the file.
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t offset = 0;
                const char* text = nullptr;
                chunk.U32(4 + 4 * static_cast<size_t>(i), offset);
                if (offset == 0 || !chunk.ImageHas(offset, 1, 4) || !chunk.Text(offset + 4, text) || text == nullptr) {
                    rel_csol->Output("Error on load\nString %u of the STRG chunk lies outside the file\n", i);
                    return false;
                }
            }
            g_nStrings = static_cast<int32_t>(n);
            g_pStringOffsets = reinterpret_cast<const uint32_t*>(c.data + 4);
        } else if (c.tag == Tag("VARI")) {
            init_csol->Output("VARI_Load()\n");
            if (!VARI_Load(c.data, c.length, image)) {
                if (s_bindingFailed) EndProgram(1);
                return false;
            }
            g_pVARIChunk = c.data;
            g_VARIWords = static_cast<int32_t>(c.length / 4);
        } else if (c.tag == Tag("EXTN")) {
            if (!Extension_Load(c.data, c.length, image)) return false;
            Extension_PrePrepare();
        }
        return true;
    });
}

namespace {

using ChunkReader = bool (*)(uint8_t* chunk, uint32_t length, uint8_t* base);

bool PassOver(uint8_t*, uint32_t, uint8_t*) { return true; }

bool ScriptChunk(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    return Script_Load(chunk, length, base, static_cast<size_t>(g_GameFileSize));
}

bool EmbeddedImagesChunk(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    const bool ok = EmbeddedImages_Load(chunk, length, base);
    Part_SetupEmbeddedImages();
    return ok;
}

bool AudioGroupChunk(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    return g_UseNewAudio ? AudioGroup_Load(chunk, length, base) : true;
}

// A new-layout options chunk of another version is passed over whole: the
// options keep their defaults and the load goes on.
bool OptionsChunk(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    if (Option_Load(chunk, length, base)) return true;
    const CWadChunk options(chunk, length, base);
    int32_t first = 0, version = 0;
    if (!options.I32(0, first) || first >= 0 || !options.I32(4, version) || version == 2) return false;
    rel_csol->Output("Options chunk of version %d ignored; the options keep their defaults\n", version);
    return true;
}

bool NineSliceChunk(uint8_t*, uint32_t, uint8_t*)
{
    rel_csol->Output("Nine-slice resource type not handled yet\n");
    return true;
}

bool TexturePageChunk(uint8_t* chunk, uint32_t length, uint8_t*)
{
    g_pTPAGChunk = chunk;
    g_TPAGLength = length;
    return true;
}

struct ChunkReaderRow {
    char tag[5];
    ChunkReader reader;
};

// Every chunk the full load knows, with its reader; the variable, string and
// extension chunks were read by the pre-read and are passed over here.
const ChunkReaderRow kChunkReaders[] = {
    {"GEN8", Header_Load},         {"OPTN", OptionsChunk},         {"LANG", CLangMan::Language_Load},
    {"VARI", PassOver},            {"STRG", PassOver},             {"DAFL", PassOver},
    {"EXTN", PassOver},            {"HELP", PassOver},             {"RASP", PassOver},
    {"PSPS", PassOver},            {"STAT", PassOver},             {"FUNC", FUNC_Load},
    {"CODE", Code_Patch},          {"GLOB", GLOB_Load},            {"HVEN", HVEN_Load},
    {"FEAT", FEAT_Load},           {"TPAG", TexturePageChunk},     {"TXTR", Texture_Load},
    {"SCPT", ScriptChunk},         {"OBJT", Object_Load},          {"TMLN", TimeLine_Load},
    {"ROOM", Room_Load},           {"SPRT", Sprite_Load},          {"BGND", Background_Load},
    {"FONT", Font_Load},           {"SHDR", Shader_Load},          {"EMBI", EmbeddedImagesChunk},
    {"TGIN", TextureGroupInfo_Load}, {"FEDS", EffectDefs_Load},    {"AGRP", AudioGroupChunk},
    {"SOND", Audio_Load},          {"AUDO", Audio_WAVs},           {"PATH", Path_Load},
    {"SEQN", Sequence_Load},       {"ACRV", AnimCurve_Load},       {"TAGS", Tags_Load},
    {"NINE", NineSliceChunk},
};

// Hands a chunk to its reader; known is false for a tag outside the table.
bool Dispatch(const Chunk& c, uint8_t* base, bool& known)
{
    for (const ChunkReaderRow& row : kChunkReaders) {
        if (c.tag == Tag(row.tag)) {
            known = true;
            return row.reader(c.data, c.length, base);
        }
    }
    known = false;
    return true;
}

// The global object, the scope chain head and the object container.
void CreateGlobalObject()
{
    const int slots = std::max(g_nGlobalVariables, g_nInstanceVariables);
    g_pGlobal = ZTObjectBase::Alloc(static_cast<unsigned>(std::max(slots, 0)), VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_pGlobal->m_pScope = nullptr;
    g_pScopeHead = g_pGlobal;
    g_pGCObjectContainer = new GCObjectContainer();
    g_pGlobal->Add("ObjectContainer", g_pGCObjectContainer, 0);
    if (g_fGarbageCollection) {
        g_GCGens[GC_NUM_GENERATIONS - 1].AddRoot(g_pGlobal);
        StartGCThread();
    }
    if (g_pSetCompiledVar != nullptr) g_pSetCompiledVar(0, g_pGlobal);
}

}  // namespace

bool LoadGameData(uint8_t* image, uint32_t length)
{
    rel_csol->Output("initialise everything! %p, %u\n", static_cast<void*>(image), length);
    if (image == nullptr || !IsGameData(image, length)) return false;
    s_bindingFailed = false;
    SetImage(image, length);

    Sprite_Init();
    Background_Init();
    Path_Init();
    Script_Init();
    Font_Init();
    TimeLine_Init();
    Object_Init();
    Room_Init();
    Option_Init();
    if (g_isVarnel) Camera_CreateDefault();

    SLLVMVars* vars = g_pLLVMVars;
    if (vars != nullptr) {
        if (g_pGlobal == nullptr && vars->nGlobalVarCount > 0) g_nGlobalVariables = vars->nGlobalVarCount;
        if (vars->nInstanceVarCount > 0) g_nInstanceVariables = vars->nInstanceVarCount;
        Code_Variable_Init(g_nGlobalVariables, g_nInstanceVariables, 0);
        if (!LLVM_BindGlobalVariables(vars)) EndProgram(1);
    }

    for (int i = 0; i < GC_NUM_GENERATIONS; ++i) g_GCGens[i].m_index = i;
    g_NewObjGCgen = GC_NUM_GENERATIONS - 1;
    if (g_pGlobal == nullptr) CreateGlobalObject();

    bool result = true;
    const bool walked = WalkChunks(image, length, [&](const Chunk& c) {
        const TagText tag(c.tag);
        rel_csol->Output("Process Chunk: %s   %u  (%4.2fMB)\n", tag.text, c.length,
                         static_cast<double>(static_cast<float>(c.length) / 1048576.0f));
        if (c.length == 0) return true;
        memLogPushContext(tag.text);
        bool known = true;
        const bool ok = Dispatch(c, image, known);
        memLogPopContext();
        if (!known) {
            rel_csol->Output("unknown Chunk %s:%d\n", tag.text, static_cast<int>(c.tag));
            result = false;
            return true;
        }
        if (!ok && s_bindingFailed) EndProgram(1);
        if (!ok) rel_csol->Output("Error on load\nChunk %s could not be read\n", tag.text);
        return ok;
    });
    if (!walked) result = false;
    // Fonts, sprites and backgrounds come before the page and texture chunks they name.
    if (result && !Font_CheckTextures()) result = false;
    if (result && !Sprite_CheckTextures()) result = false;
    if (result && !Background_CheckTextures()) result = false;
    if (result && g_fCompiledToVM && !g_fZTC && !Code_CheckAllBytecode()) result = false;

    SetupFallbackTexture();
    if (result && vars != nullptr && !LLVM_BindProjectNames(vars)) EndProgram(1);

    g_NewObjGCgen = 0;
    rel_csol->Output("Done LoadGameData\n");
    return result;
}

// ---------------------------------------------------------------------------
// Finding and reading the files

namespace {

// Game data files are refused above this size (the image is held whole).
constexpr long kMaxGameFileSize = 1L << 30;

bool IsFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExeFolder()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    buffer[n] = '\0';
    std::string path(buffer);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A plain relative name: no absolute path, no ".." component.
bool IsContainedName(const char* name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
    std::string n(name);
    std::replace(n.begin(), n.end(), '\\', '/');
    size_t start = 0;
    while (start <= n.size()) {
        size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        if (n.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// The whole of a regular file; anything else (a folder, a pipe, a device) is
// no game file. The file is opened without waiting, so a pipe with no writer
// cannot stall the start-up.
uint8_t* ReadWhole(const std::string& path, uint32_t& length)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    uint8_t* data = nullptr;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxGameFileSize) {
        const size_t size = static_cast<size_t>(st.st_size);
        data = static_cast<uint8_t*>(MemoryManager::Alloc(size + 1, __FILE__, __LINE__, false));
        size_t got = 0;
        while (data != nullptr && got < size) {
            const ssize_t n = ::read(fd, data + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (data != nullptr && got != size) {
            MemoryManager::Free(data);
            data = nullptr;
        }
        length = static_cast<uint32_t>(size);
    }
    ::close(fd);
    return data;
}

// A relative name in the save area ("basic.ios" and "./basic.ios" alike).
std::string SaveAreaPath(const char* name)
{
    return (std::filesystem::path(GetSavePrePend()) / name).lexically_normal().string();
}

// A relative name in the current folder, made absolute: the game's folder,
// its working directory and a relaunch then do not depend on where the
// program was started from.
std::string CurrentFolderPath(const char* name)
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error);
    return (error ? std::filesystem::path(name) : path).lexically_normal().string();
}

// Where the compiled project stands with this game. The project linked into
// the program belongs to the game it was built from, whose code entries are
// names only, each the name of the compiled function at its index. A game
// whose code chunk holds bytecode is another game: it runs that bytecode.
enum class ECodeRoad { Bytecode, Compiled, NoCode, Refused };

struct SCodeRoad {
    ECodeRoad road = ECodeRoad::NoCode;
    std::string why;  // for Refused: what the game lacks
};

SCodeRoad ChooseCodeRoad(uint8_t* image, uint32_t length, const SLLVMVars* project)
{
    // The project's own image needs no telling apart.
    if (project != nullptr && project->pGameData != nullptr) return {ECodeRoad::Compiled, ""};
    uint32_t entries = 0;
    bool bytecode = false;
    int mismatch = -1;
    const char* mismatchName = nullptr;
    WalkChunks(image, length, [&](const Chunk& c) {
        if (c.tag != Tag("CODE") || c.length == 0) return true;
        const CWadChunk chunk(c.data, c.length, image);
        uint32_t n = 0;
        // A damaged table is no compiled game's: the full load reports it.
        if (!chunk.U32(0, n) || !chunk.HasRecords(4, n, 4)) {
            bytecode = true;
            return false;
        }
        entries += n;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t record = 0;
            const char* name = nullptr;
            chunk.U32(4 + 4 * static_cast<size_t>(i), record);
            if (!chunk.ImageHas(record, 2, 4) || !chunk.Text(LE32(chunk.ImageAt(record)), name)) {
                bytecode = true;
                return false;
            }
            // {name, bytecode length, ...} in both record layouts.
            if (LE32(chunk.ImageAt(record) + 4) > 0) bytecode = true;
            if (mismatch >= 0) continue;
            const bool matches = project != nullptr && project->pCompiledFunctions != nullptr &&
                                 static_cast<int64_t>(i) < project->nFunctions && name != nullptr &&
                                 project->pCompiledFunctions[i].pName != nullptr &&
                                 std::strcmp(name, project->pCompiledFunctions[i].pName) == 0;
            if (!matches) {
                mismatch = static_cast<int>(i);
                mismatchName = name;
            }
        }
        return true;
    });
    if (bytecode) return {ECodeRoad::Bytecode, ""};
    const bool linked = project != nullptr && project->nFunctions > 0;
    if (entries == 0) return {linked ? ECodeRoad::Compiled : ECodeRoad::NoCode, ""};
    if (!linked) return {ECodeRoad::Refused, "this program carries no compiled code"};
    if (mismatch < 0) return {ECodeRoad::Compiled, ""};
    const std::string entry = mismatchName != nullptr ? mismatchName : "an unnamed entry";
    return {ECodeRoad::Refused, "the compiled code in this program was built from another game (its code entry " +
                                    std::to_string(mismatch) + " is " + entry + ")"};
}

// The message names the game as it was given and every path tried for it.
[[noreturn]] void GameNotFound(const std::vector<std::string>& places)
{
    std::string message = std::string("Unable to find game!!: ") + (g_pGameName != nullptr ? g_pGameName : "");
    if (!places.empty()) {
        message += "\nLooked for it at:";
        for (const std::string& place : places) message += "\n  " + place;
    }
    ShowMessage(message.c_str());
    EndProgram(1);
}

// Binds the linked compiled project to the game it was built from, lets any
// other game run its own bytecode, and refuses a game that has neither.
void BindCompiledProject(uint8_t* image, uint32_t length, const std::string& path)
{
    const SCodeRoad road = ChooseCodeRoad(image, length, g_pLLVMVars);
    if (road.road == ECodeRoad::Refused) {
        const std::string message = "Unable to run game!!: " + path + "\nIt holds no bytecode, and " + road.why + ".";
        ShowMessage(message.c_str());
        EndProgram(1);
    }
    if (road.road != ECodeRoad::Compiled) {
        if (g_pLLVMVars != nullptr) init_csol->Output("The game runs its own bytecode; the compiled project stays unbound\n");
        MemoryManager::Free(g_pLLVMVars);
        g_pLLVMVars = nullptr;
        return;
    }
    g_fZTC = g_pLLVMVars->nFunctions > 0;
    if (g_fZTC) g_nZTCode = g_pLLVMVars->nFunctions;
    if (g_pLLVMVars->ppStackTraceHead != nullptr) g_ppZTStackTrace = g_pLLVMVars->ppStackTraceHead;
}

uint8_t* s_pReadImage = nullptr;  // the image this unit read (never freed while the game runs)

}  // namespace

std::string Runner_BundleFolder() { return ExeFolder() + "/../Resources"; }

std::string Runner_ExecutableFolder() { return ExeFolder(); }

bool Runner_IsPlainFileName(const char* name)
{
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return false;
    return std::strstr(name, "..") == nullptr && std::strcmp(name, ".") != 0;
}

std::string Runner_FindNativeLibrary(const char* name)
{
    if (!Runner_IsPlainFileName(name)) return std::string();
    for (const std::string& folder : {Runner_BundleFolder(), ExeFolder()}) {
        const std::string path = folder + "/" + name;
        if (IsFile(path)) return path;
    }
    return std::string();
}

std::string Runner_FindGame(const char* name, std::vector<std::string>* places)
{
    if (places != nullptr) places->clear();
    if (name == nullptr || name[0] == '\0') return std::string();
    std::vector<std::string> candidates;
    if (std::filesystem::path(name).is_absolute()) {
        candidates.push_back(std::filesystem::path(name).lexically_normal().string());
    } else {
        if (IsContainedName(name))
            candidates.push_back((std::filesystem::path(Runner_BundleFolder()) / name).lexically_normal().string());
        candidates.push_back(SaveAreaPath(name));
        candidates.push_back(CurrentFolderPath(name));
    }
    for (const std::string& candidate : candidates) {
        if (places != nullptr) places->push_back(candidate);
        if (IsFile(candidate)) return candidate;
    }
    return std::string();
}

bool RunnerLoadGame()
{
    init_csol->Output("RunnerLoadGame: %s\n", g_pGameName != nullptr ? g_pGameName : "");
    // A relaunched game chooses its own road again.
    g_fZTC = false;
    g_fCompiledToVM = false;
    g_nZTCode = 0;
    MemoryManager::Free(g_pLLVMVars);
    g_pLLVMVars = static_cast<SLLVMVars*>(MemoryManager::Alloc(sizeof(SLLVMVars), __FILE__, __LINE__, true));
    InitLLVM(g_pLLVMVars);
    // A record the project left empty means no compiled project is linked.
    if (g_pLLVMVars->pGameData == nullptr && g_pLLVMVars->pVars == nullptr && g_pLLVMVars->nFunctions <= 0 &&
        g_pLLVMVars->pCompiledFunctions == nullptr) {
        MemoryManager::Free(g_pLLVMVars);
        g_pLLVMVars = nullptr;
    }

    uint8_t* image = nullptr;
    uint32_t length = 0;
    std::string path;
    if (g_pLLVMVars != nullptr && g_pLLVMVars->pGameData != nullptr) {
        path = ExeFolder();
        image = const_cast<uint8_t*>(g_pLLVMVars->pGameData);
        length = g_pLLVMVars->nGameDataLength;
    } else {
        if (g_pGameName == nullptr || g_pGameName[0] == '\0') {
            ShowMessage("Unable to find game!!: ");
            EndProgram(1);
        }
        std::vector<std::string> places;
        path = Runner_FindGame(g_pGameName, &places);
        const bool inBundle = !path.empty() && IsContainedName(g_pGameName) && places.size() == 1;
        if (!inBundle) rel_csol->Output("not in bundle\n");
        if (path.empty()) GameNotFound(places);
    }
    init_csol->Output("RunnerLoadGame() - %s\n", path.c_str());
    ReplaceText(g_pGameFileName, path.c_str());
    if (g_pGameName == nullptr || std::strcmp(g_pGameName, path.c_str()) != 0) {
        ZTFree(g_pGameName);
        g_pGameName = ZTStrDup(path.c_str());
        g_InitFilePathBuffer = false;  // the game folder follows the game file
    }
    SetWorkingDirectory();
    init_csol->Output("ZTG Game launching. Game file: %s\n", path.c_str());

    size_t slash = path.rfind('/');
    if (slash == std::string::npos) slash = path.rfind('\\');
    if (slash != std::string::npos) {
        const std::string ini = path.substr(0, slash) + "/options.ini";
        init_csol->Output("Checking if INIFile exists at %s\n", ini.c_str());
        if (IsFile(ini)) {
            init_csol->Output("INIFile %s Exists, loading....\n", ini.c_str());
            delete g_pGameINI;
            g_pGameINI = new IniFile(ini.c_str(), true);
            IO_Setup(g_pGameINI);
            LoadSave::SetUp(g_pGameINI);
            Platform_Setup(g_pGameINI);
        }
    }

    // The debug file sits beside the game file, in the bundle that holds it.
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string debugPath = path.substr(0, dot) + ".ztdebug";
        uint32_t debugLength = 0;
        if (IsFile(debugPath)) {
            uint8_t* debug = ReadWhole(debugPath, debugLength);
            if (debug != nullptr) LoadDebugInfo(debug, debugLength);
            MemoryManager::Free(debug);
        }
    }

    if (image == nullptr) {
        init_csol->Output("Reading File %s\n", path.c_str());
        memLogPushContext("WAD file");
        image = ReadWhole(path, length);
        memLogPopContext();
        if (image != nullptr) {
            init_csol->Output("Loaded File %s(%d)\n", path.c_str(), static_cast<int>(length));
            MemoryManager::Free(s_pReadImage);
            s_pReadImage = image;
        } else {
            rel_csol->Output("FAILED to load File %s\n", path.c_str());
        }
    }
    if (image == nullptr) GameNotFound({path});
    if (!IsGameData(image, length)) {
        SetImage(nullptr, 0);
        return false;
    }
    init_csol->Output("IFF wad found\n");
    SetImage(image, length);
    BindCompiledProject(image, length, path);
    if (g_pFirstGameName == nullptr) g_pFirstGameName = ZTStrDup(g_pGameName);
    return true;
}

bool RunnerLoadWad()
{
    rel_csol->Output("LoadGameData()\n");
    return LoadGameData(g_pWADBaseAddress, static_cast<uint32_t>(g_GameFileSize));
}

void FINALIZE_Runner_Form()
{
    Path_Quit();
    TimeLine_Quit();
    // Loaded tags point into the image.
    FINALIZE_TagManager();
    // The image itself belongs to whoever read it; only the pointer is dropped.
    g_pWADBaseAddress = g_pWADEndAddress = nullptr;
    g_GameFileSize = 0;
    g_pZTHeader = nullptr;
    MemoryManager::Free(g_pLLVMVars);
    g_pLLVMVars = nullptr;
    FreeDebugInfo();
    ZTFree(g_ppFeatures);
    g_ppFeatures = nullptr;
    g_numFeatures = 0;
    ZTFree(g_pGameEndScripts);
    g_pGameEndScripts = nullptr;
    ZTFree(g_pGlobalScripts);
    g_pGlobalScripts = nullptr;
    g_numGlobalScripts = 0;
    g_numGameEndScripts = 0;
    ZTFree(g_ppZTCode);
    g_ppZTCode = nullptr;
    g_nZTCode = 0;
    g_pTPAGChunk = nullptr;
    std::vector<RewrittenPage>().swap(s_rewrittenPages);
    s_textureChunkRead = false;
    g_pVARIChunk = nullptr;
    g_nStrings = 0;
    g_pStringOffsets = nullptr;
}
