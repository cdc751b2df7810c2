/*
 * Splits paths, creates folders and picks temporary file names through POSIX calls. The name and
 * delimiter helpers take both '/' and '\' as separators. EnsureDirectoryIsCreated hands a private
 * copy of the folder part to ForceDirectories, because that one edits its argument in place and
 * recurses up the path. File_TempFile builds on File_TempDir, whose result already ends in '/'. No
 * state is kept between calls.
 */
#include "Files/Support/Mac/Support_FileM.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Various.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_Window.h"

namespace {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char* CopyOf(const char* text, size_t length)
{
    char* copy = static_cast<char*>(ZTAlloc(length + 1));
    if (copy == nullptr) return nullptr;
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

const char* LastSeparator(const char* path)
{
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; ++p)
        if (IsSeparator(*p)) last = p;
    return last;
}

}  // namespace

void EnsureDirectoryIsCreated(const char* path)
{
    if (path == nullptr) return;
    const char* cut = std::strrchr(path, '\\');
    if (cut == nullptr) cut = std::strrchr(path, '/');
    if (cut == nullptr) return;
    char* folder = CopyOf(path, static_cast<size_t>(cut - path));
    if (folder == nullptr) return;
    ForceDirectories(folder);
    ZTFree(folder);
}

bool ForceDirectories(char* path)
{
    if (path == nullptr || path[0] == '\0') return false;
    ExcludeTrailingPathDelimiter(path);
    // Texts of one or two characters, such as "/", end the recursion here and count as present.
    if (std::strlen(path) < 3 || DirectoryExists(path)) return true;
    char* parent = ExtractFilePath(path, false);
    if (parent == nullptr) return false;
    bool result = true;
    if (std::strcmp(parent, path) != 0) {
        // The parent goes first because mkdir makes a single level: for "/tmp/a/b" with only
        // "/tmp" present, the inner call makes "/tmp/a" and this one then adds "b".
        result = parent[0] == '\0' || ForceDirectories(parent);
        if (!DirectoryExists(path)) result = mkdir(path, 0775) == 0;
    }
    ZTFree(parent);
    return result;
}

void DestroyDir(const char* path) { iDeleteDirectory(path); }

char* File_TempDir()
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || folder[0] != '/') folder = "/tmp";
    const size_t length = std::strlen(folder);
    // Copying length + 1 bytes takes the terminator along, and CopyOf adds one more byte. For
    // "/tmp" the slash can thus go to index 4 while index 5 holds '\0'.
    char* copy = CopyOf(folder, length + 1);
    if (copy == nullptr) return nullptr;
    if (length > 1 && folder[length - 1] == '/')
        copy[length] = '\0';
    else
        copy[length] = '/';
    return copy;
}

char* File_TempFile(const char* ext)
{
    if (ext == nullptr) ZTAssertFailed("ext != NULL", __FILE__, __LINE__);
    char* folder = File_TempDir();
    if (folder == nullptr) ZTAssertFailed("tempdir != NULL", __FILE__, __LINE__);
    if (folder == nullptr || ext == nullptr) {
        ZTFree(folder);
        return nullptr;
    }
    // The 16 spare bytes cover 'a', at most five digits and the terminator.
    const size_t capacity = std::strlen(folder) + std::strlen(ext) + 16;
    char* candidate = static_cast<char*>(ZTAlloc(capacity));
    // The temporary folder lies outside the save area, so the test is on the folder itself.
    struct stat info;
    for (int attempt = 0; candidate != nullptr && attempt < 100000; ++attempt) {
        std::snprintf(candidate, capacity, "%sa%u%s", folder, ZTRandom(100000), ext);
        if (stat(candidate, &info) != 0) break;
    }
    ZTFree(folder);
    return candidate;
}

char* ExtractFileDrive(const char* path) { return ZTStrDup(path != nullptr ? path : ""); }

char* ExtractFileName(const char* path)
{
    if (path == nullptr) return ZTStrDup("");
    const char* last = LastSeparator(path);
    return ZTStrDup(last != nullptr ? last + 1 : path);
}

char* ExtractFileExt(const char* path)
{
    const char* dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
    return ZTStrDup(dot != nullptr ? dot : "");
}

bool IsPathDelimiter(const char* path, int index)
{
    // Index 0 is refused, so the leading '/' of "/a/b" answers false while index 2 answers true.
    if (path == nullptr || index < 1) return false;
    const size_t length = std::strlen(path);
    return static_cast<size_t>(index) < length && IsSeparator(path[index]);
}

char* ExcludeTrailingPathDelimiter(char* path)
{
    if (path == nullptr) return path;
    const size_t length = std::strlen(path);
    // A lone "/" is kept, as stripping it would turn the root into an empty path.
    if (length >= 2 && IsSeparator(path[length - 1])) path[length - 1] = '\0';
    return path;
}

char* EnvironmentGetVariable(const char* name)
{
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    // Null tells an unset variable from one that is set but empty.
    return value != nullptr ? ZTStrDup(value) : nullptr;
}

bool File_ShellExecute(const char*, const char*, const char*) { return false; }
bool File_Execute(const char*, const char*, const char*, bool) { return false; }
bool CreateTempDir(const char*) { return true; }
void MakeTempDir() {}
void DestroyTempDir() {}
void INITIALIZE_Support_File() {}
void FINALIZE_Support_File() {}
