// Start-up and shut-down: command line, one-time initialisation, the two
// start-up passes, game preparation, the ordered shut-down and relaunch.
#include "Files/Run/Run_Main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Metro.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Time.h"
#include "Files/Function/TagManager.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Files/IO/Function_Gamepad.h"
#include "Files/IO/IO_Gestures.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ValueCell.h"
#include "Files/Language/Language_Main.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Platform/RomDisk.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Particle/Function_Particle.h"
#include "Files/Physics/Function_Physics.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Score.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/IO/IO_Main.h"
#include "Files/Networking/Networking.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Function_Sound.h"
#include "Files/Script/Script_Main.h"
#include "sequences/Sequence_Load.h"
#include "sequences/Sequence_Manager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Mac/Support_FileM.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Time/Time_Source.h"
#include "Files/Time/Timing.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "macos/Mac_Panels.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "macos/Mac_Runner.h"
#include "macos/Mac_Window.h"

// Takes the runner from its command line to its shut-down or the next game. ProcessCommandLine
// turns tokens into the global flags below, and Init and InitHVLFunctions set up units and
// register functions. BeginToEnd works in two passes told apart by g_bGetResolution: the first
// reads the game's header and makes the window, the second brings up graphics and loads and starts
// the game through DoTheWork and PrepareGame. A failed step is remembered in s_startUpStopped,
// which keeps the second pass from running. Quit tears things down in a fixed order, and RunGame
// turns a requested game into relaunch arguments.
char g_CmdBuffer[CMD_BUFFER_SIZE];
// Holds ZTStrDup copies of the tokens in the order read. GetNextCmd appends and ProcessCommandLine
// does not clear the list, so a second pass adds its tokens after the first one's.
char* g_pArgV[CMD_MAX_ARGS];
// Stays at or below CMD_MAX_ARGS; tokens beyond that are still parsed as options but not listed.
int32_t g_nArgC = 0;

// This and the other char* option strings are set through Replace, which frees the old value: they
// may hold only null or a string from ZTStrDup.
char* g_pGameName = nullptr;
char* g_pCommandLine = nullptr;
// The game to go back to after this one. RunGame hands it on with "-exit" when another game is
// executed first.
char* g_pExitGameName = nullptr;
// The game to start next. Once it is set, the main loop requests ROOM_ABORTGAME at the end of the
// step.
char* g_pExecuteGameName = nullptr;
// Tells the caller that RunGame has filled g_pCommandLine and the relaunch arguments.
bool g_ReStart = false;

// True until the first pass of BeginToEnd has made the window.
bool g_bGetResolution = true;
// Starts set, as the data-structure registration binds the checking
// handlers; changed only through SetDebugMode, which re-binds them with it.
int32_t g_DebugMode = 1;
// Set only by "-debug", unlike g_DebugMode, which is 1 from the start.
bool DebugMode = false;

bool ExtDisabled = false;
bool g_fTrace = false;
bool g_fUseBytecode = true;
bool g_fNoAudio = false;
bool g_fInAWindow = false;
bool g_fHeadless = false;
bool g_fRecordInput = false;
bool g_fPlaybackInput = false;
char* g_pRecordFileName = nullptr;
char* g_pPlaybackFileName = nullptr;
char* g_pProfileDumpFile = nullptr;
int32_t g_ProfileDumpInterval = 0;
int32_t g_SleepMargin = 10;
bool g_SteamFlag = false;
bool g_SteamRestart = true;
bool g_DebugNetworkOutput = false;
bool g_RunTest = false;
bool g_bPhysicsDebugDraw = false;
char* g_pDirArg = nullptr;
char* g_pMinidumpDir = nullptr;
char* g_pDebugPath = nullptr;

namespace {

// The command line's relaunch text is at most this long.
constexpr size_t kMaxCommandLine = 4096;

void Replace(char*& target, const char* text)
{
    // The old string goes before the new one is copied, so text must not point into target.
    ZTFree(target);
    target = text != nullptr ? ZTStrDup(text) : nullptr;
}

// Output file names are copies of this unit's own (the defaults are null).
void ReplaceFileName(const char*& target, const char* text)
{
    static char* s_owned[2] = {nullptr, nullptr};
    // The address of the variable picks the slot: the console output name has the first, any other
    // variable the second. A third file name would need a slot of its own.
    char*& owned = &target == &g_ConsoleOutputFileName ? s_owned[0] : s_owned[1];
    // Frees only this unit's earlier copy, not target's value, which may be a default that was not
    // allocated here.
    ZTFree(owned);
    owned = ZTStrDup(text);
    target = owned;
}

// Arguments of the relaunch, kept apart from the command-line text so that
// no character of a game name can become an option.
std::vector<std::string> s_relaunchArgs;

// Set when a start-up step failed: the game is not started, and the program
// ends with a status that tells scripts and shells so.
bool s_startUpStopped = false;

void StopStartUp()
{
    s_startUpStopped = true;
    // A status that is already nonzero is kept, so the more specific code of an earlier failure
    // survives.
    if (g_ZTExitStatus == 0) g_ZTExitStatus = 1;
}

// Runs a start-up or shut-down step; a script exception that escapes it is
// reported by the handler of uncaught exceptions.
template <typename Step> void Guarded(Step&& step)
{
    // An exception ends the rest of the step, but Guarded still returns normally. Only
    // ZTHVLException is caught; any other type passes through.
    try {
        step();
    } catch (const ZTHVLException& e) {
        ZTCatchHVLException(e);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Command line

const char* GetNextCmd(const char* position)
{
    // Emptied first, so a call that finds no token leaves an empty string, which
    // ProcessCommandLine relies on.
    g_CmdBuffer[0] = '\0';
    if (position == nullptr) return position;
    // Read as unsigned, since bytes above 127, as in UTF-8 names, would be negative as signed char
    // and pass for white space.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(position);
    while (*p != 0 && *p < '!') ++p;
    // Only white space was left: the end is returned and nothing is added to g_pArgV.
    if (*p == 0) return reinterpret_cast<const char*>(p);

    size_t n = 0;
    bool quoted = false;
    // Outside quotes, any byte below '!' ends the token: the space, tabs, line ends and other
    // control characters.
    for (; *p != 0 && (quoted || *p >= '!'); ++p) {
        if (*p == '"') {
            // Quotes are dropped and may open in the middle of a token: -game "My Game" gives the
            // tokens -game and My Game, and a"b c"d gives ab cd. There is no escape for a quote
            // itself, and a missing closing quote runs to the end of the text.
            quoted = !quoted;
            continue;
        }
        // Overlong tokens are cut at the buffer's end; the rest is passed over.
        if (n < CMD_BUFFER_SIZE - 2) g_CmdBuffer[n++] = static_cast<char>(*p);
    }
    g_CmdBuffer[n] = '\0';
    // Option names and their arguments both land here, as both are read through this function.
    if (g_nArgC < CMD_MAX_ARGS) g_pArgV[g_nArgC++] = ZTStrDup(g_CmdBuffer);
    return reinterpret_cast<const char*>(p);
}

const char* ProcessCommandLine(const char* text)
{
    // These flags go back to their defaults on each call, even for an empty text. Flags not listed
    // here, such as g_fHeadless or g_SteamFlag, keep what an earlier call set.
    SetDebugMode(1);
    DebugMode = false;
    ExtDisabled = false;
    g_fRecordInput = g_fPlaybackInput = false;
    g_fNoAudio = false;
    g_fInAWindow = false;
    g_fUseBytecode = true;
    GraphicsPerf::ms_DisplayFlags = 0;
    if (text == nullptr || text[0] == '\0') return text;

    const char* p = text;
    bool namedGame = false;
    // Takes the next token whatever it looks like, even one starting with '-'. The result is the
    // shared g_CmdBuffer, so it must be copied or parsed before the next call; at the end of the
    // text it is an empty string.
    auto argument = [&p]() -> const char* {
        p = GetNextCmd(p);
        return g_CmdBuffer;
    };
    while (*p != '\0') {
        const char* before = p;
        p = GetNextCmd(p);
        // No token came out: either only white space was left, which ends the loop, or the token
        // was an empty pair of quotes, which is passed over.
        if (p == before || g_CmdBuffer[0] == '\0') {
            if (*p == '\0') break;
            if (p == before) break;
            continue;
        }
        // A copy, because argument() overwrites g_CmdBuffer. The comparisons are exact and
        // case-sensitive.
        const std::string option(g_CmdBuffer);
        if (option == "-game") {
            Replace(g_pGameName, argument());
            // Affects only a "-debug" that comes later on the same line.
            namedGame = true;
        } else if (option == "-debug") {
            // Only a "-game" before it on this line turns it off: the shell
            // reads the same arguments again after it has named the game,
            // and that pass resets the flags the launch pass set.
            if (!namedGame) {
                DebugMode = true;
                SetDebugMode(1);
                GraphicsPerf::ms_DisplayFlags = ePerf_TimingBar;
                g_bPhysicsDebugDraw = true;
                CPhysicsWorld::SetDebugMode();
            }
        } else if (option == "-trace") {
            g_fTrace = true;
        } else if (option == "-vmtrace") {
            g_fVMDebug = true;
        } else if (option == "-ext") {
            ExtDisabled = true;
        } else if (option == "-noerrors") {
            option_displayerrors = false;
        } else if (option == "-oldexec") {
            g_fUseBytecode = false;
        } else if (option == "-noaudio") {
            g_fNoAudio = true;
        } else if (option == "-inawindow") {
            g_fInAWindow = true;
        } else if (option == "-output") {
            ReplaceFileName(g_ConsoleOutputFileName, argument());
            g_ConsoleOutput = true;
        } else if (option == "-debugoutput") {
            ReplaceFileName(g_DebugConsoleOutputFileName, argument());
            g_DebugConsoleOutput = true;
            // Called after the file name and flag are set, so the switched console finds them in
            // place.
            SwitchInitConsoleToDebug();
        } else if (option == "-outputdebugstring") {
            g_OutputDebugOutput = true;
        } else if (option == "-record") {
            g_fRecordInput = true;
            // The flag is reset on each call but the file name is not: without a new "-record" the
            // old name stays, unused by this flag.
            Replace(g_pRecordFileName, argument());
        } else if (option == "-playback") {
            g_fPlaybackInput = true;
            Replace(g_pPlaybackFileName, argument());
        } else if (option == "-headless") {
            g_fHeadless = true;
            // Headless also suppresses the error window and clears g_fDoGC. None of the three is
            // reset at the top, so they outlast a second pass over the arguments.
            g_fNoErrorWindow = true;
            g_fDoGC = false;
        } else if (option == "-profiledump") {
            // Takes two arguments, the file and then the interval. Replace copies the first before
            // the second overwrites the buffer.
            Replace(g_pProfileDumpFile, argument());
            // strtol gives 0 for a missing or non-numeric argument and stops at the first
            // character that is not a digit, so "30x" gives 30.
            g_ProfileDumpInterval = static_cast<int32_t>(std::strtol(argument(), nullptr, 10));
        } else if (option == "-debugger") {
            g_bStartDebugServer = true;
        } else if (option == "-debuggerwait") {
            // Waiting makes sense only with a server to connect to, so this option implies
            // "-debugger".
            g_bStartDebugServer = true;
            g_bWaitForDebuggerConnect = true;
        } else if (option == "-debuggerping") {
            // Takes the address first and then the port, each from its own token.
            Replace(g_pszDebuggerIP, argument());
            g_DebuggerIPPort = static_cast<int32_t>(std::strtol(argument(), nullptr, 10));
        } else if (option == "-sleepmargin") {
            g_SleepMargin = static_cast<int32_t>(std::strtol(argument(), nullptr, 10));
        } else if (option == "-exit") {
            Replace(g_pExitGameName, argument());
        } else if (option == "-steam") {
            g_SteamFlag = true;
        } else if (option == "-audiodebug") {
            // Added with OR, so the timing bar of an earlier "-debug" stays on.
            GraphicsPerf::ms_DisplayFlags |= ePerf_AudioDebug;
        } else if (option == "-networkdebug") {
            g_DebugNetworkOutput = true;
        } else if (option == "-runTest") {
            g_RunTest = true;
        } else if (option == "-nosteamrestart") {
            g_SteamRestart = false;
        } else if (option == "-dir") {
            Replace(g_pDirArg, argument());
        } else if (option == "-minidumpdir") {
            Replace(g_pMinidumpDir, argument());
        } else if (option == "-ztdebugpath") {
            Replace(g_pDebugPath, argument());
        }
        // Every other token stays in the argument list only.
    }
    return p;
}

// Returns a copy the caller may change. The list is empty until RunGame has prepared a relaunch.
std::vector<std::string> RelaunchArguments() { return s_relaunchArgs; }

void SetDebugMode(int mode)
{
    g_DebugMode = mode;
    // Both registrations see only whether the mode is zero; g_DebugMode keeps the exact value.
    Setup_SetupDataStructureFunctions(mode != 0);
    Setup_VertexBufferFunctions(mode != 0);
}

void MMErrorHandler(const char* text, bool)
{
    // The failing allocation may be a noexcept operator new or a C entry point
    // of a library: the report must not leave by a script exception.
    ZTErrorNoThrow(text);
}

// ---------------------------------------------------------------------------
// Start-up

bool Init()
{
    bool ok = true;
    // The steps run in the order listed, and one that throws a script exception skips those after
    // it.
    Guarded([&] {
        // Installed before the other steps, so that memory errors during them already reach this
        // unit's handler.
        g_MMErrorHandler = MMErrorHandler;
        dbg_csol->Create(L"Debug output window", false);
        RomDisk::Init(g_RomDisk);
        Timing_Init();
        InitFastCRC();
        INITIALIZE_PlatformSpecific();
        INITIALIZE_Support_File();
        INITIALIZE_Graphics_Draw();
        INITIALIZE_Code_Constant();
        INITIALIZE_Graphics_Window();
        INITIALIZE_Particle_Main();
        INITIALIZE_Run_Global();
        INITIALIZE_Variable_BuiltIn();
        INITIALIZE_Path();
        INITIALIZE_Score();
        INITIALIZE_Main();
        CCameraManager::SetupHVLFunctions();
        ProcessMessages();
    });
    return ok;
}

void InitHVLFunctions()
{
    struct Area {
        const char* announce;
        // Room for up to four functions per area. Slots an entry does not fill are null by
        // aggregate initialisation and are skipped in the loop below; a fifth function would need
        // a larger array.
        void (*init[4])();
    };
    static const Area kAreas[] = {
        {"HighScore..", {HighScore_InitLoad}},
        {"Game..", {InitGameFunctions}},
        {"Math..", {InitMathFunctions}},
        {"Graphic..", {InitGraphicFunctions}},
        {"Action..", {InitActionFunctions}},
        {"File..", {InitFileFunctions}},
        {"Resource..", {InitResourceFunctions}},
        {"Interaction..", {InitInteractionFunctions}},
        {"3D..", {Init3DFunctions}},
        {"Particle..", {InitParticlesFunctions}},
        {"Misc..", {InitMiscFunctions}},
        {"Time..", {InitTimeFunctions}},
        {"DS..", {InitDataStructuresFunctions}},
        {"Sound..", {InitSoundFunctions}},
        {"Physics..", {InitPhysicsFunctions}},
        {"Gamepad..", {InitGamepadFunctions}},
        {"Buffers..", {InitBufferFunctions, InitBufferVertexFunctions}},
        {"Networking..", {InitNetworkingFunctions}},
        {"Shaders..", {InitShaderFunctions, InitVertexFormats}},
        {"Zantor..", {InitZantorFunctions, InitMetroFunctions, CLayerManager::InitLayerFunctions}},
        {"Multiplayer..", {Rollback::InitMultiplayerFunctions}},
    };
    // Areas are announced and run in table order, so the last name in the console output shows
    // which area was being registered when something went wrong.
    for (const Area& area : kAreas) {
        init_csol->Output("%s", area.announce);
        for (auto* init : area.init)
            if (init != nullptr) init();
    }
    init_csol->Output("Fini\n");
}

bool InitGraphics()
{
    init_csol->Output("GR_D3D_Init()\n");
    // Without a device the texture steps below are passed over. The size comes from the same
    // globals as the desktop window's.
    if (!GR_D3D_Init(nullptr, g_InitialScreenSizeX, g_InitialScreenSizeY, int(g_InitialScreenFlags))) return false;
    init_csol->Output("Background_InitTextures()\n");
    Background_InitTextures();
    init_csol->Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    return true;
}

void DrawSplash()
{
    // The runner's own splash is drawn only where the shell asks for it; the
    // drawing itself waits for the splash images.
    if (g_fHeadless || !ShouldDisplaySplash()) return;
}

bool PrepareGame()
{
    // One entry per preparation step. The function returns false on failure, and failure is the
    // message shown for it.
    struct Step {
        const char* announce;
        bool (*run)();
        // Null means the step's result is ignored and preparation goes on: a false from
        // Game_Prepare does not stop the start, while a false from Script_Prepare does.
        const char* failure;
    };
    static const Step kSteps[] = {
        {"Audio_Init()\n", [] { Audio_Init(); return true; }, nullptr},
        {"Game_Prepare()\n", Game_Prepare, nullptr},
        {"Script_Prepare() \n", Script_Prepare, "Failed to compile the scripts."},
        {"TimeLine_Prepare() \n", TimeLine_Prepare, "Failed to compile the actions in the time lines."},
        {"Object_Prepare() \n", Object_Prepare, "Failed to compile the actions in the objects."},
        {"Room_Prepare() \n", Room_Prepare, "Failed to compile the actions in the objects."},
        {nullptr, Sequence_Prepare, "Failed to prepare Sequences"},
    };
    for (const Step& step : kSteps) {
        // Announced before it runs; the sequence step has no announcement.
        if (step.announce != nullptr) rel_csol->Output("%s", step.announce);
        if (!step.run() && step.failure != nullptr) {
            ShowMessage(step.failure);
            // The first failure ends preparation, so later steps may count on the ones before them
            // having succeeded.
            return false;
        }
    }
    // Reached only when no step with a failure message has failed.
    Audio_Prepare();
    GR_SaveRenderStates();
    rel_csol->Output("Finished PrepareGame() \n");
    return true;
}

bool DoTheWork()
{
    // Seeds the C library's rand from the clock, which changes once a second; two starts within
    // one second get the same seed.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    InitFastCRC();
    if (!RunnerLoadWad()) {
        init_csol->Output("Failed to load the game\n");
        // BeginToEnd does not look at the return value, so the failure is passed on through the
        // flag and the exit status.
        StopStartUp();
        return false;
    }
    // The header's debugger port is known now.
    Debug_StartFromOptions();
    init_csol->Output("Variable_Global_Init()\n");
    // Comes before PrepareGame and Run_Start, so the global variables are set up by the time game
    // code can run.
    Variable_Global_Init();
    init_csol->Output("PrepareGame()\n");
    if (!PrepareGame()) {
        StopStartUp();
        return false;
    }
    init_csol->Output("Run_Start\n");
    // Last of the start-up steps: the wad is loaded and the preparation steps have passed by now.
    Run_Start();
    Sound_ReportSystemStatus();
    return true;
}

void BeginToEnd()
{
    Guarded([] {
        init_csol->Output("Create Error Form\n");
        // This function is called twice; the check keeps the second pass from making a second
        // manager. Quit ends it through JobManager_End.
        if (g_pJobMan == nullptr) {
            g_pJobMan = new JobManager();
            g_pJobMan->Init();
            g_pJobMan->Start();
        }
        TextureLoadManager_Create();
        bucketsShouldInit = true;

        // First pass: read just enough of the game to know its window size, make the window and
        // return.
        if (g_bGetResolution) {
            s_startUpStopped = false;
            SwitchInitConsoleToDebug();
            init_csol->Output("**********************************************\n");
            init_csol->Output("* Zantor Games Runner v%d.%d(%d)[r%d]\n", 1, 0, 0, 32908);
            init_csol->Output("**********************************************\n");
            CREATE_RVALUE_MUTEX();
            bool read = RunnerLoadGame();
            if (read) {
                init_csol->Output("Get Resolution\n");
                // Runs only when the game file was loaded, as it reads the header from memory at
                // g_pWADBaseAddress.
                read = GetResolution(g_pWADBaseAddress, static_cast<uint32_t>(g_GameFileSize));
            }
            // Without the header, variables and built-ins the game cannot load.
            if (!read) {
                init_csol->Output("Failed to load the game\n");
                StopStartUp();
            }
            init_csol->Output("Create Window\n");
            // The window is made even after a failed read, with whatever size the globals hold;
            // the failure takes effect in the second pass.
            CreateDesktopWindow(g_InitialScreenSizeX, g_InitialScreenSizeY);
            // From here on, a further call takes the second pass.
            g_bGetResolution = false;
            // Leaves only the lambda, as do the other returns in it.
            return;
        }
        // The first pass failed: neither graphics nor the game is started, and the exit status is
        // already nonzero.
        if (s_startUpStopped) return;

        init_csol->Output("Init Graphics\n");
        // Without a graphics device the game still loads and runs its start-up
        // code; drawing is left to the units that own it.
        InitGraphics();
        init_csol->Output("IO Init\n");
        IO_Init();
        init_csol->Output("Process Messages\n");
        ProcessMessages();
        init_csol->Output("Splash!\n");
        DrawSplash();
        init_csol->Output("Start Frame\n");
        // Opens a graphics frame before the particle textures are made and the game's start-up
        // code runs, either of which may use the graphics layer.
        GR_D3D_Start_Frame();
        init_csol->Output("Part Create Textures\n");
        Part_CreateTextures();
        init_csol->Output("Debug Init Remote Interface\n");
        Debug_InitRemoteInterface();
        init_csol->Output("VM Init\n");
        // Has to come before DoTheWork, which prepares the scripts and starts the run.
        VM_Init();
        init_csol->Output("Create Load Form\n");
        init_csol->Output("Do The Work\n");
        DoTheWork();
        // Errors counted while loading are reported once, as a total with the last message: with 3
        // errors the user sees one report, not three.
        if (g_totalSpineErrors > 0)
            ZTError("Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
                    g_totalSpineErrors, g_pLastSpineError != nullptr ? g_pLastSpineError : "");
    });
}

// ---------------------------------------------------------------------------
// Shut-down

void EndOfGame()
{
    Guarded([] {
        IO_Quit();
        // The dump has its place here, since Quit clears the profiler with Profiler_Clean.
        Profiler_Dump();
    });
}

void FinaliseUnits()
{
    // The units are finalised in the order listed, so a new entry's position matters. The object
    // finalisers are left out on purpose: Quit calls them after the last collection.
    static void (*const kFinalisers[])() = {
        FINALIZE_Sequence_Main, FINALIZE_Score,         FINALIZE_Code_Constant,   FINALIZE_Code_Function,
        FINALIZE_Code_Main,     FINALIZE_Code_Variable, FINALIZE_Motion_Grid,     FINALIZE_Room_Main,
        FINALIZE_Instance_Class, FINALIZE_Run_Main,     FINALIZE_Particle_Main,   FINALIZE_Sprite_Class,
        FINALIZE_Sprite_Main,
        FINALIZE_Support_File,  FINALIZE_VertexFormats, FINALIZE_Graphics_Display, FINALIZE_Background,
        FINALIZE_Graphics_Texture, FINALIZE_Graphics_TextureGroup, FINALIZE_Graphics_EmbeddedImage, FINALIZE_Script_Main, FINALIZE_EffectsManager, FINALIZE_Shader_Main, FINALIZE_Variable_Main,  FINALIZE_Font_Main,
        FINALIZE_Graphics_Text, FINALIZE_Function_File, FINALIZE_Timeline_Main,   FINALIZE_Time_Source, FINALIZE_Audio_Sound,
        FINALIZE_TagManager,    FINALIZE_Runner_Form,   FINALIZE_Extension_Main,
    };
    for (auto* finalise : kFinalisers) finalise();
}

void Quit()
{
    // A script exception in one step skips the rest of the shut-down, as the whole sequence is a
    // single guarded step.
    Guarded([] {
        // The workers go first: no job may run on while what it works for is torn down, nor
        // a thread outlive the runner.
        JobManager_End();
        CleanGestures();
        QuitZantorFunctions();
        QuitNetworkingFunctions();
        // Runs while the graphics device still exists: the texture, shader and vertex format
        // finalisers are among these units, and GR_D3D_End comes later.
        FinaliseUnits();
        Option_Quit();
        CLangMan::Clear();
        Profiler_Clean();
        Audio_Quit();
        GR_D3D_End();
        g_CM.Clean();
        FINALIZE_DefaultCameras();
        // The window outlives the graphics device, which was ended just above.
        ztDestroyWindow();
        FINALIZE_PlatformSpecific();
        VM_Quit();
        // Buffers, objects and data structures go before the full collection, so that they no
        // longer hold on to values it could free.
        FreeAllBuffers();
        FreeAllObjects();
        FreeAllDataStructures();
        DoFullGC();
        ResetGC();
        // Instances the collector frees leave their object's lists: the object
        // table goes only after the last collection.
        FINALIZE_Object_Lists();
        FINALIZE_Object_Main();
        CPhysicsFixtureFactory::Finalise();
        CPhysicsJointFactory::Finalise();
        // Nothing is left to release: the free thread must not outlive the tables it works on.
        EndGCThread();
        // Last: no callback a library handed the runner can run any more.
        FINALIZATION_Support_DLL();
    });
}

void RunGame()
{
    // An executed game takes precedence over the exit game. With B to execute and A as the exit
    // game, the relaunch list is -game, B, -exit, A, so B can return to A when it ends.
    if (g_pExecuteGameName != nullptr) {
        // Quoted, so that GetNextCmd reads a name with spaces as a single token.
        std::string line = std::string("-game \"") + g_pExecuteGameName + "\"";
        if (g_pExitGameName != nullptr) line += std::string(" -exit \"") + g_pExitGameName + "\"";
        // Only the text form is cut to the limit; the argument list below keeps the names whole.
        if (line.size() > kMaxCommandLine) line.resize(kMaxCommandLine);
        std::printf("%s\n", line.c_str());
        // Copied into strings of its own, since both names are freed below.
        s_relaunchArgs = {"-game", g_pExecuteGameName};
        if (g_pExitGameName != nullptr) {
            s_relaunchArgs.emplace_back("-exit");
            s_relaunchArgs.emplace_back(g_pExitGameName);
        }
        Replace(g_pCommandLine, line.c_str());
        g_ReStart = true;
        // Both names are cleared once they are copied, so another call does not prepare the same
        // relaunch again.
        Replace(g_pExecuteGameName, nullptr);
        Replace(g_pExitGameName, nullptr);
    } else if (g_pExitGameName != nullptr) {
        option_aborterrors = false;
        // Going back to the exit game passes no "-exit", so the chain ends there unless that game
        // names another.
        std::string line = std::string("-game \"") + g_pExitGameName + "\"";
        if (line.size() > kMaxCommandLine) line.resize(kMaxCommandLine);
        // The text was built in line first, so it stays valid when the exit name is freed below.
        Replace(g_pCommandLine, line.c_str());
        s_relaunchArgs = {"-game", g_pExitGameName};
        g_ReStart = true;
        Replace(g_pExitGameName, nullptr);
    }
}
