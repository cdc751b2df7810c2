// Opening an address with the desktop's default handler.
#pragma once

// Starts the desktop's opener ("xdg-open") with the address as its one
// argument, without a shell between. Only addresses that begin with a scheme
// ("https:", "mailto:", "file:", ...) are handed on; false for any other text
// or when the opener cannot be started. Does not wait for the opener.
bool Host_OpenURL(const char* address);

// What starts the opener for an address that passed the checks above; true
// when it started. Tests put a recording one in place, so that no opener runs.
using HostURLOpener = bool (*)(const char* address);
// Puts opener in place (null: the desktop's opener again); returns the one it replaces.
HostURLOpener Host_SetURLOpener(HostURLOpener opener);
