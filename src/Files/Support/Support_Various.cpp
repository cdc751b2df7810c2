/*
 * Holds small helpers for paths, bits and files, and the loader that turns CSV text into a grid.
 * LoadCSV reads the file, counts the non-empty lines, cuts the text into lines in place, sizes a
 * grid from the first line and fills it row by row. ScanFields does the field splitting both for
 * counting columns and for filling cells, so the two agree on where a field ends. The line
 * pointers reach into the file's text, which therefore has to outlive them.
 */
#include "Files/Support/Support_Various.h"

#include <cstring>

#include "Files/Base/Text_Encoding.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/LoadSave.h"
#include "Files/Time/Timing.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

void Timing_Wait(int64_t microseconds, bool precise)
{
    Timing_Sleep(microseconds, precise);
}

char* ExtractFilePath(const char* path, bool keepSeparator)
{
    const char* separator = utf8_strrchr(path, '/', '\\');
    size_t length = 0;
    // For "a/b/c.txt" the last separator is at 3, giving "a/b", or "a/b/" when it is kept. The
    // copy gets no explicit terminator and relies on the block arriving zeroed.
    if (separator && *separator) length = size_t(separator - path) + (keepSeparator ? 1 : 0);
    char* out = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, true));
    if (out && length > 0) std::memcpy(out, path, length);
    return out;
}

bool IsBigEndian()
{
    return false;
}

uint32_t NextPowerOfTwo(uint32_t v)
{
    // Taking 1 off first keeps an exact power as it is: 8 becomes 7 and returns to 8, while 5
    // becomes 4, fills to 7 and gives 8. For 0 the subtraction wraps to all ones and the final
    // addition wraps back to 0.
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

uint32_t FastLog2(uint32_t v)
{
    static constexpr uint8_t kDeBruijnPosition[32] = {0,  9,  1,  10, 13, 21, 2,  29, 11, 14, 16,
                                                      18, 22, 25, 3,  30, 8,  12, 20, 28, 15, 17,
                                                      24, 7,  19, 27, 23, 6,  26, 5,  4,  31};
    // Fills the bits below the highest one, so the product depends only on that bit's place. For 5
    // the filled value is 7, the top five bits of the product are 6, and entry 6 is 2.
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return kDeBruijnPosition[uint32_t(v * 0x07C4ACDDu) >> 27];
}

char* ReadSaveOrBundleFile(const char* name, int* length)
{
    // A save file hides a bundle file of the same name; if it exists but cannot be read, the
    // bundle is not tried.
    if (LoadSave::SaveFileExists(name)) return LoadSave::ReadSaveFile(name, length);
    return LoadSave::ReadBundleFile(name, length);
}

// ---- CSV

namespace {

// Walks the fields of one line: calls take(column, text) for each field with
// its quotes resolved. Opening and closing quotes are not part of a value;
// other quotes are stray and counted over the whole line, the first of each
// pair dropped and the second kept.
template <typename Take>
int ScanFields(const char* line, Take take)
{
    const size_t length = std::strlen(line);
    // No field is longer than its line, so one buffer serves each in turn. The text handed to take
    // is overwritten by the next field and must be used during the call.
    char* value = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, true));
    if (!value) return 0;
    int column = 0;
    int stray = 0;
    size_t out = 0;
    bool quoted = false;
    bool fieldStart = true;
    for (const char* p = line;; ++p) {
        const char c = *p;
        if (c == '\0' || (c == ',' && !quoted)) {
            value[out] = '\0';
            take(column++, value);
            if (c == '\0') break;
            out = 0;
            fieldStart = true;
            continue;
        }
        if (c == '"') {
            if (fieldStart && !quoted) {
                quoted = true;
                fieldStart = false;
                continue;
            }
            // A quote closes the field only right before a comma or the line's end. In "x""y" the
            // middle pair counts as two stray quotes, of which one is kept, giving x"y.
            if (quoted && (p[1] == ',' || p[1] == '\0')) {
                quoted = false;
                continue;
            }
            if (++stray % 2 == 1) continue;
        }
        fieldStart = false;
        value[out++] = c;
    }
    MemoryManager::Free(value);
    return column;
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

}  // namespace

int _CountLinesInText(const char* text, int length)
{
    int count = 0;
    bool inLine = false;
    for (int i = 0; i < length; ++i) {
        const bool end = IsLineEnd(text[i]);
        // A line is counted at its first character, so "a\r\n\r\nb" gives 2. _BuildLineList must
        // use the same rule, or the count and the pointers would differ.
        if (!end && !inLine) ++count;
        inLine = !end;
    }
    return count;
}

char** _BuildLineList(char* text, int count, int length)
{
    char** lines = static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * size_t(count > 0 ? count : 1),
                                                            __FILE__, __LINE__, true));
    if (!lines) return nullptr;
    int found = 0;
    bool inLine = false;
    for (int i = 0; i < length; ++i) {
        if (IsLineEnd(text[i])) {
            // A last line without a line end gets no zero byte here, so the text needs one after
            // its length bytes.
            text[i] = '\0';
            inLine = false;
        } else if (!inLine) {
            inLine = true;
            if (found < count) lines[found++] = text + i;
        }
    }
    return lines;
}

int _GetNumEntriesInLine(const char* line)
{
    return ScanFields(line, [](int, const char*) {});
}

void AddStringToGrid(int grid, int column, int row, const char* text)
{
    int slots = 0;
    CDS_Grid** grids = GetTheGrids(slots);
    if (grid < 0 || grid >= slots || !grids[grid] || !grids[grid]->InBounds(column, row)) return;
    RValue value;
    SetUndefined(&value);
    ZTSetString(&value, text);
    grids[grid]->Set(column, row, &value);
    FREE_RValue(&value);
}

bool _PopulateDSGrid(char** lines, int count, int /*ignored*/, int gridIndex)
{
    int slots = 0;
    CDS_Grid** grids = GetTheGrids(slots);
    if (gridIndex < 0 || gridIndex >= slots || !grids[gridIndex]) return false;
    const int width = grids[gridIndex]->m_Width;
    for (int row = 0; row < count; ++row) {
        ScanFields(lines[row], [&](int column, const char* text) {
            // Fields beyond the grid's width are dropped, and a short line leaves its remaining
            // cells untouched.
            if (column < width) AddStringToGrid(gridIndex, column, row, text);
        });
    }
    return true;
}

int LoadCSV(const char* path)
{
    int length = 0;
    char* text = ReadSaveOrBundleFile(path, &length);
    if (!text) return -1;
    int result = -1;
    const int count = _CountLinesInText(text, length);
    if (count > 0) {
        char** lines = _BuildLineList(text, count, length);
        if (lines) {
            // The first line sets the width: "a,b,c" makes a grid three columns wide, however long
            // later lines are.
            const int grid = ZTHVL_ds_grid_create(_GetNumEntriesInLine(lines[0]), count);
            if (_PopulateDSGrid(lines, count, 0, grid)) {
                result = grid;
            } else {
                int slots = 0;
                CDS_Grid** grids = GetTheGrids(slots);
                if (grid >= 0 && grid < slots) {
                    delete grids[grid];
                    grids[grid] = nullptr;
                }
            }
            MemoryManager::Free(lines);
        }
    }
    ZTFree(text);
    return result;
}
