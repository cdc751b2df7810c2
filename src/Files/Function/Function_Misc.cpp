#include "Files/Function/Function_Misc.h"

#include "Files/Function/Function_GC.h"
#include "Files/Runner/Runner_Form.h"

void InitMiscFunctions()
{
    // The collector's controls exist only in the new-timing mode.
    if (g_isVarnel) InitGCFunctions();
}
