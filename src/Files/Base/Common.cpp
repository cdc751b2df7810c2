#include "Files/Base/Common.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "Platform/MemoryManager.h"

// ---- Random numbers

namespace {

// The state that seeding with 0 gives, so the first draws match a seeded run.
uint32_t state[16] = {38,    162,   567,   1890,  6210,  20317, 849, 2811,
                      9218,  30140, 32927, 42028, 6212,  20324, 872, 2886};

// Every peer must draw the same numbers: the steps and constants here are fixed.
inline uint32_t Step()
{
    uint32_t i = static_cast<uint32_t>(g_RndIndex) & 15u;
    uint32_t a = state[i];
    uint32_t c = state[(i + 13) & 15u];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    uint32_t t = state[(i + 9) & 15u];
    t ^= t >> 11;
    uint32_t A = b ^ t;
    state[i] = A;
    uint32_t d = (A << 5) & 0xDA442D20u;
    i = (i + 15) & 15u;
    g_RndIndex = static_cast<int32_t>(i);
    uint32_t e = state[i];
    uint32_t r = ((a ^ c) << 18) ^ t ^ (t << 28) ^ d ^ e ^ (e << 2);
    state[i] = r;
    return r;
}

} // namespace

int32_t g_RndIndex = 0;
uint32_t g_nRandSeed = 0;

void InitRandom(unsigned seed)
{
    g_nRandSeed = seed;
    uint32_t v = seed;
    for (uint32_t& word : state) {
        v = (v * 214013u + 2531011u) >> 16;
        word = v;
    }
    g_RndIndex = 0;
}

void GetRndState(RndState& out)
{
    std::memcpy(out.state, state, sizeof state);
    out.index = g_RndIndex;
    out.seed = g_nRandSeed;
}

void SetRndState(RndState& in)
{
    std::memcpy(state, in.state, sizeof state);
    // A record from outside (a snapshot) must not index past the table.
    g_RndIndex = in.index & 15;
    g_nRandSeed = in.seed;
}

uint32_t ZTRandom()
{
    return Step();
}

int32_t iZTRandom()
{
    return static_cast<int32_t>(Step() & 0x7FFFFFFFu);
}

double fZTRandom(double x)
{
    double unit = static_cast<double>(Step()) * (1.0 / 4294967296.0);
    return x == 1.0 ? unit : unit * x;
}

uint32_t ZTRandom(int n)
{
    uint32_t r = Step();
    uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return range == 0 ? 0 : r % range;
}

// ---- Object serials

uint64_t NextObjectSerial()
{
    static std::atomic<uint64_t> s_next{1};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

// ---- Consoles

bool g_fInhibitDefaultOutput = false;
bool g_bSendDebuggerOutput = false;
bool g_OutputDebugOutput = false;
bool g_ConsoleOutput = false;
const char* g_ConsoleOutputFileName = nullptr;
bool g_DebugConsoleOutput = false;
const char* g_DebugConsoleOutputFileName = nullptr;

namespace {

void WriteConsole(bool debug, const char* format, va_list args)
{
    if (format == nullptr) return;

    va_list again;
    va_copy(again, args);
    if (!g_fInhibitDefaultOutput) std::vprintf(format, args);
    // The copies below take at most 4095 characters.
    char text[4096];
    std::vsnprintf(text, sizeof text, format, again);
    va_end(again);
    std::fflush(stdout);

    if (g_bSendDebuggerOutput) Debug_BufferOutput(text);
    if (g_OutputDebugOutput) syslog(LOG_NOTICE, "%s", text);

    bool toFile = debug ? g_DebugConsoleOutput : g_ConsoleOutput;
    const char* fileName = debug ? g_DebugConsoleOutputFileName : g_ConsoleOutputFileName;
    if (toFile && fileName != nullptr) {
        // Opened and closed per line so that any thread may write; a file that will not
        // open is passed over.
        if (FILE* file = std::fopen(fileName, "a+")) {
            std::fputs(text, file);
            std::fclose(file);
        }
    }
}

// The start-up console: drops output until start-up switches it to the debug console.
struct StartupConsole : tagIConsole {
    bool Create(const wchar_t*, bool) override { return true; }
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        if (!m_bDebugOutput.load(std::memory_order_acquire)) return;
        va_list args;
        va_start(args, format);
        WriteConsole(true, format, args);
        va_end(args);
    }
    std::atomic<bool> m_bDebugOutput{false};
};

// Constant-initialised, so output made by other units' static initialisers finds them ready.
constinit TConsole g_debugConsole(true);
constinit StartupConsole g_startupConsole;

} // namespace

bool TConsole::Create(const wchar_t*, bool)
{
    return true;
}

void TConsole::Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteConsole(m_bDebug, format, args);
    va_end(args);
}

bool DummyConsole::Create(const wchar_t*, bool)
{
    return true;
}

void DummyConsole::Output(const char*, ...)
{
}

constinit DummyConsole g_dummyConsole;
tagIConsole* const dbg_csol = &g_debugConsole;
tagIConsole* const rel_csol = &g_debugConsole;
tagIConsole* const init_csol = &g_startupConsole;

void SwitchInitConsoleToDebug()
{
    g_startupConsole.m_bDebugOutput.store(true, std::memory_order_release);
}

// ---- Skeletal-animation error hook

char g_lastSpineError[1024];
char* g_pLastSpineError = g_lastSpineError;
int32_t g_totalSpineErrors = 0;

void ReportSpineError(const char* text)
{
    if (text == nullptr) text = "";
    dbg_csol->Output("Spine Error:%s\n", text);
    std::strncpy(g_lastSpineError, text, sizeof g_lastSpineError - 1);
    g_lastSpineError[sizeof g_lastSpineError - 1] = '\0';
    ++g_totalSpineErrors;
}

// ---- Text helpers

char* _itoa(int value, char* buffer, int base)
{
    // Indexed at 35 + remainder: negative remainders pick their digit without negating the
    // value, so the most negative integer needs no special case.
    static const char kDigits[] =
        "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36) {
        *buffer = '\0';
        return buffer;
    }
    char* out = buffer;
    int rest = value;
    do {
        int quotient = rest / base;
        *out++ = kDigits[35 + (rest - quotient * base)];
        rest = quotient;
    } while (rest != 0);
    if (value < 0) *out++ = '-';
    *out = '\0';
    for (char *lo = buffer, *hi = out - 1; lo < hi; ++lo, --hi) {
        char swap = *lo;
        *lo = *hi;
        *hi = swap;
    }
    return buffer;
}

char* strlwr(char* text)
{
    if (text == nullptr) return text;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p)
        if (std::isupper(*p)) *p = static_cast<unsigned char>(std::tolower(*p));
    return text;
}

char* strupr(char* text)
{
    if (text == nullptr) return text;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p)
        if (std::islower(*p)) *p = static_cast<unsigned char>(std::toupper(*p));
    return text;
}

int ztwcslen(const unsigned* text)
{
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

uint16_t* ASCIIToUnicode(const char* text)
{
    const size_t n = std::strlen(text);
    auto* out = static_cast<uint16_t*>(MemoryManager::Alloc((n + 1) * sizeof(uint16_t), __FILE__, __LINE__, true));
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(text[i])));
    out[n] = 0;
    return out;
}

char* UnicodeToASCII(const char* text)
{
    // The units may be unaligned: each is read byte by byte, little-endian.
    auto unit = [text](size_t i) {
        return static_cast<uint16_t>(static_cast<unsigned char>(text[2 * i]) |
                                     static_cast<unsigned char>(text[2 * i + 1]) << 8);
    };
    size_t n = 0;
    while (unit(n) != 0) ++n;
    auto* out = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, true));
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(unit(i) & 0xFF);
    out[n] = '\0';
    return out;
}
