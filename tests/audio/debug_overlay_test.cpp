// The audio debug views drawn onto a recording canvas: the source table with
// its queue strips, and the sync group view's empty states.
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sound/AudioOggSync.h"
#include "Files/Sound/Audio_Debug.h"
#include "audio/mixing_fixture.h"
#include "voice_fixture.h"

namespace {

struct Drawn {
    char what;  // 't' text, 'r' rectangle
    int x, y, w, h;
    uint32_t outline, colour;
    std::string text;
    bool operator==(const Drawn&) const = default;
};

std::vector<Drawn> g_drawn;

// Every glyph 10 pixels wide, lines 12 high: w3 30, w5 50, w8 80, and the
// queue strip starts at 10 + 4 * 30 + 50 + 3 * 80 = 420.
constexpr int kLine = 12;
constexpr int kStrip = 420;

const AudioDebugCanvas kRecorder = {
    [](int x, int y, uint32_t outline, uint32_t colour, const char* text) {
        g_drawn.push_back({'t', x, y, 0, 0, outline, colour, text});
    },
    [](int x, int y, int w, int h, uint32_t colour) { g_drawn.push_back({'r', x, y, w, h, 0, colour, ""}); },
    [](const char*, int count) { return 10 * count; },
    [] { return kLine; },
};

// Records what the views draw for the scope of a test.
class RecordingCanvas {
public:
    RecordingCanvas() : m_saved(g_AudioDebugCanvas)
    {
        g_AudioDebugCanvas = kRecorder;
        g_drawn.clear();
    }
    ~RecordingCanvas() { g_AudioDebugCanvas = m_saved; }

private:
    AudioDebugCanvas m_saved;
};

Drawn Text(int x, int y, uint32_t colour, const std::string& text, uint32_t outline = 0x0FF00000)
{
    return {'t', x, y, 0, 0, outline, colour, text};
}

Drawn Rect(int x, int y, int w, uint32_t colour) { return {'r', x, y, w, kLine, 0, colour, ""}; }

const std::vector<Drawn> kTitles = {Text(10, 100, 0xFFFFFFFF, "Audio Debug!"),
                                    Text(10, 100 + kLine, 0xFFFFFFFF, "Active Sources")};

}  // namespace

using AudioDebugView = MixingTest;

TEST_F(AudioDebugView, OnlyStartedSourcesGetARow)
{
    RecordingCanvas canvas;
    ZTAudioDrawDebug();
    EXPECT_EQ(g_drawn, kTitles) << "an empty context";

    ALuint idle = 0;
    alGenSources(1, &idle);
    g_drawn.clear();
    ZTAudioDrawDebug();
    EXPECT_EQ(g_drawn, kTitles) << "a source never played";

    alcMakeContextCurrent(nullptr);
    g_drawn.clear();
    ZTAudioDrawDebug();
    EXPECT_TRUE(g_drawn.empty()) << "no context";
    alcMakeContextCurrent(m_pContext);
}

// Three queued buffers, the second half played: three boxes and the marker
// 50 pixels into the second. Without a live voice the buffer shows as -1 and "none".
TEST_F(AudioDebugView, AQueueStripMarksThePlayPosition)
{
    const std::vector<int16_t> samples(100, 1000);
    ALuint buffers[3];
    for (ALuint& b : buffers) b = MakeBuffer(AL_FORMAT_MONO16, samples, 48000);
    ALuint source = 0;
    alGenSources(1, &source);
    alSourceQueueBuffers(source, 3, buffers);
    alSourcei(source, AL_NON_POSITIONAL, 1);
    alSourcePlay(source);
    MixBlock(150);
    ASSERT_EQ(Source(source)->m_pBuffer->m_name, buffers[1]);

    RecordingCanvas canvas;
    ZTAudioDrawDebug();
    const int y = 100 + 2 * kLine;
    const uint32_t white = 0xFFFFFFFF, red = 0xFFFF0000;
    const ALsource* s = Source(source);
    std::vector<Drawn> expected = kTitles;
    const std::vector<Drawn> row = {
        Text(10, y, white, std::to_string(source)),
        Text(40, y, white, "-1"),
        Text(70, y, white, std::to_string(s->m_processed)),
        Text(100, y, white, "3"),
        Text(130, y, white, std::to_string(static_cast<int>(s->m_gain * 65536.0f))),
        Text(180, y, white, "none      "),
        Text(340, y, white, "00000032"),
        Rect(kStrip, y, 100, white),
        Text(kStrip + 40, y, red, std::to_string(buffers[0]), 0),
        Rect(kStrip + 105, y, 100, white),
        Text(kStrip + 145, y, red, std::to_string(buffers[1]), 0),
        Rect(kStrip + 155, y, 1, red),
        Rect(kStrip + 210, y, 100, white),
        Text(kStrip + 250, y, red, std::to_string(buffers[2]), 0),
    };
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(g_drawn, expected);

    // A paused source is yellow, a stopped one red; both keep their rows.
    struct Case {
        void (*change)(ALuint);
        uint32_t colour;
    };
    const Case kCases[] = {{alSourcePause, 0xFF00FFFF}, {alSourceStop, 0xFF0000FF}};
    for (const Case& c : kCases) {
        c.change(source);
        g_drawn.clear();
        ZTAudioDrawDebug();
        ASSERT_GT(g_drawn.size(), 2u);
        EXPECT_EQ(g_drawn[2].colour, c.colour);
    }
}

// A live voice's row names its current buffer and that buffer's debug name.
using AudioDebugVoices = voice_test::VoiceTest;

TEST_F(AudioDebugVoices, ALiveVoiceShowsItsBufferAndItsDebugName)
{
    const int sound = m_audio->AddSound(voice_test::Sine(4800));
    const int handle = voice_test::Play(sound);
    ASSERT_NE(handle, -1);
    alBufferDebugName(static_cast<ALuint>(g_Sounds[sound]->alBuffer), "snd_debug");
    RecordingCanvas canvas;
    ZTAudioDrawDebug();
    ASSERT_GE(g_drawn.size(), 8u);
    EXPECT_EQ(g_drawn[3].text, std::to_string(g_Sounds[sound]->alBuffer));
    EXPECT_EQ(g_drawn[7].text, "snd_debug ");
}

TEST_F(AudioDebugView, SyncViewWithoutAGroup)
{
    RecordingCanvas canvas;
    const int saved = g_OggAudio.debugSyncGroup;
    g_OggAudio.DebugSyncGroup(-1);
    OggAudioSyncDrawDebug();
    EXPECT_TRUE(g_drawn.empty());
    g_OggAudio.DebugSyncGroup(5);
    OggAudioSyncDrawDebug();
    const std::string count = "Audio Sync Count " + std::to_string(g_OggAudio.syncGroups.Length);
    EXPECT_EQ(g_drawn, std::vector<Drawn>{Text(10, 100, 0xFFFFFFFF, count, 0xFF000000)});
    g_OggAudio.DebugSyncGroup(saved);
}
