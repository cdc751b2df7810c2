// The mixer's devices: the base with its format, rate and panning set-up, the
// default output, the silent device that mixes on its own thread when no output
// opens, and the one capture device. In the base every operation does nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

class CThread;
class ZTRingBuffer;
struct HostAudioStream;

// Panning channels, by number.
constexpr int ZTAL_MAX_CHANNELS = 9;
constexpr int ZTAL_FRONT_LEFT = 0;
constexpr int ZTAL_FRONT_RIGHT = 1;
constexpr int ZTAL_LOW_FREQUENCY = 3;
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

    // Fills the panning fields for the current format: the two-speaker layout,
    // which every device has when it is opened.
    void initPanning();

    ALenum m_format = AL_FORMAT_STEREO16;
    int32_t m_frequency = 48000;
    int32_t m_updateSize = 1600;
    uint32_t m_listenerMask = 1;
    int32_t m_numPanningChannels = 2;
    // Which panning channel each output channel takes.
    int32_t m_channelMap[ZTAL_MAX_CHANNELS] = {};
    float m_panningTable[ZTAL_PANNING_ENTRIES][ZTAL_MAX_CHANNELS] = {};
};

// The default output of the host, pulling 32-bit float blocks at the host's
// rate and channel count.
class ALCdevice_coreaudio : public ALCdevice_struct {
public:
    ALCdevice_coreaudio() = default;
    ~ALCdevice_coreaudio() override;

    bool openPlayback(char* name) override;
    void closePlayback() override;
    bool resetPlayback() override;
    bool startPlayback() override;
    void stopPlayback() override;
    void pausePlayback() override;
    void resumePlayback() override;

    HostAudioStream* m_pUnit = nullptr;
};

// Mixes update-size blocks on "ALCdevice_null thread" at the device rate and
// drops them, so that playing sounds still move and end on time.
class ALCdevice_null : public ALCdevice_struct {
public:
    ALCdevice_null() = default;
    ~ALCdevice_null() override;

    bool startPlayback() override;
    void stopPlayback() override;

    // One pass of the thread: mixes every whole block due at `now` (microseconds
    // of the mixer clock) and moves the block start on by the blocks mixed, so it
    // stays on the block grid. Returns the number of blocks mixed.
    int MixDueBlocks(int64_t now);

    static int64_t ThreadFunc(CThread* thread);

    CThread* m_pThread = nullptr;
    uint8_t* m_pScratch = nullptr;
    // Clock time of the start of the next block to mix.
    std::atomic<int64_t> m_t0{0};
};

// The one capture device: 16-bit mono from the default input at the input's own
// rate into a ring buffer, decimated to 16000 Hz as it is read.
class ALCdevice_capture_coreaudio : public ALCdevice_struct {
public:
    ALCdevice_capture_coreaudio() = default;
    ~ALCdevice_capture_coreaudio() override;

    // Made on first use; the same device ever after.
    static ALCdevice_capture_coreaudio* GetCaptureDevice();

    bool openRecording(int frequency, int frames) override;
    void closeRecording() override;
    void startRecording() override;
    void stopRecording() override;
    void getRecordingData(void* out, int samples) override;
    int getRecordingDataLen() override;

    // The format handed out: signed 16-bit little-endian mono.
    struct StreamFormat {
        double m_sampleRate = 0.0;
        int32_t m_bytesPerPacket = 2;
        int32_t m_framesPerPacket = 1;
        int32_t m_bytesPerFrame = 2;
        int32_t m_channelsPerFrame = 1;
        int32_t m_bitsPerChannel = 16;
    };

    HostAudioStream* m_pUnit = nullptr;
    // The input callback stores data only while this is set.
    std::atomic<bool> m_recording{false};
    ZTRingBuffer* m_pRingBuffer = nullptr;
    // The input's rate over the rate handed out.
    float m_rateRatio = 1.0f;
    StreamFormat m_requestedFormat;
    int16_t* m_pScratch = nullptr;
    int64_t m_scratchBytes = 0;

    static ALCdevice_capture_coreaudio* s_captureDevice;
};

// The output callback: mixes the block the host asks for and advances the sources by it.
void ca_callback(void* device, float* out, int frames);
