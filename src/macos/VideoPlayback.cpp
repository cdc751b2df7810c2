#include "macos/VideoPlayback.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "Files/Base/Common.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "host/host_video.h"
#include "macos/Mac_Paths.h"

namespace {

// The frame output attached to the item once it is ready: frames are
// handed out at this size.
struct VideoOutput {
    int width = 0;
    int height = 0;
};

std::unique_ptr<VideoPlayback> mVideo;
HostVideo* player = nullptr;
std::unique_ptr<VideoOutput> videoOutput;
bool looping = false;
int32_t video_status = kVideoClosed;
int32_t VideoToSurfaceStatus = -2;
double volume = 1.0;

void RaiseVideoEvent(const char* type)
{
    const int map = CreateDsMap(1, "type", 0.0, type);
    CreateAsynEventWithDSMap(map, kVideoEventKind);
}

void Teardown()
{
    Host_Video_Close(player);
    player = nullptr;
    videoOutput.reset();
}

bool IsWebAddress(const std::string& name)
{
    return name.rfind("http://", 0) == 0 || name.rfind("https://", 0) == 0;
}

bool HasParentStep(const std::filesystem::path& path)
{
    for (const auto& part : path)
        if (part == "..") return true;
    return false;
}

bool IsFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool Inside(const std::filesystem::path& path, const std::string& root)
{
    if (root.empty()) return false;
    const std::filesystem::path base = std::filesystem::path(root).lexically_normal();
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(base);
    return !relative.empty() && !HasParentStep(relative) && relative != ".";
}

std::string WorkingDirectory() { return g_pWorkingDirectory != nullptr ? g_pWorkingDirectory : ""; }

}  // namespace

std::string VideoPlayback_Locate(const char* name)
{
    const std::string text = name != nullptr ? name : "";
    if (text.empty()) return "";
    if (IsWebAddress(text)) return text;
    const std::filesystem::path path(text);
    if (HasParentStep(path)) return "";
    const std::string bundle = Mac_BundleResourcesFolder();
    if (path.is_absolute()) {
        // The full bundle path the built-in hands over for an included file.
        if ((Inside(path, bundle) || Inside(path, WorkingDirectory())) && IsFile(path)) return text;
        return "";
    }
    const std::filesystem::path candidates[] = {
        std::filesystem::path(bundle) / path,
        std::filesystem::path(bundle) / "games" / path,
        std::filesystem::path(WorkingDirectory() + text),
    };
    for (const auto& candidate : candidates)
        if (!candidate.empty() && candidate.is_absolute() && IsFile(candidate)) return candidate.string();
    return "";
}

void VideoPlayback::VideoPlayback_PlayVideo(const char* name)
{
    VideoToSurfaceStatus = -2;
    if (player != nullptr) {
        video_status = kVideoClosed;
        Teardown();
    }
    // A name that leads nowhere still gets a player: it fails to open and
    // says so, as an unreachable address does.
    player = Host_Video_Open(VideoPlayback_Locate(name).c_str());
}

double VideoPlayback::VideoPlayback_WriteToBuffer(uint8_t* dest, int32_t width, int32_t height)
{
    if (player == nullptr || videoOutput == nullptr) return 0.0;
    // Frames come at the output's size unless that would not fit the
    // destination, which then sets the size.
    int w = videoOutput->width, h = videoOutput->height;
    if (int64_t(w) * h > int64_t(width) * height) {
        w = width;
        h = height;
    }
    return Host_Video_CopyFrame(player, dest, w, h) ? 1.0 : 0.0;
}

double VideoPlayback::VideoPlayback_VideoWidth() const
{
    if (player == nullptr || Host_Video_Status(player) != HostVideoStatus::kReadyToPlay) return 0;
    int w = 0, h = 0;
    Host_Video_NaturalSize(player, &w, &h);
    return w;
}

double VideoPlayback::VideoPlayback_VideoHeight() const
{
    if (player == nullptr || Host_Video_Status(player) != HostVideoStatus::kReadyToPlay) return 0;
    int w = 0, h = 0;
    Host_Video_NaturalSize(player, &w, &h);
    return h;
}

int32_t VideoPlayback::VideoPlayback_Status() const { return VideoToSurfaceStatus; }

void VideoPlayback::VideoPlayback_ResizeOutputBuffer(double width, double height)
{
    auto output = std::make_unique<VideoOutput>();
    output->width = int(width);
    output->height = int(height);
    videoOutput = std::move(output);
}

void VideoPlayback::observeValueForKeyPath(HostVideo* object)
{
    if (object != player || player == nullptr) return;
    const HostVideoStatus status = Host_Video_Status(player);
    if (status == HostVideoStatus::kFailed) {
        dbg_csol->Output("Error attempting to play media\n");
        return;
    }
    if (status != HostVideoStatus::kReadyToPlay) return;
    if (videoOutput != nullptr || !Host_Video_HasVideoTrack(player)) return;
    auto output = std::make_unique<VideoOutput>();
    Host_Video_NaturalSize(player, &output->width, &output->height);
    dbg_csol->Output("Ready to play, adding output to item\n");
    videoOutput = std::move(output);
    Host_Video_Play(player);
    VideoToSurfaceStatus = 0;
    Host_Video_SetVolume(player, float(volume));
    video_status = kVideoPlaying;
    RaiseVideoEvent("video_start");
}

void VideoPlayback::playerItemDidReachEndNoLoop()
{
    if (looping) {
        if (player != nullptr) Host_Video_Seek(player, 0);
        return;
    }
    VideoToSurfaceStatus = -2;
    video_status = kVideoClosed;
    if (mVideo != nullptr) {
        Teardown();
        mVideo.reset();
    }
    RaiseVideoEvent("video_end");
}

void ZTVideoOpen(const char* name)
{
    if (mVideo == nullptr) mVideo = std::make_unique<VideoPlayback>();
    mVideo->VideoPlayback_PlayVideo(name);
    video_status = kVideoPreparing;
}

void ZTVideoClose()
{
    video_status = kVideoClosed;
    if (mVideo == nullptr) return;
    Teardown();
    mVideo.reset();
}

bool ZTVideoDraw(uint8_t* dest, int32_t width, int32_t height)
{
    if (mVideo == nullptr) return false;
    return mVideo->VideoPlayback_WriteToBuffer(dest, width, height) > 0.5;
}

double ZTVideoW() { return mVideo != nullptr ? mVideo->VideoPlayback_VideoWidth() : 0; }
double ZTVideoH() { return mVideo != nullptr ? mVideo->VideoPlayback_VideoHeight() : 0; }
double ZTVideoStatus() { return mVideo != nullptr ? mVideo->VideoPlayback_Status() : -2; }

void ZTVideoPause()
{
    if (mVideo == nullptr) return;
    video_status = kVideoPaused;
    if (player != nullptr) Host_Video_Pause(player);
}

void ZTVideoResume()
{
    if (mVideo == nullptr) return;
    video_status = kVideoPlaying;
    if (player != nullptr) Host_Video_Play(player);
}

void ZTVideoEnableLoop(double loop) { looping = loop >= 0.5; }
double ZTVideoIsLooping() { return looping ? 1 : 0; }

void ZTVideoSeekTo(double milliseconds)
{
    if (mVideo == nullptr || player == nullptr) return;
    // Time scale 1000: whole milliseconds.
    Host_Video_Seek(player, double(std::llround(milliseconds)) / 1000.0);
}

double ZTVideoGetDuration()
{
    if (mVideo == nullptr || player == nullptr) return 0;
    return double(float(Host_Video_Duration(player)) * 1000.0f);
}

double ZTVideoGetPosition()
{
    if (mVideo == nullptr || player == nullptr) return 0;
    return double(float(Host_Video_CurrentTime(player)) * 1000.0f);
}

double ZTVideoGetStatus() { return video_status; }
double ZTVideoGetFormat() { return 0; }

void ZTVideoSetVolume(double value)
{
    volume = value;
    if (player != nullptr) Host_Video_SetVolume(player, float(value));
}

double ZTVideoGetVolume() { return volume; }

void ZTVideoUpdate()
{
    if (player == nullptr) return;
    HostVideo* current = player;
    const uint32_t reports = Host_Video_Poll(current);
    if ((reports & kHostVideoStatusChanged) != 0 && mVideo != nullptr) mVideo->observeValueForKeyPath(current);
    if ((reports & kHostVideoPlayedToEnd) != 0 && player == current && mVideo != nullptr)
        mVideo->playerItemDidReachEndNoLoop();
}
