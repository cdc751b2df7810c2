// The rollback library's only contact with the operating system besides its
// UDP socket: the millisecond clock, the process id, settings from the
// environment, the diagnostic log and the handling of failed internal checks.
#pragma once

#include <cstdint>

class RollbackPlatform {
public:
    // A replacement for the monotonic clock; it returns the milliseconds
    // themselves (no origin is applied).
    using ClockSource = uint32_t (*)();
    using BreakHook = void (*)();

    // Milliseconds since the first call, which returns 0; wraps at 2^32.
    static uint32_t GetCurrentTimeMS();
    static int GetProcessID();
    static void AssertFailed(const char* message);
    static int CreateDirectory(const char* path);
    // Leading decimal digits of the variable; 0 when absent or not a number.
    static int GetConfigInt(const char* name);
    // True only for the text "true", in any case.
    static bool GetConfigBool(const char* name);
    // Runs the break hook when one is set; nothing otherwise.
    static void DebugBreak();

    // Null restores the monotonic clock.
    static void SetClockSource(ClockSource source);
    // RaiseTrap is the hook that stops in an attached debugger (and ends the
    // process without one); no hook is set at start.
    static void SetBreakHook(BreakHook hook);
    static void RaiseTrap();
    // The folder that receives the log file ("log-<pid>.log"); the engine
    // names its save folder here. Without a folder the log stays on standard
    // output.
    static void SetLogFolder(const char* folder);
};

// Writes one diagnostic line when "ggpo_log" is "true"; formats nothing
// otherwise. Messages carry their own line ends.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports a broken internal invariant and aborts the process.
[[noreturn]] void RollbackAssertFailed(const char* condition, const char* file, int line);

#define RB_ASSERT(condition)                                                          \
    do {                                                                              \
        if (!(condition)) RollbackAssertFailed(#condition, __FILE__, __LINE__);       \
    } while (0)
