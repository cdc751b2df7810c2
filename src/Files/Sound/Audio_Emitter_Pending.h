// Placeholder for the emitter until the voice layer builds it: only the bus
// link that the bus mixer keeps. The full emitter replaces this header.
#pragma once

class AudioBus;

class CEmitter {
public:
    AudioBus* GetBus() const { return mBus; }
    // The full emitter also moves every source playing for it to the bus.
    void SetBus(AudioBus* bus) { mBus = bus; }

    AudioBus* mBus = nullptr;
};
