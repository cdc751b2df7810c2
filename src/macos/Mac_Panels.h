// The shell's panels outside the game: the error window (modal, or a sheet
// answering a message dialog), the get-string panel, the yes/no panel, the
// login panel and the debug window. A panel is visible from its display call
// until one of its buttons hides it; the frame's tick serves the visible panel
// on the in-window panel host, as do the waiting dialog calls.
#pragma once

#include <string>

// The get-string panel.
struct MessageView {
    bool visible = false;
    std::string label;    // the prompt
    std::string message;  // the editable text
    void mySetLabel(const char* text) { label = text != nullptr ? text : ""; }
    void mySetMessage(const char* text) { message = text != nullptr ? text : ""; }
    // Hide the panel and hand back the text, or the empty string.
    void pressOk();
    void pressExit();
};

// The yes/no panel.
struct QuestionView {
    bool visible = false;
    std::string label;
    void mySetLabel(const char* text) { label = text != nullptr ? text : ""; }
    void pressOk();
    void pressNo();
};

// The user-name and password panel; the password is never logged nor shown.
struct LoginPanel {
    bool visible = false;
    std::string textUsername;
    std::string textPassword;
    void setUsername(const char* text) { textUsername = text != nullptr ? text : ""; }
    void setPassword(const char* text) { textPassword = text != nullptr ? text : ""; }
    // Answers the dialog shown now; with none, nothing happens.
    void pressOK();
    void pressCancel();
};

// The error window as a sheet: a message with an OK button.
struct ErrorWindow {
    bool visible = false;
    std::string title;
    std::string text;
};

extern MessageView g_messagePanel;
extern QuestionView g_questionPanel;
extern LoginPanel g_loginPanel;
extern ErrorWindow g_errorWindow;

// The modal message: the error window titled with the window caption;
// returns when the user closed it, then logs "Halvane: <message>".
void ShowMessage(const char* text);
// Shows message in the error sheet for dialog id; returns at once.
void showMessage(const char* caption, const char* message, int id);
void loginDialogAsync(const char* user, const char* password, int id);
void DisplayMessageView(const char* caption, const char* prompt, const char* preset);
bool InputQueryVisible();
void DisplayQuestionView(const char* question);
bool QuestionQueryVisible();
// The polling interval of the waiting calls (0.01 seconds).
void SleepThread();
// The error window titled title: modal (Mac_ShowMessagePanel) or as the
// sheet (returns at once).
void errorWindowOpenWithMessage(const char* title, const char* message, bool modal);
// OK in the error window: answers a pending message dialog with status 1.
void errorWindowOKClicked();
// The sheet has gone.
void sheetDidEnd();

// Runs the visible panel on the panel host until one of its buttons answers
// it (Escape or closing answers as the panel's cancel button); else the
// oldest notice, once the main window shows. Nothing when neither waits.
void Mac_ServePanels();

// A modal message window titled title: the text and OK in a panel over the
// game's window; returns when the user closed it or a quit request ended it.
// Without the window shown on a display, and once the program is asked to
// end, the text goes to standard error instead.
void Mac_ShowMessagePanel(const char* title, const char* text);

// A failure the user meets, shown to the user and not only logged: a panel
// over the game with the text and, when there is one, the copyable text (an
// address, a folder) in full with a button that copies it. The game goes on
// once it is closed. Shown at a later tick; without a display that shows
// windows, written to standard error instead.
void Mac_ShowNotice(const std::string& text, const std::string& copyable = "");

// The debug window: run, pause, single step and stop. Each button acts and
// closes the window.
void debugWindowOpen();
void debugWindowRun();
void debugWindowPause();
void debugWindowSingleStep();
void debugWindowSingleStop();
