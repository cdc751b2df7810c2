// The audio system's place in the runner's life: start-up with the game's
// preparation and shut-down with the runner.
#pragma once

// The game data lists the "audio-fx" feature: effects and buses reach scripts.
extern bool g_AudioEffectsFeatureEnabled;

// Opens the mixer on the default output (or the silent device) with a current
// context and the bus mixer; nothing while audio is off or the game does not
// use this audio system.
void Audio_Init();
// Closes the device, ends the context and deletes the bus mixer.
void Audio_Quit();
// Takes a pending mixer error and prints it with the text; returns the error (0 for none).
int checkAL(const char* text);
