// Placeholders for units not built yet (see Runner_Pending.h).
#include "Files/Runner/Runner_Pending.h"

#include "Files/Code/Code_LLVM.h"

class CInstance;

uint32_t g_InitialDrawColor = 0;

// The compiled project defines its own; without one the record stays empty.
__attribute__((weak)) void InitLLVM(SLLVMVars*) {}

void FINALIZE_Object_Class() {}
void GR_Window_Destroy() {}
void InitStoreFunctions() {}

// Where the game picture sits in the window.
__attribute__((weak)) int32_t g_DisplayOffsetX = 0;
__attribute__((weak)) int32_t g_DisplayOffsetY = 0;
