// The block mixer: every playing source of the current context into its bus,
// the buses through the bus mixer into the device's block.
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Objects.h"
#include "Files/Time/Timing.h"

int64_t (*g_pMixerClock)() = Timing_Time;

namespace {

constexpr float kRampThreshold = 1.1920929e-7f;
constexpr float kSilentGain = 0.001f;
constexpr int kMaxDeviceChannels = 8;

// The share of each channel of a two-channel source that each output channel
// takes, by output channel count: [outputs][output channel][source channel].
struct StereoFactors {
    float share[kMaxDeviceChannels + 1][kMaxDeviceChannels][2] = {};

    StereoFactors()
    {
        share[1][0][0] = share[1][0][1] = 0.5f;
        share[2][0][0] = share[2][1][1] = 1.0f;
        for (int j : {0, 2}) share[4][j][0] = 1.0f;
        for (int j : {1, 3}) share[4][j][1] = 1.0f;
        for (int outputs : {6, 7, 8}) {
            for (int j : {0, 4, 6})
                if (j < outputs) share[outputs][j][0] = 1.0f;
            for (int j : {1, 5, 7})
                if (j < outputs) share[outputs][j][1] = 1.0f;
            for (int j : {2, 3}) share[outputs][j][0] = share[outputs][j][1] = 0.5f;
        }
        // Seven outputs are the six-channel layout and a back centre, which
        // takes both sides as the front centre does.
        share[7][6][0] = share[7][6][1] = 0.5f;
    }
};

const StereoFactors kStereoFactors;

float ChannelFactor(int sourceChannels, int deviceChannels, int output, int channel)
{
    if (sourceChannels == 1) return 1.0f;
    if (sourceChannels != 2 || deviceChannels > kMaxDeviceChannels) return 0.0f;
    return kStereoFactors.share[deviceChannels][output][channel];
}

// A playing source with frames to play: it moves on with every block.
bool IsPlaying(const ALsource* source)
{
    const ALbuffer* buffer = source->m_pBuffer;
    return source->m_state == AL_PLAYING && buffer != nullptr && buffer->m_pData != nullptr && buffer->m_frameCount > 0;
}

// A playing source that the device hears.
bool IsMixed(const ALsource* source, uint32_t deviceMask)
{
    return IsPlaying(source) && (source->m_listenerMask & deviceMask) != 0;
}

int64_t BlockBytes(const ALCdevice* device, int frames)
{
    return static_cast<int64_t>(frames) * channelsFromFormat(device->m_format) * bytesFromFormat(device->m_format);
}

void WriteSilence(const ALCdevice* device, void* output, int frames)
{
    const int64_t bytes = BlockBytes(device, frames);
    if (output != nullptr && bytes > 0) std::memset(output, 0, static_cast<size_t>(bytes));
}

int16_t ToSample16(float value)
{
    const float scaled = value * 32768.0f;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    if (scaled != scaled) return 0;
    return static_cast<int16_t>(scaled);
}

void WriteBlock(const float* mixed, const ALCdevice* device, void* output, int count)
{
    switch (bytesFromFormat(device->m_format)) {
    case 4: std::memcpy(output, mixed, static_cast<size_t>(count) * sizeof(float)); return;
    case 2: {
        auto* out = static_cast<int16_t*>(output);
        for (int i = 0; i < count; ++i) out[i] = ToSample16(mixed[i]);
        return;
    }
    default: return;
    }
}

// A source started during the last block begins where its start time falls in
// this one, and advances only by what it played.
int StartFrame(ALsource* source, int frames)
{
    source->m_framesToAdvance = 0;
    const int64_t blockEnd = g_mixerTimestamp.load(std::memory_order_relaxed);
    if (source->m_offset != 0 || blockEnd <= 0) return 0;
    const int64_t frequency = source->m_pBuffer->m_frequency;
    const int64_t elapsed = source->m_playTimestamp - blockEnd;
    if (frequency <= 0 || elapsed <= 0 || elapsed > INT64_MAX / frequency) return 0;
    int64_t delay = frequency * elapsed;
    if (delay < 1000000) return 0;
    delay /= 1000000;
    if (delay >= frames) return 0;
    source->m_framesToAdvance = frames - static_cast<int>(delay);
    return static_cast<int>(delay);
}

bool HeldByMixer(AudioMixer* mixer, const AudioBus* bus)
{
    if (bus == mixer->mainBus) return true;
    for (uint64_t i = 0; i < mixer->buses.Length; ++i)
        if (mixer->buses[i] == bus) return true;
    return false;
}

// A source the device does not hear gets its parameters all the same: its
// pitch moves it on at its own rate, so that it ends on time, unheard.
void MixSource(const ALCcontext* context, ALCdevice* device, AudioMixer* mixer, ALsource* source, int frames,
               int deviceChannels, float* scratch, bool heard)
{
    ALbuffer* buffer = source->m_pBuffer;
    const int start = StartFrame(source, frames);
    const int n = frames - start;

    const bool justStarted = source->m_justStarted;
    if (justStarted) {
        source->m_gain = source->m_targetGain;
        source->calcSourceParams(context, device, source->m_targetGain, &source->m_params);
        source->m_justStarted = false;
    }
    SMixingParams params;
    source->calcSourceParams(context, device, source->m_targetGain, &params);
    // Stored before the format check, so that a source no resampler can read
    // still moves on and ends on time.
    source->m_dopplerPitch = params.m_pitch;
    if (!heard) {
        source->m_params = params;
        source->m_gain = source->m_targetGain;
        return;
    }
    // A bus the mixer no longer holds may be gone: its sources go to the main bus.
    if (source->m_pBus == nullptr || !HeldByMixer(mixer, source->m_pBus)) source->m_pBus = mixer->mainBus;
    AudioBuffer& destination = source->m_pBus->GetMixBuffer();

    const int channels = channelsFromFormat(buffer->m_format);
    const int bytes = bytesFromFormat(buffer->m_format);
    const ResampleFunction resample = alFindResampler(channels, bytes);
    if (resample == nullptr) {
        dbg_csol->Output("no mixing function for %d source channels %d source bytes\n", channels, bytes);
        return;
    }
    // A bus the mixer no longer holds has no buffer sized for this block.
    if (destination.GetData() == nullptr ||
        destination.GetNumSamples() < static_cast<uint64_t>(deviceChannels) * static_cast<uint64_t>(frames))
        return;

    const int produced = resample(scratch, n, buffer, source, device);
    Mix(channels, scratch, deviceChannels, destination.GetData() + static_cast<int64_t>(start) * deviceChannels,
        source->m_params.m_gains, params.m_gains, justStarted ? 0 : n, produced < n ? produced : n);
    source->m_params = params;
    source->m_gain = source->m_targetGain;
}

// The mixing state a block needs, with both locks held for its life.
class MixLocks {
public:
    MixLocks() { AudioMixer::Lock(); }
    ~MixLocks()
    {
        if (m_pContext != nullptr) m_pContext->m_mutex.Unlock();
        AudioMixer::Unlock();
    }
    MixLocks(const MixLocks&) = delete;
    MixLocks& operator=(const MixLocks&) = delete;

    // The mixer and the context, the context locked when there is one; false
    // when there is nothing to mix with (no context, no mixer or main bus).
    bool Take(AudioMixer*& mixer, ALCcontext*& context)
    {
        mixer = g_pAudioMixer;
        context = g_pCurrentContext.load();
        if (context == nullptr) return false;
        context->m_mutex.Lock();
        m_pContext = context;
        return mixer != nullptr && mixer->mainBus != nullptr;
    }

private:
    ALCcontext* m_pContext = nullptr;
};

}  // namespace

void Mix(int sourceChannels, const float* samples, int deviceChannels, float* out, const float* previousGains,
         const float* newGains, int rampFrames, int frames)
{
    const int outputs = deviceChannels < ZTAL_MAX_CHANNELS ? deviceChannels : ZTAL_MAX_CHANNELS;
    for (int c = 0; c < sourceChannels; ++c) {
        const float* in = samples + c;
        for (int j = 0; j < outputs; ++j) {
            const float h = ChannelFactor(sourceChannels, deviceChannels, j, c);
            const float g0 = previousGains[j] * h;
            const float delta = rampFrames > 0 ? (newGains[j] * h - g0) / static_cast<float>(rampFrames) : 0.0f;
            float* to = out + j;
            if (std::fabs(delta) > kRampThreshold) {
                float g = g0;
                for (int k = 0; k < frames; ++k) {
                    to[k * deviceChannels] += g * in[k * sourceChannels];
                    g += delta;
                }
            } else if (std::fabs(g0) > kSilentGain) {
                for (int k = 0; k < frames; ++k) to[k * deviceChannels] += g0 * in[k * sourceChannels];
            }
        }
    }
}

namespace {

// One block of every playing source into output, with both locks held.
void MixBlock(ALCdevice* device, AudioMixer* mixer, ALCcontext* context, void* output, int frames)
{
    int maxChannels = 0;
    for (const ALsource* source = context->m_pSourceFirst; source != nullptr; source = source->m_pNext) {
        if (!IsMixed(source, device->m_listenerMask)) continue;
        const int channels = channelsFromFormat(source->m_pBuffer->m_format);
        if (channels > maxChannels) maxChannels = channels;
    }

    const int deviceChannels = channelsFromFormat(device->m_format);
    if (deviceChannels <= 0) return;
    mixer->ResizeAndClearBuffers(static_cast<size_t>(maxChannels), static_cast<size_t>(deviceChannels),
                                 static_cast<size_t>(frames));
    AudioBuffer& temp = mixer->GetTempMixBuffer();
    if (temp.GetData() != nullptr &&
        temp.GetNumSamples() >= static_cast<uint64_t>(maxChannels) * static_cast<uint64_t>(frames)) {
        for (ALsource* source = context->m_pSourceFirst; source != nullptr; source = source->m_pNext)
            if (IsPlaying(source))
                MixSource(context, device, mixer, source, frames, deviceChannels, temp.GetData(),
                          (source->m_listenerMask & device->m_listenerMask) != 0);
    }

    const int count = deviceChannels * frames;
    temp.ExpandToFit(static_cast<uint64_t>(deviceChannels), static_cast<uint64_t>(frames));
    if (temp.GetData() != nullptr && temp.GetNumSamples() >= static_cast<uint64_t>(count)) {
        mixer->Process(temp.GetData(), static_cast<size_t>(deviceChannels), static_cast<size_t>(frames));
        WriteBlock(temp.GetData(), device, output, count);
    } else {
        WriteSilence(device, output, frames);
    }
}

void StampBlockEnd() { g_mixerTimestamp.store(g_pMixerClock(), std::memory_order_relaxed); }

}  // namespace

void aluMixData(ALCdevice* device, void* output, int frames)
{
    if (device == nullptr || output == nullptr || frames <= 0) return;
    MixLocks locks;
    AudioMixer* mixer = nullptr;
    ALCcontext* context = nullptr;
    if (!locks.Take(mixer, context)) {
        WriteSilence(device, output, frames);
        return;
    }
    MixBlock(device, mixer, context, output, frames);
    StampBlockEnd();
}

void aluMixAndAdvance(ALCdevice* device, void* output, int frames)
{
    if (device == nullptr || frames <= 0) return;
    MixLocks locks;
    AudioMixer* mixer = nullptr;
    ALCcontext* context = nullptr;
    const bool mixing = locks.Take(mixer, context);
    if (output != nullptr) {
        if (mixing) MixBlock(device, mixer, context, output, frames);
        else WriteSilence(device, output, frames);
    }
    if (context == nullptr) return;
    alAdvanceSources(context, device, frames);
    if (mixing && output != nullptr) StampBlockEnd();
}
