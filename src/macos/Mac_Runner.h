// The shell's plain functions around the runner: the state machine's calls
// into it, the vertical-sync wait, the built-in splash, and the platform hooks
// the runner calls that have fixed results here.
#pragma once

#include <cstdint>

void Mac_Startup();
int Mac_Process();
void Mac_End();
// Waits until n vertical syncs have passed since the previous wait ended;
// returns the count reached.
int WaitForVBlank(int n);
const uint8_t* LoadBuiltinSplash(int32_t& size);
void FreeSplash();
void INITIALIZE_PlatformSpecific();
void FINALIZE_PlatformSpecific();
void ProcessMessages();
// A quit was asked for (a termination signal, the window's close, the
// application's end) and has not yet ended the program: the runner's loops
// that wait for something outside (a debugger, a connection) give way to it.
// Main thread only.
bool Mac_QuitRequested();
void Terminate();
bool ShouldDisplaySplash();
void DrawLogo(int);
