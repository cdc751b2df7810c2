// The bus mixer's block: 48 kHz stereo blocks of 512 frames through the main
// bus with a bitcrusher in each of its eight slots and its smoothed gain,
// beside a plain loop doing the same per-sample arithmetic on plain structs.
// "x_realtime" is how many times faster than real time the block is processed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Sound/AudioBus.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/Effects/BitcrusherEffect.h"
#include "Platform/MemoryManager.h"
#include "bench_support.h"

namespace bus_mixer_bench {

namespace {

// Samples are interleaved throughout: channel c of frame f sits at f * kChannels + c.
constexpr size_t kChannels = 2;
constexpr size_t kFrames = 512;
constexpr double kRate = 48000.0;
constexpr size_t kSlots = AudioBus::kNumSlots;

// Both benchmarks take this same input: one sine per channel, advancing 0.03 radians a frame on
// channel 0 and 0.04 on channel 1, with a peak of 0.8.
std::vector<float> Signal()
{
    std::vector<float> samples(kChannels * kFrames);
    for (size_t f = 0; f < kFrames; ++f)
        for (size_t c = 0; c < kChannels; ++c)
            samples[f * kChannels + c] = 0.8f * std::sin(static_cast<float>(f) * (0.03f + 0.01f * static_cast<float>(c)));
    return samples;
}

// Settings that make every path run: held samples, a dry share, a moving gain.
void Configure(BitcrusherEffectStruct* crusher, size_t slot)
{
    // Must agree with the settings in BM_PlainLoop, or the two sides do different work. Slot 4
    // gets factor 3 and resolution 10.
    crusher->SetFactor(static_cast<int>(2 + slot % 3));
    crusher->SetResolution(static_cast<int>(6 + slot));
    crusher->SetMix(0.75f);
    crusher->SetGain(0.9f);
}

void BM_BusMixerProcess(benchmark::State& state)
{
    MemoryManager::Init();
    g_pAudioMixer = new AudioMixer();
    AudioBus* main = g_pAudioMixer->GetMainBus();
    for (size_t slot = 0; slot < kSlots; ++slot) {
        auto* crusher = static_cast<BitcrusherEffectStruct*>(AudioEffectStruct::Create(AudioEffect::Bitcrusher));
        Configure(crusher, slot);
        main->SetEffect(slot, crusher);
    }
    main->SetGain(0.5f);
    const std::vector<float> signal = Signal();
    std::vector<float> out(kChannels * kFrames);
    for (auto _ : state) {
        // Has to come before the copy, which writes 1,024 floats into the mix buffer.
        g_pAudioMixer->ResizeAndClearBuffers(1, kChannels, kFrames);
        std::memcpy(main->GetMixBuffer().GetData(), signal.data(), signal.size() * sizeof(float));
        std::memset(out.data(), 0, out.size() * sizeof(float));
        g_pAudioMixer->Process(out.data(), kChannels, kFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One iteration stands for 512 / 48000 s, about 10.67 ms of sound.
    bench::CountRealtime(state, static_cast<double>(kFrames) / kRate);
    // The effect structs and the buses stay with the collector's slot table; the run ends here.
    delete g_pAudioMixer;
    // The library may call this function again while it settles the iteration count, so the global
    // must not keep the deleted mixer's address.
    g_pAudioMixer = nullptr;
}

// --- the same arithmetic on plain structs

struct PlainCrusher {
    float gainTarget = 0.9f;
    float gainCurrent = 0.9f;
    int factor = 2;
    int resolution = 6;
    float mixTarget = 0.75f;
    float mixCurrent = 0.75f;
    float mixStep = 0.0f;
    size_t mixRemaining = 0;
    float held[8] = {};
    // Position within the current hold, kept from block to block: with factor 3, a block of 512
    // frames that starts at 0 leaves it at 2.
    size_t counter = 0;
};

// The share of the old value kept each frame as a gain closes in on its target; nearer 1 is
// slower.
constexpr float kCrushHold = 0.999476552f;
constexpr float kGainHold = 0.974159777f;

// Like the effect, it learns the block's shape at run time.
__attribute__((noinline)) void PlainCrush(PlainCrusher& p, float* buffer, size_t channels, size_t frames)
{
    // held has room for 8 channels; further ones pass through unchanged.
    const size_t n = channels < 8 ? channels : 8;
    for (size_t f = 0; f < frames; ++f) {
        p.gainCurrent = p.gainTarget * (1.0f - kCrushHold) + p.gainCurrent * kCrushHold;
        if (p.mixRemaining > 0) {
            p.mixCurrent += p.mixStep;
            --p.mixRemaining;
        } else {
            p.mixCurrent = p.mixTarget;
        }
        const float g = p.gainCurrent;
        const float m = p.mixCurrent;
        const float d = 1.0f - m;
        const int levels = 1 << (p.resolution - 1);
        float* frame = buffer + f * channels;
        // A new sample is taken only when the counter is 0, so factor 2 takes frames 0, 2, 4 and
        // repeats each once.
        if (p.counter == 0) {
            for (size_t c = 0; c < n; ++c) {
                const float x = frame[c] * g;
                p.held[c] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
            }
        }
        for (size_t c = 0; c < n; ++c) {
            // Positive values get one step fewer, as in a signed integer. At resolution 6, levels
            // is 32, so 0.5 becomes round(0.5 * 31) / 31 = 16 / 31, about 0.516.
            const float q = static_cast<float>(p.held[c] > 0.0f ? levels - 1 : levels);
            // Rounding a value already on a step gives the same step, so repeating this on held
            // frames does not drift.
            p.held[c] = std::round(p.held[c] * q) / q;
            // The dry share is the input without the crusher's gain, which went only into the held
            // sample.
            frame[c] = frame[c] * d + p.held[c] * m;
        }
        // Advances once per frame, after all channels, so they sample together. The factor must
        // not be 0.
        p.counter = (p.counter + 1) % static_cast<size_t>(p.factor);
    }
}

void BM_PlainLoop(benchmark::State& state)
{
    PlainCrusher crushers[kSlots];
    for (size_t slot = 0; slot < kSlots; ++slot) {
        crushers[slot].factor = static_cast<int>(2 + slot % 3);
        crushers[slot].resolution = static_cast<int>(6 + slot);
    }
    float gainTarget = 0.5f;
    float gainCurrent = 1.0f;
    const std::vector<float> signal = Signal();
    std::vector<float> bus(kChannels * kFrames);
    std::vector<float> out(kChannels * kFrames);
    size_t channels = kChannels;
    size_t frames = kFrames;
    for (auto _ : state) {
        // Hides the constant sizes from the optimiser, which could otherwise shape the loops
        // around them.
        benchmark::DoNotOptimize(channels);
        benchmark::DoNotOptimize(frames);
        std::memset(bus.data(), 0, bus.size() * sizeof(float));
        std::memcpy(bus.data(), signal.data(), signal.size() * sizeof(float));
        std::memset(out.data(), 0, out.size() * sizeof(float));
        // Each crusher works in place on the output of the one before, so slot order matters; the
        // bus gain follows the last.
        for (PlainCrusher& crusher : crushers) PlainCrush(crusher, bus.data(), channels, frames);
        for (size_t f = 0; f < frames; ++f) {
            // The first frame gives 0.5 * 0.02584 + 1.0 * 0.97416, about 0.98708. The gain carries
            // over between iterations.
            gainCurrent = gainTarget * (1.0f - kGainHold) + gainCurrent * kGainHold;
            for (size_t c = 0; c < channels; ++c) bus[f * channels + c] *= gainCurrent;
        }
        // Mixing adds to the output, so without the clearing above blocks would pile up.
        for (size_t i = 0; i < out.size(); ++i) out[i] += bus[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench::CountRealtime(state, static_cast<double>(kFrames) / kRate);
}

}  // namespace

BENCHMARK(BM_BusMixerProcess);
BENCHMARK(BM_PlainLoop);

}  // namespace bus_mixer_bench
