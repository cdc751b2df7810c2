/*
 * Adds a repeating echo to interleaved audio and gives scripts access to its time, feedback and
 * mix. For each frame, Process advances the three ramps, reads the delayed sample of a channel
 * from the line, then writes the input plus the fed-back echo into it. The line is sized once, in
 * the effect's constructor, for the longest delay at the engine's rate, and Process does not
 * resize it. Script setters work on the struct, whose parameter indices match those the effect's
 * constructor and UpdateParam use.
 */
#include "Files/Sound/Effects/DelayEffect.h"

#include <iterator>

#include "Files/Instance/ScriptRef.h"
#include "Files/Sound/Audio_Sound.h"
#include "Platform/MemoryManager.h"

ZTObjectBase* DelayEffectStruct::ms_pPrototype = nullptr;

namespace {

PropListEntry kDelayProperties[] = {
    {"type", AudioEffect_prop_GetType, nullptr},
    {"bypass", AudioEffect_prop_GetBypass, AudioEffect_prop_SetBypass},
    {"time", Delay_prop_GetTime, Delay_prop_SetTime},
    {"feedback", Delay_prop_GetFeedback, Delay_prop_SetFeedback},
    {"mix", Delay_prop_GetMix, Delay_prop_SetMix},
};

// Null when no struct is found; the setters then leave everything as it was.
DelayEffectStruct* DelayEffectStructOf(CInstance* self)
{
    return static_cast<DelayEffectStruct*>(AudioEffect_StructOf(self, AudioEffect::Delay));
}

}  // namespace

// ---------------------------------------------------------------------------
// The line

DelayLine::DelayLine() : sampleRate(Audio_GetEngineSampleRate()) {}

DelayLine::~DelayLine()
{
    MemoryManager::Free(writePos);
    writePos = nullptr;
}

void DelayLine::ExpandToFit(uint64_t channels, uint64_t frames)
{
    // At least one write position is kept, even for a request of zero channels.
    const size_t wanted = channels < 1 ? 1 : static_cast<size_t>(channels);
    if (wanted > numWritePos) {
        auto* grown = static_cast<size_t*>(MemoryManager::Alloc(wanted * sizeof(size_t), __FILE__, __LINE__, true));
        // If the allocation fails, the old array and its count stay paired, and Read and Write
        // turn away the channels beyond it.
        if (grown != nullptr) {
            // Only the old positions are copied; the new ones rely on the allocation arriving
            // zeroed.
            for (size_t c = 0; c < numWritePos; ++c) grown[c] = writePos[c];
            MemoryManager::Free(writePos);
            writePos = grown;
            numWritePos = wanted;
        }
    }
    AudioBuffer::ExpandToFit(channels, frames);
}

void DelayLine::Write(size_t channel, float value)
{
    if (channel >= numWritePos || numFrames == 0) return;
    // writePos stays below numFrames, so one compare wraps it.
    size_t pos = writePos[channel] + 1;
    if (pos >= numFrames) pos = 0;
    // The position moves before the sample is stored, so it ends on the newest frame, from which
    // Read counts back.
    writePos[channel] = pos;
    AudioBuffer::Write(channel, pos, value);
}

float DelayLine::Read(size_t channel, float seconds) const
{
    // A channel without a line reads as silence.
    if (channel >= numWritePos || numFrames == 0) return 0.0f;
    // A glide can step a hair past either end of the time range; beyond
    // numFrames - 1 the frame after the oldest is the newest one.
    const float longest = static_cast<float>(numFrames - 1);
    float d = static_cast<float>(sampleRate) * seconds;
    // Written as a negated test so that NaN also becomes 0.
    if (!(d > 0.0f)) d = 0.0f;
    if (d > longest) d = longest;
    // Splits the delay into whole frames and a remainder. With 10 frames, writePos 1 and d = 2.25,
    // i is 2, r1 is -1 + 10 = 9 and r2 is 8, so the result is 75% of frame 9 and 25% of frame 8.
    const int32_t i = static_cast<int32_t>(d);
    const float frac = d - static_cast<float>(i);
    const int64_t frames = static_cast<int64_t>(numFrames);
    int64_t r1 = static_cast<int64_t>(writePos[channel]) - i;
    // i is at most numFrames - 1, so adding the length once is enough. The indices are signed
    // because they can drop below zero first.
    if (r1 < 0) r1 += frames;
    int64_t r2 = r1 - 1;
    if (r2 < 0) r2 += frames;
    const float a = AudioBuffer::Read(channel, static_cast<uint64_t>(r1));
    const float b = AudioBuffer::Read(channel, static_cast<uint64_t>(r2));
    return (b - a) * frac + a;
}

// ---------------------------------------------------------------------------
// The effect

DelayEffect::DelayEffect(std::vector<float>& params)
    : time(DelayEffect_ClampTime(params[DelayEffectStruct::kTime])),
      feedback(AudioEffect_ClampUnit(params[DelayEffectStruct::kFeedback])),
      mix(AudioEffect_ClampUnit(params[DelayEffectStruct::kMix]))
{
    SetBypassState(params[0]);
    const int outputs = Audio_GetEngineOutputChannels();
    const float rate = static_cast<float>(Audio_GetEngineSampleRate());
    // The extra frame makes the full range reachable: at 48000 Hz the line has 240001 frames, and
    // its longest delay is 240000 frames, exactly five seconds.
    line.ExpandToFit(outputs > 0 ? static_cast<uint64_t>(outputs) : 1u,
                     static_cast<uint64_t>(rate * kMaxTime + 1.0f));
}

void DelayEffect::SetTime(float value) { time.Set(DelayEffect_ClampTime(value)); }

// Bypass silences only the wet share: the line keeps recording, so the echo
// of what was played meanwhile is there when bypass goes off.
void DelayEffect::Process(float* buffer, size_t channels, size_t frames)
{
    // A channel needs both a write position and sample storage, so the smaller count decides.
    const size_t lineChannels = line.numWritePos < line.GetNumChannels() ? line.numWritePos : line.GetNumChannels();
    for (size_t f = 0; f < frames; ++f) {
        const float t = time.Advance();
        const float fb = feedback.Advance();
        float m = mix.Advance();
        // Replaced only after Advance, so the mix ramp keeps running under bypass.
        if (bypass) m = 0.0f;
        const double dry = 1.0 - static_cast<double>(m);
        float* frame = buffer + f * channels;
        for (size_t c = 0; c < channels; ++c) {
            const float x = frame[c];
            float delayed = 0.0f;
            if (c < lineChannels) {
                delayed = line.Read(c, t);
                // The line takes the input and the echo, not the mixed output, so the mix does not
                // alter the repeats. With feedback 0.5 an impulse of 1 returns as 1, 0.5, 0.25;
                // with feedback 1 it does not decay.
                line.Write(c, fb * delayed + x);
            }
            // A channel beyond the line has no delayed part but is still scaled by the dry share.
            frame[c] = static_cast<float>(static_cast<double>(x) * dry) + delayed * m;
        }
    }
}

// Time, feedback and mix each start a new ramp here; an unknown index is ignored.
void DelayEffect::UpdateParam(size_t index, float value)
{
    switch (index) {
    case 0: SetBypassState(value); break;
    case DelayEffectStruct::kTime: SetTime(value); break;
    case DelayEffectStruct::kFeedback: SetFeedback(value); break;
    case DelayEffectStruct::kMix: SetMix(value); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The struct

DelayEffectStruct::DelayEffectStruct() : AudioEffectStruct(AudioEffect::Delay)
{
    JS_SharedPrototypeObjectConstructor(this, &ms_pPrototype, "DelayEffect", "DelayEffectPrototype", kDelayProperties,
                                        static_cast<int>(std::size(kDelayProperties)));
    // Time, feedback and mix at indices 1 to 3. With mix 0 a new delay leaves the sound unchanged
    // until a script raises it.
    params.insert(params.end(), {0.0f, 0.0f, 0.0f});
}

ZTRValue& Delay_prop_GetTime(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Delay, DelayEffectStruct::kTime);
}

ZTRValue& Delay_prop_SetTime(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    // The struct clamps before storing, so a time of 7 is kept as 5.
    if (DelayEffectStruct* effect = DelayEffectStructOf(self)) effect->SetTime(AudioEffect_ArgAsReal(argc, args));
    return result;
}

ZTRValue& Delay_prop_GetFeedback(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Delay, DelayEffectStruct::kFeedback);
}

ZTRValue& Delay_prop_SetFeedback(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    if (DelayEffectStruct* effect = DelayEffectStructOf(self)) effect->SetFeedback(AudioEffect_ArgAsReal(argc, args));
    return result;
}

ZTRValue& Delay_prop_GetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return AudioEffect_GetRealParam(self, result, AudioEffect::Delay, DelayEffectStruct::kMix);
}

ZTRValue& Delay_prop_SetMix(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    if (DelayEffectStruct* effect = DelayEffectStructOf(self)) effect->SetMix(AudioEffect_ArgAsReal(argc, args));
    return result;
}
