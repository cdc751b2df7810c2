/*
 * Three script built-ins pass plain text between the runner and the host's clipboard; a read sets
 * its result only on success, and a write needs at least one argument.
 */
#include "macos/Mac_Clipboard.h"

#include <string>

#include "Files/Code/Code_Arguments.h"
#include "Files/Function/Function_Result.h"
#include "Files/Function/Function_Support.h"
#include "host/host_clipboard.h"

ZT_BUILTIN(F_ClipboardHasText) { Result_SetBool(result, Host_Clipboard_HasText()); }

ZT_BUILTIN(F_ClipboardGetText)
{
    std::string text;
    if (Host_Clipboard_GetText(&text)) Result_SetString(result, text.c_str());
}

ZT_BUILTIN(F_ClipboardSetText)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Host_Clipboard_SetText(ZTGetString(args, 0));
    Result_SetReal(result, 0.0);
}
