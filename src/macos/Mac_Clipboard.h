// The clipboard built-ins: plain text on the desktop's clipboard.
#pragma once

class CInstance;
struct RValue;

// clipboard_has_text(): true when the clipboard holds text.
void F_ClipboardHasText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// clipboard_get_text(): the clipboard's text; the result is left as it was when there is none.
void F_ClipboardGetText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// clipboard_set_text(text): replaces the clipboard's content with the text; 0.
void F_ClipboardSetText(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
