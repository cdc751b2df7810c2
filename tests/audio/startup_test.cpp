// The audio system's start-up, pool changes and shut-down; and a writer-made
// game whose compiled event plays a sound through the program's own start-up,
// heard in the host's output file.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <span>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/AudioOggSync.h"
#include "host/host_gl.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "Platform/Thread.h"
#include "mixing_fixture.h"
#include "support/one_drawer_game.h"
#include "support/builtin_call.h"
#include "support/deadline.h"
#include "support/own_process.h"
#include "support/raw_samples.h"
#include "stream_fixture.h"
#include "voice_fixture.h"

namespace voice_test {
namespace {

using AudioStartUp = VoiceTest;

// 3 or more is taken as it is, less as 2; then count % 4 is added.
TEST_F(AudioStartUp, ChannelCountsRebuildThePool)
{
    const int sound = m_audio->AddSound(Sine(4800));
    const int handle = Play(sound);
    struct Case {
        int asked;
        int sources;
        bool printed;
    };
    const Case kCases[] = {
        {32, 32, true}, {32, 32, false}, {7, 10, true}, {1, 4, true}, {3, 6, true},
        {5, 6, false},  {6, 8, true},    {8, 8, false},
        // Counts past the cap take the cap; none may wrap on the way.
        {kMaxAudioChannels - 1, kMaxAudioChannels, true}, {INT_MAX, kMaxAudioChannels, false},
        {100000000, kMaxAudioChannels, false}, {INT_MIN, 4, true}, {-4, 4, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.asked);
        ConsoleCopy console;
        Audio_SetNumChannels(c.asked);
        EXPECT_EQ(g_NumSources, c.sources);
        EXPECT_EQ(g_MaxNumPlayingSounds, c.sources);
        const std::string line = "Audio setting channel count to " + std::to_string(c.sources) + "\n";
        EXPECT_EQ(console.Text().find(line) != std::string::npos, c.printed) << console.Text();
    }
    EXPECT_EQ(Audio_GetNoiseFromHandle(handle), nullptr) << "old handles name nothing";
    EXPECT_EQ(playingsounds.Length, 0u);
    for (int i = 0; i < 4; ++i) EXPECT_NE(Play(sound), -1);
    EXPECT_EQ(Play(sound), -1) << "four voices at most";
}

TEST_F(AudioStartUp, WithAudioOffNothingIsMadeAndNothingMoves)
{
    m_audio.reset();
    g_fNoAudio = true;
    g_UseNewAudio = true;
    Audio_Init();
    EXPECT_FALSE(g_UseNewAudio);
    EXPECT_EQ(g_pAudioMixer, nullptr);
    EXPECT_EQ(g_pAudioListener, nullptr);
    EXPECT_EQ(g_pAudioSources, nullptr);
    EXPECT_EQ(Audio_CreateEmitter(), -1);
    AudioPlaybackProperties props(0);
    EXPECT_EQ(Audio_PlaySound(props), -1);
    Audio_Tick();
    Audio_StopAll(true);
    Audio_Quit();
    EXPECT_EQ(Audio_Model(), 0);
    g_fNoAudio = false;
}

// The program's own start-up: one device, 128 sources, 128 voices; the
// first handle is 400001.
TEST(AudioProgramStartUp, InitMakesTheListenerAndAPoolOf128)
{
    if (!test_support::InOwnProcess()) return;
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    test_support::AudioOn sounds(4);  // for its sound helper; its pool is rebuilt below
    Audio_Quit();
    g_UseNewAudio = true;
    Audio_Init();
    ASSERT_NE(alcGetCurrentContext(), nullptr);
    EXPECT_EQ(g_NumSources, 128);
    EXPECT_EQ(g_MaxNumPlayingSounds, 128);
    ASSERT_NE(g_pAudioListener, nullptr);
    EXPECT_EQ(std::vector<float>(g_pAudioListener->mOrientation, g_pAudioListener->mOrientation + 6),
              (std::vector<float>{0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(Audio_Model(), 1);
    EXPECT_STREQ(Audio_GetDeviceName(), "ZTOpenAL Device");
    EXPECT_EQ(Audio_GetEngineOutputChannels(), 2);
    const int sound = sounds.AddSound(Sine(480000));
    std::vector<int> handles;
    for (int i = 0; i < 128; ++i) handles.push_back(Play(sound, 1.0, true));
    EXPECT_EQ(handles.front(), BASE_SOUND_INDEX + 1);
    EXPECT_EQ(handles.back(), BASE_SOUND_INDEX + 128);
    EXPECT_EQ(Play(sound, 1.0), -1);
    Audio_Suspend();
    const float before = Audio_GetSoundGain(handles[0]);
    Audio_SoundGain(handles[0], 0.0f, 10);
    Audio_Tick();
    EXPECT_EQ(g_audioTimestamp.load(), 0) << "a suspended update does nothing";
    Audio_Unsuspend();
    EXPECT_EQ(before, 1.0f);
}

int g_playedHandle = 0;
constexpr float kVoiceGain = 0.5f, kSoundVolume = 0.8f;

// The compiled form of an object's create event that plays sound 0 once.
void PlaySoundEvent(CInstance*, CInstance*)
{
    AudioPlaybackProperties props(0, 10.0, false);
    props.gain = kVoiceGain;
    g_playedHandle = Audio_PlaySound(props);
}

// The sounds of the mixing game: an emitter's loop and the sound that takes
// its voice (Ogg in memory, group 0), a silent loop for the other voices, and
// a sound of group 1 played before the group is unloaded and after it is
// loaded again.
enum MixingSound { kEmitterLoop, kTaker, kQuiet, kGroupSound };

// The compiled events of the mixing game's object: its create event fills a
// pool of four voices, its step event plays the story out one request at a
// time and says how far it got.
struct MixingStory {
    int stage = 0;
    int steps = 0;
    int taker = -1;
    int groupSound = -1;
    float lengthAfterUnload = 0.0f;
};
MixingStory g_story;

void MixingCreateEvent(CInstance*, CInstance*)
{
    Audio_SetNumChannels(4);
    const int emitter = Audio_CreateEmitter();
    Audio_SetEmitterPosition(emitter, 1000.0, 0.0, 0.0);
    AudioPlaybackProperties far(emitter, kEmitterLoop, true, 1.0);
    Audio_PlaySound(far);
    for (int i = 0; i < 3; ++i) Play(kQuiet, 5.0, true);
    g_story.stage = 1;
}

void MixingStepEvent(CInstance*, CInstance*)
{
    MixingStory& s = g_story;
    ++s.steps;
    switch (s.stage) {
    case 1:
        // The emitter's loop has been streaming for a while: a more important sound takes its voice.
        if (s.steps == 10) {
            s.taker = Play(kTaker, 10.0);
            s.stage = 2;
        }
        break;
    case 2:
        if (!Audio_SoundIsPlaying(s.taker) && g_AudioGroups.LoadGroup(1)) s.stage = 3;
        break;
    case 3:
    case 6:
        if (g_AudioGroups.IsGroupLoaded(1)) {
            s.groupSound = Play(kGroupSound, 10.0);
            ++s.stage;
        }
        break;
    case 4:
        if (!Audio_SoundIsPlaying(s.groupSound) && g_AudioGroups.UnloadGroup(1)) s.stage = 5;
        break;
    case 5:
        if (g_AudioGroups.GetGroup(1)->loadState == CAudioGroup::eUnloaded) {
            s.lengthAfterUnload = Audio_SoundLength(kGroupSound);
            if (g_AudioGroups.LoadGroup(1)) s.stage = 6;
        }
        break;
    case 7:
        if (!Audio_SoundIsPlaying(s.groupSound)) s.stage = 8;
        break;
    default: break;
    }
}

// The fading game: one looping voice of a constant sound on an emitter at
// the listener, and every layer of its gain changed in turn, one stage every
// kStageFrames frames; the ramps take kRampMs. The product of the layers
// after each stage is kFadeLevels.
constexpr int kStageFrames = 20, kRampMs = 200;
constexpr float kFadeLevels[] = {1, 0.5f, 0.25f, 0.125f, 0.25f, 0.5f, 0.25f, 0.125f, 0.25f, 0.125f, 0};
// The stages that ramp (the level reached at each), the others change at once.
constexpr int kRampedStages[] = {1, 4, 6, 9, 10};
struct FadingStory {
    int steps = 0;
    int emitter = -1;
    int handle = -1;
    bool playingAtEnd = false;
};
FadingStory g_fading;

ZTRValue Real(double value)
{
    ZTRValue v;
    v.kind = VALUE_REAL;
    v.val = value;
    return v;
}

void FadingCreateEvent(CInstance*, CInstance*)
{
    g_fading.emitter = static_cast<int>(test_support::CallBuiltin("audio_emitter_create").val);
    g_fading.handle = static_cast<int>(
        test_support::CallBuiltin("audio_play_sound_on", {Real(g_fading.emitter), Real(0), Real(1), Real(1)}).val);
}

void FadingStepEvent(CInstance*, CInstance*)
{
    using test_support::CallBuiltin;
    FadingStory& s = g_fading;
    if (++s.steps % kStageFrames != 0) return;
    const double emitter = s.emitter, sound = 0, ramp = kRampMs;
    switch (s.steps / kStageFrames) {
    case 1: CallBuiltin("audio_sound_gain", {Real(sound), Real(0.5), Real(ramp)}); break;
    case 2: CallBuiltin("audio_emitter_gain", {Real(emitter), Real(0.5)}); break;
    case 3: CallBuiltin("audio_master_gain", {Real(0.5)}); break;
    case 4: CallBuiltin("audio_sound_gain", {Real(sound), Real(1), Real(ramp)}); break;
    case 5: CallBuiltin("audio_set_master_gain", {Real(0), Real(1)}); break;
    case 6: CallBuiltin("audio_group_set_gain", {Real(0), Real(0.5), Real(ramp)}); break;
    case 7: g_pAudioMixer->GetMainBus()->SetGain(0.5f); break;
    case 8: CallBuiltin("audio_emitter_gain", {Real(emitter), Real(1)}); break;
    case 9: CallBuiltin("audio_sound_gain", {Real(s.handle), Real(0.5), Real(ramp)}); break;
    case 10: CallBuiltin("audio_sound_gain", {Real(sound), Real(0), Real(ramp)}); break;
    case 12: s.playingAtEnd = Audio_SoundIsPlaying(s.handle); break;
    default: break;
    }
}

// The silencing game: a voice of every kind of sound at once (a WAV image
// played with a gain, Ogg bytes in memory played at a position, a streamed
// file on an emitter, Ogg bytes decoded when prepared, a buffer sound, a play
// queue, a sync group's sound, and a WAV of a group loaded from its file once
// the load ends), each sound faded to 0 by its id in turn (the first from the
// create event, then one every kSilenceStage frames), and at kMarkerStep a
// marker sound.
enum SilencedSound { kPlayedWithGain, kOggAtPosition, kStreamedOnEmitter, kDecoded, kOfGroup, kInSyncGroup, kMarker };
constexpr int kSilenceStage = 15, kMarkerStep = 10 * kSilenceStage, kSilenceLastStep = kMarkerStep + 45;
struct SilencingStory {
    int steps = 0;
    std::vector<int> fadeOrder, handles;
    int syncGroup = -1;
    int groupHandle = -1;
    int faded = 0;
    int playingAtMarker = 0;
};
SilencingStory g_silencing;

void SilencingCreateEvent(CInstance*, CInstance*)
{
    using test_support::CallBuiltin;
    SilencingStory& s = g_silencing;
    auto play = [&s](const char* function, int sound, std::vector<ZTRValue> args) {
        s.fadeOrder.push_back(sound);
        s.handles.push_back(static_cast<int>(CallBuiltin(function, std::move(args)).val));
    };
    CallBuiltin("audio_group_load", {Real(1)});
    play("audio_play_sound", kPlayedWithGain, {Real(kPlayedWithGain), Real(1), Real(1), Real(0.5)});
    CallBuiltin("audio_sound_gain", {Real(kPlayedWithGain), Real(0), Real(kRampMs)});
    play("audio_play_sound_at", kOggAtPosition,
         {Real(kOggAtPosition), Real(100), Real(0), Real(0), Real(100), Real(300), Real(1), Real(1), Real(1)});
    const double emitter = CallBuiltin("audio_emitter_create").val;
    play("audio_play_sound_on", kStreamedOnEmitter, {Real(emitter), Real(kStreamedOnEmitter), Real(1), Real(1)});
    play("audio_play_sound", kDecoded, {Real(kDecoded), Real(1), Real(1)});
    // A second of a constant in a script buffer, played as a buffer sound and, eight times over, through a queue.
    const int buffer = CreateBuffer(96000, eBuffer_Format_Fixed, 1);
    auto* samples = reinterpret_cast<int16_t*>(GetIBuffer(buffer)->m_pData);
    std::fill(samples, samples + 48000, int16_t{8192});
    const ZTRValue pcm = Real(eBuffer_S16), rate = Real(48000), mono = Real(0);
    const int bufferSound = static_cast<int>(
        CallBuiltin("audio_create_buffer_sound", {Real(buffer), pcm, rate, Real(0), Real(96000), mono}).val);
    play("audio_play_sound", bufferSound, {Real(bufferSound), Real(1), Real(1)});
    const int queue = static_cast<int>(CallBuiltin("audio_create_play_queue", {pcm, rate, mono}).val);
    for (int i = 0; i < 8; ++i) CallBuiltin("audio_queue_sound", {Real(queue), Real(buffer), Real(0), Real(96000)});
    play("audio_play_sound", queue, {Real(queue), Real(1), Real(0)});
    s.syncGroup = static_cast<int>(CallBuiltin("audio_create_sync_group", {Real(1)}).val);
    CallBuiltin("audio_play_in_sync_group", {Real(s.syncGroup), Real(kInSyncGroup)});
    CallBuiltin("audio_start_sync_group", {Real(s.syncGroup)});
    s.fadeOrder.push_back(kInSyncGroup);
}

void SilencingStepEvent(CInstance*, CInstance*)
{
    using test_support::CallBuiltin;
    SilencingStory& s = g_silencing;
    ++s.steps;
    if (s.groupHandle < 0 && CallBuiltin("audio_group_is_loaded", {Real(1)}).val > 0) {
        s.groupHandle = static_cast<int>(CallBuiltin("audio_play_sound", {Real(kOfGroup), Real(1), Real(1)}).val);
        s.handles.push_back(s.groupHandle);
        s.fadeOrder.push_back(kOfGroup);
    }
    const size_t stage = static_cast<size_t>(s.steps / kSilenceStage);
    if (s.steps % kSilenceStage == 0 && stage < s.fadeOrder.size() && s.steps < kMarkerStep) {
        CallBuiltin("audio_sound_gain", {Real(s.fadeOrder[stage]), Real(0), Real(kRampMs)});
        ++s.faded;
    }
    if (s.steps == kMarkerStep) {
        for (const int handle : s.handles) s.playingAtMarker += Audio_SoundIsPlaying(handle) ? 1 : 0;
        s.playingAtMarker += Audio_SyncGroupIsPlaying(s.syncGroup) ? 1 : 0;
        CallBuiltin("audio_play_sound", {Real(kMarker), Real(1), Real(0)});
    }
}

// The play game: a WAV image the mixer refuses and a streamed sound whose
// file is missing are played through each play function before a tone.
enum PlaySound { kRefused, kMissingStream, kHeardTone };
std::vector<int> g_playResults;

void PlayingCreateEvent(CInstance*, CInstance*)
{
    using test_support::CallBuiltin;
    std::vector<int>& r = g_playResults;
    auto play = [&r](const char* name, std::vector<ZTRValue> args) {
        r.push_back(static_cast<int>(CallBuiltin(name, std::move(args)).val));
    };
    const double emitter = CallBuiltin("audio_emitter_create").val;
    for (const double sound : {double(kRefused), double(kMissingStream)}) {
        play("audio_play_sound", {Real(sound), Real(1), Real(0)});
        play("audio_play_sound_on", {Real(emitter), Real(sound), Real(0), Real(1)});
        play("audio_play_sound_at",
             {Real(sound), Real(0), Real(0), Real(0), Real(100), Real(300), Real(1), Real(0), Real(1)});
    }
    const std::vector<int> failed = r;
    play("audio_play_sound", {Real(kHeardTone), Real(1), Real(0)});
    // The tone took the source of the voices that never started.
    for (const int handle : failed) CallBuiltin("audio_stop_sound", {Real(handle)});
}

template <typename Event>
PFUNC_ZTScript Compiled(Event event)
{
    return reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(event));
}

// Each game's compiled code, in the order of its code entries; the test
// names the table of the game it starts.
ZTHVLFuncs g_playerCode[] = {
    {"hvl_Object_obj_player_Create_0", Compiled(&PlaySoundEvent), nullptr},
};
ZTHVLFuncs g_mixerCode[] = {
    {"hvl_Object_obj_mixer_Create_0", Compiled(&MixingCreateEvent), nullptr},
    {"hvl_Object_obj_mixer_Step_0", Compiled(&MixingStepEvent), nullptr},
};
ZTHVLFuncs g_faderCode[] = {
    {"hvl_Object_obj_fader_Create_0", Compiled(&FadingCreateEvent), nullptr},
    {"hvl_Object_obj_fader_Step_0", Compiled(&FadingStepEvent), nullptr},
};
ZTHVLFuncs g_silencingCode[] = {
    {"hvl_Object_obj_silencer_Create_0", Compiled(&SilencingCreateEvent), nullptr},
    {"hvl_Object_obj_silencer_Step_0", Compiled(&SilencingStepEvent), nullptr},
};
ZTHVLFuncs g_failedPlayCode[] = {
    {"hvl_Object_obj_failed_Create_0", Compiled(&PlayingCreateEvent), nullptr},
};
std::span<ZTHVLFuncs> g_compiled = g_playerCode;

// A room of one instance of an object with the given events and code
// entries, stepping at 60 frames a second.
void OneObjectGame(gamedata::GameDataWriter& w, const std::string& object, std::vector<gamedata::Event> events,
                   const std::vector<std::string>& code)
{
    test_support::MakeOneDrawerGame(w, object, "rm_main", 32, 32);
    w.objects[0]->events = std::move(events);
    w.rooms[0]->speed = 60;
    for (const std::string& name : code) w.code.push_back(gamedata::CodeEntry{name});
}

// The first frame from `from` on at which both sides of the output hold the
// samples at the gain, sample for sample to the end of the sound; -1 when
// they are nowhere.
long FindHeard(const std::vector<float>& out, long from, const std::vector<int16_t>& samples, float gain)
{
    const long frames = static_cast<long>(out.size() / 2);
    const long length = static_cast<long>(samples.size());
    auto matches = [&](long at, long i) {
        const float expected = static_cast<float>(samples[static_cast<size_t>(i)]) / 32768.0f * gain;
        return std::fabs(out[2 * static_cast<size_t>(at + i)] - expected) <= 1e-5f &&
               std::fabs(out[2 * static_cast<size_t>(at + i) + 1] - expected) <= 1e-5f;
    };
    for (long at = from; at + length <= frames; ++at) {
        long i = 0;
        while (i < length && matches(at, i)) ++i;
        if (i == length) return at;
    }
    return -1;
}

// The program started on the game written in `folder`, the host's disk
// driver writing its output to `raw`; Stop ends it as a player would.
struct ProgramOnDiskDriver {
    ProgramOnDiskDriver(const TempFolder& folder, const std::string& raw)
        : driver("SDL_AUDIODRIVER", "disk"), file("SDL_DISKAUDIOFILE", raw)
    {
        ZTFree(g_pGameName);
        g_pGameName = ZTStrDup((folder / "game.ios").c_str());
        g_RunTest = true;
        app.loadMainNib();
        app.delegate->applicationDidFinishLaunching();
    }
    ProgramOnDiskDriver(const ProgramOnDiskDriver&) = delete;
    ProgramOnDiskDriver& operator=(const ProgramOnDiskDriver&) = delete;

    bool Stop()
    {
        app.terminate();
        test_support::TurnUntil([this] { return app.terminated; }, [this] { app.runOnce(); });
        g_RunTest = false;
        return app.terminated;
    }

    ScopedEnv driver, file;
    ZTApplication app;
};

// The sound comes out of the host's disk driver at the voice's gain times the
// sound's volume, centred: each side at half the power.
TEST(AudioProgram, ACompiledEventPlaysASoundHeardAtItsGain)
{
    if (!test_support::InOwnProcess()) return;
    // A second window keeps the video driver loaded for the life of the test
    // program, so that the driver's own blocks stay attributable at exit.
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";
    TempFolder folder;
    const std::string raw = folder / "out.raw";
    // No zero sample at the start: the first sample heard is the first frame.
    std::vector<int16_t> tone(9600);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0 + 0.5)));
    {
        gamedata::GameDataWriter w;
        OneObjectGame(w, "obj_player", {gamedata::Event{0, 0, 0}}, {"hvl_Object_obj_player_Create_0"});
        w.sounds = {SoundRecord("snd_tone", 0, 0, 0, kSoundVolume)};
        w.audio = {WavOf(tone)};
        ASSERT_TRUE(gamedata::WriteBytes(folder / "game.ios", AudioGame(w).Build()));
    }
    ProgramOnDiskDriver program(folder, raw);
    ZTApplication& app = program.app;
    bool started = false;
    const bool played = test_support::TurnUntil([&] { return app.terminated || (started && !Audio_SoundIsPlaying(0)); },
                                                [&] {
                                                    app.runOnce();
                                                    if (g_playedHandle > 0 && Audio_SoundIsPlaying(g_playedHandle))
                                                        started = true;
                                                    // The test run's frame limit would end the game before the
                                                    // sound on a fast machine: once the sound plays, the test
                                                    // decides when to stop.
                                                    if (started) g_RunTest = false;
                                                    CThread::Sleep(1);
                                                });
    EXPECT_TRUE(played) << "waited for the sound to start and end in the mixer";
    EXPECT_EQ(g_playedHandle, BASE_SOUND_INDEX + 1);
    EXPECT_TRUE(started);
    // The voice ends in the mixer before the disk driver, paced like a real
    // device, has written its last blocks: run on until the file holds them.
    const auto heardValues = [&raw] {
        const std::vector<float> out = ReadRaw<float>(raw);
        return static_cast<size_t>(out.end() - std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
    };
    if (started) {
        EXPECT_TRUE(test_support::TurnUntil([&] { return app.terminated || heardValues() >= 2 * tone.size(); },
                                            [&] {
                                                for (int i = 0; i < 10 && !app.terminated; ++i) app.runOnce();
                                                CThread::Sleep(10);
                                            }))
            << "waited for the disk driver to write the whole sound";
    }
    EXPECT_TRUE(program.Stop());

    const std::vector<float> out = ReadRaw<float>(raw);
    size_t first = 0;
    while (first < out.size() && out[first] == 0.0f) ++first;
    ASSERT_GE(out.size(), first + 2 * tone.size()) << "the whole sound came out";
    const float gain = kVoiceGain * kSoundVolume * 0.70710677f;
    // Past the mixer's first ramp every sample is the tone's at the gain.
    for (size_t i = 1024; i < tone.size(); ++i) {
        const float expected = static_cast<float>(tone[i]) / 32768.0f * gain;
        ASSERT_NEAR(out[first + 2 * i], expected, 1e-5f) << "frame " << i;
        ASSERT_NEAR(out[first + 2 * i + 1], expected, 1e-5f) << "frame " << i;
    }
}

// A game whose events fill a pool of four voices, one of them an emitter's
// loop far to one side, then play a more important sound that takes the
// emitter's voice, and a sound of an audio group before the group is
// unloaded and after it is loaded again: each is heard whole, centred, at its
// gain, in the host's output file.
TEST(AudioProgram, ATakenEmitterVoiceAndAReloadedGroupAreHeardAsAsked)
{
    if (!test_support::InOwnProcess()) return;
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";
    TempFolder folder;
    const std::string raw = folder / "out.raw";
    const std::vector<uint8_t> loop = OggOf(1, 48000, 48000, 0.4);
    const std::vector<uint8_t> taker = OggOf(1, 48000, 19200, 0.5);
    const std::vector<uint8_t> grouped = OggOf(1, 48000, 14400, 0.3);
    {
        gamedata::GameDataWriter w;
        OneObjectGame(w, "obj_mixer", {gamedata::Event{0, 0, 0}, gamedata::Event{3, 0, 1}},
                      {"hvl_Object_obj_mixer_Create_0", "hvl_Object_obj_mixer_Step_0"});
        w.sounds = {SoundRecord("snd_loop", 102, 0), SoundRecord("snd_taker", 102, 1), SoundRecord("snd_quiet", 0, 2),
                    SoundRecord("snd_grouped", 102, 0, 1)};
        w.audio = {loop, taker, WavOf(std::vector<int16_t>(4800, 0))};
        w.audioGroups = std::vector<std::string>{"audiogroup_default", "audiogroup_level"};
        ASSERT_TRUE(gamedata::WriteBytes(folder / "game.ios", AudioGame(w).Build()));
        ASSERT_TRUE(gamedata::WriteBytes(folder / "audiogroup1.dat", gamedata::BuildAudioGroupFile({grouped})));
    }
    g_compiled = g_mixerCode;
    ProgramOnDiskDriver program(folder, raw);
    ZTApplication& app = program.app;
    test_support::TurnUntil([&] { return app.terminated || g_story.stage >= 8; },
                            [&] {
                                app.runOnce();
                                // Once the story runs, the test decides when the game ends.
                                if (g_story.stage > 0) g_RunTest = false;
                                CThread::Sleep(1);
                            });
    EXPECT_EQ(g_story.stage, 8) << "the story ran to its end";
    EXPECT_EQ(g_story.lengthAfterUnload, -1.0f) << "an unloaded group's sound has no length";
    // The disk driver, paced like a real device, writes the last blocks after the sound ended in the mixer.
    for (int i = 0; i < 40 && !app.terminated; ++i) {
        for (int j = 0; j < 10 && !app.terminated; ++j) app.runOnce();
        CThread::Sleep(10);
    }
    EXPECT_TRUE(program.Stop());

    const std::vector<float> out = ReadRaw<float>(raw);
    constexpr float kCentred = 0.70710677f;
    const long takerAt = FindHeard(out, 0, DecodeWhole(taker), kCentred);
    ASSERT_GE(takerAt, 0) << "the sound that took the emitter's voice is heard whole and centred";
    const std::vector<int16_t> group = DecodeWhole(grouped);
    const long first = FindHeard(out, takerAt + 19200, group, kCentred);
    ASSERT_GE(first, 0) << "the group's sound before the unload";
    EXPECT_GE(FindHeard(out, first + static_cast<long>(group.size()), group, kCentred), 0)
        << "the group's sound after the group was loaded again";
}

// A level the output holds unchanged on both sides for a while: its value
// and its first and last frames.
struct Plateau {
    float value;
    long first, last;
};

// The plateaus of the output from its first sound on, each at least
// `frames` long; neighbours at one level are joined.
std::vector<Plateau> PlateausOf(const std::vector<float>& out, long frames)
{
    const long n = static_cast<long>(out.size() / 2);
    long at = 0;
    while (at < n && out[2 * at] == 0.0f) ++at;
    std::vector<Plateau> found;
    while (at < n) {
        const float value = out[2 * at];
        long end = at;
        while (end < n && std::fabs(out[2 * end] - value) <= 1e-6f && std::fabs(out[2 * end + 1] - value) <= 1e-6f)
            ++end;
        if (end - at >= frames && !found.empty() && std::fabs(found.back().value - value) <= 1e-5f)
            found.back().last = end - 1;
        else if (end - at >= frames)
            found.push_back({value, at, end - 1});
        at = end > at ? end : at + 1;
    }
    return found;
}

// Every layer of a voice's gain reaches the output frame by frame: ramps of
// the sound, of the voice and of its group, the emitter's gain, the bus's
// gain and the master gain. A sound faded to 0 by its asset index is silent
// while its voice still plays.
TEST(AudioProgram, EveryGainLayerReachesTheOutput)
{
    if (!test_support::InOwnProcess()) return;
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";
    TempFolder folder;
    const std::string raw = folder / "out.raw";
    {
        gamedata::GameDataWriter w;
        OneObjectGame(w, "obj_fader", {gamedata::Event{0, 0, 0}, gamedata::Event{3, 0, 1}},
                      {"hvl_Object_obj_fader_Create_0", "hvl_Object_obj_fader_Step_0"});
        w.sounds = {SoundRecord("snd_level", 0, 0)};
        // A constant half-scale sound: each output sample is the gain of its moment.
        w.audio = {WavOf(std::vector<int16_t>(4800, 16384))};
        w.audioGroups = std::vector<std::string>{"audiogroup_default"};
        ASSERT_TRUE(gamedata::WriteBytes(folder / "game.ios", AudioGame(w).Build()));
    }
    g_compiled = g_faderCode;
    ProgramOnDiskDriver program(folder, raw);
    ZTApplication& app = program.app;
    constexpr int kLastStep = 13 * kStageFrames;
    test_support::TurnUntil([&] { return app.terminated || g_fading.steps >= kLastStep; },
                            [&] {
                                app.runOnce();
                                if (g_fading.steps > 0) g_RunTest = false;
                                CThread::Sleep(1);
                            });
    EXPECT_EQ(g_fading.steps, kLastStep) << "the story ran to its end";
    EXPECT_EQ(g_fading.handle, BASE_SOUND_INDEX + 1);
    EXPECT_TRUE(g_fading.playingAtEnd) << "the faded voice still plays";
    EXPECT_TRUE(program.Stop());

    constexpr float kHalfCentred = 0.5f * 0.70710677f;
    std::vector<Plateau> plateaus = PlateausOf(ReadRaw<float>(raw), 2000);
    std::string seen;
    for (const Plateau& p : plateaus)
        seen += std::to_string(p.value / kHalfCentred) + " at " + std::to_string(p.first) + ", ";
    // Each stage's level in turn; a ramp held up by a slow frame may add a
    // level between two of them, never one beyond.
    size_t next = 0;
    long previousEnd = 0;
    for (size_t i = 0; i < plateaus.size() && next < std::size(kFadeLevels); ++i) {
        const float level = plateaus[i].value / kHalfCentred;
        if (std::fabs(level - kFadeLevels[next]) <= 1e-4f) {
            if (std::find(std::begin(kRampedStages), std::end(kRampedStages), int(next)) != std::end(kRampedStages)) {
                EXPECT_GE(plateaus[i].first - previousEnd, 2400) << "stage " << next << " ramps over frames: " << seen;
            }
            previousEnd = plateaus[i].last;
            ++next;
            continue;
        }
        ASSERT_GT(next, 0u) << seen;
        const float low = std::min(kFadeLevels[next - 1], kFadeLevels[next]);
        const float high = std::max(kFadeLevels[next - 1], kFadeLevels[next]);
        EXPECT_TRUE(level > low && level < high) << "stage " << next << ": " << seen;
    }
    EXPECT_EQ(next, std::size(kFadeLevels)) << "levels heard: " << seen;
}

// A ramp of a sound's gain by its id reaches every kind of voice of it: once
// every sound of the silencing game has been faded out, a marker sound is
// heard alone, at its own level, while the faded voices all still play.
TEST(AudioProgram, ASoundRampSilencesEveryKindOfVoice)
{
    if (!test_support::InOwnProcess()) return;
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";
    TempFolder folder;
    const std::string raw = folder / "out.raw";
    {
        const std::vector<uint8_t> tone = OggOf(1, 48000, 48000, 0.4);
        gamedata::GameDataWriter w;
        OneObjectGame(w, "obj_silencer", {gamedata::Event{0, 0, 0}, gamedata::Event{3, 0, 1}},
                      {"hvl_Object_obj_silencer_Create_0", "hvl_Object_obj_silencer_Step_0"});
        w.sounds = {SoundRecord("snd_gained", 0, 0),   SoundRecord("snd_placed", 102, 1),
                    SoundRecord("snd_streamed", 1, -1), SoundRecord("snd_decoded", 103, 1),
                    SoundRecord("snd_grouped", 0, 0, 1), SoundRecord("snd_synced", 102, 1),
                    SoundRecord("snd_marker", 0, 2)};
        w.audio = {WavOf(std::vector<int16_t>(48000, 16384)), tone, WavOf(std::vector<int16_t>(14400, 4096))};
        w.audioGroups = std::vector<std::string>{"audiogroup_default", "audiogroup_level"};
        ASSERT_TRUE(gamedata::WriteBytes(folder / "game.ios", AudioGame(w).Build()));
        ASSERT_TRUE(gamedata::WriteBytes(folder / "audiogroup1.dat",
                                         gamedata::BuildAudioGroupFile({WavOf(std::vector<int16_t>(48000, 12000))})));
        folder.Write("snd_streamed.ogg", std::string(tone.begin(), tone.end()));
    }
    g_compiled = g_silencingCode;
    ProgramOnDiskDriver program(folder, raw);
    ZTApplication& app = program.app;
    test_support::TurnUntil([&] { return app.terminated || g_silencing.steps >= kSilenceLastStep; },
                            [&] {
                                app.runOnce();
                                if (g_silencing.steps > 0) g_RunTest = false;
                                CThread::Sleep(1);
                            });
    EXPECT_TRUE(program.Stop());

    const SilencingStory& s = g_silencing;
    ASSERT_EQ(s.steps, kSilenceLastStep) << "the story ran to its end";
    EXPECT_GT(s.groupHandle, 0) << "the group loaded and its sound played";
    EXPECT_EQ(s.faded, 7) << "every sound but the first was faded from a step before the marker";
    EXPECT_EQ(s.playingAtMarker, 8) << "every faded voice and the sync group still play";
    // The marker alone: 14400 frames of one level, less the mixer's first ramp.
    constexpr float kMarkerLevel = 4096.0f / 32768.0f * 0.70710677f;
    std::string seen;
    bool heardAlone = false;
    for (const Plateau& p : PlateausOf(ReadRaw<float>(raw), 9600)) {
        seen += std::to_string(p.value) + " at " + std::to_string(p.first) + ", ";
        heardAlone = heardAlone || std::fabs(p.value - kMarkerLevel) <= 1e-6f;
    }
    EXPECT_TRUE(heardAlone) << "levels heard: " << seen;
}

// A voice that cannot start (its WAV image was refused, or its streamed
// file is missing) gives its handle from every play function, one handle
// after another; stopping those handles leaves the voice that took over
// their source alone, and the tone is heard whole.
TEST(AudioProgram, PlaysWhoseVoiceCannotStartGiveTheirHandles)
{
    if (!test_support::InOwnProcess()) return;
    static HostGLWindow* s_keeper = Host_GL_OpenWindow("keeper", 8, 8, false);
    if (s_keeper == nullptr) GTEST_SKIP() << "no OpenGL window on this host";
    TempFolder folder;
    const std::string raw = folder / "out.raw";
    const std::vector<int16_t> tone = Sine(4800);
    {
        gamedata::GameDataWriter w;
        OneObjectGame(w, "obj_failed", {gamedata::Event{0, 0, 0}}, {"hvl_Object_obj_failed_Create_0"});
        w.sounds = {SoundRecord("snd_refused", 0, 0), SoundRecord("snd_missing", 1, -1), SoundRecord("snd_tone", 0, 1)};
        const std::string notWave = "RIFF but no wave";
        w.audio = {std::vector<uint8_t>(notWave.begin(), notWave.end()), WavOf(tone)};
        ASSERT_TRUE(gamedata::WriteBytes(folder / "game.ios", AudioGame(w).Build()));
    }
    g_compiled = g_failedPlayCode;
    ProgramOnDiskDriver program(folder, raw);
    ZTApplication& app = program.app;
    EXPECT_TRUE(test_support::TurnUntil([&] { return app.terminated || !g_playResults.empty(); },
                                        [&] {
                                            app.runOnce();
                                            CThread::Sleep(1);
                                        }))
        << "waited for the create event's plays";
    g_RunTest = false;
    // The disk driver, paced like a device, writes the tone over its 100 ms.
    constexpr float kCentred = 0.70710677f;
    long heardAt = -1;
    EXPECT_TRUE(test_support::TurnUntil([&] { return app.terminated || heardAt >= 0; },
                                        [&] {
                                            for (int j = 0; j < 5 && !app.terminated; ++j) app.runOnce();
                                            heardAt = FindHeard(ReadRaw<float>(raw), 0, tone, kCentred);
                                        }))
        << "waited for the tone in the disk driver's output";
    EXPECT_TRUE(program.Stop());

    std::vector<int> expected;
    for (int i = 1; i <= 7; ++i) expected.push_back(BASE_SOUND_INDEX + i);
    EXPECT_EQ(g_playResults, expected);
    EXPECT_GE(heardAt, 0) << "the tone is heard whole and centred";
}

}  // namespace
}  // namespace voice_test

// The compiled code of the playing game; the program itself links none.
void InitLLVM(SLLVMVars* vars)
{
    vars->nFunctions = static_cast<int>(voice_test::g_compiled.size());
    vars->pCompiledFunctions = voice_test::g_compiled.data();
}
