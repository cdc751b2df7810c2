// Ini parsing: sections and keys are pushed at the front of their lists, so
// lookups, which take the first match, see the last one written in the file.
#include "Files/Support/Support_Ini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/RefString.h"

namespace {

// Copies length bytes into a new ZTAlloc block and adds a terminator; a zero length gives an empty
// string. The owner releases it with ZTFree.
char* CopyRange(const char* from, size_t length)
{
    char* out = static_cast<char*>(ZTAlloc(length + 1));
    if (length > 0) std::memcpy(out, from, length);
    out[length] = '\0';
    return out;
}

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Whole file, or null when it cannot be read. Files above this are refused:
// an options file is a few lines.
constexpr long kMaxIniFileSize = 16 * 1024 * 1024;

// The caller owns the returned block. length is set only on success, so ReadIniFile resets it
// itself after a failure.
char* ReadWholeFile(const char* path, int32_t& length)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    char* text = nullptr;
    // Stays -1 if the seek fails, so the range check below rejects it and control still reaches
    // fclose.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size >= 0 && size <= kMaxIniFileSize && std::fseek(file, 0, SEEK_SET) == 0) {
        text = static_cast<char*>(ZTAlloc(static_cast<size_t>(size) + 1));
        if (std::fread(text, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
            ZTFree(text);
            text = nullptr;
        } else {
            text[size] = '\0';
            length = static_cast<int32_t>(size);
        }
    }
    std::fclose(file);
    return text;
}

}  // namespace

IniFile::IniFile()
    : m_pFileName(nullptr), m_length(0), m_pSections(nullptr), m_position(0), m_pText(nullptr), m_line(0),
      m_changed(false)
{
}

// The delegated constructor must null the pointers first, because ReadIniFile begins by walking
// the section list and testing m_pText. If the file cannot be read, the list stays empty and
// lookups return their defaults.
IniFile::IniFile(const char* fileName, bool load) : IniFile()
{
    m_pFileName = ZTStrDup(fileName);
    ReadIniFile();
}

IniFile::~IniFile()
{
    Clear();
    ZTFree(m_pFileName);
    ZTFree(m_pText);
}

// Frees the sections and keys but leaves m_pText alone, since ReadIniFile calls this while text
// from SetText is waiting to be parsed. Strings come from ZTAlloc and nodes from new, so each is
// released its own way.
void IniFile::Clear()
{
    for (Section* s = m_pSections; s != nullptr;) {
        for (Key* k = s->m_pKeys; k != nullptr;) {
            // Read before the node is deleted, as the link goes with it.
            Key* next = k->m_pNext;
            ZTFree(k->m_pName);
            ZTFree(k->m_pValue);
            delete k;
            k = next;
        }
        Section* next = s->m_pNext;
        ZTFree(s->m_pName);
        delete s;
        s = next;
    }
    m_pSections = nullptr;
}

void IniFile::SetText(const char* text)
{
    ZTFree(m_pText);
    m_length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
    // Null text becomes an empty string rather than a null pointer, because a null m_pText would
    // make ReadIniFile load the named file instead.
    m_pText = CopyRange(text != nullptr ? text : "", static_cast<size_t>(m_length));
    ReadIniFile();
}

// Moves past blanks and comments, which run from '#' or ';' to the end of the line, and stops at
// the first other character or at the end of the text.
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
                // A carriage return followed by a line feed counts as one line end.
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
        // Jumping to the end of the text stops the parse, and the sections already read are kept.
        m_position = m_length;
        return false;
    }
    Section* section = new Section{m_pSections, nullptr, CopyRange(start, static_cast<size_t>(close - start))};
    m_pSections = section;
    // Continues just after the ']': for "[abc]" at position 0, the name is "abc" and the new
    // position is 5.
    m_position = static_cast<int32_t>(close - m_pText) + 1;
    return true;
}

// Reads one "name = value" entry and leaves linking it to ReadIniFile. Null means a '[' is next,
// no '=' is left, or the entry was dropped; the caller tells these apart by m_position. From "size
// = 12 ; note" it makes name "size" and value "12" and stops at the ';', which the next call skips
// as a comment.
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
    const char* nameEnd = equals;
    while (nameEnd > nameStart && (IsBlank(nameEnd[-1]) || nameEnd[-1] == '#' || nameEnd[-1] == ';')) --nameEnd;

    m_position = static_cast<int32_t>(equals - m_pText) + 1;
    // Marks where the skipping began, so the check below can tell whether it crossed a line end.
    // In "a=", newline, "b=2", it stops at the 'b', so a is dropped and the next call reads b.
    const int32_t before = m_position;
    SkipBlanks();
    // A value that would start on a later line: the key has none and is dropped.
    if (std::memchr(m_pText + before, '\n', static_cast<size_t>(m_position - before)) != nullptr) return nullptr;

    const char* value = m_pText + m_position;
    const char* end = m_pText + m_length;
    const char* valueEnd;
    // Inside quotes, blanks, '#' and ';' belong to the value, which ends at the same quote
    // character or at the line end. There are no escape sequences.
    if (value < end && (*value == '"' || *value == '\'')) {
        const char quote = *value++;
        valueEnd = value;
        while (valueEnd < end && *valueEnd != quote && *valueEnd != '\n' && *valueEnd != '\r') ++valueEnd;
        const char* rest = valueEnd;
        // Anything after the closing quote is skipped up to the line end, so it is not taken for
        // the start of the next key.
        if (rest < end && *rest == quote) {
            while (rest < end && *rest != '\n' && *rest != '\r') ++rest;
        }
        m_position = static_cast<int32_t>(rest - m_pText);
    } else {
        valueEnd = value;
        // An unquoted value also ends at a comment mark, and the blanks before that mark are
        // trimmed below.
        while (valueEnd < end && *valueEnd != '\n' && *valueEnd != '\r' && *valueEnd != '#' && *valueEnd != ';')
            ++valueEnd;
        m_position = static_cast<int32_t>(valueEnd - m_pText);
        while (valueEnd > value && (valueEnd[-1] == ' ' || valueEnd[-1] == '\t')) --valueEnd;
    }
    return new Key{nullptr, CopyRange(nameStart, static_cast<size_t>(nameEnd - nameStart)),
                   CopyRange(value, static_cast<size_t>(valueEnd - value))};
}

// Rebuilds the section list from text left by SetText or, when there is none, from the named file.
// The text is freed once parsed, so a later call reads the file again. The result is true even if
// the text holds no section.
bool IniFile::ReadIniFile()
{
    Clear();
    if (m_pText == nullptr) {
        if (m_pFileName == nullptr) return false;
        m_pText = ReadWholeFile(m_pFileName, m_length);
        if (m_pText == nullptr) {
            m_length = 0;
            return false;
        }
    }
    m_position = 0;
    m_line = 0;
    // Skips a UTF-8 byte order mark. The casts matter where char is signed, as 0xEF would then
    // compare as a negative number.
    if (m_length > 2 && static_cast<unsigned char>(m_pText[0]) == 0xEF &&
        static_cast<unsigned char>(m_pText[1]) == 0xBB && static_cast<unsigned char>(m_pText[2]) == 0xBF)
        m_position = 3;

    // Anything before the first '[' is ignored, because keys are linked into m_pSections, which is
    // still null at this point.
    SkipBlanks();
    while (m_position < m_length && m_pText[m_position] != '[') ++m_position;
    if (m_position < m_length && ParseSection()) {
        while (m_position < m_length) {
            Key* key = ParseKey();
            if (key != nullptr) {
                // The newest section is at the head of the list, so m_pSections is the one these
                // keys belong to.
                key->m_pNext = m_pSections->m_pKeys;
                m_pSections->m_pKeys = key;
            } else if (m_position < m_length && m_pText[m_position] == '[') {
                if (!ParseSection()) break;
            }
        }
    }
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

// Only the first section that matches is searched. If a section name occurs twice in the file, the
// later one hides the earlier one entirely, including keys it does not repeat itself. Names are
// compared case-sensitively.
IniFile::Key* IniFile::GetKey(const char* section, const char* key) const
{
    Section* s = GetSection(section);
    if (s == nullptr || key == nullptr) return nullptr;
    for (Key* k = s->m_pKeys; k != nullptr; k = k->m_pNext)
        if (std::strcmp(k->m_pName, key) == 0) return k;
    return nullptr;
}

// The returned value belongs to the key and lasts until the next SetText, ReadIniFile or the
// destructor; copy it to keep it longer.
const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const
{
    Key* k = GetKey(section, key);
    return k != nullptr ? k->m_pValue : defaultValue;
}

// The default covers only a missing key. A value is read as far as it is a decimal number: "12px"
// gives 12 and "abc" gives 0.
int IniFile::ReadInt(const char* section, const char* key, int defaultValue) const
{
    Key* k = GetKey(section, key);
    return k != nullptr ? static_cast<int>(std::strtol(k->m_pValue, nullptr, 10)) : defaultValue;
}

float IniFile::ReadFloat(const char* section, const char* key, float defaultValue) const
{
    Key* k = GetKey(section, key);
    // strtod takes its decimal point from the current C locale.
    return k != nullptr ? static_cast<float>(std::strtod(k->m_pValue, nullptr)) : defaultValue;
}
