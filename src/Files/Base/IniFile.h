// An ini text held in memory as sections of keys with string values.
#pragma once

#include <cstdint>
#include <string>

class IniFile {
public:
    struct Key {
        Key* m_pNext;
        char* m_pName;
        char* m_pValue;
    };
    struct Section {
        Section* m_pNext;
        Key* m_pKeys;
        char* m_pName;
    };

    IniFile();
    // Loads and parses the named file; a file that cannot be read leaves no sections.
    IniFile(const char* fileName, bool load);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Takes a copy of text (its length becomes the last file size) and parses it.
    void SetText(const char* text);
    // Parses the text held, else the file (save area, else bundle); false when it cannot be read.
    bool ReadIniFile();

    Section* GetSection(const char* name) const;
    Key* GetKey(const char* section, const char* key) const;
    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    float ReadFloat(const char* section, const char* key, float defaultValue) const;
    Section* FirstSection() const { return m_pSections; }

    // Sets a key's value (creating section and key as needed); the section
    // "SYSTEM_COMMAND" takes commands and stores nothing. False for a null name.
    bool SetKey(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);
    // The text of the ini in a new block (ZTFree); when it changed and has a
    // name, the text is also written to the save area. written (when given)
    // tells whether that write, when one was due, succeeded.
    char* WriteIniFile(bool* written = nullptr);
    int CalcFileSize() const;

    char* m_pFileName;
    int32_t m_length;
    Section* m_pSections;
    int32_t m_position;
    char* m_pText;
    int32_t m_line;
    bool m_changed;

private:
    std::string BuildText() const;
    bool ParseSection();
    Key* ParseKey();
    void SkipBlanks();
    void Clear();
};
