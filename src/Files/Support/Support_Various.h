// Small shared routines: a wait, the folder part of a path, bit tricks on
// 32-bit integers, and the CSV loader behind "load_csv". The string hash
// murmurhash lives with the hash map that uses it (Platform/CHashMap.h).
#pragma once

#include <cstdint>

// Waits through Timing_Sleep with the same arguments.
void Timing_Wait(int64_t microseconds, bool precise);

// A new text (memory manager; the caller frees it): the part of path before its
// last '/' or '\', with that separator when keepSeparator; the empty text when
// there is no separator or the part would be empty.
char* ExtractFilePath(const char* path, bool keepSeparator);

bool IsBigEndian();
// The smallest power of two not below v (v from 1 to 2^31); 0 for 0.
uint32_t NextPowerOfTwo(uint32_t v);
// The integer part of log2 v; 0 for 0.
uint32_t FastLog2(uint32_t v);

// A whole file from the save area when it is there, else from the bundle (a
// block with a zero byte after the length bytes; ZTFree); null in neither.
char* ReadSaveOrBundleFile(const char* name, int* length);

// A CSV file from the save folder, else the bundle, as a new grid of strings:
// its index, or -1 for a missing file or one without lines.
int LoadCSV(const char* path);
// Non-empty lines: runs of CR and LF end one line each.
int _CountLinesInText(const char* text, int length);
// Cuts text into lines in place (every CR and LF becomes a zero byte) and gives
// a new array (memory manager) of the starts of the count non-empty lines.
char** _BuildLineList(char* text, int count, int length);
// One more than the commas of the line that lie outside quoted fields.
int _GetNumEntriesInLine(const char* line);
// Fills the grid row by row from the lines; false when the grid does not exist.
bool _PopulateDSGrid(char** lines, int count, int ignored, int gridIndex);
// Stores a string in a cell when the grid exists and the cell lies inside it.
void AddStringToGrid(int grid, int column, int row, const char* text);
