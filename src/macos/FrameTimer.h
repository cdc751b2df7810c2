// The shell's frame timer: calls the runner's frame once per tick, at the
// rate the previous frame asked for, until the game stops running.
#pragma once

void FrameTimer_Run();

// Asks the timer to stop the game at its next tick, as closing the window
// does; safe to call from a signal handler.
void FrameTimer_RequestQuit();
