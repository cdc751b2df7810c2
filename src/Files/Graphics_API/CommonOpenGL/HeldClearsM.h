// Clears of depth and stencil held until something reads them. A frame
// clears depth and stencil of each target it draws into, and most frames of a
// 2D game never test either: on a software rasteriser each such clear still
// writes every pixel of the buffer. A clear of both over the whole target is
// therefore held for that target and sent just before the first draw that
// tests depth or stencil there, the first read of them, or a change to the
// buffers behind them; a later whole clear replaces a held one. Nothing can
// see the difference: whatever reads the buffers finds the values the clear
// gave them.
//
// The layer lies directly over the driver's entry points, beneath everything
// else that wraps `gl`, so it sees every call the driver gets, and nothing
// that a layer above holds back or leaves out.
#pragma once

#include <cstdint>

namespace HeldClears {

// Off: every clear is sent as it comes (tests compare pixels both ways). On
// by default.
extern bool g_Enabled;

// Wraps the entry points of `gl`, which must be the driver's own just filled,
// and reads the context's state they track. Forgets every held clear.
void Install();

// Sends every held clear now (the context is about to go, or a test wants
// the buffers as the calls left them).
void SendAll();

// Targets with a clear held, for tests.
int HeldCount();

}  // namespace HeldClears
