// Files named by scripts: the one place that turns such a name into a path,
// and it only ever gives paths inside the save folder or the bundle.
//
// Stand-in until the save-area and bundle mapping of the storage unit exists:
// the roots are set by whoever knows them, and with no root set every name is
// refused. The storage unit's mapping replaces the bodies of these functions.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SUPPORT_PATH_CAPACITY = 2048;

// Each root is an absolute folder; null or empty leaves that root unset.
void Support_SetFileRoots(const char* saveFolder, const char* bundleFolder);

// The path of name under the save folder (forSave) or the bundle. An absolute
// name must already lie inside that root; ".." may not climb out of it. False,
// with out empty, when the name is refused or the path does not fit.
bool Support_ConfinedPath(const char* name, char* out, size_t capacity, bool forSave);

// The whole file from the save folder when it is there, else from the bundle:
// a memory-manager block (the caller frees it) with a zero byte after the
// length bytes; null when neither root has it.
uint8_t* Support_ReadScriptFile(const char* name, int64_t* length);
