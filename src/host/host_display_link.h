// A display link: a thread that ticks once per refresh of a screen, at the
// screen's refresh rate (60 Hz when the screen reports none).
#pragma once

struct HostDisplayLink;

// Called on the link's thread at each tick with the refresh period in seconds.
using HostDisplayLinkCallback = void (*)(void* context, double periodSeconds);

// A stopped link for the screen; null when the screen does not exist.
HostDisplayLink* Host_DisplayLink_Create(int display, HostDisplayLinkCallback callback, void* context);
// Stops the link and frees it; null does nothing.
void Host_DisplayLink_Destroy(HostDisplayLink* link);
void Host_DisplayLink_Start(HostDisplayLink* link);
void Host_DisplayLink_Stop(HostDisplayLink* link);
bool Host_DisplayLink_IsRunning(const HostDisplayLink* link);
// Follows another screen from the next tick on.
void Host_DisplayLink_SetDisplay(HostDisplayLink* link, int display);
