/*
 * Mixes the audio buses down to one output block. For each block ResizeAndClearBuffers prepares
 * the buffers, then Process runs the user buses, adds them to the main bus and adds the main bus
 * to the output. A destroyed bus leaves a null entry that CreateBus can reuse, so loops over the
 * array must allow for nulls. One static mutex covers this state: creating, linking and effect
 * removal lock it themselves, while DestroyBus and the per-block methods rely on the caller
 * holding it.
 */
#include "Files/Sound/AudioMixer.h"

#include "Files/Instance/ScriptRef.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Effects/AudioEffect.h"

Mutex AudioMixer::mutex("Audio Mixer Mutex");
AudioMixer* g_pAudioMixer = nullptr;

namespace {

void AddSamples(float* out, const float* in, size_t count)
{
    for (size_t i = 0; i < count; ++i) out[i] += in[i];
}

// A bus buffer sized for a smaller block than asked (a bus made between two
// blocks) has nothing of this block in it.
const float* BlockOf(AudioBus* bus, size_t count)
{
    AudioBuffer& buffer = bus->GetMixBuffer();
    // For 2 channels and 512 frames the count is 1024; a buffer still sized for 256 frames holds
    // 512 samples and gives null.
    return buffer.GetNumSamples() >= count ? buffer.GetData() : nullptr;
}

}  // namespace

AudioMixer::AudioMixer()
{
    MutexLock lock(&mutex);
    mainBus = new AudioBus();
    // Only the main bus is registered as a global object; buses from CreateBus are not.
    AddGlobalObject(mainBus);
}

AudioMixer::~AudioMixer()
{
    {
        MutexLock lock(&mutex);
        RemoveGlobalObject(mainBus);
        mainBus = nullptr;
        // The entries are dropped without deleting the buses, which this class does not own.
        for (uint64_t i = 0; i < buses.Length; ++i) buses[i] = nullptr;
    }
    tempMixBuffer.Free();
    buses.setLength(0);
}

AudioBus* AudioMixer::GetMainBus()
{
    MutexLock lock(&mutex);
    return mainBus;
}

AudioBus* AudioMixer::CreateBus()
{
    MutexLock lock(&mutex);
    auto* bus = new AudioBus();
    // With entries A, null, C the new bus takes index 1, so the array grows only when it has no
    // gap.
    for (uint64_t i = 0; i < buses.Length; ++i) {
        if (buses[i] == nullptr) {
            buses[i] = bus;
            return bus;
        }
    }
    buses.setLength(buses.Length + 1);
    buses[buses.Length - 1] = bus;
    return bus;
}

void AudioMixer::DestroyBus(AudioBus* bus)
{
    if (bus == nullptr) return;
    if (bus == mainBus) {
        // Without a main bus there is nowhere to move the emitters, so they are left with no bus.
        for (CEmitter* emitter : bus->GetLinkedEmitters()) emitter->SetBus(nullptr);
        RemoveGlobalObject(mainBus);
        mainBus = nullptr;
    } else {
        for (uint64_t i = 0; i < buses.Length; ++i) {
            if (buses[i] != bus) continue;
            buses[i] = nullptr;
            for (CEmitter* emitter : bus->GetLinkedEmitters()) emitter->SetBus(mainBus);
            break;
        }
    }
    // Cleared only now, because the loops above walk this list. The bus object itself is not
    // deleted.
    bus->linkedEmitters.clear();
}

void AudioMixer::ResizeAndClearBuffers(size_t maxSourceChannels, size_t deviceChannels, size_t frames)
{
    // The scratch block is sized by the source channels, the buses by the device's.
    tempMixBuffer.ExpandToFit(maxSourceChannels, frames);
    if (mainBus != nullptr) mainBus->GetMixBuffer().ExpandToFit(deviceChannels, frames);
    for (uint64_t i = 0; i < buses.Length; ++i)
        if (buses[i] != nullptr) buses[i]->GetMixBuffer().ExpandToFit(deviceChannels, frames);
}

// User buses always feed the main bus: there is no bus-to-bus routing and no send level.
void AudioMixer::Process(float* out, size_t channels, size_t frames)
{
    // Without a main bus nothing is added, and out stays as the caller left it.
    if (mainBus == nullptr) return;
    const size_t count = channels * frames;
    float* main = mainBus->GetMixBuffer().GetData();
    const bool mainFits = BlockOf(mainBus, count) != nullptr;
    for (uint64_t i = 0; i < buses.Length; ++i) {
        AudioBus* bus = buses[i];
        if (bus == nullptr) continue;
        bus->Process(channels, frames);
        const float* samples = BlockOf(bus, count);
        if (mainFits && samples != nullptr) AddSamples(main, samples, count);
    }
    // The main bus goes last, as its own processing must see the sum of the user buses.
    if (mainFits) ProcessBus(mainBus, out, channels, frames);
}

void AudioMixer::ProcessBus(AudioBus* bus, float* out, size_t channels, size_t frames)
{
    bus->Process(channels, frames);
    const size_t count = channels * frames;
    // Adds to out and does not overwrite it, so the caller must have put valid samples or silence
    // there.
    if (const float* samples = BlockOf(bus, count)) AddSamples(out, samples, count);
}

void AudioMixer::LinkEmitterToBus(CEmitter* emitter, AudioBus* bus)
{
    MutexLock lock(&mutex);
    // Unlinking first keeps the emitter out of two buses' lists at once. A null bus just detaches
    // it.
    if (AudioBus* current = emitter->GetBus()) current->UnlinkEmitter(emitter);
    if (bus != nullptr) bus->LinkEmitter(emitter);
    emitter->SetBus(bus);
}

void AudioMixer::LinkEmitterToMainBus(CEmitter* emitter)
{
    MutexLock lock(&mutex);
    // LinkEmitterToBus locks the mutex again on the same thread, so this relies on the mutex being
    // recursive.
    LinkEmitterToBus(emitter, mainBus);
}

void AudioMixer::RemoveEffectsFromStruct(AudioEffectStruct* effectStruct)
{
    MutexLock lock(&mutex);
    if (mainBus != nullptr) mainBus->RemoveEffectsFromStruct(effectStruct);
    for (uint64_t i = 0; i < buses.Length; ++i)
        if (buses[i] != nullptr) buses[i]->RemoveEffectsFromStruct(effectStruct);
}

AudioBus* Audio_CreateBus() { return g_pAudioMixer != nullptr ? g_pAudioMixer->CreateBus() : nullptr; }

AudioEffectStruct* Audio_CreateEffectStruct(int type)
{
    return AudioEffectStruct::Create(static_cast<AudioEffect::Type>(type));
}

void Audio_EmitterSetBus(int emitterIndex, AudioBus* bus)
{
    if (g_pAudioMixer == nullptr) return;
    if (CEmitter* emitter = Audio_GetEmitter(emitterIndex)) g_pAudioMixer->LinkEmitterToBus(emitter, bus);
}

AudioBus* Audio_EmitterGetBus(int emitterIndex)
{
    const CEmitter* emitter = Audio_GetEmitter(emitterIndex);
    return emitter != nullptr ? emitter->GetBus() : nullptr;
}
