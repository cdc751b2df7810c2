// Asynchronous dialogs over the runner's request queue.
#include "macos/InputQuery.h"

#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Platform/Mutex.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_Runner.h"

DIALOG_REQ_CONTEXT* g_pFirstDialog = nullptr;
int32_t g_idDialog = -1;
char** g_InputReturnPtr = nullptr;
bool g_QuestionReturn = false;

void ExitFullScreen();

namespace {

// The newest pending dialog; valid whenever g_pFirstDialog is not null.
DIALOG_REQ_CONTEXT* s_pLastDialog = nullptr;

// Null stays null instead of becoming an empty text, so a text that was not given can still be
// told from an empty one.
char* CopyOrNull(const char* text) { return text != nullptr ? ZTStrDup(text) : nullptr; }

PFUNC_async CompletionOf(int32_t kind)
{
    switch (kind) {
    case DIALOG_KIND_INPUT: return InputDialogASync;
    case DIALOG_KIND_QUESTION: return QuestionDialogASync;
    case DIALOG_KIND_MESSAGE: return MessageDialogASync;
    default: return LoginDialogASync;
    }
}

// Appends at the tail. Only a dialog that found the list empty is shown here; a later one waits
// until RemoveDialogAndKick has taken away those before it.
int Queue(int32_t kind, const char* text1, const char* text2, const char* text3)
{
    // Read before linking, as the list is never empty afterwards.
    const bool wasEmpty = g_pFirstDialog == nullptr;
    auto* dialog = new DIALOG_REQ_CONTEXT(kind, text1, text2, text3);
    dialog->m_pNextDialog = nullptr;
    if (wasEmpty) g_pFirstDialog = dialog;
    else s_pLastDialog->m_pNextDialog = dialog;
    s_pLastDialog = dialog;
    const int id = dialog->m_id;
    if (wasEmpty) DIALOG_REQ_CONTEXT::Kick();
    return id;
}

// The answer text of a finished request: its first data-length bytes.
std::string AnswerOf(const HTTP_REQ_CONTEXT* request, int length)
{
    // Cuts the data at length, at the buffer's capacity and at the first NUL, whichever comes
    // first. SetResult counts the terminator, so "abc" is stored with length 4 and comes back as
    // three characters.
    if (request->m_pData == nullptr || length <= 0) return {};
    const auto* data = reinterpret_cast<const char*>(request->m_pData);
    const int limit = length < request->m_capacity ? length : request->m_capacity;
    return std::string(data, ZTstrnlen(data, size_t(limit)));
}

// "id", "result", "value", "status": the map of the get-string and yes/no events.
int AnswerMap(HTTP_REQ_CONTEXT* request, int* mapOut)
{
    // The answer goes into the map as text and as a number: a yes is stored as "1", which gives
    // result "1" and value 1.
    const std::string result = AnswerOf(request, request->m_length);
    double value = 0;
    tryParseDecimal(result.c_str(), value);
    const int map = CreateDsMap(4, "id", double(request->m_id), nullptr, "result", 0.0, result.c_str(), "value", value,
                                nullptr, "status", double(request->m_httpStatus), nullptr);
    if (mapOut != nullptr) *mapOut = map;
    // Called once the map is built: this takes the dialog off the pending list and shows the next
    // one.
    RemoveDialogAndKick(request);
    return DIALOG_EVENT_KIND;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queueing and showing

DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(int32_t kind, const char* text1, const char* text2, const char* text3)
    : HTTP_REQ_CONTEXT(nullptr, 0, CompletionOf(kind), nullptr, nullptr, false),
      m_pText1(CopyOrNull(text1)),
      m_pText2(CopyOrNull(text2)),
      m_pText3(CopyOrNull(text3)),
      m_kind(kind)
{
}

// Frees the copies but does not unlink the dialog, so RemoveDialogAndKick has to take it off the
// pending list before the request is deleted.
DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT()
{
    ZTFree(m_pText1);
    ZTFree(m_pText2);
    ZTFree(m_pText3);
}

int DIALOG_REQ_CONTEXT::AddInputDialog(const char* caption, const char* prompt, const char* preset)
{
    return Queue(DIALOG_KIND_INPUT, caption, prompt, preset);
}

int DIALOG_REQ_CONTEXT::AddQuestionDialog(const char* caption, const char* question)
{
    return Queue(DIALOG_KIND_QUESTION, caption, question, nullptr);
}

int DIALOG_REQ_CONTEXT::AddMessageDialog(const char* caption, const char* message)
{
    return Queue(DIALOG_KIND_MESSAGE, caption, message, nullptr);
}

int DIALOG_REQ_CONTEXT::AddLoginDialog(const char* user, const char* password)
{
    return Queue(DIALOG_KIND_LOGIN, user, password, nullptr);
}

// Leaves the dialog on the list while it is shown, which keeps later ones waiting. A call presents
// the head again, so it belongs where the list has gained its first dialog or lost one.
void DIALOG_REQ_CONTEXT::Kick()
{
    DIALOG_REQ_CONTEXT* oldest = g_pFirstDialog;
    if (oldest == nullptr) return;
    switch (oldest->m_kind) {
    case DIALOG_KIND_INPUT: inputDialogAsync(oldest->m_pText1, oldest->m_pText2, oldest->m_pText3, oldest->m_id); break;
    case DIALOG_KIND_QUESTION: questionDialogAsync(oldest->m_pText1, oldest->m_pText2, oldest->m_id); break;
    case DIALOG_KIND_MESSAGE: showMessage(oldest->m_pText1, oldest->m_pText2, oldest->m_id); break;
    case DIALOG_KIND_LOGIN: loginDialogAsync(oldest->m_pText1, oldest->m_pText2, oldest->m_id); break;
    default: break;
    }
}

// Finds the dialog by request id. With an id that is not on the list nothing is unlinked, but the
// head is still kicked.
void RemoveDialogAndKick(HTTP_REQ_CONTEXT* request)
{
    // The dialog answered is mostly the oldest, the first here.
    DIALOG_REQ_CONTEXT* before = nullptr;
    for (DIALOG_REQ_CONTEXT* dialog = g_pFirstDialog; dialog != nullptr; before = dialog, dialog = dialog->m_pNextDialog) {
        if (dialog->m_id != request->m_id) continue;
        (before != nullptr ? before->m_pNextDialog : g_pFirstDialog) = dialog->m_pNextDialog;
        // The tail steps back to the one before. When the only dialog goes, both ends become null
        // and the next Queue starts afresh.
        if (s_pLastDialog == dialog) s_pLastDialog = before;
        break;
    }
    DIALOG_REQ_CONTEXT::Kick();
}

void inputDialogAsync(const char* caption, const char* prompt, const char* preset, int id)
{
    // Set before the panel appears, as InputQueryHandleReturn uses it to find the request an
    // answer belongs to.
    g_idDialog = id;
    DisplayMessageView(caption, prompt, preset);
}

void questionDialogAsync(const char*, const char* question, int id)
{
    g_idDialog = id;
    DisplayQuestionView(question);
}

// ---------------------------------------------------------------------------
// Script calls

int InputQuery::InputAsync(const char* caption, const char* prompt, const char* preset)
{
    // Full screen is left first because queueing may show the panel at once.
    ExitFullScreen();
    return DIALOG_REQ_CONTEXT::AddInputDialog(caption, prompt, preset);
}

int InputQuery::QuestionAsync(const char* caption, const char* question)
{
    ExitFullScreen();
    return DIALOG_REQ_CONTEXT::AddQuestionDialog(caption, question);
}

int InputQuery::ShowMessageASync(const char* caption, const char* message)
{
    ExitFullScreen();
    return DIALOG_REQ_CONTEXT::AddMessageDialog(caption, message);
}

int InputQuery::LoginASync(const char* user, const char* password)
{
    ExitFullScreen();
    return DIALOG_REQ_CONTEXT::AddLoginDialog(user, password);
}

// The answer comes back through g_InputReturnPtr: InputQueryHandleReturn replaces the text in
// *slot while this call waits. If a quit ends the wait first, *slot still holds the copy of the
// preset.
bool InputQuery::Input(const char* caption, const char* prompt, const char* preset, char** slot)
{
    if (slot != nullptr) {
        ZTFree(*slot);
        *slot = CopyOrNull(preset);
    }
    DisplayMessageView(caption, prompt, preset);
    g_InputReturnPtr = slot;
    // The panel is served here, so that it can be answered while the call
    // waits; a quit request ends the wait unanswered.
    while (InputQueryVisible() && !Mac_QuitRequested()) {
        Mac_ServePanels();
        if (InputQueryVisible()) SleepThread();
    }
    // Without this a later dialog's answer would be written through the slot of a call that has
    // returned.
    g_InputReturnPtr = nullptr;
    return true;
}

// Waits like Input, but the answer arrives in g_QuestionReturn, set by
// InputQueryQuestionHandleReturn.
bool InputQuery::Question(const char*, const char* question)
{
    DisplayQuestionView(question);
    while (QuestionQueryVisible() && !Mac_QuitRequested()) {
        Mac_ServePanels();
        if (QuestionQueryVisible()) SleepThread();
    }
    return g_QuestionReturn;
}

// ---------------------------------------------------------------------------
// Answers

void InputQuery::SetResult(int id, int status, char* text)
{
    MutexLock http(HttpMutex());
    HTTP_REQ_CONTEXT* request = FindAsyncRecord(id);
    if (request == nullptr) {
        // The text was handed over with the call, so it is freed here when no request can take it.
        ZTFree(text);
        return;
    }
    const int size = text != nullptr ? int(std::strlen(text)) + 1 : 0;
    ZTFree(request->m_pData);
    request->m_pData = reinterpret_cast<uint8_t*>(text);
    request->m_capacity = size;
    request->m_length = size;
    request->m_httpStatus = status;
    // Set last, once data, lengths and status are in place.
    request->m_state = HTTP_STATE_COMPLETE;
}

// For "user#pw" with length 4, capacity becomes 8, the "#" at index 4 becomes NUL and the status
// 5. One buffer then holds "user" and "pw", which LoginDialogASync takes apart again.
void InputQuery::SetUserNamePassword(int id, int length, char* text)
{
    MutexLock http(HttpMutex());
    HTTP_REQ_CONTEXT* request = FindAsyncRecord(id);
    if (request == nullptr) {
        ZTFree(text);
        return;
    }
    const int textLength = text != nullptr ? int(std::strlen(text)) : 0;
    // A length past the text would cut outside the buffer.
    if (length < 0 || length > textLength) length = textLength;
    ZTFree(request->m_pData);
    request->m_pData = reinterpret_cast<uint8_t*>(text);
    request->m_capacity = textLength + 1;
    request->m_length = length;
    request->m_httpStatus = length;
    // A null text has had its length cut to 0 above, so it never gets to the write. An empty user
    // name leaves the status at 0.
    if (length != 0) {
        text[length] = '\0';
        request->m_httpStatus = length + 1;
    }
    request->m_state = HTTP_STATE_COMPLETE;
}

// Serves both sorts of caller: a pending request gets its own copy as its data, and a waiting
// Input call gets one in its slot. An empty answer finishes the request with status 0, any other
// with 1.
void InputQueryHandleReturn(const char* text)
{
    if (text == nullptr) text = "";
    if (g_idDialog >= 0) {
        InputQuery::SetResult(g_idDialog, *text != '\0' ? 1 : 0, ZTStrDup(text));
        g_idDialog = -1;
    }
    if (g_InputReturnPtr != nullptr && *g_InputReturnPtr != nullptr) {
        ZTFree(*g_InputReturnPtr);
        *g_InputReturnPtr = ZTStrDup(text);
    }
}

// The answer is stored as "1" or "0" so that AnswerMap can read it as a text and as a number, and
// kept in g_QuestionReturn for a waiting Question call.
void InputQueryQuestionHandleReturn(bool answer)
{
    if (g_idDialog >= 0) {
        InputQuery::SetResult(g_idDialog, answer ? 1 : 0, ZTStrDup(answer ? "1" : "0"));
        g_idDialog = -1;
    }
    g_QuestionReturn = answer;
}

// ---------------------------------------------------------------------------
// Completion

int InputDialogASync(HTTP_REQ_CONTEXT* request, void*, int* mapOut) { return AnswerMap(request, mapOut); }

int QuestionDialogASync(HTTP_REQ_CONTEXT* request, void*, int* mapOut) { return AnswerMap(request, mapOut); }

// A message has no answer text, so its map carries only the id and the status.
int MessageDialogASync(HTTP_REQ_CONTEXT* request, void*, int* mapOut)
{
    const int map =
        CreateDsMap(2, "id", double(request->m_id), nullptr, "status", double(request->m_httpStatus), nullptr);
    if (mapOut != nullptr) *mapOut = map;
    RemoveDialogAndKick(request);
    return DIALOG_EVENT_KIND;
}

int LoginDialogASync(HTTP_REQ_CONTEXT* request, void*, int* mapOut)
{
    const std::string user = AnswerOf(request, request->m_length);
    std::string password;
    // The password starts one past the NUL that ended the user name. For "user" and "pw" that is
    // index 5 of a capacity of 8, leaving 3 bytes, terminator included. With nothing after the
    // name it stays empty.
    if (request->m_pData != nullptr && request->m_length >= 0 && request->m_length + 1 < request->m_capacity) {
        const auto* after = reinterpret_cast<const char*>(request->m_pData) + request->m_length + 1;
        password.assign(after, ZTstrnlen(after, size_t(request->m_capacity - request->m_length - 1)));
    }
    const int map = CreateDsMap(4, "id", double(request->m_id), nullptr, "username", 0.0, user.c_str(), "password",
                                0.0, password.c_str(), "status", double(request->m_httpStatus), nullptr);
    if (mapOut != nullptr) *mapOut = map;
    RemoveDialogAndKick(request);
    return DIALOG_EVENT_KIND;
}
