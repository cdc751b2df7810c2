// Start-up calls, chunk readers and globals of units that are not built yet.
// Their definitions in Runner_Pending.cpp are plain placeholders; the unit
// that takes one over deletes it from both files.
#pragma once

#include <cstdint>

class IniFile;
class ZTObjectBase;

// --- chunk readers: (chunk data, chunk length, image base)
bool Object_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool TimeLine_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Room_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Sprite_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Background_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Font_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Shader_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool EmbeddedImages_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool TextureGroupInfo_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool EffectDefs_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool AudioGroup_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Audio_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Audio_WAVs(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Path_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Sequence_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool AnimCurve_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Tags_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool Extension_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
void Extension_PrePrepare();
void Part_SetupEmbeddedImages();
// Room order of the header and the highest ids the rooms use.
void Room_LoadOrder(uint8_t* header, uint32_t length, int version);
void Room_Set_maxid(int id);
void Room_Set_maxtileid(int id);

// --- asset tables and preparation
void Sprite_Init();
void Background_Init();
void Path_Init();
void Font_Init();
void TimeLine_Init();
void Room_Init();
void Camera_CreateDefault();  // cleans the camera manager and makes the default camera
bool TimeLine_Prepare();
bool Room_Prepare();
bool Sequence_Prepare();
bool Game_Prepare();
void Path_Quit();
void TimeLine_Quit();

// --- graphics, textures and window
void TextureGroupInfo_RemapIndices();
void TextureGroupInfo_UpdateTextureGroupIDs();
void SetupFallbackTexture();
void GR_Window_Set_Color(uint32_t colour);
bool GR_Window_Create(int width, int height);
void Background_InitTextures();
void Sprite_InitTextures();
void Part_CreateTextures();
void GR_SaveRenderStates();
void GameTimer_SetFrameRate(float fps);
// Microseconds since the runner's clock started.
int64_t Timing_Time();
// Time of day in microseconds when the clock started (0 until the timing unit sets it).
extern int64_t g_TimingStart;
// Sleeps for the given microseconds (at most 3 s); 0 or less returns at once.
void Timing_Sleep(int64_t microseconds, bool precise);
// The game timer's rate in Varnel mode, else the running room's speed; 1 without a room.
double Runner_TargetFrameRate();
extern int32_t Fps;
extern uint32_t g_InitialDrawColor;

// --- shell, input, save area, extensions
void PropagateGameName(const char* name);
void PropagateCopyright(const char* text);
void RestrictOrientation(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
void ProcessMessages();
bool DLL_CallInitFunctionMulti(const char* file, const char* function, const char* argument);
bool Extension_Initialize();

// --- debugger, audio, game start
void Debug_InitRemoteInterface();
void Audio_Init();
void Audio_Prepare();
void Audio_Quit();
void Audio_ReportStatus();
void Run_Start();

// --- start-up and shut-down of units
void RomDisk_Init();
void Timing_Init();
void INITIALIZE_PlatformSpecific();
void INITIALIZE_Graphics_Window();
void INITIALIZE_Particle_Main();
void INITIALIZE_Run_Global();
void INITIALIZE_Path();
void INITIALIZE_Score();
void INITIALIZE_Main();
void CCameraManager_SetupHVLFunctions();
void TextureLoadManager_Init();
void Setup_VertexBufferFunctions(bool checked);
void QuitGestures();
void QuitZantorFunctions();
void QuitNetworkingFunctions();
void FINALIZE_Sequence_Main();
void FINALIZE_Score();
void FINALIZE_Motion_Grid();
void FINALIZE_Room_Main();
void FINALIZE_Run_Main();
void FINALIZE_Object_Class();
void FINALIZE_Particle_Main();
void FINALIZE_Sprite_Class();
void FINALIZE_Sprite_Main();
void FINALIZE_VertexFormats();
void FINALIZE_Background();
void FINALIZE_Font_Main();
void FINALIZE_Graphics_Text();
void FINALIZE_Timeline_Main();
void FINALIZE_PlatformSpecific();
void FINALIZE_Run_Global();
void Profiler_Clean();
void Profiler_Dump();
void GR_Window_Destroy();
void FreeAllBuffers();

// Built-in function areas, in registration order.
void InitHighScoreFunctions();
void InitGameFunctions();
void InitGraphicFunctions();
void InitActionFunctions();
void InitResourceFunctions();
void Init3DFunctions();
void InitParticleFunctions();
void InitTimeFunctions();
void InitSoundFunctions();
void InitPhysicsFunctions();
void InitGamepadFunctions();
void InitBufferFunctions();
void InitVertexBufferFunctions();
void InitNetworkingFunctions();
void InitShaderFunctions();
void InitVertexFormatFunctions();
void InitZantorFunctions();
void InitStoreFunctions();
void InitLayerFunctions();
void InitRollbackFunctions();

// Map unit services called by the shared data-structure code.
void DS_DestroyNestedMap(int id);
void DS_DestroyAllMaps();
void InitDsMapFunctions();
void DS_MapAddGCRefs(void* map, ZTObjectBase* holder);
void DS_MarkAllMaps(unsigned* bits, int numSlots);
int Command_Unzip(const char* archive, const char* destFolder, int nameCount, int nameCapacity, char* names);

// --- neighbours of the input units (shell, debugger, rooms, gestures, gamepads)
class CInstance;
struct ztMatrix;
// The shell's message window.
void ShowMessage(const char* text);
bool DebuggerIsConnected();
void DebuggerRunBackgroundMessageLoop();
void DebuggerStopBackgroundMessageLoop();
void Debug_AddTag(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The window is shown; no mouse or gesture events while it is not.
extern bool g_Visible;
// GUI size; -1 follows the device.
extern int32_t g_GUI_Width, g_GUI_Height;
// Window pixels to GUI coordinates.
extern ztMatrix g_ScreenToGUITransform;
// The window rectangle the game picture is drawn in.
void Get_FullScreenOffset(int* left, int* top, int* right, int* bottom);
// A pointer device's position in room coordinates through the view under it.
int GR_Window_Views_Mouse_Get_X(int device);
int GR_Window_Views_Mouse_Get_Y(int device);
void HandleGestures();
void AddGestureFunctions();
void GamepadUpdateM();
void GamepadQuitM();
// count triples (key text, number, value text or null); the new map's id.
int CreateDsMap(int count, ...);
// Queues an asynchronous event of type 7 with that sub-number carrying the map.
void CreateAsynEventWithDSMap(int map, int sub);
// The view's synthetic key press and release.
void FakeKeyDown(int key);
void FakeKeyUp(int key);
// The shell's dialogs, high-score table and file panels.
namespace InputQuery {
int ShowMessageASync(const char* caption, const char* text);
int QuestionAsync(const char* caption, const char* text);
int InputAsync(const char* caption, const char* prompt, const char* preset);
int LoginASync(const char* user, const char* password);
}  // namespace InputQuery
void HighScore_Clear();
void HighScore_Add(const char* name, int score);
int HighScore_Value(int place);
void HighScore_Name(const char** name, int place);
// The chosen path in a new block (ZTFree), or null when cancelled.
char* ZTGetOpenFileName(const char* filter, const char* name, const char* folder, const char* title);
char* ZTGetSaveFileName(const char* filter, const char* name, const char* folder, const char* title);
