// Where things are: the save folder and the game folder, as prefixes ending
// with a slash. Both are computed together on the first request and kept
// until the game file changes (g_InitFilePathBuffer cleared).
#pragma once

#include <string>

constexpr int MAC_PATH_BUFFER_SIZE = 2048;

extern char g_FilePathBuffer[MAC_PATH_BUFFER_SIZE];      // the game file's folder and a slash
extern char g_SaveGamePathBuffer[MAC_PATH_BUFFER_SIZE];  // the save folder and a slash
extern bool g_InitFilePathBuffer;                        // both prefixes are computed
// The bundle identifier (from Info.plist), naming the save folder; null
// outside a bundle, where the executable's name names it instead.
extern const char* g_pBundleID;
extern char g_pBundlePath[MAC_PATH_BUFFER_SIZE];         // the executable's path, filled on first use

// The name of the save folder: the bundle identifier, else the executable's name.
std::string Mac_BundleIdentifier();
// The save folder: "$XDG_DATA_HOME/<bundle id>" (default "~/.local/share/<bundle id>"),
// or the sandbox-container form under "~/.local/share/containers" when
// "APP_SANDBOX_CONTAINER_ID" is present. Made with its parents when missing;
// a folder that cannot be made is not reported.
std::string pathForDataFile();
// Why no file can be written in the folder (the system's reason: a full or
// read-only disk, not a folder, a folder that could not be made), or "" when
// one can. Costs one small file made, written and removed.
std::string Mac_WhyFolderUnwritable(const std::string& folder);
const char* sysGetFilePrePend();
const char* sysGetSavePrePend();
const char* GetFilePrePend();
const char* GetSavePrePend();

// The absolute, standardised form of name ('~' expanded, "." and ".." and
// empty components resolved, no trailing '/'): a relative name is joined to
// the working folder, else to the game folder. Cut to size - 1 bytes; out.
char* GetFullPathName(const char* name, char* out, int size);
// The process's current folder in a new block (ZTFree).
char* GetCurrentDir();
const char* GetExeName();
// The bundle's "Contents/Resources" folder; outside a bundle the one beside the executable.
std::string Mac_BundleResourcesFolder();
bool DirectoryExists(const char* path);
// The file layer's zip expansion and save-area names, for outside callers.
int OSX_ExpandCompressedFile(const char* folder, const char* zip, char* names, int stride, int max);
int OSX_GetSaveFileName(char* out, int size, const char* name);
