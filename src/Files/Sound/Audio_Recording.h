// Recording: the capture devices scripts can list, and recorders that open
// one and deliver 16-bit mono at 16000 Hz in new buffers every frame.
#pragma once

#include <cstdint>

#include "Files/Platform/cArray.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

struct SRecordingDevice {
    SRecordingDevice() = default;
    ~SRecordingDevice();
    SRecordingDevice(const SRecordingDevice&) = delete;
    SRecordingDevice& operator=(const SRecordingDevice&) = delete;

    char* name = nullptr;
};

struct SRecordingInfo {
    SRecordingInfo() = default;
    ~SRecordingInfo();
    SRecordingInfo(const SRecordingInfo&) = delete;
    SRecordingInfo& operator=(const SRecordingInfo&) = delete;

    int32_t sampleRate = 16000;
    ALenum format = AL_FORMAT_MONO16;
    char* deviceName = nullptr;
    bool recording = false;
    ALCdevice* captureDevice = nullptr;
};

// The capture devices as last listed, in the mixer's order.
extern cOwningArrayDelete<SRecordingDevice*> g_recordingDevices;
// By recorder index; null entries free.
extern cOwningArrayDelete<SRecordingInfo*> g_Recorders;

// Lists the capture devices afresh; their number.
int Audio_GetRecorderCount();
void enumerateCaptureDevices();
void deviceListAdd(const char* name);
void deviceListClear();
// A new map of the device's name, index and format, or -1.
int Audio_GetRecorderInfo(int device);
// Starts recording from a listed device; the recorder's index or -1.
int Audio_StartRecording(int device);
SRecordingInfo* GetRecorder(int index);
// The recorder on the device's name, or null.
SRecordingInfo* GetRecorderFromDevice(int device);
// Stops every recorder, remembering its device, and restarts those devices.
void Recording_Pause();
void Recording_Resume();

// Each recorder holding more than 0.1 s of samples posts them in a new buffer
// with an "Audio Recording" event (the frame update).
void Audio_DeliverRecordings();
