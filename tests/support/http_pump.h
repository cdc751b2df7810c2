// Drives the HTTP client with a running game: each turn waits a little for
// the client, delivers what arrived and runs one frame, whose asynchronous
// stage reports it to the game.
#pragma once

#include <chrono>

#include "host/host_http.h"
#include "support/deadline.h"

namespace test_support {

// Turns until done() holds; false after ten seconds.
template <typename Done, typename Frame> bool PumpHttpUntil(Done done, Frame frame)
{
    return TurnUntil(
        done,
        [&] {
            Host_Http_Wait(20);
            Host_Http_Pump();
            frame();
        },
        std::chrono::seconds(10));
}

}  // namespace test_support
