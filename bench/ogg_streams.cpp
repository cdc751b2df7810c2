// 32 looping Ogg Vorbis streams (44.1 kHz stereo, kept in memory) decoded by
// the streaming passes and mixed into one 44.1 kHz stereo device block after
// another, beside the integer decoder's ov_read decoding the same 32 streams
// alone. An iteration is one 16 KB half of every stream (4096 frames, 93 ms of
// sound), on one core: the main thread runs the passes, as when no worker starts.
// Counters: "realtime" is sound time over wall time with all 32 streams
// playing, and "streams_per_core" the streams one core keeps up with in real time.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"
#include "bench_support.h"
#include "support/spawn.h"
#include "support/temp_folder.h"

namespace ogg_streams_bench {

namespace {

constexpr int kStreams = 32;
constexpr int kRate = 44100;
constexpr int kFramesPerIteration = kOggHalfBufferSize / 4;
// Ten seconds: longer than the benchmark's reach of the loop, so that rewinds are rare.
constexpr long kFrames = 10 * kRate;

const std::vector<uint8_t>& OggImage()
{
    static const std::vector<uint8_t> image = [] {
        TempFolder folder;
        const std::string file = folder / "tone.ogg";
        const pid_t child = test_support::SpawnWithOutput(
            PELLARY_OGG_FIXTURE, {file, "2", std::to_string(kRate), std::to_string(kFrames)},
            test_support::EnvironmentWith({}), folder / "out.txt");
        int status = -1;
        if (child != 0) waitpid(child, &status, 0);
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return image;
}

bool RefuseWorker(CThread& thread, CThreadFunction, void*, const char*, int)
{
    thread.m_CreateResult = 0;
    return false;
}

void Report(benchmark::State& state)
{
    const double seconds = double(state.iterations()) * kFramesPerIteration / kRate;
    state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["streams_per_core"] = benchmark::Counter(seconds * kStreams, benchmark::Counter::kIsRate);
}

void BM_OggStreamsDecodedAndMixed(benchmark::State& state)
{
    const std::vector<uint8_t>& image = OggImage();
    if (image.empty()) {
        state.SkipWithError("no Ogg fixture");
        return;
    }
    auto* savedStart = g_pOggThreadStart;
    g_pOggThreadStart = RefuseWorker;
    bench::StartSilentAudio(kStreams);
    auto* sound = new cAudio_Sound();
    sound->LoadFromChunk("tone.ogg", 1.0f, 102, 0, 0);
    sound->compressedData = image.data();
    sound->compressedLength = static_cast<uint32_t>(image.size());
    g_Sounds.setLength(1);
    g_SoundNames.setLength(1);
    g_Sounds[0] = sound;
    for (int i = 0; i < kStreams; ++i) {
        AudioPlaybackProperties props(0, 1.0, true);
        // Each stream from another place, as independent music would be.
        props.offset = float(i) * 0.25f;
        if (Audio_PlaySound(props) < 0) state.SkipWithError("a stream did not start");
    }
    for (int t = 0; t < g_OggAudio.threadCount; ++t) g_OggAudio.threads[t].Pass();

    ALCdevice_struct device;
    device.initPanning();
    device.m_format = AL_FORMAT_STEREO_FLOAT32;
    device.m_frequency = kRate;
    std::vector<float> block(size_t(kFramesPerIteration) * 2);
    for (auto _ : state) {
        g_mixerTimestamp = 0;
        aluMixData(&device, block.data(), kFramesPerIteration);
        aluAdvanceSource(&device, kFramesPerIteration);
        for (int t = 0; t < g_OggAudio.threadCount; ++t) g_OggAudio.threads[t].Pass();
        benchmark::DoNotOptimize(block.data());
    }
    Report(state);
    Audio_Quit();
    g_pOggThreadStart = savedStart;
    COggThread::ms_bMainThreadPolling = false;
}
BENCHMARK(BM_OggStreamsDecodedAndMixed)->Unit(benchmark::kMillisecond);

// The decoder alone: the same 32 streams read with ov_read, 16 KB of each per iteration.
size_t ReadImage(void* dest, size_t size, size_t count, void* source)
{
    auto* at = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(source);
    const size_t left = at->first->size() - at->second;
    const size_t n = size * count < left ? size * count : left;
    std::memcpy(dest, at->first->data() + at->second, n);
    at->second += n;
    return n;
}

int SeekImage(void* source, ogg_int64_t offset, int whence)
{
    auto* at = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(source);
    const int64_t size = int64_t(at->first->size());
    const int64_t target = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? int64_t(at->second) + offset : size + offset);
    if (target < 0 || target > size) return -1;
    at->second = size_t(target);
    return 0;
}

long TellImage(void* source) { return long(static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(source)->second); }

void BM_OvReadAlone(benchmark::State& state)
{
    const std::vector<uint8_t>& image = OggImage();
    if (image.empty()) {
        state.SkipWithError("no Ogg fixture");
        return;
    }
    const ov_callbacks callbacks = {ReadImage, SeekImage, nullptr, TellImage};
    std::vector<std::pair<const std::vector<uint8_t>*, size_t>> places(kStreams, {&image, 0});
    std::vector<OggVorbis_File> files(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        if (ov_open_callbacks(&places[size_t(i)], &files[size_t(i)], nullptr, 0, callbacks) != 0) {
            state.SkipWithError("the decoder refused the fixture");
            return;
        }
        ov_time_seek(&files[size_t(i)], i * 250);
    }
    std::vector<char> half(kOggHalfBufferSize);
    for (auto _ : state) {
        for (OggVorbis_File& file : files) {
            int filled = 0;
            while (filled < kOggHalfBufferSize) {
                int link = 0;
                const long got = ov_read(&file, half.data() + filled, kOggHalfBufferSize - filled, &link);
                if (got <= 0) {
                    ov_raw_seek(&file, 0);
                    continue;
                }
                filled += int(got);
            }
            benchmark::DoNotOptimize(half.data());
        }
    }
    Report(state);
    for (OggVorbis_File& file : files) ov_clear(&file);
}
BENCHMARK(BM_OvReadAlone)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace ogg_streams_bench
