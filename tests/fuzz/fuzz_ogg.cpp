// Decodes arbitrary bytes as an Ogg Vorbis sound kept in memory: whole, as a
// decompress-on-load sound is prepared, and for its stream information. The
// decoder reads only through the sound's own bytes; a stream that cannot be
// decoded whole gives no buffer.
#include <cstdlib>

#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        alcMakeContextCurrent(alcCreateContext(nullptr, nullptr));
        return true;
    }();
    (void)ready;
    if (size > (1u << 20)) return 0;
    static const uint8_t kNothing = 0;
    cAudio_Sound sound;
    sound.fileName = nullptr;
    sound.compressed = true;
    sound.compressedData = size > 0 ? data : &kNothing;
    sound.compressedLength = static_cast<uint32_t>(size);
    COggAudio::GetStreamInfo(&sound);
    const ALuint buffer = COggAudio::DecompressOgg(&sound);
    if (buffer != 0) {
        ALint bytes = 0, channels = 0;
        alGetBufferi(buffer, AL_SIZE, &bytes);
        alGetBufferi(buffer, AL_CHANNELS, &channels);
        if (channels != 1 && channels != 2) std::abort();
        if (bytes > (512 << 20)) std::abort();
        alBufferMarkNeedsFreed(buffer);
        alDeleteBuffers(1, &buffer);
    }
    return 0;
}
