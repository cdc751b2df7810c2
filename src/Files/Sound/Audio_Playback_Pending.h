// The sound calls of sequences: emitters and the sound instances played on
// them. Until the sound assets and voices exist these are weak stand-ins:
// no emitter is made (-1), nothing plays and nothing is paused. The audio
// unit that builds them gives its own definitions and deletes these.
#pragma once

// The description of one playback on an emitter.
struct AudioPlaybackProperties {
    AudioPlaybackProperties(int emitter, int sound, bool loop, double priority)
        : m_emitter(emitter), m_sound(sound), m_loop(loop), m_priority(priority)
    {
    }
    int m_emitter;
    int m_sound;
    bool m_loop;
    double m_priority;
};

// A new emitter's id, or -1 when the new audio system is not in use.
int Audio_CreateEmitter();
// Stops the emitter's sounds and releases it; ids outside the table are ignored.
void Audio_ReleaseEmitter(int emitter);
// Emitter settings; ids that name no emitter are ignored. A negative gain
// counts as 0; a negative pitch is ignored.
void Audio_SetEmitterGain(int emitter, double gain);
void Audio_SetEmitterPitch(int emitter, double pitch);
void Audio_SetEmitterPosition(int emitter, double x, double y, double z);
// The started sound instance's id, or -1.
int Audio_PlaySound(AudioPlaybackProperties& properties);
// Seconds into the sound; a negative position counts as 0.
void Audio_SetTrackPos(int soundInstance, float seconds);
// -1 and ids that name no sound instance are ignored (the query gives false).
void Audio_StopSound(int soundInstance);
void Audio_PauseSound(int soundInstance);
void Audio_ResumeSound(int soundInstance);
bool Audio_SoundIsPaused(int soundInstance);
