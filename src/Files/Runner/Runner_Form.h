// The game data image: the chunk walk, the header, the pre-read of the first
// start-up pass and the full load of the second, the small chunks read here
// (variables, functions, code, global scripts, game-end scripts, features,
// textures) and the separate debug data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SLLVMVars;

// --- the image. It stays in memory for the life of the program; strings and
// records of every unit point into it.
extern uint8_t* g_pWADBaseAddress;
extern uint8_t* g_pWADEndAddress;  // base + image length
extern int32_t g_GameFileSize;     // bytes of the image
extern char* g_pGameFileName;      // path the image was read from
extern char* g_pFirstGameName;     // the first game name ever loaded (kept across relaunches)

// --- header fields and their defaults before any header is read
extern uint8_t* g_pZTHeader;       // header chunk data, null before the pre-read
// Bit 0 of the header's first byte: the debugger is disabled (a release
// build). Debugger tags and the profiler run only while it is clear, and
// debug_mode reads 1 exactly then.
extern bool g_DebugBuild;
extern int32_t g_wadVersion;
extern bool g_subFunctionsOption;  // version above 14: new code, variable and function layouts
extern bool g_isVarnel;            // tool major version above 1: layers, cameras, game timer
extern char* g_pGameConfigName;    // "Default" when the header names none
extern char* g_pGameProjectName;
extern char* g_pGameDisplayName;
extern int32_t Game_Id;
extern uint8_t Game_GUID[16];
extern int32_t g_IDE_Version;       // from window flag bits 9-11; 3 when none is set
extern bool g_SteamWorkshop;
extern int64_t g_FunctionClassifications;
extern uint32_t g_SteamAppID;
extern uint32_t g_DebuggerServerPort;
extern int32_t g_InitialScreenSizeX;
extern int32_t g_InitialScreenSizeY;
extern uint32_t g_InitialScreenFlags;
extern int32_t g_ApplicationWidth;
extern int32_t g_ApplicationHeight;
extern uint32_t g_MD5CRC;
extern uint8_t g_MD5[16];
extern int64_t g_WadDateTime;
extern float g_WadGameSpeed;

// --- tables kept from the chunks read here (pointers into the image)
extern int32_t g_nStrings;         // "STRG": count and the offsets that follow it
extern const uint32_t* g_pStringOffsets;
extern int32_t* g_pGameEndScripts; // "HVEN": code indices, -1 once they have run
extern int32_t g_numGameEndScripts;
extern const char** g_ppFeatures;  // "FEAT"
extern int32_t g_numFeatures;
extern uint8_t* g_pTPAGChunk;      // "TPAG" data, for the texture reader
extern uint32_t g_TPAGLength;
extern uint8_t* g_pVARIChunk;      // "VARI" data and its length in words (pre-read)
extern int32_t g_VARIWords;

// --- debug data (".ztdebug")
extern uint8_t* g_pDEBUGBaseAddress;
extern uint8_t* g_pDebugFile;      // owned copy of the file
extern int32_t g_DebugFileSize;
extern const char** g_ppDebugScript;
extern int32_t g_DebugScriptCount;
extern const char** g_ppDebugInstNames;
extern int32_t g_DebugInstNameCount;

// --- checked reading of outside bytes
class ZTImageReader;

// One chunk of the loaded image. Every read is checked against the chunk, and
// every file offset against the image set up by the walk; a failed read
// answers false and touches nothing outside.
class CWadChunk {
public:
    CWadChunk(const uint8_t* chunk, uint32_t length, const uint8_t* base);

    // The chunk lies inside the loaded image.
    bool Fits() const { return m_fits; }
    uint32_t Length() const { return m_length; }
    size_t Start() const { return m_start; }  // file offset of the chunk data
    // The 32-bit word at byte offset of the chunk.
    bool U32(size_t byteOffset, uint32_t& out) const;
    bool I32(size_t byteOffset, int32_t& out) const;
    // count records of size bytes starting at byte offset lie inside the chunk.
    bool HasRecords(size_t byteOffset, uint64_t count, uint64_t size) const;
    // Text at a file offset: offset 0 gives null (no string) and true; an
    // offset outside the image or a text without terminator gives false.
    bool Text(uint32_t fileOffset, const char*& out) const;
    // A file offset of count records of size bytes inside the image.
    bool ImageHas(uint64_t fileOffset, uint64_t count, uint64_t size) const;
    uint8_t* ImageAt(uint32_t fileOffset) const;

private:
    const uint8_t* m_pBase;
    size_t m_imageSize;
    size_t m_start;
    uint32_t m_length;
    bool m_fits;
};

// The loaded image's checked reader (empty before a walk).
ZTImageReader Runner_ImageReader();

// --- loading
// Finds and reads the game file, "options.ini" and the debug file. A missing
// game ends the program with status 1.
bool RunnerLoadGame();
// The pre-read: header, strings, variables and extensions; registers the built-ins.
bool GetResolution(uint8_t* image, uint32_t length);
// Prints "LoadGameData()\n" and runs the full load over the image in memory.
bool RunnerLoadWad();
// The full load; false for a null image, a chunk outside the table or a
// chunk that does not fit the image.
bool LoadGameData(uint8_t* image, uint32_t length);

// Chunk readers: (chunk data, chunk length, image base). Each checks every
// offset, count and text against the image set up by the walk; a chunk that
// does not fit gives false after a console line.
bool Header_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool VARI_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool FUNC_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Code_Patch(uint8_t* chunk, uint32_t length, uint8_t* base);
bool GLOB_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool HVEN_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool FEAT_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Texture_Load(uint8_t* chunk, uint32_t length, uint8_t* base);

// Takes the debug file (an owned copy is kept); ignored unless its size is
// its second word + 8.
bool LoadDebugInfo(const uint8_t* image, uint32_t size);
// The debug record {u32 count, count words} of a code index, or null.
const uint32_t* GetDebugInfo(int codeIndex);

bool IsFeatureEnabled(const char* name);
// base <= p <= end, both ends inclusive.
bool MemoryInWad(const void* p);

// The bundle's resource folder (beside the executable's folder).
std::string Runner_BundleFolder();
// The folder of the running executable.
std::string Runner_ExecutableFolder();
// A file name with no way out of its folder: not empty, holding no "/", "\"
// or "..".
bool Runner_IsPlainFileName(const char* name);
// A native library named by outside text: its path in the bundle or the
// executable's folder, or empty when the name is not a plain file name or no
// such file is there. Libraries are never loaded from anywhere else.
std::string Runner_FindNativeLibrary(const char* name);
// A game named on the command line or by the shell: an absolute name as it
// stands; a relative one in the bundle's resources (a name with no ".." only),
// then in the save area, then in the current folder. The first path that
// holds a file, or empty; places, when given, receives each path tried.
std::string Runner_FindGame(const char* name, std::vector<std::string>* places = nullptr);

// Drops the image pointer, frees the compiled-project record and the debug data.
void FINALIZE_Runner_Form();
