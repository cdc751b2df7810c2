/*
 * Captures sound from input devices and passes it to scripts as buffers in asynchronous events.
 * Enumeration fills a list of device names, starting a recorder opens one of them, and
 * Audio_DeliverRecordings then polls the running recorders for samples. Devices and recorders sit
 * in separate tables and are matched by name, because device indexes may shift when the list is
 * made again. Starting a recorder looks only at the existing list, so devices have to be
 * enumerated first.
 */
#include "Files/Sound/Audio_Recording.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Sound/Audio_Voice.h"

cOwningArrayDelete<SRecordingDevice*> g_recordingDevices;
// A slot's index is the recorder's id: it is returned by Audio_StartRecording and sent as
// "channel_index". Slots may be null and are then reused.
cOwningArrayDelete<SRecordingInfo*> g_Recorders;

namespace {

// The asynchronous event kind of captured audio ("Audio Recording").
constexpr int kAudioRecordingEvent = 73;
constexpr int kCaptureRate = 16000;
// At 16000 samples a second this is room for two seconds between deliveries.
constexpr int kCaptureFrames = 32000;
// The format scripts are told: s16 data, mono.
constexpr int kRecorderDataFormat = 4;
constexpr int kRecorderChannels = 0;

// Recorders stopped by a pause: their index and the device they recorded from.
struct PausedRecorder {
    // Used for the log line alone; the restarted recorder may land in a different slot.
    int index;
    std::string device;
};
std::vector<PausedRecorder> recorders_in_pause;

const char* DeviceName(int device)
{
    // Gives null for an index outside the list or an empty slot. The text belongs to the device
    // entry, so it must not be kept past the next enumeration.
    if (device < 0 || static_cast<uint64_t>(device) >= g_recordingDevices.Length) return nullptr;
    const SRecordingDevice* entry = g_recordingDevices[static_cast<uint64_t>(device)];
    return entry != nullptr ? entry->name : nullptr;
}

void RecordingReportPending(const char* text)
{
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) dbg_csol->Output("OpenAL error: %d (%s)\n", e, text);
}

int DeviceIndexOf(const std::string& name)
{
    // If two devices share a name, the first one is taken.
    for (uint64_t i = 0; i < g_recordingDevices.Length; ++i) {
        const SRecordingDevice* entry = g_recordingDevices[i];
        if (entry != nullptr && entry->name != nullptr && name == entry->name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// The names come from ZTStrDup, so they go back through ZTFree rather than delete.
SRecordingDevice::~SRecordingDevice() { ZTFree(name); }

SRecordingInfo::~SRecordingInfo() { ZTFree(deviceName); }

// ---------------------------------------------------------------------------
// Devices

void deviceListClear() { g_recordingDevices.setLength(0); }

void deviceListAdd(const char* name)
{
    // A private copy is kept because the enumerated text belongs to OpenAL. If the copy fails no
    // entry is added, so each entry added here has a name.
    char* copy = ZTStrDup(name != nullptr ? name : "");
    if (copy == nullptr) return;
    auto* device = new SRecordingDevice();
    device->name = copy;
    const uint64_t at = g_recordingDevices.Length;
    g_recordingDevices.setLength(at + 1);
    g_recordingDevices[at] = device;
}

void enumerateCaptureDevices()
{
    deviceListClear();
    // Names, each ended by a zero byte; an empty name ends the list.
    const char* names = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // With "A", zero, "B", zero, zero, the step of length plus one goes from "A" to "B" and then
    // to the empty name, which ends the loop. A null list adds nothing.
    for (const char* name = names; name != nullptr && *name != '\0'; name += std::strlen(name) + 1)
        deviceListAdd(name);
}

int Audio_GetRecorderCount()
{
    // Each count rescans the hardware, so a device index obtained earlier may mean another device
    // afterwards. Open recorders are unaffected, as they hold their own copy of the name.
    enumerateCaptureDevices();
    return static_cast<int>(g_recordingDevices.Length);
}

int Audio_GetRecorderInfo(int device)
{
    const auto count = static_cast<int64_t>(g_recordingDevices.Length);
    if (device < 0 || device > count) {
        dbg_csol->Output("audio_get_recorder_info: device %d not available\n", device);
        return -1;
    }
    const char* name = DeviceName(device);
    if (name == nullptr) {
        dbg_csol->Output("audio_get_recorder_info: device %d no longer attached\n", device);
        return -1;
    }
    // Each entry is a key, a number and a string; the string is null where the number is the
    // value.
    return CreateDsMap(5, "name", 0.0, name, "index", double(device), nullptr, "data_format",
                       double(kRecorderDataFormat), nullptr, "sample_rate", double(kCaptureRate), nullptr, "channels",
                       double(kRecorderChannels), nullptr);
}

// ---------------------------------------------------------------------------
// Recorders

SRecordingInfo* GetRecorder(int index)
{
    if (index < 0 || static_cast<uint64_t>(index) >= g_Recorders.Length) return nullptr;
    return g_Recorders[static_cast<uint64_t>(index)];
}

SRecordingInfo* GetRecorderFromDevice(int device)
{
    const char* name = DeviceName(device);
    if (name == nullptr) return nullptr;
    for (uint64_t i = 0; i < g_Recorders.Length; ++i) {
        SRecordingInfo* recorder = g_Recorders[i];
        if (recorder != nullptr && recorder->deviceName != nullptr && std::strcmp(recorder->deviceName, name) == 0)
            return recorder;
    }
    return nullptr;
}

int Audio_StartRecording(int device)
{
    const auto count = static_cast<int64_t>(g_recordingDevices.Length);
    if (device < 0 || device > count) {
        dbg_csol->Output("audio_start_recording: device %d out of range\n", device);
        return -1;
    }
    const char* name = DeviceName(device);
    if (name == nullptr) {
        dbg_csol->Output("audio_start_recording: device %d not available\n", device);
        return -1;
    }
    SRecordingInfo* recorder = GetRecorderFromDevice(device);
    // A recorder that exists but is not recording passes this test, skips the opening below and
    // has capture started again on the device it holds.
    if (recorder != nullptr && recorder->recording) {
        dbg_csol->Output("audio_start_recording: device %d already recording\n", device);
        return -1;
    }
    if (recorder == nullptr) {
        // Takes the first free slot, or grows the table by one: with three slots and the second
        // empty the index is 1, with all three in use it is 3.
        uint64_t index = 0;
        while (index < g_Recorders.Length && g_Recorders[index] != nullptr) ++index;
        if (index == g_Recorders.Length) g_Recorders.setLength(index + 1);
        recorder = new SRecordingInfo();
        g_Recorders[index] = recorder;
        ALCdevice* capture = alcCaptureOpenDevice(name, kCaptureRate, AL_FORMAT_MONO16, kCaptureFrames);
        RecordingReportPending("alcCaptureOpenDevice");
        if (capture == nullptr) {
            // The recorder went into the table before the device was opened, so a failed open has
            // to empty the slot again.
            g_Recorders.ClearElement(index);
            dbg_csol->Output("audio_start_recording : Unable to open recording device '%s'\n", name);
            return -1;
        }
        recorder->captureDevice = capture;
        recorder->sampleRate = kCaptureRate;
        recorder->format = AL_FORMAT_MONO16;
        recorder->deviceName = ZTStrDup(name);
    }
    alcCaptureStart(recorder->captureDevice);
    RecordingReportPending("alcCaptureStart");
    recorder->recording = true;
    // Looks the index up for both paths, since a reused recorder was found by name and its slot is
    // not known here.
    for (uint64_t i = 0; i < g_Recorders.Length; ++i)
        if (g_Recorders[i] == recorder) return static_cast<int>(i);
    dbg_csol->Output("audio_start_recording: error finding recording device\n");
    return -1;
}

void Recording_Pause()
{
    for (uint64_t i = 0; i < g_Recorders.Length; ++i) {
        const SRecordingInfo* recorder = g_Recorders[i];
        if (recorder == nullptr || !recorder->recording) continue;
        // The name is copied before the stop, so it does not depend on what stopping does to the
        // recorder.
        std::string device = recorder->deviceName != nullptr ? recorder->deviceName : "";
        const int index = static_cast<int>(i);
        Audio_StopRecording(index);
        dbg_csol->Output("Recording Pause Index: %i\n", index);
        recorders_in_pause.push_back(PausedRecorder{index, std::move(device)});
    }
}

// The devices the paused recorders used start again: a device is found by its
// name, since the list may have been made afresh in between.
void Recording_Resume()
{
    // The list is made here only if it is empty; otherwise names are looked up in the one at hand.
    if (!recorders_in_pause.empty() && g_recordingDevices.Length == 0) enumerateCaptureDevices();
    for (const PausedRecorder& paused : recorders_in_pause) {
        const int device = DeviceIndexOf(paused.device);
        if (device < 0) {
            dbg_csol->Output("audio_start_recording: device '%s' no longer attached\n", paused.device.c_str());
            continue;
        }
        Audio_StartRecording(device);
        dbg_csol->Output("Recording Resume Index: %i\n", paused.index);
    }
    recorders_in_pause.clear();
}

void Audio_DeliverRecordings()
{
    for (uint64_t i = 0; i < g_Recorders.Length; ++i) {
        SRecordingInfo* recorder = g_Recorders[i];
        if (recorder == nullptr || !recorder->recording) continue;
        // Stays -1 if the query writes nothing, and then fails the test below.
        int waiting = -1;
        alcGetIntegerv(recorder->captureDevice, ALC_CAPTURE_SAMPLES, 1, &waiting);
        // Delivery waits for more than a tenth of a second: at 16000 Hz, 1600 samples are not
        // enough but 1601 are. The rate test prevents a division by zero, and the upper limit
        // keeps the byte count within an int.
        if (recorder->sampleRate <= 0 || waiting > (1 << 28) ||
            !(static_cast<float>(waiting) / static_cast<float>(recorder->sampleRate) > 0.1f))
            continue;
        // Mono 16-bit samples take two bytes each, so 1601 samples need 3202 bytes.
        const int bytes = 2 * waiting;
        // A fixed buffer, not a fast one: a fast buffer reads only bytes, so a
        // script's s16 reads of the samples would all give 0.
        const int buffer = CreateBuffer(bytes, eBuffer_Format_Fixed, 1);
        IBuffer* target = GetIBuffer(buffer);
        // The samples have not been taken yet, so they stay with the capture device for a later
        // tick.
        if (target == nullptr) continue;
        // The count here is in samples, not bytes.
        alcCaptureSamples(recorder->captureDevice, target->m_pData, waiting);
        target->m_UsedSize = bytes < target->m_Size ? bytes : target->m_Size;
        const int map = CreateDsMap(3, "buffer_id", double(buffer), nullptr, "channel_index", double(i), nullptr,
                                    "data_len", double(bytes), nullptr);
        // The script finds the buffer id inside the map, while the event also receives it
        // separately.
        CreateAsynEventWithDSMapAndBuffer(map, buffer, kAudioRecordingEvent);
    }
}
