// The path table: every path by the id scripts see, filled from the game
// data's "PATH" chunk and grown when scripts add or duplicate paths. A
// deleted slot stays empty and is never reused: new paths always append.
#pragma once

#include <cstdint>

class CPath;

namespace Path_Main {
extern CPath** paths;  // null marks an empty slot
extern char** names;   // owned; null when the slot has none
extern int number;     // slots in use, empty ones included
extern int capacity;
}  // namespace Path_Main

void INITIALIZE_Path();
// Releases every path and name, then both arrays.
void Path_Init();
void Path_Quit();
// Builds the table from the chunk (chunk data, chunk length, image base); a
// count or offset outside the chunk fails the load.
bool Path_Load(uint8_t* chunk, uint32_t length, uint8_t* base);

int Path_Number();
int CountPaths();
bool Path_Exists(int index);
// "<undefined>" unless the path exists.
const char* Path_Name(int index);
// The lowest slot whose path's name equals name byte for byte; -1 when none.
int Path_Find(const char* name);
CPath* Path_Data(int index);
// A new default path named "__newpath<index>"; its index.
int Path_Add();
bool Path_Delete(int index);
// A copy of path index in a new slot; -1 when it does not exist.
int Path_Duplicate(int index);
// Copies path source into slot target; false when either is missing or they are one.
bool Path_Assign(int target, int source);
