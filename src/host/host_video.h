// The media player of the host: one piece of media (a file, or an http or
// https address) opened and decoded on a thread of its own, its pictures
// handed out as RGBA pixels at the player's current time and its sound played
// on the default audio output. The thread only prepares and decodes; every
// report (ready, failed, played to the end) is taken on the thread that owns
// the player by Host_Video_Poll, so the owner's state never changes elsewhere.
//
// One clock times both: while the sound plays on an output, the output's own
// pace moves it (each sample is placed by its time stamp, silence filling
// what has none), so the pictures follow the sound through pauses, seeks and
// a slow or fast device; without sound or an output, the monotonic clock.
// After an open or a seek the clock waits at its position until the first
// picture from there has been decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct HostVideo;

enum class HostVideoStatus { kUnknown = 0, kReadyToPlay = 1, kFailed = 2 };

// What Host_Video_Poll found since the last poll (bits).
enum : uint32_t {
    kHostVideoStatusChanged = 0x1,
    kHostVideoPlayedToEnd = 0x2,
};

// Decides each open the media makes, the first one included (a playlist or
// a list of files names others): given the address the media's reader asks
// for, it answers with the absolute path of a local file or an "http://" or
// "https://" address to open in its place, or "" to refuse. It is called on
// the player's own thread.
using HostVideoOpenCheck = std::function<std::string(const std::string& address)>;

// Starts preparing the media at location. Every open goes through check; a
// path it gives is read through the file protocol alone, an address over
// http or https alone. A refused open fails as a missing file does. Never null.
HostVideo* Host_Video_Open(const char* location, HostVideoOpenCheck check);
// Stops the thread and the sound, frees everything; null does nothing.
void Host_Video_Close(HostVideo* video);

// The reports that arrived, as bits; also lets go of pictures the current time has passed.
uint32_t Host_Video_Poll(HostVideo* video);
HostVideoStatus Host_Video_Status(const HostVideo* video);
// Valid once ready: whether there is a picture track, its size in pixels,
// and the media's duration in seconds (0 when unknown).
bool Host_Video_HasVideoTrack(const HostVideo* video);
void Host_Video_NaturalSize(const HostVideo* video, int* width, int* height);
double Host_Video_Duration(const HostVideo* video);

// The clock: runs while playing, from the position a seek left.
void Host_Video_Play(HostVideo* video);
void Host_Video_Pause(HostVideo* video);
double Host_Video_CurrentTime(HostVideo* video);
// Moves the clock to seconds; pictures and sound resume from there.
void Host_Video_Seek(HostVideo* video, double seconds);
void Host_Video_SetVolume(HostVideo* video, float volume);

// Writes the picture for the current time into dest as width x height RGBA
// pixels, rows of exactly width * 4 bytes, scaled when the picture's size
// differs: never more than width * height * 4 bytes. False, with nothing
// written, when there is no picture yet or the size is not positive.
bool Host_Video_CopyFrame(HostVideo* video, uint8_t* dest, int width, int height);

// The clock of every player that has no sound output, in seconds (monotonic
// by default); tests put their own here. Null restores the default.
void Host_Video_SetClock(double (*clock)());
