// A play request (which sound, where, how loud and how important) and the
// layered values a playing voice's source is given: voice x sound x emitter
// x group.
#pragma once

#include <cstdint>

class AudioBus;
class CEmitter;
class CNoise;
class cAudio_Sound;

struct AudioPosition {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float falloffRef = 0.0f;
    float falloffMax = 0.0f;
    float falloffFactor = 0.0f;
};

struct AudioPlaybackProperties {
    // Played at the listener.
    explicit AudioPlaybackProperties(int soundId);
    AudioPlaybackProperties(int soundId, double priority, bool loop);
    // Played on an emitter.
    AudioPlaybackProperties(int emitterIndex, int soundId, bool loop, double priority);
    // Played at a position.
    AudioPlaybackProperties(int soundId, bool loop, double priority, const AudioPosition& where);

    // Refills everything but the type and the position.
    void Init(int soundId, int emitterIndex, double priority, bool loop);
    // True (after its console line) when the request must not be played.
    bool Invalid() const;

    // 0 at the listener, 1 at `position`, 2 on `emitter`.
    int32_t type;
    AudioPosition position;
    cAudio_Sound* asset;
    int32_t assetIndex;
    CEmitter* emitter;
    int32_t emitterIndex;
    float priority;
    bool loop;
    float gain;
    // -1 stands for the sound's own offset.
    float offset;
    float pitch;
    uint32_t listenerMask;
};

class AudioPropsCalc {
public:
    struct AssetProps {
        cAudio_Sound* asset;
        float gain;
        float offset;
        float pitch;
    };
    struct EmitterProps {
        CEmitter* emitter;
        float gain;
        float pitch;
        uint32_t listenerMask;
        AudioBus* bus;
    };

    static float CalcGain(const CNoise* voice);
    static float CalcPitch(const CNoise* voice);
    static float CalcOffset(const CNoise* voice);
    static uint32_t CalcListenerMask(const CNoise* voice);
    static AudioBus* CalcBus(const CNoise* voice);
    static AssetProps GetAssetProps(int soundId);
    static EmitterProps GetEmitterProps(const CEmitter* emitter);
    static float GetGroupProps(int soundId);
};
