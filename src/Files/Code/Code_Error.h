// Run-time errors: the one report path for script failures, the error form and
// the small text-to-number parsers whose failures are reported the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

template <typename T> struct _RefThing;
using RefString = _RefThing<const char*>;
struct VMExec;

// --- program-wide error state
extern bool g_fSuppressErrors;        // while set, reports are recorded, never shown
extern bool Code_Error_Occured;       // cleared at the start of every code run
extern RefString* Code_Error_String;  // text formed by Code_Report_Error
extern RefString* Display_Error_Message;
extern bool Display_Error_Occurred;
extern bool aborterror;               // the game is ending because of an error
extern bool option_aborterrors;
extern bool option_displayerrors;
extern bool g_fNoErrorWindow;         // headless: console only

// Longest formatted error message, terminator included.
constexpr int ZT_ERROR_MESSAGE_SIZE = 1024;

// Reports a script error. May leave by throwing a script exception once the
// game data is loaded.
void ZTError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reports text (a message, never a format) as ZTError does, but never throws:
// for paths that cannot pass a script exception on (noexcept and C entry
// points, load steps that answer failure themselves).
void ZTErrorNoThrow(const char* text);
// The script call stack for reports made by native code: empty here, where
// compiled scripts keep no interpreter stack.
const char* vmGetCallStack();
// Reports an interpreter fault; ends the process unless errors are suppressed.
void VMError(VMExec* run, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reports text as a message (never as a format), for C error callbacks.
extern "C" void ZTErrorC(const char* text);
// Formats (at most 1,024 bytes) to the debug console.
void ZTprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Error_Show_Action(const char* message, bool abort, bool noThrow);
void Error_Show(const char* text, bool abort);
// Lays the text out for the error window and shows it; true when the game is to end.
bool ShowForm(const char* text, bool canContinue);
// Forms Code_Error_String for an error at a character position of a code
// entry's text; entryKind 1 is a code block, anything else an expression.
void Code_Report_Error(const char* entryText, int entryKind, int position, const char* message);

// The error form: its last laid-out text and whether the game may go on after it.
struct ErrorFormState {
    std::string text;
    bool canContinue = false;
    // The error object's two hooks: there is nothing to create; Show puts the
    // text in the shell's message window and says it was shown.
    void Create() {}
    bool Show();
};
using Code_Error = ErrorFormState;
extern ErrorFormState ErrorForm;

// Console that collects text in memory (a memory-manager block, NUL-terminated).
class TErrStreamConsole {
public:
    TErrStreamConsole();
    virtual ~TErrStreamConsole();
    virtual void Create() {}
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* Text() const { return m_pText; }

    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

private:
    int32_t m_capacity;
    char* m_pText;
};

// --- text parsers (strtod / base-10 strtol / strtoll; consumed = at least one character read)
bool tryParseDouble(const char* text, double& out);
// The decimal number at the start of text (after white space): sign, digits,
// fraction and exponent, read the same under every locale; no hexadecimal,
// infinity or NaN forms. Magnitudes past the double range read as the largest
// double. False when no digit starts the text, with out untouched.
bool tryParseDecimal(const char* text, double& out);
bool tryParseInt32(const char* text, int32_t& out);
bool tryParseInt64(const char* text, int64_t& out);
bool tryParseBool(const char* text, bool& out);
double ConvertStringToDouble(const char* text, bool report, bool& failed);
int64_t ConvertStringToInt64(const char* text, bool report, bool& failed);
bool ConvertStringToBool(const char* text, bool report, bool& failed);

char* ztitoa(int value, char* buffer, int radix);

// Internal assertions: hook answer 3, or no hook, stops the program.
extern int (*g_pAssertFunc)(const char* condition, const char* file, int line);
void ZTAssertFailed(const char* condition, const char* file, int line);
#define ZT_ASSERT(cond) ((cond) ? (void)0 : ZTAssertFailed(#cond, __FILE__, __LINE__))

// Test seam: while alive, errors are suppressed and every ZTError message
// (after formatting) is recorded. Nests; the outermost restores the old state.
struct ZTErrorCapture {
    ZTErrorCapture();
    ~ZTErrorCapture();
    ZTErrorCapture(const ZTErrorCapture&) = delete;
    ZTErrorCapture& operator=(const ZTErrorCapture&) = delete;

    const std::vector<std::string>& messages() const { return m_messages; }
    void clear() { m_messages.clear(); }

    // Called by the error path with each message while a capture is alive.
    void record(const char* message) { m_messages.emplace_back(message ? message : ""); }

private:
    std::vector<std::string> m_messages;
    ZTErrorCapture* m_pPrevious;
    bool m_wasSuppressed;
};
