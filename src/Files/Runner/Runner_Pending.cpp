// Placeholders for units not built yet (see Runner_Pending.h).
#include "Files/Runner/Runner_Pending.h"

#include <chrono>
#include <thread>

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
#include "object-model/Function_Javascript.h"

class CInstance;

int32_t Fps = 0;
uint32_t g_InitialDrawColor = 0;

// The compiled project defines its own; without one the record stays empty.
__attribute__((weak)) void InitLLVM(SLLVMVars*) {}

bool TimeLine_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Room_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Sprite_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Background_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Font_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Shader_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool EmbeddedImages_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool TextureGroupInfo_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool EffectDefs_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool AudioGroup_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Audio_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Audio_WAVs(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Path_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Sequence_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool AnimCurve_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Tags_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
bool Extension_Load(uint8_t*, uint32_t, uint8_t*) { return true; }
void Extension_PrePrepare() {}
void Part_SetupEmbeddedImages() {}
void Room_LoadOrder(uint8_t*, uint32_t, int) {}
void Room_Set_maxid(int) {}
void Room_Set_maxtileid(int) {}
void Sprite_Init() {}
void Background_Init() {}
void Path_Init() {}
void Font_Init() {}
void TimeLine_Init() {}
void Room_Init() {}
void Camera_CreateDefault() {}
bool TimeLine_Prepare() { return true; }
bool Room_Prepare() { return true; }
bool Sequence_Prepare() { return true; }
bool Game_Prepare() { return true; }
void Path_Quit() {}
void TimeLine_Quit() {}
void TextureGroupInfo_RemapIndices() {}
void TextureGroupInfo_UpdateTextureGroupIDs() {}
void SetupFallbackTexture() {}
void GR_Window_Set_Color(uint32_t) {}
bool GR_Window_Create(int, int) { return false; }
void Background_InitTextures() {}
void Sprite_InitTextures() {}
void Part_CreateTextures() {}
void GR_SaveRenderStates() {}
void GameTimer_SetFrameRate(float) {}
double Runner_TargetFrameRate() { return 1.0; }
int64_t g_TimingStart = 0;
int64_t Timing_Time()
{
    static const auto s_start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - s_start).count();
}
void Timing_Sleep(int64_t microseconds, bool)
{
    if (microseconds <= 0) return;
    if (microseconds > 3000000) microseconds = 3000000;
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}
void PropagateGameName(const char*) {}
void PropagateCopyright(const char*) {}
void RestrictOrientation(bool, bool, bool, bool) {}
void ProcessMessages() {}
bool DLL_CallInitFunctionMulti(const char*, const char*, const char*) { return false; }
bool Extension_Initialize() { return true; }
void Debug_InitRemoteInterface() {}
void Audio_Init() {}
void Audio_Prepare() {}
void Audio_Quit() {}
void Audio_ReportStatus() {}
void Run_Start() {}
void RomDisk_Init() {}
void Timing_Init() {}
void INITIALIZE_PlatformSpecific() {}
void INITIALIZE_Graphics_Window() {}
void INITIALIZE_Particle_Main() {}
void INITIALIZE_Run_Global() {}
void INITIALIZE_Path() {}
void INITIALIZE_Score() {}
void INITIALIZE_Main() {}
void CCameraManager_SetupHVLFunctions() {}
void TextureLoadManager_Init() {}
void Setup_VertexBufferFunctions(bool) {}
void QuitGestures() {}
void QuitZantorFunctions() {}
void QuitNetworkingFunctions() {}
void FINALIZE_Sequence_Main() {}
void FINALIZE_Score() {}
void FINALIZE_Motion_Grid() {}
void FINALIZE_Room_Main() {}
void FINALIZE_Run_Main() {}
void FINALIZE_Object_Class() {}
void FINALIZE_Particle_Main() {}
void FINALIZE_Sprite_Class() {}
void FINALIZE_Sprite_Main() {}
void FINALIZE_VertexFormats() {}
void FINALIZE_Background() {}
void FINALIZE_Font_Main() {}
void FINALIZE_Graphics_Text() {}
void FINALIZE_Timeline_Main() {}
void FINALIZE_PlatformSpecific() {}
void FINALIZE_Run_Global() {}
void Profiler_Clean() {}
void Profiler_Dump() {}
void GR_Window_Destroy() {}
void FreeAllBuffers() {}
void InitHighScoreFunctions() {}
void InitGameFunctions() {}
void InitGraphicFunctions() {}
void InitActionFunctions() {}
void InitResourceFunctions() {}
void Init3DFunctions() {}
void InitParticleFunctions() {}
void InitTimeFunctions() {}
void InitSoundFunctions() {}
void InitPhysicsFunctions() {}
void InitGamepadFunctions() {}
void InitBufferFunctions() {}
void InitVertexBufferFunctions() {}
void InitNetworkingFunctions() {}
void InitShaderFunctions() {}
void InitVertexFormatFunctions() {}
// The maker-prefixed area itself is not built yet; its registration already
// includes the object model's reserved built-ins.
void InitZantorFunctions() { InitJavaScriptFunctions(); }
void InitStoreFunctions() {}
void InitLayerFunctions() {}
void InitRollbackFunctions() {}

// Maps come with their own unit; until then no map exists.
void InitDsMapFunctions() {}
void DS_MapAddGCRefs(void*, ZTObjectBase*) {}
void DS_MarkAllMaps(unsigned*, int) {}

// Zip extraction comes with the unzip unit; until then no archive opens.
int Command_Unzip(const char* archive, const char*, int, int, char*)
{
    rel_csol->Output("Unable to open %s for decompression\n", archive != nullptr ? archive : "");
    return 0;
}

// Built-ins registered with the file functions whose own unit (HTTP requests)
// is not linked yet; theirs replace these.
#define PENDING_BUILTIN(name) \
    __attribute__((weak)) void name(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_BUILTIN(F_HttpPostString)
PENDING_BUILTIN(F_HttpGet)
PENDING_BUILTIN(F_HttpGetFile)
PENDING_BUILTIN(F_HttpRequest)
PENDING_BUILTIN(F_HttpGetRequestCrossOrigin)
PENDING_BUILTIN(F_HttpSetRequestCrossOrigin)
#undef PENDING_BUILTIN

// Type tests, methods and weak references of the maths unit: registered in
// their rows by InitMathFunctions; each leaves its result undefined until
// that family is built. F_Method's stand-in lives with the compiled-code calls.
#define PENDING_BUILTIN(name) \
    void name(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_BUILTIN(F_IsBool)
PENDING_BUILTIN(F_IsReal)
PENDING_BUILTIN(F_IsNumeric)
PENDING_BUILTIN(F_IsString)
PENDING_BUILTIN(F_IsArray)
PENDING_BUILTIN(F_IsUndefined)
PENDING_BUILTIN(F_IsInt32)
PENDING_BUILTIN(F_IsInt64)
PENDING_BUILTIN(F_IsPtr)
PENDING_BUILTIN(F_IsVec3)
PENDING_BUILTIN(F_IsVec4)
PENDING_BUILTIN(F_IsMatrix)
PENDING_BUILTIN(F_IsStruct)
PENDING_BUILTIN(F_ZTAsm)
PENDING_BUILTIN(F_MethodGetIndex)
PENDING_BUILTIN(F_MethodGetObject)
PENDING_BUILTIN(F_IsMethod)
PENDING_BUILTIN(F_IsNaN)
PENDING_BUILTIN(F_IsInf)
PENDING_BUILTIN(F_Typeof)
PENDING_BUILTIN(F_Instanceof)
PENDING_BUILTIN(F_WeakRefCreate)
PENDING_BUILTIN(F_WeakRefAlive)
PENDING_BUILTIN(F_WeakRefAnyAlive)
#undef PENDING_BUILTIN

// Neighbours of the input units. Weak: each gives way to its own unit's
// definition, which then deletes it from here.
#define PENDING_WEAK __attribute__((weak))
PENDING_WEAK void DebuggerRunBackgroundMessageLoop() {}
PENDING_WEAK void DebuggerStopBackgroundMessageLoop() {}
PENDING_WEAK void Debug_AddTag(int, const char*, ...) {}
PENDING_WEAK bool g_Visible = true;
PENDING_WEAK int32_t g_GUI_Width = -1;
PENDING_WEAK int32_t g_GUI_Height = -1;
PENDING_WEAK ztMatrix g_ScreenToGUITransform = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
PENDING_WEAK void Get_FullScreenOffset(int* left, int* top, int* right, int* bottom)
{
    *left = *top = 0;
    *right = g_DeviceWidth;
    *bottom = g_DeviceHeight;
}
// Without rooms and views the position is the latched window position.
PENDING_WEAK int GR_Window_Views_Mouse_Get_X(int device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_MousePosX[device] : 0;
}
PENDING_WEAK int GR_Window_Views_Mouse_Get_Y(int device)
{
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_MousePosY[device] : 0;
}
PENDING_WEAK void HandleGestures() {}
PENDING_WEAK void AddGestureFunctions() {}
PENDING_WEAK void GamepadUpdateM() {}
PENDING_WEAK void GamepadQuitM() {}
PENDING_WEAK int CreateDsMap(int, ...) { return -1; }
PENDING_WEAK void CreateAsynEventWithDSMap(int, int) {}
PENDING_WEAK int InputQuery::ShowMessageASync(const char*, const char*) { return -1; }
PENDING_WEAK int InputQuery::QuestionAsync(const char*, const char*) { return -1; }
PENDING_WEAK int InputQuery::InputAsync(const char*, const char*, const char*) { return -1; }
PENDING_WEAK int InputQuery::LoginASync(const char*, const char*) { return -1; }
PENDING_WEAK void HighScore_Clear() {}
PENDING_WEAK void HighScore_Add(const char*, int) {}
PENDING_WEAK int HighScore_Value(int) { return 0; }
PENDING_WEAK void HighScore_Name(const char** name, int) { *name = ""; }
PENDING_WEAK char* ZTGetOpenFileName(const char*, const char*, const char*, const char*) { return nullptr; }
PENDING_WEAK char* ZTGetSaveFileName(const char*, const char*, const char*, const char*) { return nullptr; }

// The view's mailbox and its synthetic keys.
PENDING_WEAK uint8_t g_mac_keysDown[IO_KEY_COUNT];
PENDING_WEAK uint8_t g_mac_keysDownEdge[IO_KEY_COUNT];
PENDING_WEAK uint8_t g_mac_keysUpEdge[IO_KEY_COUNT];
PENDING_WEAK int32_t g_mac_curkey = 0;
PENDING_WEAK int32_t g_mac_lastkey = 0;
PENDING_WEAK int32_t g_mac_lastchar = 0;
PENDING_WEAK uint32_t g_mac_IO_String[IO_STRING_MAX + 1];
PENDING_WEAK void FakeKeyDown(int code)
{
    const int key = cIO_Keymap_Get(code);
    if (key < 0 || key >= IO_KEY_COUNT) return;
    g_mac_lastkey = g_mac_curkey = key;
    if (g_mac_keysDown[key] == 0) g_mac_keysDownEdge[key] = 1;
    g_mac_keysDown[key] = 1;
}
PENDING_WEAK void FakeKeyUp(int code)
{
    const int key = cIO_Keymap_Get(code);
    if (key < 0 || key >= IO_KEY_COUNT) return;
    g_mac_keysUpEdge[key] = 1;
    g_mac_keysDown[key] = 0;
}

// The shell's keyboard and mouse handlers registered by the interaction area.
PENDING_WEAK void F_KeyboardGetNumlock(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_WEAK void F_KeyboardSetNumlock(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_WEAK void F_CheckKeyDirect(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_WEAK void F_KeyboardVirtualShow(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_WEAK void F_KeyboardVirtualHide(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_WEAK void F_KeyboardVirtualGetStatus(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_WEAK void F_KeyboardVirtualGetHeight(RValue&, CInstance*, CInstance*, int, RValue*) {}
PENDING_WEAK void F_KeyboardKeyPress(RValue&, CInstance*, CInstance*, int, RValue* args) { FakeKeyDown(ZTGetInt32(args, 0)); }
PENDING_WEAK void F_KeyboardKeyRelease(RValue&, CInstance*, CInstance*, int, RValue* args) { FakeKeyUp(ZTGetInt32(args, 0)); }
PENDING_WEAK void F_CheckMouseButton(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    F_CheckMouseButton_Common(result, self, other, ZTGetInt32(args, 0), 0);
}
PENDING_WEAK void F_CheckMouseButtonPressed(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    F_CheckMouseButtonPressed_Common(result, self, other, ZTGetInt32(args, 0), 0);
}
PENDING_WEAK void F_CheckMouseButtonReleased(RValue& result, CInstance* self, CInstance* other, int, RValue* args)
{
    F_CheckMouseButtonReleased_Common(result, self, other, ZTGetInt32(args, 0), 0);
}

// Until collision shapes exist an instance's shape is its bounding box.
PENDING_WEAK bool CInstance::Collision_Point(float x, float y, bool)
{
    return x >= m_bboxLeft && x <= m_bboxRight && y >= m_bboxTop && y <= m_bboxBottom;
}
#undef PENDING_WEAK
