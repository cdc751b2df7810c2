// The high-score table and its file "hiscore.dat".
#include "Files/Run/Run_Score.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Mac/Support_FileM.h"

// Keeps a ranked table of names and scores in memory and converts it to and from a small binary
// file. The clear fills every entry with the placeholder name, so a load has to come after it. An
// added score sets the changed flag, and the finalizer writes the file only while that flag is
// set. Names are heap copies owned by their entries, so each replacement frees the old one.
ZTHiScore g_hiScores[kHiScoreEntries] = {};
// Set by HighScore_Add alone; SetAll and HighScore_Clear leave it as it is, so their changes do
// not cause a save by themselves.
bool g_HighScore_Changed = false;
const char* g_pHiScoreFilename = "hiscore.dat";

namespace {

// Constant-initialised, so that it exists before any start-up code runs.
_RefThing<const char*> s_nobody{"<nobody>", 1, 8};

constexpr char kMagic[4] = {'H', 'I', 'S', 'C'};
// The reader skips these bytes without checking their value.
constexpr uint8_t kPadding = 0xF0;
constexpr int kPathCapacity = 1024;

// Entry number to index, or -1 after reporting the failed check.
int IndexOf(int entry)
{
    const int ind = entry - 1;
    if (ind < 0) {
        dbg_csol->Output("Run_Score: failed check \"ind >= 0\"\n");
        return -1;
    }
    if (ind >= kHiScoreEntries) {
        dbg_csol->Output("Run_Score: failed check \"ind < (int) (sizeof(g_hiScores)/sizeof(ZTHiScore))\"\n");
        return -1;
    }
    return ind;
}

void ReleaseName(ZTHiScore& entry)
{
    // Nulling the pointer after the free keeps a later release of the same entry from freeing it
    // twice.
    ZTFree(entry.m_pName);
    entry.m_pName = nullptr;
}

void PutInt(std::vector<uint8_t>& out, int32_t value)
{
    // Lowest byte first, whatever the machine's order: 258 becomes 02 01 00 00. Shifting the
    // unsigned copy keeps negative scores well defined.
    const auto u = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(u >> shift));
}

int32_t GetInt(const uint8_t* at)
{
    return static_cast<int32_t>(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

}  // namespace

_RefThing<const char*>* HighScore_Nobody = &s_nobody;

void SetAll(int entry, const char* name, int score)
{
    const int ind = IndexOf(entry);
    if (ind < 0) return;
    ReleaseName(g_hiScores[ind]);
    g_hiScores[ind].m_pName = ZTStrDup(name != nullptr ? name : "");
    g_hiScores[ind].m_score = score;
}

void GetAll(int entry, const char** name, int* score)
{
    // For a bad entry number both outputs keep what the caller put there.
    const int ind = IndexOf(entry);
    if (ind < 0) return;
    *name = g_hiScores[ind].m_pName;
    *score = g_hiScores[ind].m_score;
}

void GetName(const char** name, int entry)
{
    const int ind = IndexOf(entry);
    if (ind >= 0) *name = g_hiScores[ind].m_pName;
}

int GetScore(int entry)
{
    const int ind = IndexOf(entry);
    return ind < 0 ? 0 : g_hiScores[ind].m_score;
}

void HighScore_Clear()
{
    for (int entry = 1; entry <= kHiScoreEntries; ++entry) SetAll(entry, HighScore_Nobody->get(), 0);
}

void HighScore_Add(const char* name, int score)
{
    // Ties go below the older entry: with 90, 70, 70, 50 a new 70 stops at index 3.
    int k = 0;
    while (k < kHiScoreEntries && g_hiScores[k].m_score >= score) ++k;
    if (k == kHiScoreEntries) return;
    // Only the last name is freed, because it drops out. The shift moves the other pointers down,
    // so the old pointer at k then belongs to k + 1 and must not be freed here.
    ReleaseName(g_hiScores[kHiScoreEntries - 1]);
    for (int i = kHiScoreEntries - 1; i > k; --i) g_hiScores[i] = g_hiScores[i - 1];
    g_hiScores[k].m_pName = ZTStrDup(name != nullptr ? name : "");
    g_hiScores[k].m_score = score;
    g_HighScore_Changed = true;
}

int HighScore_Value(int entry) { return GetScore(entry); }

void HighScore_Name(const char** name, int entry) { GetName(name, entry); }

void HighScore_Show(int32_t) {}

void INITIALIZE_Score() { HighScore_Clear(); }

std::vector<uint8_t> HighScore_Serialise()
{
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    // Holds the place of the total size, which is known only after the last entry.
    PutInt(out, 0);
    for (const ZTHiScore& entry : g_hiScores) {
        // A longer name would end the reader at this entry and lose the ones after it.
        const size_t length = entry.m_pName != nullptr ? utf8_cut_length(entry.m_pName, kHiScoreMaxName) : 0;
        PutInt(out, static_cast<int32_t>(length));
        out.insert(out.end(), entry.m_pName, entry.m_pName + length);
        // Fills the name up to a multiple of four: length 5 gets 3 bytes, length 8 gets none.
        out.insert(out.end(), (4 - length % 4) % 4, kPadding);
        PutInt(out, entry.m_score);
    }
    const auto total = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = static_cast<uint8_t>(total >> (8 * i));
    return out;
}

bool HighScore_Deserialise(const uint8_t* bytes, int length)
{
    g_HighScore_Changed = false;
    // The length test comes before the reads of the eight header bytes. A stored size larger than
    // the data means a cut file.
    if (bytes == nullptr || length < 8 || std::memcmp(bytes, kMagic, 4) != 0 || GetInt(bytes + 4) > length)
        return false;
    const size_t size = size_t(length);
    size_t at = 8;
    for (ZTHiScore& entry : g_hiScores) {
        ReleaseName(entry);
        if (size - at < 4) break;
        const int32_t nameLength = GetInt(bytes + at);
        at += 4;
        if (nameLength < 0 || nameLength > kHiScoreMaxName) break;
        const size_t padded = (size_t(nameLength) + 3) & ~size_t(3);
        // The offset never passes the size, so the subtraction cannot wrap. The extra 4 is the
        // score behind the name.
        if (size - at < padded + 4) break;
        if (nameLength > 0) {
            auto* name = static_cast<char*>(ZTAlloc(size_t(nameLength) + 1));
            std::memcpy(name, bytes + at, size_t(nameLength));
            name[nameLength] = '\0';
            entry.m_pName = name;
        }
        at += padded;
        entry.m_score = GetInt(bytes + at);
        at += 4;
    }
    return true;
}

void HighScore_InitLoad()
{
    int length = 0;
    char* data = LoadSave::ReadSaveFile(g_pHiScoreFilename, &length);
    // A file that could not be read is passed as length 0, which is refused and leaves the table
    // alone.
    HighScore_Deserialise(reinterpret_cast<const uint8_t*>(data), data != nullptr ? length : 0);
    ZTFree(data);
    g_HighScore_Changed = false;
}

void FINALIZE_Score()
{
    if (!g_HighScore_Changed) return;
    // Cleared before the path is known, so a second call does not try again.
    g_HighScore_Changed = false;
    char path[kPathCapacity];
    path[0] = '\0';
    LoadSave::_GetSaveFileName(path, kPathCapacity, g_pHiScoreFilename);
    if (path[0] == '\0') return;
    EnsureDirectoryIsCreated(path);
    const std::vector<uint8_t> bytes = HighScore_Serialise();
    LoadSave::_WriteFile(path, bytes.data(), static_cast<int>(bytes.size()));
}
