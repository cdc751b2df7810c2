// Sound assets read from writer-made games: storage kinds, names, groups,
// embedded WAV images, whole Ogg Vorbis decoding, and damaged chunks.
#include <cstring>

#include "Files/Sound/AudioOgg.h"
#include "voice_fixture.h"

namespace voice_test {
namespace {

using SoundAssets = VoiceTest;

// Stores a word at a byte offset of the image.
void Poke(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

// The data start of the first chunk with that tag.
size_t ChunkData(const std::vector<uint8_t>& image, const char* tag)
{
    // The walk starts behind the 8 bytes of the outer header. Each chunk is a tag of 4 bytes, a
    // length of 4 and then its data, so a chunk at 8 with a length of 20 puts the next one at 36.
    // The loop condition keeps the tag and length reads inside the image.
    for (size_t at = 8; at + 8 <= image.size();) {
        uint32_t length = 0;
        std::memcpy(&length, image.data() + at + 4, 4);
        if (std::memcmp(image.data() + at, tag, 4) == 0) return at + 8;
        at += 8 + length;
    }
    // ADD_FAILURE marks the test as failed but does not end it, so a value must still be returned.
    ADD_FAILURE() << "no chunk " << tag;
    return 0;
}

// Offsets stored in the image count from its start, so a word read here can serve directly as the
// position for Poke. There is no bounds check: the four bytes must lie inside the image.
uint32_t Peek(const std::vector<uint8_t>& image, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, image.data() + at, 4);
    return v;
}

TEST_F(SoundAssets, KindsSetTheStorageFlags)
{
    struct Case {
        int kind;
        bool streamed, compressed, decompressOnLoad;
    };
    // The rows stand on both sides of each change of storage: 0 and 1, 100 and 101, then 102, 103
    // and 104. Kinds outside the known ones, such as 104 and -1, set no flag, just like 0.
    const Case kCases[] = {
        {0, false, false, false},   {1, true, true, false},    {50, true, true, false},
        {100, true, true, false},   {101, false, false, false}, {102, false, true, false},
        {103, false, false, true},  {104, false, false, false}, {-1, false, false, false},
    };
    gamedata::GameDataWriter w;
    // One sound is written for each row in the same order, so index i of g_Sounds belongs to row
    // i.
    for (const Case& c : kCases) w.sounds.push_back(SoundRecord("k" + std::to_string(c.kind), c.kind, -1, 0, 0.25f));
    ASSERT_TRUE(Load(w));
    ASSERT_EQ(g_Sounds.Length, std::size(kCases));
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.kind);
        const cAudio_Sound* s = g_Sounds[i];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->streamed, c.streamed);
        EXPECT_EQ(s->compressed, c.compressed);
        EXPECT_EQ(s->decompressOnLoad, c.decompressOnLoad);
        EXPECT_EQ(s->gain.Get(), 0.25f);
        // Loading only reads the records. Audio_Prepare has not run, so the duration is still -1
        // and there is no OpenAL buffer.
        EXPECT_EQ(s->duration, -1.0f);
        EXPECT_EQ(s->alBuffer, 0);
    }
}

TEST_F(SoundAssets, FindTakesTheLastOfEqualNamesAndSkipsEmptySlots)
{
    gamedata::GameDataWriter w;
    // The empty entry keeps its slot, so the later sounds hold indices 2 and 3, and "snd_a" stands
    // at both 0 and 3.
    w.sounds = {SoundRecord("snd_a", 0, -1), std::nullopt, SoundRecord("snd_b", 0, -1), SoundRecord("snd_a", 0, -1)};
    ASSERT_TRUE(Load(w));
    EXPECT_EQ(Audio_Find("snd_a"), 3);
    EXPECT_EQ(Audio_Find("snd_b"), 2);
    EXPECT_EQ(Audio_Find("snd_c"), -1);
    EXPECT_EQ(g_Sounds[1], nullptr);
    // For an empty slot Audio_Name gives null, while Audio_GetName gives a printable text.
    EXPECT_EQ(Audio_Name(1), nullptr);
    EXPECT_STREQ(Audio_GetName(2), "snd_b");
    EXPECT_STREQ(Audio_GetName(1), "<undefined>");
}

// Without groups (no group chunk, or one of count 0) every sound counts as
// group 0 and is prepared at start-up.
TEST_F(SoundAssets, WithoutGroupsEverySoundIsPreparedAtStartUp)
{
    for (bool emptyGroupChunk : {false, true}) {
        SCOPED_TRACE(emptyGroupChunk ? "a group chunk of count 0" : "no group chunk");
        // Both are released before new ones are made. Assigning the new AudioOn alone would
        // construct it first and destroy the old one afterwards, and that late destructor would
        // act on the state just set up.
        m_image.reset();
        m_audio.reset();
        m_audio = std::make_unique<test_support::AudioOn>(4);
        gamedata::GameDataWriter w;
        // The groups asked for are 0, 3 and 2, yet all must become 0. The third sound names audio
        // entry 5 while only entries 0 and 1 are written.
        w.sounds = {SoundRecord("a", 0, 0, 0), SoundRecord("b", 101, 1, 3), SoundRecord("c", 0, 5, 2)};
        w.audio = {WavOf(Sine(480)), WavOf(Sine(960))};
        // An empty vector writes the chunk with a count of 0; leaving the optional unset writes no
        // chunk.
        if (emptyGroupChunk) w.audioGroups = std::vector<std::string>{};
        ASSERT_TRUE(Load(w));
        Audio_Prepare();
        EXPECT_EQ(g_AudioGroups.Count(), 0);
        for (uint64_t i = 0; i < g_Sounds.Length; ++i) EXPECT_EQ(g_Sounds[i]->groupIndex, 0) << i;
        EXPECT_GT(g_Sounds[0]->alBuffer, 0);
        EXPECT_GT(g_Sounds[1]->alBuffer, 0);
        EXPECT_EQ(g_Sounds[2]->alBuffer, 0) << "an entry index past the list binds nothing";
        EXPECT_FLOAT_EQ(Audio_SoundLength(1), 960.0f / 48000.0f);
        EXPECT_NE(Play(1), -1);
    }
}

// Every count, offset and length of the three chunks is checked against the
// file before anything is made of it.
TEST_F(SoundAssets, DamagedChunksAreRefusedBeforeAnyTableChanges)
{
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>& image);
    };
    // In these chunks the data starts with a count, followed by file offsets, so `+ 4` is the
    // first offset. Peek follows it to the record, whose first word is a name offset in SOND and
    // AGRP and the byte length in AUDO. Some rows sit right at the edge: a record starting 8 bytes
    // before the end begins inside the file but cannot fit, an entry 2 bytes before it has no room
    // for its length word, and a name at exactly the file's size is one byte too far.
    const Case kCases[] = {
        {"a sound count past the chunk", [](std::vector<uint8_t>& im) { Poke(im, ChunkData(im, "SOND"), 0x10000000); }},
        {"a record past the file",
         [](std::vector<uint8_t>& im) { Poke(im, ChunkData(im, "SOND") + 4, uint32_t(im.size() - 8)); }},
        {"a name outside the file",
         [](std::vector<uint8_t>& im) { Poke(im, Peek(im, ChunkData(im, "SOND") + 4), 0xFFFFFF00u); }},
        {"an audio entry longer than the file",
         [](std::vector<uint8_t>& im) { Poke(im, Peek(im, ChunkData(im, "AUDO") + 4), 0x7FFFFFF0u); }},
        {"an audio entry past the file",
         [](std::vector<uint8_t>& im) { Poke(im, ChunkData(im, "AUDO") + 4, uint32_t(im.size() - 2)); }},
        {"a group name outside the file",
         [](std::vector<uint8_t>& im) { Poke(im, Peek(im, ChunkData(im, "AGRP") + 4), uint32_t(im.size())); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_image.reset();
        m_audio.reset();
        m_audio = std::make_unique<test_support::AudioOn>(4);
        gamedata::GameDataWriter w;
        w.sounds = {SoundRecord("a", 0, 0)};
        w.audio = {WavOf(Sine(48))};
        w.audioGroups = std::vector<std::string>{"audiogroup_default"};
        // The damage is done after the build, so everything but the one poked word is still well
        // formed, and the refusal can only come from that word.
        std::vector<uint8_t> image = AudioGame(w).Build();
        c.damage(image);
        // The copy must exist before Load, which prints the message.
        ConsoleCopy console;
        m_image = std::make_unique<test_support::GameImage>();
        EXPECT_FALSE(m_image->Load(image));
        EXPECT_NE(console.Text().find("chunk is damaged"), std::string::npos) << console.Text();
    }
}

// Sizes are frames x 2 for mono and x 4 for stereo; what cannot be decoded
// whole gives no sound.
TEST_F(SoundAssets, DecompressOnLoadDecodesWholeStreams)
{
    constexpr long kFrames = 12345;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ALint size;  // 0: no buffer
        const char* message;
    };
    std::vector<uint8_t> garbage = OggOf(1, 22050, 100);
    // The first byte changed is byte 0, part of the "OggS" mark that opens an Ogg page, so the
    // stream already fails to open.
    for (size_t i = 0; i < garbage.size(); i += 7) garbage[i] ^= 0x5A;
    // With 12345 frames of 16-bit samples, mono gives 24690 bytes and stereo 49380.
    const Case kCases[] = {
        {"mono", OggOf(1, 22050, kFrames), 2 * kFrames, "Decoding ogg mono.ogg ...\n"},
        {"stereo", OggOf(2, 22050, kFrames), 4 * kFrames, nullptr},
        {"three channels", OggOf(3, 22050, kFrames), 0, "only mono and stereo streams are decoded"},
        {"not a stream", garbage, 0, "opening ogg stream for not a stream.ogg"},
        {"empty", {}, 0, "opening ogg stream for empty.ogg"},
    };
    gamedata::GameDataWriter w;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        // Kind 103 sets decompressOnLoad, which makes Audio_Prepare decode the stream as a whole.
        w.sounds.push_back(SoundRecord(kCases[i].name, 103, int(i)));
        w.audio.push_back(kCases[i].bytes);
    }
    ASSERT_TRUE(Load(w));
    // One copy collects the output for all the sounds, so the messages that name a file tie
    // themselves to their row.
    ConsoleCopy console;
    Audio_Prepare();
    const std::string text = console.Text();
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        const cAudio_Sound* s = g_Sounds[i];
        if (c.message != nullptr) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
        if (c.size == 0) {
            EXPECT_EQ(s->alBuffer, 0);
            continue;
        }
        // A buffer of 0 or less would make the queries below meaningless, so the test stops here.
        ASSERT_GT(s->alBuffer, 0);
        ALint size = 0, frequency = 0;
        alGetBufferi(ALuint(s->alBuffer), AL_SIZE, &size);
        alGetBufferi(ALuint(s->alBuffer), AL_FREQUENCY, &frequency);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(frequency, 22050);
    }
    // The failing rows are covered too: they must be turned away earlier, not by a mismatch of
    // sizes.
    EXPECT_EQ(text.find("Ogg unexpected decompressed size"), std::string::npos) << text;
}

// The in-memory read callbacks never pass the sound's bytes.
TEST_F(SoundAssets, InMemoryReadsStayInsideTheSound)
{
    const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    cAudio_Sound sound;
    sound.compressed = true;
    sound.compressedData = bytes;
    sound.compressedLength = sizeof bytes;
    SOggChannel channel;
    channel.sound = &sound;
    struct Case {
        ogg_int64_t offset;
        int whence;
        int result;
        long position;
    };
    // The position carries over from row to row: 4, then 4 + 3 = 7, then 10 - 2 = 8. A refused
    // seek returns -1 and leaves the position at the end, as the fourth row shows by going from 8
    // to 10. An unknown whence is refused as well, and the last row shows that a good seek still
    // works afterwards.
    const Case kCases[] = {
        {4, SEEK_SET, 0, 4},  {3, SEEK_CUR, 0, 7},    {-2, SEEK_END, 0, 8},  {1, SEEK_END, -1, 10},
        {-1, SEEK_SET, -1, 10}, {-20, SEEK_CUR, -1, 10}, {0, 7, -1, 10},      {0, SEEK_SET, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(ogg_seek(&channel, c.offset, c.whence), c.result);
        EXPECT_EQ(ogg_tell(&channel), c.position);
    }
    uint8_t out[16] = {};
    ogg_seek(&channel, 6, SEEK_SET);
    // From position 6 only 4 of the 3 x 5 = 15 bytes asked for are left. The result counts bytes,
    // where fread would count whole items and give 1.
    EXPECT_EQ(ogg_read(out, 3, 5, &channel), 4u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(ogg_read(out, 1, 1, &channel), 0u) << "nothing past the end";
    ogg_seek(&channel, 8, SEEK_SET);
    // SIZE_MAX x 2 does not fit in a size_t, so the product cannot be trusted as a limit; from
    // position 8 just the last two bytes may be copied.
    EXPECT_EQ(ogg_read(out, SIZE_MAX, 2, &channel), 2u) << "a size that overflows reads what is left";
    EXPECT_EQ(ogg_close(&channel), 0);
}

}  // namespace
}  // namespace voice_test
