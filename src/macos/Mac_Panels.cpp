// The shell's panels on the in-window panel host.
#include "macos/Mac_Panels.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Run/Run_Global.h"
#include "host/host_clipboard.h"
#include "host/host_window.h"
#include "macos/InputQuery.h"
#include "macos/Mac_Runner.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "macos/ZTPanel.h"

MessageView g_messagePanel;
QuestionView g_questionPanel;
LoginPanel g_loginPanel;
ErrorWindow g_errorWindow;

namespace {

constexpr int kPanelWidth = 360;
constexpr int kMargin = 12;
constexpr int kLineHeight = 20;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 26;
// Longest message the sheet shows, in lines.
constexpr size_t kMaxMessageLines = 12;

enum { kCancelResponse = 0, kOKResponse = 1 };

// The lines of text a panel shows, at most kMaxMessageLines; a line ends at
// LF, CR LF or CR (the runner's error texts end theirs with CR LF).
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (lines.size() < kMaxMessageLines) {
        const size_t end = text.find_first_of("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

constexpr int kTextTop = 30;

int TextBottom(const std::vector<std::string>& lines) { return kTextTop + int(lines.size()) * kLineHeight; }

void AddLines(ZTPanel& panel, const std::vector<std::string>& lines)
{
    int y = kTextTop;
    for (const std::string& line : lines) {
        panel.addLabel({kMargin, y, kPanelWidth - 2 * kMargin, kLineHeight}, line);
        y += kLineHeight;
    }
}

// OK on the right, the cancel button beside it when it has a title; returns the panel's response.
int RunWithButtons(ZTPanel& panel, const char* ok, const char* cancel)
{
    const int y = panel.height() - kMargin - kButtonHeight;
    const int okButton =
        panel.addButton({kPanelWidth - kMargin - kButtonWidth, y, kButtonWidth, kButtonHeight}, ok, kOKResponse);
    panel.setDefaultButton(okButton);
    if (cancel != nullptr) {
        const int cancelButton = panel.addButton(
            {kPanelWidth - 2 * (kMargin + kButtonWidth), y, kButtonWidth, kButtonHeight}, cancel, kCancelResponse);
        panel.setCancelButton(cancelButton);
    } else {
        panel.setCancelButton(okButton);
    }
    return panel.runModal();
}

int HeightFor(int contentBottom) { return contentBottom + kMargin + kButtonHeight + kMargin; }

// Notices waiting for the main window; one of the same text waits once.
struct Notice {
    std::string text;
    std::string copyable;
};
constexpr size_t kMaxNotices = 8;
std::deque<Notice> s_notices;

// The text in lines that fit the panel: broken at blanks, and inside a word
// (an address) that is wider than a line. Lines past kMaxMessageLines are
// never shown, so they are not measured: a script's address may be
// megabytes long.
std::vector<std::string> WrappedLines(const std::string& text)
{
    constexpr double kRoom = kPanelWidth - 2 * kMargin;
    std::vector<std::string> lines;
    for (const std::string& paragraph : LinesOf(text)) {
        if (lines.size() >= kMaxMessageLines) break;
        std::string line;
        size_t at = 0;
        while (at < paragraph.size() && lines.size() < kMaxMessageLines) {
            const size_t blank = paragraph.find(' ', at);
            const std::string word = paragraph.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
            at = blank == std::string::npos ? paragraph.size() : blank + 1;
            const std::string joined = line.empty() ? word : line + " " + word;
            if (ZTPanel::textWidth(joined) <= kRoom) {
                line = joined;
                continue;
            }
            if (!line.empty()) lines.push_back(line);
            line.clear();
            for (size_t c = 0; c < word.size() && lines.size() < kMaxMessageLines;) {
                // Whole UTF-8 sequences only.
                size_t next = c + 1;
                while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) ++next;
                if (!line.empty() && ZTPanel::textWidth(line + word.substr(c, next - c)) > kRoom) {
                    lines.push_back(line);
                    line.clear();
                }
                line += word.substr(c, next - c);
                c = next;
            }
        }
        lines.push_back(line);
    }
    if (lines.size() > kMaxMessageLines) lines.resize(kMaxMessageLines);
    return lines;
}

// The message window: the text in lines that fit, and OK; closing it, a quit
// request and Escape answer as OK does.
void RunMessagePanel(const std::string& title, const std::string& text)
{
    const std::vector<std::string> lines = WrappedLines(text);
    ZTPanel panel(title, kPanelWidth, HeightFor(TextBottom(lines)));
    AddLines(panel, lines);
    RunWithButtons(panel, "OK", nullptr);
}

void ServeNotice()
{
    const Notice notice = s_notices.front();
    s_notices.pop_front();
    std::vector<std::string> lines = WrappedLines(notice.text);
    if (!notice.copyable.empty()) {
        lines.push_back("");
        for (const std::string& line : WrappedLines(notice.copyable)) lines.push_back(line);
    }
    ZTPanel panel(DisplayedGameName, kPanelWidth, HeightFor(TextBottom(lines)));
    AddLines(panel, lines);
    const int y = panel.height() - kMargin - kButtonHeight;
    const int ok =
        panel.addButton({kPanelWidth - kMargin - kButtonWidth, y, kButtonWidth, kButtonHeight}, "OK", kOKResponse);
    panel.setDefaultButton(ok);
    panel.setCancelButton(ok);
    if (!notice.copyable.empty()) {
        const int copy = panel.addButton({kPanelWidth - 2 * (kMargin + kButtonWidth), y, kButtonWidth, kButtonHeight},
                                         "Copy", kCancelResponse);
        panel.onEvent = [copy, &notice](ZTPanel& shown, int id, ZTPanelEvent event) {
            if (event != ZTPanelEvent::kPressed || id != copy) return false;
            shown.setText(copy, Host_Clipboard_SetText(notice.copyable.c_str()) ? "Copied" : "Not copied");
            return true;  // the panel stays for its OK
        };
    }
    panel.runModal();
}

// A person can see a panel: the main window shows on a display, or a script
// stands in for the user.
bool PanelCanShow()
{
    if (ZTPanel_ScriptRemaining() > 0) return true;
    const HostWindow* window = macRunnerDelegate != nullptr ? macRunnerDelegate->window : nullptr;
    return Host_DisplayShowsWindows() && Host_Window_IsShown(window);
}

void ServeErrorSheet()
{
    RunMessagePanel(g_errorWindow.title, g_errorWindow.text);
    errorWindowOKClicked();
    sheetDidEnd();
}

void ServeMessageView()
{
    const std::vector<std::string> lines = LinesOf(g_messagePanel.label);
    const int bottom = TextBottom(lines);
    ZTPanel panel("Input", kPanelWidth, HeightFor(bottom + 32));
    AddLines(panel, lines);
    const int field = panel.addTextField({kMargin, bottom + 4, kPanelWidth - 2 * kMargin, 24}, "message",
                                         g_messagePanel.message);
    panel.focus(field);
    const int response = RunWithButtons(panel, "OK", "Exit");
    g_messagePanel.message = panel.widget(field).text;
    if (response == kOKResponse) g_messagePanel.pressOk();
    else g_messagePanel.pressExit();
}

void ServeQuestionView()
{
    const std::vector<std::string> lines = LinesOf(g_questionPanel.label);
    ZTPanel panel("Question", kPanelWidth, HeightFor(TextBottom(lines)));
    AddLines(panel, lines);
    if (RunWithButtons(panel, "Yes", "No") == kOKResponse) g_questionPanel.pressOk();
    else g_questionPanel.pressNo();
}

void ServeLoginPanel()
{
    ZTPanel panel("Login", kPanelWidth, HeightFor(kTextTop + 2 * 32));
    constexpr int kLabelWidth = 90;
    const int fieldWidth = kPanelWidth - 2 * kMargin - kLabelWidth;
    panel.addLabel({kMargin, kTextTop, kLabelWidth, 24}, "User name:");
    const int user = panel.addTextField({kMargin + kLabelWidth, kTextTop, fieldWidth, 24}, "username", g_loginPanel.textUsername);
    panel.addLabel({kMargin, kTextTop + 32, kLabelWidth, 24}, "Password:");
    const int password =
        panel.addTextField({kMargin + kLabelWidth, kTextTop + 32, fieldWidth, 24}, "password", g_loginPanel.textPassword);
    panel.widget(password).secret = true;
    panel.focus(user);
    const int response = RunWithButtons(panel, "OK", "Cancel");
    g_loginPanel.textUsername = panel.widget(user).text;
    g_loginPanel.textPassword = panel.widget(password).text;
    if (response == kOKResponse) g_loginPanel.pressOK();
    else g_loginPanel.pressCancel();
}

}  // namespace

// ---------------------------------------------------------------------------
// Panel actions

void MessageView::pressOk()
{
    visible = false;
    InputQueryHandleReturn(message.c_str());
}

void MessageView::pressExit()
{
    visible = false;
    InputQueryHandleReturn("");
}

void QuestionView::pressOk()
{
    InputQueryQuestionHandleReturn(true);
    visible = false;
}

void QuestionView::pressNo()
{
    InputQueryQuestionHandleReturn(false);
    visible = false;
}

// Either button closes the panel; only a pending dialog gets an answer. A
// panel left open without one would be served again and again, modal, and
// nothing could ever close it.
void LoginPanel::pressOK()
{
    visible = false;
    if (g_idDialog < 0) return;
    const std::string combined = textUsername + "#" + textPassword;
    InputQuery::SetUserNamePassword(g_idDialog, int(textUsername.size()), ZTStrDup(combined.c_str()));
    g_idDialog = -1;
}

void LoginPanel::pressCancel()
{
    visible = false;
    if (g_idDialog < 0) return;
    InputQuery::SetUserNamePassword(g_idDialog, 0, ZTStrDup(""));
    g_idDialog = -1;
}

// ---------------------------------------------------------------------------
// Display calls

void errorWindowOpenWithMessage(const char* title, const char* message, bool modal)
{
    if (message == nullptr) message = "";
    if (title == nullptr) title = "";
    if (modal) {
        Mac_ShowMessagePanel(title, message);
        return;
    }
    g_errorWindow.title = title;
    g_errorWindow.text = message;
    g_errorWindow.visible = true;
}

void sheetDidEnd() { dbg_csol->Output("SHEET DID END\n"); }

void ShowMessage(const char* text)
{
    if (text == nullptr) text = "";
    errorWindowOpenWithMessage(g_pWindowCaption, text, true);
    dbg_csol->Output("Halvane: %s\n", text);
}

void showMessage(const char* caption, const char* message, int id)
{
    g_idDialog = id;
    errorWindowOpenWithMessage(caption, message, false);
}

void errorWindowOKClicked()
{
    if (g_idDialog >= 0) {
        InputQuery::SetResult(g_idDialog, 1, ZTStrDup("OK"));
        g_idDialog = -1;
    }
    g_errorWindow.visible = false;
}

void loginDialogAsync(const char* user, const char* password, int id)
{
    g_idDialog = id;
    g_loginPanel.setUsername(user);
    g_loginPanel.setPassword(password);
    g_loginPanel.visible = true;
}

void DisplayMessageView(const char*, const char* prompt, const char* preset)
{
    g_messagePanel.mySetLabel(prompt);
    g_messagePanel.mySetMessage(preset);
    g_messagePanel.visible = true;
}

bool InputQueryVisible() { return g_messagePanel.visible; }

void DisplayQuestionView(const char* question)
{
    g_questionPanel.mySetLabel(question);
    g_questionPanel.visible = true;
}

bool QuestionQueryVisible() { return g_questionPanel.visible; }

void SleepThread() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

void Mac_ServePanels()
{
    // A panel's own event loop may reach the frame's tick again. Nothing new
    // is shown once the program is asked to end.
    static bool serving = false;
    const bool ending = macRunnerDelegate != nullptr && macRunnerDelegate->engineState >= kStateEnding;
    if (serving || ending || g_QuitSignalled != 0) return;
    serving = true;
    if (g_errorWindow.visible) ServeErrorSheet();
    else if (g_messagePanel.visible) ServeMessageView();
    else if (g_questionPanel.visible) ServeQuestionView();
    else if (g_loginPanel.visible) ServeLoginPanel();
    else if (!s_notices.empty() && PanelCanShow()) ServeNotice();
    serving = false;
}

void Mac_ShowMessagePanel(const char* title, const char* text)
{
    if (title == nullptr) title = "";
    if (text == nullptr) text = "";
    // A quit request may be what brought the runner's end, whose errors come
    // here: a panel then would hold the program up.
    if (!PanelCanShow() || Mac_QuitRequested()) {
        std::fprintf(stderr, "%s%s%s\n", title, *title ? ": " : "", text);
        std::fflush(stderr);
        return;
    }
    RunMessagePanel(title, text);
}

void Mac_ShowNotice(const std::string& text, const std::string& copyable)
{
    if (!Host_DisplayShowsWindows() && ZTPanel_ScriptRemaining() == 0) {
        std::fprintf(stderr, "%s%s%s\n", text.c_str(), copyable.empty() ? "" : "\n", copyable.c_str());
        std::fflush(stderr);
        return;
    }
    for (const Notice& waiting : s_notices)
        if (waiting.text == text && waiting.copyable == copyable) return;
    if (s_notices.size() < kMaxNotices) s_notices.push_back({text, copyable});
}

// ---------------------------------------------------------------------------
// The debug window

namespace {
enum { kDebugClose = 0, kDebugRun, kDebugPause, kDebugStep, kDebugStop };

bool MessageWindowUp() { return macRunnerDelegate != nullptr && macRunnerDelegate->windowMessage.bIsInMessageMode; }
}  // namespace

void debugWindowOpen()
{
    constexpr int kWidth = 74;
    ZTPanel panel("Debug", 5 * kWidth + 6 * kMargin, kTextTop + kButtonHeight + kMargin);
    const char* titles[] = {"Run", "Pause", "Step", "Stop", "OK"};
    const int responses[] = {kDebugRun, kDebugPause, kDebugStep, kDebugStop, kDebugClose};
    int ok = -1;
    for (int i = 0; i < 5; ++i) {
        const int id = panel.addButton({kMargin + i * (kWidth + kMargin), kTextTop, kWidth, kButtonHeight},
                                       titles[i], responses[i]);
        if (responses[i] == kDebugClose) ok = id;
    }
    panel.setDefaultButton(ok);
    panel.setCancelButton(ok);
    switch (panel.runModal()) {
    case kDebugRun: debugWindowRun(); break;
    case kDebugPause: debugWindowPause(); break;
    case kDebugStep: debugWindowSingleStep(); break;
    case kDebugStop: debugWindowSingleStop(); break;
    default: break;
    }
}

void debugWindowRun() { Run_Paused = false; }

void debugWindowPause()
{
    if (!MessageWindowUp()) Run_Paused = true;
}

void debugWindowSingleStep()
{
    if (MessageWindowUp() || macRunnerDelegate == nullptr) return;
    Run_Paused = true;
    macRunnerDelegate->singleStep = true;
}

void debugWindowSingleStop()
{
    if (macRunnerDelegate == nullptr) return;
    const int32_t state = macRunnerDelegate->engineState;
    if (state != kStateEnding && state != kStateEnded) macRunnerDelegate->enterState(kStateEnding);
}
