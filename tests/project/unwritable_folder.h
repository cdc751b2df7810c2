// Save folders that take no file, made for real: a file in the folder's
// place, a link to a folder that is gone, a read-only folder, a missing
// folder under a read-only parent, and a full file system. Read-only and full
// folders are mounts of the process's own (a mount namespace: as root, or
// through a user namespace when the process has one thread); without them a
// read-only folder falls back on its permissions where they bind (not as
// root), and a full one cannot be made.
// Run in a process of the test's own: the mounts are the process's to the end.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace calculator_test {

enum class Unwritable { kFile, kDanglingLink, kReadOnly, kReadOnlyParent, kFull };

inline const char* NameOf(Unwritable kind)
{
    switch (kind) {
    case Unwritable::kFile: return "File";
    case Unwritable::kDanglingLink: return "DanglingLink";
    case Unwritable::kReadOnly: return "ReadOnly";
    case Unwritable::kReadOnlyParent: return "ReadOnlyParent";
    case Unwritable::kFull: return "Full";
    }
    return "?";
}

class UnwritableFolder {
public:
    UnwritableFolder() = default;
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    // The mounts go, and permissions come back, so that the folder can be removed.
    ~UnwritableFolder()
    {
        for (auto at = m_mounts.rbegin(); at != m_mounts.rend(); ++at) umount2(at->c_str(), MNT_DETACH);
        for (const std::string& folder : m_locked) chmod(folder.c_str(), 0755);
    }

    // Makes folder, holding the files (name and bytes), into one of the kind;
    // "" when it is one, else why it cannot be made here.
    std::string Make(Unwritable kind, const std::string& folder, const std::map<std::string, std::string>& files)
    {
        namespace fs = std::filesystem;
        const std::string parent = fs::path(folder).parent_path().string();
        fs::create_directories(parent);
        if (kind == Unwritable::kFile) {
            fs::remove_all(folder);
            std::ofstream(folder) << "not a folder";
            m_reason = ENOTDIR;
            return "";
        }
        if (kind == Unwritable::kDanglingLink) {
            fs::remove_all(folder);
            fs::create_directory_symlink(parent + "/gone/folder", folder);
            m_reason = ENOENT;
            return "";
        }
        if (kind == Unwritable::kReadOnlyParent) {
            fs::remove_all(folder);
            return ReadOnly(parent);
        }
        fs::create_directories(folder);
        if (kind == Unwritable::kFull) {
            if (const std::string why = OwnMounts(); !why.empty()) return why;
            if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) return Why("mount tmpfs");
            m_mounts.push_back(folder);
        }
        for (const auto& [name, bytes] : files) std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        if (kind == Unwritable::kReadOnly) return ReadOnly(folder);
        // Filled to its last block: even one more byte finds no room.
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::vector<char> block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size()))) filler.flush();
        m_reason = ENOSPC;
        return "";
    }

    // The system's reason that a file cannot be written there.
    std::string Reason() const { return std::strerror(m_reason); }

private:
    static std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

    // Mounts of this thread's own; "" or why not.
    std::string OwnMounts()
    {
        if (m_ownMounts) return "";
        if (geteuid() == 0) {
            if (unshare(CLONE_NEWNS) != 0) return Why("unshare(CLONE_NEWNS)");
        } else {
            const uid_t uid = geteuid();
            const gid_t gid = getegid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return Why("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
            std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
        }
        // Nothing mounted here reaches the rest of the system.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Why("making the mounts private");
        m_ownMounts = true;
        return "";
    }

    std::string ReadOnly(const std::string& folder)
    {
        const std::string why = OwnMounts();
        if (why.empty()) {
            if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return Why("bind mount");
            m_mounts.push_back(folder);
            if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return Why("read-only remount");
            m_reason = EROFS;
            return "";
        }
        if (geteuid() == 0) return why + " (and permissions do not bind root)";
        if (chmod(folder.c_str(), 0555) != 0) return Why("chmod");
        m_locked.push_back(folder);
        m_reason = EACCES;
        return "";
    }

    int m_reason = 0;
    bool m_ownMounts = false;
    std::vector<std::string> m_mounts;
    std::vector<std::string> m_locked;
};

}  // namespace calculator_test
