// Recorders: capture devices opened by scripts, delivering 16-bit mono at
// 16000 Hz in new buffers every frame.
#pragma once

#include <cstdint>

#include "Files/Platform/cArray.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

struct SRecordingInfo {
    int32_t sampleRate = 16000;
    ALenum format = AL_FORMAT_MONO16;
    char* deviceName = nullptr;
    bool recording = false;
    ALCdevice* captureDevice = nullptr;
};

// By recorder index; null entries free.
extern cOwningArrayDelete<SRecordingInfo*> g_Recorders;

// Each recorder holding more than 0.1 s of samples posts them in a new buffer
// with an "Audio Recording" event (the frame update).
void Audio_DeliverRecordings();
