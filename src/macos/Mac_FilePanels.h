// The open and save panels: modal panels of the panel host that list a
// folder's sub-folders and the files of the allowed types, with a name field.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The file types of a filter text "description|patterns|description|patterns..."
// (patterns one or several joined by ";"): every "*." is removed from the
// patterns. A lone "*", "*.", "*.*" or ".*", and a text that is not UTF-8,
// give none (every type allowed). Each step is logged.
std::optional<std::vector<std::string>> parseFilterString(const char* filter);

// Runs the open (save) panel with the filter, default name, start folder and
// message, each null for none. The chosen file's absolute path in a new block
// (ZTFree), or null when cancelled.
char* ZTGetOpenFileName(const char* filter, const char* name, const char* folder, const char* message);
char* ZTGetSaveFileName(const char* filter, const char* name, const char* folder, const char* message);
