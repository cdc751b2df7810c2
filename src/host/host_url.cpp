#include "host/host_url.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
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

bool SpawnOpener(const char* address)
{
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(address), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) return false;
    // The opener's exit is collected aside, so that it leaves no zombie behind.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

HostURLOpener s_opener = SpawnOpener;

}  // namespace

bool Host_OpenURL(const char* address)
{
    if (address == nullptr || !HasScheme(address)) return false;
    for (const char* p = address; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) return false;
    return s_opener(address);
}

HostURLOpener Host_SetURLOpener(HostURLOpener opener)
{
    const HostURLOpener previous = s_opener;
    s_opener = opener != nullptr ? opener : SpawnOpener;
    return previous;
}
