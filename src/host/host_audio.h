// Audio streams of the host: the default output, fed 32-bit float frames by a
// callback, and the default input, handing signed 16-bit mono samples to a
// callback. Callbacks run on the host's own audio threads.
#pragma once

struct HostAudioStream;

// Fill `frames` frames of interleaved floats, as many channels as the stream has.
using HostAudioOutputCallback = void (*)(void* context, float* out, int frames);
// `bytes` bytes of signed 16-bit little-endian mono samples arrived.
using HostAudioCaptureCallback = void (*)(void* context, const void* data, int bytes);

// The text of the last failure of an open.
const char* Host_Audio_Error();

// The default output, stopped. With `exact` the host converts to the rate and
// channel count asked for; without, the output's own rate and channel count are
// taken where the host has them (the stream tells which). Null on failure.
HostAudioStream* Host_Audio_OpenOutput(int frequency, int channels, bool exact, HostAudioOutputCallback callback,
                                       void* context);
// The default input, stopped, at its own rate where the host knows it, else at
// `frequency` or the nearest the host offers. Null on failure.
HostAudioStream* Host_Audio_OpenCapture(int frequency, HostAudioCaptureCallback callback, void* context);

int Host_Audio_Frequency(const HostAudioStream* stream);
int Host_Audio_Channels(const HostAudioStream* stream);

void Host_Audio_Start(HostAudioStream* stream);
// No callback runs once this returns, until the next start.
void Host_Audio_Stop(HostAudioStream* stream);
// Stops and frees the stream; null does nothing.
void Host_Audio_Close(HostAudioStream* stream);
