// The audio system's start-up, pool changes and shut-down; and a writer-made
// game whose compiled event plays a sound through the program's own start-up,
// heard in the host's output file.
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <span>

#include "Files/Code/Code_LLVM.h"
#include "Files/Run/Run_Global.h"
#include "host/host_gl.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "Platform/Thread.h"
#include "mixing_fixture.h"
#include "support/one_drawer_game.h"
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
        for (int i = 0; !app.terminated && i < 10000; ++i) app.runOnce();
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
    int ticks = 0;
    bool started = false;
    while (!app.terminated && ++ticks < 5000) {
        app.runOnce();
        if (g_playedHandle > 0 && Audio_SoundIsPlaying(g_playedHandle)) started = true;
        // The test run's frame limit would end the game before the sound on a
        // fast machine: once the sound plays, the test decides when to stop.
        if (started) g_RunTest = false;
        if (started && !Audio_SoundIsPlaying(0)) break;
        CThread::Sleep(1);
    }
    EXPECT_EQ(g_playedHandle, BASE_SOUND_INDEX + 1);
    EXPECT_TRUE(started);
    // The voice ends in the mixer before the disk driver, paced like a real
    // device, has written its last blocks: run on until the file holds them.
    const auto heardValues = [&raw] {
        std::ifstream f(raw, std::ios::binary);
        size_t count = 0, first = SIZE_MAX;
        for (float v; f.read(reinterpret_cast<char*>(&v), sizeof v); ++count)
            if (first == SIZE_MAX && v != 0.0f) first = count;
        return first == SIZE_MAX ? size_t{0} : count - first;
    };
    while (started && !app.terminated && ++ticks < 10000 && heardValues() < 2 * tone.size()) {
        for (int i = 0; i < 10 && !app.terminated; ++i) app.runOnce();
        CThread::Sleep(10);
    }
    EXPECT_TRUE(program.Stop());

    std::ifstream in(raw, std::ios::binary);
    std::vector<float> out;
    for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) out.push_back(v);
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
    int ticks = 0;
    while (!app.terminated && ++ticks < 20000 && g_story.stage < 8) {
        app.runOnce();
        // Once the story runs, the test decides when the game ends.
        if (g_story.stage > 0) g_RunTest = false;
        CThread::Sleep(1);
    }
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

}  // namespace
}  // namespace voice_test

// The compiled code of the playing game; the program itself links none.
void InitLLVM(SLLVMVars* vars)
{
    vars->nFunctions = static_cast<int>(voice_test::g_compiled.size());
    vars->pCompiledFunctions = voice_test::g_compiled.data();
}
