// The bus mixer: the main bus, the user buses and the scratch block, and the
// per-block work that sums every bus into the final block. One for the program.
#pragma once

#include <cstddef>

#include "Files/Platform/cArray.h"
#include "Files/Sound/AudioBuffer.h"
#include "Platform/Mutex.h"

class AudioBus;
class AudioEffectStruct;
class CEmitter;

class AudioMixer {
public:
    AudioMixer();
    ~AudioMixer();

    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    static bool Lock() { return mutex.Lock(); }
    static void Unlock() { mutex.Unlock(); }

    AudioBus* GetMainBus();
    // Takes the first free entry of the bus array, else grows it by one.
    AudioBus* CreateBus();
    // The caller holds the mutex. Emitters of a user bus move to the main bus.
    void DestroyBus(AudioBus* bus);
    AudioBuffer& GetTempMixBuffer() { return tempMixBuffer; }

    // --- per block, with the mutex held by the render routine
    // Sizes and zeroes the scratch block and every bus buffer.
    void ResizeAndClearBuffers(size_t maxSourceChannels, size_t deviceChannels, size_t frames);
    // Processes every user bus into the main bus, the main bus, and adds the result into out.
    void Process(float* out, size_t channels, size_t frames);
    void ProcessBus(AudioBus* bus, float* out, size_t channels, size_t frames);

    void LinkEmitterToBus(CEmitter* emitter, AudioBus* bus);
    void LinkEmitterToMainBus(CEmitter* emitter);
    // Empties every slot of every bus that holds the struct; its instances stay with the struct.
    void RemoveEffectsFromStruct(AudioEffectStruct* effectStruct);

    // "Audio Mixer Mutex": guards the main bus pointer, the bus array, every slot
    // and emitter link change and bus destruction. Taken before the mixer context's lock.
    static Mutex mutex;

    AudioBus* mainBus;
    // User buses; a null entry is free. The array does not keep a bus alive.
    cArray<AudioBus*> buses;
    AudioBuffer tempMixBuffer;
};

// Null while audio is off.
extern AudioMixer* g_pAudioMixer;

// Entry points of the audio script functions.
AudioBus* Audio_CreateBus();
AudioEffectStruct* Audio_CreateEffectStruct(int type);
// Links the emitter (nothing for an index without one) to the bus.
void Audio_EmitterSetBus(int emitterIndex, AudioBus* bus);
// Null for an index without an emitter.
AudioBus* Audio_EmitterGetBus(int emitterIndex);
