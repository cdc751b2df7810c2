// Video playback: one video at a time for the whole program, decoded by the
// host's media player, its frames copied into the caller's RGBA buffer. The
// interface runs on the main thread; so do the two notification handlers,
// which ZTVideoUpdate calls when the player has reported.
#pragma once

#include <cstdint>
#include <string>

struct HostVideo;

// Playback status (video_status).
constexpr int32_t kVideoClosed = 0;
constexpr int32_t kVideoPreparing = 1;
constexpr int32_t kVideoPlaying = 2;
constexpr int32_t kVideoPaused = 3;

// The asynchronous event kind of "video_start" and "video_end".
constexpr int kVideoEventKind = 70;

class VideoPlayback {
public:
    void VideoPlayback_PlayVideo(const char* name);
    // 1.0 when a frame was written, else 0.0.
    double VideoPlayback_WriteToBuffer(uint8_t* dest, int32_t width, int32_t height);
    double VideoPlayback_VideoWidth() const;
    double VideoPlayback_VideoHeight() const;
    int32_t VideoPlayback_Status() const;
    void VideoPlayback_ResizeOutputBuffer(double width, double height);
    // The player's status changed.
    void observeValueForKeyPath(HostVideo* object);
    void playerItemDidReachEndNoLoop();
};

void ZTVideoOpen(const char* name);
void ZTVideoClose();
bool ZTVideoDraw(uint8_t* dest, int32_t width, int32_t height);
double ZTVideoW();
double ZTVideoH();
double ZTVideoStatus();
void ZTVideoPause();
void ZTVideoResume();
void ZTVideoEnableLoop(double loop);
double ZTVideoIsLooping();
void ZTVideoSeekTo(double milliseconds);
double ZTVideoGetDuration();
double ZTVideoGetPosition();
double ZTVideoGetStatus();
double ZTVideoGetFormat();
void ZTVideoSetVolume(double volume);
double ZTVideoGetVolume();

// Main thread, once a frame: hands the player's reports to the handlers.
void ZTVideoUpdate();

// Where a media name leads: a file of the bundle or of the game folder (inside
// their roots), else an http or https address; "" for anything else (an
// absolute path elsewhere, a ".." step, another protocol).
std::string VideoPlayback_Locate(const char* name);
