// The output device base: its format, rate and panning set-up, and the
// operations every device kind overrides. In the base every operation does nothing.
#pragma once

#include <cstdint>

#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

// Panning channels, by number.
constexpr int ZTAL_MAX_CHANNELS = 9;
// Directions around the listener in the panning table.
constexpr int ZTAL_PANNING_ENTRIES = 512;

struct ALCdevice_struct {
    ALCdevice_struct() = default;
    virtual ~ALCdevice_struct() = default;

    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    virtual bool openPlayback(char* name) { return true; }
    virtual void closePlayback() {}
    virtual bool resetPlayback() { return true; }
    virtual bool startPlayback() { return true; }
    virtual void stopPlayback() {}
    virtual void pausePlayback() {}
    virtual void resumePlayback() {}
    virtual bool openRecording(int frequency, int frames) { return true; }
    virtual void closeRecording() {}
    virtual void startRecording() {}
    virtual void stopRecording() {}
    virtual void getRecordingData(void* out, int samples) {}
    virtual int getRecordingDataLen() { return 0; }

    ALenum m_format = AL_FORMAT_STEREO16;
    int32_t m_frequency = 48000;
    int32_t m_updateSize = 1600;
    uint32_t m_listenerMask = 1;
    int32_t m_numPanningChannels = 2;
    // Which panning channel each output channel takes.
    int32_t m_channelMap[ZTAL_MAX_CHANNELS] = {};
    float m_panningTable[ZTAL_PANNING_ENTRIES][ZTAL_MAX_CHANNELS] = {};
};
