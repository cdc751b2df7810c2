/*
 * Turns error reports from scripts, the interpreter and C code into one of three outcomes:
 * recorded while reports are suppressed, thrown as a script exception once the game data is
 * loaded, or shown in a form that may end the game. ZTError and ZTErrorNoThrow pass through
 * Report, VMError makes the same choice itself, and Error_Show_Action adds the event, line and
 * script name before it throws or calls Error_Show. The suppression flag and the innermost capture
 * are shared state, so captures must be destroyed in the reverse order of their creation. The rest
 * forms compile errors, collects text in a growing buffer and parses numbers and booleans out of
 * strings.
 */
#include "Files/Code/Code_Error.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <strings.h>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_Runner.h"

bool g_fSuppressErrors = false;
// Set by suppressed reports, by VMError and by Code_Report_Error, none of which clears it. While
// it is set, Code_Report_Error drops further errors, so it must be cleared before a new compile
// error can be formed.
bool Code_Error_Occured = false;
RefString* Code_Error_String = nullptr;
RefString* Display_Error_Message = nullptr;
bool Display_Error_Occurred = false;
// One-way latch: Error_Show sets it when an error ends the game and then ignores every later call.
bool aborterror = false;
bool option_aborterrors = false;
bool option_displayerrors = true;
bool g_fNoErrorWindow = false;
ErrorFormState ErrorForm;
// Assertion hook: the answer 3 lets the failure go on to abort, and any other answer makes
// ZTAssertFailed return to its caller.
int (*g_pAssertFunc)(const char*, const char*, int) = nullptr;

// Compiled-code call stack: records are laid out {next, name, line}, innermost
// first; the head pointer is installed when a compiled project is bound.
struct SZTStackTrace;
// Two levels can be null: the outer pointer without a compiled project, and the pointer it leads
// to when the call stack is empty.
extern SZTStackTrace** g_ppZTStackTrace;
class ZTObjectBase;
extern ZTObjectBase* g_pGlobal;  // self and other of a report thrown outside any run

namespace {

// Read through a cast from the compiled code's own records, so the order and types of the fields
// must match theirs exactly.
struct StackTraceRecord {
    const StackTraceRecord* next;
    const char* name;
    int line;
};

// Innermost live capture, or null. Outer ones hang behind it through m_pPrevious, and only the
// innermost receives a message.
ZTErrorCapture* s_pCapture = nullptr;

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Release console: every shown error is echoed here.
void ReleaseConsoleOutput(const char* text) { rel_csol->Output("ERROR!!! :: %s\n", text); }

void DebugConsoleWrite(const char* text) { dbg_csol->Output("%s", text); }

// Text that does not fit is cut and still terminated. The size must be at least 1, because the
// null-format and failure paths write buffer[0].
void FormatInto(char* buffer, size_t size, const char* format, va_list args)
{
    if (format == nullptr) {
        buffer[0] = '\0';
        return;
    }
    int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) buffer[0] = '\0';
}

// Texts of the compiled-code call stack, innermost first.
std::vector<std::string> CollectCallStack()
{
    std::vector<std::string> entries;
    if (g_ppZTStackTrace == nullptr) return entries;
    auto* record = reinterpret_cast<const StackTraceRecord*>(*g_ppZTStackTrace);
    char line[512];
    for (; record != nullptr; record = record->next) {
        if (record->line < 0)
            entries.emplace_back(OrEmpty(record->name));
        else {
            std::snprintf(line, sizeof line, "%s (line %d)", OrEmpty(record->name), record->line);
            entries.emplace_back(line);
        }
    }
    return entries;
}

// The point where a report becomes a catchable script exception: once the
// variable tables exist (the game data is loaded) the report is thrown as a
// ZTHVLException for self and other the global object; before that it is
// shown and ends the game, so this returns.
void ThrowScriptExceptionIfLoaded(const char* message, const char* longText, const char* scriptName,
                                  int line, const std::vector<std::string>& callStack)
{
    // Returning here is the not-yet-loaded case; the callers must then show the error themselves.
    if (g_instanceVarLookup == nullptr) return;
    // The strings in callStack are destroyed while the throw unwinds, so the exception is handed
    // heap duplicates instead.
    std::vector<char*> texts;
    texts.reserve(callStack.size());
    for (const std::string& entry : callStack) texts.push_back(ZTStrDup(entry.c_str()));
    CInstance* global = reinterpret_cast<CInstance*>(g_pGlobal);
    throw ZTHVLException(global, global, message, longText, scriptName, line, texts.data(),
                         static_cast<int>(texts.size()));
}

// Shared-string records of the last shown text and the last formed code error.
void ReplaceText(RefString*& holder, const char* text)
{
    // The new record is made before the old one is released, so text may point into the old record
    // itself.
    RefString* old = holder;
    holder = RefString::Create(text);
    if (old != nullptr) old->dec();
}
void SetDisplayErrorMessage(const char* text) { ReplaceText(Display_Error_Message, text); }
void SetCodeErrorString(const char* text) { ReplaceText(Code_Error_String, text); }

}  // namespace

// ---------------------------------------------------------------------------

ZTErrorCapture::ZTErrorCapture() : m_pPrevious(s_pCapture), m_wasSuppressed(g_fSuppressErrors)
{
    // The previous capture and flag were already saved by the initialisers, which is what makes
    // nesting work: an inner capture ending inside an outer one leaves suppression on.
    s_pCapture = this;
    g_fSuppressErrors = true;
}

ZTErrorCapture::~ZTErrorCapture()
{
    s_pCapture = m_pPrevious;
    g_fSuppressErrors = m_wasSuppressed;
}

namespace {

// Suppressed reports are only recorded; others are shown, and thrown as a
// script exception once the game data is loaded when mayThrow is set.
void Report(const char* message, bool mayThrow)
{
    // Suppression wins over mayThrow: a suppressed report neither shows nor throws, and the caller
    // simply continues after it.
    if (g_fSuppressErrors) {
        Code_Error_Occured = true;
        if (s_pCapture != nullptr) s_pCapture->record(message);
        return;
    }
    Error_Show_Action(message, true, !mayThrow);
}

}  // namespace

// Returns normally when reports are suppressed or when no game data is loaded and the game has not
// ended; otherwise it leaves by a script exception. Callers need a sound path for both, and must
// not hold anything that only later statements would release.
void ZTError(const char* format, ...)
{
    // Nothing reads a suppressed message unless a capture records it.
    if (g_fSuppressErrors && s_pCapture == nullptr) {
        Code_Error_Occured = true;
        return;
    }
    char message[ZT_ERROR_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    FormatInto(message, sizeof message, format, args);
    va_end(args);
    Report(message, true);
}

// Shows the error even when the game data is loaded, for places where a script exception must not
// pass. The text goes through "%s", so percent signs in it are printed and not read as formats.
void ZTErrorNoThrow(const char* text)
{
    char message[ZT_ERROR_MESSAGE_SIZE];
    std::snprintf(message, sizeof message, "%s", OrEmpty(text));
    Report(message, false);
}

extern "C" void ZTErrorC(const char* text) { ZTError("%s", OrEmpty(text)); }

// Unlike Report, this sets Code_Error_Occured even when the error is shown. Under suppression it
// leaves the given run and returns, so the caller must stop working on that run afterwards.
void VMError(VMExec* run, const char* format, ...)
{
    Code_Error_Occured = true;
    char message[ZT_ERROR_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    FormatInto(message, sizeof message, format, args);
    va_end(args);
    if (g_fSuppressErrors) {
        if (s_pCapture != nullptr) s_pCapture->record(message);
        VM_LeaveRun(run);
        return;
    }
    Error_Show_Action(message, true, false);
    // Reached only when Error_Show_Action did not throw, which means the variable tables do not
    // exist yet and no script could catch the error.
    std::exit(-1);
}

void ZTprintf(const char* format, ...)
{
    char text[ZT_ERROR_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    FormatInto(text, sizeof text, format, args);
    va_end(args);
    DebugConsoleWrite(text);
}

// With noThrow false and the game data loaded, this never reaches Error_Show: the formed text
// travels inside the exception and no form appears here. Otherwise the text is shown, and abort
// decides whether the player may continue.
void Error_Show_Action(const char* message, bool abort, bool noThrow)
{
    message = OrEmpty(message);
    // Line and file name come from the running bytecode's debug information;
    // without a run, or without debug information, the line is 0.
    int actionNumber = Current_Action_Index + 1;
    int line = 0;
    VMExec* run = g_pCurrentExec;
    const char* runName = run != nullptr ? VM_RunName(run) : nullptr;
    VMBuffer* const debugInfo = run != nullptr ? VM_RunDebugInfo(run) : nullptr;
    const char* const debugText = run != nullptr ? VM_RunDebugText(run) : nullptr;
    VMDebugInfo* pair = nullptr;
    // pair is filled under this same condition and used again below for the source line, so both
    // tests must stay alike.
    if (debugInfo != nullptr) {
        pair = VM::DebugInfo(debugInfo, run->lastOffs);
        char* fileName = nullptr;
        line = VM::DebugLineNumber(pair, debugText, &fileName);
        // Object events name their action by the number that ends their file name.
        if (fileName != nullptr && std::strncmp(fileName, "hvl_Object_", 10) == 0) {
            // Walks back from the terminator over the digits: "hvl_Object_Door_Step_12" gives
            // action number 12. A name that does not end in a digit keeps the number taken from
            // Current_Action_Index.
            const char* end = fileName + std::strlen(fileName);
            const char* digits = end;
            while (digits > fileName && digits[-1] >= '0' && digits[-1] <= '9') --digits;
            if (digits < end) actionNumber = std::atoi(digits);
        }
        // DebugLineNumber hands the file name over to this function, so it is freed on the found
        // and not-found paths alike.
        ZTFree(fileName);
    }

    std::vector<std::string> callStack = CollectCallStack();
    // The innermost compiled function's name; where there is one, it takes precedence over the
    // name of the bytecode run.
    const char* scriptName = nullptr;
    if (g_ppZTStackTrace != nullptr && *g_ppZTStackTrace != nullptr)
        scriptName = reinterpret_cast<const StackTraceRecord*>(*g_ppZTStackTrace)->name;

    // Static to keep 32 KB off the stack. Each report overwrites it, so its content is copied into
    // longText before anything else runs.
    static char heading[32768];
    // Negative event types mark reports raised outside ordinary events: -1 for shader compilation
    // and -2 for room creation code. For a time line, Current_Object holds the time line's number
    // and Current_Event_Number the step.
    switch (Current_Event_Type) {
    case EVENT_TYPE_TIMELINE:
        std::snprintf(heading, sizeof heading, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s",
                      "", actionNumber, Current_Event_Number, OrEmpty(TimeLine_Name(Current_Object)), message);
        break;
    case -1: {
        const char* lead = g_ShaderVorP ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                        : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ";
        std::snprintf(heading, sizeof heading, "%s%s\n\n\n%s\n", lead, OrEmpty(g_ShaderErrorName), message);
        break;
    }
    case -2:
        std::snprintf(heading, sizeof heading, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                      OrEmpty(Room_Name(Current_Room)), message);
        break;
    default:
        std::snprintf(heading, sizeof heading, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "",
                      actionNumber, OrEmpty(Get_Event_Name(Current_Event_Type, Current_Event_Number)),
                      OrEmpty(Object_Name(Current_Object)), message);
        break;
    }

    // The location is added by a separate Output call, so a heading long enough to be cut there
    // cannot push it out.
    TErrStreamConsole longText;
    longText.Output("%s\n", heading);
    if (run != nullptr) {
        if (debugInfo != nullptr)
            longText.Output(" at %s (line %d) - %s\n", OrEmpty(scriptName != nullptr ? scriptName : runName), line,
                            VM::DebugLine(pair, debugText));
        else
            longText.Output("at %s\n", OrEmpty(runName));
    }

    if (!noThrow) {
        const char* name = scriptName ? scriptName : (runName ? runName : "unknown");
        ThrowScriptExceptionIfLoaded(message, longText.Text(), name, line, callStack);
    }
    Error_Show(longText.Text(), abort);
}

// Runs at most once to the end for a fatal error. Without a window, or with display turned off,
// the text is still stored and echoed, and abort still takes effect.
void Error_Show(const char* text, bool abort)
{
    if (aborterror) return;
    text = OrEmpty(text);
    // Must come before the form is shown, because it also takes away the choice to continue.
    if (option_aborterrors) abort = true;
    if (!g_fNoErrorWindow) {
        ExitFullScreen();
        if (option_displayerrors) {
            // The form's answer counts only for an error that is not already fatal; true from
            // ShowForm then makes it fatal.
            if (abort)
                ShowForm(text, false);
            else
                abort = ShowForm(text, true);
        }
    }
    IO_Clear();
    SetDisplayErrorMessage(text);
    if (!g_fSuppressErrors) ReleaseConsoleOutput(text);
    Display_Error_Occurred = true;
    if (abort) {
        // Set before Terminate so that an error raised during the shutdown returns at once instead
        // of opening another form.
        aborterror = true;
        New_Room = -400;
        Terminate();
    }
}

static std::string LayOutErrorForm(const char* text)
{
    text = OrEmpty(text);
    size_t length = std::strlen(text);
    // Caps the result at twice the input plus 255 characters, and tabs can reach it: 100 tabs
    // would need 47 + 700 characters but are cut to 455.
    size_t limit = length * 2 + 256 - 1;  // room for the terminator of the original buffer
    std::string out = "\r\n";
    out.append(43, '_');
    out += "\r\n";
    for (size_t i = 0; i < length && out.size() < limit; ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            out += "\r\n";
            // Two neighbouring break characters count as one break, whichever they are: "\r\n"
            // gives one line end, and so does "\n\n", while "\n\n\n" gives two.
            if (i + 1 < length && (text[i + 1] == '\n' || text[i + 1] == '\r')) ++i;
        } else if (c == '\t') {
            out.append(7, ' ');
        } else {
            out += c;
        }
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

// True means the game should end. With a debugger attached the answer is always false, and
// canContinue has no influence on it.
bool ShowForm(const char* text, bool canContinue)
{
    ExitFullScreen();
    ErrorForm.text = LayOutErrorForm(text);
    ErrorForm.canContinue = canContinue;
    if (DebuggerIsConnected()) {
        // The debugger shows the text and decides when the game goes on.
        g_pszDebuggerErrorMsg = ErrorForm.text.data();
        g_DebugStepType = -1;
        DebuggerMessageLoop();
        g_pszDebuggerErrorMsg = nullptr;
        return false;
    }
    return ErrorForm.Show();
}

bool Code_Error::Show()
{
    ShowMessage(text.c_str());
    return true;
}

// Keeps only the first error until Code_Error_Occured is cleared. position is a zero-based offset
// into entryText, clamped to its length, and the result is stored in Code_Error_String without
// being shown or thrown.
void Code_Report_Error(const char* entryText, int entryKind, int position, const char* message)
{
    if (Code_Error_Occured) return;
    Code_Error_Occured = true;
    entryText = OrEmpty(entryText);
    message = OrEmpty(message);
    int length = static_cast<int>(std::strlen(entryText));
    if (position < 0) position = 0;
    if (position > length) position = length;

    int lineNumber = 1;
    int lineStart = 0;
    for (int i = 0; i < position; ++i)
        if (entryText[i] == '\n') {
            ++lineNumber;
            lineStart = i + 1;
        }
    int column = 0;
    for (int i = lineStart; i < position; ++i)
        if (entryText[i] != '\r') ++column;
    int lineEnd = lineStart;
    while (lineEnd < length && entryText[lineEnd] != '\n') ++lineEnd;
    std::string lineText(entryText + lineStart, entryText + lineEnd);

    std::string formed;
    int needed;
    if (entryKind == 1)
        needed = std::snprintf(nullptr, 0, "Error in code at line %d:\n   %s\n\nat position %d: %s", lineNumber,
                               lineText.c_str(), column + 1, message);
    else
        needed = std::snprintf(nullptr, 0, "Error in expression: %s\n position %d: %s", entryText, column + 1,
                               message);
    // The first snprintf only measures, so source lines of any length fit. The second pass needs
    // size() + 1 to have room for the terminator, which lands on the string's own.
    formed.resize(static_cast<size_t>(needed > 0 ? needed : 0));
    if (entryKind == 1)
        std::snprintf(formed.data(), formed.size() + 1, "Error in code at line %d:\n   %s\n\nat position %d: %s",
                      lineNumber, lineText.c_str(), column + 1, message);
    else
        std::snprintf(formed.data(), formed.size() + 1, "Error in expression: %s\n position %d: %s", entryText,
                      column + 1, message);
    SetCodeErrorString(formed.c_str());
}

// ---------------------------------------------------------------------------

namespace {
constexpr int32_t kErrStreamInitialCapacity = 102400;
// Limits a single Output call to 16383 characters; the total text can grow beyond that over
// several calls.
constexpr size_t kErrStreamScratch = 16384;
}

TErrStreamConsole::TErrStreamConsole()
    : m_capacity(kErrStreamInitialCapacity), m_pText(static_cast<char*>(std::malloc(kErrStreamInitialCapacity)))
{
    if (m_pText) m_pText[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole() { std::free(m_pText); }

void TErrStreamConsole::Output(const char* format, ...)
{
    // If the first allocation failed, every call does nothing.
    if (m_pText == nullptr) return;
    char scratch[kErrStreamScratch];
    va_list args;
    va_start(args, format);
    FormatInto(scratch, sizeof scratch, format, args);
    va_end(args);
    size_t held = std::strlen(m_pText);
    size_t added = std::strlen(scratch);
    // Grows by the added length plus 1024: with 100000 held and 3000 added, a capacity of 102400
    // becomes 106424. The check leaves room for the terminator.
    if (held + added + 2 >= static_cast<size_t>(m_capacity)) {
        size_t grown = static_cast<size_t>(m_capacity) + added + 1024;
        char* bigger = static_cast<char*>(std::realloc(m_pText, grown));
        // A failed realloc leaves the old block valid, so the earlier text survives and only this
        // addition is lost.
        if (bigger == nullptr) return;
        m_pText = bigger;
        m_capacity = static_cast<int32_t>(grown);
    }
    std::memcpy(m_pText + held, scratch, added + 1);
}

// ---------------------------------------------------------------------------
// Text parsers

bool tryParseDouble(const char* text, double& out)
{
    // Takes the longest numeric start and ignores the rest, so "12abc" gives 12. strtod also
    // accepts hexadecimal, infinity and NaN and follows the program's locale. On failure out is
    // left unchanged, as in the other parsers.
    if (text == nullptr) return false;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text) return false;
    out = value;
    return true;
}

// Reads plain decimal text the same way under every locale. "5." and ".5" are numbers, a lone "."
// is not, and text after the number is ignored.
bool tryParseDecimal(const char* text, double& out)
{
    if (text == nullptr) return false;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // The span of [sign] digits [. digits] [exponent], at least one digit
    // before the exponent; hexadecimal, infinity and NaN forms read as none.
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const auto digits = [&p] {
        const char* from = p;
        while (*p >= '0' && *p <= '9') ++p;
        return p != from;
    };
    bool any = digits();
    if (*p == '.') {
        ++p;
        // digits() must stand first: with any in front, the short circuit would skip the fraction
        // digits and leave p before them.
        any = digits() || any;
    }
    if (!any) return false;
    if (*p == 'e' || *p == 'E') {
        // An exponent without digits is given back: "1.5e+x" returns p to the "e" and reads as
        // 1.5.
        const char* mark = p++;
        if (*p == '+' || *p == '-') ++p;
        if (!digits()) p = mark;
    }
    // The platform's reader under the "C" locale, whatever the program's
    // locale says a decimal separator is.
    static const locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // Copying just the span keeps strtod_l from reading further than the scan did: "0x10" yields
    // the span "0" and so the value 0, not 16.
    const std::string span(start, p);
    double value = strtod_l(span.c_str(), nullptr, s_cLocale);
    // Too large a magnitude is the largest there is, never infinity.
    if (std::isinf(value)) value = std::copysign(DBL_MAX, value);
    out = value;
    return true;
}

// Stops at the first character that is not a digit, so "12.7" gives 12; text without leading
// digits fails.
bool tryParseInt32(const char* text, int32_t& out)
{
    if (text == nullptr) return false;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text) return false;
    // Saturated as strtol saturates its own range: a value past 32 bits
    // gives the nearest end, never its low bits.
    out = static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
    return true;
}

bool tryParseInt64(const char* text, int64_t& out)
{
    if (text == nullptr) return false;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text) return false;
    // strtoll already limits values outside the 64-bit range to the nearest end, so no clamp is
    // needed.
    out = static_cast<int64_t>(value);
    return true;
}

bool tryParseBool(const char* text, bool& out)
{
    if (text == nullptr) return false;
    double value;
    // Numbers are tried first and need only a numeric start: "1abc" is true, while "0.5" and "-1"
    // are false. The words must match the whole text, ignoring case, so " true" with a leading
    // space fails.
    if (tryParseDouble(text, value)) {
        out = value > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) {
        out = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0) {
        out = false;
        return true;
    }
    return false;
}

double ConvertStringToDouble(const char* text, bool report, bool& failed)
{
    double value = 0.0;
    failed = false;
    if (!tryParseDouble(text, value)) {
        // Set before the report, because ZTError may throw and the lines after it would then not
        // run.
        failed = true;
        if (report) ZTError("unable to convert string \"%s\" to float", OrEmpty(text));
        return 0.0;
    }
    return value;
}

// Reads whole digits only, so "1e3" gives 1 here but 1000 from ConvertStringToDouble.
int64_t ConvertStringToInt64(const char* text, bool report, bool& failed)
{
    int64_t value = 0;
    failed = false;
    if (!tryParseInt64(text, value)) {
        failed = true;
        if (report) ZTError("unable to convert string \"%s\" to int64", OrEmpty(text));
        return 0;
    }
    return value;
}

bool ConvertStringToBool(const char* text, bool report, bool& failed)
{
    bool value = false;
    failed = false;
    if (!tryParseBool(text, value)) {
        failed = true;
        if (report) ZTError("unable to convert string \"%s\" to bool", OrEmpty(text));
        return false;
    }
    return value;
}

char* ztitoa(int value, char* buffer, int radix) { return _itoa(value, buffer, radix); }

const char* vmGetCallStack() { return ""; }

// Without a hook the failure goes straight to the message and abort.
void ZTAssertFailed(const char* condition, const char* file, int line)
{
    if (g_pAssertFunc != nullptr && g_pAssertFunc(condition, file, line) != 3) return;
    std::fprintf(stderr, "Assertion failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}
