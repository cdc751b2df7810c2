#include "multiplayer/lib/poll.h"

#include <cstddef>

void Poll::RegisterLoop(IPollSink* sink)
{
    _sinks.push_back(sink);
}

bool Poll::Pump()
{
    bool finished = false;
    // By index: a sink may register another while it runs.
    for (size_t i = 0; i < _sinks.size(); ++i) {
        if (_sinks[i] && !_sinks[i]->OnLoopPoll()) finished = true;
    }
    return finished;
}
