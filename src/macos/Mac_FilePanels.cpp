/*
 * Lets the user pick a path to open or save in a modal panel and returns it as a new text, or null
 * when cancelled. RunPanel builds a FilePanel for one question, whose constructor parses the
 * filter into allowed types and lists the start folder. Events go through handle: activating a
 * folder calls show for it, while OK or an activated file goes to accept, which either stores the
 * chosen path or leaves the panel open. The rows of the list and m_entries must match one for one,
 * as a row number is used as an index.
 */
#include "macos/Mac_FilePanels.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "macos/ZTPanel.h"

namespace fs = std::filesystem;

namespace {

enum : int { kCancel = 0, kOK = 1 };

// A line of the shell's log.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text past 4095 characters is cut. The finished line goes out through "%s", so that percent signs
// in a file name are not read as a format.
void Log(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    dbg_csol->Output("%s\n", text);
}

// The lead byte gives the number of following bytes and the smallest value that form may hold. C3
// A9 gives 3 << 6 | 0x29 = 0xE9, above the least 0x80, and passes; E0 80 80 gives 0, below 0x800,
// and fails.
bool IsUTF8(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const unsigned lead = *p++;
        if (lead < 0x80) continue;
        int extra = 0;
        uint32_t c = 0, least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) extra = 1, c = lead & 0x1F, least = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, c = lead & 0x0F, least = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, c = lead & 0x07, least = 0x10000;
        else return false;
        for (; extra > 0; --extra) {
            // The closing NUL fails this test too, so a sequence cut short never leads the reading
            // past the end.
            if ((*p & 0xC0) != 0x80) return false;
            c = c << 6 | (*p++ & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    }
    return true;
}

// Empty pieces are kept and there is always at least one: "a||b" split at "|" gives three, an
// empty text gives one empty piece.
std::vector<std::string> Split(const std::string& text, char at)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string StartFolder(const char* folder)
{
    // The error code forms are used so that an unreadable folder falls through to the next choice
    // instead of throwing.
    std::error_code error;
    if (folder != nullptr && folder[0] != '\0' && fs::is_directory(folder, error)) return fs::absolute(folder, error).lexically_normal().string();
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::is_directory(home, error)) return home;
    return "/";
}

// One panel's folder, its listing and what was chosen.
class FilePanel {
public:
    FilePanel(bool save, const char* filter, const char* name, const char* folder, const char* message);
    // The chosen path, or none when cancelled.
    std::optional<std::string> run();

private:
    struct Entry {
        std::string name;
        bool folder;
    };

    bool allowed(const std::string& fileName) const;
    void show(const std::string& folder);
    bool handle(int id, ZTPanelEvent event);
    // OK on the panel's state: true once a path is chosen; else the panel
    // stays, perhaps in another folder.
    bool accept();

    ZTPanel m_panel;
    bool m_save;
    // Unset means any file. When set it is never empty, which accept relies on for its first type.
    std::optional<std::vector<std::string>> m_types;
    std::string m_folder;
    std::vector<Entry> m_entries;
    std::string m_chosen;
    int m_folderLabel = -1, m_list = -1, m_name = -1;
};

FilePanel::FilePanel(bool save, const char* filter, const char* name, const char* folder, const char* message)
    : m_panel(save ? "Save" : "Open", 480, 384), m_save(save)
{
    if (filter != nullptr) {
        m_types = parseFilterString(filter);
        if (m_types && m_types->empty()) m_types.reset();
    }
    if (message != nullptr) m_panel.addLabel({12, 26, 456, 20}, message);
    m_folderLabel = m_panel.addLabel({12, 48, 456, 20}, "");
    m_panel.widget(m_folderLabel).showTail = true;
    m_list = m_panel.addList({12, 72, 456, 204}, "files");
    m_panel.addLabel({12, 284, 52, 24}, "Name:");
    m_name = m_panel.addTextField({64, 284, 404, 24}, "name", name != nullptr ? name : "");
    std::string types = "Types: ";
    if (!m_types) types += "any";
    for (size_t i = 0; m_types && i < m_types->size(); ++i) types += (i > 0 ? ", " : "") + (*m_types)[i];
    m_panel.addLabel({12, 314, 456, 20}, types);
    const int cancel = m_panel.addButton({292, 346, 84, 26}, "Cancel", kCancel);
    const int ok = m_panel.addButton({384, 346, 84, 26}, "OK", kOK);
    m_panel.setCancelButton(cancel);
    m_panel.setDefaultButton(ok);
    m_panel.focus(m_save ? m_name : m_list);
    m_panel.onEvent = [this](ZTPanel&, int id, ZTPanelEvent event) { return handle(id, event); };
    show(StartFolder(folder));
}

bool FilePanel::allowed(const std::string& fileName) const
{
    if (!m_types) return true;
    const size_t dot = fileName.rfind('.');
    // Only the part after the last dot counts, whatever its case: "Photo.PNG" matches the type
    // "png".
    const std::string extension = Lower(dot == std::string::npos ? std::string() : fileName.substr(dot + 1));
    for (const std::string& type : *m_types)
        if (type.empty() || type == "*" || Lower(type) == extension) return true;
    return false;
}

void FilePanel::show(const std::string& folder)
{
    m_folder = folder;
    m_entries.clear();
    std::error_code error;
    std::vector<Entry> found;
    // A folder that cannot be read ends the loop, but below the root ".." is still listed, so
    // there is a way back.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // Kept apart from error, so that one entry that cannot be examined does not end the
        // listing.
        std::error_code kindError;
        const bool isFolder = it->is_directory(kindError);
        if (isFolder || (it->is_regular_file(kindError) && allowed(name))) found.push_back({name, isFolder});
    }
    // Folders first, each group by name whatever the case.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return Lower(a.name) < Lower(b.name);
    });
    // Added ahead of the sorted entries to stay on top; the root has no folder above it.
    if (fs::path(folder) != fs::path(folder).root_path()) m_entries.push_back({"..", true});
    m_entries.insert(m_entries.end(), found.begin(), found.end());
    std::vector<std::string> rows;
    for (const Entry& e : m_entries) rows.push_back(e.folder ? e.name + "/" : e.name);
    m_panel.setItems(m_list, std::move(rows));
    m_panel.setText(m_folderLabel, m_folder);
}

// Returns true to keep the panel open, so the OK branch turns round what accept says.
bool FilePanel::handle(int id, ZTPanelEvent event)
{
    if (id == m_list) {
        const int row = m_panel.widget(m_list).selection;
        if (row < 0) return false;
        // A copy, because show rebuilds m_entries.
        const Entry entry = m_entries[size_t(row)];
        if (event == ZTPanelEvent::kChosen && !entry.folder) m_panel.setText(m_name, entry.name);
        if (event == ZTPanelEvent::kActivated) {
            if (entry.folder) {
                show((fs::path(m_folder) / entry.name).lexically_normal().string());
            } else {
                m_panel.setText(m_name, entry.name);
                if (accept()) m_panel.stopModal(kOK);
            }
        }
        return false;
    }
    // OK closes the panel only with a path chosen.
    if (event == ZTPanelEvent::kPressed && m_panel.widget(id).response == kOK) return !accept();
    return false;
}

bool FilePanel::accept()
{
    const std::string name = m_panel.widget(m_name).text;
    const int row = m_panel.widget(m_list).selection;
    // With no name typed, OK opens the selected folder row and chooses nothing.
    if (name.empty()) {
        if (row >= 0 && m_entries[size_t(row)].folder)
            show((fs::path(m_folder) / m_entries[size_t(row)].name).lexically_normal().string());
        return false;
    }
    // A name may hold a path: in "/a/b", "../c.txt" becomes "/a/c.txt", and an absolute one
    // replaces the folder.
    fs::path path = (fs::path(m_folder) / name).lexically_normal();
    // A closing slash leaves an empty file name, so "/a/b/" becomes "/a/b"; the root is left as it
    // is.
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    std::error_code error;
    if (fs::is_directory(path, error)) {
        show(path.string());
        // Cleared, or the next OK would look for the same name inside the new folder.
        m_panel.setText(m_name, "");
        return false;
    }
    if (!m_save) {
        if (!fs::is_regular_file(path, error) || !allowed(path.filename().string())) return false;
        m_chosen = path.string();
        return true;
    }
    // The file itself need not exist, but its folder must. With the types "png" and "jpg" the name
    // "pic" then becomes "pic.png" and "pic.txt" becomes "pic.txt.png".
    if (!fs::is_directory(path.parent_path(), error)) return false;
    // A saved file takes the first allowed type when its name has none of them.
    if (m_types && !allowed(path.filename().string())) path += "." + m_types->front();
    m_chosen = path.string();
    return true;
}

std::optional<std::string> FilePanel::run()
{
    if (m_panel.runModal() != kOK || m_chosen.empty()) return std::nullopt;
    return m_chosen;
}

char* RunPanel(bool save, const char* filter, const char* name, const char* folder, const char* message)
{
    FilePanel panel(save, filter, name, folder, message);
    const std::optional<std::string> chosen = panel.run();
    char* result = chosen ? ZTStrDup(chosen->c_str()) : nullptr;
    Log("%s return = %s", save ? "ZTGetSaveFileName" : "ZTGetOpenFileName", result != nullptr ? result : "(null)");
    return result;
}

}  // namespace

// No value means no limit. A filter is pairs of description and patterns:
// "Images|*.png;*.jpg|All|*.*" gives "png", "jpg" and "*", the last of which lets any file
// through. Without a "|" the whole text is one pattern list.
std::optional<std::vector<std::string>> parseFilterString(const char* filter)
{
    if (filter == nullptr) filter = "";
    Log("-------------------------------");
    Log("filters - original %s", filter);
    if (!IsUTF8(filter)) {
        Log("WARNING: No file filters found '%s'", filter);
        return std::nullopt;
    }
    const std::vector<std::string> parts = Split(filter, '|');
    std::vector<std::string> patternLists;
    if (parts.size() == 1) {
        const std::string& only = parts.front();
        if (only == "*" || only == "*." || only == "*.*" || only == ".*") return std::nullopt;
        patternLists.push_back(only);
    } else {
        for (size_t i = 1; i < parts.size(); i += 2) patternLists.push_back(parts[i]);
    }
    std::vector<std::string> types;
    for (std::string patterns : patternLists) {
        // Each pass takes out two characters, so "*.png;*.jpg" becomes "png;jpg" and "*.*" becomes
        // "*".
        for (size_t at; (at = patterns.find("*.")) != std::string::npos;) patterns.erase(at, 2);
        for (const std::string& type : Split(patterns, ';')) {
            types.push_back(type);
            Log("filter extension=%s", type.c_str());
        }
    }
    Log("-------------------------------");
    return types;
}

char* ZTGetOpenFileName(const char* filter, const char* name, const char* folder, const char* message)
{
    return RunPanel(false, filter, name, folder, message);
}

char* ZTGetSaveFileName(const char* filter, const char* name, const char* folder, const char* message)
{
    return RunPanel(true, filter, name, folder, message);
}
