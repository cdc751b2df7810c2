// Ogg streaming over a pool of four sources, its passes served from the main
// thread frame by frame and the sources mixed by hand: what each buffer holds,
// when a stream's voice ends, start offsets, seeks, stops, streams from files
// and their destruction, and the streaming workers themselves.
#include <cmath>

#include "stream_fixture.h"

namespace voice_test {
namespace {

using Streams = StreamTest;

// 1.5 buffers of data: both buffers play, and the channel and the voice end
// only once the source has played the second one.
TEST_F(Streams, OneAndAHalfBuffersPlayThenTheVoiceEnds)
{
    const std::vector<uint8_t> ogg = OggOf(1, kRate, kHalfFrames * 3 / 2);
    const int handle = Play(AddOgg(ogg));
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->mbOggSound);
    EXPECT_TRUE(QueuedFrames(voice).empty()) << "nothing is decoded before the first pass";

    Frame();
    EXPECT_EQ(QueuedFrames(voice), (std::vector<int>{kHalfFrames, kHalfFrames / 2}));
    EXPECT_EQ(test_support::AudioOn::SourceState(handle), AL_PLAYING);
    SOggChannel* channel = g_OggAudio.GetOggChannel(voice->mSource, -1);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->channelId, voice->mSource);

    Mix(kHalfFrames);
    Frame();
    EXPECT_EQ(channel->state, kOggExhausted);
    EXPECT_EQ(QueuedFrames(voice), (std::vector<int>{kHalfFrames / 2}));
    EXPECT_TRUE(voice->mActive) << "the second buffer still plays";

    Mix(kHalfFrames / 2);
    Frame();
    EXPECT_FALSE(channel->active);
    EXPECT_EQ(channel->state, kOggIdle);
    EXPECT_FALSE(voice->mActive);
    EXPECT_EQ(Audio_GetNoiseFromHandle(handle), nullptr);
    EXPECT_TRUE(QueuedFrames(voice).empty());
}

// An Ogg voice taken by a more important Ogg sound leaves its emitter at
// once: the new sound is heard where it was asked for (centred, at the
// listener), not where the emitter is, and freeing the emitter leaves it be.
TEST_F(Streams, ATakenOggVoiceLeavesItsEmitter)
{
    const int sound = AddOgg(OggOf(1, kRate, 40000));
    const int emitter = Audio_CreateEmitter();
    Audio_SetEmitterPosition(emitter, 1000.0, 0.0, 0.0);
    AudioPlaybackProperties onEmitter(emitter, sound, true, 1.0);
    CNoise* taken = Audio_GetNoiseFromHandle(Audio_PlaySound(onEmitter));
    ASSERT_NE(taken, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_NE(Play(sound, 5.0, true), -1);
    Frame();

    const int music = Play(sound, 10.0, true);
    ASSERT_EQ(Audio_GetNoiseFromHandle(music), taken) << "the least important voice is taken";
    EXPECT_EQ(taken->mEmitter, nullptr);
    const CEmitter* e = emitters[static_cast<uint64_t>(emitter)];
    for (uint64_t i = 0; i < e->mNoises.Length; ++i) EXPECT_NE(e->mNoises[i], taken) << "entry " << i;

    Frame();
    Frame();
    std::vector<float> out(2 * 2048);
    g_mixerTimestamp = 0;
    aluMixData(&m_device, out.data(), 2048);
    aluAdvanceSource(&m_device, 2048);
    float heard = 0.0f;
    for (size_t k = 0; k < 2048; ++k) {
        ASSERT_FLOAT_EQ(out[2 * k], out[2 * k + 1]) << "every voice plays centred; frame " << k;
        heard += std::fabs(out[2 * k]);
    }
    EXPECT_GT(heard, 1.0f);

    Audio_ReleaseEmitter(emitter);
    CNoise* still = Audio_GetNoiseFromHandle(music);
    ASSERT_EQ(still, taken) << "freeing the emitter does not stop the new sound";
    EXPECT_EQ(still->mStopping, 0);
}

// A looping stream in memory goes from its last sample to its first inside a
// buffer: what the source plays is the whole decode over and over.
TEST_F(Streams, ALoopingStreamWrapsWithoutAGap)
{
    const std::vector<uint8_t> ogg = OggOf(1, kRate, 10000);
    const std::vector<int16_t> whole = DecodeWhole(ogg);
    ASSERT_EQ(whole.size(), 10000u);
    const int handle = PlayAt(AddOgg(ogg), -1.0f, true);
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    Frame();
    std::vector<int16_t> heard;
    for (int i = 0; i < 6; ++i) {
        const std::vector<int16_t> head = HeadSamples(voice);
        ASSERT_EQ(head.size(), size_t(kHalfFrames)) << "buffer " << i << " is full";
        heard.insert(heard.end(), head.begin(), head.end());
        Mix(kHalfFrames);
        Frame();
    }
    ASSERT_GT(heard.size(), 4 * whole.size());
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], whole[i % whole.size()]) << "sample " << i;
    EXPECT_TRUE(voice->mActive);
    EXPECT_EQ(QueuedFrames(voice).size(), 2u);
}

// A start offset begins the first buffer at that sample; one at or past the
// end plays nothing and ends the voice in its first pass.
TEST_F(Streams, StartOffsetsPickTheFirstSample)
{
    const std::vector<uint8_t> ogg = OggOf(2, kRate, 20000);
    const std::vector<int16_t> whole = DecodeWhole(ogg);
    const int sound = AddOgg(ogg);
    struct Case {
        float offset;
        int firstFrame;  // -1: nothing plays
    };
    const Case kCases[] = {{-1.0f, 0}, {0.5f, kRate / 2}, {0.2f, kRate / 5}, {20000.0f / kRate, -1}, {3.0f, -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offset);
        const int handle = PlayAt(sound, c.offset);
        CNoise* voice = Audio_GetNoiseFromHandle(handle);
        ASSERT_NE(voice, nullptr);
        Frame();
        if (c.firstFrame < 0) {
            EXPECT_FALSE(voice->mActive);
            EXPECT_TRUE(QueuedFrames(voice).empty());
            continue;
        }
        const std::vector<int16_t> head = HeadSamples(voice);
        ASSERT_FALSE(head.empty());
        EXPECT_EQ(head.size(), size_t(kHalfFrames)) << "a half holds half as many stereo frames";
        EXPECT_TRUE(std::equal(head.begin(), head.end(), whole.begin() + 2 * c.firstFrame));
        Audio_StopSoundNoise(voice, true);
        Frame();
        EXPECT_FALSE(voice->mActive);
    }
}

// A seek on a paused stream refills it from the new place and leaves it paused.
TEST_F(Streams, ASeekWhilePausedStaysPaused)
{
    const std::vector<uint8_t> ogg = OggOf(1, kRate, 40000);
    const std::vector<int16_t> whole = DecodeWhole(ogg);
    const int handle = Play(AddOgg(ogg));
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    Frame();
    Mix(1000);
    Audio_PauseSound(handle);
    EXPECT_EQ(test_support::AudioOn::SourceState(handle), AL_PAUSED);
    Audio_SetTrackPos(handle, 1.0f);
    Frame();
    EXPECT_EQ(test_support::AudioOn::SourceState(handle), AL_PAUSED);
    const std::vector<int16_t> head = HeadSamples(voice);
    ASSERT_EQ(head.size(), size_t(kHalfFrames));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), whole.begin() + kRate));
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(handle), 1.0f);
    Mix(500);
    EXPECT_EQ(HeadSamples(voice).size(), size_t(kHalfFrames)) << "a paused source does not move";
    Audio_ResumeSound(handle);
    EXPECT_EQ(test_support::AudioOn::SourceState(handle), AL_PLAYING);
}

// A stop given before the stream's first pass cancels its play: nothing is
// decoded or queued, and the voice ends with that pass.
TEST_F(Streams, AStopBeforeThePassCancelsThePlay)
{
    const int handle = Play(AddOgg(OggOf(1, kRate, 20000)));
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    Audio_StopSoundNoise(voice, true);
    EXPECT_TRUE(voice->mActive) << "the voice waits for its channel";
    EXPECT_TRUE(voice->mbStopPending);
    Frame();
    EXPECT_FALSE(voice->mActive);
    EXPECT_EQ(test_support::AudioOn::SourceState(handle), 0) << "the handle names nothing";
    const ALsource* source = SourceOf(voice);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->m_queued, 0);
    EXPECT_NE(source->m_state, AL_PLAYING);
}

// Streams from files: one found in the save area before the bundle, a
// missing one refused; a destroyed stream stops its voice at once, no longer
// resolves, and its record goes on a later frame.
TEST_F(Streams, StreamsFromFilesAndTheirDestruction)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    const std::vector<uint8_t> ogg = OggOf(1, kRate, 30000);
    game.Write("music.ogg", std::string(ogg.begin(), ogg.end()));
    save.Write("saved.ogg", std::string(ogg.begin(), ogg.end()));
    ConsoleCopy console;

    EXPECT_EQ(Audio_CreateStream("missing.ogg"), -1);
    const int first = Audio_CreateStream("music.ogg");
    const int second = Audio_CreateStream("saved.ogg");
    EXPECT_EQ(first, STREAM_SOUND_BASE);
    EXPECT_EQ(second, STREAM_SOUND_BASE + 1);
    const cAudio_Sound* stream = Audio_GetSound(first);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->streamed && stream->compressed);
    EXPECT_EQ(std::string(stream->path), game / "music.ogg");
    EXPECT_EQ(std::string(Audio_GetSound(second)->path), save / "saved.ogg");

    const int handle = Play(first);
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    ASSERT_NE(voice, nullptr);
    Frame();
    EXPECT_EQ(QueuedFrames(voice).size(), 2u);
    EXPECT_EQ(Audio_DestroyStream(first), 1);
    EXPECT_EQ(Audio_GetSound(first), nullptr);
    EXPECT_NE(mStreamSounds[0], nullptr) << "the record waits for its channel";
    Frame();
    EXPECT_FALSE(voice->mActive);
    EXPECT_TRUE(QueuedFrames(voice).empty());
    EXPECT_EQ(mStreamSounds[0], nullptr);
    EXPECT_EQ(Audio_CreateStream("music.ogg"), first) << "the first free entry is taken again";

    struct Case {
        int id;
        int result;
        bool message;
    };
    const Case kCases[] = {{400000, -1, true}, {299999, -1, true}, {STREAM_SOUND_BASE + 7, -1, false}};
    for (const Case& c : kCases) EXPECT_EQ(Audio_DestroyStream(c.id), c.result) << c.id;
    const std::string text = console.Text();
    EXPECT_NE(text.find("audio_create_stream : could not file file 'missing.ogg'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("audio_destroy_stream : Invalid stream id: 400000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("audio_destroy_stream : Invalid stream id: 299999\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Invalid stream id: 300007"), std::string::npos) << text;
}

// A stream that cannot be played ends its voice in the first pass, with the
// reason printed by the frame update: a file that went, and streams of more
// than two channels, which would be heard as stereo with their frames cut apart.
TEST_F(Streams, StreamsThatCannotPlayEndTheirVoice)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    const std::vector<uint8_t> mono = OggOf(1, kRate, 5000);
    game.Write("gone.ogg", std::string(mono.begin(), mono.end()));
    const int gone = Audio_CreateStream("gone.ogg");
    std::filesystem::remove(game / "gone.ogg");
    struct Case {
        const char* name;
        int sound;
        const char* message;
    };
    const Case kCases[] = {
        {"missing file", gone, "Could not open Ogg file "},
        {"three channels", AddOgg(OggOf(3, kRate, 5000), "three"), "Ogg stream three.ogg has 3 channels"},
        {"six channels", AddOgg(OggOf(6, kRate, 5000), "six"), "Ogg stream six.ogg has 6 channels"},
        {"not Ogg", AddOgg(std::vector<uint8_t>(4000, 7), "noise"), "ov_open_callbacks returned -132"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleCopy console;
        const int handle = Play(c.sound);
        CNoise* voice = Audio_GetNoiseFromHandle(handle);
        ASSERT_NE(voice, nullptr);
        Frame();
        EXPECT_FALSE(voice->mActive);
        EXPECT_TRUE(QueuedFrames(voice).empty());
        // A pass's errors are printed by the next frame's update.
        Frame();
        const std::string text = console.Text();
        EXPECT_NE(text.find("Error (thread index "), std::string::npos) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

// Workers that cannot start leave their passes to the main thread, which runs
// one every 16 ms of the clock, from the frame update and the sub-step alike.
TEST_F(Streams, TheMainThreadServesThreadsWhoseWorkerDidNotStart)
{
    ConsoleCopy console;
    const int handle = Play(AddOgg(OggOf(1, kRate, 40000)));
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    EXPECT_TRUE(COggThread::ms_bMainThreadPolling);
    EXPECT_NE(console.Text().find("Error 11 creating ogg thread, swapping to main thread polling\n"), std::string::npos);
    Audio_SubTick();
    EXPECT_EQ(QueuedFrames(voice).size(), 2u) << "the first pass runs at once";
    Mix(kHalfFrames);
    struct Step {
        int64_t advance;
        bool subTick;
        int processed;
    };
    const Step kSteps[] = {{15000, true, 1}, {0, false, 1}, {1000, true, 0}};
    for (const Step& step : kSteps) {
        g_oggNow += step.advance;
        if (step.subTick) Audio_SubTick();
        else Audio_Tick();
        EXPECT_EQ(SourceOf(voice)->m_processed, step.processed) << step.advance;
    }
    EXPECT_EQ(QueuedFrames(voice).size(), 2u);
}

// Every source has a channel: with 10 sources (a voice count of 7) the first
// two threads serve three sources each and the others two.
TEST_F(Streams, EverySourceHasAChannel)
{
    Audio_SetNumChannels(7);
    ASSERT_EQ(g_NumSources, 10);
    const int sound = AddOgg(OggOf(1, kRate, 40000));
    std::vector<int> handles;
    for (int i = 0; i < 10; ++i) handles.push_back(Play(sound));
    Frame();
    for (int s = 0; s < 10; ++s) {
        SCOPED_TRACE(s);
        CNoise* voice = Audio_GetNoiseFromHandle(handles[s]);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->mSource, s);
        const SOggChannel* channel = g_OggAudio.GetOggChannel(s, -1);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->channelId, s);
        EXPECT_EQ(QueuedFrames(voice).size(), 2u);
    }
    const int counts[] = {3, 3, 2, 2};
    for (int t = 0; t < 4; ++t) EXPECT_EQ(g_OggAudio.threads[t].channelCount, counts[t]) << t;
}

// With real workers: a stream plays without the main thread's help, and a
// suspended worker still ends when the pool is rebuilt and when audio stops.
class StreamWorkers : public StreamTest {
protected:
    bool ServedByMainThread() const override { return false; }
};

TEST_F(StreamWorkers, ASuspendedWorkerStillEnds)
{
    const int sound = AddOgg(OggOf(1, kRate, 40000));
    const int handle = Play(sound, 1.0, true);
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    EXPECT_FALSE(COggThread::ms_bMainThreadPolling);
    EXPECT_TRUE(WaitFor([&] { return test_support::AudioOn::SourceState(handle) == AL_PLAYING; }));
    EXPECT_EQ(QueuedFrames(voice).size(), 2u);
    ConsoleCopy console;
    Audio_Suspend();
    EXPECT_NE(console.Text().find("Ogg thread 0 suspended\n"), std::string::npos) << console.Text();
    Audio_SetNumChannels(8);
    EXPECT_EQ(g_NumSources, 8);
    Audio_Unsuspend();

    Play(sound, 1.0, true);
    Audio_Suspend();
    m_audio.reset();
    Audio_Unsuspend();
}

}  // namespace
}  // namespace voice_test
