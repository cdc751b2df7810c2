// Option globals, the options chunk and the platform keys of "options.ini".
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Option/Option_Main.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Base/IniFile.h"
#include "Files/Graphics/Graphics_Window.h"
#include "macos/Mac_Stubs.h"
#include "macos/Mac_Window.h"

// These start values are repeated one by one in Option_Init, which puts them back before a new
// load, so a default changed here has to be changed there as well.
bool option_fullscreen = false;
bool option_interpolate = false;
bool g_UseNewAudio = false;
bool option_noborder = false;
bool option_showcursor = true;
int32_t option_scale = 100;
bool option_sizeable = false;
bool option_stayontop = false;
uint32_t option_windowcolor = 0xffffff;
bool option_nobuttons = false;
bool option_freeze = false;
int32_t option_sync_vertex = 0;
bool option_screenkey = true;
bool option_helpkey = true;
bool option_quitkey = true;
bool option_savekey = true;
bool option_screenshotkey = true;
bool option_closeesc = true;
int32_t option_priority = 0;
bool option_use_front_touch = false;
bool option_use_rear_touch = false;
bool option_showprogress = true;
bool option_scaleprogress = true;
bool option_loadtransparent = false;
int32_t option_loadalpha = 255;
// Points at data inside the loaded file image and is not an allocation of its own, so Option_Init
// and Option_Quit never free it.
uint8_t* option_WADloadimage = nullptr;
bool option_writeerrors = false;
bool option_variableerrors = false;
bool option_CreationEventOrder = false;
bool option_disablesandbox = false;
bool g_Collision_Compatibility_Mode = false;

// Two parallel arrays of option_constant_number entries: the name at index i belongs to the value
// at index i. The arrays and their strings are allocated in LoadConstants and released in
// FreeConstants; with no constants both are null.
char** option_constant_names = nullptr;
char** option_constant_values = nullptr;
int32_t option_constant_number = 0;

// Filled from the constants "VersionMajor" and "VersionMinor". Option_Init does not reset them, so
// an options chunk without these names leaves the earlier numbers standing.
int32_t g_GameVersionMajor = 0;
int32_t g_GameVersionMinor = 0;

IniFile* g_pGameINI = nullptr;
int32_t g_MajorVersion = 1;
int32_t g_MinorVersion = 0;
int32_t g_BuildVersion = 0;
char* g_pCopyright = nullptr;
// Indexed in the order of kOrientKeys in Platform_Setup: landscape, landscape flipped, portrait,
// portrait flipped.
bool g_Orientations[4] = {true, true, true, true};

namespace {

// Option constants are at most this many; a larger count is a damaged chunk.
constexpr uint32_t kMaxOptionConstants = 1u << 16;

// Pointers and count are reset after the release, so Option_Init, LoadConstants and Option_Quit
// can each call this in any order without freeing a string twice.
void FreeConstants()
{
    for (int i = 0; i < option_constant_number; ++i) {
        ZTFree(option_constant_names[i]);
        ZTFree(option_constant_values[i]);
    }
    ZTFree(option_constant_names);
    ZTFree(option_constant_values);
    option_constant_names = nullptr;
    option_constant_values = nullptr;
    option_constant_number = 0;
}

// Null text and text that does not start with a number both give 0, and anything after the leading
// digits is ignored. The value is parsed as 64 bits and then cut to 32, so "4294967295" in base 10
// becomes -1.
int32_t ParseInt(const char* text, int base)
{
    return text != nullptr ? static_cast<int32_t>(std::strtoll(text, nullptr, base)) : 0;
}

// The constant pairs: count pairs of {name, value} string offsets at byte
// `from` of the chunk. The "@@" keys are applied and not kept.
bool LoadConstants(const CWadChunk& chunk, size_t from, uint32_t count)
{
    // The count comes from the file, so it is capped and checked against the chunk, at 8 bytes a
    // pair, before it drives a loop or an allocation.
    if (count > kMaxOptionConstants || !chunk.HasRecords(from, count, 8)) return false;
    struct Pair {
        const char* name;
        const char* value;
    };
    int kept = 0;
    // Pair i starts 8 * i bytes after `from`: with from = 64, pair 2 has its name offset at byte
    // 80 and its value offset at byte 84. False when either offset or either text cannot be read.
    auto pairAt = [&](uint32_t i, Pair& out) {
        uint32_t name = 0, value = 0;
        return chunk.U32(from + 8 * i, name) && chunk.U32(from + 8 * i + 4, value) && chunk.Text(name, out.name) &&
               chunk.Text(value, out.value);
    };
    // The first pass reads every pair, applies the "@@" keys and counts the rest. Damage found
    // here returns before the old constants are touched, though "@@" keys met earlier in the pass
    // stay applied.
    for (uint32_t i = 0; i < count; ++i) {
        Pair p{};
        if (!pairAt(i, p)) return false;
        const char* name = p.name != nullptr ? p.name : "";
        if (std::strcmp(name, "@@SleepMargin") == 0) {
            g_SleepMargin = ParseInt(p.value, 10);
        } else if (std::strcmp(name, "@@DrawColour") == 0) {
            // Decimal, 0x hexadecimal or octal with a leading zero.
            Draw_Color = static_cast<uint32_t>(p.value != nullptr ? std::strtoll(p.value, nullptr, 0) : 0);
            g_InitialDrawColor = Draw_Color;
        } else {
            ++kept;
        }
    }
    // The old constants go only once the whole new table has proved readable. When nothing is
    // kept, the arrays stay null and the count 0.
    FreeConstants();
    if (kept == 0) return true;
    // Sized by the first pass, so the second must skip exactly the same names: of 5 pairs with one
    // "@@SleepMargin", 4 slots are allocated and 4 filled. A new "@@" key has to be added to both
    // passes, or its entry would be written past the end.
    option_constant_names = static_cast<char**>(ZTAlloc(sizeof(char*) * static_cast<size_t>(kept)));
    option_constant_values = static_cast<char**>(ZTAlloc(sizeof(char*) * static_cast<size_t>(kept)));
    for (uint32_t i = 0; i < count; ++i) {
        Pair p{};
        // The result needs no check, because the first pass has already read this same pair
        // successfully.
        pairAt(i, p);
        const char* name = p.name != nullptr ? p.name : "";
        if (std::strcmp(name, "@@SleepMargin") == 0 || std::strcmp(name, "@@DrawColour") == 0) continue;
        option_constant_names[option_constant_number] = ZTStrDup(name);
        option_constant_values[option_constant_number] = ZTStrDup(p.value != nullptr ? p.value : "");
        // Raised after each stored pair, so the count covers only filled slots, which is what
        // FreeConstants relies on.
        ++option_constant_number;
        // The version constants are copied out as numbers and also remain in the arrays.
        if (std::strcmp(name, "VersionMajor") == 0) g_GameVersionMajor = ParseInt(p.value, 10);
        if (std::strcmp(name, "VersionMinor") == 0) g_GameVersionMinor = ParseInt(p.value, 10);
    }
    return true;
}

// "True", "False", else the integer value is not 0.
bool ReadIniBool(IniFile* ini, const char* key, bool current)
{
    // A missing key keeps the current value. The comparison is case-sensitive: "true" matches
    // neither word, goes to strtol, yields 0 and so reads as false.
    const char* value = ini->ReadString("Mac", key, nullptr);
    if (value == nullptr) return current;
    if (std::strcmp(value, "True") == 0) return true;
    if (std::strcmp(value, "False") == 0) return false;
    return std::strtol(value, nullptr, 10) != 0;
}

}  // namespace

// Has to run before Option_Load, which does not set every option: the layout with one word per
// option leaves sandbox, collision compatibility and copy-on-write as they are here, and files of
// version 4 or lower leave the creation event order.
void Option_Init()
{
    option_fullscreen = false;
    option_interpolate = false;
    g_UseNewAudio = false;
    option_noborder = false;
    option_showcursor = true;
    option_scale = 100;
    option_sizeable = false;
    option_stayontop = false;
    option_windowcolor = 0xffffff;
    option_nobuttons = false;
    option_freeze = false;
    option_sync_vertex = 0;
    option_screenkey = option_helpkey = option_quitkey = option_savekey = option_screenshotkey = option_closeesc =
        true;
    option_priority = 0;
    option_use_front_touch = option_use_rear_touch = false;
    option_showprogress = option_scaleprogress = true;
    option_loadtransparent = false;
    option_loadalpha = 255;
    option_WADloadimage = nullptr;
    option_writeerrors = option_aborterrors = option_variableerrors = false;
    option_CreationEventOrder = false;
    option_disablesandbox = false;
    g_Collision_Compatibility_Mode = false;
    g_fCopyOnWriteEnabled = true;
    FreeConstants();
}

void Option_Quit() { FreeConstants(); }

// The sign of the first word selects the layout. Negative, such as 0x80000000, means 16 words with
// the switches packed as bits, and the second word must be version 2; otherwise there are 36 words
// with one option in each. Both end with the number of constants, whose pairs follow directly.
bool Option_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    int32_t first = 0;
    if (!chunk.Fits() || !chunk.I32(0, first)) return false;
    int32_t version = 0;
    if (first < 0 && (!chunk.I32(4, version) || version != 2)) return false;
    uint32_t w[36] = {};
    const size_t words = first < 0 ? 16 : 36;
    if (!chunk.HasRecords(0, words, 4)) {
        rel_csol->Output("Options chunk is too short (%u bytes)\n", length);
        return false;
    }
    // Reads cannot fail here, since HasRecords has covered all the words.
    for (size_t i = 0; i < words; ++i) chunk.U32(4 * i, w[i]);

    uint32_t loadImage = 0;
    uint32_t constants = 0;
    size_t constantsAt = 0;
    if (first < 0) {
        // The third word supplies bits 0 to 31 and the fourth bits 32 to 63.
        const uint64_t flags = w[2] | (static_cast<uint64_t>(w[3]) << 32);
        auto bit = [flags](int n) { return ((flags >> n) & 1) != 0; };
        // Running in a window overrules the fullscreen setting of the file, in both layouts.
        option_fullscreen = bit(0) && !g_fInAWindow;
        option_interpolate = bit(1);
        g_UseNewAudio = bit(2);
        option_noborder = bit(3);
        option_showcursor = bit(4);
        option_sizeable = bit(5);
        option_stayontop = bit(6);
        option_nobuttons = bit(8);
        option_screenkey = bit(9);
        option_helpkey = bit(10);
        option_quitkey = bit(11);
        option_savekey = bit(12);
        option_screenshotkey = bit(13);
        option_closeesc = bit(14);
        option_freeze = bit(15);
        option_showprogress = bit(16);
        option_loadtransparent = bit(17);
        option_scaleprogress = bit(18);
        option_writeerrors = bit(20);
        option_aborterrors = bit(21);
        option_variableerrors = bit(22);
        if (g_wadVersion > 4) option_CreationEventOrder = bit(23);
        option_use_front_touch = bit(24);
        option_use_rear_touch = bit(25);
        g_Collision_Compatibility_Mode = bit(27);
        option_disablesandbox = bit(28);
        g_fCopyOnWriteEnabled = bit(29);
        option_scale = static_cast<int32_t>(w[4]);
        option_windowcolor = w[5];
        option_sync_vertex = static_cast<int32_t>(w[9]);
        option_priority = static_cast<int32_t>(w[10]);
        loadImage = w[13];
        option_loadalpha = w[14] != 0 ? 1 : 0;
        constants = w[15];
        // Just past the 16 words of 4 bytes; the other layout gives 36 * 4 = 144.
        constantsAt = 64;
    } else {
        // Here the word that selected the layout is itself the fullscreen option.
        option_fullscreen = w[0] != 0 && !g_fInAWindow;
        option_interpolate = w[1] != 0;
        g_UseNewAudio = w[2] != 0;
        option_noborder = w[3] != 0;
        option_showcursor = w[4] != 0;
        option_scale = static_cast<int32_t>(w[5]);
        option_sizeable = w[6] != 0;
        option_stayontop = w[7] != 0;
        option_windowcolor = w[8];
        option_nobuttons = w[13] != 0;
        option_sync_vertex = static_cast<int32_t>(w[14]);
        option_screenkey = w[15] != 0;
        option_helpkey = w[16] != 0;
        option_quitkey = w[17] != 0;
        option_savekey = w[18] != 0;
        option_screenshotkey = w[19] != 0;
        option_closeesc = w[20] != 0;
        option_priority = static_cast<int32_t>(w[21]);
        option_freeze = w[22] != 0;
        option_showprogress = w[23] != 0;
        loadImage = w[26];
        option_loadtransparent = w[27] != 0;
        option_loadalpha = w[28] != 0 ? 1 : 0;
        option_scaleprogress = w[29] != 0;
        option_writeerrors = w[31] != 0;
        option_aborterrors = w[32] != 0;
        option_variableerrors = w[33] != 0;
        if (g_wadVersion > 4) option_CreationEventOrder = w[34] != 0;
        option_use_front_touch = option_use_rear_touch = false;
        constants = w[35];
        constantsAt = 144;
    }
    GR_Window_Set_Color(option_windowcolor);
    // Offset 0 means no image. An offset outside the file also gives null, and the load carries on
    // without it.
    option_WADloadimage = loadImage != 0 && chunk.ImageHas(loadImage, 1, 1) ? chunk.ImageAt(loadImage) : nullptr;
    // By now the options above are already applied, so a false result does not mean the globals
    // are unchanged.
    if (!LoadConstants(chunk, constantsAt, constants)) {
        rel_csol->Output("Options chunk: the option constants do not fit the file\n");
        return false;
    }
    return true;
}

// Looks through every section, not just "Mac". The caller must pass a non-null ini, which
// Platform_Setup checks first.
void Platform_SetupM(IniFile* ini)
{
    for (IniFile::Section* s = ini->FirstSection(); s != nullptr; s = s->m_pNext) {
        const char* file = ini->ReadString(s->m_pName, "PreGraphicsInitFile", nullptr);
        if (file == nullptr) continue;
        const char* arg = ini->ReadString(s->m_pName, "PreGraphicsInitArg", "");
        // The value lists candidate files; each must be a plain name of a
        // library in the bundle or beside the program.
        DLL_CallInitFunctionMulti(file, "PreGraphicsInitialisation", arg);
    }
}

void Platform_Setup(IniFile* ini)
{
    if (ini == nullptr) return;
    Platform_SetupM(ini);
    if (const char* name = ini->ReadString("Mac", "DisplayName", nullptr)) PropagateGameName(name);
    if (const char* copyright = ini->ReadString("Mac", "Copyright", nullptr)) {
        // The previous text is released first, so setup can run again; the copy keeps g_pCopyright
        // independent of the ini's lifetime.
        ZTFree(g_pCopyright);
        g_pCopyright = ZTStrDup(copyright);
        PropagateCopyright(copyright);
    }
    // The current number is passed as the fallback, so a missing key changes nothing.
    g_MajorVersion = ini->ReadInt("Mac", "MajorVersion", g_MajorVersion);
    g_MinorVersion = ini->ReadInt("Mac", "MinorVersion", g_MinorVersion);
    g_BuildVersion = ini->ReadInt("Mac", "BuildVersion", g_BuildVersion);

    static const char* const kOrientKeys[4] = {"OrientLandscape", "OrientLandscapeFlipped", "OrientPortrait",
                                               "OrientPortraitFlipped"};
    for (int i = 0; i < 4; ++i) g_Orientations[i] = ReadIniBool(ini, kOrientKeys[i], g_Orientations[i]);
    // The argument order differs from the array: both unflipped orientations come first, then both
    // flipped ones, hence 0, 2, 1, 3.
    RestrictOrientation(g_Orientations[0], g_Orientations[2], g_Orientations[1], g_Orientations[3]);

    // These keys can only switch debugging and tracing on; 0 or a missing key leaves the present
    // state.
    if (ini->ReadInt("Mac", "Debug", 0) != 0) {
        DebugMode = true;
        SetDebugMode(1);
        GraphicsPerf::ms_DisplayFlags = ePerf_TimingBar;
        g_bPhysicsDebugDraw = true;
        CPhysicsWorld::SetDebugMode();
    }
    if (ini->ReadInt("Mac", "Trace", 0) != 0) g_fTrace = true;
}

// Copies one value from source into target, creating the section and key there if needed. Nothing
// happens when either file is null or source lacks the key, so target keeps its own value.
void OverwriteGameINIKey(IniFile* target, IniFile* source, const char* section, const char* key)
{
    if (target == nullptr || source == nullptr) return;
    IniFile::Key* from = source->GetKey(section, key);
    if (from == nullptr) return;
    IniFile::Section* s = target->GetSection(section);
    if (s == nullptr) {
        // The new section becomes the head of the list, with the old head as its next and no keys
        // yet.
        s = new IniFile::Section{target->m_pSections, nullptr, ZTStrDup(section)};
        target->m_pSections = s;
    }
    IniFile::Key* to = target->GetKey(section, key);
    if (to == nullptr) {
        // Starts with a null value, which the common path below fills for new and existing keys
        // alike.
        to = new IniFile::Key{s->m_pKeys, ZTStrDup(key), nullptr};
        s->m_pKeys = to;
    }
    ZTFree(to->m_pValue);
    to->m_pValue = ZTStrDup(from->m_pValue);
}

void OverwriteGameINI() {}

// Scale relative to 30 frames per second, never above 1. With a target of 60, a measured 58 gives
// 60 / 58 = 1.03, under 1.2, so the target counts: 30 / 60 = 0.5. A measured 40 gives 1.5, so the
// measured rate counts: 30 / 40 = 0.75.
float Speed_Factor()
{
    const double target = Runner_TargetFrameRate();
    const double measured = Fps;
    // Also keeps a measured rate of 0 out of the divisions below.
    if (target <= 30.0 || measured <= 30.0) return 1.0f;
    if (target / measured < 1.2) return static_cast<float>(30.0 / target);
    return static_cast<float>(30.0 / measured);
}
