// The shell's panels on the in-window panel host.
#include "macos/Mac_Panels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string_view>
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
#include "macos/ZTPanelBidi.h"
#include "macos/ZTPanelGlyphs.h"

MessageView g_messagePanel;
QuestionView g_questionPanel;
LoginPanel g_loginPanel;
ErrorWindow g_errorWindow;

namespace {

// The widest a panel is drawn; in a narrower window it takes the window's
// width less a clear edge, and its text is wrapped to that.
constexpr int kPanelWidth = 360;
constexpr int kWindowEdge = 2;
constexpr int kMargin = 12;
constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 26;
constexpr int kFieldHeight = 24;
// In a window too short for the usual margins the buttons keep less room
// around them, so that a prompt keeps two lines above its field.
constexpr int kCompactHeight = 180;
constexpr int kCompactMargin = 6;

// A line of text, and the top of a panel's text under its title: 20 and 30
// points, more for a font whose glyphs are taller.
int LineStep() { return ZTPanel::textLineStep(); }
int TextTop() { return 10 + LineStep(); }
// Without a window to fit (a script answers), a panel lays out as in a
// window of 640 x 480.
constexpr int kHeightWithoutWindow = 480 - 2 * kWindowEdge;

enum { kCancelResponse = 0, kOKResponse = 1, kCopyResponse = 2 };

// The room a panel has in the window it is shown in, in points.
struct Room {
    int width, height;
};

Room PanelRoom()
{
    int width = 0, height = 0;
    if (!ZTPanel::windowSize(&width, &height)) return {kPanelWidth, kHeightWithoutWindow};
    return {std::clamp(width - 2 * kWindowEdge, 1, kPanelWidth), std::max(1, height - 2 * kWindowEdge)};
}

// A text as a panel shows it: its lines, how many of them are in view at once
// (fewer than there are when it scrolls), and whether the text goes on past
// the lines kept (the last line then ends with "...").
struct ShownText {
    std::vector<std::string> lines;
    size_t rows = 0;
    bool cut = false;
};

// The most lines a panel's text scrolls through; a text that goes on past
// them is cut, and Copy copies it whole.
constexpr size_t kMostLines = 1000;

// The width of the head of text [at, end) that fits in room points and in
// `most` characters, and where it ends: at `end` when all of it fits.
struct Measured {
    double width = 0;
    size_t characters = 0;
    size_t end = 0;
};

bool HoldsArabic(const std::string& text, size_t at, size_t end)
{
    for (size_t i = at; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0xD8 && byte <= 0xDB) return true;
    }
    return false;
}

Measured MeasureWithin(const std::string& text, size_t at, size_t end, double room, size_t most)
{
    const char* const base = text.c_str();
    // Arabic letters are measured in the forms they are drawn in, which
    // their neighbours choose: the characters that may be measured, and the
    // one after them, are read first.
    std::vector<uint32_t> points, forms;
    if (HoldsArabic(text, at, std::min(end, at + 4 * (most + 1)))) {
        for (const char* p = base + at; size_t(p - base) < end && points.size() <= most;)
            points.push_back(ZTPanelGlyphs_NextCodePoint(p));
        forms = ZTPanelBidi_Forms(points);
    }
    Measured m;
    m.end = at;
    while (m.end < end && m.characters < most) {
        const char* next = base + m.end;
        uint32_t ch = ZTPanelGlyphs_NextCodePoint(next);
        if (m.characters < forms.size()) ch = forms[m.characters];
        const double width = ch != 0 ? ZTPanelGlyphs_Find(ch).shift : 0;
        if (m.width + width > room || size_t(next - base) > end) break;
        m.width += width;
        ++m.characters;
        m.end = size_t(next - base);
    }
    return m;
}

// The text in lines of at most width points, broken at blanks and inside a
// word (an address) wider than a line, and at LF, CR LF or CR (the runner's
// error texts end their lines with CR LF); a line also ends after the most
// characters a line shows, however little they advance. Past maxLines the
// text is not measured: a script's text may be megabytes long.
ShownText WrappedText(const std::string& text, double width, size_t maxLines)
{
    ShownText shown;
    std::vector<std::string>& lines = shown.lines;
    const size_t most = ZTPanel::mostCharactersShown(width);
    const double blankWidth = ZTPanel::textWidth(" ");
    // One line more than is kept says whether the text goes on.
    const auto full = [&] { return lines.size() > maxLines; };
    size_t start = 0;
    while (!full()) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        std::string line;
        double lineWidth = 0;
        size_t lineCharacters = 0;
        const auto endLine = [&] {
            lines.push_back(line);
            line.clear();
            lineWidth = 0;
            lineCharacters = 0;
        };
        size_t at = start;
        while (at < end && !full()) {
            // Looked for no further than the line's end: a text of many lines
            // without blanks is otherwise searched to its end for every line.
            const size_t blank = std::min(std::string_view(text).substr(0, end).find(' ', at), end);
            const size_t next = blank < end ? blank + 1 : end;
            // The word joins the line after a blank when the two fit.
            const bool first = line.empty();
            const double room = first ? width : width - lineWidth - blankWidth;
            const size_t roomCharacters = first ? most : most - std::min(most, lineCharacters + 1);
            const Measured word = MeasureWithin(text, at, blank, room, roomCharacters);
            if (word.end == blank) {
                if (!first) line += ' ';
                line.append(text, at, blank - at);
                lineWidth += (first ? 0 : blankWidth) + word.width;
                lineCharacters += (first ? 0 : 1) + word.characters;
                at = next;
                continue;
            }
            // Too wide: the word starts a line of its own, and goes on over
            // as many as it needs.
            if (!first) endLine();
            while (at < blank && !full()) {
                Measured piece = MeasureWithin(text, at, blank, width, most);
                // A character wider than the line still takes one of its own.
                if (piece.end == at) piece = MeasureWithin(text, at, blank, 1e9, 1);
                const size_t cut = piece.end > at ? piece.end : at + 1;
                line.append(text, at, cut - at);
                lineWidth = piece.width;
                lineCharacters = piece.characters;
                at = cut;
                if (at < blank) endLine();
            }
            at = next;
        }
        if (!full()) lines.push_back(line);
        if (end >= text.size()) break;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (full()) {
        shown.cut = true;
        lines.resize(maxLines);
        lines.back() = ZTPanel::fittedText(lines.back() + " ...", width);
    }
    shown.rows = lines.size();
    return shown;
}

int LinesThatFit(const Room& room, int fixedHeight) { return std::max(1, (room.height - fixedHeight) / LineStep()); }

// A text laid out for a panel of the room's width whose other parts take
// fixedHeight: wrapped to the panel's width where it fits, else beside a
// scroll bar, with as many rows in view as the window holds.
ShownText LaidOut(const std::string& text, const Room& room, int fixedHeight)
{
    const size_t fit = size_t(LinesThatFit(room, fixedHeight));
    const int width = room.width - 2 * kMargin;
    ShownText shown = WrappedText(text, width, fit);
    if (shown.cut) shown = WrappedText(text, ZTPanel::textWidthBesideScrollBar(width), kMostLines);
    shown.rows = std::min(fit, shown.lines.size());
    return shown;
}

int ButtonMargin() { return PanelRoom().height < kCompactHeight ? kCompactMargin : kMargin; }

// A panel's height with the text or fields above its buttons ending there.
int HeightFor(int contentBottom) { return contentBottom + 2 * ButtonMargin() + kButtonHeight; }

int TextBottom(const ShownText& text) { return TextTop() + int(text.rows) * LineStep(); }

void AddText(ZTPanel& panel, const ShownText& text)
{
    panel.addText({kMargin, TextTop(), panel.width() - 2 * kMargin, int(text.rows) * LineStep()}, text.lines);
}

// OK on the right, the cancel button beside it when it has a title, and
// Copy at their left when there is a text to copy (a text the panel could
// not show whole, or a notice's address); returns the panel's response.
// Copy leaves the panel open. In a narrow panel the buttons narrow to fit.
int RunWithButtons(ZTPanel& panel, const char* ok, const char* cancel, const std::string& copyable = "")
{
    const int count = 1 + (cancel != nullptr) + !copyable.empty();
    const int width = std::max(1, std::min(kButtonWidth, (panel.width() - (count + 1) * kMargin) / count));
    const int y = panel.height() - ButtonMargin() - kButtonHeight;
    int x = panel.width() - kMargin - width;
    const int okButton = panel.addButton({x, y, width, kButtonHeight}, ok, kOKResponse);
    panel.setDefaultButton(okButton);
    panel.setCancelButton(okButton);
    if (cancel != nullptr) {
        x -= kMargin + width;
        panel.setCancelButton(panel.addButton({x, y, width, kButtonHeight}, cancel, kCancelResponse));
    }
    if (!copyable.empty()) {
        x -= kMargin + width;
        const int copy = panel.addButton({x, y, width, kButtonHeight}, "Copy", kCopyResponse);
        panel.onEvent = [copy, &copyable](ZTPanel& shown, int id, ZTPanelEvent event) {
            if (event != ZTPanelEvent::kPressed || id != copy) return false;
            shown.setText(copy, Host_Clipboard_SetText(copyable.c_str()) ? "Copied" : "Not copied");
            return true;  // the panel stays for its other buttons
        };
    }
    return panel.runModal();
}

// Notices waiting for the main window; one of the same text waits once.
struct Notice {
    std::string text;
    std::string copyable;
};
constexpr size_t kMaxNotices = 8;
std::deque<Notice> s_notices;

// The message window: the text in lines, scrolled when the window cannot
// hold them, and OK (and Copy when the text goes on past the lines a panel
// takes); closing it, a quit request and Escape answer as OK does.
void RunMessagePanel(const std::string& title, const std::string& text)
{
    const Room room = PanelRoom();
    const ShownText shown = LaidOut(text, room, HeightFor(TextTop()));
    ZTPanel panel(title, room.width, HeightFor(TextBottom(shown)));
    AddText(panel, shown);
    RunWithButtons(panel, "OK", nullptr, shown.cut ? text : "");
}

// The notice's text, then its copyable text after a blank line; Copy copies
// the copyable text, and the whole notice when the panel cannot keep it all.
void ServeNotice()
{
    const Notice notice = s_notices.front();
    s_notices.pop_front();
    const Room room = PanelRoom();
    const ShownText shown =
        LaidOut(notice.copyable.empty() ? notice.text : notice.text + "\n\n" + notice.copyable, room,
                HeightFor(TextTop()));
    std::string copy = notice.copyable;
    if (shown.cut) copy = notice.copyable.empty() ? notice.text : notice.text + "\n" + notice.copyable;
    ZTPanel panel(DisplayedGameName, room.width, HeightFor(TextBottom(shown)));
    AddText(panel, shown);
    RunWithButtons(panel, "OK", nullptr, copy);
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

// The prompt laid out as a message is, above the field; Copy copies a prompt
// that goes on past the lines a panel takes.
void ServeMessageView()
{
    const Room room = PanelRoom();
    constexpr int kFieldRow = 4 + kFieldHeight + 4;
    const ShownText prompt = LaidOut(g_messagePanel.label, room, HeightFor(TextTop() + kFieldRow));
    const int bottom = TextBottom(prompt);
    ZTPanel panel("Input", room.width, HeightFor(bottom + kFieldRow));
    AddText(panel, prompt);
    const int field = panel.addTextField({kMargin, bottom + 4, room.width - 2 * kMargin, kFieldHeight}, "message",
                                         g_messagePanel.message);
    panel.focus(field);
    const int response = RunWithButtons(panel, "OK", "Exit", prompt.cut ? g_messagePanel.label : "");
    g_messagePanel.message = panel.widget(field).text;
    if (response == kOKResponse) g_messagePanel.pressOk();
    else g_messagePanel.pressExit();
}

void ServeQuestionView()
{
    const Room room = PanelRoom();
    const ShownText question = LaidOut(g_questionPanel.label, room, HeightFor(TextTop()));
    ZTPanel panel("Question", room.width, HeightFor(TextBottom(question)));
    AddText(panel, question);
    if (RunWithButtons(panel, "Yes", "No", question.cut ? g_questionPanel.label : "") == kOKResponse)
        g_questionPanel.pressOk();
    else
        g_questionPanel.pressNo();
}

void ServeLoginPanel()
{
    const Room room = PanelRoom();
    constexpr int kRow = kFieldHeight + 8;
    ZTPanel panel("Login", room.width, HeightFor(TextTop() + 2 * kRow));
    const int labelWidth = int(std::max(ZTPanel::textWidth("User name:"), ZTPanel::textWidth("Password:"))) + 6;
    const int fieldWidth = std::max(1, room.width - 2 * kMargin - labelWidth);
    panel.addLabel({kMargin, TextTop(), labelWidth, kFieldHeight}, "User name:");
    const int user = panel.addTextField({kMargin + labelWidth, TextTop(), fieldWidth, kFieldHeight}, "username",
                                        g_loginPanel.textUsername);
    panel.addLabel({kMargin, TextTop() + kRow, labelWidth, kFieldHeight}, "Password:");
    const int password = panel.addTextField({kMargin + labelWidth, TextTop() + kRow, fieldWidth, kFieldHeight},
                                            "password", g_loginPanel.textPassword);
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
    ZTPanel panel("Debug", 5 * kWidth + 6 * kMargin, TextTop() + kButtonHeight + kMargin);
    const char* titles[] = {"Run", "Pause", "Step", "Stop", "OK"};
    const int responses[] = {kDebugRun, kDebugPause, kDebugStep, kDebugStop, kDebugClose};
    int ok = -1;
    for (int i = 0; i < 5; ++i) {
        const int id = panel.addButton({kMargin + i * (kWidth + kMargin), TextTop(), kWidth, kButtonHeight},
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
