// The high-score table: ten (name, score) entries, best first, kept in
// "hiscore.dat" in the save area. Entries are numbered 1 to 10.
#pragma once

#include <cstdint>
#include <vector>

struct ZTHiScore {
    char* m_pName;  // owned copy, null for an entry without a name
    int32_t m_score;
};

constexpr int kHiScoreEntries = 10;
// Longest name a reader of "hiscore.dat" accepts.
constexpr int kHiScoreMaxName = 256;

extern ZTHiScore g_hiScores[kHiScoreEntries];
extern bool g_HighScore_Changed;
extern const char* g_pHiScoreFilename;

template <typename T> struct _RefThing;
// The name of every entry after a clear ("<nobody>").
extern _RefThing<const char*>* HighScore_Nobody;

void HighScore_Clear();
// Enters (name, score) below every entry with a score not lower; a score not
// above entry 10's changes nothing.
void HighScore_Add(const char* name, int score);
int HighScore_Value(int entry);
// The entry's own name (not a copy, null for none), valid until the entry changes.
void HighScore_Name(const char** name, int entry);
void HighScore_Show(int32_t);
void GetAll(int entry, const char** name, int* score);
void GetName(const char** name, int entry);
int GetScore(int entry);
void SetAll(int entry, const char* name, int score);

void INITIALIZE_Score();
// Replaces the table from "hiscore.dat" when the file is good.
void HighScore_InitLoad();
// Writes "hiscore.dat" when an entry was added since the last load or save.
void FINALIZE_Score();

// The table as "hiscore.dat" holds it.
std::vector<uint8_t> HighScore_Serialise();
// Takes the table from the bytes of a "hiscore.dat" file; false (table kept)
// when they are not one.
bool HighScore_Deserialise(const uint8_t* bytes, int length);
