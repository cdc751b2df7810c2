#include "macos/VideoPlayback.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/Option_Main.h"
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

// A name that starts as an address does ("scheme:"), which the media's
// readers would take for a protocol.
bool HasScheme(const std::string& name)
{
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = name[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.' && c != ',') return false;
    }
    return true;
}

bool IsFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A folder as the roots compare it: normalised, without a trailing '/'. The
// root folder becomes "", which holds nothing: a game folder that is "/" must
// not admit the whole disk.
std::string FolderForm(const std::string& folder)
{
    std::string form = folder.empty() ? folder : std::filesystem::path(folder).lexically_normal().string();
    while (!form.empty() && form.back() == '/') form.pop_back();
    return form;
}

// Whether a normalised absolute path lies inside a folder in FolderForm, by whole components.
bool Inside(const std::string& path, const std::string& folder)
{
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

std::string WorkingDirectory() { return g_pWorkingDirectory != nullptr ? g_pWorkingDirectory : ""; }

// Where the player may read, as the file built-ins reach files: the bundle,
// the game folder and the save folder, the files and folders the user chose
// in a file panel, anywhere with the sandbox off. Taken when a video opens:
// the player's thread asks it, and must not read the live settings.
struct MediaRoots {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool anywhere = false;

    static MediaRoots Now()
    {
        MediaRoots roots;
        roots.anywhere = option_disablesandbox;
        for (const std::string& folder :
             {Mac_BundleResourcesFolder(), WorkingDirectory(), std::string(GetFilePrePend()), std::string(GetSavePrePend())})
            roots.folders.push_back(FolderForm(folder));
        for (const ZTWhitelistFilename* list : {g_pLoadWhitelist, g_pSaveWhitelist})
            for (const ZTWhitelistFilename* entry = list; entry != nullptr; entry = entry->m_pNext) {
                if (entry->m_pPath == nullptr) continue;
                if (entry->m_IsDirectory) roots.folders.push_back(FolderForm(entry->m_pPath));
                else roots.files.emplace_back(entry->m_pPath);
            }
        return roots;
    }

    // path: absolute and normalised.
    bool Admits(const std::string& path) const
    {
        if (anywhere) return true;
        for (const std::string& folder : folders)
            if (Inside(path, folder)) return true;
        for (const std::string& file : files)
            if (strcasecmp(file.c_str(), path.c_str()) == 0) return true;
        return false;
    }
};

void SayRefused(const std::string& name)
{
    dbg_csol->Output("Video: \"%s\" is not opened: media are read only inside the game and save folders\n", name.c_str());
}

std::string Locate(const std::string& text, const MediaRoots& roots)
{
    if (text.empty()) return "";
    if (IsWebAddress(text)) return text;
    const std::filesystem::path path(text);
    if (!HasParentStep(path)) {
        // An absolute name is the full bundle path the built-in hands over for an included file.
        if (path.is_absolute()) {
            if (roots.Admits(path.lexically_normal().string()) && IsFile(path)) return text;
        } else {
            const std::string bundle = Mac_BundleResourcesFolder();
            const std::filesystem::path candidates[] = {
                std::filesystem::path(bundle) / path,
                std::filesystem::path(bundle) / "games" / path,
                std::filesystem::path(WorkingDirectory() + text),
            };
            for (const auto& candidate : candidates)
                if (!candidate.empty() && candidate.is_absolute() && IsFile(candidate)) return candidate.string();
            if (!HasScheme(text)) return "";  // a missing file
        }
    }
    SayRefused(text);
    return "";
}

// What the player opens when the media asks for address: for media opened
// from a web address only other web addresses; else only files the roots
// admit, by their normalised paths. "" refuses, saying so.
std::string CheckOpen(const MediaRoots& roots, bool web, const std::string& address)
{
    if (web) {
        if (IsWebAddress(address)) return address;
    } else {
        const std::string path = address.rfind("file:", 0) == 0 ? address.substr(5) : address;
        if (!path.empty() && path[0] == '/') {
            const std::string normal = std::filesystem::path(path).lexically_normal().string();
            if (roots.Admits(normal)) return normal;
        }
    }
    SayRefused(address);
    return "";
}

}  // namespace

std::string VideoPlayback_Locate(const char* name) { return Locate(name != nullptr ? name : "", MediaRoots::Now()); }

void VideoPlayback::VideoPlayback_PlayVideo(const char* name)
{
    VideoToSurfaceStatus = -2;
    if (player != nullptr) {
        video_status = kVideoClosed;
        Teardown();
    }
    // A name that leads nowhere still gets a player: it fails to open and
    // says so, as an unreachable address does.
    MediaRoots roots = MediaRoots::Now();
    const std::string location = Locate(name != nullptr ? name : "", roots);
    const bool web = IsWebAddress(location);
    player = Host_Video_Open(location.c_str(), [roots = std::move(roots), web](const std::string& address) {
        return CheckOpen(roots, web, address);
    });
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
