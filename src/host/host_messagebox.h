// Modal message box of the host platform.
#pragma once

// Shows text in a modal box titled title and returns once the user closed it.
// Without a window system the text goes to standard error instead.
void Host_ShowMessageBox(const char* title, const char* text);
// The same for information rather than an error.
void Host_ShowInformationBox(const char* title, const char* text);
// Whether windows reach a person: false for the headless video drivers and
// without a display to show them on.
bool Host_DisplayShowsWindows();
