#include "Files/Function/Function_Misc.h"

#include "Files/Function/Function_GC.h"
#include "Files/Function/Function_Support.h"
#include "Files/Runner/Runner_Form.h"
#include "macos/Mac_Clipboard.h"

void InitMiscFunctions()
{
    // The collector's controls exist only in the new-timing mode.
    if (g_isVarnel) InitGCFunctions();
    static const FunctionRow kClipboardRows[] = {
        {"clipboard_has_text", F_ClipboardHasText, 0},
        {"clipboard_set_text", F_ClipboardSetText, 1},
        {"clipboard_get_text", F_ClipboardGetText, 0},
    };
    RegisterBuiltins(kClipboardRows);
}
