// Settings and queries of playing voices and sounds: gain ramps on the fake
// clock, layered gains, pitch clamps, track positions, and what exists.
#include "voice_fixture.h"

namespace voice_test {
namespace {

using VoiceSettings = VoiceTest;

float SourceGain(int handle) { return TargetGain(handle); }

// A ramp changes only the stored value; each frame update hands the value of
// its moment to the source, reaching the target one second after the call.
TEST_F(VoiceSettings, AGainRampReachesItsTargetAfterItsTime)
{
    // The wave is one second long at 48000 samples a second, and the test calls Audio_Tick only
    // where it wants a frame to pass.
    const int sound = m_audio->AddSound(Sine(48000));
    const int handle = Play(sound);
    Audio_SoundGain(handle, 0.5f, 1000);
    EXPECT_EQ(SourceGain(handle), 1.0f) << "nothing before the next frame";
    struct Frame {
        int64_t ms;
        float gain;
    };
    // The ramp is linear from 1.0 to 0.5 over 1000 ms: at 250 ms a quarter of the fall of 0.5 is
    // done, so 1.0 - 0.125 = 0.875. The row at 1500 shows that the gain stays at its target once
    // the time is over.
    const Frame kFrames[] = {{0, 1.0f}, {250, 0.875f}, {500, 0.75f}, {1000, 0.5f}, {1500, 0.5f}};
    const int64_t start = g_now;
    for (const Frame& f : kFrames) {
        SCOPED_TRACE(f.ms);
        // The clock counts microseconds, hence the factor of 1000. Each moment is taken from
        // `start`, not from the row before, so the rows give absolute times since the call.
        g_now = start + f.ms * 1000;
        Audio_Tick();
        EXPECT_FLOAT_EQ(SourceGain(handle), f.gain);
    }
    Audio_SoundGain(handle, 0.25f, 0);
    EXPECT_EQ(SourceGain(handle), 0.25f) << "a time of 0 sets it at once";

    // The sound's own gain and the group's multiply in; each query reports its own layer.
    Audio_SoundGain(sound, 0.5f, 0);
    // The voice's 0.25 times the sound's 0.5 gives 0.125, and it reaches the source with no tick
    // in between because the time is 0.
    EXPECT_EQ(SourceGain(handle), 0.125f);
    EXPECT_EQ(Audio_GetSoundGain(handle), 0.25f);
    EXPECT_EQ(Audio_GetSoundGain(sound), 0.5f);
    Audio_SoundGain(sound, -3.0f, 0);
    EXPECT_EQ(Audio_GetSoundGain(sound), 0.0f) << "a negative gain becomes 0";
}

TEST_F(VoiceSettings, PitchIsClampedForVoicesAndSounds)
{
    const int sound = m_audio->AddSound(Sine(48000));
    const int handle = Play(sound);
    struct Case {
        float asked, stored;
    };
    // Pitches are held between 0.0039 and 256. NAN compares false with every bound, so it needs
    // its own row: it must end at the lower limit and not pass through to the source.
    const Case kCases[] = {{1000.0f, 256.0f}, {0.0f, 0.0039f}, {-2.0f, 0.0039f}, {2.0f, 2.0f}, {NAN, 0.0039f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.asked);
        Audio_SoundPitch(handle, c.asked);
        EXPECT_EQ(Audio_GetSoundPitch(handle), c.stored);
        ALfloat pitch = 0.0f;
        // The stored pitch could be right while the source still plays at another, so the value is
        // also read back from OpenAL.
        alGetSourcef(Audio_SourceOf(Audio_GetNoiseFromHandle(handle)), AL_PITCH, &pitch);
        EXPECT_FLOAT_EQ(pitch, c.stored);
        Audio_SoundPitch(sound, c.asked);
        EXPECT_EQ(Audio_GetSoundPitch(sound), c.stored);
        // Back to 1, so that the sound's pitch stays out of the next row's check of the voice's
        // source.
        Audio_SoundPitch(sound, 1.0f);
    }
}

TEST_F(VoiceSettings, TrackPositionsOfSoundsAndQueues)
{
    const int sound = m_audio->AddSound(Sine(48000));  // one second
    struct Case {
        int id;
        float seconds;
        float offset;
        const char* message;
    };
    // The rows build on each other, since each reads the offset left by the one before. The second
    // expects the 0.5 set by the first, and the queue row expects the 0 that -3 was clamped to,
    // because a queue id must leave the sound untouched.
    const Case kCases[] = {
        {sound, 0.5f, 0.5f, nullptr},
        {sound, 1.0f, 0.5f, nullptr},  // at the length: nothing
        {sound, -3.0f, 0.0f, nullptr},
        {PLAY_QUEUE_BASE, 0.25f, 0.0f, "Error: audio_sound_set_track_position not supported on sound queues.\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.seconds);
        ConsoleCopy console;
        Audio_SetTrackPos(c.id, c.seconds);
        EXPECT_EQ(Audio_GetTrackPos(sound), c.offset);
        if (c.message != nullptr) {
            EXPECT_NE(console.Text().find(c.message), std::string::npos);
        }
    }
    // The offset has to be set before Play, as the voice takes it when it starts.
    Audio_SetTrackPos(sound, 0.25f);
    const int handle = Play(sound);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(handle), 0.25f) << "a voice starts at its sound's offset";
    EXPECT_FLOAT_EQ(Audio_SoundLength(handle), 1.0f);
    Audio_SetTrackPos(handle, 0.5f);
    ALint offset = -1;
    alGetSourcei(Audio_SourceOf(Audio_GetNoiseFromHandle(handle)), AL_SAMPLE_OFFSET, &offset);
    // Half a second at 48000 samples a second is sample 24000.
    EXPECT_EQ(offset, 24000);
}

TEST_F(VoiceSettings, WhatExistsAndWhatItIsCalled)
{
    const int sound = m_audio->AddSound(Sine(4800));
    g_SoundNames[sound] = ZTStrDup("snd_tone");
    // One slot makes BUFFER_SOUND_BASE the only valid buffer sound id; the next id is already past
    // the table.
    g_BufferSounds.setLength(1);
    g_BufferSounds[0] = new cAudio_Sound();
    const int playing = Play(sound);
    const int stopping = Play(sound);
    // No tick follows, so the table below also checks that a stopped voice's handle is gone for
    // these queries at once.
    Audio_StopSound(stopping);
    struct Case {
        int id;
        bool exists;
        const char* name;
        int type;
    };
    // A playing voice's handle answers with the name of its sound, but it has no type of its own
    // and gives -1. Type 0 comes only from ids of sounds and buffer sounds that exist.
    const Case kCases[] = {
        {sound, true, "snd_tone", 0},
        {sound + 1, false, "<undefined>", -1},
        {BUFFER_SOUND_BASE, true, "<undefined>", 0},
        {BUFFER_SOUND_BASE + 1, false, "<undefined>", -1},
        {PLAY_QUEUE_BASE, false, "<undefined>", -1},
        {playing, true, "snd_tone", -1},
        {stopping, false, "<undefined>", -1},
        {-5, false, "<undefined>", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Audio_Exists(c.id), c.exists);
        EXPECT_STREQ(Audio_GetName(c.id), c.name);
        EXPECT_EQ(Audio_GetSoundType(c.id), c.type);
    }
    // The first call frees the sound and returns 1; the second finds nothing under the id and
    // returns 0.
    EXPECT_EQ(Audio_FreeBufferSound(BUFFER_SOUND_BASE), 1);
    EXPECT_EQ(Audio_FreeBufferSound(BUFFER_SOUND_BASE), 0);
    EXPECT_FALSE(Audio_Exists(BUFFER_SOUND_BASE));
}

}  // namespace
}  // namespace voice_test
