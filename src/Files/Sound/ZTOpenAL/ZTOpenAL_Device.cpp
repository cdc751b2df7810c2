// Output devices: the host's default output, and the silent device that takes
// its place when no output opens.
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Device.h"

#include "Files/Base/Common.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL_Mix.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "host/host_audio.h"

namespace {

// The mix format for each channel count the output may have.
struct OutputLayout {
    int hardwareChannels;
    ALenum format;
};

// Counts missing here, such as 3 or 5, make OutputFormatFor fall back to stereo.
constexpr OutputLayout kOutputLayouts[] = {
    {1, AL_FORMAT_MONO_FLOAT32}, {2, AL_FORMAT_STEREO_FLOAT32}, {4, AL_FORMAT_QUAD32},
    {6, AL_FORMAT_51CHN32},      {7, AL_FORMAT_61CHN32},        {8, AL_FORMAT_71CHN32},
};

ALenum OutputFormatFor(int hardwareChannels)
{
    for (const OutputLayout& layout : kOutputLayouts)
        if (layout.hardwareChannels == hardwareChannels) return layout.format;
    dbg_csol->Output("Warning: unhandled channel count %d, using Stereo\n", hardwareChannels);
    return AL_FORMAT_STEREO_FLOAT32;
}

// Runs a device through opening, panning set-up, format set-up and start, up to the first step that fails.
bool StartDevice(ALCdevice* device)
{
    // openPlayback takes a non-const char pointer, so the name needs a writable array, not a
    // literal.
    char name[] = "null";
    if (!device->openPlayback(name)) return false;
    device->initPanning();
    return device->resetPlayback() && device->startPlayback();
}

// Takes the same mutex under which stopPlayback sets the flag, since the two run on different
// threads.
bool StopRequested(CThread* thread)
{
    MutexLock lock(thread->m_pTermMutex);
    return thread->m_bTerminate;
}

}  // namespace

void ca_callback(void* device, float* out, int frames)
{
    aluMixAndAdvance(static_cast<ALCdevice*>(device), out, frames);
}

// --- the host's default output

ALCdevice_coreaudio::~ALCdevice_coreaudio() { closePlayback(); }

bool ALCdevice_coreaudio::openPlayback(char* name)
{
    // Two channels is only an opening request; resetPlayback then asks the stream for its real
    // rate and channel count.
    m_pUnit = Host_Audio_OpenOutput(m_frequency, 2, false, ca_callback, this);
    if (m_pUnit != nullptr) return true;
    dbg_csol->Output("Error: openPlayback : unable to open the default audio output device (%s)\n",
                     Host_Audio_Error());
    return false;
}

// Clearing the handle matters because alcCloseDevice closes the device and its destructor then
// closes it again.
void ALCdevice_coreaudio::closePlayback()
{
    Host_Audio_Close(m_pUnit);
    m_pUnit = nullptr;
}

// Mixes at the output's own rate, in the layout of its channel count; an output
// with another count is fed stereo, which the host spreads over its channels.
bool ALCdevice_coreaudio::resetPlayback()
{
    if (m_pUnit == nullptr) return false;
    const int frequency = Host_Audio_Frequency(m_pUnit);
    if (frequency <= 0) {
        dbg_csol->Output("Error: resetPlayback : the audio output device reports no sample rate\n");
        return false;
    }
    const int hardwareChannels = Host_Audio_Channels(m_pUnit);
    const ALenum format = OutputFormatFor(hardwareChannels);
    const int channels = channelsFromFormat(format);
    // A 6-channel output keeps the stream already open. A 3-channel one gets the stereo format,
    // and as 2 differs from 3 the stream is reopened with two channels.
    if (channels != hardwareChannels) {
        Host_Audio_Close(m_pUnit);
        m_pUnit = Host_Audio_OpenOutput(frequency, channels, true, ca_callback, this);
        if (m_pUnit == nullptr) {
            dbg_csol->Output("Error: resetPlayback : unable to set the output format (%s)\n", Host_Audio_Error());
            return false;
        }
    }
    // Stored only once every step has succeeded, so a failed reset leaves the old rate and format
    // in place.
    m_frequency = frequency;
    m_format = format;
    return true;
}

bool ALCdevice_coreaudio::startPlayback()
{
    if (m_pUnit == nullptr) return false;
    Host_Audio_Start(m_pUnit);
    return true;
}

void ALCdevice_coreaudio::stopPlayback() { Host_Audio_Stop(m_pUnit); }

void ALCdevice_coreaudio::pausePlayback() { closePlayback(); }

// Pausing gave up the stream, so resuming repeats the whole start and adopts the rate and channel
// count the output has now.
void ALCdevice_coreaudio::resumePlayback() { StartDevice(this); }

// --- the silent device

ALCdevice_null::~ALCdevice_null()
{
    // stopPlayback only raises the flag. The thread may still be mixing into the scratch block or
    // locking the mutex, so both are freed only after it has exited.
    stopPlayback();
    if (m_pThread != nullptr) {
        m_pThread->WaitForExit();
        delete m_pThread->m_pTermMutex;
        delete m_pThread;
    }
    MemoryManager::Free(m_pScratch);
}

bool ALCdevice_null::startPlayback()
{
    if (m_pThread != nullptr) return true;
    // With the default 16-bit stereo format and 1600 frames this is 2 * 2 * 1600 = 6400 bytes.
    const int64_t bytes = static_cast<int64_t>(bytesFromFormat(m_format)) * channelsFromFormat(m_format) * m_updateSize;
    if (m_pScratch == nullptr && bytes > 0)
        m_pScratch = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(bytes), __FILE__, __LINE__, true));
    // Set before the thread runs, so the first block falls due one full block after the start.
    m_t0.store(g_pMixerClock());
    m_pThread = new CThread();
    // The mutex must exist before the thread starts, because ThreadFunc locks it before its first
    // pass.
    m_pThread->m_pTermMutex = new Mutex("TermMutex");
    if (m_pThread->Start(ThreadFunc, this, "ALCdevice_null thread", 0)) return true;
    delete m_pThread->m_pTermMutex;
    delete m_pThread;
    // Left null after a failed start, so that the destructor does not wait for a thread that never
    // ran.
    m_pThread = nullptr;
    return false;
}

void ALCdevice_null::stopPlayback()
{
    if (m_pThread == nullptr) return;
    MutexLock lock(m_pThread->m_pTermMutex);
    m_pThread->m_bTerminate = true;
}

int ALCdevice_null::MixDueBlocks(int64_t now)
{
    // A zero rate would divide by zero below, and a zero block size would never end the loop.
    if (m_frequency <= 0 || m_updateSize <= 0) return 0;
    int64_t t0 = m_t0.load();
    // At 48000 Hz with 1600-frame blocks, 50000 microseconds make 2400 frames due: one block is
    // mixed and the start moves on by 33333. The other 800 frames stay due for a later pass.
    int64_t due = (now - t0) * m_frequency / 1000000;
    int mixed = 0;
    while (due >= m_updateSize) {
        // With a null scratch block nothing is mixed, but the sources of the current context still
        // advance.
        aluMixAndAdvance(this, m_pScratch, m_updateSize);
        t0 += static_cast<int64_t>(m_updateSize) * 1000000 / m_frequency;
        due -= m_updateSize;
        ++mixed;
    }
    m_t0.store(t0);
    return mixed;
}

int64_t ALCdevice_null::ThreadFunc(CThread* thread)
{
    auto* device = static_cast<ALCdevice_null*>(thread->m_pArgument);
    // Sleeps only after a pass that mixed nothing, so a late thread catches up without pausing and
    // an idle one does not spin.
    while (!StopRequested(thread))
        if (device->MixDueBlocks(g_pMixerClock()) == 0) CThread::Sleep(1);
    return 0;
}

// --- the device functions

ALCdevice* alcOpenDevice(const char* name)
{
    (void)name;
    ALCdevice* device = new ALCdevice_coreaudio();
    if (StartDevice(device)) return device;
    // The destructor closes whatever stream a partly completed start left open.
    delete device;
    rel_csol->Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
    device = new ALCdevice_null();
    StartDevice(device);
    return device;
}

bool alcCloseDevice(ALCdevice* device)
{
    if (device == nullptr) return true;
    device->stopPlayback();
    device->closePlayback();
    // For the silent device this is where the mixing thread is waited for, so the call can block
    // until its current pass ends.
    delete device;
    return true;
}

const char* alcGetString(ALCdevice* device, ALenum parameter)
{
    // Each name ends with a zero byte, the list with an empty name.
    static const char kCaptureDevices[] = "default\0";
    switch (parameter) {
    case ALC_DEVICE_SPECIFIER: return device != nullptr ? "ZTOpenAL Device" : nullptr;
    // A null device asks for the list of capture devices, a non-null one for the name of that
    // device.
    case ALC_CAPTURE_DEVICE_SPECIFIER:
        if (device == nullptr) return kCaptureDevices;
        dbg_csol->Output("ZTOpenAl alcGetString currently does not support getting the name of a device\n");
        return nullptr;
    default:
        dbg_csol->Output("ZTOpenAl alcGetString currently does not support parameter %d\n", parameter);
        return nullptr;
    }
}
