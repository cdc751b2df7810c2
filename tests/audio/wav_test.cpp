/*
 * Builds small WAV images in memory, hands them to alutCreateBufferFromFileImage and looks at what
 * comes back. A good image must give a buffer that points into the image itself; a damaged or
 * unsupported one must give 0, with no buffer left and no error pending. WavImage puts the images
 * together chunk by chunk, while the fixture's Buffer and BufferCount show the mixer's side. The
 * last test covers a good image that is refused because of an error raised earlier.
 */
#include <cstdint>
#include <vector>

#include "audio/mixer_fixture.h"

using WavImages = MixerTest;

TEST_F(WavImages, PlainPcmPlaysInPlace)
{
    // Frame counts are 1000 data bytes / (channels * bits / 8), so stereo 16-bit gives 1000 / 4 =
    // 250. The samples start after 12 bytes of RIFF header, 8 + 16 of fmt and 8 of data header, at
    // 44; a 2-byte fmt extension makes that 46, and a 3-byte LIST with its header and pad byte
    // adds 12 for 56.
    struct Case {
        const char* label;
        uint16_t channels;
        uint16_t bits;
        size_t formatExtra;
        bool listBefore;  // an odd-length chunk before "data"
        ALenum format;
        int32_t frames;
        size_t dataAt;  // offset of the samples in the image
    };
    const Case kCases[] = {
        {"44-byte header, mono 16-bit", 1, 16, 0, false, AL_FORMAT_MONO16, 500, 44},
        {"odd LIST chunk and its pad byte", 1, 16, 0, true, AL_FORMAT_MONO16, 500, 56},
        {"18-byte fmt with an extension", 1, 16, 2, false, AL_FORMAT_MONO16, 500, 46},
        {"stereo 8-bit", 2, 8, 0, false, AL_FORMAT_STEREO8, 500, 44},
        {"mono 8-bit", 1, 8, 0, false, AL_FORMAT_MONO8, 1000, 44},
        {"stereo 16-bit", 2, 16, 0, false, AL_FORMAT_STEREO16, 250, 44},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        WavImage wav;
        wav.Chunk("fmt ", WavImage::Format(1, c.channels, 22050, c.bits, c.formatExtra));
        if (c.listBefore) wav.Chunk("LIST", {'a', 'b', 'c'});
        wav.Chunk("data", std::vector<uint8_t>(1000, 0x80)).Chunk("junk", {1, 2});
        // A reference, not a copy: the check on m_pData compares against the very array that was
        // passed in.
        std::vector<uint8_t>& bytes = wav.Bytes();
        const ALuint name = alutCreateBufferFromFileImage(bytes.data(), static_cast<ALsizei>(bytes.size()));
        ASSERT_NE(name, 0u);
        const ALbuffer* buffer = Buffer(name);
        EXPECT_EQ(buffer->m_format, c.format);
        EXPECT_EQ(buffer->m_frequency, 22050);
        EXPECT_EQ(buffer->m_frameCount, c.frames);
        EXPECT_EQ(buffer->m_pData, bytes.data() + c.dataAt);
    }
}

TEST_F(WavImages, RefusedImagesLeaveNoBuffer)
{
    const std::vector<uint8_t> kFormat16 = WavImage::Format(1, 1, 8000, 16);
    const std::vector<uint8_t> kSamples(8, 0);
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"float samples", WavImage().Chunk("fmt ", WavImage::Format(3, 1, 8000, 32)).Chunk("data", kSamples).Bytes()});
    cases.push_back({"24-bit samples", WavImage().Chunk("fmt ", WavImage::Format(1, 1, 8000, 24)).Chunk("data", kSamples).Bytes()});
    cases.push_back({"three channels", WavImage().Chunk("fmt ", WavImage::Format(1, 3, 8000, 8)).Chunk("data", kSamples).Bytes()});
    // A rate of 0 would make a voice that never moves on; one past 31 bits is no rate either.
    cases.push_back({"no sample rate", WavImage().Chunk("fmt ", WavImage::Format(1, 1, 0, 16)).Chunk("data", kSamples).Bytes()});
    cases.push_back({"rate past 31 bits", WavImage().Chunk("fmt ", WavImage::Format(1, 1, 0x80000000u, 16)).Chunk("data", kSamples).Bytes()});
    cases.push_back({"data before fmt", WavImage().Chunk("data", kSamples).Chunk("fmt ", kFormat16).Bytes()});
    cases.push_back({"no data chunk", WavImage().Chunk("fmt ", kFormat16).Bytes()});
    // Drops the last two of the 16 fmt bytes, which hold the bits per sample.
    cases.push_back({"short fmt", WavImage().Chunk("fmt ", std::vector<uint8_t>(kFormat16.begin(), kFormat16.end() - 2)).Chunk("data", kSamples).Bytes()});
    cases.push_back({"part of a frame", WavImage().Chunk("fmt ", kFormat16).Chunk("data", {1, 2, 3}).Bytes()});
    cases.push_back({"no samples", WavImage().Chunk("fmt ", kFormat16).Chunk("data", {}).Bytes()});
    cases.push_back({"data past the end", WavImage().Chunk("fmt ", kFormat16).ChunkHeader("data", 9).Bytes()});
    // 0xFFFFFFF8 plus the 8-byte chunk header comes to 0 in 32 bits, so a reader adding them in
    // that width would never leave this chunk.
    cases.push_back({"length that wraps 32 bits", WavImage().Chunk("fmt ", kFormat16).ChunkHeader("LIST", 0xFFFFFFF8u).Chunk("data", kSamples).Bytes()});
    cases.push_back({"fmt past the end", WavImage().ChunkHeader("fmt ", 16).Bytes()});
    cases.push_back({"header cut short", WavImage().Chunk("fmt ", kFormat16).Bytes()});
    cases.back().bytes.insert(cases.back().bytes.end(), {'d', 'a', 't', 'a', 8});
    cases.push_back({"not RIFF", WavImage().Chunk("fmt ", kFormat16).Chunk("data", kSamples).Bytes()});
    cases.back().bytes[0] = 'X';
    cases.push_back({"not WAVE", WavImage().Chunk("fmt ", kFormat16).Chunk("data", kSamples).Bytes()});
    cases.back().bytes[11] = 'X';
    cases.push_back({"shorter than the header", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(alutCreateBufferFromFileImage(c.bytes.data(), static_cast<ALsizei>(c.bytes.size())), 0u);
        EXPECT_EQ(BufferCount(), 0);
        // An error left here would also refuse the next image, as the test below shows.
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
}

TEST_F(WavImages, APendingErrorFailsTheImage)
{
    WavImage wav;
    wav.Chunk("fmt ", WavImage::Format(1, 1, 8000, 8)).Chunk("data", {1, 2, 3, 4});
    std::vector<uint8_t>& bytes = wav.Bytes();
    // No buffer is named 99, so this call leaves an error pending. The first load fails on it and
    // takes it away, which is why the second load of the same bytes succeeds.
    alBufferData(99, AL_FORMAT_MONO8, nullptr, 1, 1);
    EXPECT_EQ(alutCreateBufferFromFileImage(bytes.data(), static_cast<ALsizei>(bytes.size())), 0u);
    EXPECT_EQ(BufferCount(), 0);
    EXPECT_NE(alutCreateBufferFromFileImage(bytes.data(), static_cast<ALsizei>(bytes.size())), 0u);
}
