// Placeholders for units not built yet (see Runner_Pending.h).
#include "Files/Runner/Runner_Pending.h"

#include <cstdarg>
#include <ctime>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Math.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Room/Function_Layer.h"
#include "object-model/Function_Javascript.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Networking/ztServer.h"

class CInstance;

uint32_t g_InitialDrawColor = 0;

// The compiled project defines its own; without one the record stays empty.
__attribute__((weak)) void InitLLVM(SLLVMVars*) {}

bool Tags_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Extension_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
void Extension_PrePrepare() {}
bool DLL_CallInitFunctionMulti(const char*, const char*, const char*) { return false; }
bool Extension_Initialize() { return true; }
void Debug_InitRemoteInterface() {}
void Audio_ReportStatus() {}
__attribute__((weak)) void ZTAudioDrawDebug() {}
__attribute__((weak)) void OggAudioSyncDrawDebug() {}
void INITIALIZE_Score() {}
void CCameraManager_SetupHVLFunctions() {}
void QuitGestures() {}
void QuitZantorFunctions() {}
void FINALIZE_Score() {}
void FINALIZE_Motion_Grid() {}
void FINALIZE_Object_Class() {}
void Profiler_Clean() {}
void Profiler_Dump() {}
void GR_Window_Destroy() {}
void InitHighScoreFunctions() {}
void InitActionFunctions() {}
void Init3DFunctions() {}
void InitTimeFunctions() {}
void InitSoundFunctions() {}
void InitPhysicsFunctions() {}
void InitGamepadFunctions() {}
// The maker-prefixed area itself is not built yet; its registration already
// includes the object model's reserved built-ins.
void InitZantorFunctions() { InitJavaScriptFunctions(); }
void InitStoreFunctions() {}
void InitRollbackFunctions() {}

// Neighbours of the input units. Weak: each gives way to its own unit's
// definition, which then deletes it from here.
#define PENDING_WEAK __attribute__((weak))
PENDING_WEAK void DebuggerRunBackgroundMessageLoop() {}
PENDING_WEAK void Debug_BufferOutput(const char*) {}
PENDING_WEAK void DebuggerStopBackgroundMessageLoop() {}
// What the debugger's server hands on: records are dropped, connects and
// disconnects change nothing, until the debugger exists.
PENDING_WEAK void ProcessDebugPacket(DbgSocket*, Buffer_Standard*, SNetwork_Packet*, int) {}
PENDING_WEAK void DebuggerSetConnected(bool) {}
PENDING_WEAK void DebuggerDestroyIPSocket() {}
PENDING_WEAK void Debug_DeleteALLBreakPoints() {}
PENDING_WEAK void Debug_StartStopTarget(bool) {}
PENDING_WEAK void Debug_AddTag(int, const char*, ...) {}
PENDING_WEAK void HandleGestures() {}
PENDING_WEAK void AddGestureFunctions() {}
PENDING_WEAK void GamepadUpdateM() {}
PENDING_WEAK void GamepadQuitM() {}
PENDING_WEAK int InputQuery::ShowMessageASync(const char*, const char*) { return -1; }
PENDING_WEAK int InputQuery::QuestionAsync(const char*, const char*) { return -1; }
PENDING_WEAK int InputQuery::InputAsync(const char*, const char*, const char*) { return -1; }
PENDING_WEAK int InputQuery::LoginASync(const char*, const char*) { return -1; }
PENDING_WEAK void HighScore_Clear() {}
PENDING_WEAK void HighScore_Add(const char*, int) {}
PENDING_WEAK int HighScore_Value(int) { return 0; }
PENDING_WEAK void HighScore_Name(const char** name, int) { *name = ""; }

// Until collision shapes exist an instance's shape is its bounding box.
PENDING_WEAK bool CInstance::Collision_Point(float x, float y, bool)
{
    return x >= m_bboxLeft && x <= m_bboxRight && y >= m_bboxTop && y <= m_bboxBottom;
}
#undef PENDING_WEAK

CPhysicsWorld* PhysicsWorld_Create(float, int) { return nullptr; }
CPhysicsWorld* PhysicsWorld_Copy(const CPhysicsWorld*) { return nullptr; }
void PhysicsWorld_Delete(CPhysicsWorld*) {}
void PhysicsWorld_SetGravity(CPhysicsWorld*, float, float) {}
void PhysicsWorld_Update(CPhysicsWorld*, int, bool) {}
void CollisionInsert(CInstance*) {}
void Collision_ResetTree() {}
void Collision_RebuildTree(CRoom*) {}
void Collision_DropTree() {}
bool Collision_HasTree() { return true; }
void Collision_Clean() {}
void HandleCollision() {}
bool Sprite_StepElementSequence(CLayerSpriteElement*, double) { return false; }
bool Sprite_AnimateBySequence(CInstance*) { return false; }
void DrawLayerSequenceElement(tagZTRECT*, CLayer*, CLayerSequenceElement*) {}
// Where the game picture sits in the window.
__attribute__((weak)) int32_t g_DisplayOffsetX = 0;
__attribute__((weak)) int32_t g_DisplayOffsetY = 0;
void SequenceManager_PerformInstanceEvents(CRoom*, int, int) {}
void SequenceManager_UpdateInstancesForRoom(CRoom*) {}
void SequenceManager_ProcessSpriteMessageEvents() {}
void SequenceManager_ResetSpriteMessageEvents() {}
void HandleJoystick() {}
void GamePad_Restart() {}
void UpdateZantorFunctions() {}
void Check_LoadGameState() {}
void Command_LoadGameFile(const char*) {}
bool Extension_Finalize() { return true; }
void Debug_RestartedTarget() {}
bool g_DebuggerRestartingGame = false;
void Profiler_Init(const char*, int) {}
void Profiler_BeginFrame() {}
void Profiler_EndFrame() {}
void Profiler_BeginStep() {}
void Profiler_EndStep() {}

// Layer built-in handlers of the layer, tile map and tile built-ins (and the
// tile-set name getter of the resource area) not built yet:
// the table registers these until their handlers exist.
#define ZT_PENDING_BUILTIN(name) \
    __attribute__((weak)) void name(RValue&, CInstance*, CInstance*, int, RValue*) {}
ZT_PENDING_BUILTIN(F_LayerGetId)
ZT_PENDING_BUILTIN(F_LayerGetIdAtDepth)
ZT_PENDING_BUILTIN(F_LayerGetDepth)
ZT_PENDING_BUILTIN(F_LayerCreate)
ZT_PENDING_BUILTIN(F_LayerDestroy)
ZT_PENDING_BUILTIN(F_LayerDestroyInstances)
ZT_PENDING_BUILTIN(F_LayerAddInstance)
ZT_PENDING_BUILTIN(F_LayerHasInstance)
ZT_PENDING_BUILTIN(F_LayerSetVisible)
ZT_PENDING_BUILTIN(F_LayerGetVisible)
ZT_PENDING_BUILTIN(F_LayerExists)
ZT_PENDING_BUILTIN(F_LayerX)
ZT_PENDING_BUILTIN(F_LayerY)
ZT_PENDING_BUILTIN(F_LayerGetX)
ZT_PENDING_BUILTIN(F_LayerGetY)
ZT_PENDING_BUILTIN(F_LayerHspeed)
ZT_PENDING_BUILTIN(F_LayerVspeed)
ZT_PENDING_BUILTIN(F_LayerGetHspeed)
ZT_PENDING_BUILTIN(F_LayerGetVspeed)
ZT_PENDING_BUILTIN(F_LayerScriptBegin)
ZT_PENDING_BUILTIN(F_LayerScriptEnd)
ZT_PENDING_BUILTIN(F_LayerShader)
ZT_PENDING_BUILTIN(F_LayerGetScriptBegin)
ZT_PENDING_BUILTIN(F_LayerGetScriptEnd)
ZT_PENDING_BUILTIN(F_LayerGetShader)
ZT_PENDING_BUILTIN(F_LayerSetTargetRoom)
ZT_PENDING_BUILTIN(F_LayerGetTargetRoom)
ZT_PENDING_BUILTIN(F_LayerResetTargetRoom)
ZT_PENDING_BUILTIN(F_LayerGetAll)
ZT_PENDING_BUILTIN(F_LayerGetAllElements)
ZT_PENDING_BUILTIN(F_LayerGetName)
ZT_PENDING_BUILTIN(F_LayerDepth)
ZT_PENDING_BUILTIN(F_LayerGetElementLayer)
ZT_PENDING_BUILTIN(F_LayerGetElementType)
ZT_PENDING_BUILTIN(F_LayerElementMove)
ZT_PENDING_BUILTIN(F_LayerForceDrawDepth)
ZT_PENDING_BUILTIN(F_LayerIsDrawDepthForced)
ZT_PENDING_BUILTIN(F_LayerGetForcedDepth)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetID)
ZT_PENDING_BUILTIN(F_LayerBackgroundExists)
ZT_PENDING_BUILTIN(F_LayerBackgroundCreate)
ZT_PENDING_BUILTIN(F_LayerBackgroundDestroy)
ZT_PENDING_BUILTIN(F_LayerBackgroundVisible)
ZT_PENDING_BUILTIN(F_LayerBackgroundHtiled)
ZT_PENDING_BUILTIN(F_LayerBackgroundVtiled)
ZT_PENDING_BUILTIN(F_LayerBackgroundXscale)
ZT_PENDING_BUILTIN(F_LayerBackgroundYscale)
ZT_PENDING_BUILTIN(F_LayerBackgroundStretch)
ZT_PENDING_BUILTIN(F_LayerBackgroundBlend)
ZT_PENDING_BUILTIN(F_LayerBackgroundAlpha)
ZT_PENDING_BUILTIN(F_LayerBackgroundIndex)
ZT_PENDING_BUILTIN(F_LayerBackgroundSpeed)
ZT_PENDING_BUILTIN(F_LayerBackgroundSprite)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetVisible)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetSprite)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetHtiled)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetVtiled)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetXscale)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetYscale)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetStretch)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetBlend)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetAlpha)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetIndex)
ZT_PENDING_BUILTIN(F_LayerBackgroundGetSpeed)
ZT_PENDING_BUILTIN(F_LayerSpriteGetID)
ZT_PENDING_BUILTIN(F_LayerSpriteExists)
ZT_PENDING_BUILTIN(F_LayerSpriteCreate)
ZT_PENDING_BUILTIN(F_LayerSpriteDestroy)
ZT_PENDING_BUILTIN(F_LayerSpriteChange)
ZT_PENDING_BUILTIN(F_LayerSpriteIndex)
ZT_PENDING_BUILTIN(F_LayerSpriteSpeed)
ZT_PENDING_BUILTIN(F_LayerSpriteXScale)
ZT_PENDING_BUILTIN(F_LayerSpriteYScale)
ZT_PENDING_BUILTIN(F_LayerSpriteAngle)
ZT_PENDING_BUILTIN(F_LayerSpriteBlend)
ZT_PENDING_BUILTIN(F_LayerSpriteAlpha)
ZT_PENDING_BUILTIN(F_LayerSpriteX)
ZT_PENDING_BUILTIN(F_LayerSpriteY)
ZT_PENDING_BUILTIN(F_LayerSpriteGetSprite)
ZT_PENDING_BUILTIN(F_LayerSpriteGetIndex)
ZT_PENDING_BUILTIN(F_LayerSpriteGetSpeed)
ZT_PENDING_BUILTIN(F_LayerSpriteGetXScale)
ZT_PENDING_BUILTIN(F_LayerSpriteGetYScale)
ZT_PENDING_BUILTIN(F_LayerSpriteGetAngle)
ZT_PENDING_BUILTIN(F_LayerSpriteGetBlend)
ZT_PENDING_BUILTIN(F_LayerSpriteGetAlpha)
ZT_PENDING_BUILTIN(F_LayerSpriteGetX)
ZT_PENDING_BUILTIN(F_LayerSpriteGetY)
ZT_PENDING_BUILTIN(F_LayerActivate)
ZT_PENDING_BUILTIN(F_LayerDeactivate)
ZT_PENDING_BUILTIN(F_LayerTilemapGetID)
ZT_PENDING_BUILTIN(F_LayerTilemapExists)
ZT_PENDING_BUILTIN(F_LayerTilemapCreate)
ZT_PENDING_BUILTIN(F_LayerTilemapDestroy)
ZT_PENDING_BUILTIN(F_TilemapTileset)
ZT_PENDING_BUILTIN(F_TilemapX)
ZT_PENDING_BUILTIN(F_TilemapY)
ZT_PENDING_BUILTIN(F_TilemapSet)
ZT_PENDING_BUILTIN(F_TilemapSetAtPixel)
ZT_PENDING_BUILTIN(F_TilesetGetName)
ZT_PENDING_BUILTIN(F_TilemapGetTileset)
ZT_PENDING_BUILTIN(F_TilemapGetTileWidth)
ZT_PENDING_BUILTIN(F_TilemapGetTileHeight)
ZT_PENDING_BUILTIN(F_TilemapGetWidth)
ZT_PENDING_BUILTIN(F_TilemapGetHeight)
ZT_PENDING_BUILTIN(F_TilemapSetWidth)
ZT_PENDING_BUILTIN(F_TilemapSetHeight)
ZT_PENDING_BUILTIN(F_TilemapGetX)
ZT_PENDING_BUILTIN(F_TilemapGetY)
ZT_PENDING_BUILTIN(F_TilemapGet)
ZT_PENDING_BUILTIN(F_TilemapGetAtPixel)
ZT_PENDING_BUILTIN(F_TilemapGetCellXAtPixel)
ZT_PENDING_BUILTIN(F_TilemapGetCellYAtPixel)
ZT_PENDING_BUILTIN(F_TilemapClear)
ZT_PENDING_BUILTIN(F_DrawTilemap)
ZT_PENDING_BUILTIN(F_DrawTile)
ZT_PENDING_BUILTIN(F_TilemapSetGlobalMask)
ZT_PENDING_BUILTIN(F_TilemapGetGlobalMask)
ZT_PENDING_BUILTIN(F_TilemapSetMask)
ZT_PENDING_BUILTIN(F_TilemapGetMask)
ZT_PENDING_BUILTIN(F_TilemapGetFrame)
ZT_PENDING_BUILTIN(F_TileSetEmpty)
ZT_PENDING_BUILTIN(F_TileSetIndex)
ZT_PENDING_BUILTIN(F_TileSetFlip)
ZT_PENDING_BUILTIN(F_TileSetMirror)
ZT_PENDING_BUILTIN(F_TileSetRotate)
ZT_PENDING_BUILTIN(F_TilemapTileGetEmpty)
ZT_PENDING_BUILTIN(F_TilemapTileGetIndex)
ZT_PENDING_BUILTIN(F_TilemapTileGetFlip)
ZT_PENDING_BUILTIN(F_TilemapTileGetMirror)
ZT_PENDING_BUILTIN(F_TilemapTileGetRotate)
ZT_PENDING_BUILTIN(F_LayerTileExists)
ZT_PENDING_BUILTIN(F_LayerTileCreate)
ZT_PENDING_BUILTIN(F_LayerTileDestroy)
ZT_PENDING_BUILTIN(F_LayerTileChange)
ZT_PENDING_BUILTIN(F_LayerTileXScale)
ZT_PENDING_BUILTIN(F_LayerTileYScale)
ZT_PENDING_BUILTIN(F_LayerTileBlend)
ZT_PENDING_BUILTIN(F_LayerTileAlpha)
ZT_PENDING_BUILTIN(F_LayerTileX)
ZT_PENDING_BUILTIN(F_LayerTileY)
ZT_PENDING_BUILTIN(F_LayerTileRegion)
ZT_PENDING_BUILTIN(F_LayerTileVisible)
ZT_PENDING_BUILTIN(F_LayerTileGetSprite)
ZT_PENDING_BUILTIN(F_LayerTileGetXScale)
ZT_PENDING_BUILTIN(F_LayerTileGetYScale)
ZT_PENDING_BUILTIN(F_LayerTileGetBlend)
ZT_PENDING_BUILTIN(F_LayerTileGetAlpha)
ZT_PENDING_BUILTIN(F_LayerTileGetX)
ZT_PENDING_BUILTIN(F_LayerTileGetY)
ZT_PENDING_BUILTIN(F_LayerTileGetRegion)
ZT_PENDING_BUILTIN(F_LayerTileGetVisible)
ZT_PENDING_BUILTIN(F_LayerInstanceGetInstance)
ZT_PENDING_BUILTIN(F_LayerSequenceCreate)
ZT_PENDING_BUILTIN(F_LayerSequenceDestroy)
ZT_PENDING_BUILTIN(F_LayerSequenceExists)
ZT_PENDING_BUILTIN(F_LayerSequenceX)
ZT_PENDING_BUILTIN(F_LayerSequenceY)
ZT_PENDING_BUILTIN(F_LayerSequenceAngle)
ZT_PENDING_BUILTIN(F_LayerSequenceXscale)
ZT_PENDING_BUILTIN(F_LayerSequenceYscale)
ZT_PENDING_BUILTIN(F_LayerSequenceHeadpos)
ZT_PENDING_BUILTIN(F_LayerSequenceHeaddir)
ZT_PENDING_BUILTIN(F_LayerSequencePause)
ZT_PENDING_BUILTIN(F_LayerSequencePlay)
ZT_PENDING_BUILTIN(F_LayerSequenceSpeedScale)
ZT_PENDING_BUILTIN(F_LayerSequenceGetX)
ZT_PENDING_BUILTIN(F_LayerSequenceGetY)
ZT_PENDING_BUILTIN(F_LayerSequenceGetAngle)
ZT_PENDING_BUILTIN(F_LayerSequenceGetXscale)
ZT_PENDING_BUILTIN(F_LayerSequenceGetYscale)
ZT_PENDING_BUILTIN(F_LayerSequenceGetHeadpos)
ZT_PENDING_BUILTIN(F_LayerSequenceGetHeaddir)
ZT_PENDING_BUILTIN(F_LayerSequenceGetSequence)
ZT_PENDING_BUILTIN(F_LayerSequenceGetInstance)
ZT_PENDING_BUILTIN(F_LayerSequenceIsPaused)
ZT_PENDING_BUILTIN(F_LayerSequenceIsFinished)
ZT_PENDING_BUILTIN(F_LayerSequenceGetSpeedScale)
ZT_PENDING_BUILTIN(F_LayerSequenceGetLength)
ZT_PENDING_BUILTIN(F_SequenceInstanceExists)
#undef ZT_PENDING_BUILTIN

// Resource counts of units not built yet (nothing is live in them). Weak, as above.
#define PENDING_WEAK __attribute__((weak))
PENDING_WEAK int CountMpGridEntries(int& highest, int& allocated)
{
    highest = -1;
    allocated = 0;
    return 0;
}
#undef PENDING_WEAK
