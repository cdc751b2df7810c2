// Extraction of a zip archive into a folder of the save area. Archives come
// from outside: an entry whose name would leave the folder is refused, sizes
// are checked before anything is allocated, and damaged data is never
// written.
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Mac/Support_FileM.h"
#include "Platform/MemoryManager.h"
#include "macos/Mac_Paths.h"

namespace {

// The longest "folder/name" path written; a longer one is refused, never cut
// to another name.
constexpr size_t kMaxPathLength = 1023;
// The largest entry read into memory; a stated size past it is refused before
// any allocation.
constexpr uint64_t kMaxEntryBytes = uint64_t{1} << 30;
// Unix permission bits in the upper half of the external attributes.
constexpr uint32_t kPermissionBits = 0x1FF;

void WriteFailed() { dbg_csol->Output("UNZIP: Failed to write compressed file entry :o"); }

// Whether a stored name, taken as a path below the destination folder, stays
// inside it: not absolute, and never above the folder at any component. '\'
// separates components as the file layer reads it.
bool StaysInsideFolder(const char* name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
    int depth = 0;
    const char* component = name;
    for (const char* p = name;; ++p) {
        if (*p != '\0' && *p != '/' && *p != '\\') continue;
        const size_t length = size_t(p - component);
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            if (--depth < 0) return false;
        } else if (length > 0 && !(length == 1 && component[0] == '.')) {
            ++depth;
        }
        if (*p == '\0') break;
        component = p + 1;
    }
    return depth > 0;
}

// The entry's bytes, read whole into a memory-manager block; null after its
// console lines when the data is short, longer than stated or damaged.
uint8_t* ReadEntry(zip_t* archive, const char* name, uint64_t size)
{
    zip_file_t* file = zip_fopen(archive, name, ZIP_FL_NOCASE);
    if (file == nullptr) {
        dbg_csol->Output("UNZIP: Unable to open compressed file entry %s: %s\n", name, zip_strerror(archive));
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(size), __FILE__, __LINE__, false));
    if (buffer == nullptr) {
        dbg_csol->Output("UNZIP: No memory for compressed file entry %s (%llu bytes)\n", name,
                         static_cast<unsigned long long>(size));
        zip_fclose(file);
        return nullptr;
    }
    uint64_t done = 0;
    while (done < size) {
        const zip_int64_t read = zip_fread(file, buffer + done, size - done);
        if (read <= 0) break;
        done += uint64_t(read);
    }
    bool intact = done == size;
    if (!intact) std::printf("read underflow detected\n");
    // The stream must end exactly at the stated size: more data, or a check
    // (CRC, inflate) that fails at its end, is a damaged entry.
    uint8_t beyond = 0;
    if (intact && zip_fread(file, &beyond, 1) != 0) intact = false;
    if (!intact) dbg_csol->Output("UNZIP: Compressed file entry %s is damaged: %s\n", name, zip_file_strerror(file));
    zip_fclose(file);
    if (intact) return buffer;
    MemoryManager::Free(buffer);
    return nullptr;
}

// Stored permissions are masked to the two a file gets: 0755 when any
// execute bit was set, else 0644. Only a regular file is changed.
void ApplyPermissions(zip_t* archive, zip_uint64_t index, const char* path)
{
    uint32_t attributes = 0;
    if (zipEntryGetExternalAttr(archive, index, &attributes) != 0) return;
    const uint32_t stored = (attributes >> 16) & kPermissionBits;
    if (stored == 0) return;
    struct stat info;
    if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) return;
    chmod(path, (stored & 0111) != 0 ? 0755 : 0644);
}

// The folder the entries are written below, as an actual path: one a caller
// mapped stands as given, a relative name is mapped into the save area here.
// None for a missing or refused name, so that no entry lands at the root.
std::string DestinationFolder(const char* folder)
{
    if (folder == nullptr || folder[0] == '\0') return {};
    return folder[0] == '/' ? std::string(folder) : LoadSave::SavePath(folder);
}

// What an archive has written so far, against its limits.
struct ZipBudget {
    const ZipLimits& limits;
    uint64_t entries = 0;
    uint64_t bytes = 0;
};

void ExtractEntry(zip_t* archive, zip_uint64_t index, const char* name, const std::string& folder, ZipBudget& budget)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, name, ZIP_FL_NOCASE, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        WriteFailed();
        return;
    }
    // Folders and empty files.
    if (stat.size == 0) return;
    if (folder.empty() || !StaysInsideFolder(name)) {
        WriteFailed();
        return;
    }
    if (stat.size > kMaxEntryBytes) {
        dbg_csol->Output("UNZIP: Compressed file entry %s is too large (%llu bytes)\n", name,
                         static_cast<unsigned long long>(stat.size));
        WriteFailed();
        return;
    }
    // Refused before anything is read: the figures are the entry's stated size.
    if (budget.entries >= budget.limits.entries || stat.size > budget.limits.bytes - budget.bytes) {
        dbg_csol->Output("UNZIP: Archive limit reached (%llu files, %llu bytes): %s not written\n",
                         static_cast<unsigned long long>(budget.limits.entries),
                         static_cast<unsigned long long>(budget.limits.bytes), name);
        WriteFailed();
        return;
    }
    char joined[kMaxPathLength + 1];
    const int length = std::snprintf(joined, sizeof joined, "%s/%s", folder.c_str(), name);
    if (length < 0 || size_t(length) > kMaxPathLength) {
        WriteFailed();
        return;
    }
    // The folder is an actual path: the entry's path is written as it stands,
    // in its standard form ('\' a separator, "." and ".." resolved by name as
    // the name was checked, never through a link on the disk).
    for (char* c = joined; *c != '\0'; ++c)
        if (*c == '\\') *c = '/';
    char path[kMaxPathLength + 1];
    GetFullPathName(joined, path, sizeof path);
    // An entry counts once it is read, written or not: a damaged one costs the inflating all the same.
    ++budget.entries;
    budget.bytes += stat.size;
    uint8_t* data = ReadEntry(archive, name, stat.size);
    if (data == nullptr) {
        WriteFailed();
        return;
    }
    EnsureDirectoryIsCreated(path);
    if (LoadSave::_WriteFile(path, data, int(stat.size)))
        ApplyPermissions(archive, index, path);
    else
        WriteFailed();
    MemoryManager::Free(data);
}

}  // namespace

std::optional<ZipDirent> zipGetDirent(zip_t* archive, zip_uint64_t index)
{
    if (archive == nullptr) return std::nullopt;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || index >= zip_uint64_t(count)) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return std::nullopt;
    ZipDirent record;
    record.name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : nullptr;
    record.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    record.compressedSize = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : 0;
    record.crc = (stat.valid & ZIP_STAT_CRC) != 0 ? stat.crc : 0;
    record.compressionMethod = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 ? stat.comp_method : 0;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
    record.system = system;
    record.externalAttributes = attributes;
    return record;
}

int zipEntryGetExternalAttr(zip_t* archive, zip_uint64_t index, uint32_t* attributes)
{
    if (attributes == nullptr) return -1;
    const std::optional<ZipDirent> record = zipGetDirent(archive, index);
    if (!record) return -1;
    *attributes = record->externalAttributes;
    return 0;
}

int Command_Unzip(const char* archive, const char* folder, int slots, int slotSize, char* names, const ZipLimits& limits)
{
    int error = 0;
    zip_t* zip = archive != nullptr ? zip_open(archive, ZIP_RDONLY, &error) : nullptr;
    if (zip == nullptr) {
        dbg_csol->Output("Unable to open %s for decompression\n", archive != nullptr ? archive : "");
        return 0;
    }
    if (folder == nullptr) folder = "";
    const std::string destination = DestinationFolder(folder);
    ZipBudget budget{limits};
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip, zip_uint64_t(i), 0);
        if (name == nullptr) {
            WriteFailed();
            continue;
        }
        if (names != nullptr && i < slots && slotSize > 0)
            std::snprintf(names + size_t(i) * size_t(slotSize), size_t(slotSize), "%s/%s", folder, name);
        ExtractEntry(zip, zip_uint64_t(i), name, destination, budget);
    }
    zip_discard(zip);
    return count > 0x7FFFFFFF ? 0x7FFFFFFF : int(count < 0 ? 0 : count);
}
