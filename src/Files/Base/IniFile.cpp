// Ini parsing: sections and keys are pushed at the front of their lists, so
// lookups, which take the first match, see the last one written in the file.
#include "Files/Base/IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"

namespace {

// Returns a new zero-terminated block that the caller releases with ZTFree. The source need not be
// terminated, which lets ParseKey cut names and values straight out of m_pText.
char* CopyRange(const char* from, size_t length)
{
    char* out = static_cast<char*>(ZTAlloc(length + 1));
    if (length > 0) std::memcpy(out, from, length);
    out[length] = '\0';
    return out;
}

// Line breaks count as blanks, so SkipBlanks runs on across lines; ParseKey has to look back over
// what was skipped to learn whether a line ended.
bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Marks the escaped form of a value: written between backquotes with '\\',
// '`', CR and LF escaped, so that values holding quotes or line breaks read
// back as written.
constexpr char kEscapedQuote = '`';

// True for a double quote, CR or LF, the three characters that would end a value early when it is
// read back from between double quotes. Backslashes and backquotes alone need no escape, because
// ParseKey takes them literally there.
bool NeedsEscape(const char* value)
{
    for (const char* p = value; *p != '\0'; ++p)
        if (*p == '"' || *p == '\r' || *p == '\n') return true;
    return false;
}

// Writes the form that ParseKey decodes. A raw CR or LF would end the value on reading, so a line
// feed goes out as a backslash and an n, and the value stays on one line.
void AppendEscaped(std::string& out, const char* value)
{
    out += kEscapedQuote;
    for (const char* p = value; *p != '\0'; ++p) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '`': out += "\\`"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += *p; break;
        }
    }
    out += kEscapedQuote;
}

}  // namespace

IniFile::IniFile()
    : m_pFileName(nullptr), m_length(0), m_pSections(nullptr), m_position(0), m_pText(nullptr), m_line(0),
      m_changed(false)
{
}

IniFile::IniFile(const char* fileName, bool load) : IniFile()
{
    // The delegated constructor has left m_pText null, so ReadIniFile goes to the file named here.
    m_pFileName = ZTStrDup(fileName);
    ReadIniFile();
}

IniFile::~IniFile()
{
    Clear();
    ZTFree(m_pFileName);
    ZTFree(m_pText);
}

namespace {

void FreeKey(IniFile::Key* key)
{
    // Name and value are blocks from ZTAlloc or ZTStrDup while the Key itself comes from new, so
    // they need different releases.
    ZTFree(key->m_pName);
    ZTFree(key->m_pValue);
    delete key;
}

void FreeSection(IniFile::Section* section)
{
    for (IniFile::Key* k = section->m_pKeys; k != nullptr;) {
        // Read before FreeKey destroys the link.
        IniFile::Key* next = k->m_pNext;
        FreeKey(k);
        k = next;
    }
    ZTFree(section->m_pName);
    delete section;
}

}  // namespace

// Frees the sections with their keys and leaves an empty list; the text, the file name and
// m_changed stay as they are. Pointers obtained from GetSection, GetKey or ReadString are dead
// afterwards.
void IniFile::Clear()
{
    for (Section* s = m_pSections; s != nullptr;) {
        Section* next = s->m_pNext;
        FreeSection(s);
        s = next;
    }
    m_pSections = nullptr;
}

void IniFile::SetText(const char* text)
{
    ZTFree(m_pText);
    m_length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
    g_LastFileSize = m_length;
    // A null text becomes an empty block, not a null pointer: with m_pText null, ReadIniFile would
    // load the file instead.
    m_pText = CopyRange(text != nullptr ? text : "", static_cast<size_t>(m_length));
    ReadIniFile();
}

// Moves m_position over blanks and over comments, which run from '#' or ';' to the line end, and
// stops at the first other character or at m_length.
void IniFile::SkipBlanks()
{
    while (m_position < m_length) {
        const char c = m_pText[m_position];
        if (IsBlank(c)) {
            if (c == '\n') ++m_line;
            ++m_position;
        } else if (c == '#' || c == ';') {
            while (m_position < m_length && m_pText[m_position] != '\n' && m_pText[m_position] != '\r') ++m_position;
            if (m_position < m_length) {
                // CR LF is taken as one line end, so m_line goes up by one and not by two.
                const bool cr = m_pText[m_position] == '\r';
                ++m_position;
                if (cr && m_position < m_length && m_pText[m_position] == '\n') ++m_position;
                ++m_line;
            }
        } else {
            return;
        }
    }
}

// At a '[': reads the name up to ']' and pushes the section. False when no ']' follows.
bool IniFile::ParseSection()
{
    const char* start = m_pText + m_position + 1;
    const char* close = static_cast<const char*>(std::memchr(start, ']', static_cast<size_t>(m_length - m_position - 1)));
    if (close == nullptr) {
        // Moving to the end also stops the loop in ReadIniFile.
        m_position = m_length;
        return false;
    }
    // Pushed in front, so m_pSections is the section to which ReadIniFile adds the keys that
    // follow.
    Section* section = new Section{m_pSections, nullptr, CopyRange(start, static_cast<size_t>(close - start))};
    m_pSections = section;
    m_position = static_cast<int32_t>(close - m_pText) + 1;
    return true;
}

// Reads one name and value and returns them unlinked; ReadIniFile puts the key into the current
// section. Null means that a '[' comes next, that the text is used up or that the key was dropped,
// and m_position tells which. The line "speed = 12 ; fast" gives the name "speed" and the value
// "12".
IniFile::Key* IniFile::ParseKey()
{
    SkipBlanks();
    if (m_position >= m_length || m_pText[m_position] == '[') return nullptr;
    const char* nameStart = m_pText + m_position;
    const char* equals =
        static_cast<const char*>(std::memchr(nameStart, '=', static_cast<size_t>(m_length - m_position)));
    if (equals == nullptr) {
        m_position = m_length;
        return nullptr;
    }
    // Blanks, '#' and ';' directly before the '=' are left out of the name, which may end up
    // empty.
    const char* nameEnd = equals;
    while (nameEnd > nameStart && (IsBlank(nameEnd[-1]) || nameEnd[-1] == '#' || nameEnd[-1] == ';')) --nameEnd;

    m_position = static_cast<int32_t>(equals - m_pText) + 1;
    // Kept so that the skipped stretch can be searched for a line feed. With "a=" on one line and
    // "b=2" on the next, the skip ends at b, so a is dropped and parsing goes on with b. An "a="
    // at the very end of the text has no line feed after it and yields an empty value.
    const int32_t before = m_position;
    SkipBlanks();
    // A value that would start on a later line: the key has none and is dropped.
    if (std::memchr(m_pText + before, '\n', static_cast<size_t>(m_position - before)) != nullptr) return nullptr;

    const char* value = m_pText + m_position;
    const char* end = m_pText + m_length;
    const char* valueEnd;
    if (value < end && *value == kEscapedQuote) {
        std::string decoded;
        const char* p = value + 1;
        // An unescaped backquote closes the value; a line end closes it too when that backquote is
        // missing.
        for (; p < end && *p != kEscapedQuote && *p != '\n' && *p != '\r'; ++p) {
            if (*p == '\\' && p + 1 < end) {
                const char next = p[1];
                // Zero marks an unknown escape, whose backslash is then kept as an ordinary
                // character: a backslash followed by t stays two characters.
                const char plain = next == 'n' ? '\n' : next == 'r' ? '\r' : next == '\\' || next == kEscapedQuote ? next : 0;
                if (plain != 0) {
                    decoded += plain;
                    ++p;
                    continue;
                }
            }
            decoded += *p;
        }
        while (p < end && *p != '\n' && *p != '\r') ++p;
        m_position = static_cast<int32_t>(p - m_pText);
        return new Key{nullptr, CopyRange(nameStart, static_cast<size_t>(nameEnd - nameStart)),
                       CopyRange(decoded.data(), decoded.size())};
    }
    if (value < end && (*value == '"' || *value == '\'')) {
        // Quoted text keeps its blanks, '#' and ';' and has no escapes. It ends at the same kind
        // of quote or, without one, at the line end; whatever follows the closing quote on that
        // line is ignored.
        const char quote = *value++;
        valueEnd = value;
        while (valueEnd < end && *valueEnd != quote && *valueEnd != '\n' && *valueEnd != '\r') ++valueEnd;
        const char* rest = valueEnd;
        if (rest < end && *rest == quote) {
            while (rest < end && *rest != '\n' && *rest != '\r') ++rest;
        }
        m_position = static_cast<int32_t>(rest - m_pText);
    } else {
        valueEnd = value;
        while (valueEnd < end && *valueEnd != '\n' && *valueEnd != '\r' && *valueEnd != '#' && *valueEnd != ';')
            ++valueEnd;
        // Taken before the trailing spaces are trimmed, so parsing resumes at the '#', ';' or line
        // end and SkipBlanks can pass the comment.
        m_position = static_cast<int32_t>(valueEnd - m_pText);
        while (valueEnd > value && (valueEnd[-1] == ' ' || valueEnd[-1] == '\t')) --valueEnd;
    }
    return new Key{nullptr, CopyRange(nameStart, static_cast<size_t>(nameEnd - nameStart)),
                   CopyRange(value, static_cast<size_t>(valueEnd - value))};
}

// The old sections go first, even when loading then fails. True means that there was text to
// parse, not that it held a section.
bool IniFile::ReadIniFile()
{
    Clear();
    if (m_pText == nullptr) {
        if (m_pFileName == nullptr) return false;
        int length = 0;
        m_pText = LoadSave::SaveFileExists(m_pFileName) ? LoadSave::ReadSaveFile(m_pFileName, &length)
                                                         : LoadSave::ReadBundleFile(m_pFileName, &length);
        m_length = length;
        if (m_pText == nullptr) {
            m_length = 0;
            return false;
        }
    }
    m_position = 0;
    m_line = 0;
    // Steps over a UTF-8 byte order mark. Left in place, it would stop SkipBlanks at once, and a
    // '[' inside a comment on the first line would be taken for a section.
    if (m_length > 2 && static_cast<unsigned char>(m_pText[0]) == 0xEF &&
        static_cast<unsigned char>(m_pText[1]) == 0xBB && static_cast<unsigned char>(m_pText[2]) == 0xBF)
        m_position = 3;

    SkipBlanks();
    while (m_position < m_length && m_pText[m_position] != '[') ++m_position;
    if (m_position < m_length && ParseSection()) {
        // A null from ParseKey leaves m_position at a '[' or further along, so the loop comes to
        // an end. m_pSections is not null here, because ParseSection has just pushed a section.
        while (m_position < m_length) {
            Key* key = ParseKey();
            if (key != nullptr) {
                key->m_pNext = m_pSections->m_pKeys;
                m_pSections->m_pKeys = key;
            } else if (m_position < m_length && m_pText[m_position] == '[') {
                if (!ParseSection()) break;
            }
        }
    }
    // Names and values are copies, so the text can go. With m_pText null, a later ReadIniFile
    // turns to the file again and loses changes that were not written.
    ZTFree(m_pText);
    m_pText = nullptr;
    return true;
}

IniFile::Section* IniFile::GetSection(const char* name) const
{
    if (name == nullptr) return nullptr;
    for (Section* s = m_pSections; s != nullptr; s = s->m_pNext)
        if (std::strcmp(s->m_pName, name) == 0) return s;
    return nullptr;
}

// Looks only in the section that GetSection finds. When a section name occurs twice in the file,
// the keys of the earlier one are not searched.
IniFile::Key* IniFile::GetKey(const char* section, const char* key) const
{
    Section* s = GetSection(section);
    if (s == nullptr || key == nullptr) return nullptr;
    for (Key* k = s->m_pKeys; k != nullptr; k = k->m_pNext)
        if (std::strcmp(k->m_pName, key) == 0) return k;
    return nullptr;
}

// The returned text belongs to the key and lasts until that key is set again or removed, or the
// sections are cleared. The default comes back as the caller's own pointer.
const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const
{
    Key* k = GetKey(section, key);
    return k != nullptr ? k->m_pValue : defaultValue;
}

// The default covers only a missing key. A value is read up to the first character that cannot
// belong to the number, so "12px" gives 12 and "abc" gives 0.
int IniFile::ReadInt(const char* section, const char* key, int defaultValue) const
{
    Key* k = GetKey(section, key);
    return k != nullptr ? static_cast<int>(std::strtol(k->m_pValue, nullptr, 10)) : defaultValue;
}

float IniFile::ReadFloat(const char* section, const char* key, float defaultValue) const
{
    Key* k = GetKey(section, key);
    return k != nullptr ? static_cast<float>(std::strtod(k->m_pValue, nullptr)) : defaultValue;
}

// ---------------------------------------------------------------------------
// Changes and writing

bool IniFile::SetKey(const char* section, const char* key, const char* value)
{
    // Set ahead of the command check, so that a flush has something to write: WriteIniFile leaves
    // the file alone while m_changed is false.
    m_changed = true;
    if (section != nullptr && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        // Only the file write is wanted, so the returned text is freed at once. The result is true
        // even when the write fails; m_changed then stays set.
        if (key != nullptr && value != nullptr && std::strcmp(key, "INI_FILE_FLUSH") == 0 &&
            std::strcmp(value, "NOW") == 0)
            ZTFree(WriteIniFile());
        return true;
    }
    if (section == nullptr || key == nullptr) return false;
    if (value == nullptr) value = "";
    Section* s = GetSection(section);
    if (s == nullptr) {
        s = new Section{m_pSections, nullptr, ZTStrDup(section)};
        m_pSections = s;
    }
    for (Key* k = s->m_pKeys; k != nullptr; k = k->m_pNext) {
        if (std::strcmp(k->m_pName, key) == 0) {
            // Copied before the old value is freed, since value may point into it, for instance
            // when it came from ReadString.
            char* copy = ZTStrDup(value);
            ZTFree(k->m_pValue);
            k->m_pValue = copy;
            return true;
        }
    }
    s->m_pKeys = new Key{s->m_pKeys, ZTStrDup(key), ZTStrDup(value)};
    return true;
}

// Removes the match that lookups see. An equal key from earlier in the file, if there is one,
// becomes visible by this.
bool IniFile::DeleteKey(const char* section, const char* key)
{
    Section* s = GetSection(section);
    if (s == nullptr || key == nullptr) return false;
    // link is the address of the pointer that leads to the key, either m_pKeys or another key's
    // m_pNext, so removing the first key needs no special case.
    for (Key** link = &s->m_pKeys; *link != nullptr; link = &(*link)->m_pNext) {
        Key* k = *link;
        if (std::strcmp(k->m_pName, key) != 0) continue;
        *link = k->m_pNext;
        FreeKey(k);
        m_changed = true;
        return true;
    }
    return false;
}

bool IniFile::DeleteSection(const char* section)
{
    if (section == nullptr) return false;
    for (Section** link = &m_pSections; *link != nullptr; link = &(*link)->m_pNext) {
        Section* s = *link;
        if (std::strcmp(s->m_pName, section) != 0) continue;
        *link = s->m_pNext;
        FreeSection(s);
        m_changed = true;
        return true;
    }
    return false;
}

// A value goes between double quotes, so that "a;b" or outer spaces survive reading, unless
// NeedsEscape calls for the backquoted form.
std::string IniFile::BuildText() const
{
    std::string text;
    for (const Section* s = m_pSections; s != nullptr; s = s->m_pNext) {
        text += '[';
        text += s->m_pName;
        text += "]\r\n";
        for (const Key* k = s->m_pKeys; k != nullptr; k = k->m_pNext) {
            text += k->m_pName;
            text += '=';
            const char* value = k->m_pValue != nullptr ? k->m_pValue : "";
            if (NeedsEscape(value)) {
                AppendEscaped(text, value);
            } else {
                text += '"';
                text += value;
                text += '"';
            }
            text += "\r\n";
        }
    }
    return text;
}

// Builds the whole text just to measure it; the terminator is not counted.
int IniFile::CalcFileSize() const { return static_cast<int>(BuildText().size()); }

// The text is returned whether or not it is written. The success flag starts true, so written also
// reports success when no write was due, that is, without a change or without a file name.
char* IniFile::WriteIniFile(bool* written)
{
    const std::string text = BuildText();
    bool ok = true;
    if (m_changed && m_pFileName != nullptr) {
        ok = LoadSave::WriteFile(m_pFileName, text.data(), static_cast<int>(text.size()), nullptr);
        // A flush that did not reach the disk is still owed.
        m_changed = !ok;
    }
    if (written != nullptr) *written = ok;
    return CopyRange(text.data(), text.size());
}
