// Start-up calls, chunk readers and globals of units that are not built yet.
// Their definitions in Runner_Pending.cpp are plain placeholders; the unit
// that takes one over deletes it from both files.
#pragma once

#include <cstdint>

class IniFile;
class ZTObjectBase;
class CInstance;
class CLayerSequenceElement;
class CLayerSpriteElement;
class CPhysicsWorld;
class CRoom;
class Mutex;
struct CViewHV;
struct RValue;

// --- chunk readers: (chunk data, chunk length, image base)
bool Object_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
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

// --- asset tables and preparation
void Sprite_Init();
void Background_Init();
void Path_Init();
void Font_Init();
void Camera_CreateDefault();  // cleans the camera manager and makes the default camera
bool Sequence_Prepare();
void Path_Quit();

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

// --- start-up and shut-down of units
void RomDisk_Init();
void INITIALIZE_PlatformSpecific();
void INITIALIZE_Graphics_Window();
void INITIALIZE_Particle_Main();
void INITIALIZE_Path();
void INITIALIZE_Score();
void CCameraManager_SetupHVLFunctions();
void TextureLoadManager_Init();
void Setup_VertexBufferFunctions(bool checked);
void QuitGestures();
void QuitZantorFunctions();
void QuitNetworkingFunctions();
void FINALIZE_Sequence_Main();
void FINALIZE_Score();
void FINALIZE_Motion_Grid();
void FINALIZE_Object_Class();
void FINALIZE_Particle_Main();
void FINALIZE_Sprite_Class();
void FINALIZE_Sprite_Main();
void FINALIZE_VertexFormats();
void FINALIZE_Background();
void FINALIZE_Font_Main();
void FINALIZE_Graphics_Text();
void FINALIZE_PlatformSpecific();
void Profiler_Clean();
void Profiler_Dump();
void GR_Window_Destroy();
void FreeAllBuffers();

// Built-in function areas, in registration order.
void InitHighScoreFunctions();
void InitGameFunctions();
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
// --- services the rooms, the frame and the step call before their units exist

// Physics (the room's world and the instances' bodies).
CPhysicsWorld* PhysicsWorld_Create(float pixelsToMetres, int updateSpeed);
CPhysicsWorld* PhysicsWorld_Copy(const CPhysicsWorld* world);
void PhysicsWorld_Delete(CPhysicsWorld* world);
void PhysicsWorld_SetGravity(CPhysicsWorld* world, float x, float y);
void PhysicsWorld_Update(CPhysicsWorld* world, int fps, bool anyPath);
void Instance_BuildPhysicsBody(CInstance* instance, CRoom* room);
void Instance_DestroyPhysicsObject(CInstance* instance);

// The instance collision index.
void CollisionInsert(CInstance* instance);
void Collision_ResetTree();               // thrown away, an empty one built, add-all flag cleared
void Collision_RebuildTree(CRoom* room);  // built from the room's instances
void Collision_DropTree();
bool Collision_HasTree();
void Collision_Clean();
void HandleCollision();

// Instance motion and bounding box.
void Instance_ComputeBoundingBox(CInstance* instance);
void Instance_ApplyFrictionAndGravity(CInstance* instance);
bool Instance_AdvancePath(CInstance* instance);  // true when the path ended

// Cameras and views.
int CameraManager_CreateCameraFromView(const CViewHV* view);
int CameraManager_CloneCamera(int id);
void CameraManager_SetLoadWatermark();
void CameraManager_StartRoom(CRoom* room);
void CameraManager_EndRoom(CRoom* room);
void Camera_SetPersistent(int id, bool persistent);
// The four corners of a view camera's clip square in room space; false without a camera.
bool CameraManager_GetViewCorners(int cameraId, float x[4], float y[4]);

// Sprites and backgrounds.
bool Sprite_Exists(int sprite);
int Sprite_GetFrameCount(int sprite);
double Sprite_GetSpeed(int sprite);
bool Sprite_SpeedInGameFrames(int sprite);
// Steps a sprite element whose sprite has its own frame sequence; false when it has none.
bool Sprite_StepElementSequence(CLayerSpriteElement* element, double fps);
// Animates an instance whose sprite's frames are a sequence; false when they are not.
bool Sprite_AnimateBySequence(CInstance* instance);
bool Background_GetSize(int background, int* width, int* height);
bool Background_GetTileAnimation(int background, int64_t* frameLengthMicroseconds, int* framesPerTile);

// Sequences.
void SequenceManager_BuildRoomSequences(CRoom* room, uint32_t sequences);
void SequenceManager_PerformInstanceEvents(CRoom* room, int type, int sub);
void SequenceManager_UpdateInstancesForRoom(CRoom* room);
void SequenceManager_ProcessSpriteMessageEvents();
void SequenceManager_ResetSpriteMessageEvents();
// Starts a sequence element's instance (create event raised); its id, or -1 when none can be made.
int SequenceManager_StartLayerElement(CLayerSequenceElement* element);
// Raises the clean-up event of a sequence instance and frees it.
void SequenceManager_CleanInstance(int id);

// Effects, render states and drawing.
void EffectsManager_Init();
void EffectsManager_Clean();
void EffectsManager_StepEffectsForRoom(CRoom* room);
void EffectsManager_ExecuteEffectEventsForRoom(const char* event, CRoom* room);
bool EffectsManager_IsRValueAnEffect(const RValue* value);
void Effect_Clear();
void GR_Window_Set_Cursor(int cursor);
void GR_Text_ResetToDefault();
void TextureLoadManager_Process();
void Draw_Room();
void Room_SetDrawingSize(CRoom* room);
// Display scale and offset, GUI size, offset, scale and flags back to their defaults.
void Room_ResetDisplay();

// Particles.
void ParticleSystem_AddAllToLayers();
void ParticleSystem_RemoveAllFromLayers();
void ParticleSystem_ChangeDepth(int system);
void ParticleSystem_UpdateAll();

// Audio.
void Audio_Tick();
void Audio_SubTick();
void Audio_StopAll();

// Input.
void HandleJoystick();
void GamePad_Restart();

// Built-in library, saved games, networking, debugger, collector, jobs, profiler.
void UpdateZantorFunctions();
void ProcessNetworking();
void Check_LoadGameState();
void Command_LoadGameFile(const char* name);
bool Extension_Finalize();
void Debug_RestartedTarget();
extern bool g_DebuggerRestartingGame;
void Profiler_Init(const char* file, int interval);
void Profiler_BeginFrame();
void Profiler_EndFrame();
void Profiler_BeginStep();
void Profiler_EndStep();
// The buffer mutex the frame holds around each step (made with the buffer functions).
extern Mutex* g_pBufferMutex;

// Data-structure maps.
void DestroyDsMap(int id);

// --- neighbours of the drawing built-ins (room drawing, paths)
// A room position seen through a view, in whole window pixels.
void GR_Window_View_Convert_World(int view, float x, float y, int* windowX, int* windowY);
class CPath {
public:
    // Draws the path at its own coordinates (absolute) or moved so that it starts at (x, y).
    void Draw(float x, float y, bool absolute);
};
CPath* Path_Data(int index);
