// Name mapping onto the save area and the bundle, the whitelists, and whole
// files. A mapped path never leaves the two roots unless the sandbox is off
// or a whitelist admits the name.
#include "Files/IO/LoadSave.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Option/Option_Main.h"
#include "Files/Support/Mac/Support_FileM.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "macos/Mac_Paths.h"

int g_LastFileSize = 0;
ZTWhitelistFilename* g_pLoadWhitelist = nullptr;
ZTWhitelistFilename* g_pSaveWhitelist = nullptr;

namespace {

constexpr size_t kReadBufferSize = 32768;

// The absolute, standardised form of a path, or "" when it does not fit a
// mapped path: cut short, it would name another file.
std::string Standardised(const char* path)
{
    char out[LOADSAVE_PATH_CAPACITY + 1];
    GetFullPathName(path, out, sizeof out);
    return std::strlen(out) < static_cast<size_t>(LOADSAVE_PATH_CAPACITY) ? out : "";
}

// The absolute, standardised form of a script's name. '\' separates folders
// as '/' does, and is turned before ".." is resolved so that it cannot lead
// out of a root.
std::string FullPath(const char* name)
{
    std::string text = name != nullptr ? name : "";
    for (char& c : text)
        if (c == '\\') c = '/';
    return Standardised(text.c_str());
}

// Whether path lies in folder dir, by whole components (dir itself included).
// An empty or root folder contains nothing: without a game name the game
// folder is "/", and it must not admit the whole disk.
bool InFolder(const std::string& path, const char* dir)
{
    if (dir == nullptr || dir[0] == '\0') return false;
    std::string_view folder(dir);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    if (folder.empty()) return false;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// The part of path after folder dir (without a leading '/').
std::string After(const std::string& path, const char* dir)
{
    size_t length = std::strlen(dir);
    while (length > 1 && dir[length - 1] == '/') --length;
    if (path.size() <= length) return {};
    return path.substr(path[length] == '/' ? length + 1 : length);
}

bool SandboxOff() { return option_disablesandbox; }

bool InsideRoots(const std::string& path)
{
    return InFolder(path, GetFilePrePend()) || InFolder(path, GetSavePrePend());
}

// Writes text to dest; an over-long path is refused rather than cut to another name.
int Store(char* dest, int capacity, const std::string& text)
{
    if (dest == nullptr || capacity <= 0) return 0;
    if (text.size() >= static_cast<size_t>(capacity)) {
        dest[0] = '\0';
        return 0;
    }
    std::memcpy(dest, text.c_str(), text.size() + 1);
    return 0;
}

// Bundle files are named in lower case with '_' for ' '.
void BundleSpelling(std::string& path, size_t from)
{
    for (size_t i = from; i < path.size(); ++i) {
        const char c = path[i];
        if (c == ' ')
            path[i] = '_';
        else if (c >= 'A' && c <= 'Z')
            path[i] = static_cast<char>(c - 'A' + 'a');
    }
}

bool Exists(const char* path)
{
    struct stat info;
    return path != nullptr && path[0] != '\0' && LoadSave::StatPath(path, &info) == 0;
}

// Creates the file a whole-file write goes to before it replaces path: a new,
// empty file of its own name in the same folder (so that the replacement is one
// rename), with the old file's permissions (when there is one) or those a new
// file gets. Its descriptor, or -1.
int OpenReplacement(const char* path, const struct stat* old, std::string& name)
{
    static std::atomic<unsigned> s_serial{0};
    const std::string_view whole(path);
    const size_t slash = whole.rfind('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string mark = ".~" + std::to_string(getpid()) + "." + std::to_string(s_serial++);
        // Named after the file it replaces, unless that makes a name longer
        // than a folder entry may be: then the mark alone names it.
        if (whole.size() - nameStart + mark.size() <= NAME_MAX)
            name = std::string(whole) + mark;
        else
            name = std::string(whole.substr(0, nameStart)) + mark;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0 && old != nullptr) fchmod(fd, old->st_mode & 07777);
        return fd;
    }
    return -1;
}

// Writes all bytes; false when the file takes fewer.
bool WriteAll(std::FILE* file, const void* data, int length)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    const size_t total = data != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
    while (done < total) {
        const size_t wrote = std::fwrite(bytes + done, 1, total - done, file);
        if (wrote == 0) break;
        done += wrote;
    }
    return done == total;
}

}  // namespace

// ---------------------------------------------------------------------------
// Whitelists

ZTWhitelistFilename* AddToWhiteList(ZTWhitelistFilename** list, const char* path, bool isDirectory)
{
    if (list == nullptr || path == nullptr) return list != nullptr ? *list : nullptr;
    ZTWhitelistFilename* former = *list;
    *list = new ZTWhitelistFilename{former, ZTStrDup(path), isDirectory};
    return former;
}

namespace {

bool DirectoryAdmits(const ZTWhitelistFilename* entry, const char* path)
{
    // Whole components: "/x/dir" admits "/x/dir/f", never "/x/dir2/f".
    return InFolder(path, entry->m_pPath);
}

bool FileAdmits(const ZTWhitelistFilename* entry, const char* path) { return strcasecmp(entry->m_pPath, path) == 0; }

}  // namespace

bool IsFilenameInWhiteList(ZTWhitelistFilename* list, const char* path)
{
    if (path == nullptr) return false;
    for (const ZTWhitelistFilename* entry = list; entry != nullptr; entry = entry->m_pNext)
        if (entry->m_IsDirectory ? DirectoryAdmits(entry, path) : FileAdmits(entry, path)) return true;
    return false;
}

bool IsDirectoryInWhitelist(ZTWhitelistFilename* list, const char* path)
{
    if (path == nullptr) return false;
    for (const ZTWhitelistFilename* entry = list; entry != nullptr; entry = entry->m_pNext)
        if (entry->m_IsDirectory && DirectoryAdmits(entry, path)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Mapping

int LoadSave::_GetSaveFileName(char* dest, int capacity, const char* name)
{
    if (name == nullptr) {
        Store(dest, capacity, "");
        return -1;
    }
    const std::string full = FullPath(name);
    const char* save = GetSavePrePend();
    std::string result;
    // The game's folder is rebased first, also when it lies in the save folder
    // (a game expanded from a package): "shot.png" is <save>/shot.png wherever
    // the game was started from. Where one root holds the other a mapped path
    // can map again to another file, so each name is mapped once: a layer that
    // holds a mapped path hands it to the actual-path functions (_ReadFile,
    // _WriteFile, _fopen), never to one that takes a name.
    if (g_pWorkingDirectory != nullptr && g_pWorkingDirectory[0] != '\0' && InFolder(full, g_pWorkingDirectory))
        result = save + After(full, g_pWorkingDirectory);
    else if (InFolder(full, save))
        result = full;
    else if (SandboxOff() || IsFilenameInWhiteList(g_pSaveWhitelist, full.c_str()))
        result = full;
    return Store(dest, capacity, result);
}

int LoadSave::_GetBundleFileName(char* dest, int capacity, const char* name)
{
    if (name == nullptr) {
        Store(dest, capacity, "");
        return -1;
    }
    const std::string full = FullPath(name);
    const std::string prefix = GetFilePrePend();
    char* current = GetCurrentDir();
    const std::string cwd = current != nullptr ? current : "/";
    ZTFree(current);

    const bool admitted = SandboxOff() || IsFilenameInWhiteList(g_pLoadWhitelist, full.c_str());
    std::string result;
    size_t spellFrom = std::string::npos;
    if (cwd != "/" && InFolder(full, cwd.c_str())) {
        if (InFolder(prefix, cwd.c_str())) {
            result = full;
            spellFrom = cwd.size() + 1;
        } else {
            result = prefix + After(full, cwd.c_str());
            spellFrom = prefix.size();
        }
    } else if (g_pWorkingDirectory != nullptr && g_pWorkingDirectory[0] != '\0' &&
               InFolder(full, g_pWorkingDirectory)) {
        result = prefix + After(full, g_pWorkingDirectory);
        spellFrom = prefix.size();
    } else if (admitted) {
        result = full;
    }
    // Only names below the bundle folder take the bundle's spelling: the
    // folders leading to it keep their case on a case-sensitive file system.
    if (spellFrom != std::string::npos) {
        if (result.compare(0, prefix.size(), prefix) == 0 && spellFrom < prefix.size()) spellFrom = prefix.size();
        BundleSpelling(result, spellFrom);
    }
    if (!result.empty() && !admitted && !InsideRoots(result)) result.clear();
    return Store(dest, capacity, result);
}

std::string LoadSave::SavePath(const char* name)
{
    char path[LOADSAVE_PATH_CAPACITY];
    _GetSaveFileName(path, sizeof path, name);
    return path;
}

std::string LoadSave::BundlePath(const char* name)
{
    char path[LOADSAVE_PATH_CAPACITY];
    _GetBundleFileName(path, sizeof path, name);
    return path;
}

bool LoadSave::MayReach(const char* path)
{
    if (path == nullptr || path[0] != '/') return false;
    return InsideRoots(path) || SandboxOff() || IsFilenameInWhiteList(g_pLoadWhitelist, path) ||
           IsFilenameInWhiteList(g_pSaveWhitelist, path);
}

bool LoadSave::SaveFileExists(const char* name) { return Exists(SavePath(name).c_str()); }
bool LoadSave::BundleFileExists(const char* name) { return Exists(BundlePath(name).c_str()); }

bool FileExists(const char* name) { return LoadSave::SaveFileExists(name) || LoadSave::BundleFileExists(name); }

// ---------------------------------------------------------------------------
// Whole files

namespace {

// The bytes of small files read lately, each with what stat said of the file
// before it was read.
//
// A file kept while the folders' change notifications watch it (the file
// itself and every folder on its path, watched before the stat and the read)
// is served from memory, its stat included, until a notification names it or
// a folder on its path: a write, an append, a truncation, a change of its
// attributes or links, a rename onto or away from its name, a delete, by this
// program or any other, is seen by the next read, as is a lost notification
// (the queue overflowed). Where the watch cannot be made (no notification
// instance or no watch left, a link on the path, a file system that another
// machine may change) the file is kept as before:
// a read that finds the file as it was (the same device, inode, size, and
// modification and status change times to the nanosecond) copies the bytes
// instead of reading the file again, and any difference reads it again. Such a
// file modified less than kSettled before it was read is not kept: a write in
// place of the same size within one tick of the file system's clock (two
// seconds on some) would leave its modification time as it was.
class RecentFiles {
public:
    // One watch an entry holds: the file itself (name empty) or a folder on
    // its path, with the name of the path's next part in it.
    struct Watch {
        int wd;
        std::string name;
    };

    // What stat says of path now, when a watched entry holds it. A path no
    // entry holds needs no look at the notifications: stat answers it.
    bool Known(const std::string& path, struct stat* info)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Watched(path) == nullptr) return false;
        Drain();
        const Entry* entry = Watched(path);
        if (entry == nullptr) return false;
        *info = entry->info;
        m_served = {std::this_thread::get_id(), path, entry->info};
        return true;
    }

    // A new block as _ReadFile returns it, or null when the file is not kept as info describes it.
    char* Copy(const std::string& path, const struct stat& info, int* length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stat this thread was just served of path stands for the file as
        // one taken then would: the read it describes needs no second look at
        // the notifications. Any other stat may be older than one of them.
        if (!m_served.Is(path, info)) Drain();
        m_served = Served{};
        const int64_t now = Now();
        // Entries of files that changed, and those unused for long, are given back.
        for (size_t i = m_entries.size(); i-- > 0;) {
            const Entry& entry = m_entries[i];
            if (entry.path == path ? !entry.Same(info) : now - entry.used > kIdleLimit) Drop(i);
        }
        Entry* found = nullptr;
        for (Entry& entry : m_entries)
            if (entry.path == path) found = &entry;
        if (found == nullptr) return nullptr;
        found->used = now;
        const size_t size = found->bytes.size();
        char* block = static_cast<char*>(ZTAlloc(size + 1));
        if (block == nullptr) return nullptr;
        if (size > 0) std::memcpy(block, found->bytes.data(), size);
        block[size] = '\0';
        g_LastFileSize = static_cast<int>(size);
        if (length != nullptr) *length = static_cast<int>(size);
        return block;
    }

    // The watches of a file being read, not yet kept; touched once a
    // notification concerns them.
    struct Pending {
        std::vector<Watch> watches;
        bool touched = false;
    };

    // Watches the regular file open as fd at path and every folder on the
    // path, then says what stat says of path: true only when all the watches
    // stand and path names the open file (after: its stat); the watches are
    // then pending until Keep. False, with no watch left taken: the file is
    // kept as stat describes it.
    bool WatchOpen(const std::string& path, int fd, struct stat& after, Pending& pending)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending = Pending{};
        if (Local(fd) && WatchPath(path, pending.watches)) {
            struct stat opened;
            if (fstat(fd, &opened) == 0 && stat(path.c_str(), &after) == 0 && opened.st_dev == after.st_dev &&
                opened.st_ino == after.st_ino && S_ISREG(after.st_mode)) {
                m_pending.push_back(&pending);
                return true;
            }
        }
        Release(pending.watches);
        return false;
    }

    // Keeps the bytes read of a small file that stat described as info, with
    // the watches WatchOpen took for it (null or none: a settled file only);
    // gives the watches back when it keeps nothing, as it does when a
    // notification since they were made names a change the bytes may or may
    // not hold.
    void Keep(const std::string& path, const struct stat& info, const char* bytes, size_t size, Pending* pending)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Watch> watches;
        bool keep = size == static_cast<size_t>(info.st_size) && size <= kFileLimit;
        if (pending != nullptr && !pending->watches.empty()) {
            Drain();
            m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), pending), m_pending.end());
            keep = keep && !pending->touched;
            watches = std::move(pending->watches);
        } else if (keep) {
            struct timespec clock;
            keep = clock_gettime(CLOCK_REALTIME, &clock) == 0 && Nanoseconds(clock) - Nanoseconds(info.st_mtim) >= kSettled;
        }
        if (!keep) {
            Release(watches);
            return;
        }
        const bool watched = !watches.empty();
        for (size_t i = m_entries.size(); i-- > 0;)
            if (m_entries[i].path == path) Drop(i);
        while (!m_entries.empty() && (m_entries.size() >= kCountLimit || m_bytes + size > kTotalLimit)) {
            size_t oldest = 0;
            for (size_t i = 1; i < m_entries.size(); ++i)
                if (m_entries[i].used < m_entries[oldest].used) oldest = i;
            Drop(oldest);
        }
        Entry entry{path, info, std::vector<char>(bytes, bytes + size), Now(), watched, std::move(watches)};
        m_bytes += size;
        m_entries.push_back(std::move(entry));
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_entries.empty()) Drop(m_entries.size() - 1);
        m_bytes = 0;
        // A read in flight on another thread keeps nothing of its watches.
        for (Pending* pending : m_pending) pending->touched = true;
        // The notification instance goes too; the next read makes it again.
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_counts.clear();
    }

    void LimitWatches(int most)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watchLimit = most < 0 ? SIZE_MAX : static_cast<size_t>(most);
    }

    size_t WatchesHeld()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts.size();
    }

    static constexpr size_t kFileLimit = 64 * 1024;

private:
    static constexpr size_t kTotalLimit = 256 * 1024;
    static constexpr size_t kCountLimit = 8;
    static constexpr int64_t kSettled = 3'000'000'000;    // ns
    static constexpr int64_t kIdleLimit = 10'000'000'000;  // ns unused before an entry is given back
    // A file's own watch: its bytes, attributes and links, and the file gone.
    static constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    // A folder's: the names in it made, removed, renamed or changed, and the folder itself.
    static constexpr uint32_t kFolderEvents =
        IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

    struct Entry {
        std::string path;
        struct stat info;
        std::vector<char> bytes;
        int64_t used;  // steady clock, ns
        bool watched;
        std::vector<Watch> watches;

        bool Same(const struct stat& other) const
        {
            return info.st_dev == other.st_dev && info.st_ino == other.st_ino && info.st_size == other.st_size &&
                   Nanoseconds(info.st_mtim) == Nanoseconds(other.st_mtim) &&
                   Nanoseconds(info.st_ctim) == Nanoseconds(other.st_ctim);
        }
    };

    static int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
    static int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    const Entry* Watched(const std::string& path) const
    {
        for (const Entry& entry : m_entries)
            if (entry.watched && entry.path == path) return &entry;
        return nullptr;
    }

    void Drop(size_t i)
    {
        m_bytes -= m_entries[i].bytes.size();
        Release(m_entries[i].watches);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Whether the file open as fd lies on a file system of this machine's own,
    // whose every change comes through this kernel and so is told: a change
    // made on another machine to a network or user-space file system is not.
    static bool Local(int fd)
    {
        struct statfs system;
        if (fstatfs(fd, &system) != 0) return false;
        switch (static_cast<unsigned long>(system.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // f2fs
        case 0x2FC12FC1:  // zfs
        case 0x4D44:      // fat
        case 0x2011BAB0:  // exfat
        case 0x5346544E:  // ntfs
        case 0x794C7630:  // overlay: its layers change only through it while it is mounted
            return true;
        default:
            return false;
        }
    }

    // Adds one watch of path to watches; false when it cannot be made.
    bool Add(const std::string& path, uint32_t events, std::string name, std::vector<Watch>& watches)
    {
        if (m_counts.size() >= m_watchLimit) return false;
        const int wd = inotify_add_watch(m_fd, path.c_str(), events | IN_DONT_FOLLOW);
        if (wd < 0) return false;
        ++m_counts[wd];
        watches.push_back({wd, std::move(name)});
        return true;
    }

    // The watches of path, which must be absolute and name no link on the way.
    bool WatchPath(const std::string& path, std::vector<Watch>& watches)
    {
        if (m_fd < 0) m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0 || path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr || path != resolved) return false;
        size_t from = 0;
        for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
            const size_t end = slash == std::string::npos ? path.size() : slash;
            if (!Add(from == 0 ? std::string("/") : path.substr(0, from), kFolderEvents,
                     path.substr(from + 1, end - from - 1), watches))
                return false;
            if (slash == std::string::npos) break;
            from = slash;
        }
        return Add(path, kFileEvents, std::string(), watches);
    }

    void Release(std::vector<Watch>& watches)
    {
        for (const Watch& watch : watches) {
            const auto count = m_counts.find(watch.wd);
            // A watch the system has ended is not removed again.
            if (count == m_counts.end()) continue;
            if (--count->second == 0) {
                inotify_rm_watch(m_fd, watch.wd);
                m_counts.erase(count);
            }
        }
        watches.clear();
    }

    // Whether a notification concerns what an entry's watches watch.
    static bool Concerns(const std::vector<Watch>& watches, const struct inotify_event& event)
    {
        for (const Watch& watch : watches)
            if (watch.wd == event.wd && (event.len == 0 || watch.name == event.name)) return true;
        return false;
    }

    // Reads the notifications queued and gives back the entries they
    // concern; the reads pending that they concern are touched.
    void Drain()
    {
        m_served = Served{};
        if (m_fd < 0) return;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) break;
            if (got <= 0) {
                // The instance broke: nothing it watched can be trusted.
                DropWatched();
                break;
            }
            // Each notification is padded to the alignment of the next.
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof *event + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    DropWatched();
                    continue;
                }
                // The system ended this watch (its file or folder is gone).
                if ((event->mask & IN_IGNORED) != 0) m_counts.erase(event->wd);
                for (Pending* pending : m_pending)
                    if (Concerns(pending->watches, *event)) pending->touched = true;
                for (size_t i = m_entries.size(); i-- > 0;)
                    if (m_entries[i].watched && Concerns(m_entries[i].watches, *event)) Drop(i);
            }
        }
    }

    // A notification lost: no watched entry and no pending read can be trusted.
    void DropWatched()
    {
        for (Pending* pending : m_pending) pending->touched = true;
        for (size_t i = m_entries.size(); i-- > 0;)
            if (m_entries[i].watched) Drop(i);
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    size_t m_bytes = 0;
    int m_fd = -1;
    std::unordered_map<int, int> m_counts;  // watches held, by descriptor
    std::vector<Pending*> m_pending;
    // The last stat served from memory, until the read it was served for.
    struct Served {
        std::thread::id thread;
        std::string path;
        struct stat info {};

        bool Is(const std::string& of, const struct stat& other) const
        {
            return thread == std::this_thread::get_id() && path == of && std::memcmp(&info, &other, sizeof info) == 0;
        }
    } m_served;
    size_t m_watchLimit = SIZE_MAX;
};

RecentFiles s_recentFiles;

// _ReadFile of a path that stat has just described (found: null when it found nothing).
char* ReadFileFound(const char* path, const struct stat* found, int* length)
{
    if (length != nullptr) *length = 0;
    // Only regular files: a folder or a pipe would read as nothing or never end.
    std::FILE* file = nullptr;
    if (found != nullptr && S_ISREG(found->st_mode)) {
        if (char* kept = s_recentFiles.Copy(path, *found, length)) return kept;
        file = std::fopen(path, "rb");
    }
    if (file == nullptr) {
        char label[LOADSAVE_PATH_CAPACITY + 16];
        std::snprintf(label, sizeof label, "_ReadFile : %s ", path != nullptr ? path : "");
        std::perror(label);
        dbg_csol->Output("filename is %s\n", path != nullptr ? path : "");
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOFBF, kReadBufferSize);
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (size < 0 || size >= 0x7FFFFFFF) {
        std::fclose(file);
        dbg_csol->Output("filename is %s\n", path);
        return nullptr;
    }
    char* block = static_cast<char*>(ZTAlloc(static_cast<size_t>(size) + 1));
    if (block == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    std::memset(block, 0, static_cast<size_t>(size) + 1);
    // The watches stand before the bytes are read: a change after them is told.
    struct stat info = *found;
    RecentFiles::Pending pending;
    if (static_cast<size_t>(size) <= RecentFiles::kFileLimit &&
        !s_recentFiles.WatchOpen(path, fileno(file), info, pending))
        info = *found;
    size_t done = 0;
    while (done < static_cast<size_t>(size)) {
        const size_t want = static_cast<size_t>(size) - done;
        const size_t got = std::fread(block + done, 1, want, file);
        if (got < want) std::printf("read underflow detected");
        if (got == 0) break;
        done += got;
    }
    std::fclose(file);
    s_recentFiles.Keep(path, info, block, done, &pending);
    // A short read leaves the rest of the block zero: callers get the length
    // of the bytes that were read, never the zeros after them.
    g_LastFileSize = static_cast<int>(done);
    if (length != nullptr) *length = static_cast<int>(done);
    return block;
}

}  // namespace

void LoadSave::ForgetRecentFiles() { s_recentFiles.Clear(); }

int LoadSave::StatPath(const char* path, struct stat* info)
{
    if (path == nullptr || path[0] == '\0') return stat(path != nullptr ? path : "", info);
    if (s_recentFiles.Known(path, info)) return 0;
    return stat(path, info);
}

void LoadSave::LimitFileWatches(int most) { s_recentFiles.LimitWatches(most); }
size_t LoadSave::FileWatchesHeld() { return s_recentFiles.WatchesHeld(); }

char* LoadSave::_ReadFile(const char* path, int* length, const struct stat* found)
{
    if (found != nullptr) return ReadFileFound(path, found, length);
    struct stat info;
    const bool exists = path != nullptr && StatPath(path, &info) == 0;
    return ReadFileFound(path, exists ? &info : nullptr, length);
}

char* LoadSave::ReadBundleFile(const char* name, int* length, const struct stat* found)
{
    if (length != nullptr) *length = 0;
    if (name == nullptr) return nullptr;
    // A name that exists as given is read as it stands only when it lies in a root.
    struct stat info;
    if (found != nullptr) info = *found;
    if (name[0] != '\0' && (found != nullptr || stat(name, &info) == 0)) {
        std::string absolute = name;
        if (absolute[0] != '/') {
            char* current = GetCurrentDir();
            absolute = std::string(current != nullptr ? current : "/") + "/" + absolute;
            ZTFree(current);
        }
        const std::string standard = Standardised(absolute.c_str());
        if (!standard.empty() && (InsideRoots(standard) || SandboxOff() ||
                                  IsFilenameInWhiteList(g_pLoadWhitelist, standard.c_str())))
            // A name already in its standard form names what stat just described.
            return standard == name ? ReadFileFound(name, &info, length) : _ReadFile(standard.c_str(), length);
    }
    return _ReadFile(BundlePath(name).c_str(), length);
}

char* LoadSave::ReadSaveFile(const char* name, int* length) { return _ReadFile(SavePath(name).c_str(), length); }

bool LoadSave::ReadBundleFileAsync(const char* name, void (*callback)(char*, int, void*), void* user)
{
    if (name == nullptr || callback == nullptr) return false;
    int length = 0;
    char* data = ReadBundleFile(name, &length);
    callback(data, data != nullptr ? length : 0, user);
    return true;
}

bool LoadSave::_WriteFile(const char* path, const void* data, int length)
{
    return _WriteFileWith(path, [&](std::FILE* file) { return WriteAll(file, data, length); });
}

bool LoadSave::_WriteFileWith(const char* path, const std::function<bool(std::FILE*)>& write)
{
    if (path == nullptr || path[0] == '\0') {
        std::perror("_WriteFile");
        return false;
    }
    // A regular file is replaced only once all the bytes are written beside
    // it, so that a failed or short write leaves it as it was. A link to a
    // regular file stays a link: the file it names is replaced so, in its own
    // folder. Anything else the path names (a device, a pipe, a link to
    // nothing) is written as it stands.
    struct stat old;
    const bool exists = lstat(path, &old) == 0;
    std::string target = path;
    if (exists && S_ISLNK(old.st_mode)) {
        char resolved[PATH_MAX];
        struct stat named;
        if (realpath(path, resolved) != nullptr && stat(resolved, &named) == 0 && S_ISREG(named.st_mode)) {
            target = resolved;
            old = named;
        }
    }
    const bool replace = !exists || S_ISREG(old.st_mode);
    std::string replacement;
    const int fd = replace ? OpenReplacement(target.c_str(), exists ? &old : nullptr, replacement)
                           : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        std::perror("_WriteFile");
        if (fd >= 0) close(fd);
        if (fd >= 0 && replace) unlink(replacement.c_str());
        return false;
    }
    // A write the close cannot flush is a failed write. A replacement reaches
    // the disk before it takes the old file's name: a crash after the rename
    // must not leave the name on a file whose bytes were never stored. A file
    // system that keeps nothing to sync (EINVAL) has stored them already.
    bool written = write(file) && std::fflush(file) == 0 &&
                   (!replace || fsync(fileno(file)) == 0 || errno == EINVAL);
    written = std::fclose(file) == 0 && written;
    if (!replace) return written;
    if (written && std::rename(replacement.c_str(), target.c_str()) == 0) return true;
    unlink(replacement.c_str());
    return false;
}

bool LoadSave::WriteFile(const char* name, const void* data, int length, void*)
{
    const std::string path = SavePath(name);
    if (path.empty()) {
        std::perror("_WriteFile");
        return false;
    }
    EnsureDirectoryIsCreated(path.c_str());
    return _WriteFile(path.c_str(), data, length);
}

bool LoadSave::RemoveSaveFile(const char* name)
{
    const std::string path = SavePath(name);
    return !path.empty() && std::remove(path.c_str()) == 0;
}

int LoadSave::_ExpandCompressedFile(const char* destFolder, const char* archive, char* names, int nameCapacity,
                                    int nameCount)
{
    return Command_Unzip(archive, destFolder, nameCount, nameCapacity, names);
}

void LoadSave::SetUp(IniFile*) {}
void LoadSave::SaveData() {}
void LoadSave::LoadData() {}
