// Placeholder for the output devices: a device that opens, starts and mixes
// nothing. The output and null devices replace it.
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"

ALCdevice* alcOpenDevice(const char* name)
{
    (void)name;
    return new ALCdevice_struct();
}

bool alcCloseDevice(ALCdevice* device)
{
    if (device != nullptr) {
        device->stopPlayback();
        device->closePlayback();
    }
    delete device;
    return true;
}
