// The audio system's place in the runner's life: start-up with the game's
// preparation, the update of every frame, the stop at game end and the
// shut-down with the runner.
#pragma once

#include <cstdint>

// The game data lists the "audio-fx" feature: effects and buses reach scripts.
extern bool g_AudioEffectsFeatureEnabled;
// The maximum distance of voices played at the listener.
extern float g_Audio_Max_Distance;

// Opens the mixer on the default output (or the silent device), makes the
// bus mixer, the listener and the pool of sources; nothing while audio is
// off or the game does not use this audio system.
void Audio_Init();
// Once a frame, before the step: ramps, soft stops, emitters, groups,
// play-queue buffers and recordings.
void Audio_Tick();
// Serves streaming from the main thread when a streaming worker failed to start.
void Audio_SubTick();
// Stops every voice: soft stops unless immediate.
void Audio_StopAll(bool immediate);
// Rebuilds the pool of sources (and so the voices) for a new voice count.
void Audio_SetNumChannels(int count);
// The most mixer sources (and voices) a pool is rebuilt with; a larger count
// asked for takes this many.
constexpr int kMaxAudioChannels = 1024;
// Takes everything down.
void Audio_Quit();
// Takes a pending mixer error and prints it with the text; returns the error (0 for none).
int checkAL(const char* text);
// 1 when this audio system is in use, else 0.
int Audio_Model();
