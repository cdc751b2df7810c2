// The X window system under the video driver, for the host's window and
// event files only. Xlib's own handlers end the process on any protocol error
// and on a lost connection, and a window another client destroys makes every
// later request on it an error. Here both become what they are to the user:
// the window is gone, and the application hears of it as of its close. With
// any other video driver every call does nothing.
#pragma once

#include <cstdint>

struct SDL_Window;

// Before the video driver starts: our error handlers in place of Xlib's.
void HostX11_Start();
// Once it has started: the window system's events are watched for windows destroyed.
void HostX11_Started();
// After it has stopped (or failed to start): the handlers there were before.
void HostX11_Stop();

// Watches a window the host made; forgotten before the host destroys it, so
// that only another's destruction counts as its loss.
void HostX11_Watch(SDL_Window* window);
void HostX11_Forget(SDL_Window* window);

// The window system has lost the window (destroyed by another client, the
// connection gone): requests that wait for its answer about the window would
// wait for ever.
bool HostX11_Lost(const SDL_Window* window);

// The connection to the window system broke (the server went away).
bool HostX11_ConnectionLost();

// Takes the news of the window's destruction from among the events the
// window system has sent and not yet read, if it is there; reads nothing
// more and waits for nothing.
void HostX11_LookForDestruction(SDL_Window* window);

// Queues the close of every window lost since the last call, once each; true
// when it queued any.
bool HostX11_QueueLostWindowCloses();
