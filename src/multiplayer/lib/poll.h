// The cooperative loop of the rollback library: every transport and endpoint
// does its work when the session pumps the loop; nothing waits.
#pragma once

#include <vector>

class IPollSink {
public:
    virtual ~IPollSink() = default;
    virtual bool OnLoopPoll() = 0;
};

// Sinks are not owned and never removed; they must outlive the loop's pumps.
class Poll {
public:
    void RegisterLoop(IPollSink* sink);
    // True when any sink returned false.
    bool Pump();

private:
    std::vector<IPollSink*> _sinks;
};
