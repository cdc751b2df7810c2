// The recording sound calls linked into the sequence tests in place of the
// runner's stand-ins.
#include "audio_fake.h"

#include "Files/Sound/Audio_Playback_Pending.h"

namespace sequence_test {
// Creating, releasing, stopping, pausing and resuming append "name id" lines to one shared log, in
// call order; the gain, pitch, position and track calls leave no trace.
AudioFake g_audio;
}  // namespace sequence_test

using sequence_test::g_audio;

namespace {
void Log(const char* call, int id) { g_audio.calls.push_back(std::string(call) + " " + std::to_string(id)); }
}  // namespace

int Audio_CreateEmitter()
{
    // A refused creation leaves the counter and the log untouched.
    if (g_audio.noEmitters) return -1;
    const int id = g_audio.nextEmitter++;
    Log("create", id);
    return id;
}
void Audio_ReleaseEmitter(int emitter) { Log("release", emitter); }
void Audio_SetEmitterGain(int, double) {}
void Audio_SetEmitterPitch(int, double) {}
void Audio_SetEmitterPosition(int, double, double, double) {}
// Answers -1 without a log line, so no sound id comes from here.
int Audio_PlaySound(AudioPlaybackProperties&) { return -1; }
void Audio_SetTrackPos(int, float) {}
void Audio_StopSound(int sound) { Log("stop", sound); }
void Audio_PauseSound(int sound)
{
    Log("pause", sound);
    // A set keeps one entry per id: pause twice, resume once, and the sound is no longer paused.
    g_audio.paused.insert(sound);
}
void Audio_ResumeSound(int sound)
{
    Log("resume", sound);
    g_audio.paused.erase(sound);
}
bool Audio_SoundIsPaused(int sound) { return g_audio.paused.count(sound) != 0; }
