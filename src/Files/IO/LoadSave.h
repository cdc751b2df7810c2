// File access: every file name maps to the writable save area or to the
// read-only bundle (the game data folder). Names that resolve outside both
// are refused unless the sandbox is off or a whitelist admits them. Files are
// read and written whole; in-memory files reach the disk when closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "Files/Run/Run_Async.h"

class IniFile;
class Buffer_Standard;
struct stat;

// Longest mapped path, terminator included.
constexpr int LOADSAVE_PATH_CAPACITY = 2048;

// Size of the last whole file read.
extern int g_LastFileSize;

// One entry of a whitelist of paths admitted outside the two roots.
struct ZTWhitelistFilename {
    ZTWhitelistFilename* m_pNext;
    char* m_pPath;       // absolute
    bool m_IsDirectory;  // admits every path inside the folder, else exactly the path
};
extern ZTWhitelistFilename* g_pLoadWhitelist;
extern ZTWhitelistFilename* g_pSaveWhitelist;

// Pushes a copy of path; returns the former head.
ZTWhitelistFilename* AddToWhiteList(ZTWhitelistFilename** list, const char* path, bool isDirectory);
bool IsFilenameInWhiteList(ZTWhitelistFilename* list, const char* path);
bool IsDirectoryInWhitelist(ZTWhitelistFilename* list, const char* path);

// An open in-memory file.
struct _ZTFILE {
    Buffer_Standard* m_pBuffer;  // the whole file, grow format, alignment 1
    bool m_TextMode;
    char* m_pPath;               // set for files opened to write: an actual path, written as it stands
    bool m_WriteBack;            // closing writes the buffer to m_pPath
};

class LoadSave {
public:
    // The save-area or bundle path of name (empty when refused): 0, or -1 for a null name.
    static int _GetSaveFileName(char* dest, int capacity, const char* name);
    static int _GetBundleFileName(char* dest, int capacity, const char* name);
    // The same mappings as texts ("" when refused).
    static std::string SavePath(const char* name);
    static std::string BundlePath(const char* name);
    // Whether scripts may reach an absolute, standardised path: inside the save
    // area or the bundle, or admitted by the sandbox switch or a whitelist.
    static bool MayReach(const char* path);
    static bool SaveFileExists(const char* name);
    static bool BundleFileExists(const char* name);

    // Whole files as new blocks (ZTFree) with a zero byte after the bytes; null on failure.
    // found, when given, is what stat said of name as given a moment before:
    // it stands for the stat that would look at name again.
    static char* ReadBundleFile(const char* name, int* length, const struct stat* found = nullptr);
    static char* ReadSaveFile(const char* name, int* length);
    // found: as for ReadBundleFile, of path.
    static char* _ReadFile(const char* path, int* length, const struct stat* found = nullptr);
    // Gives back the bytes _ReadFile keeps of files read lately, and their watches.
    static void ForgetRecentFiles();
    // stat of an actual path. For a file whose bytes are kept while the
    // folders' change notifications watch it, the answer comes from memory
    // until a notification names the file or a folder on its path; its times
    // of last access may then be older than the disk's.
    static int StatPath(const char* path, struct stat* info);
    // The most change-notification watches the kept files may hold (-1: as
    // many as the system gives); past it a file is kept as stat describes it.
    static void LimitFileWatches(int most);
    static size_t FileWatchesHeld();
    // Reads the file at once and hands it to the callback before returning;
    // the callback owns the block (null and 0 when the file is missing).
    // False, with no call, for a missing name or callback.
    static bool ReadBundleFileAsync(const char* name, void (*callback)(char* data, int length, void* user), void* user);
    static bool WriteFile(const char* name, const void* data, int length, void* context);
    static bool _WriteFile(const char* path, const void* data, int length);
    // The same whole-file write for bytes that come in pieces: write fills the
    // open file and says whether every byte went in. A regular file at path is
    // replaced only when it did and the file closed cleanly.
    static bool _WriteFileWith(const char* path, const std::function<bool(std::FILE*)>& write);
    static bool RemoveSaveFile(const char* name);
    static int _ExpandCompressedFile(const char* destFolder, const char* archive, char* names, int nameCapacity,
                                     int nameCount);
    static void SetUp(IniFile* options);
    static void SaveData();
    static void LoadData();

    // HTTP requests: each queues a record with a 131072-byte data block, the
    // callbacks and the user data at the head of the queue, hands it to the
    // platform client and returns its id. The size of HTTP_Get and the flag
    // of HTTP_Request are not used; a negative bodyLength sends body up to
    // its terminator.
    static int HTTP_Get(const char* url, int size, PFUNC_async process, PFUNC_cleanup cleanup, void* user);
    static int HTTP_Post(const char* url, const char* body, PFUNC_async process, PFUNC_cleanup cleanup, void* user);
    static int HTTP_Request(const char* url, const char* method, const char* headers, const char* body,
                            PFUNC_async process, PFUNC_cleanup cleanup, void* user, int bodyLength, bool flag);

    // An in-memory file of a name: read from the bundle or the save area,
    // written back to the save-area path of the name. found: as for ReadBundleFile.
    static _ZTFILE* fopen(const char* path, const char* mode, const struct stat* found = nullptr);
    // The same of an actual path, one a caller has already mapped: read from
    // and written back to that path (its folders made), never mapped again.
    static _ZTFILE* _fopen(const char* path, const char* mode, const struct stat* found = nullptr);
    // Writes a file opened to write back, then frees it; false when that write failed.
    static bool fclose(_ZTFILE* file);
    static int ftell(_ZTFILE* file);
    static int fseek(_ZTFILE* file, int offset, int whence);
    static bool ztfeof(_ZTFILE* file);
    static bool ztfeoln(_ZTFILE* file);
    // The next byte 0 to 255, or -1 at the end.
    static int fgetc(_ZTFILE* file);
    // Skips white space, reads the longest number strtod accepts; returns the characters of the number.
    static int freadreal(_ZTFILE* file, double* value);
    // Writes text with each LF not after a CR as CR LF; returns the bytes written.
    static int fputs(_ZTFILE* file, const char* text);
    static int fread(void* dest, int size, int count, _ZTFILE* file);
    static int fwrite(const void* source, int size, int count, _ZTFILE* file);
};

// Save area first, then bundle.
bool FileExists(const char* name);

// The platform client's report on the main thread: every queued record of
// the id becomes complete with the status, the response headers, the final
// URL when given, and the body (length bytes) when given; failed marks a
// request that got no response or that the client gave up on.
void httpResult(const char* body, int status, const char* headers, int id, int length, const char* url,
                bool failed = false);
