// Opening an address with the desktop's default handler.
#pragma once

#include <string>
#include <vector>

// Starts the desktop's opener ("xdg-open") with the address as its one
// argument, without a shell between. Only addresses that begin with a scheme
// ("https:", "mailto:", "file:", ...) and hold no control character are
// handed on; false for any other text (error EINVAL without a scheme, EILSEQ
// for a control character) or when the opener cannot be started (error the
// reason: ENOENT when no opener is installed, EAGAIN while too many still
// run). Does not wait for the opener.
bool Host_OpenURL(const char* address, int* error = nullptr);

// An opener that ended without opening its address, and why.
struct HostOpenerFailure {
    std::string address;
    std::string reason;
};
// Collects the openers that have ended since the last call (none waits) and
// gives those that failed.
std::vector<HostOpenerFailure> Host_URLOpenersFailed();

// What starts the opener for an address that passed the checks above: 0 when
// it started, else an errno value. Tests put a recording one in place, so
// that no opener runs.
using HostURLOpener = int (*)(const char* address);
// Puts opener in place (null: the desktop's opener again); returns the one it replaces.
HostURLOpener Host_SetURLOpener(HostURLOpener opener);
