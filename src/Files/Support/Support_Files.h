// Files named by scripts, for the support units (streams, CSV): the save-area
// and bundle mapping of the file layer, which only gives paths inside the save
// folder or the bundle.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SUPPORT_PATH_CAPACITY = 2048;

// The path of name in the save area (forSave) or the bundle. False, with out
// empty, when the name is refused or the path does not fit.
bool Support_ConfinedPath(const char* name, char* out, size_t capacity, bool forSave);

// The whole file from the save area when it is there, else from the bundle:
// a memory-manager block (the caller frees it) with a zero byte after the
// length bytes; null when neither has it.
uint8_t* Support_ReadScriptFile(const char* name, int64_t* length);
