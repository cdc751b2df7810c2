// The audio system's start-up, pool changes and shut-down; and a writer-made
// game whose compiled event plays a sound through the program's own start-up,
// heard in the host's output file.
#include <cstdint>
#include <fstream>

#include "Files/Code/Code_LLVM.h"
#include "Files/Run/Run_Global.h"
#include "host/host_gl.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"
#include "Platform/Thread.h"
#include "mixing_fixture.h"
#include "support/own_process.h"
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
        {5, 6, false},  {6, 8, true},    {8, 8, false}, {-4, 4, true},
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

ZTHVLFuncs g_compiled[] = {
    {"hvl_Object_obj_player_Create_0",
     reinterpret_cast<PFUNC_ZTScript>(reinterpret_cast<void (*)()>(&PlaySoundEvent)), nullptr},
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
        w.header.windowWidth = 32;
        w.header.windowHeight = 32;
        gamedata::Object player;
        player.name = "obj_player";
        player.events = {gamedata::Event{0, 0, 0}};
        w.objects = {player};
        w.code = {gamedata::CodeEntry{"hvl_Object_obj_player_Create_0"}};
        gamedata::Room room;
        room.name = "rm_main";
        room.width = room.height = 32;
        room.speed = 60;
        gamedata::RoomInstance instance;
        instance.id = 100001;
        room.instances = {instance};
        gamedata::Layer layer;
        layer.name = "Instances";
        layer.id = 1;
        layer.instances = {100001};
        room.layers = {layer};
        w.rooms = {room};
        w.sounds = {SoundRecord("snd_tone", 0, 0, 0, kSoundVolume)};
        w.audio = {WavOf(tone)};
        ASSERT_TRUE(gamedata::WriteBytes(folder / "game.ios", AudioGame(w).Build()));
    }
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", raw);
    ZTFree(g_pGameName);
    g_pGameName = ZTStrDup((folder / "game.ios").c_str());
    g_RunTest = true;
    ZTApplication app;
    app.loadMainNib();
    app.delegate->applicationDidFinishLaunching();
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
    app.terminate();
    while (!app.terminated && ++ticks < 10000) app.runOnce();
    EXPECT_TRUE(app.terminated);
    g_RunTest = false;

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

}  // namespace
}  // namespace voice_test

// The compiled code of the playing game; the program itself links none.
void InitLLVM(SLLVMVars* vars)
{
    vars->nFunctions = int(sizeof voice_test::g_compiled / sizeof voice_test::g_compiled[0]);
    vars->pCompiledFunctions = voice_test::g_compiled;
}
