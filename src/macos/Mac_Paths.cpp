#include "macos/Mac_Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Files/Run/Run_Main.h"

char g_FilePathBuffer[MAC_PATH_BUFFER_SIZE];
char g_SaveGamePathBuffer[MAC_PATH_BUFFER_SIZE];
bool g_InitFilePathBuffer = false;
const char* g_pBundleID = "com.zantorgames.pellary2";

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
    const char* id = g_pBundleID != nullptr ? g_pBundleID : "";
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
