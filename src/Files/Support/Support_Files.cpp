#include "Files/Support/Support_Files.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/MemoryManager.h"

namespace {

std::string g_saveRoot;
std::string g_bundleRoot;

// Absolute, with '\' read as '/' and no trailing separator; empty when unusable.
std::string RootFrom(const char* folder)
{
    if (!folder || folder[0] != '/') return {};
    std::string root(folder);
    for (char& c : root)
        if (c == '\\') c = '/';
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// Resolves ".", ".." and repeated separators by text alone. False when ".."
// climbs above the file system's root.
bool Normalise(const std::string& path, std::string& out)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        at = end + 1;
    }
    out.clear();
    for (const std::string& part : parts) out += "/" + part;
    if (out.empty()) out.assign(1, '/');
    return true;
}

bool Inside(const std::string& path, const std::string& root)
{
    if (root == "/") return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

uint8_t* ReadWhole(const char* path, int64_t* length)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    uint8_t* block = nullptr;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size >= 0 && uint64_t(size) + 1 < MM_MAX_ALLOCATION && std::fseek(file, 0, SEEK_SET) == 0) {
        block = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(size) + 1, __FILE__, __LINE__, true));
        if (block && std::fread(block, 1, size_t(size), file) != size_t(size)) {
            MemoryManager::Free(block);
            block = nullptr;
        }
    }
    std::fclose(file);
    if (block && length) *length = size;
    return block;
}

}  // namespace

void Support_SetFileRoots(const char* saveFolder, const char* bundleFolder)
{
    g_saveRoot = RootFrom(saveFolder);
    g_bundleRoot = RootFrom(bundleFolder);
}

bool Support_ConfinedPath(const char* name, char* out, size_t capacity, bool forSave)
{
    if (capacity > 0) out[0] = '\0';
    const std::string& root = forSave ? g_saveRoot : g_bundleRoot;
    if (!name || !*name || root.empty()) return false;
    std::string full(name);
    for (char& c : full)
        if (c == '\\') c = '/';
    if (full[0] != '/') full = root + "/" + full;
    std::string path;
    if (!Normalise(full, path) || !Inside(path, root) || path.size() >= capacity) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

uint8_t* Support_ReadScriptFile(const char* name, int64_t* length)
{
    char path[SUPPORT_PATH_CAPACITY];
    for (bool save : {true, false}) {
        if (!Support_ConfinedPath(name, path, sizeof path, save)) continue;
        if (uint8_t* block = ReadWhole(path, length)) return block;
    }
    return nullptr;
}
