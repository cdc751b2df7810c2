// In-memory RIFF/WAVE images as mixer buffers that play the image in place.
#include <cstring>

#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"

namespace {

uint16_t ReadU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t ReadU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

ALenum FormatOf(uint16_t channels, uint16_t bits)
{
    if (channels == 1 && bits == 8) return AL_FORMAT_MONO8;
    if (channels == 1 && bits == 16) return AL_FORMAT_MONO16;
    if (channels == 2 && bits == 8) return AL_FORMAT_STEREO8;
    if (channels == 2 && bits == 16) return AL_FORMAT_STEREO16;
    return 0;
}

// Gives the samples of a "data" chunk to a new buffer; 0, with no buffer left behind, on failure.
ALuint MakeBuffer(ALenum format, const uint8_t* samples, uint32_t length, uint32_t rate)
{
    ALuint name = 0;
    alGenBuffers(1, &name);
    // A pending error from an earlier mixer call fails the image too.
    if (alGetError() != AL_NO_ERROR || name == 0 || format == 0) {
        if (name != 0) alDeleteBuffers(1, &name);
        return 0;
    }
    alBufferData(name, format, samples, static_cast<ALsizei>(length), static_cast<ALsizei>(rate));
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &name);
        return 0;
    }
    return name;
}

}  // namespace

ALuint alutCreateBufferFromFileImage(const void* image, ALsizei size)
{
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (bytes == nullptr || size < 12) return 0;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return 0;

    // Offsets and lengths are 64-bit: a chunk length near 4 GiB cannot wrap past the end check.
    const uint64_t end = static_cast<uint64_t>(size);
    bool haveFormat = false;
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    for (uint64_t at = 12;;) {
        if (at + 8 > end) return 0;
        const uint8_t* header = bytes + at;
        const uint64_t length = ReadU32(header + 4);
        const uint64_t dataAt = at + 8;
        if (dataAt + length > end) return 0;
        const uint8_t* data = bytes + dataAt;

        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (length < 16) return 0;
            tag = ReadU16(data);
            channels = ReadU16(data + 2);
            rate = ReadU32(data + 4);
            bits = ReadU16(data + 14);
            if (tag != 1) return 0;
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // A rate of 0 (or one past 31 bits) plays nowhere: such a voice would never end.
            if (!haveFormat || rate == 0 || rate > 0x7FFFFFFFu) return 0;
            return MakeBuffer(FormatOf(channels, bits), data, static_cast<uint32_t>(length), rate);
        }
        // The pad byte of an odd chunk is skipped with it.
        at = dataAt + length + (length & 1);
    }
}
