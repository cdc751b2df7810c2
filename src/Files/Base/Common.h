// Process-wide random numbers, the consoles and small text helpers.
#pragma once

#include <cstdint>

// ---- Random numbers (main thread only; the state is unguarded)

// The whole generator state, saved with game-state snapshots so every peer draws the same
// sequence after a rollback.
struct RndState {
    uint32_t state[16];
    int32_t index;
    uint32_t seed;
};

extern int32_t g_RndIndex;     // position in the 16-word state, 0 to 15
extern uint32_t g_nRandSeed;   // the last seed given

void InitRandom(unsigned seed);
void GetRndState(RndState& out);
void SetRndState(RndState& in);

// Raw 32-bit output of one step.
uint32_t ZTRandom();
// One step with bit 31 cleared: 0 to 2147483647.
int32_t iZTRandom();
// One step scaled into [0, x).
double fZTRandom(double x);
// One step reduced modulo |n|. n = 0 still draws and gives 0.
uint32_t ZTRandom(int n);

// ---- Object serials

// A number no other call in this run returns (any thread): the identity of
// an object whose table id may pass to another once it is freed.
uint64_t NextObjectSerial();

// ---- Consoles

struct tagIConsole {
    virtual ~tagIConsole() = default;
    virtual bool Create(const wchar_t* title, bool flag) = 0;
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// The debug and release console. The bool selects the output file: true appends to the
// debug-output file, false to the console-output file, each when its output is switched on.
// Safe from any thread: it keeps no state but the bool, and each call opens and closes its file.
struct TConsole : tagIConsole {
    constexpr explicit TConsole(bool debug) : m_bDebug(debug) {}
    bool Create(const wchar_t* title, bool flag) override;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    bool m_bDebug;
};

// Drops everything.
struct DummyConsole : tagIConsole {
    constexpr DummyConsole() = default;
    bool Create(const wchar_t* title, bool flag) override;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
};

extern DummyConsole g_dummyConsole;
// Debug and release output both reach the one TConsole.
extern tagIConsole* const dbg_csol;
extern tagIConsole* const rel_csol;
// Drops its output, as g_dummyConsole does, until start-up switches it to the debug console.
extern tagIConsole* const init_csol;
// The start-up step that makes init_csol write as the debug console from then on. Copying a
// TConsole over the smaller DummyConsole object would write past its end, so the switch is
// made here instead.
void SwitchInitConsoleToDebug();
// Appends a line to the debugger's output mirror, which its connection sends on.
void Debug_BufferOutput(const char* text);

// Output switches read by TConsole::Output, all off or empty at start; set by the command line.
extern bool g_fInhibitDefaultOutput;   // no standard output
extern bool g_bSendDebuggerOutput;     // copy to the connected debugger (Debug_BufferOutput)
extern bool g_OutputDebugOutput;       // copy to the system log ("-outputdebugstring")
extern bool g_ConsoleOutput;           // append to g_ConsoleOutputFileName ("-output")
extern const char* g_ConsoleOutputFileName;
extern bool g_DebugConsoleOutput;      // append to g_DebugConsoleOutputFileName ("-debugoutput")
extern const char* g_DebugConsoleOutputFileName;

// ---- Skeletal-animation error hook

extern char g_lastSpineError[1024];
extern char* g_pLastSpineError;
extern int32_t g_totalSpineErrors;

void ReportSpineError(const char* text);

// ---- Text helpers

// Writes value in base 2 to 36 (lower-case digits, leading '-') and returns buffer; any other
// base gives the empty text. The buffer must hold 34 bytes for base 2.
char* _itoa(int value, char* buffer, int base);
char* strlwr(char* text);
char* strupr(char* text);

// ---- Wide texts (blocks from the memory manager; the caller frees them)

// The number of 32-bit units before the first zero unit.
int ztwcslen(const unsigned* text);
// Each byte widened with its sign to a 16-bit unit (0x80-0xFF become 0xFF80-0xFFFF), then a zero unit.
uint16_t* ASCIIToUnicode(const char* text);
// Reads text as 16-bit units up to the first zero unit and keeps the low byte of each.
char* UnicodeToASCII(const char* text);
