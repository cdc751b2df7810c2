// The mixing block: 16, 64 and 256 looping 44.1 kHz mono voices at random
// positions and play offsets mixed into 48 kHz stereo blocks of 1024 frames and
// moved on by them as a device does (aluMixAndAdvance), beside a plain loop doing the same
// linear resampling and two-gain pan into a float block.
// "ns_per_voice" is the block's cost per voice; "voices_x_realtime" is how many
// such voices one core mixes in real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"
#include "Platform/MemoryManager.h"

namespace {

// Times one mixing call per iteration in two benchmarks that share a one-second test tone and the
// same counters. The first builds a device, a context and playing sources through OpenAL calls;
// the second keeps its voices in an array and mixes them with a hand-written loop. Both seed their
// random generator with the same constant, so each repeats its own voices from run to run, and
// both keep set-up out of the timed loop. The first relies on global state (memory manager,
// g_pAudioMixer, current context), set up before the sources and mostly undone after the loop.
constexpr int kFrames = 1024;
constexpr int kSourceRate = 44100;
constexpr int kDeviceRate = 48000;
constexpr int kSoundFrames = kSourceRate;

std::vector<int16_t> Sound()
{
    std::vector<int16_t> samples(kSoundFrames);
    // The two amplitudes add up to at most 15000, so the cast to int16_t cannot overflow.
    for (int i = 0; i < kSoundFrames; ++i)
        samples[static_cast<size_t>(i)] = static_cast<int16_t>(12000.0 * std::sin(0.0627 * i) + 3000.0 * std::sin(0.71 * i));
    return samples;
}

void SetCounters(benchmark::State& state, int voices)
{
    // An inverted rate is time / (value * iterations), and the 1e-9 turns seconds into
    // nanoseconds: 16 voices in an 8 us block give 8e-6 / 16e-9 = 500.
    state.counters["ns_per_voice"] =
        benchmark::Counter(static_cast<double>(voices) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
    // Seconds of sound made per second spent: at 500 ns a voice, a block of 1024 / 48000 = 21.3 ms
    // gives about 42,667.
    state.counters["voices_x_realtime"] = benchmark::Counter(static_cast<double>(voices) * kFrames / kDeviceRate,
                                                             benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AluMixData(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    MemoryManager::Init();
    g_pAudioMixer = new AudioMixer();
    ALCdevice_struct device;
    device.initPanning();
    device.m_format = AL_FORMAT_STEREO_FLOAT32;
    device.m_frequency = kDeviceRate;
    ALCcontext* context = alcCreateContext(&device, nullptr);
    alcMakeContextCurrent(context);

    const std::vector<int16_t> sound = Sound();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, sound.data(), static_cast<ALsizei>(sound.size() * 2), kSourceRate);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(-20.0f, 20.0f);
    std::uniform_real_distribution<float> offset(0.0f, kSoundFrames - 1.0f);
    std::vector<ALuint> sources(static_cast<size_t>(voices));
    alGenSources(voices, sources.data());
    for (ALuint source : sources) {
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
        // A block uses up about 941 source frames, so without looping the one-second sound would
        // run out within 47 blocks.
        alSourcei(source, AL_LOOPING, 1);
        alSource3f(source, AL_POSITION, place(random), 0.0f, place(random));
        alSourcef(source, AL_SAMPLE_OFFSET, offset(random));
        alSourcePlay(source);
    }
    std::vector<float> out(2 * kFrames);
    for (auto _ : state) {
        aluMixAndAdvance(&device, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, voices);
    // The context is released before it is destroyed, and both happen while the device, a local,
    // still exists.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    // The main bus stays with the collector's slot table; the run ends here.
    delete g_pAudioMixer;
    g_pAudioMixer = nullptr;
}

// --- the same work on plain structs

struct PlainVoice {
    const int16_t* data;
    uint32_t count;
    uint32_t offset;
    // Position between two samples in units of 1/16384; below 16384 between frames.
    uint32_t fraction;
    uint32_t step;
    float left, right;
};

__attribute__((noinline)) void PlainMix(const PlainVoice* voices, size_t n, float* out, int frames)
{
    std::memset(out, 0, static_cast<size_t>(frames) * 2 * sizeof(float));
    for (size_t v = 0; v < n; ++v) {
        // Works on a copy, so the caller's voices do not move; BM_PlainLoop advances them itself.
        PlainVoice voice = voices[v];
        for (int k = 0; k < frames; ++k) {
            // The last sample blends into the first, which keeps the loop seamless: offset 44099
            // of 44100 pairs with 0.
            const uint32_t next = voice.offset + 1 < voice.count ? voice.offset + 1 : 0;
            const float t = static_cast<float>(voice.fraction) * (1.0f / 16384.0f);
            const float s = (voice.data[next] * t + voice.data[voice.offset] * (1.0f - t)) * (1.0f / 32768.0f);
            out[2 * k] += s * voice.left;
            out[2 * k + 1] += s * voice.right;
            voice.fraction += voice.step;
            voice.offset += voice.fraction >> 14;
            voice.fraction &= 16383;
            // One subtraction is enough as long as a step moves less than a whole sound; here it
            // moves at most one sample.
            if (voice.offset >= voice.count) voice.offset -= voice.count;
        }
    }
}

void BM_PlainLoop(benchmark::State& state)
{
    const int voicesCount = static_cast<int>(state.range(0));
    const std::vector<int16_t> sound = Sound();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> gain(0.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> offset(0, kSoundFrames - 1);
    std::vector<PlainVoice> voices;
    // 0.91875 * 16384 = 15052.8, cut to 15052.
    const uint32_t step = static_cast<uint32_t>(float(kSourceRate) / float(kDeviceRate) * 16384.0f);
    for (int i = 0; i < voicesCount; ++i)
        voices.push_back({sound.data(), kSoundFrames, offset(random), 0, step, gain(random), gain(random)});
    std::vector<float> out(2 * kFrames);
    size_t n = voices.size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(n);
        PlainMix(voices.data(), n, out.data(), kFrames);
        // Moves each voice on by a block, 1024 * 15052 / 16384 = 940.75 rounded to 941, with the
        // fraction left at 0.
        for (PlainVoice& voice : voices) voice.offset = (voice.offset + 941) % kSoundFrames;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, voicesCount);
}

}  // namespace

BENCHMARK(BM_AluMixData)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_PlainLoop)->Arg(16)->Arg(64)->Arg(256);
