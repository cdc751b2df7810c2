// Weak stand-ins of the sound calls of sequences (see the header).
#include "Files/Sound/Audio_Playback_Pending.h"

// A weak definition yields to an ordinary one with the same signature at link time, so the two can
// be linked together without a clash.
#define PENDING_WEAK __attribute__((weak))
PENDING_WEAK int Audio_CreateEmitter() { return -1; }
PENDING_WEAK void Audio_ReleaseEmitter(int) {}
PENDING_WEAK void Audio_SetEmitterGain(int, double) {}
PENDING_WEAK void Audio_SetEmitterPitch(int, double) {}
PENDING_WEAK void Audio_SetEmitterPosition(int, double, double, double) {}
// This -1 can go straight into the calls below, which ignore their arguments.
PENDING_WEAK int Audio_PlaySound(AudioPlaybackProperties&) { return -1; }
PENDING_WEAK void Audio_SetTrackPos(int, float) {}
PENDING_WEAK void Audio_StopSound(int) {}
PENDING_WEAK void Audio_PauseSound(int) {}
PENDING_WEAK void Audio_ResumeSound(int) {}
PENDING_WEAK bool Audio_SoundIsPaused(int) { return false; }
#undef PENDING_WEAK
