// The desktop's clipboard, plain text only (UTF-8).
#pragma once

#include <string>

bool Host_Clipboard_HasText();
// The clipboard's text; false, with text untouched, when it holds none.
bool Host_Clipboard_GetText(std::string* text);
// Replaces the clipboard's content with the text; false when the desktop refused it.
bool Host_Clipboard_SetText(const char* text);
