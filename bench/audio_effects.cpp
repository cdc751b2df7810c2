// Each effect's Process on 48 kHz stereo blocks of 512 frames, beside the gain
// effect on the same blocks. "x_realtime" is how many times faster than real
// time the block is processed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Sound/Effects/AudioEffect.h"
#include "Platform/MemoryManager.h"
#include "bench_support.h"

namespace {

constexpr size_t kChannels = 2;
constexpr size_t kFrames = 512;
constexpr double kRate = 48000.0;

// Settings that make every path run: a wet share, feedback, a resonant filter.
std::vector<float> ParamsOf(AudioEffect::Type type)
{
    switch (type) {
    case AudioEffect::Bitcrusher: return {0.0f, 0.9f, 3.0f, 8.0f, 0.75f};
    case AudioEffect::Delay: return {0.0f, 0.25f, 0.5f, 0.5f};
    case AudioEffect::Gain: return {0.0f, 0.5f};
    case AudioEffect::HPF2: return {0.0f, 200.0f, 4.0f};
    case AudioEffect::LPF2: return {0.0f, 2000.0f, 4.0f};
    case AudioEffect::Reverb1: return {0.0f, 0.7f, 0.3f, 0.5f};
    }
    return {};
}

void BM_EffectProcess(benchmark::State& state)
{
    MemoryManager::Init();
    const auto type = static_cast<AudioEffect::Type>(state.range(0));
    std::vector<float> params = ParamsOf(type);
    AudioEffect* effect = AudioEffect::Create(type, params);
    std::vector<float> signal(kChannels * kFrames);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.8f * std::sin(0.031f * static_cast<float>(i));
    std::vector<float> block(signal.size());
    for (auto _ : state) {
        std::memcpy(block.data(), signal.data(), block.size() * sizeof(float));
        effect->Process(block.data(), kChannels, kFrames);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    bench::CountRealtime(state, static_cast<double>(kFrames) / kRate);
    delete effect;
}

}  // namespace

BENCHMARK(BM_EffectProcess)
    ->ArgName("type")
    ->Arg(AudioEffect::Gain)
    ->Arg(AudioEffect::Delay)
    ->Arg(AudioEffect::HPF2)
    ->Arg(AudioEffect::LPF2)
    ->Arg(AudioEffect::Reverb1)
    ->Arg(AudioEffect::Bitcrusher);
