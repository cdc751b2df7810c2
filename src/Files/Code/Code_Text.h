// Value to text: the one rule by which any value becomes text.
#pragma once

#include "Files/Code/RValue.h"

// Appends the text of value at *cursor, growing the caller's buffer
// (*start, *capacity) as needed; *cursor ends at the new terminator.
// The buffer may start out null with capacity 0.
void STRING_RValue(char** cursor, char** start, int* capacity, const RValue* value);

// The set of arrays and structs being rendered on the current path, in
// ascending address order; it stops cycles.
int STRING_AddVisited(void* object);
void STRING_RemoveVisited(int position, void* object);
bool STRING_HasBeenVisited(void* object);

extern int g_stringCountStackPointer;   // renderings in progress
extern int g_incQuotesSTRING_RValue;    // above zero inside an array or struct
extern void** g_stringVisitedList;
extern int g_stringVisitedCurrent;
extern int g_stringVisitedSize;
