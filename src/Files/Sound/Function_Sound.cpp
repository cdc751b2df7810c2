/*
 * Connects script calls to the audio engine: arguments are unpacked from RValues, handed to an
 * Audio_ function or to g_AudioGroups, and the answer is packed into result. The usual path is the
 * argument count, then AudioOff, then the call. An early return leaves result as the caller passed
 * it in, so no failure code is written. The play functions gather their arguments in an
 * AudioPlaybackProperties first. Bus and effect functions pass one more gate, EffectsDisabled, and
 * exchange objects where the others use numbers. Ids are passed on unchecked, so judging them is
 * up to the engine call.
 */
#include "Files/Sound/Function_Sound.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Result.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/AudioOgg.h"
#include "Files/Sound/AudioOggSync.h"
#include "Files/Sound/AudioPlaybackProperties.h"
#include "Files/Sound/Audio_BufferSound.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Recording.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Audio_VoiceSettings.h"
#include "Files/Sound/Effects/AudioEffect.h"

namespace {

// Handed to CreateAsynEventWithDSMap together with the status map.
constexpr int kSystemEvent = 75;

// The rows marked "always" skip this check.
inline bool AudioOff() { return g_fNoAudio; }

// For functions that have no answer from the engine to pass on: the script gets 0 in place of
// whatever result held before.
inline void SetZero(RValue& result) { Result_SetReal(result, 0.0); }

// Puts an object into result, or undefined when object is null. The old content is released first,
// since writing over it would lose track of anything it still held. Pointer, flags and kind are
// then set together, so that no part of the former value remains.
inline void SetObject(RValue& result, ZTObjectBase* object)
{
    FREE_RValue(&result);
    if (object == nullptr) {
        SetUndefined(&result);
        return;
    }
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Buses and effects reach scripts only with the game's "audio-fx" feature.
bool EffectsDisabled()
{
    // A return of true tells the caller to stop; the script error has been raised by then, so the
    // caller adds none of its own.
    if (g_AudioEffectsFeatureEnabled) return false;
    ZTError("Audio effects are disabled\n");
    return true;
}

// An argument that is passed and is not undefined.
inline bool Given(int argc, RValue* args, int index)
{
    // The index is tested first, which keeps args from being read past argc. The mask is applied
    // because kind can carry more bits than the type itself, and a direct comparison could then
    // miss an undefined value.
    return index < argc && (args[index].kind & MASK_KIND_RVALUE) != VALUE_UNDEFINED;
}

// The optional arguments of the play functions (gain, offset, pitch, listener
// mask) from position `first` on; read from the last one present down, each
// undefined one keeping the request's default. Past the longest form none is read.
void ReadPlayOptions(AudioPlaybackProperties& props, int argc, RValue* args, int first)
{
    // With first at 3 the longest form has 7 arguments, positions 3 to 6 being the options. A call
    // with 8 keeps the request's defaults for all four.
    if (argc > first + 4) return;
    // With argc 5 and first 3, i runs 4, then 3: argument 4 sets the offset and argument 3 the
    // gain. With argc equal to first there is nothing to read and the loop is skipped.
    for (int i = argc - 1; i >= first; --i) {
        // Skipping undefined lets a script give a pitch alone, as in passing undefined, undefined,
        // 1.5: gain and offset stay at their defaults.
        if (!Given(argc, args, i)) continue;
        switch (i - first) {
        case 0: props.gain = static_cast<float>(ZTGetReal(args, i)); break;
        case 1: props.offset = static_cast<float>(ZTGetReal(args, i)); break;
        case 2: props.pitch = static_cast<float>(ZTGetReal(args, i)); break;
        // Read as unsigned, since the value is a set of bits and the top one, 2147483648, would
        // not fit a signed 32-bit integer.
        case 3: props.listenerMask = ZTGetUint32(args, i); break;
        default: break;
        }
    }
}

// Writes a line to the console and raises no script error, so a game that still calls these
// functions runs on.
void Deprecated(const char* name) { dbg_csol->Output("%s :: deprecated function\n", name); }

}  // namespace

// ---------------------------------------------------------------------------
// Start-up

void Sound_ReportSystemStatus()
{
    // The 2 counts the entries that follow. Each entry is a key, a number and a string; both
    // entries here carry their value in the string and leave the number at 0.0.
    const int map = CreateDsMap(2, "event_type", 0.0, "audio_system_status", "status", 0.0, "available");
    CreateAsynEventWithDSMap(map, kSystemEvent);
}

// ---------------------------------------------------------------------------
// Listener and emitters

void F_MCICommand(RValue& result, CInstance*, CInstance*, int, RValue*) { ZTCreateString(&result, ""); }

void F_AudioSetListenerPosition(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The count is tested before AudioOff, here and in the functions built the same way, so a call
    // with too few arguments is noticed even in a run without audio. It also has to precede the
    // reads of args below.
    if (ZTTooFewArgs(argc, 3)) return;
    if (AudioOff()) return;
    // This form has no listener argument and acts on listener 0. F_AudioSetListenerPositionN is
    // the one that takes the index from the script.
    Audio_SetListenerPosition(0, ZTGetReal(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2));
}

void F_AudioSetListenerVelocity(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (AudioOff()) return;
    // Fixed to listener 0 as well; F_AudioSetListenerVelocityN reaches the others.
    Audio_SetListenerVelocity(0, ZTGetReal(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2));
}

void F_AudioSetListenerOrientation(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    if (AudioOff()) return;
    // Six numbers are passed on in the order the script gave them, behind the fixed listener 0.
    // They are not normalised or otherwise checked here.
    Audio_SetListenerOrientation(0, ZTGetReal(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2), ZTGetReal(args, 3),
                                 ZTGetReal(args, 4), ZTGetReal(args, 5));
}

void F_AudioSetEmitterPosition(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    if (AudioOff()) return;
    // Argument 0 is the emitter id, so the three coordinates start at 1 and the count needed is 4,
    // one more than for the listener.
    Audio_SetEmitterPosition(ZTGetInt32(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2), ZTGetReal(args, 3));
}

void F_AudioSetEmitterVelocity(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    if (AudioOff()) return;
    Audio_SetEmitterVelocity(ZTGetInt32(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2), ZTGetReal(args, 3));
}

void F_AudioModel(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // There are no arguments to count, so AudioOff is the one gate. When it is on, result is not
    // written.
    if (AudioOff()) return;
    Result_SetReal(result, Audio_Model());
}

void F_AudioCreateEmitter(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    // The number returned is the id that the other emitter functions expect as their argument 0,
    // and that F_AudioReleaseEmitter takes to give the emitter up.
    Result_SetReal(result, Audio_CreateEmitter());
}

void F_AudioReleaseEmitter(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_ReleaseEmitter(ZTGetInt32(args, 0));
}

// ---------------------------------------------------------------------------
// Playing

void F_AudioPlaySound(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // AudioOff comes before the count here, the reverse of the setters above, so without audio a
    // call that is too short raises no error. The two play functions below keep the same order.
    if (AudioOff()) return;
    if (argc < 3) {
        ZTError("audio_play_sound requires at least 3 arguments");
        return;
    }
    // The check above guarantees arguments 0 to 2. Options start right behind them, which is the 3
    // passed to ReadPlayOptions; the two numbers have to change together.
    AudioPlaybackProperties props(ZTGetInt32(args, 0), ZTGetReal(args, 1), ZTGetBool(args, 2));
    ReadPlayOptions(props, argc, args, 3);
    Result_SetReal(result, Audio_PlaySound(props));
}

void F_AudioPlaySoundOn(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (AudioOff()) return;
    if (argc < 4) {
        ZTError("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    // The getters' types pick the constructor: integer, integer, boolean, real. F_AudioPlaySoundAt
    // also passes four values, but in other types, so changing a getter here can select a
    // different overload or stop the code from compiling.
    AudioPlaybackProperties props(ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetBool(args, 2), ZTGetReal(args, 3));
    // One more required argument than audio_play_sound moves the options to 4 to 7, and the
    // longest form to 8 arguments.
    ReadPlayOptions(props, argc, args, 4);
    Result_SetReal(result, Audio_PlaySound(props));
}

void F_AudioPlaySoundAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (AudioOff()) return;
    if (argc < 9) {
        ZTError("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    // Arguments 1 to 6 fill this record, three for the place and three for the falloff. It has to
    // be complete before props is built, because the constructor receives it.
    AudioPosition where;
    where.x = static_cast<float>(ZTGetReal(args, 1));
    where.y = static_cast<float>(ZTGetReal(args, 2));
    where.z = static_cast<float>(ZTGetReal(args, 3));
    where.falloffRef = static_cast<float>(ZTGetReal(args, 4));
    where.falloffMax = static_cast<float>(ZTGetReal(args, 5));
    where.falloffFactor = static_cast<float>(ZTGetReal(args, 6));
    // The script's order is not the constructor's: arguments 7 and 8 follow the position numbers
    // in the call, yet stand before the position here.
    AudioPlaybackProperties props(ZTGetInt32(args, 0), ZTGetBool(args, 7), ZTGetReal(args, 8), where);
    // The options sit at 9 to 12, so 13 arguments is the longest form that is read.
    ReadPlayOptions(props, argc, args, 9);
    Result_SetReal(result, Audio_PlaySound(props));
}

void F_AudioFalloffSet(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // The model is passed on as a plain integer. Any limit on its values lies with
    // Audio_FalloffSet.
    Audio_FalloffSet(ZTGetInt32(args, 0));
}

void F_AudioStopSound(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_StopSound(ZTGetInt32(args, 0));
}

void F_AudioPauseSound(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_PauseSound(ZTGetInt32(args, 0));
}

void F_AudioResumeSound(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_ResumeSound(ZTGetInt32(args, 0));
}

void F_AudioPauseAll(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    // Takes no id, so unlike F_AudioPauseSound it has no argument to count or read.
    Audio_PauseAll();
}

void F_AudioResumeAll(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    Audio_ResumeAll();
}

void F_AudioSoundIsPlaying(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // The answer is written as the number 1.0 or 0.0, not as a boolean. The other yes-or-no
    // queries follow this, apart from F_AudioSystemIsAvailable, which uses Result_SetBool.
    Result_SetReal(result, Audio_SoundIsPlaying(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_AudioSoundIsPaused(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_SoundIsPaused(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_AudioExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_AudioSystemIsAvailable(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // AudioOff is not tested: a script asks this to learn whether there is audio, so it has to get
    // an answer in a run without it too. An early return would leave result unset.
    Result_SetBool(result, Audio_SystemIsAvailable());
}

void F_AudioSoundIsPlayable(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The same engine query as F_AudioExists but without the AudioOff test, so result is written
    // even when audio is off.
    Result_SetReal(result, Audio_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_AudioSetMasterGain(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // Sets the gain of listener 0. To read it back, a script passes 0 to F_AudioGetMasterGain,
    // which does take an index.
    Audio_SetMasterGain(0, ZTGetReal(args, 0));
}

void F_AudioEmitterExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_EmitterExists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_AudioGetSoundType(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetSoundType(ZTGetInt32(args, 0)));
}

void F_AudioSetEmitterGain(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (AudioOff()) return;
    Audio_SetEmitterGain(ZTGetInt32(args, 0), ZTGetReal(args, 1));
}

void F_AudioSetEmitterPitch(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (AudioOff()) return;
    Audio_SetEmitterPitch(ZTGetInt32(args, 0), ZTGetReal(args, 1));
}

void F_AudioSetEmitterFalloff(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    if (AudioOff()) return;
    // The emitter id is followed by three falloff numbers, in the same reference, maximum, factor
    // order that F_AudioPlaySoundAt uses only if Audio_SetEmitterFalloff declares them so; check
    // its declaration before reordering.
    Audio_SetEmitterFalloff(ZTGetInt32(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2), ZTGetReal(args, 3));
}

void F_AudioSetNumChannels(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_SetNumChannels(ZTGetInt32(args, 0));
}

// ---------------------------------------------------------------------------
// The music functions of the old sound system, kept so old games still load

void F_AudioPlayMusic(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Arguments are neither counted nor read in this group, so old calls of whatever length get
    // through. With audio off, not even the message is written.
    if (AudioOff()) return;
    Deprecated("audio_play_music");
}

void F_AudioStopMusic(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    Deprecated("audio_stop_music");
}

void F_AudioPauseMusic(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    Deprecated("audio_pause_music");
}

void F_AudioResumeMusic(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    Deprecated("audio_resume_music");
}

void F_AudioMusicIsPlaying(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    Deprecated("audio_music_is_playing");
    // Old code that tests this value gets 0, the same form in which F_AudioSoundIsPlaying says no.
    SetZero(result);
}

void F_AudioMusicGain(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    Deprecated("audio_music_gain");
}

// ---------------------------------------------------------------------------
// Voice settings and queries

void F_AudioSoundGain(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (AudioOff()) return;
    // The gain is read as a float and the third argument as an integer, so a fraction in the
    // latter does not reach the engine. F_AudioSetGainGroup has the same shape, with a group in
    // place of the sound.
    Audio_SoundGain(ZTGetInt32(args, 0), ZTGetFloat(args, 1), ZTGetInt32(args, 2));
}

void F_AudioSoundPitch(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (AudioOff()) return;
    Audio_SoundPitch(ZTGetInt32(args, 0), ZTGetFloat(args, 1));
}

void F_AudioStopAll(RValue&, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    // The flag is fixed to false here; a script has no way to choose it.
    Audio_StopAll(false);
}

void F_AudioSoundLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_SoundLength(ZTGetInt32(args, 0)));
}

void F_AudioGetEmitterGain(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetEmitterGain(ZTGetInt32(args, 0)));
}

void F_AudioGetEmitterPitch(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetEmitterPitch(ZTGetInt32(args, 0)));
}

namespace {

// Common body of the X, Y and Z getters. axis indexes a three-element array and must be 0, 1 or 2.
// argc is not passed in, so the caller has to make sure that argument 0 exists.
void EmitterPositionPart(RValue& result, RValue* args, int axis)
{
    if (AudioOff()) return;
    // Starting from zeros means that an axis the getter does not write is reported as 0 and not as
    // stray memory.
    float position[3] = {};
    Audio_GetEmitterPosition(ZTGetInt32(args, 0), position);
    Result_SetReal(result, position[axis]);
}

// The velocity counterpart, with the same demands on axis and on the caller. It repeats the
// AudioOff test because its callers check only the argument count.
void EmitterVelocityPart(RValue& result, RValue* args, int axis)
{
    if (AudioOff()) return;
    float velocity[3] = {};
    Audio_GetEmitterVelocity(ZTGetInt32(args, 0), velocity);
    Result_SetReal(result, velocity[axis]);
}

}  // namespace

void F_AudioGetEmitterX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The count check has to stay here, ahead of the helper, which reads args[0] without knowing
    // how many arguments there are.
    EmitterPositionPart(result, args, 0);
}

void F_AudioGetEmitterY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    EmitterPositionPart(result, args, 1);
}

void F_AudioGetEmitterZ(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    EmitterPositionPart(result, args, 2);
}

void F_AudioGetEmitterVX(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The axis numbers match the position getters: 0 for x, 1 for y, 2 for z.
    EmitterVelocityPart(result, args, 0);
}

void F_AudioGetEmitterVY(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    EmitterVelocityPart(result, args, 1);
}

void F_AudioGetEmitterVZ(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    EmitterVelocityPart(result, args, 2);
}

void F_AudioSetListenerPositionN(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    if (AudioOff()) return;
    // With the listener index in argument 0, the coordinates move up to 1 to 3 and the count rises
    // from 3 to 4. The index is not range-checked here.
    Audio_SetListenerPosition(ZTGetInt32(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2), ZTGetReal(args, 3));
}

void F_AudioSetListenerVelocityN(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    if (AudioOff()) return;
    Audio_SetListenerVelocity(ZTGetInt32(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2), ZTGetReal(args, 3));
}

void F_AudioSetListenerOrientationN(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 7)) return;
    if (AudioOff()) return;
    // Seven arguments: the listener index and then the same six numbers that
    // F_AudioSetListenerOrientation takes from position 0.
    Audio_SetListenerOrientation(ZTGetInt32(args, 0), ZTGetReal(args, 1), ZTGetReal(args, 2), ZTGetReal(args, 3),
                                 ZTGetReal(args, 4), ZTGetReal(args, 5), ZTGetReal(args, 6));
}

void F_AudioGetListenerData(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetListenerData(ZTGetInt32(args, 0)));
}

void F_AudioSetMasterGainN(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (AudioOff()) return;
    // Here the index comes first and the gain second, whereas F_AudioSetMasterGain reads its gain
    // from argument 0.
    Audio_SetMasterGain(ZTGetInt32(args, 0), ZTGetReal(args, 1));
}

void F_AudioGetMasterGain(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetMasterGain(ZTGetInt32(args, 0)));
}

void F_AudioGetSoundGain(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetSoundGain(ZTGetInt32(args, 0)));
}

void F_AudioGetSoundPitch(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetSoundPitch(ZTGetInt32(args, 0)));
}

void F_AudioGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    const char* name = Audio_GetName(ZTGetInt32(args, 0));
    // A null name becomes an empty string, so a script that joins or compares the answer deals
    // with a string in either case.
    ZTCreateString(&result, name != nullptr ? name : "");
}

void F_AudioSetTrackPos(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (AudioOff()) return;
    // The position is read as a float, so it carries about seven significant digits, fewer than
    // the script's own number may have.
    Audio_SetTrackPos(ZTGetInt32(args, 0), ZTGetFloat(args, 1));
}

void F_AudioGetTrackPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetTrackPos(ZTGetInt32(args, 0)));
}

// ---------------------------------------------------------------------------
// Audio groups

void F_Audio_LoadGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // Loading, unloading and the group queries go through the g_AudioGroups object, while stopping
    // a group and setting its gain, further down, use Audio_ functions with the same kind of group
    // id.
    Result_SetReal(result, g_AudioGroups.LoadGroup(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_Audio_UnloadGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, g_AudioGroups.UnloadGroup(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_Audio_IsGroupLoaded(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, g_AudioGroups.IsGroupLoaded(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_Audio_GetLoadProgress(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // Passed on as the number the group object returns; it is not turned into 1.0 or 0.0 as the
    // loaded query above is.
    Result_SetReal(result, g_AudioGroups.GetLoadProgress(ZTGetInt32(args, 0)));
}

void F_Audio_GetGroupName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    const char* name = g_AudioGroups.GetGroupName(ZTGetInt32(args, 0));
    // Null is replaced by an empty string here too, as in F_AudioGetName.
    ZTCreateString(&result, name != nullptr ? name : "");
}

void F_AudioStopAllGroup(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_StopAllGroup(ZTGetInt32(args, 0));
}

void F_AudioSetGainGroup(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (AudioOff()) return;
    Audio_SetGainGroup(ZTGetInt32(args, 0), ZTGetFloat(args, 1), ZTGetInt32(args, 2));
}

void F_AudioGetGainGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // Needs only the group, while the setter takes three arguments; its third one cannot be read
    // back here.
    Result_SetReal(result, Audio_GetGainGroup(ZTGetInt32(args, 0)));
}

// ---------------------------------------------------------------------------
// Buffer sounds, play queues and recording

void F_AudioCreateBufferSound(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 6)) return;
    if (AudioOff()) return;
    // All six integers are required and are passed in script order. No default is filled in and no
    // range is tested here, so swapping two of them would go unnoticed by the compiler.
    Result_SetReal(result, Audio_CreateBufferSound(ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetInt32(args, 2),
                                                   ZTGetInt32(args, 3), ZTGetInt32(args, 4), ZTGetInt32(args, 5)));
}

void F_AudioFreeBufferSound(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // The engine's own answer is passed back as a number, so the script can look at the outcome of
    // the release.
    Result_SetReal(result, Audio_FreeBufferSound(ZTGetInt32(args, 0)));
}

void F_AudioCreatePlayQueue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_CreatePlayQueue(ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetInt32(args, 2)));
}

// Registered with no arguments, it still takes the queue when one is passed;
// without one it answers as for an id that names no queue.
void F_AudioFreePlayQueue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (AudioOff()) return;
    Result_SetReal(result, Audio_FreePlayQueue(argc > 0 ? ZTGetInt32(args, 0) : -1));
}

void F_AudioQueueBufferSound(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    if (AudioOff()) return;
    // Four integers of one type follow each other, so their order has to be kept by hand to match
    // the engine function.
    Result_SetReal(result, Audio_QueueBufferSound(ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetInt32(args, 2),
                                                  ZTGetInt32(args, 3)));
}

void F_AudioStartRecording(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_StartRecording(ZTGetInt32(args, 0)));
}

void F_AudioStopRecording(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Unlike F_AudioStartRecording this does not test AudioOff, so a stop request reaches the
    // engine, and result is written, even when audio is off.
    Result_SetReal(result, Audio_StopRecording(ZTGetInt32(args, 0)));
}

void F_AudioGetRecorderCount(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    // Needs no argument. F_AudioGetRecorderInfo, below, is asked about one recorder by its number.
    Result_SetReal(result, Audio_GetRecorderCount());
}

void F_AudioGetRecorderInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetRecorderInfo(ZTGetInt32(args, 0)));
}

// ---------------------------------------------------------------------------
// Listener masks and listeners

void F_AudioSoundGetListenerMask(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // The mask goes back as a plain number, which the script can change with bit operations and
    // hand to the matching setter.
    Result_SetReal(result, Audio_SoundGetListenerMask(ZTGetInt32(args, 0)));
}

void F_AudioSoundSetListenerMask(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (AudioOff()) return;
    // The sound id is signed and the mask unsigned. A mask with bit 31 set, such as 2147483648,
    // would not fit the signed getter.
    Audio_SoundSetListenerMask(ZTGetInt32(args, 0), ZTGetUint32(args, 1));
}

void F_AudioEmitterGetListenerMask(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_EmitterGetListenerMask(ZTGetInt32(args, 0)));
}

void F_AudioEmitterSetListenerMask(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (AudioOff()) return;
    Audio_EmitterSetListenerMask(ZTGetInt32(args, 0), ZTGetUint32(args, 1));
}

void F_AudioGetListenerMask(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetListenerMask());
}

void F_AudioSetListenerMask(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // No sound or emitter is named in this form, so the mask itself is argument 0. In the sound
    // and emitter forms it is argument 1.
    Audio_SetListenerMask(ZTGetUint32(args, 0));
}

// As the queue release: the listener is read only when it is passed.
void F_AudioGetListenerInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetListenerInfo(argc > 0 ? ZTGetInt32(args, 0) : -1));
}

void F_AudioGetListenerCount(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (AudioOff()) return;
    Result_SetReal(result, Audio_GetListenerCount());
}

// ---------------------------------------------------------------------------
// Sync groups

void F_AudioCreateSyncGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // The flag is true from 1 upwards and false for 0 and for negative numbers. A plain test for
    // nonzero would treat -1 as true, so the comparison matters.
    Result_SetReal(result, Audio_CreateSyncGroup(ZTGetInt32(args, 0) > 0));
}

void F_AudioDestroySyncGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_DestroySyncGroup(ZTGetInt32(args, 0));
    // No answer is taken from the engine call, so 0 is written explicitly. Start, pause, resume,
    // stop and debug below do the same, but only after the call: an early return does not set the
    // 0.
    SetZero(result);
}

void F_AudioPlayInSyncGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (AudioOff()) return;
    // Both arguments are integers, the group and the sound, and the engine's number goes back to
    // the script unchanged.
    Result_SetReal(result, Audio_PlayInSyncGroup(ZTGetInt32(args, 0), ZTGetInt32(args, 1)));
}

void F_AudioStartSyncGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_StartSyncGroup(ZTGetInt32(args, 0));
    SetZero(result);
}

void F_AudioPauseSyncGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_PauseSyncGroup(ZTGetInt32(args, 0));
    SetZero(result);
}

void F_AudioResumeSyncGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_ResumeSyncGroup(ZTGetInt32(args, 0));
    SetZero(result);
}

void F_AudioStopSyncGroup(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_StopSyncGroup(ZTGetInt32(args, 0));
    SetZero(result);
}

void F_AudioSyncGroupGetTrackPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // One position is asked for the whole group by its id, in contrast to F_AudioGetTrackPos,
    // which takes a single sound or voice id.
    Result_SetReal(result, Audio_SyncGroupGetTrackPos(ZTGetInt32(args, 0)));
}

void F_AudioSyncGroupDebug(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Audio_SyncGroupDebug(ZTGetInt32(args, 0));
    SetZero(result);
}

void F_AudioSyncGroupIsPlaying(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // Written as 1.0 or 0.0, like the answers for single sounds, so scripts can treat both alike.
    Result_SetReal(result, Audio_SyncGroupIsPlaying(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

void F_AudioSyncGroupIsPaused(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_SyncGroupIsPaused(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

// ---------------------------------------------------------------------------
// Streams

void F_AudioCreateStream(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // The argument is a string here, not an id. The number returned is the one to give to
    // F_AudioDestroyStream later.
    Result_SetReal(result, Audio_CreateStream(ZTGetString(args, 0)));
}

void F_AudioDestroyStream(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    Result_SetReal(result, Audio_DestroyStream(ZTGetInt32(args, 0)));
}

// ---------------------------------------------------------------------------
// Buses and effects

void F_AudioCreateBus(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // EffectsDisabled runs first, so a game without the feature gets its error even when audio is
    // off; the other order would hide it. With the feature on and audio off, the function returns
    // quietly and result is not written.
    if (EffectsDisabled() || AudioOff()) return;
    SetObject(result, Audio_CreateBus());
}

// A type outside the table gives undefined, which no bus slot or effect accessor takes.
void F_AudioCreateEffectStruct(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (EffectsDisabled() || AudioOff()) return;
    const uint32_t type = ZTGetUint32(args, 0);
    // type is unsigned, so one upper bound is enough. Reverb1 is type 5: 5 is passed on, 6 gives
    // undefined. A new effect type numbered above it would need this bound raised, or scripts
    // would get undefined for it.
    SetObject(result, type <= AudioEffect::Reverb1 ? Audio_CreateEffectStruct(static_cast<int>(type)) : nullptr);
}

// Only an audio bus is taken as the bus: any other value is a script error.
void F_AudioEmitterSetBus(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (EffectsDisabled() || AudioOff()) return;
    const int emitter = ZTGetInt32(args, 0);
    const RValue& bus = args[1];
    // The order of the tests matters. The kind shows that pObj holds an object, the null test
    // allows m_kind to be read, and m_kind is what permits the static_cast below. Tested the other
    // way round, a number or string could be followed as a pointer.
    if ((bus.kind & MASK_KIND_RVALUE) != VALUE_OBJECT || bus.pObj == nullptr ||
        bus.pObj->m_kind != OBJECT_KIND_AUDIOBUS) {
        ZTError("audio_emitter_bus: argument 2 must be an AudioBus");
        // Audio_EmitterSetBus has not been called at this point, so a refused value leaves the
        // emitter's bus as it was.
        return;
    }
    Audio_EmitterSetBus(emitter, static_cast<AudioBus*>(bus.pObj));
    // Reached only when the bus was handed over. The script then gets undefined, not the 0 that
    // the sync group functions give.
    Result_SetUndefined(result);
}

// An index that names no emitter gives undefined.
void F_AudioEmitterGetBus(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (EffectsDisabled() || AudioOff()) return;
    // A null from the engine turns into undefined inside SetObject, so no separate test is needed
    // here.
    SetObject(result, Audio_EmitterGetBus(ZTGetInt32(args, 0)));
}

void F_AudioDebug(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (AudioOff()) return;
    // The same rule as for the sync group flag: 1 and above switch it on, while 0 and negative
    // numbers switch it off.
    Audio_Debug(ZTGetInt32(args, 0) > 0);
    SetZero(result);
}
