// Platform services the runner asks of the shell.
#pragma once

// Opens the address with the desktop's default handler; always 0.
double OpenURL(const char* address);
