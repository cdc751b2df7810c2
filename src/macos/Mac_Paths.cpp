#include "macos/Mac_Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "Files/Code/RefString.h"
#include "Files/Run/Run_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "host/host_bundle.h"

char g_FilePathBuffer[MAC_PATH_BUFFER_SIZE];
char g_SaveGamePathBuffer[MAC_PATH_BUFFER_SIZE];
bool g_InitFilePathBuffer = false;
const char* g_pBundleID = nullptr;
char g_pBundlePath[MAC_PATH_BUFFER_SIZE];

namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) return user->pw_dir;
    return "/tmp";
}

std::string CurrentFolder()
{
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string() : here.string();
}

}  // namespace

std::string Mac_BundleIdentifier()
{
    if (g_pBundleID != nullptr && g_pBundleID[0] != '\0') return g_pBundleID;
    const std::string exe = Host_ExecutablePath();
    const size_t slash = exe.rfind('/');
    const std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    return name.empty() ? std::string("Pellary2") : name;
}

namespace {

// folder and a slash; a prefix that does not fit is left empty, so that no
// file lands in a cut-off folder.
void SetPrefix(char (&buffer)[MAC_PATH_BUFFER_SIZE], const std::string& folder)
{
    const std::string prefix = folder + "/";
    buffer[0] = '\0';
    if (prefix.size() < sizeof buffer) std::memcpy(buffer, prefix.c_str(), prefix.size() + 1);
}

}  // namespace

std::string pathForDataFile()
{
    const std::string id = Mac_BundleIdentifier();
    std::string folder;
    if (std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr) {
        folder = HomeFolder() + "/.local/share/containers/" + id + "/Data/Library/Application Support/" + id;
    } else {
        const char* data = std::getenv("XDG_DATA_HOME");
        folder = (data != nullptr && data[0] == '/' ? std::string(data) : HomeFolder() + "/.local/share") + "/" + id;
    }
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored)) std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::string Mac_WhyFolderUnwritable(const std::string& folder)
{
    // A folder that is not there could not be made: why it could not is the
    // reason. A name that is there but leads to no folder (a link to one that
    // is gone) cannot be made either, yet "it exists" is no reason: what a
    // file written there meets, below, is.
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error && error != std::errc::file_exists) return error.message();
    }
    // Only a file written there tells: permissions say nothing of a read-only
    // disk, nor to a user the permissions do not bind; and an empty file
    // needs no room, so only bytes written find a full disk or quota.
    std::string probe = folder + "/.write-test-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    static const char kBlock[4096] = {};
    int failure = 0;
    for (size_t done = 0; done < sizeof kBlock && failure == 0;) {
        const ssize_t wrote = write(fd, kBlock + done, sizeof kBlock - done);
        if (wrote > 0) done += static_cast<size_t>(wrote);
        else if (wrote < 0 && errno != EINTR) failure = errno;
        else if (wrote == 0) failure = ENOSPC;
    }
    if (close(fd) != 0 && failure == 0) failure = errno;
    unlink(probe.c_str());
    return failure != 0 ? std::strerror(failure) : "";
}

const char* sysGetFilePrePend()
{
    if (g_InitFilePathBuffer) return g_FilePathBuffer;
    std::string folder;  // no game: the root, "/"
    if (g_pGameName != nullptr) {
        const std::string name(g_pGameName);
        size_t cut = name.rfind('/');
        if (cut == std::string::npos) cut = name.rfind('\\');
        // A name without a folder lies in the current folder.
        folder = cut != std::string::npos ? name.substr(0, cut) : CurrentFolder();
    }
    SetPrefix(g_FilePathBuffer, folder);
    SetPrefix(g_SaveGamePathBuffer, pathForDataFile());
    g_InitFilePathBuffer = true;
    return g_FilePathBuffer;
}

const char* sysGetSavePrePend()
{
    sysGetFilePrePend();
    return g_SaveGamePathBuffer;
}

const char* GetFilePrePend() { return sysGetFilePrePend(); }
const char* GetSavePrePend() { return sysGetSavePrePend(); }

char* GetFullPathName(const char* name, char* out, int size)
{
    if (out == nullptr || size <= 0) return out;
    std::string path = name != nullptr ? name : "";
    if (path.empty() || path[0] != '/') {
        std::string base = g_pWorkingDirectory != nullptr ? g_pWorkingDirectory : GetFilePrePend();
        while (!base.empty() && base.back() == '/') base.pop_back();
        path = base + "/" + path;
    }
    if (path[0] == '~') path = HomeFolder() + path.substr(1);

    // Component by component: "." and empty ones dropped, ".." taking back
    // the one before it. Every component kept is written after a '/'.
    std::string standard;
    standard.reserve(path.size() + 1);
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "..") {
            const size_t last = standard.rfind('/');
            if (last != std::string::npos) standard.resize(last);
        } else if (!part.empty() && part != ".") {
            standard += '/';
            standard += part;
        }
        start = end + 1;
    }
    if (standard.empty()) standard.push_back('/');

    std::memset(out, 0, static_cast<size_t>(size));
    std::memcpy(out, standard.data(), std::min(standard.size(), static_cast<size_t>(size - 1)));
    return out;
}

char* GetCurrentDir()
{
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr) return ZTStrDup(here);
    // Deeper than PATH_MAX: the long way.
    const std::string deep = CurrentFolder();
    return ZTStrDup(deep.empty() ? "/" : deep.c_str());
}

bool DirectoryExists(const char* path)
{
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

const char* GetExeName()
{
    if (g_pBundlePath[0] == '\0') std::snprintf(g_pBundlePath, sizeof g_pBundlePath, "%s", Host_ExecutablePath());
    return g_pBundlePath;
}

int OSX_ExpandCompressedFile(const char* folder, const char* zip, char* names, int stride, int max)
{
    return LoadSave::_ExpandCompressedFile(folder, zip, names, stride, max);
}

int OSX_GetSaveFileName(char* out, int size, const char* name) { return LoadSave::_GetSaveFileName(out, size, name); }

std::string Mac_BundleResourcesFolder()
{
    const std::string bundle = Host_Bundle_Path();
    return (bundle.empty() ? std::filesystem::path(Host_ExecutablePath()).parent_path().string() : bundle) +
           "/Contents/Resources";
}
