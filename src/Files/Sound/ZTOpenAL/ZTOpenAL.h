// The runner's software mixer: buffers, sources, the listener and contexts,
// addressed through free functions with the standard parameter and error codes.
// Every call except alGetError, channelsFromFormat and bytesFromFormat works on
// the current context under its "ALC" lock; without a current context a call
// does nothing and answers its default.
#pragma once

#include <atomic>
#include <cstdint>

class AudioBus;
struct ALCcontext_struct;
struct ALCdevice_struct;
using ALCcontext = ALCcontext_struct;
using ALCdevice = ALCdevice_struct;

using ALuint = uint32_t;
using ALint = int32_t;
using ALenum = int32_t;
using ALsizei = int32_t;
using ALfloat = float;

// --- error codes
constexpr ALenum AL_NO_ERROR = 0;
constexpr ALenum AL_INVALID_NAME = 0xA001;
constexpr ALenum AL_INVALID_ENUM = 0xA002;
constexpr ALenum AL_INVALID_VALUE = 0xA003;

// --- sample formats
constexpr ALenum AL_FORMAT_MONO8 = 0x1100;
constexpr ALenum AL_FORMAT_MONO16 = 0x1101;
constexpr ALenum AL_FORMAT_STEREO8 = 0x1102;
constexpr ALenum AL_FORMAT_STEREO16 = 0x1103;
constexpr ALenum AL_FORMAT_QUAD8 = 0x1204;
constexpr ALenum AL_FORMAT_QUAD16 = 0x1205;
constexpr ALenum AL_FORMAT_QUAD32 = 0x1206;
constexpr ALenum AL_FORMAT_REAR8 = 0x1207;
constexpr ALenum AL_FORMAT_REAR16 = 0x1208;
constexpr ALenum AL_FORMAT_REAR32 = 0x1209;
constexpr ALenum AL_FORMAT_51CHN8 = 0x120A;
constexpr ALenum AL_FORMAT_51CHN16 = 0x120B;
constexpr ALenum AL_FORMAT_51CHN32 = 0x120C;
constexpr ALenum AL_FORMAT_61CHN8 = 0x120D;
constexpr ALenum AL_FORMAT_61CHN16 = 0x120E;
constexpr ALenum AL_FORMAT_61CHN32 = 0x120F;
constexpr ALenum AL_FORMAT_71CHN8 = 0x1210;
constexpr ALenum AL_FORMAT_71CHN16 = 0x1211;
constexpr ALenum AL_FORMAT_71CHN32 = 0x1212;
constexpr ALenum AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr ALenum AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr ALenum AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr ALenum AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr ALenum AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr ALenum AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;

// --- buffer parameters
constexpr ALenum AL_FREQUENCY = 0x2001;
constexpr ALenum AL_BITS = 0x2002;
constexpr ALenum AL_CHANNELS = 0x2003;
constexpr ALenum AL_SIZE = 0x2004;

// --- source, listener and context parameters
constexpr ALenum AL_NONE = 0;
constexpr ALenum AL_SOURCE_RELATIVE = 0x202;
constexpr ALenum AL_CONE_INNER_ANGLE = 0x1001;
constexpr ALenum AL_CONE_OUTER_ANGLE = 0x1002;
constexpr ALenum AL_PITCH = 0x1003;
constexpr ALenum AL_POSITION = 0x1004;
constexpr ALenum AL_DIRECTION = 0x1005;
constexpr ALenum AL_VELOCITY = 0x1006;
constexpr ALenum AL_LOOPING = 0x1007;
constexpr ALenum AL_BUFFER = 0x1009;
constexpr ALenum AL_GAIN = 0x100A;
constexpr ALenum AL_MIN_GAIN = 0x100D;
constexpr ALenum AL_MAX_GAIN = 0x100E;
constexpr ALenum AL_ORIENTATION = 0x100F;
constexpr ALenum AL_SOURCE_STATE = 0x1010;
constexpr ALenum AL_INITIAL = 0x1011;
constexpr ALenum AL_PLAYING = 0x1012;
constexpr ALenum AL_PAUSED = 0x1013;
constexpr ALenum AL_STOPPED = 0x1014;
constexpr ALenum AL_BUFFERS_QUEUED = 0x1015;
constexpr ALenum AL_BUFFERS_PROCESSED = 0x1016;
constexpr ALenum AL_REFERENCE_DISTANCE = 0x1020;
constexpr ALenum AL_ROLLOFF_FACTOR = 0x1021;
constexpr ALenum AL_CONE_OUTER_GAIN = 0x1022;
constexpr ALenum AL_MAX_DISTANCE = 0x1023;
constexpr ALenum AL_SEC_OFFSET = 0x1024;
constexpr ALenum AL_SAMPLE_OFFSET = 0x1025;
constexpr ALenum AL_BYTE_OFFSET = 0x1026;
constexpr ALenum AL_SOURCE_TYPE = 0x1027;
constexpr ALenum AL_UNDETERMINED = 0x1030;
constexpr ALenum AL_DOPPLER_FACTOR = 0xC000;
constexpr ALenum AL_DISTANCE_MODEL = 0xD000;
constexpr ALenum AL_INVERSE_DISTANCE = 0xD001;
constexpr ALenum AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr ALenum AL_LINEAR_DISTANCE = 0xD003;
constexpr ALenum AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr ALenum AL_EXPONENT_DISTANCE = 0xD005;
constexpr ALenum AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
// The mixer's own models: inverse and exponent distance fading out at the maximum distance.
constexpr ALenum AL_INVERSE_DISTANCE_FADE = 0xD007;
constexpr ALenum AL_EXPONENT_DISTANCE_FADE = 0xD008;
// Own source property: full gain on every channel, no panning, no Doppler.
constexpr ALenum AL_NON_POSITIONAL = 0xE000;

// The last error of any mixer call in the process; alGetError takes and clears it.
extern std::atomic<ALenum> g_ALError;
// The context every mixer call works on (written only at audio start-up and
// shut-down; the device thread reads it while the main thread opens the device).
extern std::atomic<ALCcontext*> g_pCurrentContext;
// Microseconds of the current audio tick; a source that starts playing is stamped with it.
extern std::atomic<int64_t> g_audioTimestamp;
// Microseconds at the end of the last mixed block.
extern std::atomic<int64_t> g_mixerTimestamp;

// --- device parameters
constexpr ALenum ALC_DEVICE_SPECIFIER = 0x1005;
constexpr ALenum ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr ALenum ALC_CAPTURE_SAMPLES = 0x312;

// --- errors and formats
ALenum alGetError();
// Channel count and bytes per sample of a format code; 0 for codes not in the table.
int channelsFromFormat(ALenum format);
int bytesFromFormat(ALenum format);

// --- buffers
void alGenBuffers(ALsizei count, ALuint* names);
void alDeleteBuffers(ALsizei count, const ALuint* names);
bool alIsBuffer(ALuint name);
// The buffer refers to data (it is not copied): data must outlive the buffer's use of it.
void alBufferData(ALuint name, ALenum format, const void* data, ALsizei size, ALsizei frequency);
void alGetBufferi(ALuint name, ALenum parameter, ALint* value);
// The buffer owns its data from now on and frees it through the memory manager when deleted.
void alBufferMarkNeedsFreed(ALuint name);
void alBufferDebugName(ALuint name, const char* text);

// --- sources
void alGenSources(ALsizei count, ALuint* names);
void alDeleteSources(ALsizei count, const ALuint* names);
void alSourcePlay(ALuint name);
void alSourcePause(ALuint name);
void alSourceStop(ALuint name);
void alSourceSetListenerMask(ALuint name, uint32_t mask);
// Null selects the main bus at the next mix.
void alSourceBus(ALuint name, AudioBus* bus);
void alSourcei(ALuint name, ALenum parameter, ALint value);
void alSourcef(ALuint name, ALenum parameter, ALfloat value);
void alSource3f(ALuint name, ALenum parameter, ALfloat x, ALfloat y, ALfloat z);
void alGetSourcei(ALuint name, ALenum parameter, ALint* value);
void alGetSourcef(ALuint name, ALenum parameter, ALfloat* value);
void alSourceQueueBuffers(ALuint name, ALsizei count, const ALuint* buffers);
void alSourceUnqueueBuffers(ALuint name, ALsizei count, ALuint* names);
void alDistanceModel(ALenum model);

// --- the listener of the current context
void alListenerf(ALenum parameter, ALfloat value);
void alListener3f(ALenum parameter, ALfloat x, ALfloat y, ALfloat z);
void alListenerfv(ALenum parameter, const ALfloat* values);

// --- contexts and devices
ALCcontext* alcCreateContext(ALCdevice* device, const ALint* attributes);
bool alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
ALCdevice* alcGetContextsDevice(ALCcontext* context);
void alcDestroyContext(ALCcontext* context);
void alcSetListenerMask(uint32_t mask);
// Always gives a device: the default output, else a silent device that mixes on
// a thread of its own. The name is ignored.
ALCdevice* alcOpenDevice(const char* name);
bool alcCloseDevice(ALCdevice* device);
// ALC_DEVICE_SPECIFIER or, without a device, ALC_CAPTURE_DEVICE_SPECIFIER (a list of
// names, each ended by a zero byte, the list by an empty name); null otherwise.
const char* alcGetString(ALCdevice* device, ALenum parameter);
// Opens the default device with a current context; refuses after it has once succeeded.
bool alutInit(int* argumentCount, char** arguments);

// --- capture: one device records 16-bit mono at 16000 Hz from the default input,
// whatever is asked for
ALCdevice* alcCaptureOpenDevice(const char* name, int frequency, ALenum format, int bufferSize);
bool alcCaptureCloseDevice(ALCdevice* device);
void alcCaptureStart(ALCdevice* device);
void alcCaptureStop(ALCdevice* device);
// Writes `samples` samples into buffer.
void alcCaptureSamples(ALCdevice* device, void* buffer, int samples);
// ALC_CAPTURE_SAMPLES: the 16000 Hz samples waiting.
void alcGetIntegerv(ALCdevice* device, ALenum parameter, int size, int* values);

// --- in-memory RIFF/WAVE images: a buffer that plays the image's samples in
// place (the image must outlive it), or 0
ALuint alutCreateBufferFromFileImage(const void* image, ALsizei size);
