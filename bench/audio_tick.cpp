// The audio system's frame update with 128 voices, each on an emitter that
// moves every frame, beside a plain loop doing the same work on plain structs:
// the layered gain product of every voice (voice x sound x emitter x group,
// each ramp advanced) and the copy of every emitter's position and velocity
// into its voice's source. The time per iteration is one frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"
#include "bench_support.h"

namespace {

constexpr int kVoices = 128;

void BM_AudioTick(benchmark::State& state)
{
    bench::StartSilentAudio(kVoices);
    static std::vector<int16_t> samples(48000, 1000);
    auto* sound = new cAudio_Sound();
    sound->LoadFromChunk("tone.wav", 0.8f, 0, 0, 0);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), ALsizei(samples.size() * 2), 48000);
    sound->alBuffer = ALint(buffer);
    g_Sounds.setLength(1);
    g_SoundNames.setLength(1);
    g_Sounds[0] = sound;
    for (int i = 0; i < kVoices; ++i) {
        const int emitter = Audio_CreateEmitter();
        AudioPlaybackProperties props(emitter, 0, true, 1.0);
        if (Audio_PlaySound(props) < 0) state.SkipWithError("a voice did not start");
    }
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.01f;
        for (int i = 0; i < kVoices; ++i)
            Audio_SetEmitterPosition(i, std::cos(t + float(i)), std::sin(t + float(i)), 0.0);
        Audio_Tick();
    }
    Audio_Quit();
}
BENCHMARK(BM_AudioTick)->Unit(benchmark::kMicrosecond);

// The same work on plain structs: four gain layers with the voice's, sound's
// and group's ramps advanced, and the emitter's place copied into the source.
struct PlainRamp {
    float current = 1.0f, start = 1.0f, target = 1.0f, delta = 0.0f, invDuration = 0.0f;
    int64_t startTime = 0, endTime = 0;
    void Update(int64_t now)
    {
        if (now >= endTime) {
            current = target;
            return;
        }
        float f = float(now - startTime) * invDuration;
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        current = f * delta + start;
    }
};
struct PlainEmitter {
    std::array<float, 3> position{}, velocity{};
    float gain = 1.0f;
};
struct PlainVoice {
    PlainRamp gain;
    int emitter = 0;
};
struct PlainSource {
    float gain = 0.0f;
    std::array<float, 3> position{}, velocity{};
};

void BM_PlainAudioLoop(benchmark::State& state)
{
    std::vector<PlainEmitter> emitters(kVoices);
    std::vector<PlainVoice> voices(kVoices);
    std::vector<PlainSource> sources(kVoices);
    for (int i = 0; i < kVoices; ++i) voices[i].emitter = i;
    PlainRamp soundGain, groupGain;
    soundGain.current = soundGain.target = 0.8f;
    float t = 0.0f;
    int64_t now = 0;
    for (auto _ : state) {
        t += 0.01f;
        now += 16667;
        for (int i = 0; i < kVoices; ++i) {
            emitters[i].position = {std::cos(t + float(i)), std::sin(t + float(i)), 0.0f};
        }
        soundGain.Update(now);
        groupGain.Update(now);
        for (int i = 0; i < kVoices; ++i) {
            PlainVoice& v = voices[i];
            v.gain.Update(now);
            sources[i].gain = v.gain.current * soundGain.current * emitters[v.emitter].gain * groupGain.current;
        }
        for (int i = 0; i < kVoices; ++i) {
            sources[i].position = emitters[voices[i].emitter].position;
            sources[i].velocity = emitters[voices[i].emitter].velocity;
        }
        benchmark::DoNotOptimize(sources.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainAudioLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
