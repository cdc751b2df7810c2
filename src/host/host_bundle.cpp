/*
 * Finds the bundle around an executable path and keeps its property list's string and boolean
 * values for lookup by key. Host_Bundle_Load fills one shared Bundle: NextElement cuts the XML
 * into tags and ReadInfo pairs keys with values. The lookups only read that Bundle, so they give
 * null or empty text before a load. Host_ExecutablePath stands apart and asks the system.
 */
#include "host/host_bundle.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Bundle {
    std::string executable;
    std::string path;
    std::map<std::string, std::string> info;
};

// The lookups return pointers into this object, so the next load makes them invalid. No lock
// guards it.
Bundle& TheBundle()
{
    static Bundle bundle;
    return bundle;
}

// Goes through the text once, so what was replaced is not read again: "&amp;lt;" becomes "&lt;",
// not "<". An '&' that starts none of the five entities is copied as it stands.
std::string BundleUnescape(const std::string& text)
{
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                const std::string entity(e.entity);
                if (text.compare(i, entity.size(), entity) == 0) {
                    out += e.c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// The next element after pos: its tag (with a leading '/' for a closing tag,
// a trailing '/' for an empty one) and, for an opening tag, its text up to the
// matching close. False at the end of the text.
bool NextElement(const std::string& xml, size_t& pos, std::string& tag, std::string& text)
{
    for (;;) {
        const size_t open = xml.find('<', pos);
        if (open == std::string::npos) return false;
        const size_t close = xml.find('>', open);
        if (close == std::string::npos) return false;
        pos = close + 1;
        tag.clear();
        // Dropping the blanks turns "<true />" into "true/", the form ReadInfo compares with.
        for (size_t i = open + 1; i < close; ++i)
            if (xml[i] != ' ' && xml[i] != '\t' && xml[i] != '\r' && xml[i] != '\n') tag += xml[i];
        // Declarations, comments and the document type carry no values.
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        text.clear();
        if (tag == "key" || tag == "string") {
            const std::string end = "</" + tag + ">";
            const size_t stop = xml.find(end, pos);
            if (stop == std::string::npos) return false;
            text = BundleUnescape(xml.substr(pos, stop - pos));
            pos = stop + end.size();
        }
        return true;
    }
}

// The top-level dictionary's keys with string or boolean values; values of
// other kinds (and nested containers) are passed over.
void ReadInfo(const std::string& xml, std::map<std::string, std::string>& info)
{
    size_t pos = 0;
    std::string tag, text, key;
    bool haveKey = false;
    int depth = 0;  // containers open inside the top dictionary
    bool inTop = false;
    while (NextElement(xml, pos, tag, text)) {
        if (!inTop) {
            inTop = tag == "dict";
            continue;
        }
        if (tag == "dict" || tag == "array") {
            ++depth;
            // The container was the pending key's value; without this a later value could be
            // stored under that key.
            haveKey = false;
            continue;
        }
        if (tag == "/dict" || tag == "/array") {
            // The test comes before the subtraction: the close of a nested container takes depth
            // from 1 to 0 and reading goes on, while a close met at 0 is the top dictionary's own
            // and ends it.
            if (depth-- == 0) return;
            continue;
        }
        if (depth > 0) continue;
        if (tag == "key") {
            key = text;
            haveKey = true;
            continue;
        }
        if (!haveKey) continue;
        if (tag == "string")
            info[key] = text;
        else if (tag == "true/" || tag == "false/")
            info[key] = tag == "true/" ? "true" : "false";
        // A value of another kind, such as an integer, uses up its key too, so the next value
        // cannot land under it.
        haveKey = false;
    }
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Host_Bundle_Load(const char* executablePath)
{
    Bundle& bundle = TheBundle();
    bundle = Bundle{};
    bundle.executable = executablePath != nullptr ? executablePath : "";
    const std::string macos = FolderOf(bundle.executable);
    const std::string contents = FolderOf(macos);
    // For "/x/A.app/Contents/MacOS/run" the two names match and the bundle's path is "/x/A.app".
    // That path is kept even when the property list cannot be opened.
    if (NameOf(macos) != "MacOS" || NameOf(contents) != "Contents") return;
    bundle.path = FolderOf(contents);
    std::ifstream file(contents + "/Info.plist", std::ios::binary);
    if (!file) return;
    std::ostringstream text;
    text << file.rdbuf();
    ReadInfo(text.str(), bundle.info);
}

const char* Host_Bundle_InfoString(const char* key)
{
    if (key == nullptr) return nullptr;
    const auto& info = TheBundle().info;
    const auto found = info.find(key);
    return found != info.end() ? found->second.c_str() : nullptr;
}

// A key whose value is "false" counts as present; one whose value was neither string nor boolean
// does not.
bool Host_Bundle_HasInfoKey(const char* key) { return Host_Bundle_InfoString(key) != nullptr; }

const char* Host_Bundle_Identifier() { return Host_Bundle_InfoString("CFBundleIdentifier"); }

const char* Host_Bundle_ExecutablePath() { return TheBundle().executable.c_str(); }

const char* Host_Bundle_Path() { return TheBundle().path.c_str(); }

const char* Host_ExecutablePath()
{
    // Read once, at the first call, and kept. readlink writes no closing zero, so the string is
    // built from the length returned; on failure it stays empty.
    static const std::string s_path = [] {
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }();
    return s_path.c_str();
}
