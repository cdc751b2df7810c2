// The capture device: the default input as 16-bit mono at its own rate into a
// ring buffer, handed out at 16000 Hz by decimation.
#include <climits>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"
#include "Platform/MemoryManager.h"
#include "Platform/RingBuffer.h"
#include "host/host_audio.h"

ALCdevice_capture_coreaudio* ALCdevice_capture_coreaudio::s_captureDevice = nullptr;

namespace {

constexpr int kCaptureFrequency = 16000;
constexpr int kCaptureFrames = 32000;
// The rate asked of an input that does not say its own.
constexpr int kInputFrequencyWish = 48000;
// The ring holds this many seconds of input.
constexpr int64_t kRingSeconds = 32;

// Runs on the host's input thread: it only ever writes the ring buffer.
void RecordingCallback(void* context, const void* data, int bytes)
{
    auto* device = static_cast<ALCdevice_capture_coreaudio*>(context);
    if (device->m_recording.load() && device->m_pRingBuffer != nullptr) device->m_pRingBuffer->Write(data, bytes);
}

}  // namespace

ALCdevice_capture_coreaudio::~ALCdevice_capture_coreaudio() { closeRecording(); }

ALCdevice_capture_coreaudio* ALCdevice_capture_coreaudio::GetCaptureDevice()
{
    if (s_captureDevice == nullptr) s_captureDevice = new ALCdevice_capture_coreaudio();
    return s_captureDevice;
}

bool ALCdevice_capture_coreaudio::openRecording(int frequency, int frames)
{
    (void)frames;
    m_pUnit = Host_Audio_OpenCapture(kInputFrequencyWish, RecordingCallback, this);
    if (m_pUnit == nullptr) {
        rel_csol->Output("Error : openRecording : unable to open the default audio input device (%s)\n",
                         Host_Audio_Error());
        return false;
    }
    const int hardwareRate = Host_Audio_Frequency(m_pUnit);
    if (hardwareRate <= 0 || frequency <= 0) {
        rel_csol->Output("Error : openRecording : the audio input device reports no sample rate\n");
        closeRecording();
        return false;
    }
    m_requestedFormat = StreamFormat{};
    m_requestedFormat.m_sampleRate = frequency;
    m_rateRatio = static_cast<float>(hardwareRate) / static_cast<float>(frequency);
    m_frequency = frequency;

    // One second of input, and a ring of many.
    const int64_t size = static_cast<int64_t>(static_cast<double>(hardwareRate) * 2.0);
    m_pScratch = static_cast<int16_t*>(MemoryManager::Alloc(static_cast<size_t>(size), __FILE__, __LINE__, true));
    m_scratchBytes = m_pScratch != nullptr ? size : 0;
    if (m_pScratch != nullptr) m_pRingBuffer = new ZTRingBuffer(static_cast<uint64_t>(kRingSeconds * size));
    if (m_pScratch == nullptr || m_pRingBuffer->m_pData == nullptr) {
        closeRecording();
        return false;
    }
    return true;
}

// The host stream goes first: once it is closed no callback can reach the ring.
void ALCdevice_capture_coreaudio::closeRecording()
{
    if (m_recording.load()) stopRecording();
    Host_Audio_Close(m_pUnit);
    m_pUnit = nullptr;
    delete m_pRingBuffer;
    m_pRingBuffer = nullptr;
    MemoryManager::Free(m_pScratch);
    m_pScratch = nullptr;
    m_scratchBytes = 0;
}

// Every start records into a fresh unit and an empty ring. An input that does
// not open leaves recording off.
void ALCdevice_capture_coreaudio::startRecording()
{
    closeRecording();
    if (!openRecording(kCaptureFrequency, kCaptureFrames)) return;
    m_recording.store(true);
    Host_Audio_Start(m_pUnit);
}

void ALCdevice_capture_coreaudio::stopRecording()
{
    m_recording.store(false);
    Host_Audio_Stop(m_pUnit);
}

int ALCdevice_capture_coreaudio::getRecordingDataLen()
{
    if (m_pRingBuffer == nullptr) return 0;
    return static_cast<int>(static_cast<float>(m_pRingBuffer->LengthUsed()) / (2.0f * m_rateRatio));
}

void ALCdevice_capture_coreaudio::getRecordingData(void* out, int samples)
{
    if (out == nullptr || samples <= 0) return;
    auto* result = static_cast<int16_t*>(out);
    const uint32_t step = static_cast<uint32_t>(m_rateRatio * static_cast<float>(ZTAL_FRACTION_ONE));
    // The input bytes this many samples take, and the last input sample the decimation reads.
    int64_t bytes = static_cast<int64_t>(2.0 * samples * static_cast<double>(m_rateRatio)) & ~int64_t{1};
    const int64_t lastIndex = static_cast<int64_t>((static_cast<uint64_t>(samples - 1) * step) >> ZTAL_FRACTION_BITS);
    const int64_t needed = bytes > 2 * (lastIndex + 1) ? bytes : 2 * (lastIndex + 1);
    if (bytes > INT_MAX || needed > INT_MAX) {
        std::memset(result, 0, static_cast<size_t>(samples) * sizeof(int16_t));
        return;
    }
    if (needed > m_scratchBytes) {
        auto* larger = static_cast<int16_t*>(MemoryManager::ReAlloc(m_pScratch, static_cast<size_t>(needed), __FILE__, __LINE__));
        if (larger == nullptr) {
            std::memset(result, 0, static_cast<size_t>(samples) * sizeof(int16_t));
            return;
        }
        m_pScratch = larger;
        m_scratchBytes = needed;
    }
    // What the ring does not hold reads as silence.
    const int got = m_pRingBuffer != nullptr ? m_pRingBuffer->Read(m_pScratch, static_cast<int>(bytes)) : 0;
    std::memset(reinterpret_cast<uint8_t*>(m_pScratch) + got, 0, static_cast<size_t>(needed - got));

    const int16_t* input = m_pScratch;
    uint64_t position = 0;
    int64_t c = 0;
    for (int i = 0; i < samples; ++i) {
        const int64_t e = static_cast<int64_t>(position >> ZTAL_FRACTION_BITS);
        position += step;
        if (e == c) {
            result[i] = input[c];
            continue;
        }
        // A running halving average over the span, rounded toward minus infinity.
        int32_t v = input[c];
        for (int64_t k = c + 1; k < e; ++k) v = (v + input[k]) >> 1;
        result[i] = static_cast<int16_t>(v);
        c = e;
    }
}

// --- the capture functions

ALCdevice* alcCaptureOpenDevice(const char* name, int frequency, ALenum format, int bufferSize)
{
    (void)name;
    (void)frequency;
    (void)format;
    (void)bufferSize;
    return ALCdevice_capture_coreaudio::GetCaptureDevice();
}

bool alcCaptureCloseDevice(ALCdevice* device)
{
    if (device == nullptr) return true;
    device->stopRecording();
    device->closeRecording();
    return true;
}

void alcCaptureStart(ALCdevice* device)
{
    if (device != nullptr) device->startRecording();
}

void alcCaptureStop(ALCdevice* device)
{
    if (device != nullptr) device->stopRecording();
}

void alcCaptureSamples(ALCdevice* device, void* buffer, int samples)
{
    if (device != nullptr) device->getRecordingData(buffer, samples);
}

void alcGetIntegerv(ALCdevice* device, ALenum parameter, int size, int* values)
{
    if (parameter != ALC_CAPTURE_SAMPLES) {
        dbg_csol->Output("ZTOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
        return;
    }
    if (values != nullptr && size > 0) values[0] = device != nullptr ? device->getRecordingDataLen() : 0;
}
