/*
 * Keeps the table of emitters and the single listener, and passes their settings on to the sources
 * of playing voices. Callers name an emitter by its index in the table, and an emitter lists the
 * voices played on it. The setters for falloff, gain, pitch and listener mask store the new value
 * first and then push it to those voices, because the AudioPropsCalc functions read the stored
 * values back. Emitter positions and velocities are just stored here, and the listener's wait for
 * CListener::Update, while its gain goes out at once.
 */
#include "Files/Sound/Audio_Emitter.h"

#include "Files/Base/Common.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/ZTOpenAL/ZTOpenAL.h"
#include "Platform/Mutex.h"

// The table grows by several slots at a time and an emitter is made when its slot is first used,
// so an entry can be null, inactive or active.
cOwningArrayDelete<CEmitter*> emitters;
CListener* g_pAudioListener = nullptr;
// Copied into an emitter when it is made or reset; a later change leaves existing emitters as they
// are.
uint32_t g_GlobalListenerMask = 1;
// An index into kFalloffModels, not an AL code. It can hold a number outside the table, so readers
// check the range.
int32_t g_falloffmodel = 0;

namespace {

constexpr uint64_t kEmitterTableGrowth = 8;

// Distance model codes by falloff model number.
constexpr ALenum kFalloffModels[] = {
    0,
    AL_INVERSE_DISTANCE,
    AL_INVERSE_DISTANCE_CLAMPED,
    AL_LINEAR_DISTANCE,
    AL_LINEAR_DISTANCE_CLAMPED,
    AL_EXPONENT_DISTANCE,
    AL_EXPONENT_DISTANCE_CLAMPED,
    AL_INVERSE_DISTANCE_FADE,
    AL_EXPONENT_DISTANCE_FADE,
};

bool EmitterOff() { return g_fNoAudio || !g_UseNewAudio; }

// Leaves out voices in a soft stop, so that a new gain, pitch or mask is not written to a source
// that is already on its way out.
bool Live(const CNoise* voice) { return voice->mActive && voice->mStopping == 0 && Audio_VoiceHasSource(voice); }

// The list can have null holes, left by RemoveNoiseFromEmitter. Length and entry are read afresh
// at each step, so f may clear entries while the loop runs.
template <typename F>
void ForEachVoice(CEmitter* emitter, F f)
{
    for (uint64_t i = 0; i < emitter->mNoises.Length; ++i)
        if (CNoise* voice = emitter->mNoises[i]) f(voice);
}

void SetFloats(float out[3], double x, double y, double z)
{
    out[0] = static_cast<float>(x);
    out[1] = static_cast<float>(y);
    out[2] = static_cast<float>(z);
}

void CopyFloats(const float* from, float out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = from[i];
}

// Without a mixer this does nothing, and a new emitter's bus stays null.
void LinkToMainBus(CEmitter* emitter)
{
    if (g_pAudioMixer != nullptr) g_pAudioMixer->LinkEmitterToMainBus(emitter);
}

}  // namespace

// ---------------------------------------------------------------------------
// CEmitter

CEmitter::CEmitter()
    : mPosition{}, mVelocity{}, mActive(false), mFalloffRef(100.0f), mFalloffMax(100000.0f), mFalloffFactor(1.0f),
      mGain(1.0f), mPitch(1.0f), mListenerMask(g_GlobalListenerMask), mBus(nullptr)
{
    LinkToMainBus(this);
}

CEmitter::~CEmitter()
{
    // The bus must forget this emitter before its memory goes, and the mixer's mutex keeps other
    // holders of that mutex out while this happens.
    MutexLock lock(&AudioMixer::mutex);
    if (mBus != nullptr) mBus->UnlinkEmitter(this);
    mBus = nullptr;
    mNoises.setLength(0);
}

// Puts back the constructor's values so that a reused slot keeps nothing of its former user; the
// listener mask is taken from the global one as it is now. The emitter ends up inactive, and the
// caller has to activate it.
void CEmitter::Reset()
{
    for (int i = 0; i < 3; ++i) mPosition[i] = mVelocity[i] = 0.0f;
    mActive = false;
    mFalloffRef = 100.0f;
    mFalloffMax = 100000.0f;
    mFalloffFactor = 1.0f;
    mGain = 1.0f;
    mPitch = 1.0f;
    mListenerMask = g_GlobalListenerMask;
    mNoises.setLength(0);
    LinkToMainBus(this);
}

// Takes over the first slot that is empty or whose voice has ended, and grows the list by one only
// when each entry is still active. This sets just the list's side of the link, not
// voice->mEmitter.
void CEmitter::AddNoiseToEmitter(CNoise* voice)
{
    for (uint64_t i = 0; i < mNoises.Length; ++i) {
        if (mNoises[i] == nullptr || !mNoises[i]->mActive) {
            mNoises[i] = voice;
            return;
        }
    }
    mNoises.setLength(mNoises.Length + 1);
    mNoises[mNoises.Length - 1] = voice;
}

// Leaves a null hole rather than closing the gap, so the other entries keep their places. A voice
// that is not in the list is left untouched, its mEmitter included.
void CEmitter::RemoveNoiseFromEmitter(CNoise* voice)
{
    for (uint64_t i = 0; i < mNoises.Length; ++i) {
        if (mNoises[i] != voice) continue;
        mNoises[i] = nullptr;
        voice->mEmitter = nullptr;
        return;
    }
}

// Moves each voice that has a source, also those in a soft stop, so that none goes on sounding on
// the old bus. The list kept by the bus itself is not changed here.
void CEmitter::SetBus(AudioBus* bus)
{
    mBus = bus;
    ForEachVoice(this, [bus](CNoise* voice) {
        if (Audio_VoiceHasSource(voice)) alSourceBus(Audio_SourceOf(voice), bus);
    });
}

// ---------------------------------------------------------------------------
// CListener

CListener::CListener() : mPosition{}, mVelocity{}, mOrientation{0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f}, mGain(1.0f) {}

void CListener::SetPosition(float x, float y, float z)
{
    mPosition[0] = x;
    mPosition[1] = y;
    mPosition[2] = z;
}

void CListener::SetVelocity(float x, float y, float z)
{
    mVelocity[0] = x;
    mVelocity[1] = y;
    mVelocity[2] = z;
}

// Look vector first, then up: the order in which AL_ORIENTATION takes its six floats, so Update
// can pass the array as it is.
void CListener::SetOrientation(float lookX, float lookY, float lookZ, float upX, float upY, float upZ)
{
    const float values[6] = {lookX, lookY, lookZ, upX, upY, upZ};
    for (int i = 0; i < 6; ++i) mOrientation[i] = values[i];
}

// Unlike position and velocity, the gain does not wait for Update.
void CListener::SetGain(float gain)
{
    mGain = gain;
    alListenerf(AL_GAIN, gain);
}

// Sends the stored values. The error is read after each call, which also clears it, so each
// message names the setting that failed; an error still pending from earlier calls would show up
// under the position.
void CListener::Update()
{
    if (alcGetCurrentContext() == nullptr) return;
    alListener3f(AL_POSITION, mPosition[0], mPosition[1], mPosition[2]);
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) dbg_csol->Output("Error setting listener position %d\n", e);
    alListener3f(AL_VELOCITY, mVelocity[0], mVelocity[1], mVelocity[2]);
    if (const ALenum e = alGetError(); e != AL_NO_ERROR) dbg_csol->Output("Error setting listener velocity %d\n", e);
    alListenerfv(AL_ORIENTATION, mOrientation);
    if (const ALenum e = alGetError(); e != AL_NO_ERROR)
        dbg_csol->Output("Error setting listener orientation %d\n", e);
}

// ---------------------------------------------------------------------------
// The emitter table

CEmitter* Audio_GetEmitter(int index)
{
    // An inactive emitter is returned too; callers that care check mActive.
    if (index < 0 || static_cast<uint64_t>(index) >= emitters.Length) return nullptr;
    return emitters[index];
}

int Audio_CreateEmitter()
{
    if (!g_UseNewAudio) return -1;
    // Finds the lowest slot that is empty or inactive. With 0 and 1 in use and 2 released, the new
    // emitter is 2 again, so an index kept after a release can come to name another emitter. With
    // all eight slots in use the table grows to 16 and the index is 8.
    uint64_t slot = 0;
    while (slot < emitters.Length && emitters[slot] != nullptr && emitters[slot]->mActive) ++slot;
    if (slot == emitters.Length) emitters.setLength(emitters.Length + kEmitterTableGrowth);
    if (emitters[slot] == nullptr) emitters[slot] = new CEmitter();
    CEmitter* emitter = emitters[slot];
    // Must come before the next line, since Reset clears mActive.
    emitter->Reset();
    emitter->mActive = true;
    return static_cast<int>(slot);
}

// Stops the emitter's live voices but keeps the object in its slot for the next
// Audio_CreateEmitter. Linking it to the main bus takes it off the bus it was on.
void Audio_ReleaseEmitter(int index)
{
    CEmitter* emitter = Audio_GetEmitter(index);
    if (!g_UseNewAudio || emitter == nullptr) return;
    ForEachVoice(emitter, [](CNoise* voice) {
        if (Live(voice)) Audio_StopSound(voice->mHandle);
    });
    emitter->mActive = false;
    LinkToMainBus(emitter);
}

bool Audio_EmitterExists(int index)
{
    if (g_fNoAudio) return false;
    const CEmitter* emitter = Audio_GetEmitter(index);
    return emitter != nullptr && emitter->mActive;
}

void Audio_SetEmitterPosition(int index, double x, double y, double z)
{
    CEmitter* emitter = Audio_GetEmitter(index);
    if (g_UseNewAudio && emitter != nullptr) SetFloats(emitter->mPosition, x, y, z);
}

void Audio_SetEmitterVelocity(int index, double x, double y, double z)
{
    CEmitter* emitter = Audio_GetEmitter(index);
    if (g_UseNewAudio && emitter != nullptr) SetFloats(emitter->mVelocity, x, y, z);
}

// The output is written in each case: a missing emitter gives zeros.
void Audio_GetEmitterPosition(int index, float out[3])
{
    const CEmitter* emitter = Audio_GetEmitter(index);
    static const float kZero[3] = {};
    CopyFloats(g_UseNewAudio && emitter != nullptr ? emitter->mPosition : kZero, out);
}

void Audio_GetEmitterVelocity(int index, float out[3])
{
    const CEmitter* emitter = Audio_GetEmitter(index);
    static const float kZero[3] = {};
    CopyFloats(g_UseNewAudio && emitter != nullptr ? emitter->mVelocity : kZero, out);
}

void Audio_SetEmitterFalloff(int index, double ref, double max, double factor)
{
    CEmitter* emitter = Audio_GetEmitter(index);
    if (!g_UseNewAudio || emitter == nullptr) return;
    emitter->mFalloffRef = static_cast<float>(ref);
    emitter->mFalloffMax = static_cast<float>(max);
    emitter->mFalloffFactor = static_cast<float>(factor);
    // New values reach voices that are already playing, not just later ones.
    ForEachVoice(emitter, [emitter](CNoise* voice) {
        if (!Audio_NoiseIsPlaying(voice)) return;
        const ALuint source = Audio_SourceOf(voice);
        alSourcef(source, AL_MAX_DISTANCE, emitter->mFalloffMax);
        alSourcef(source, AL_REFERENCE_DISTANCE, emitter->mFalloffRef);
        alSourcef(source, AL_ROLLOFF_FACTOR, emitter->mFalloffFactor);
        if (const ALenum e = alGetError(); e != AL_NO_ERROR) dbg_csol->Output("Error updating audio emitter %d\n", e);
    });
}

void Audio_SetEmitterGain(int index, double gain)
{
    CEmitter* emitter = Audio_GetEmitter(index);
    if (EmitterOff() || emitter == nullptr) return;
    // A negative gain becomes 0, and so does NaN, which fails the comparison.
    emitter->mGain = gain > 0.0 ? static_cast<float>(gain) : 0.0f;
    ForEachVoice(emitter, [](CNoise* voice) {
        // CalcGain reads the emitter's gain through the voice, so mGain has to be stored before
        // this loop. With the other layers at 1, a voice at 0.5 on an emitter set to 0.5 gets
        // 0.25.
        if (Live(voice)) alSourcef(Audio_SourceOf(voice), AL_GAIN, AudioPropsCalc::CalcGain(voice));
    });
}

float Audio_GetEmitterGain(int index)
{
    const CEmitter* emitter = Audio_GetEmitter(index);
    return EmitterOff() || emitter == nullptr ? 0.0f : emitter->mGain;
}

// A negative pitch is refused and the old one stays, whereas a negative gain is taken as 0.
void Audio_SetEmitterPitch(int index, double pitch)
{
    CEmitter* emitter = Audio_GetEmitter(index);
    if (EmitterOff() || emitter == nullptr || pitch < 0.0) return;
    emitter->mPitch = static_cast<float>(pitch);
    ForEachVoice(emitter, [](CNoise* voice) {
        if (Live(voice)) alSourcef(Audio_SourceOf(voice), AL_PITCH, AudioPropsCalc::CalcPitch(voice));
    });
}

float Audio_GetEmitterPitch(int index)
{
    const CEmitter* emitter = Audio_GetEmitter(index);
    return EmitterOff() || emitter == nullptr ? 1.0f : emitter->mPitch;
}

void Audio_EmitterSetListenerMask(int index, uint32_t mask)
{
    CEmitter* emitter = Audio_GetEmitter(index);
    if (EmitterOff() || emitter == nullptr) return;
    emitter->mListenerMask = mask;
    ForEachVoice(emitter, [mask](CNoise* voice) {
        if (!Live(voice)) return;
        // Stored in the voice first, because CalcListenerMask returns the voice's own mask and not
        // the emitter's.
        voice->mListenerMask = mask;
        alSourceSetListenerMask(Audio_SourceOf(voice), AudioPropsCalc::CalcListenerMask(voice));
    });
}

uint32_t Audio_EmitterGetListenerMask(int index)
{
    const CEmitter* emitter = Audio_GetEmitter(index);
    return EmitterOff() || emitter == nullptr ? 1u : emitter->mListenerMask;
}

// Counts the emitters that exist, active or not, so a release does not lower the figures. After
// three creations in an empty table, size is 8, the count 3 and highest 2; with no emitters
// highest is -1.
int CountAudioEmitters(int& highest, int& size)
{
    size = static_cast<int>(emitters.Length);
    highest = -1;
    int count = 0;
    for (uint64_t i = 0; i < emitters.Length; ++i) {
        if (emitters[i] == nullptr) continue;
        ++count;
        highest = static_cast<int>(i);
    }
    return count;
}

// ---------------------------------------------------------------------------
// Listener mask and falloff

uint32_t Audio_GetListenerMask() { return g_GlobalListenerMask; }

void Audio_SetListenerMask(uint32_t mask) { g_GlobalListenerMask = mask; }

// The number is stored even when it is unknown. The mixer then keeps its former model, and
// Audio_GetFallOffModel answers -1.
void Audio_FalloffSet(int model)
{
    if (g_fNoAudio) return;
    g_falloffmodel = model;
    if (model >= 0 && model <= 8) alDistanceModel(kFalloffModels[model]);
    else dbg_csol->Output("Attempting to set audio falloff to unknown model\n");
}

// Returns the AL code and not the number that was set: model 4 gives AL_LINEAR_DISTANCE_CLAMPED.
int Audio_GetFallOffModel()
{
    if (g_falloffmodel >= 0 && g_falloffmodel <= 8) return kFalloffModels[g_falloffmodel];
    dbg_csol->Output("Audio falloff is an unknown model\n");
    return -1;
}

// ---------------------------------------------------------------------------
// The listener

void Audio_SetListenerPosition(int index, double x, double y, double z)
{
    // Index 0 is the one listener there is; other indices are ignored.
    if (index == 0 && g_pAudioListener != nullptr)
        g_pAudioListener->SetPosition(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void Audio_SetListenerVelocity(int index, double x, double y, double z)
{
    if (index == 0 && g_pAudioListener != nullptr)
        g_pAudioListener->SetVelocity(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void Audio_SetListenerOrientation(int index, double lookX, double lookY, double lookZ, double upX, double upY,
                                  double upZ)
{
    if (index == 0 && g_pAudioListener != nullptr)
        g_pAudioListener->SetOrientation(static_cast<float>(lookX), static_cast<float>(lookY),
                                         static_cast<float>(lookZ), static_cast<float>(upX), static_cast<float>(upY),
                                         static_cast<float>(upZ));
}

int Audio_GetListenerData(int index)
{
    if (index != 0 || g_pAudioListener == nullptr) return -1;
    const CListener& l = *g_pAudioListener;
    // Each entry is a key, a number and a string, where a null string means that the number is the
    // value. The leading 12 has to match the number of such triples.
    return CreateDsMap(12, "x", double(l.mPosition[0]), nullptr, "y", double(l.mPosition[1]), nullptr, "z",
                       double(l.mPosition[2]), nullptr, "vx", double(l.mVelocity[0]), nullptr, "vy",
                       double(l.mVelocity[1]), nullptr, "vz", double(l.mVelocity[2]), nullptr, "lookat_x",
                       double(l.mOrientation[0]), nullptr, "lookat_y", double(l.mOrientation[1]), nullptr, "lookat_z",
                       double(l.mOrientation[2]), nullptr, "up_x", double(l.mOrientation[3]), nullptr, "up_y",
                       double(l.mOrientation[4]), nullptr, "up_z", double(l.mOrientation[5]), nullptr);
}

void Audio_SetMasterGain(int index, double gain)
{
    if (EmitterOff() || index != 0 || g_pAudioListener == nullptr) return;
    g_pAudioListener->SetGain(gain > 0.0 ? static_cast<float>(gain) : 0.0f);
}

float Audio_GetMasterGain(int index)
{
    return index == 0 && g_pAudioListener != nullptr ? g_pAudioListener->GetGain() : 0.0f;
}

// The values are fixed and the listener object is not looked at, so index 0 gets a map even before
// a listener exists.
int Audio_GetListenerInfo(int index)
{
    if (index != 0) return -1;
    return CreateDsMap(3, "name", 0.0, "default", "mask", 1.0, nullptr, "index", 0.0, nullptr);
}

int Audio_GetListenerCount() { return 1; }
