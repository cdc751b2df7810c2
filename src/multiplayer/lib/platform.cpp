/*
 * Wraps POSIX calls for time, settings and the process id, and builds a log and a fatal-assertion
 * path on them. The clock source, break hook and log folder are file-level variables that the
 * setters replace. Log fixes its settings on its first call and tries the file once, so
 * SetClockSource and SetLogFolder belong before that call. A failed RB_ASSERT reaches
 * RollbackAssertFailed, which logs, prints to standard error and aborts.
 */
#include "multiplayer/lib/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Zero until the first reading of the monotonic clock.
timespec s_origin = {0, 0};
RollbackPlatform::ClockSource s_clockSource = nullptr;
RollbackPlatform::BreakHook s_breakHook = nullptr;
std::string s_logFolder;

uint32_t MonotonicMS()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (s_origin.tv_sec == 0 && s_origin.tv_nsec == 0) {
        s_origin = now;
        return 0;
    }
    // The nanosecond part may be negative and the sum still holds: from 1.9 s to 3.1 s gives 2 *
    // 1000 - 800 = 1200 ms. Cutting the 64-bit sum to 32 bits is what makes the clock wrap.
    const int64_t ms = (int64_t(now.tv_sec) - s_origin.tv_sec) * 1000 +
                       (int64_t(now.tv_nsec) - s_origin.tv_nsec) / 1000000;
    return uint32_t(ms);
}

// Every random number of the library comes from the C generator, seeded once
// when the program loads.
const bool s_seeded = [] {
    srand(RollbackPlatform::GetCurrentTimeMS() + unsigned(RollbackPlatform::GetProcessID()));
    return true;
}();

struct LogState {
    bool enabled;
    bool toFile;
    uint32_t start;
};

// The static is filled on the first call, so later changes to the environment have no effect. File
// output needs both variables to be true.
LogState& GetLogState()
{
    static LogState state = [] {
        LogState s{};
        s.enabled = RollbackPlatform::GetConfigBool("ggpo_log");
        s.toFile = s.enabled && RollbackPlatform::GetConfigBool("ggpo_log_file");
        s.start = s.enabled ? RollbackPlatform::GetCurrentTimeMS() : 0;
        return s;
    }();
    return state;
}

FILE* s_logFile = nullptr;
bool s_logFileTried = false;

// The file is created in the log folder only; an existing link in its place
// is refused, never followed.
FILE* OpenLogFile()
{
    if (s_logFolder.empty()) return nullptr;
    std::string path = s_logFolder;
    if (path.back() != '/') path += '/';
    path += "log-" + std::to_string(RollbackPlatform::GetProcessID()) + ".log";
    // O_TRUNC empties a log left by an earlier process with the same id. The folder must already
    // exist, since open creates only the file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w");
    // On success the FILE owns the descriptor; only a failed fdopen leaves it to be closed here.
    if (!file) close(fd);
    return file;
}

// "/.../src/multiplayer/lib/sync.cpp" becomes "multiplayer/lib/sync".
std::string SourceName(const char* file)
{
    std::string name = file ? file : "";
    const size_t src = name.rfind("/src/");
    if (src != std::string::npos) name.erase(0, src + 5);
    const size_t dot = name.rfind('.');
    // A dot starts an extension only when no slash follows it, so "/a.b/c" stays whole.
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

uint32_t RollbackPlatform::GetCurrentTimeMS()
{
    if (s_clockSource) return s_clockSource();
    return MonotonicMS();
}

int RollbackPlatform::GetProcessID()
{
    return int(getpid());
}

void RollbackPlatform::AssertFailed(const char* message)
{
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
}

// Makes one level only; returns 0, or -1 with errno set, which includes a path that already
// exists.
int RollbackPlatform::CreateDirectory(const char* path)
{
    return mkdir(path, 0755);
}

int RollbackPlatform::GetConfigInt(const char* name)
{
    const char* value = getenv(name);
    if (!value) return 0;
    errno = 0;
    const long n = strtol(value, nullptr, 10);
    // strtol saturates at the limits of long, so "3000000000" ends as INT_MAX and not as a wrapped
    // int.
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return int(n);
}

bool RollbackPlatform::GetConfigBool(const char* name)
{
    const char* value = getenv(name);
    return value && strcasecmp(value, "true") == 0;
}

void RollbackPlatform::DebugBreak()
{
    if (s_breakHook) s_breakHook();
}

void RollbackPlatform::SetClockSource(ClockSource source)
{
    s_clockSource = source;
}

void RollbackPlatform::SetBreakHook(BreakHook hook)
{
    s_breakHook = hook;
}

void RollbackPlatform::RaiseTrap()
{
    raise(SIGTRAP);
}

void RollbackPlatform::SetLogFolder(const char* folder)
{
    s_logFolder = folder ? folder : "";
}

void Log(const char* format, ...)
{
    LogState& state = GetLogState();
    if (!state.enabled) return;
    // One attempt: when the file cannot be made the log stays on standard output.
    if (state.toFile && !s_logFileTried) {
        s_logFileTried = true;
        s_logFile = OpenLogFile();
    }
    FILE* out = s_logFile ? s_logFile : stdout;

    // Unsigned subtraction stays right across one wrap of the clock; 12345 ms prints as "12.345".
    const uint32_t elapsed = RollbackPlatform::GetCurrentTimeMS() - state.start;
    fprintf(out, "%d.%03d : ", int(elapsed / 1000), int(elapsed % 1000));
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    if (s_logFile) fflush(s_logFile);
}

void RollbackAssertFailed(const char* condition, const char* file, int line)
{
    char message[1024];
    snprintf(message, sizeof message, "Assertion: %s @ %s:%d (pid:%d)", condition,
             SourceName(file).c_str(), line, RollbackPlatform::GetProcessID());
    Log("%s\n\n\n\n", message);
    RollbackPlatform::AssertFailed(message);
    // A broken invariant is a failure: the process never ends as a success.
    abort();
}
