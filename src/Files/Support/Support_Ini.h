// An ini text held in memory as sections of keys with string values.
#pragma once

#include <cstdint>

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

    void SetText(const char* text);
    bool ReadIniFile();

    Section* GetSection(const char* name) const;
    Key* GetKey(const char* section, const char* key) const;
    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    float ReadFloat(const char* section, const char* key, float defaultValue) const;
    Section* FirstSection() const { return m_pSections; }

    char* m_pFileName;
    int32_t m_length;
    Section* m_pSections;
    int32_t m_position;
    char* m_pText;
    int32_t m_line;
    bool m_changed;

private:
    bool ParseSection();
    Key* ParseKey();
    void SkipBlanks();
    void Clear();
};
