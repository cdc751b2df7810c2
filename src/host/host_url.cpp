#include "host/host_url.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

// scheme ":" with the scheme a letter, then letters, digits, '+', '-' or '.'.
// Such a text can never be taken by the opener for one of its options.
bool HasScheme(const char* text)
{
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (const char* p = text + 1; *p != '\0'; ++p) {
        if (*p == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-' && *p != '.') return false;
    }
    return false;
}

int SpawnOpener(const char* address)
{
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(address), nullptr};
    pid_t child = 0;
    if (const int error = posix_spawnp(&child, program, nullptr, nullptr, argv, environ); error != 0) return error;
    // The opener's exit is collected aside, so that it leaves no zombie behind.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return 0;
}

HostURLOpener s_opener = SpawnOpener;

}  // namespace

bool Host_OpenURL(const char* address, int* error)
{
    int why = 0;
    if (address == nullptr || !HasScheme(address)) why = EINVAL;
    for (const char* p = address; why == 0 && *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) why = EINVAL;
    if (why == 0) why = s_opener(address);
    if (error != nullptr) *error = why;
    return why == 0;
}

HostURLOpener Host_SetURLOpener(HostURLOpener opener)
{
    const HostURLOpener previous = s_opener;
    s_opener = opener != nullptr ? opener : SpawnOpener;
    return previous;
}
