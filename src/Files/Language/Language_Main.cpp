// The language table: string ids and, per language, its name, region and texts.
#include "Files/Language/Language_Main.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Runner/Runner_Form.h"

CLangMan::SLanguage* CLangMan::ms_pLanguages = nullptr;
int32_t CLangMan::ms_numLanguages = 0;
int32_t CLangMan::ms_numStrings = 0;
const char** CLangMan::ms_ppStringIds = nullptr;
int32_t CLangMan::ms_activeLanguage = -1;

// Frees the pointer arrays but not the texts, since names, regions, ids and strings point into the
// game data image. Each language's string array goes before the table that holds its address.
void CLangMan::Clear()
{
    for (int i = 0; i < ms_numLanguages; ++i) ZTFree(ms_pLanguages[i].m_ppStrings);
    ZTFree(ms_pLanguages);
    ZTFree(ms_ppStringIds);
    ms_pLanguages = nullptr;
    ms_ppStringIds = nullptr;
    ms_numLanguages = 0;
    ms_numStrings = 0;
    ms_activeLanguage = -1;
}

// The chunk holds the language count at byte 4, the string count at 8, the id offsets from 12,
// then one record per language. With 2 languages and 3 strings, the ids fill bytes 12 to 23 and
// the 20-byte records start at 24 and 44. An empty table returns true and leaves no active
// language.
bool CLangMan::Language_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    Clear();
    const CWadChunk chunk(data, length, base);
    int32_t languages = 0, strings = 0;
    if (!chunk.Fits() || !chunk.I32(4, languages) || !chunk.I32(8, strings)) return false;
    if (languages <= 0 || strings <= 0) return true;
    // Two more words than there are strings: the name and region offsets lead each record.
    const uint64_t record = static_cast<uint64_t>(strings) + 2;
    if (!chunk.HasRecords(12, static_cast<uint64_t>(strings), 4) ||
        !chunk.HasRecords(12 + 4 * static_cast<size_t>(strings), static_cast<uint64_t>(languages), record * 4)) {
        rel_csol->Output("Error on load\nThe language chunk (%u bytes) does not fit the file\n", length);
        return false;
    }
    auto text = [&chunk](size_t at, const char*& out) {
        uint32_t offset = 0;
        return chunk.U32(at, offset) && chunk.Text(offset, out);
    };
    const char** ids = static_cast<const char**>(ZTAlloc(sizeof(char*) * static_cast<size_t>(strings)));
    SLanguage* table = static_cast<SLanguage*>(ZTAlloc(sizeof(SLanguage) * static_cast<size_t>(languages)));
    // Zeroed so that Clear can walk the whole table after a failed load: languages not yet reached
    // then hold a null string array.
    std::memset(table, 0, sizeof(SLanguage) * static_cast<size_t>(languages));
    bool ok = true;
    for (int32_t s = 0; s < strings && ok; ++s) ok = text(12 + 4 * static_cast<size_t>(s), ids[s]);
    size_t at = 12 + 4 * static_cast<size_t>(strings);
    for (int32_t l = 0; l < languages && ok; ++l, at += record * 4) {
        SLanguage& language = table[l];
        language.m_ppStrings = static_cast<const char**>(ZTAlloc(sizeof(char*) * static_cast<size_t>(strings)));
        ok = text(at, language.m_pName) && text(at + 4, language.m_pRegion);
        for (int32_t s = 0; s < strings && ok; ++s) ok = text(at + 8 + 4 * static_cast<size_t>(s), language.m_ppStrings[s]);
    }
    // Stored even when a text failed, because Clear frees only what these members hold.
    ms_pLanguages = table;
    ms_ppStringIds = ids;
    ms_numLanguages = languages;
    ms_numStrings = strings;
    if (!ok) {
        rel_csol->Output("Error on load\nA language text lies outside the file\n");
        Clear();
        return false;
    }
    ms_activeLanguage = 0;
    return true;
}

// An exact match of name and region wins, then the last entry of that name with an empty region,
// then the first of that name, then language 0. With en/US, en/(empty) and fr/FR loaded, en/GB
// selects 1 and de/DE selects 0. Case matters in the comparison.
void CLangMan::SetActiveLanguage(const char* language, const char* region)
{
    if (language == nullptr || region == nullptr || ms_numLanguages <= 0) return;
    auto same = [](const char* a, const char* b) { return std::strcmp(a != nullptr ? a : "", b) == 0; };
    int firstName = -1, lastEmpty = -1;
    for (int i = 0; i < ms_numLanguages; ++i) {
        const SLanguage& l = ms_pLanguages[i];
        if (!same(l.m_pName, language)) continue;
        if (same(l.m_pRegion, region)) {
            ms_activeLanguage = i;
            return;
        }
        if (firstName < 0) firstName = i;
        if (l.m_pRegion == nullptr || l.m_pRegion[0] == '\0') lastEmpty = i;
    }
    ms_activeLanguage = lastEmpty >= 0 ? lastEmpty : (firstName >= 0 ? firstName : 0);
}

void CLangMan::GetActiveLanguage(char** language, char** region)
{
    if (ms_activeLanguage < 0 || ms_activeLanguage >= ms_numLanguages) {
        *language = nullptr;
        *region = nullptr;
        return;
    }
    const SLanguage& l = ms_pLanguages[ms_activeLanguage];
    *language = ZTStrDup(l.m_pName != nullptr ? l.m_pName : "");
    *region = ZTStrDup(l.m_pRegion != nullptr ? l.m_pRegion : "");
}
