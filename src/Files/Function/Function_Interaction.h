// Interaction built-ins: messages, questions and input dialogs, the
// high-score table, file-name dialogs, keyboard and mouse queries, key
// remapping and input clearing.
#pragma once

#include "Files/Function/Function_Support.h"

// Title of every dialog and of the message window: the game's display name,
// copied once at registration.
extern char* g_pWindowCaption;
// A double click counts as the right button.
extern bool g_fDoubleClickAsMbRight;

void InitInteractionFunctions();

// The mouse tests of one device, shared with the platform handlers.
void F_CheckMouseButton_Common(RValue& result, CInstance* self, CInstance* other, int button, int device);
void F_CheckMouseButtonPressed_Common(RValue& result, CInstance* self, CInstance* other, int button, int device);
void F_CheckMouseButtonReleased_Common(RValue& result, CInstance* self, CInstance* other, int button, int device);

// Compiled-code forms.
bool ZTHVL_keyboard_check(int key);
bool ZTHVL_keyboard_check_direct(int key);

ZT_BUILTIN(F_ShowMessage);
ZT_BUILTIN(F_ShowQuestion);
ZT_BUILTIN(F_ShowMessageASync);
ZT_BUILTIN(F_ShowQuestionASync);
ZT_BUILTIN(F_ShowError);
ZT_BUILTIN(F_ShowInfo);
ZT_BUILTIN(F_LoadInfo);
ZT_BUILTIN(F_HighscoreClear);
ZT_BUILTIN(F_HighscoreAdd);
ZT_BUILTIN(F_HighscoreValue);
ZT_BUILTIN(F_HighscoreName);
ZT_BUILTIN(F_DrawHighscore);
ZT_BUILTIN(F_GetInteger);
ZT_BUILTIN(F_GetIntegerAsync);
ZT_BUILTIN(F_GetString);
ZT_BUILTIN(F_GetStringAsync);
ZT_BUILTIN(F_GetLoginAsync);
ZT_BUILTIN(F_GetOpenFileName);
ZT_BUILTIN(F_GetSaveFileName);
ZT_BUILTIN(F_GetOpenFileNameExt);
ZT_BUILTIN(F_GetSaveFileNameExt);
ZT_BUILTIN(F_KeyboardSetMap);
ZT_BUILTIN(F_KeyboardGetMap);
ZT_BUILTIN(F_KeyboardUnsetMap);
ZT_BUILTIN(F_CheckKey);
ZT_BUILTIN(F_CheckKeyPressed);
ZT_BUILTIN(F_CheckKeyReleased);
ZT_BUILTIN(F_MouseWheelUp);
ZT_BUILTIN(F_MouseWheelDown);
ZT_BUILTIN(F_KeyboardClear);
ZT_BUILTIN(F_MouseClear);
ZT_BUILTIN(F_IoClear);
ZT_BUILTIN(F_IoEnableDbClickAsMbRight);
ZT_BUILTIN(F_BrowserInputCapture);

// Platform handlers of the shell, registered here.
ZT_BUILTIN(F_KeyboardGetNumlock);
ZT_BUILTIN(F_KeyboardSetNumlock);
ZT_BUILTIN(F_KeyboardKeyPress);
ZT_BUILTIN(F_KeyboardKeyRelease);
ZT_BUILTIN(F_CheckKeyDirect);
ZT_BUILTIN(F_CheckMouseButton);
ZT_BUILTIN(F_CheckMouseButtonPressed);
ZT_BUILTIN(F_CheckMouseButtonReleased);
ZT_BUILTIN(F_KeyboardVirtualShow);
ZT_BUILTIN(F_KeyboardVirtualHide);
ZT_BUILTIN(F_KeyboardVirtualGetStatus);
ZT_BUILTIN(F_KeyboardVirtualGetHeight);
