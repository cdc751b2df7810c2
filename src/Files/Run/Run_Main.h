// The runner's side of start-up and shut-down: the command line, the one-time
// initialisation, the two start-up passes, preparing the loaded game, the
// ordered shut-down and the relaunch of another game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// --- command line
constexpr int CMD_BUFFER_SIZE = 2048;
constexpr int CMD_MAX_ARGS = 100;
extern char g_CmdBuffer[CMD_BUFFER_SIZE];
extern char* g_pArgV[CMD_MAX_ARGS];  // copies of every token read (ZTFree)
extern int32_t g_nArgC;

extern char* g_pGameName;          // game data file to load; may be set before the command line
extern char* g_pCommandLine;       // the command line to run with after a relaunch
extern char* g_pExitGameName;      // "-exit": game to launch when this one ends
extern char* g_pExecuteGameName;   // another game a script asked to execute
extern bool g_ReStart;             // the shell restarts the runner with g_pCommandLine

extern bool g_bGetResolution;      // true until the first start-up pass has run
extern int32_t g_DebugMode;
extern bool DebugMode;             // "-debug" or the "Debug" key of options.ini

// Option flags of the command line.
extern bool ExtDisabled;           // "-ext"
extern bool g_fTrace;              // "-trace": bytecode trace
extern bool g_fUseBytecode;        // cleared by "-oldexec"
extern bool g_fNoAudio;            // "-noaudio"
extern bool g_fInAWindow;          // "-inawindow"
extern bool g_fHeadless;           // "-headless"
extern bool g_fRecordInput;        // "-record"
extern bool g_fPlaybackInput;      // "-playback"
extern char* g_pRecordFileName;
extern char* g_pPlaybackFileName;
extern char* g_pProfileDumpFile;   // "-profiledump" file and interval
extern int32_t g_ProfileDumpInterval;
extern int32_t g_SleepMargin;      // milliseconds; the options chunk may replace it
extern bool g_SteamFlag;           // "-steam"
extern bool g_SteamRestart;        // cleared by "-nosteamrestart"
extern bool g_DebugNetworkOutput;  // "-networkdebug"
extern bool g_RunTest;            // "-runTest"
extern bool g_bPhysicsDebugDraw;
extern char* g_pDirArg;            // "-dir", "-minidumpdir", "-ztdebugpath": stored only
extern char* g_pMinidumpDir;
extern char* g_pDebugPath;

// Reads the options of text (null or empty: only the reset); returns the
// position reached.
const char* ProcessCommandLine(const char* text);
// Copies the next token into g_CmdBuffer and appends a copy to the argument
// list; returns the position after it.
const char* GetNextCmd(const char* position);

// Relaunch line as an argument vector: "-game", name[, "-exit", name]. The
// shell runs the program with these arguments, never through a shell.
std::vector<std::string> RelaunchArguments();

bool Init();
void BeginToEnd();
bool DoTheWork();
bool InitGraphics();
bool PrepareGame();
void DrawSplash();
void InitHVLFunctions();
void EndOfGame();
void Quit();
// The unit finalisers of Quit, in its order: rooms and everything else that
// points into the game image go before the runner form lets the image go.
void FinaliseUnits();
void RunGame();
void SetDebugMode(int mode);
void MMErrorHandler(const char* text, bool fatal);
