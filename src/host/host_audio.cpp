/*
 * Opens SDL audio devices and passes their buffers to the caller's callback in the units it
 * expects. Both open functions take a hold on the audio subsystem, fill in a stream and hand it to
 * Open, which gives the hold back on failure; after a success Host_Audio_Close does. A stream
 * comes back paused, so no callback runs before Host_Audio_Start.
 */
#include "host/host_audio.h"

#include <cstdio>

#include <SDL.h>

// SDL holds this address as the callback's userdata, so the stream must not move or be freed while
// its device is open. One of output and capture is set before Open, which takes the direction from
// it.
struct HostAudioStream {
    SDL_AudioDeviceID device = 0;
    int frequency = 0;
    int channels = 0;
    HostAudioOutputCallback output = nullptr;
    HostAudioCaptureCallback capture = nullptr;
    void* context = nullptr;
};

namespace {

// Frames per host callback: about 21 ms at 48 kHz.
constexpr Uint16 kCallbackFrames = 1024;

// Kept per thread: a failure must be read on the thread that made the open, and a later success
// does not clear it.
thread_local char t_error[256] = "";

void KeepError(const char* what)
{
    std::snprintf(t_error, sizeof t_error, "%s: %s", what, SDL_GetError());
}

void SDLCALL OutputEntry(void* userdata, Uint8* stream, int length)
{
    auto* s = static_cast<HostAudioStream*>(userdata);
    // A frame is one float per channel: 8192 bytes of stereo are 8192 / 8 = 1024 frames. A channel
    // count of 0 gives 0 frames, not a division by zero.
    const int frameBytes = static_cast<int>(sizeof(float)) * s->channels;
    s->output(s->context, reinterpret_cast<float*>(stream), frameBytes > 0 ? length / frameBytes : 0);
}

void SDLCALL CaptureEntry(void* userdata, Uint8* stream, int length)
{
    auto* s = static_cast<HostAudioStream*>(userdata);
    s->capture(s->context, stream, length);
}

// The audio subsystem is counted: every stream holds it once.
bool InitAudio()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    KeepError("SDL_InitSubSystem(SDL_INIT_AUDIO) failed");
    return false;
}

// The default device's own format where the driver tells it.
bool DefaultSpec(bool capture, SDL_AudioSpec& spec)
{
    SDL_zero(spec);
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &spec, capture ? 1 : 0) != 0) return false;
    SDL_free(name);
    return spec.freq > 0;
}

// Opens the stream's device for the rate, channels and sample type asked for;
// the stream is freed on failure.
HostAudioStream* Open(HostAudioStream* stream, int frequency, int channels, SDL_AudioFormat format, int allowedChanges)
{
    const bool capture = stream->capture != nullptr;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = frequency;
    want.channels = static_cast<Uint8>(channels);
    want.format = format;
    want.samples = kCallbackFrames;
    want.callback = capture ? CaptureEntry : OutputEntry;
    want.userdata = stream;
    SDL_AudioSpec have;
    SDL_zero(have);
    // SDL opens the device paused, so the rate and channel count below are stored before a
    // callback can need them. Whatever allowedChanges leaves out, SDL converts.
    stream->device = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, allowedChanges);
    if (stream->device == 0) {
        KeepError("SDL_OpenAudioDevice failed");
        delete stream;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    stream->frequency = have.freq;
    stream->channels = have.channels;
    return stream;
}

}  // namespace

const char* Host_Audio_Error() { return t_error; }

HostAudioStream* Host_Audio_OpenOutput(int frequency, int channels, bool exact, HostAudioOutputCallback callback,
                                       void* context)
{
    // A null callback is turned down before the subsystem is held, and leaves the error text as it
    // was.
    if (callback == nullptr || !InitAudio()) return nullptr;
    SDL_AudioSpec native;
    if (!exact && DefaultSpec(false, native)) {
        frequency = native.freq;
        if (native.channels > 0) channels = native.channels;
    }
    auto* stream = new HostAudioStream();
    stream->output = callback;
    stream->context = context;
    return Open(stream, frequency, channels, AUDIO_F32SYS,
                exact ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
}

HostAudioStream* Host_Audio_OpenCapture(int frequency, HostAudioCaptureCallback callback, void* context)
{
    if (callback == nullptr || !InitAudio()) return nullptr;
    SDL_AudioSpec native;
    if (DefaultSpec(true, native)) frequency = native.freq;
    auto* stream = new HostAudioStream();
    stream->capture = callback;
    stream->context = context;
    // Only the rate may change, so the callback gets 16-bit mono whatever the device records.
    return Open(stream, frequency, 1, AUDIO_S16LSB, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
}

int Host_Audio_Frequency(const HostAudioStream* stream) { return stream != nullptr ? stream->frequency : 0; }

int Host_Audio_Channels(const HostAudioStream* stream) { return stream != nullptr ? stream->channels : 0; }

void Host_Audio_Start(HostAudioStream* stream)
{
    if (stream != nullptr) SDL_PauseAudioDevice(stream->device, 0);
}

// Pausing takes the device's lock, which every callback runs under.
void Host_Audio_Stop(HostAudioStream* stream)
{
    if (stream != nullptr) SDL_PauseAudioDevice(stream->device, 1);
}

void Host_Audio_Close(HostAudioStream* stream)
{
    if (stream == nullptr) return;
    // The device goes first: its callbacks use the stream until it is closed.
    SDL_CloseAudioDevice(stream->device);
    delete stream;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
