/*
 * Checks an address, then passes it to the function in s_opener, which by default spawns xdg-open
 * and records the child in s_running. Host_URLOpenersFailed later reaps the children that have
 * ended and frees their places, so it must be called from time to time: with 16 uncollected, the
 * default opener refuses more. No lock guards this shared state, so calls must not overlap.
 */
#include "host/host_url.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// scheme ":" with the scheme a letter, then letters, digits, '+', '-' or '.'.
// Such a text can never be taken by the opener for one of its options.
bool HasScheme(const char* text)
{
    // The cast matters: a negative char, as in UTF-8 text, is outside what isalpha accepts.
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (const char* p = text + 1; *p != '\0'; ++p) {
        if (*p == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-' && *p != '.') return false;
    }
    return false;
}

struct RunningOpener {
    pid_t pid;
    std::string address;
};

// Openers started and not yet collected. A script that opens address after
// address while none ends would otherwise start processes without end.
constexpr size_t kMaxRunningOpeners = 16;
std::vector<RunningOpener> s_running;

int SpawnOpener(const char* address)
{
    if (s_running.size() >= kMaxRunningOpeners) return EAGAIN;
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(address), nullptr};
    pid_t child = 0;
    // posix_spawnp returns its error directly instead of setting errno.
    if (const int error = posix_spawnp(&child, program, nullptr, nullptr, argv, environ); error != 0) return error;
    s_running.push_back({child, address});
    return 0;
}

HostURLOpener s_opener = SpawnOpener;

}  // namespace

bool Host_OpenURL(const char* address, int* error)
{
    int why = 0;
    if (address == nullptr || !HasScheme(address)) why = EINVAL;
    // A null address has already set why, so the loop never reads it.
    for (const char* p = address; why == 0 && *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) why = EILSEQ;
    if (why == 0) why = s_opener(address);
    if (error != nullptr) *error = why;
    return why == 0;
}

std::vector<HostOpenerFailure> Host_URLOpenersFailed()
{
    std::vector<HostOpenerFailure> failed;
    for (size_t i = 0; i < s_running.size();) {
        int status = 0;
        const pid_t reaped = waitpid(s_running[i].pid, &status, WNOHANG);
        // Still running, or the wait was interrupted: the entry stays for the next call. Any other
        // error, such as ECHILD, drops the entry below without a report.
        if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
            ++i;
            continue;
        }
        if (reaped > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            const std::string why = WIFEXITED(status)
                                        ? "the desktop's opener (xdg-open) failed with status " +
                                              std::to_string(WEXITSTATUS(status))
                                        : "the desktop's opener (xdg-open) was ended by signal " +
                                              std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            failed.push_back({s_running[i].address, why});
        }
        // The next entry moves into place i, so i stays.
        s_running.erase(s_running.begin() + std::ptrdiff_t(i));
    }
    return failed;
}

HostURLOpener Host_SetURLOpener(HostURLOpener opener)
{
    const HostURLOpener previous = s_opener;
    s_opener = opener != nullptr ? opener : SpawnOpener;
    return previous;
}
