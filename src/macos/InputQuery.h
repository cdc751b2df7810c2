// Asynchronous dialogs: scripts queue a get-string, yes/no, message or login
// dialog and get a request id at once; the dialogs are shown one at a time in
// the order asked, and each answer comes back as a "Dialog" asynchronous event
// (kind 63) whose map carries the same id. Also the waiting get-string and
// yes/no calls.
#pragma once

#include <cstdint>

#include "Files/Run/Run_Async.h"

// The event kind of every dialog answer.
constexpr int DIALOG_EVENT_KIND = 63;

enum : int32_t {
    DIALOG_KIND_INPUT = 0,
    DIALOG_KIND_QUESTION = 1,
    DIALOG_KIND_MESSAGE = 2,
    DIALOG_KIND_LOGIN = 3,
};

// One queued dialog: in the runner's request list (which owns it) and in the
// dialog list until its event has been built.
class DIALOG_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    // Queued at the head of the request list with the kind's completion function.
    DIALOG_REQ_CONTEXT(int32_t kind, const char* text1, const char* text2, const char* text3);
    ~DIALOG_REQ_CONTEXT() override;

    // Each queues a dialog, shows it at once when no other is pending, and
    // returns its request id.
    static int AddInputDialog(const char* caption, const char* prompt, const char* preset);
    static int AddQuestionDialog(const char* caption, const char* question);
    static int AddMessageDialog(const char* caption, const char* message);
    static int AddLoginDialog(const char* user, const char* password);
    // Shows the oldest pending dialog, if any.
    static void Kick();

    DIALOG_REQ_CONTEXT* m_pNextDialog = nullptr;  // the next newer pending dialog
    char* m_pText1 = nullptr;
    char* m_pText2 = nullptr;
    char* m_pText3 = nullptr;
    int32_t m_kind;
};

// Pending dialogs, oldest first: the first is the one shown.
extern DIALOG_REQ_CONTEXT* g_pFirstDialog;
// Request id of the dialog shown now, -1 for none.
extern int32_t g_idDialog;
// The text slot of a waiting get-string call while it waits (a ZTAlloc text).
extern char** g_InputReturnPtr;
// The last answer of the yes/no panel.
extern bool g_QuestionReturn;

namespace InputQuery {
int InputAsync(const char* caption, const char* prompt, const char* preset);
int QuestionAsync(const char* caption, const char* question);
int ShowMessageASync(const char* caption, const char* message);
int LoginASync(const char* user, const char* password);
// Finishes request id with status and text (a ZTAlloc text that the request
// takes over). An id no longer queued changes nothing.
void SetResult(int id, int status, char* text);
// Finishes a login: text is the user name, "#" and the password, the user
// name being its first length bytes.
void SetUserNamePassword(int id, int length, char* text);
// Waiting get-string: *slot (a ZTAlloc text or null) gets a copy of preset,
// then the answer; always true.
bool Input(const char* caption, const char* prompt, const char* preset, char** slot);
// Waiting yes/no: the answer.
bool Question(const char* caption, const char* question);
}  // namespace InputQuery

// Removes the dialog of request from the dialog list (when there), then Kick.
void RemoveDialogAndKick(HTTP_REQ_CONTEXT* request);
// Completion functions: build the event map, return DIALOG_EVENT_KIND.
int InputDialogASync(HTTP_REQ_CONTEXT* request, void* user, int* mapOut);
int QuestionDialogASync(HTTP_REQ_CONTEXT* request, void* user, int* mapOut);
int MessageDialogASync(HTTP_REQ_CONTEXT* request, void* user, int* mapOut);
int LoginDialogASync(HTTP_REQ_CONTEXT* request, void* user, int* mapOut);

// The panels' answers.
void InputQueryHandleReturn(const char* text);
void InputQueryQuestionHandleReturn(bool answer);
// Show the get-string and yes/no panels for request id.
void inputDialogAsync(const char* caption, const char* prompt, const char* preset, int id);
void questionDialogAsync(const char* caption, const char* question, int id);
