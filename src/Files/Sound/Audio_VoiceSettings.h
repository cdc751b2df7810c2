// What changes while sounds play, and what scripts ask of them: gain and
// pitch of one voice or a whole sound, the play position, a voice's listener
// mask, and whether something exists, plays or is paused. Every operation
// takes one id: voice handles from 400000, sound ids below.
#pragma once

#include <cstdint>

void Audio_SoundGain(int id, float gain, int ms);
float Audio_GetSoundGain(int id);
void Audio_SoundPitch(int id, float pitch);
float Audio_GetSoundPitch(int id);
uint32_t Audio_SoundGetListenerMask(int id);
void Audio_SoundSetListenerMask(int id, uint32_t mask);
float Audio_SoundLength(int id);
void Audio_SetTrackPos(int id, float seconds);
float Audio_GetTrackPos(int id);
bool Audio_SoundIsPlaying(int id);
bool Audio_SoundIsPaused(int id);
bool Audio_Exists(int id);
const char* Audio_GetName(int id);
int Audio_GetSoundType(int id);
