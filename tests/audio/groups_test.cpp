// Audio groups over writer-made games and group files: loading on the load
// thread with its progress and event, refusals, unloading once the group's
// voices have stopped, and group gains.
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "support/deadline.h"
#include "support/file_roots.h"
#include "voice_fixture.h"

namespace voice_test {
namespace {

class AudioGroups : public VoiceTest {
protected:
    // A game of two groups: sound 0 in group 0 (its data in the game), sounds
    // 1 to 3 in group 1 (their data in "audiogroup1.dat").
    void LoadGroupGame(bool writeGroupFile = true)
    {
        gamedata::GameDataWriter w;
        w.sounds = {SoundRecord("snd_menu", 0, 0, 0), SoundRecord("snd_a", 0, 0, 1), SoundRecord("snd_b", 0, 1, 1),
                    SoundRecord("snd_c", 0, 2, 1)};
        w.audio = {WavOf(Sine(480))};
        w.audioGroups = std::vector<std::string>{"audiogroup_default", "audiogroup_level"};
        ASSERT_TRUE(Load(w));
        if (writeGroupFile) {
            const std::vector<uint8_t> file =
                gamedata::BuildAudioGroupFile({WavOf(Sine(4800)), WavOf(Sine(9600)), WavOf(Sine(14400))});
            m_folder.Write("audiogroup1.dat", std::string(file.begin(), file.end()));
        }
        Audio_Prepare();
    }

    // Frame updates until the group has loaded (the load thread ends by itself).
    void TickUntilLoaded(int group)
    {
        for (int i = 0; i < 1000 && !g_AudioGroups.IsGroupLoaded(group); ++i) {
            Audio_Tick();
            if (!g_AudioGroups.IsGroupLoaded(group)) CThread::Sleep(1);
        }
    }

    TempFolder m_folder;
    FileRoots m_roots{m_folder.path(), m_folder.path()};
};

TEST_F(AudioGroups, ProgressCountsThePreparedSounds)
{
    g_AudioGroups.CreateGroups(2);
    CAudioGroup* group = g_AudioGroups.GetGroup(1);
    group->soundCount = 3;
    group->loadState = CAudioGroup::eLoading;
    EXPECT_EQ(group->GetLoadProgress(), 0) << "no thread object yet";
    group->loadThread = new CThread();
    group->loadThread->m_pTermMutex = new Mutex("TermMutex");
    for (int expected : {33, 66, 100}) {
        group->IncLoadCount();
        EXPECT_EQ(g_AudioGroups.GetLoadProgress(1), expected);
    }
    group->loadState = CAudioGroup::eUnloaded;
    EXPECT_EQ(g_AudioGroups.GetLoadProgress(1), 0);
    EXPECT_EQ(g_AudioGroups.GetLoadProgress(0), 100);
    EXPECT_EQ(g_AudioGroups.GetLoadProgress(5), 0);
    EXPECT_TRUE(g_AudioGroups.IsGroupLoaded(0));
    EXPECT_FALSE(g_AudioGroups.IsGroupLoaded(-1));
    EXPECT_STREQ(g_AudioGroups.GetGroupName(9), "<undefined>");
    g_AudioGroups.Finalise();
    EXPECT_TRUE(g_AudioGroups.IsGroupLoaded(0)) << "also without groups";
}

// A load reads the group's file, prepares its sounds on the load thread, and
// the frame update reports it once; its sounds play from then on.
TEST_F(AudioGroups, ALoadEndsInOneEventAndPlayableSounds)
{
    LoadGroupGame();
    EXPECT_GT(g_Sounds[0]->alBuffer, 0) << "group 0 is prepared at start-up";
    EXPECT_EQ(g_Sounds[1]->alBuffer, 0);
    EXPECT_EQ(Play(1), -1) << "refused while the group is not loaded";

    ConsoleCopy console;
    ASSERT_TRUE(g_AudioGroups.LoadGroup(1));
    EXPECT_FALSE(g_AudioGroups.LoadGroup(1)) << "already loading";
    TickUntilLoaded(1);
    ASSERT_TRUE(g_AudioGroups.IsGroupLoaded(1));
    const std::vector<QueuedEvent> events = TakeQueuedEvents({"type", "group_id"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 72);
    EXPECT_EQ(events[0].values, (std::map<std::string, std::string>{{"type", "audiogroup_load"}, {"group_id", "1"}}));
    Audio_Tick();
    EXPECT_TRUE(TakeQueuedEvents({}).empty()) << "one event per load";
    EXPECT_NE(console.Text().find("Audio group 1 -> Loading...\nAudio group 1 -> Loaded\n"), std::string::npos)
        << console.Text();
    for (int i = 1; i <= 3; ++i) EXPECT_FLOAT_EQ(Audio_SoundLength(i), 0.1f * float(i)) << i;
    EXPECT_NE(Play(2), -1);
    EXPECT_FALSE(g_AudioGroups.LoadGroup(1)) << "already loaded";
}

TEST_F(AudioGroups, LoadsThatCannotStart)
{
    LoadGroupGame(false);
    struct Case {
        const char* name;
        int group;
        std::string file;  // written as audiogroup<group>.dat when not empty
        const char* message;
    };
    std::vector<uint8_t> good = gamedata::BuildAudioGroupFile({WavOf(Sine(48))});
    std::vector<uint8_t> wrongTag = good;
    wrongTag[8] = 'X';
    std::vector<uint8_t> longChunk = good;
    longChunk[13] = 0x7F;
    std::vector<uint8_t> emptyChunk = good;
    for (int i = 12; i < 16; ++i) emptyChunk[i] = 0;
    std::vector<uint8_t> badEntry = good;
    badEntry[16 + 4] = 0xF0;  // the first entry's offset points past the file
    const Case kCases[] = {
        {"group 0", 0, "", nullptr},
        {"no such group", 7, "", nullptr},
        {"no file", 1, "", "Failed to load audiogroup1.dat\n"},
        {"wrong tag", 1, std::string(wrongTag.begin(), wrongTag.end()), "Format error loading audiogroup1.dat\n"},
        {"chunk past the file", 1, std::string(longChunk.begin(), longChunk.end()),
         "Format error loading audiogroup1.dat\n"},
        {"empty chunk", 1, std::string(emptyChunk.begin(), emptyChunk.end()), "Format error loading audiogroup1.dat\n"},
        {"entry past the file", 1, std::string(badEntry.begin(), badEntry.end()),
         "Format error loading audiogroup1.dat\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::remove((m_folder / "audiogroup1.dat").c_str());
        if (!c.file.empty()) m_folder.Write("audiogroup1.dat", c.file);
        ConsoleCopy console;
        EXPECT_FALSE(g_AudioGroups.LoadGroup(c.group));
        if (c.message != nullptr) {
            EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
        }
        EXPECT_FALSE(g_AudioGroups.IsGroupLoaded(1));
    }
}

// An unload waits for the group's voices: their soft stops end on the second
// frame, and the group is unloaded by the frame after.
TEST_F(AudioGroups, AnUnloadWaitsForTheGroupsVoices)
{
    LoadGroupGame();
    ASSERT_TRUE(g_AudioGroups.LoadGroup(1));
    TickUntilLoaded(1);
    TakeQueuedEvents({});
    const int handle = Play(1);
    const int other = Play(0);
    ASSERT_NE(handle, -1);

    Audio_SetGainGroup(1, 0.5f, 1000);
    g_now += 500000;
    Audio_Tick();
    EXPECT_FLOAT_EQ(Audio_GetGainGroup(1), 0.75f);
    EXPECT_EQ(Audio_GetGainGroup(9), 1.0f);
    EXPECT_FLOAT_EQ(TargetGain(handle), 0.75f) << "the group's gain reaches its voices";

    ASSERT_TRUE(g_AudioGroups.UnloadGroup(1));
    EXPECT_FALSE(g_AudioGroups.UnloadGroup(1));
    struct Frame {
        bool stopped;
        CAudioGroup::eLoadState state;
    };
    const Frame kFrames[] = {{false, CAudioGroup::eUnloading}, {true, CAudioGroup::eUnloading},
                             {true, CAudioGroup::eUnloaded}};
    for (const Frame& f : kFrames) {
        Audio_Tick();
        EXPECT_EQ(Audio_AllGroupSoundsStopped(1), f.stopped);
        EXPECT_EQ(g_AudioGroups.GetGroup(1)->loadState, f.state);
    }
    EXPECT_EQ(g_Sounds[1]->alBuffer, -1) << "its buffers are freed";
    EXPECT_NE(Audio_GetNoiseFromHandle(other), nullptr) << "other groups play on";
    EXPECT_TRUE(g_AudioGroups.LoadGroup(1)) << "and it loads again";
    TickUntilLoaded(1);
    EXPECT_GT(g_Sounds[1]->alBuffer, 0);
}

// A group unloaded takes with it what its sounds held of its file: an Ogg
// sound kept in memory reads nothing of the freed file for its length or a
// new start, and loads whole again.
TEST_F(AudioGroups, AnUnloadedGroupsOggSoundsHoldNothingOfItsFile)
{
    constexpr int kFrames = 22050;
    gamedata::GameDataWriter w;
    w.sounds = {SoundRecord("snd_menu", 0, 0, 0), SoundRecord("snd_theme", 102, 0, 1)};
    w.audio = {WavOf(Sine(480))};
    w.audioGroups = std::vector<std::string>{"audiogroup_default", "audiogroup_music"};
    ASSERT_TRUE(Load(w));
    const std::vector<uint8_t> file = gamedata::BuildAudioGroupFile({OggOf(1, 22050, kFrames)});
    m_folder.Write("audiogroup1.dat", std::string(file.begin(), file.end()));
    Audio_Prepare();
    cAudio_Sound* theme = g_Sounds[1];

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(g_AudioGroups.LoadGroup(1));
        TickUntilLoaded(1);
        ASSERT_TRUE(g_AudioGroups.IsGroupLoaded(1));
        ASSERT_NE(theme->compressedData, nullptr);
        EXPECT_FLOAT_EQ(Audio_SoundLength(1), 1.0f);
        ASSERT_TRUE(g_AudioGroups.UnloadGroup(1));
        Audio_Tick();
        ASSERT_EQ(g_AudioGroups.GetGroup(1)->loadState, CAudioGroup::eUnloaded);
        EXPECT_EQ(theme->compressedData, nullptr);
        EXPECT_EQ(theme->compressedLength, 0u);
        EXPECT_EQ(Audio_SoundLength(1), -1.0f) << "no length is read from a freed file";
        Audio_SetTrackPos(1, 0.5f);
        EXPECT_EQ(theme->offset, 0.0f);
    }
}

// While a group loads on its thread, the main thread's queries of its sounds
// read nothing the thread writes; once loaded they answer from the data.
TEST_F(AudioGroups, QueriesDuringALoadWaitForIt)
{
    LoadGroupGame();
    ASSERT_TRUE(g_AudioGroups.LoadGroup(1));
    bool readNothing = true;
    test_support::TurnUntil([&] { return !readNothing || g_AudioGroups.IsGroupLoaded(1); },
                            [&] {
                                for (int i = 1; i <= 3 && readNothing; ++i) {
                                    const float length = Audio_SoundLength(i);
                                    EXPECT_EQ(length, -1.0f) << "sound " << i << " while loading";
                                    readNothing = length == -1.0f;
                                }
                                Audio_Tick();
                                CThread::Sleep(1);
                            });
    ASSERT_TRUE(readNothing);
    ASSERT_TRUE(g_AudioGroups.IsGroupLoaded(1)) << "waited for the group's load";
    for (int i = 1; i <= 3; ++i) EXPECT_FLOAT_EQ(Audio_SoundLength(i), 0.1f * float(i)) << i;
}

}  // namespace
}  // namespace voice_test
