// Placeholders for units not built yet (see Runner_Pending.h).
#include "Files/Runner/Runner_Pending.h"

#include "Files/Code/Code_LLVM.h"
#include "Files/Function/Function_Support.h"
#include "Files/Function/Function_Video.h"
#include "object-model/Function_Javascript.h"

class CInstance;

uint32_t g_InitialDrawColor = 0;

// The compiled project defines its own; without one the record stays empty.
__attribute__((weak)) void InitLLVM(SLLVMVars*) {}

void QuitZantorFunctions() {}
void FINALIZE_Object_Class() {}
void GR_Window_Destroy() {}
// Of the maker-prefixed area only the video rows and the object model's
// reserved built-ins are built; the area's other rows come before and after
// the video rows, in their places.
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
