// The application delegate's download states 0 to 4: without a game file
// the game package is fetched from the host and port of the user settings,
// expanded into the save folder and started from there; every failure goes
// back to state 0 and tries again.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Main.h"
#include "host/host_defaults.h"
#include "host/host_events.h"
#include "host/host_http.h"
#include "host/host_window.h"
#include "macos/Mac_Download.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_RunnerAppDelegate.h"

namespace {

constexpr const char* kPackageName = "GameAssetsMac.zip";
// The pause between a failed attempt and the next: the retry stays endless,
// but a host that refuses at once is asked once a second, not hundreds of
// times, and the panel shows the failure's description meanwhile.
constexpr double kDownloadRetryDelay = 1.0;

// The save prefix P: the save folder and a slash. Paths are joined as texts
// of any length; none is cut to a buffer's size.
std::string SavePrefix() { return GetSavePrePend(); }
std::string GameFolder() { return SavePrefix() + "game"; }
std::string DownloadPath() { return SavePrefix() + "game/" + kPackageName; }

bool Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void MakeFolder(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) std::filesystem::create_directories(path, error);
}

// Reports to the delegate of the one asset download.
class DownloadListener : public HostHttpListener {
public:
    void OnHttpReceived(HostHttpTransfer* transfer, int, int64_t count, int64_t contentLength) override
    {
        if (macRunnerDelegate == nullptr || transfer != macRunnerDelegate->currentRequest) return;
        m_received += count;
        // The tick's step of state 1 paints the new count.
        if (DownloadView* panel = macRunnerDelegate->downloadPanel) panel->setProgress(m_received, contentLength);
    }
    void OnHttpFinished(HostHttpTransfer* transfer, int tag, HostHttpResult& result) override
    {
        if (macRunnerDelegate != nullptr) macRunnerDelegate->requestFinished(transfer, tag, result);
    }
    void Restart() { m_received = 0; }

private:
    int64_t m_received = 0;
};
DownloadListener s_downloadListener;

}  // namespace

void Mac_RunnerAppDelegate::performDownloadStep(int32_t state)
{
    if (state == kStateDownloading) {
        // The transfer runs in the HTTP client, whose reports set the panel's
        // texts: while it waits for bytes (connecting, or a server that
        // stalls) the panel is still painted whenever the window needs it.
        refreshDownloadPanel();
        return;
    }
    if (downloadPanel == nullptr) downloadPanel = (new DownloadView)->initWithFrame();
    if (downloadSettings == nullptr) downloadSettings = new DownloadSettings;
    Host_Defaults_SetFile(Mac_UserDefaultsPath());

    switch (state) {
    case kStateDownloadSetup: {
        if (downloadRetryDue > now()) break;
        downloadRetryDue = 0;
        const std::string host = Host_Defaults_String(kHostAddressKey);
        const std::string port = Host_Defaults_String(kHostPortKey);
        currentRequest = nullptr;
        if (host.empty() || port.empty()) {
            Host_Defaults_SetString(kHostAddressKey, kDefaultHostAddress);
            Host_Defaults_SetString(kHostPortKey, kDefaultHostPort);
            Host_Defaults_Synchronize();
            downloadSettings->showContents();
            break;
        }
        downloadPanel->setVisible(true);
        downloadPanel->center();
        const std::string url = Mac_DownloadURL(host, port);
        if (url.empty()) {
            // Settings that would not make a safe address are never fetched:
            // the user corrects them first.
            dbg_csol->Output("Download Error : the host \"%s\" or port \"%s\" is not valid\n", host.c_str(),
                             port.c_str());
            downloadPanel->mySetMessage("The host or port setting is not valid");
            if (!invalidSettingsShown) {
                invalidSettingsShown = true;
                downloadSettings->showContents();
            }
            break;
        }
        invalidSettingsShown = false;
        downloadPanel->mySetLabel(host + " port " + port);
        downloadPanel->mySetMessage("Connecting...");
        downloadPanel->setProgress(0, -1);
        HostHttpRequest request;
        request.url = url;
        request.headers.emplace_back("Cache-Control", "no-cache");
        request.reportProgress = true;
        request.redirectsHttpsOnly = true;
        s_downloadListener.Restart();
        HostHttpTransfer* transfer = Host_Http_Start(request, kAssetDownloadTag, &s_downloadListener);
        if (transfer == nullptr) {
            dbg_csol->Output("Download Error : %s\n", "the request could not be started");
            downloadPanel->mySetMessage("the request could not be started");
            enterState(kStateDownloadFailed);
            break;
        }
        enterState(kStateDownloading);
        currentRequest = transfer;
        break;
    }
    case kStateDownloaded:
        downloadPanel->mySetMessage("Downloaded: Expanding...");
        enterState(kStateExpanding);
        break;
    case kStateExpanding: {
        const std::string gameFolder = GameFolder();
        const std::string package = g_pGameName != nullptr ? std::string(g_pGameName) : gameFolder + "/" + kPackageName;
        const std::string assets = gameFolder + "/assets";
        // The previous game goes first: a package that expands partly or
        // holds no game file must not start the one it replaces.
        std::error_code removeError;
        if (package != assets + "/game.ios") std::filesystem::remove(assets + "/game.ios", removeError);
        MakeFolder(gameFolder);
        MakeFolder(assets);
        dbg_csol->Output("game name - %s\n", package.c_str());
        dbg_csol->Output("game dir name - %s\n", gameFolder.c_str());
        dbg_csol->Output("assets dir name - %s\n", assets.c_str());
        const int entries = LoadSave::_ExpandCompressedFile(gameFolder.c_str(), package.c_str(), nullptr, 0, 0);
        if (entries <= 0) {
            downloadPanel->mySetMessage("Error on Expand, will retry...");
            retryDownloadLater();
            break;
        }
        const std::string game = assets + "/game.ios";
        if (Exists(game) && game.size() < sizeof g_requestedExecutableFile) {
            std::snprintf(g_requestedExecutableFile, sizeof g_requestedExecutableFile, "%s", game.c_str());
            ZTFree(g_pGameName);
            g_pGameName = ZTStrDup(game.c_str());
            g_InitFilePathBuffer = false;
            const std::string splash = assets + "/splash.png";
            if (Exists(splash) && glView != nullptr) glView->setSplashFile(splash.c_str());
            downloadPanel->setVisible(false);
            enterState(kStateStartup);
            break;
        }
        downloadPanel->mySetMessage("Not an iOS package, will retry...");
        retryDownloadLater();
        break;
    }
    case kStateDownloadFailed: retryDownloadLater(); break;
    default: break;
    }
    // Each state paints what it changed before the next tick: the expansion
    // that follows "Expanding..." holds the loop for as long as it takes.
    refreshDownloadPanel();
}

void Mac_RunnerAppDelegate::retryDownloadLater()
{
    downloadRetryDue = now() + kDownloadRetryDelay;
    enterState(kStateDownloadSetup);
}

void Mac_RunnerAppDelegate::refreshDownloadPanel()
{
    // The window's uncovered flag is the game's once the panel has gone.
    if (downloadPanel != nullptr && downloadPanel->isVisible()) downloadPanel->refresh(Host_TakeWindowUncovered());
}

void Mac_RunnerAppDelegate::downloadFinished(HostHttpResult& result)
{
    // Only a 2xx body is a package; anything else, or a file that could not
    // be written, fails like a transfer so an older package on disk is never
    // expanded in its place.
    if (result.status < 200 || result.status > 299) {
        result.failed = true;
        result.error = "the server answered with status " + std::to_string(result.status);
        downloadFailed(result);
        return;
    }
    // The client holds the body; it becomes the package file here.
    const std::string path = DownloadPath();
    MakeFolder(GameFolder());
    // A package that cannot be written whole leaves the one before it as it was.
    if (result.body.size() > size_t(INT32_MAX) ||
        !LoadSave::_WriteFile(path.c_str(), result.body.data(), static_cast<int>(result.body.size()))) {
        result.failed = true;
        result.error = "the download could not be written to " + path;
        downloadFailed(result);
        return;
    }
    if (currentRequest != nullptr) {
        currentRequest = nullptr;
        enterState(kStateDownloaded);
    }
}

void Mac_RunnerAppDelegate::downloadFailed(const HostHttpResult& result)
{
    dbg_csol->Output("Download Error : %s\n", result.error.c_str());
    if (currentRequest != nullptr) {
        if (downloadPanel != nullptr) downloadPanel->mySetMessage(result.error);
        enterState(kStateDownloadFailed);
        currentRequest = nullptr;
    }
}

std::string Mac_RunnerAppDelegate::findHalvanekFileIn(const std::string& url)
{
    const std::filesystem::path path = std::filesystem::path(url).lexically_normal();
    std::string standard = path.string();
    while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
    const std::filesystem::path p(standard);
    std::string extension = p.extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".app") return standard;
    return standard + "/Contents/Resources/" + p.stem().string() + ".g70";
}

void Mac_RunnerAppDelegate::selectPlaceFolderPanelDidEnd(ZTFolderPanel* panel, int returnCode, void*)
{
    if (panel != nullptr) panel->orderOut();
    if (returnCode == 1 && panel != nullptr && !panel->URLs.empty()) {
        const std::string file = findHalvanekFileIn(panel->URLs.front());
        executableGameFile = file;
        std::snprintf(g_requestedExecutableFile, sizeof g_requestedExecutableFile, "%s", file.c_str());
        if (window != nullptr) Host_Window_SetTitle(window, DisplayedGameName.c_str());
        enterState(kStateStartup);
    } else if (returnCode == 0 && engineState != kStateEnding && engineState != kStateEnded) {
        enterState(kStateEnding);
    }
    delete panel;
}
