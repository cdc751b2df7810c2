/*
 * Builds and tears down the sound system around one pool of OpenAL sources, and once a frame
 * carries ramped gains and emitter positions over to those sources. Audio_Init has to run before
 * the tick is useful, since it makes the context, bus mixer, listener, sources and streaming
 * threads. The voice table, the source array and the two counts g_NumSources and
 * g_MaxNumPlayingSounds are shared by all stages and must change together. Audio_SetNumChannels
 * therefore empties the voices and stops streaming before it swaps the pool, and Audio_Quit puts
 * the counts back to their starting values.
 */
#include "Files/Sound/Audio_Main.h"

#include "Files/Base/Common.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Recording.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"
#include "Files/Time/Timing.h"

bool g_AudioEffectsFeatureEnabled = false;
float g_Audio_Max_Distance = 100000.0f;

namespace {

constexpr int kOggThreads = 4;

bool MainOff() { return g_fNoAudio || !g_UseNewAudio; }

void MakeSources(int count)
{
    g_NumSources = count;
    // The array starts zeroed, so if alGenSources fails the entries read as 0 rather than as
    // random source names.
    g_pAudioSources = new ALuint[static_cast<size_t>(count)]();
    alGenSources(count, g_pAudioSources);
    checkAL("Generating AL sources");
}

void DeleteVoices()
{
    playingsounds.setLength(0);
}

void StopEveryVoiceNow()
{
    // Tests no audio switch itself; both callers check g_fNoAudio first.
    for (uint64_t i = 0; i < playingsounds.Length; ++i) Audio_StopSoundNoise(playingsounds[i], true);
}

void UpdateSoundRamps(cOwningArrayDelete<cAudio_Sound*>& table)
{
    for (uint64_t i = 0; i < table.Length; ++i)
        if (cAudio_Sound* sound = table[i]) sound->gain.Update();
}

}  // namespace

int checkAL(const char* text)
{
    // Reading the error also clears it, so a report covers whatever went wrong since the previous
    // read, and the text tells where it was noticed rather than which call failed.
    const int error = alGetError();
    if (error == AL_NO_ERROR) return error;
    if (text != nullptr) dbg_csol->Output("OpenAL error: %d (%s)\n", error, text);
    else dbg_csol->Output("OpenAL error: %d\n", error);
    return error;
}

int Audio_Model() { return g_UseNewAudio ? 1 : 0; }

void Audio_Init()
{
    g_AudioEffectsFeatureEnabled = IsFeatureEnabled("audio-fx");
    if (g_fNoAudio) {
        // Clearing this flag makes the tick, the channel change and the shut-down return at once,
        // as they test it on entry.
        g_UseNewAudio = false;
        return;
    }
    if (!g_UseNewAudio) return;

    alutInit(nullptr, nullptr);
    checkAL("Initialising AL");
    {
        // The device is already mixing: it finds the bus mixer under its lock.
        MutexLock lock(&AudioMixer::mutex);
        if (g_pAudioMixer == nullptr) g_pAudioMixer = new AudioMixer();
    }
    if (g_pAudioListener == nullptr) g_pAudioListener = new CListener();
    // One source more than the voice limit is made, and the limit is then raised to match: 127
    // gives 128 sources and a limit of 128. An existing pool is kept.
    if (g_pAudioSources == nullptr) MakeSources(g_MaxNumPlayingSounds + 1);
    g_OggAudio.Init(kOggThreads, g_NumSources);
    g_MaxNumPlayingSounds = g_NumSources;
    // Each source carries its own model; the context's is only stored.
    alDistanceModel(AL_INVERSE_DISTANCE);
    g_pAudioListener->SetPosition(0.0f, 0.0f, 0.0f);
    g_pAudioListener->SetOrientation(0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    checkAL("Audio_Init");
}

void Audio_Tick()
{
    if (!g_UseNewAudio || g_bAudioInterupt) return;
    const int64_t now = Timing_Time();
    // Stamped only while still zero, whereas the audio timestamp moves on with each tick.
    if (g_mixerTimestamp.load(std::memory_order_relaxed) == 0) g_mixerTimestamp.store(now, std::memory_order_relaxed);
    g_audioTimestamp.store(now, std::memory_order_relaxed);

    g_AudioGroups.Update();
    if (g_pAudioListener != nullptr) g_pAudioListener->Update();
    checkAL("Audio_Tick Start");
    g_OggAudio.Tick(playingsounds);
    UpdateSoundRamps(g_Sounds);
    UpdateSoundRamps(g_BufferSounds);
    UpdateSoundRamps(g_PlayQueues);
    // Sync groups mix their sounds on their own workers, which take the gains from here.
    g_OggAudio.UpdateSyncGroupGains();

    for (uint64_t i = 0; i < playingsounds.Length; ++i) {
        // Entries are used without a null check, so this table must hold no nulls, unlike an
        // emitter's mNoises.
        CNoise* voice = playingsounds[i];
        if (!voice->mActive) continue;
        const int32_t stopping = voice->mStopping;
        if (stopping != 0) {
            // A soft stop counts ticks: a voice at 1 goes to 2 on the first tick, and on the
            // second goes to 3 and is stopped for good. If a later tick still finds it active at
            // 3, the count returns to 0. Its gain is left alone meanwhile.
            voice->mStopping = stopping + 1;
            if (stopping > 2) voice->mStopping = 0;
            else if (stopping == 2) Audio_StopSoundNoise(voice, true);
            continue;
        }
        voice->mGain.Update();
        // Group and sound ramps have already stepped in this tick. A voice without a source has
        // nothing to set the gain on.
        if (voice->mActive && voice->mStopping == 0 && Audio_VoiceHasSource(voice))
            alSourcef(Audio_SourceOf(voice), AL_GAIN, AudioPropsCalc::CalcGain(voice));
    }

    for (uint64_t e = 0; e < emitters.Length; ++e) {
        CEmitter* emitter = emitters[e];
        if (emitter == nullptr || !emitter->mActive) continue;
        for (uint64_t n = 0; n < emitter->mNoises.Length; ++n) {
            CNoise* voice = emitter->mNoises[n];
            if (voice == nullptr) continue;
            if (Audio_NoiseIsPlaying(voice)) {
                const ALuint source = Audio_SourceOf(voice);
                alSource3f(source, AL_POSITION, emitter->mPosition[0], emitter->mPosition[1], emitter->mPosition[2]);
                alSource3f(source, AL_VELOCITY, emitter->mVelocity[0], emitter->mVelocity[1], emitter->mVelocity[2]);
                // Read directly for each voice, which clears the error, so the check at the end of
                // the tick will not report it again.
                if (const ALenum error = alGetError(); error != AL_NO_ERROR)
                    dbg_csol->Output("Error updating audio emitter %d\n", error);
            } else {
                // A finished voice is unlinked from both sides. Its slot is nulled rather than
                // removed, so the list keeps its length while the loop walks it.
                voice->mActive = false;
                voice->mStopping = 0;
                voice->mbStopPending = false;
                voice->mEmitter = nullptr;
                emitter->mNoises[n] = nullptr;
            }
        }
    }

    Audio_DeliverRecordings();

    for (uint64_t q = 0; q < g_PlayQueues.Length; ++q) {
        if (g_PlayQueues[q] == nullptr) continue;
        const int id = PLAY_QUEUE_BASE + static_cast<int>(q);
        for (uint64_t i = 0; i < playingsounds.Length; ++i) {
            CNoise* voice = playingsounds[i];
            // The first voice playing this queue that is not stopping is served, and then the
            // search ends.
            if (voice->mStopping != 0 || voice->mSoundID != id) continue;
            Audio_Unqueue_Processed_Buffers(voice, id, false);
            break;
        }
    }
    checkAL("Audio_Tick End");
}

void Audio_SubTick()
{
    if (COggThread::ms_bMainThreadPolling) g_OggAudio.Tick(playingsounds);
}

void Audio_StopAll(bool immediate)
{
    if (MainOff()) return;
    for (uint64_t i = 0; i < playingsounds.Length; ++i) Audio_StopSoundNoise(playingsounds[i], immediate);
}

void Audio_SetNumChannels(int count)
{
    if (!g_UseNewAudio) return;
    // A 64-bit value, so adding the remainder cannot overflow for a huge count. A count of 1
    // becomes 2 and then 4; 1023 becomes 1026 and is cut to 1024.
    int64_t wanted = count >= 3 ? count : 2;
    // Not always a multiple of four: 7 gives 10.
    wanted += wanted % 4;
    const int channels = static_cast<int>(wanted < kMaxAudioChannels ? wanted : kMaxAudioChannels);
    if (channels == g_NumSources) return;
    dbg_csol->Output("Audio setting channel count to %d\n", channels);
    if (!g_fNoAudio) {
        StopEveryVoiceNow();
        // Emitters must drop their voices before the table is emptied, or their lists would keep
        // pointers to voices that have left it.
        for (uint64_t i = 0; i < playingsounds.Length; ++i)
            if (CNoise* voice = playingsounds[i]; voice->mEmitter != nullptr)
                voice->mEmitter->RemoveNoiseFromEmitter(voice);
    }
    // Streaming ends before the sources it was set up for are deleted, and starts again below with
    // the new count.
    g_OggAudio.Quit();
    if (g_pAudioSources != nullptr) {
        for (int i = 0; i < g_NumSources; ++i) alSourcei(g_pAudioSources[i], AL_BUFFER, 0);
        alDeleteSources(g_NumSources, g_pAudioSources);
        delete[] g_pAudioSources;
        g_pAudioSources = nullptr;
    }
    DeleteVoices();
    MakeSources(channels);
    g_OggAudio.Init(kOggThreads, channels);
    g_MaxNumPlayingSounds = channels;
}

void Audio_Quit()
{
    if (!g_UseNewAudio) return;
    if (!g_fNoAudio) StopEveryVoiceNow();
    g_OggAudio.Quit();
    // Fetched now because the context is needed again at the end, after it has been made
    // non-current.
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context != nullptr ? alcGetContextsDevice(context) : nullptr;
    if (context != nullptr && device != nullptr) alcCloseDevice(device);
    if (g_Recorders.Length > 0) {
        for (uint64_t i = 0; i < g_Recorders.Length; ++i) Audio_StopRecording(static_cast<int>(i));
        g_Recorders.setLength(0);
    }
    if (g_pAudioSources != nullptr) {
        alDeleteSources(g_NumSources, g_pAudioSources);
        checkAL("Deleting AL sources");
        delete[] g_pAudioSources;
        g_pAudioSources = nullptr;
    }
    delete g_pAudioListener;
    g_pAudioListener = nullptr;
    emitters.setLength(0);
    FINALIZE_Audio_Sound();
    // Each buffer sound lets go of its script buffer, which may then go.
    for (uint64_t i = 0; i < g_BufferSounds.Length; ++i) Audio_FreeBufferSound(BUFFER_SOUND_BASE + static_cast<int>(i));
    g_BufferSounds.setLength(0);
    g_PlayQueues.setLength(0);
    mStreamSounds.setLength(0);
    DeleteVoices();
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    {
        // Deleting and nulling under one lock means that whoever holds the mutex finds either a
        // live bus mixer or null.
        MutexLock lock(&AudioMixer::mutex);
        delete g_pAudioMixer;
        g_pAudioMixer = nullptr;
    }
    // A later start-up makes the pool of its first start again.
    g_NumSources = 128;
    // Audio_Init asks for one more than this, which gives 128 sources again.
    g_MaxNumPlayingSounds = 127;
}
