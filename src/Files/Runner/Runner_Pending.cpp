// Placeholders for units not built yet (see Runner_Pending.h).
#include "Files/Runner/Runner_Pending.h"

#include <ctime>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Video.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Room/Function_Layer.h"
#include "object-model/Function_Javascript.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_Window.h"

class CInstance;

uint32_t g_InitialDrawColor = 0;

// The compiled project defines its own; without one the record stays empty.
__attribute__((weak)) void InitLLVM(SLLVMVars*) {}

void QuitZantorFunctions() {}
void FINALIZE_Object_Class() {}
void GR_Window_Destroy() {}
// The maker-prefixed area itself is not built yet; its registration already
// includes the object model's reserved built-ins.
// Only the video rows and the object model's are built; the area's other
// rows come before and after the video rows, in their places.
void InitZantorFunctions()
{
    RegisterBuiltins(g_VideoFunctionRows);
    InitJavaScriptFunctions();
}
void InitStoreFunctions() {}

// Where the game picture sits in the window.
__attribute__((weak)) int32_t g_DisplayOffsetX = 0;
__attribute__((weak)) int32_t g_DisplayOffsetY = 0;
void UpdateZantorFunctions() {}
