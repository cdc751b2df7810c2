// Opening an address with the desktop's default handler.
#pragma once

// Starts the desktop's opener ("xdg-open") with the address as its one
// argument, without a shell between. Only addresses that begin with a scheme
// ("https:", "mailto:", "file:", ...) are handed on; false for any other text
// or when the opener cannot be started. Does not wait for the opener.
bool Host_OpenURL(const char* address);
