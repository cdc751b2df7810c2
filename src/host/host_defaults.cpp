/*
 * Keeps string settings in memory, backed by a text file of key=value lines. The file is read at
 * the first get, set or synchronize after Host_Defaults_SetFile names it, and changes reach the
 * disk only through Host_Defaults_Synchronize. The public functions hold s_lock throughout, as
 * they share the path, the map and the loaded flag.
 */
#include "host/host_defaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

namespace {

std::mutex s_lock;
std::string s_path;
std::map<std::string, std::string> s_values;
bool s_loaded = false;

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Undoes Escape: a backslash before 'n' gives a line break, before another character that
// character, and one at the very end stays.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        ++i;
        out += text[i] == 'n' ? '\n' : text[i];
    }
    return out;
}

// The caller holds s_lock. The flag is set before reading, so a missing file counts as empty and
// is not tried again until the path changes.
void LoadLocked()
{
    if (s_loaded) return;
    s_loaded = true;
    s_values.clear();
    std::ifstream in(s_path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        s_values[Unescape(line.substr(0, equals))] = Unescape(line.substr(equals + 1));
    }
}

}  // namespace

void Host_Defaults_SetFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(s_lock);
    // Naming the same file again keeps values not yet written; another file drops them.
    if (path == s_path) return;
    s_path = path;
    s_loaded = false;
    s_values.clear();
}

std::string Host_Defaults_String(const std::string& key)
{
    std::lock_guard<std::mutex> guard(s_lock);
    LoadLocked();
    const auto found = s_values.find(key);
    return found != s_values.end() ? found->second : "";
}

void Host_Defaults_SetString(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> guard(s_lock);
    // Loading must come first: a later load would clear the map and lose this value.
    LoadLocked();
    s_values[key] = value;
}

bool Host_Defaults_Synchronize()
{
    std::lock_guard<std::mutex> guard(s_lock);
    LoadLocked();
    if (s_path.empty()) return false;
    std::error_code error;
    const std::filesystem::path path(s_path);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    // A key holding '=' would read back cut: escaped keys never hold one unescaped.
    std::ostringstream text;
    for (const auto& [key, value] : s_values) {
        std::string k = Escape(key);
        if (k.find('=') != std::string::npos) continue;
        text << k << '=' << Escape(value) << '\n';
    }
    // The settings are replaced only by a whole new file that reached the
    // disk; a write that fails leaves them, and no part of the new file.
    const std::string temporary = s_path + ".new";
    const std::string bytes = text.str();
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    // write may take only part of the bytes, so the loop goes on from done; an interrupted call is
    // repeated.
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        written = wrote > 0;
        if (written) done += static_cast<size_t>(wrote);
    }
    // EINVAL means this file does not support syncing, which is not counted as a failed write.
    written = written && (fsync(fd) == 0 || errno == EINVAL);
    if (fd >= 0 && close(fd) != 0) written = false;
    // Both names lie in one folder, so the rename puts the new file in place in one step.
    if (written) std::filesystem::rename(temporary, path, error);
    if (written && !error) return true;
    std::filesystem::remove(temporary, error);
    return false;
}
