// Play requests and voices over a pool of four sources: which voice a request
// takes, soft stops, refusals, pause and resume, and the hand-back of a play
// queue's buffers.
#include <cmath>

#include "voice_fixture.h"

namespace voice_test {
namespace {

using Voices = VoiceTest;

int PositionOf(int handle)
{
    const CNoise* voice = Audio_GetNoiseFromHandle(handle);
    return voice != nullptr ? voice->mSource : -1;
}

// With every voice playing at priority 5, a request must be more important
// than the least important voice to take it; the first of equals goes.
TEST_F(Voices, PrioritiesDecideWhichVoiceIsTaken)
{
    const int sound = m_audio->AddSound(Sine(4800));
    std::vector<int> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(Play(sound, 5.0));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(handles[i], handles[0] + i) << "handles are given in order";
        EXPECT_EQ(PositionOf(handles[i]), i);
    }
    struct Case {
        double priority;
        int position;  // -1: refused
    };
    const Case kCases[] = {{4.0, -1}, {5.0, -1}, {6.0, 0}, {6.0, 1}, {5.5, 2}, {5.0, -1}};
    int next = handles[3] + 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.priority);
        const int handle = Play(sound, c.priority);
        if (c.position < 0) {
            EXPECT_EQ(handle, -1);
            continue;
        }
        EXPECT_EQ(handle, next++);
        EXPECT_EQ(PositionOf(handle), c.position);
        EXPECT_EQ(Audio_GetNoiseFromHandle(handles[c.position]), nullptr) << "the taken voice's old handle names nothing";
    }
    EXPECT_EQ(playingsounds.Length, 4u);
}

// A voice in a soft stop has the lowest priority of all; only a voice of a
// sound that is not streamed is taken for such a request.
TEST_F(Voices, ASoftStoppedVoiceIsTakenFirst)
{
    const int sound = m_audio->AddSound(Sine(4800));
    std::vector<int> handles;
    for (int i = 0; i < 4; ++i) handles.push_back(Play(sound, 5.0));
    Audio_StopSound(handles[2]);
    EXPECT_EQ(Audio_GetNoiseFromHandle(handles[2]), nullptr) << "a stopping voice is not found by its handle";
    EXPECT_EQ(playingsounds[2]->mPriority, kStoppingPriority);
    const int taken = Play(sound, -100.0);
    EXPECT_EQ(PositionOf(taken), 2);
}

// A soft stop asked for in frame f silences the voice at once and frees it in
// the update of frame f + 2.
TEST_F(Voices, ASoftStopEndsOnTheSecondFrameAfter)
{
    const int sound = m_audio->AddSound(Sine(48000));
    const int handle = Play(sound);
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    ASSERT_NE(voice, nullptr);
    Audio_StopSound(handle);
    EXPECT_EQ(TargetGain(voice), 0.0f);
    struct Frame {
        bool active;
        int stopping;
        ALint state;
    };
    const Frame kFrames[] = {{true, 2, AL_PLAYING}, {false, 0, AL_STOPPED}, {false, 0, AL_STOPPED}};
    for (const Frame& f : kFrames) {
        Audio_Tick();
        EXPECT_EQ(voice->mActive, f.active);
        EXPECT_EQ(voice->mStopping, f.stopping);
        ALint state = 0;
        alGetSourcei(Audio_SourceOf(voice), AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, f.state);
    }
}

// Each refusal says why and gives -1; a voice that cannot start gives its
// handle, which names nothing that plays.
TEST_F(Voices, RequestsThatCannotPlayGiveMinusOneAndSayWhy)
{
    const int sound = m_audio->AddSound(Sine(4800));
    const int rejected = m_audio->AddSound(Sine(10));
    g_Sounds[rejected]->alBuffer = 0;  // as a WAV image the mixer refused
    const int grouped = m_audio->AddSound(Sine(10), 48000, 1);
    g_SoundNames[grouped] = ZTStrDup("snd_grouped");
    g_AudioGroups.CreateGroups(2);
    const int released = Audio_CreateEmitter();
    Audio_ReleaseEmitter(released);

    struct Case {
        const char* name;
        AudioPlaybackProperties props;
        const char* message;
    };
    const Case kCases[] = {
        {"no such sound", AudioPlaybackProperties(77, 1.0, false), "Error: No sound found for asset index 77\n"},
        {"unloaded group", AudioPlaybackProperties(grouped, 1.0, false),
         "Error: Audio group for snd_grouped (1) is not loaded\n"},
        {"negative emitter", AudioPlaybackProperties(-1, sound, false, 1.0), "Error: No emitter found for index -1\n"},
        {"emitter past the table", AudioPlaybackProperties(8, sound, false, 1.0),
         "Error: No emitter found for index 8\n"},
        {"released emitter", AudioPlaybackProperties(released, sound, false, 1.0),
         "Error: Emitter 0 is inactive\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleCopy console;
        AudioPlaybackProperties props = c.props;
        EXPECT_TRUE(props.Invalid());
        EXPECT_EQ(Audio_PlaySound(props), -1);
        EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
        EXPECT_EQ(props.listenerMask, 1u);
    }

    const int before = Play(sound);
    EXPECT_EQ(Play(rejected), before + 1);
    EXPECT_FALSE(Audio_SoundIsPlaying(before + 1));
    EXPECT_EQ(Play(sound), before + 2) << "the failed start used up a handle";
    g_fNoAudio = true;
    AudioPlaybackProperties off(sound);
    EXPECT_TRUE(off.Invalid());
    g_fNoAudio = false;
}

// A play request's gain below 0, or no number at all, plays silent as a gain
// set later would; it neither keeps the gain of the source's last sound nor
// makes the mixer refuse every frame's gain.
TEST_F(Voices, APlayGainBelowZeroOrNotANumberIsSilence)
{
    const int sound = m_audio->AddSound(Sine(48000));
    for (float gain : {-1.0f, std::nanf(""), -INFINITY}) {
        SCOPED_TRACE(gain);
        AudioPlaybackProperties loud(sound, 1.0, false);
        loud.gain = 0.9f;
        CNoise* voice = Audio_GetNoiseFromHandle(Audio_PlaySound(loud));
        ASSERT_NE(voice, nullptr);
        Audio_StopSoundNoise(voice, true);
        ASSERT_EQ(TargetGain(voice), 0.9f) << "the source keeps the gain of its last sound";

        AudioPlaybackProperties props(sound, 1.0, false);
        props.gain = gain;
        ConsoleCopy console;
        const int handle = Audio_PlaySound(props);
        ASSERT_EQ(Audio_GetNoiseFromHandle(handle), voice) << "the same voice is taken again";
        EXPECT_EQ(TargetGain(handle), 0.0f);
        EXPECT_EQ(Audio_GetSoundGain(handle), 0.0f);
        Audio_Tick();
        Audio_Tick();
        EXPECT_EQ(TargetGain(handle), 0.0f);
        EXPECT_EQ(console.Text().find("OpenAL error"), std::string::npos) << console.Text();
        Audio_StopSoundNoise(voice, true);
    }
}

TEST_F(Voices, PauseResumeAndStopBySoundOrHandle)
{
    const int a = m_audio->AddSound(Sine(4800));
    const int b = m_audio->AddSound(Sine(4800));
    const int a1 = Play(a), a2 = Play(a), b1 = Play(b);
    auto states = [&] {
        return std::vector<ALint>{test_support::AudioOn::SourceState(a1), test_support::AudioOn::SourceState(a2),
                                  test_support::AudioOn::SourceState(b1)};
    };
    struct Step {
        const char* name;
        void (*act)(int a, int b, int a1);
        std::vector<ALint> states;
    };
    const Step kSteps[] = {
        {"pause a sound", [](int a, int, int) { Audio_PauseSound(a); }, {AL_PAUSED, AL_PAUSED, AL_PLAYING}},
        {"resume a voice", [](int, int, int a1) { Audio_ResumeSound(a1); }, {AL_PLAYING, AL_PAUSED, AL_PLAYING}},
        {"pause all", [](int, int, int) { Audio_PauseAll(); }, {AL_PAUSED, AL_PAUSED, AL_PAUSED}},
        {"resume all", [](int, int, int) { Audio_ResumeAll(); }, {AL_PLAYING, AL_PLAYING, AL_PLAYING}},
        {"stop a sound", [](int a, int, int) { Audio_StopSound(a); }, {0, 0, AL_PLAYING}},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        s.act(a, b, a1);
        EXPECT_EQ(states(), s.states);
    }
    EXPECT_TRUE(Audio_SoundIsPlaying(b));
    EXPECT_FALSE(Audio_SoundIsPlaying(a)) << "voices in a stop do not count";
    Audio_StopAll(true);
    EXPECT_FALSE(Audio_SoundIsPlaying(b));
    EXPECT_TRUE(Audio_AllGroupSoundsStopped(0));
}

// Stopping a queue's voice hands back every buffer still queued, one event
// each, with "queue_shutdown" 1; the buffer sounds go with them.
TEST_F(Voices, AQueueHandsBackItsBuffersWhenItsVoiceStops)
{
    const std::vector<int16_t> samples = Sine(480);
    auto* queue = new cAudio_Sound();
    queue->isQueue = true;
    g_PlayQueues.setLength(1);
    g_PlayQueues[0] = queue;
    g_BufferSounds.setLength(2);
    const int bufferIds[] = {7, 9};
    ALuint buffers[2] = {};
    for (int i = 0; i < 2; ++i) {
        auto* sound = new cAudio_Sound();
        alGenBuffers(1, &buffers[i]);
        alBufferData(buffers[i], AL_FORMAT_MONO16, samples.data(), ALsizei(samples.size() * 2), 48000);
        sound->alBuffer = ALint(buffers[i]);
        sound->sourceBufferIndex = bufferIds[i];
        g_BufferSounds[i] = sound;
    }
    AudioPlaybackProperties props(PLAY_QUEUE_BASE, 10.0, false);
    const int handle = Audio_PlaySound(props);
    CNoise* voice = Audio_GetNoiseFromHandle(handle);
    ASSERT_NE(voice, nullptr);
    alSourceQueueBuffers(Audio_SourceOf(voice), 2, buffers);

    Audio_Tick();
    EXPECT_TRUE(TakeQueuedEvents({}).empty()) << "nothing is processed while the queue plays";
    Audio_StopSoundNoise(voice, true);
    const std::vector<QueuedEvent> events = TakeQueuedEvents({"queue_id", "buffer_id", "queue_shutdown"});
    ASSERT_EQ(events.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].kind, 74);
        EXPECT_EQ(events[i].values.at("queue_id"), "200000");
        EXPECT_EQ(events[i].values.at("buffer_id"), std::to_string(bufferIds[i]));
        EXPECT_EQ(events[i].values.at("queue_shutdown"), "1");
        EXPECT_EQ(g_BufferSounds[i], nullptr) << "the used buffer sound is freed";
    }
    EXPECT_EQ(Audio_GetSoundSourceToPlay(PLAY_QUEUE_BASE, 10.0f), voice) << "a queue keeps its voice while it is idle";
}

}  // namespace
}  // namespace voice_test
