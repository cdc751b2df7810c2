// Emitters and the listener: the slot table, released emitters, settings that
// reach the voices played on them, the falloff models.
#include "voice_fixture.h"

namespace voice_test {
namespace {

using Emitters = VoiceTest;

// Goes from the handle to the voice to the mixer's own source object, so a test can read fields
// such as the position or the distance model directly. Answers null once the handle no longer
// names a voice.
ALsource* SourceOf(int handle)
{
    const CNoise* voice = Audio_GetNoiseFromHandle(handle);
    return voice != nullptr ? alFindSource(alcGetCurrentContext(), Audio_SourceOf(voice)) : nullptr;
}

int PlayOn(int emitter, int sound)
{
    AudioPlaybackProperties props(emitter, sound, false, 1.0);
    return Audio_PlaySound(props);
}

// Slots 0, 1, 2 of a table of 8; a released slot is taken again; the ninth
// live emitter grows the table to 16.
TEST_F(Emitters, CreationTakesTheFirstFreeSlotAndGrowsByEight)
{
    struct Step {
        int release;  // -1: none
        int created;
        uint64_t tableLength;
    };
    // The rows build on each other. With 0, 1 and 2 live, the fourth row releases 1 and gets 1
    // back instead of 3; the next row then gets 3. Handle 7 fills all eight slots, so the row
    // after it gets 8 in a table of 16.
    const Step kSteps[] = {
        {-1, 0, 8}, {-1, 1, 8}, {-1, 2, 8}, {1, 1, 8}, {-1, 3, 8}, {-1, 4, 8},
        {-1, 5, 8}, {-1, 6, 8}, {-1, 7, 8}, {-1, 8, 16},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.created);
        if (s.release >= 0) Audio_ReleaseEmitter(s.release);
        EXPECT_EQ(Audio_CreateEmitter(), s.created);
        EXPECT_EQ(emitters.Length, s.tableLength);
    }
    // With this global off, creation answers -1 instead of a slot. It is switched on again before
    // the test ends.
    g_UseNewAudio = false;
    EXPECT_EQ(Audio_CreateEmitter(), -1);
    g_UseNewAudio = true;
}

// A released emitter is gone for scripts but keeps its values and its slot.
TEST_F(Emitters, AReleasedEmitterKeepsItsValuesAndItsSlot)
{
    const int e = Audio_CreateEmitter();
    Audio_SetEmitterPosition(e, 1, 2, 3);
    Audio_SetEmitterVelocity(e, 4, 5, 6);
    Audio_SetEmitterGain(e, -0.5);
    Audio_SetEmitterPitch(e, 2.0);
    // Comes after a valid 2.0 on purpose: reading 2 back tells an ignored call apart from one that
    // clamps to 0 or resets to 1.
    Audio_SetEmitterPitch(e, -1.0);
    Audio_ReleaseEmitter(e);
    EXPECT_FALSE(Audio_EmitterExists(e));
    float position[3], velocity[3];
    Audio_GetEmitterPosition(e, position);
    Audio_GetEmitterVelocity(e, velocity);
    EXPECT_EQ(std::vector<float>(position, position + 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>(velocity, velocity + 3), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(Audio_GetEmitterGain(e), 0.0f) << "a negative gain is stored as 0";
    EXPECT_EQ(Audio_GetEmitterPitch(e), 2.0f) << "a negative pitch is ignored";
    int highest = 0, size = 0;
    // The released emitter is still counted: one emitter, highest index 0, in a table of eight.
    EXPECT_EQ(CountAudioEmitters(highest, size), 1);
    EXPECT_EQ(highest, 0);
    EXPECT_EQ(size, 8);
    // One index below the table, the first one past its eight slots, and one far outside. The
    // getters answer 1 for pitch and mask instead of reading a slot.
    for (int index : {-1, 8, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(Audio_EmitterExists(index));
        EXPECT_EQ(Audio_GetEmitterPitch(index), 1.0f);
        EXPECT_EQ(Audio_EmitterGetListenerMask(index), 1u);
        Audio_SetEmitterGain(index, 3.0);  // addresses nothing
    }
}

// Gain, pitch and mask of an emitter reach its voices at once; its position
// only with the next frame update.
TEST_F(Emitters, VoicesFollowTheirEmitter)
{
    const int sound = m_audio->AddSound(Sine(48000));
    const int e = Audio_CreateEmitter();
    // Set before the sound starts, so the voice begins at x = 10 without a frame update.
    Audio_SetEmitterPosition(e, 10, 0, 0);
    const int handle = PlayOn(e, sound);
    ALsource* source = SourceOf(handle);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->m_position[0], 10.0f);
    EXPECT_EQ(source->m_pBus, g_pAudioMixer->GetMainBus());

    Audio_SetEmitterGain(e, 0.5);
    Audio_SetEmitterPitch(e, 1.5);
    Audio_EmitterSetListenerMask(e, 6);
    // No tick has run since the three setters, so the values read below can only have come from
    // the setters themselves.
    ALfloat pitch = 0.0f;
    alGetSourcef(Audio_SourceOf(Audio_GetNoiseFromHandle(handle)), AL_PITCH, &pitch);
    EXPECT_EQ(TargetGain(handle), 0.5f);
    EXPECT_EQ(pitch, 1.5f);
    EXPECT_EQ(Audio_SoundGetListenerMask(handle), 6u);

    Audio_SetEmitterPosition(e, -4, 2, 0);
    EXPECT_EQ(source->m_position[0], 10.0f) << "not before the next frame";
    Audio_Tick();
    EXPECT_EQ(source->m_position[0], -4.0f);
    EXPECT_EQ(source->m_position[1], 2.0f);

    // Unlike the position, the falloff needs no frame update: 5, 50 and 2 arrive as reference
    // distance, maximum distance and rolloff factor.
    Audio_SetEmitterFalloff(e, 5, 50, 2);
    EXPECT_EQ(source->m_referenceDistance, 5.0f);
    EXPECT_EQ(source->m_maxDistance, 50.0f);
    EXPECT_EQ(source->m_rolloffFactor, 2.0f);

    Audio_ReleaseEmitter(e);
    EXPECT_EQ(Audio_GetNoiseFromHandle(handle), nullptr) << "releasing stops its voices";
}

// Models 0 to 8 give the mixer their codes; another number says so, and a
// voice configured under it gets -1; voices already playing keep theirs.
TEST_F(Emitters, FalloffModelsReachVoicesWhenTheyAreConfigured)
{
    const int sound = m_audio->AddSound(Sine(48000));
    const int e = Audio_CreateEmitter();
    struct Case {
        int model;
        ALenum code;
        const char* message;
    };
    const Case kCases[] = {
        {0, 0, nullptr},
        {1, AL_INVERSE_DISTANCE, nullptr},
        {4, AL_LINEAR_DISTANCE_CLAMPED, nullptr},
        {7, AL_INVERSE_DISTANCE_FADE, nullptr},
        {8, AL_EXPONENT_DISTANCE_FADE, nullptr},
        {9, -1, "Attempting to set audio falloff to unknown model\n"},
    };
    // Each handle with the code it was started under, so that later model changes can be checked
    // against voices already playing.
    std::vector<std::pair<int, ALenum>> earlier;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.model);
        // Opened before the model is set and the sound is played, so it catches the messages of
        // both calls.
        ConsoleCopy console;
        Audio_FalloffSet(c.model);
        const int handle = PlayOn(e, sound);
        ASSERT_NE(SourceOf(handle), nullptr);
        EXPECT_EQ(SourceOf(handle)->m_distanceModel, c.code);
        if (c.message != nullptr) {
            EXPECT_NE(console.Text().find(c.message), std::string::npos);
            EXPECT_NE(console.Text().find("Audio falloff is an unknown model\n"), std::string::npos);
        }
        for (const auto& [h, code] : earlier) EXPECT_EQ(SourceOf(h)->m_distanceModel, code);
        earlier.emplace_back(handle, c.code);
        // Keeps the number of live voices down. After model 4 the list holds the voices of 0, 1
        // and 4; the oldest is stopped and dropped, so no later pass looks up its dead handle.
        if (earlier.size() == 3) {  // four voices in all
            Audio_StopSoundNoise(Audio_GetNoiseFromHandle(earlier[0].first), true);
            earlier.erase(earlier.begin());
        }
    }
    // The falloff model outlives the loop, so it is set back to 0.
    Audio_FalloffSet(0);
}

TEST_F(Emitters, TheListenerIsIndexZeroOnly)
{
    Audio_SetListenerPosition(0, 1, 2, 3);
    // Must leave the listener alone: x is still 1 below, not 9.
    Audio_SetListenerPosition(1, 9, 9, 9);
    Audio_SetListenerOrientation(0, 0, 0, -1, 0, 1, 0);
    EXPECT_EQ(g_pAudioListener->mPosition[0], 1.0f);
    EXPECT_EQ(g_pAudioListener->mOrientation[2], -1.0f);
    EXPECT_EQ(Audio_GetListenerData(1), -1);
    EXPECT_EQ(Audio_GetListenerInfo(1), -1);
    EXPECT_EQ(Audio_GetListenerCount(), 1);
    // A negative master gain is stored as 0, as with emitters. The gain reaches the context at
    // once, while the position waits for the tick.
    Audio_SetMasterGain(0, -2.0);
    EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);
    Audio_SetMasterGain(0, 0.75);
    EXPECT_EQ(Audio_GetMasterGain(0), 0.75f);
    EXPECT_EQ(Audio_GetMasterGain(1), 0.0f);
    EXPECT_EQ(alcGetCurrentContext()->m_listenerGain, 0.75f);
    Audio_Tick();
    EXPECT_EQ(alcGetCurrentContext()->m_listenerPosition[1], 2.0f) << "handed over by the frame update";
    const int map = Audio_GetListenerData(0);
    EXPECT_GE(map, 0);
    // The map that index 0 answers with belongs to the caller, who has to destroy it.
    DestroyDsMap(map);
    // A new emitter takes its mask from this global, so the value must be set before the creation.
    // It goes back to 1 afterwards.
    g_GlobalListenerMask = 5;
    const int e = Audio_CreateEmitter();
    EXPECT_EQ(Audio_EmitterGetListenerMask(e), 5u);
    g_GlobalListenerMask = 1;
}

}  // namespace
}  // namespace voice_test
