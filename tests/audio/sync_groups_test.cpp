// Sync groups on their own workers: the blocks a group queues are the sums of
// its sounds' whole decodes, sample for sample; how many sounds a group takes;
// its state through start, pause, resume and stop; a group that gives up.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Files/Sound/AudioOggSync.h"
#include "Files/Sound/Audio_Debug.h"
#include "stream_fixture.h"

namespace voice_test {
namespace {

class SyncGroups : public StreamTest {
protected:
    bool ServedByMainThread() const override { return false; }

    static COggSyncThread* Group(int i) { return g_OggAudio.GetSyncGroup(i); }

    static ALsource* GroupSource(int i)
    {
        const COggSyncThread* group = Group(i);
        return group != nullptr ? alFindSource(alcGetCurrentContext(), group->source) : nullptr;
    }

    // A property of the group's source, read under the mixer's lock.
    static ALint SourceValue(int i, ALenum parameter)
    {
        const COggSyncThread* group = Group(i);
        ALint value = -1;
        if (group != nullptr) alGetSourcei(group->source, parameter, &value);
        return value;
    }

    // The group's source plays with two blocks queued and none used up.
    static bool Filled(int i)
    {
        return SourceValue(i, AL_SOURCE_STATE) == AL_PLAYING && SourceValue(i, AL_BUFFERS_QUEUED) == 2 &&
               SourceValue(i, AL_BUFFERS_PROCESSED) == 0;
    }

    static int32_t PendingCommand(int i)
    {
        COggSyncThread* group = Group(i);
        group->Lock();
        const int32_t command = group->groupCommand;
        group->Unlock();
        return command;
    }

    static std::vector<int16_t> BlockSamples(const ALbuffer* block)
    {
        const auto* samples = static_cast<const int16_t*>(block->m_pData);
        return std::vector<int16_t>(samples, samples + block->m_size / 2);
    }

    static int16_t Saturated(int64_t sum) { return static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32767 ? -32767 : sum)); }
};

// Two identical full-scale sounds: each sample of the block is the sum of the
// two, held at 32767 where it would wrap.
TEST_F(SyncGroups, TwoFullScaleSoundsSaturate)
{
    const std::vector<uint8_t> ogg = OggOf(1, kRate, 20000, 1.0);
    const std::vector<int16_t> whole = DecodeWhole(ogg);
    const int sound = AddOgg(ogg);
    const int group = Audio_CreateSyncGroup(false);
    EXPECT_EQ(group, 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, sound), 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, sound), 1);
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    const ALsource* source = GroupSource(group);
    const std::vector<int16_t> first = BlockSamples(source->m_pQueueFirst);
    const std::vector<int16_t> second = BlockSamples(source->m_pQueueLast);
    ASSERT_EQ(first.size(), size_t(kHalfFrames));
    int saturated = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first[i], Saturated(2 * int64_t{whole[i]})) << "sample " << i;
        ASSERT_EQ(second[i], Saturated(2 * int64_t{whole[kHalfFrames + i]})) << "sample " << kHalfFrames + i;
        if (first[i] == 32767 || first[i] == -32767) ++saturated;
    }
    EXPECT_GT(saturated, 100);
    EXPECT_EQ(Group(group)->alFormat, AL_FORMAT_MONO16);
    EXPECT_EQ(Group(group)->sampleRate, kRate);
}

// Sounds of different lengths in a looping group each wrap at their own end,
// block after block, and the position never passes the longer length.
TEST_F(SyncGroups, DifferentLengthsWrapApart)
{
    const std::vector<uint8_t> shortOgg = OggOf(1, kRate, 10000);
    const std::vector<uint8_t> longOgg = OggOf(1, kRate, 16000, 0.25);
    const std::vector<int16_t> a = DecodeWhole(shortOgg);
    const std::vector<int16_t> b = DecodeWhole(longOgg);
    const int group = Audio_CreateSyncGroup(true);
    Audio_PlayInSyncGroup(group, AddOgg(shortOgg, "short"));
    Audio_PlayInSyncGroup(group, AddOgg(longOgg, "long"));
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    for (int block = 0; block < 6; ++block) {
        SCOPED_TRACE(block);
        const std::vector<int16_t> samples = BlockSamples(GroupSource(group)->m_pQueueFirst);
        ASSERT_EQ(samples.size(), size_t(kHalfFrames));
        for (size_t i = 0; i < samples.size(); ++i) {
            const int64_t frame = int64_t{block} * kHalfFrames + int64_t(i);
            ASSERT_EQ(samples[i], Saturated(int64_t{a[frame % 10000]} + b[frame % 16000])) << "frame " << frame;
        }
        const int64_t decoded = int64_t{block + 2} * kHalfFrames;
        EXPECT_EQ(Group(group)->channels[0].position.load(), decoded % 10000);
        EXPECT_EQ(Group(group)->channels[1].position.load(), decoded % 16000);
        EXPECT_LE(Group(group)->syncPosition.load(), 16000);
        EXPECT_EQ(Group(group)->syncPosition.load(), std::max(decoded % 10000, decoded % 16000));
        Mix(kHalfFrames);
        ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    }
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(group));
    EXPECT_EQ(Group(group)->underruns, 0);
}

// A mono sound joins a stereo one on both sides; a sound of more channels is
// left out and the others play.
TEST_F(SyncGroups, MonoSoundsJoinAStereoGroupOnBothSides)
{
    const std::vector<uint8_t> monoOgg = OggOf(1, kRate, 9000);
    const std::vector<uint8_t> stereoOgg = OggOf(2, kRate, 9000);
    const std::vector<int16_t> mono = DecodeWhole(monoOgg);
    const std::vector<int16_t> stereo = DecodeWhole(stereoOgg);
    ConsoleCopy console;
    const int group = Audio_CreateSyncGroup(false);
    Audio_PlayInSyncGroup(group, AddOgg(monoOgg, "mono"));
    Audio_PlayInSyncGroup(group, AddOgg(stereoOgg, "stereo"));
    Audio_PlayInSyncGroup(group, AddOgg(OggOf(4, kRate, 9000), "quad"));
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    EXPECT_EQ(Group(group)->alFormat, AL_FORMAT_STEREO16);
    const std::vector<int16_t> samples = BlockSamples(GroupSource(group)->m_pQueueFirst);
    ASSERT_EQ(samples.size(), size_t(kHalfFrames));
    for (size_t frame = 0; frame < samples.size() / 2; ++frame)
        for (size_t side = 0; side < 2; ++side)
            ASSERT_EQ(samples[2 * frame + side], Saturated(int64_t{mono[frame]} + stereo[2 * frame + side]))
                << "frame " << frame << " side " << side;
    Group(group)->Lock();
    EXPECT_FALSE(Group(group)->channels[2].active);
    Group(group)->Unlock();
    Frame();
    EXPECT_NE(console.Text().find("Ogg stream quad.ogg has 4 channels"), std::string::npos) << console.Text();
}

// A group takes 32 sounds; the 33rd is refused and the others play.
TEST_F(SyncGroups, TheThirtyThirdSoundIsRefused)
{
    const int sound = AddOgg(OggOf(1, kRate, 9000, 0.01));
    const int group = Audio_CreateSyncGroup(true);
    ConsoleCopy console;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Audio_PlayInSyncGroup(group, sound), i);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, sound), -1);
    EXPECT_NE(console.Text().find("Too many sounds added to sync group, not adding this one.\n"), std::string::npos);
    EXPECT_EQ(Group(group)->soundCount, 32);
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    Group(group)->Lock();
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(Group(group)->channels[i].active) << i;
    Group(group)->Unlock();

    // The audio group of its sounds does not unload while the sync group can play them.
    EXPECT_FALSE(Audio_AllGroupSoundsStopped(0));
    EXPECT_TRUE(Audio_AllGroupSoundsStopped(1));
    Audio_DestroySyncGroup(group);
    EXPECT_EQ(Group(group), nullptr);
    EXPECT_TRUE(Audio_AllGroupSoundsStopped(0));
}

// The state follows each request at once, before the worker has seen it; a
// start while playing is ignored with one message; a group without sounds
// does not start; invalid groups answer as stopped.
TEST_F(SyncGroups, StatesFollowTheRequests)
{
    const int sound = AddOgg(OggOf(1, kRate, 30000));
    const int empty = Audio_CreateSyncGroup(false);
    const int group = Audio_CreateSyncGroup(false);
    EXPECT_EQ(group, empty + 1);
    Audio_StartSyncGroup(empty);
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(empty));
    Audio_PlayInSyncGroup(group, sound);

    struct Step {
        void (*request)(int);
        bool playing, paused;
        ALint source;  // the group source's state once the worker has run
    };
    const Step kSteps[] = {
        {Audio_StartSyncGroup, true, false, AL_PLAYING},
        {Audio_PauseSyncGroup, false, true, AL_PAUSED},
        {Audio_ResumeSyncGroup, true, false, AL_PLAYING},
        {Audio_StopSyncGroup, false, false, AL_STOPPED},
        {Audio_StartSyncGroup, true, false, AL_PLAYING},
    };
    for (const Step& step : kSteps) {
        step.request(group);
        EXPECT_EQ(Audio_SyncGroupIsPlaying(group), step.playing);
        EXPECT_EQ(Audio_SyncGroupIsPaused(group), step.paused);
        ASSERT_TRUE(WaitFor([&] { return SourceValue(group, AL_SOURCE_STATE) == step.source && PendingCommand(group) == 0; }));
        EXPECT_EQ(Audio_SyncGroupIsPlaying(group), step.playing);
        EXPECT_EQ(Audio_SyncGroupIsPaused(group), step.paused);
    }
    EXPECT_EQ(SourceValue(group, AL_BUFFERS_QUEUED), 2) << "a start after a stop queues two fresh blocks";
    EXPECT_DOUBLE_EQ(Audio_SyncGroupGetTrackPos(group), double(kHalfFrames * 2) / kRate);

    ConsoleCopy console;
    Audio_StartSyncGroup(group);
    EXPECT_TRUE(WaitFor([&] { return PendingCommand(group) == 0; }));
    Frame();
    Frame();
    const std::string text = console.Text();
    const std::string ignored = "OggSyncThread already playing, ignoring new play request\n";
    EXPECT_NE(text.find(ignored), std::string::npos) << text;
    EXPECT_EQ(text.find(ignored), text.rfind(ignored)) << "told once";
    EXPECT_TRUE(Audio_SyncGroupIsPlaying(group));

    EXPECT_FALSE(Audio_SyncGroupIsPlaying(7));
    EXPECT_DOUBLE_EQ(Audio_SyncGroupGetTrackPos(7), -1.0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, 99), -1);
}

// A group whose sound file is missing gives up at its start and is gone one
// frame later; a group that does not loop stops once its sounds have ended.
TEST_F(SyncGroups, AGroupEndsWithItsSounds)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    const std::vector<uint8_t> ogg = OggOf(1, kRate, 5000);
    game.Write("gone.ogg", std::string(ogg.begin(), ogg.end()));
    const int stream = Audio_CreateStream("gone.ogg");
    std::filesystem::remove(game / "gone.ogg");
    const int broken = Audio_CreateSyncGroup(false);
    EXPECT_EQ(Audio_PlayInSyncGroup(broken, stream), 0);
    ConsoleCopy console;
    Audio_StartSyncGroup(broken);
    ASSERT_TRUE(WaitFor([&] {
        COggSyncThread* group = Group(broken);
        group->Lock();
        const bool failed = group->failed;
        group->Unlock();
        return failed;
    }));
    EXPECT_NE(Group(broken), nullptr);
    Frame();
    EXPECT_EQ(Group(broken), nullptr);
    EXPECT_NE(console.Text().find("failed to open stream file!"), std::string::npos) << console.Text();
    EXPECT_EQ(Audio_DestroyStream(stream), 1);
    Frame();
    EXPECT_EQ(mStreamSounds[0], nullptr) << "no group holds the stream any more";

    const int group = Audio_CreateSyncGroup(false);
    EXPECT_EQ(group, broken) << "the lowest free index is taken again";
    Audio_PlayInSyncGroup(group, AddOgg(ogg));
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    // The first block holds the whole sound, the second silence; then nothing more is queued.
    for (int i = 0; i < 4 && Audio_SyncGroupIsPlaying(group); ++i) {
        Mix(kHalfFrames);
        ASSERT_TRUE(WaitFor([&] {
            return SourceValue(group, AL_BUFFERS_PROCESSED) == 0 || SourceValue(group, AL_SOURCE_STATE) == AL_STOPPED;
        }));
    }
    EXPECT_FALSE(Audio_SyncGroupIsPlaying(group));
    EXPECT_EQ(Group(group)->underruns, 0);
}

// The runner lets go of the sound table at shut-down before the audio system
// quits: a sync group's worker and a stream's worker still decoding those
// sounds end first, so nothing reads a sound that has gone while the mixer
// uses up what their sources hold.
TEST_F(SyncGroups, TheSoundTableGoesAfterTheWorkersThatDecodeItsSounds)
{
    const int sound = AddOgg(OggOf(1, kRate, 8 * kHalfFrames));
    const int group = Audio_CreateSyncGroup(true);
    Audio_PlayInSyncGroup(group, sound);
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    const CNoise* voice = Audio_GetNoiseFromHandle(Play(sound, 1.0, true));
    ASSERT_TRUE(WaitFor([&] { return QueuedFrames(voice).size() == 2; }));

    FINALIZE_Audio_Sound();
    EXPECT_EQ(Group(group), nullptr) << "the group ended with its worker";
    EXPECT_TRUE(QueuedFrames(voice).empty()) << "the stream's channel was closed";
    // A worker still running would refill the used-up blocks from the sound.
    for (int i = 0; i < 4; ++i) {
        Mix(kHalfFrames);
        CThread::Sleep(20);
    }
    EXPECT_TRUE(QueuedFrames(voice).empty());
}

std::vector<std::string> g_printed;

// Records the text the sync group view prints.
class PrintedText {
public:
    PrintedText() : m_saved(g_AudioDebugCanvas)
    {
        g_printed.clear();
        g_AudioDebugCanvas.print = [](int, int, uint32_t, uint32_t, const char* text) { g_printed.push_back(text); };
        g_AudioDebugCanvas.rectangle = [](int, int, int, int, uint32_t) {};
        g_AudioDebugCanvas.lineHeight = [] { return 12; };
    }
    ~PrintedText() { g_AudioDebugCanvas = m_saved; }
    PrintedText(const PrintedText&) = delete;
    PrintedText& operator=(const PrintedText&) = delete;

private:
    AudioDebugCanvas m_saved;
};

// While a group plays on its worker, the main thread adds a sound, sets a
// sound's gain and draws the group's debug view, each just after the worker
// mixed a block: the blocks follow the gain from the next frame update, the
// added sound joins at the next start, and the view names the group's sounds.
TEST_F(SyncGroups, APlayingGroupTakesSoundsGainsAndTheDebugView)
{
    const std::vector<uint8_t> ogg = OggOf(1, kRate, 8 * kHalfFrames);
    const std::vector<int16_t> whole = DecodeWhole(ogg);
    const int a = AddOgg(ogg, "a");
    const int b = AddOgg(ogg, "b");
    const int group = Audio_CreateSyncGroup(false);
    ASSERT_EQ(Audio_PlayInSyncGroup(group, a), 0);
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return Filled(group); }));

    // The worker mixes block 2 while the main thread waits, touching nothing of the group.
    Mix(kHalfFrames);
    CThread::Sleep(50);
    Audio_SoundGain(a, 0.5f, 0);
    EXPECT_EQ(Audio_PlayInSyncGroup(group, b), 1) << "a sound is added while the group plays";
    Frame();
    for (int block = 3; block < 5; ++block) {
        Mix(kHalfFrames);
        ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    }
    // Block 3 ramps from the old gain to the new, block 4 is at the new gain throughout.
    const std::vector<int16_t> atHalf = BlockSamples(GroupSource(group)->m_pQueueLast);
    ASSERT_EQ(atHalf.size(), size_t(kHalfFrames));
    for (size_t i = 0; i < atHalf.size(); ++i) {
        const auto expected = static_cast<int16_t>(static_cast<float>(whole[4 * kHalfFrames + i]) * 0.5f);
        ASSERT_EQ(atHalf[i], expected) << "frame " << i;
    }

    {
        PrintedText printed;
        const int saved = g_OggAudio.debugSyncGroup;
        Audio_SyncGroupDebug(group);
        // Drawn over and over while the worker passes: each pass takes its snapshot meanwhile.
        Mix(kHalfFrames);
        for (int i = 0; i < 20000; ++i) OggAudioSyncDrawDebug();
        Audio_SyncGroupDebug(saved);
        ASSERT_GE(g_printed.size(), 4u);
        const std::vector<std::string> last(g_printed.end() - 4, g_printed.end());
        EXPECT_EQ(last[0], "Audio Sync Count " + std::to_string(g_OggAudio.syncGroups.Length) +
                               " Debug 0, 2 channels, 0 fails");
        const std::string channel0 = "Channel 0 : a.ogg : " + std::to_string(8 * kHalfFrames) + " bytes 1 channels " +
                                     std::to_string(kRate) + " hz synclen " + std::to_string(8 * kHalfFrames);
        EXPECT_EQ(last[2].rfind(channel0, 0), 0u) << last[2];
        EXPECT_EQ(last[3].rfind("Channel 1 : b.ogg : ", 0), 0u) << last[3];
    }

    Audio_StopSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return PendingCommand(group) == 0; }));
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return PendingCommand(group) == 0 && Filled(group); }));
    const std::vector<int16_t> both = BlockSamples(GroupSource(group)->m_pQueueFirst);
    ASSERT_EQ(both.size(), size_t(kHalfFrames));
    for (size_t i = 0; i < both.size(); ++i) {
        const int64_t half = static_cast<int16_t>(static_cast<float>(whole[i]) * 0.5f);
        ASSERT_EQ(both[i], Saturated(half + whole[i])) << "frame " << i;
    }
}

// Sources come back from the free list as new: a group made after the pool
// shrank does not loop its first block for ever, and a voice on the source
// of a destroyed group is panned and attenuated like any other.
TEST_F(SyncGroups, SourcesOfAShrunkPoolOrAGoneGroupStartAsNew)
{
    const int tone = m_audio->AddSound(Sine(48000));
    const int silence = m_audio->AddSound(std::vector<int16_t>(4800, 0));
    Audio_SetNumChannels(8);
    for (int i = 0; i < 8; ++i) {
        AudioPlaybackProperties props(tone, 1.0, true);
        props.pitch = 2.0f;
        ASSERT_NE(Audio_PlaySound(props), -1);
    }
    Audio_SetNumChannels(4);

    const int group = Audio_CreateSyncGroup(false);
    Audio_PlayInSyncGroup(group, AddOgg(OggOf(1, kRate, 8 * kHalfFrames)));
    Audio_StartSyncGroup(group);
    ASSERT_TRUE(WaitFor([&] { return Filled(group); }));
    EXPECT_EQ(Group(group)->syncPosition.load(), 2 * kHalfFrames);
    Mix(kHalfFrames);
    EXPECT_TRUE(WaitFor([&] { return Group(group)->syncPosition.load() == 3 * kHalfFrames; }))
        << "the group's first block plays once and the next one follows";
    Audio_DestroySyncGroup(group);

    Audio_SetNumChannels(8);
    for (int i = 0; i < 4; ++i) ASSERT_NE(Play(silence, 1.0, true), -1);
    AudioPlaybackProperties right(tone, false, 1.0, AudioPosition{1000.0f, 0.0f, 0.0f, 100.0f, 100000.0f, 1.0f});
    const int handle = Audio_PlaySound(right);
    ASSERT_NE(handle, -1);
    std::vector<float> out(2 * 256);
    g_mixerTimestamp = 0;
    aluMixData(&m_device, out.data(), 256);
    float left = 0.0f, rightSide = 0.0f;
    for (size_t k = 0; k < 256; ++k) {
        left += std::fabs(out[2 * k]);
        rightSide += std::fabs(out[2 * k + 1]);
    }
    EXPECT_GT(left + rightSide, 1.0f);
    EXPECT_EQ(std::min(left, rightSide), 0.0f) << "a sound far to one side is heard on that side only";
}

}  // namespace
}  // namespace voice_test
