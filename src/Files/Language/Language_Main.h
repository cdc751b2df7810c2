// The language table of the game data and the active language.
#pragma once

#include <cstdint>

class CLangMan {
public:
    struct SLanguage {
        const char* m_pName;          // inside the game data image
        const char* m_pRegion;
        const char** m_ppStrings;     // m_numStrings texts (null for offset 0)
    };

    // Reads the language chunk; a chunk with no languages or no strings, or
    // one that does not fit the image, leaves none.
    static bool Language_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
    static void SetActiveLanguage(const char* language, const char* region);
    // Copies (ZTFree) of the active language's names; both null when none.
    static void GetActiveLanguage(char** language, char** region);
    static void Clear();

    static SLanguage* ms_pLanguages;
    static int32_t ms_numLanguages;
    static int32_t ms_numStrings;
    static const char** ms_ppStringIds;
    static int32_t ms_activeLanguage;  // -1: none
};
