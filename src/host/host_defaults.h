// The user defaults: string settings kept per user in one file, read on first
// use and written out on request. A line "key=value" per setting; a backslash
// escapes a backslash or stands before 'n' for a line break.
#pragma once

#include <string>

// The file the settings live in; another file drops what was read.
void Host_Defaults_SetFile(const std::string& path);
// "" when the key has no value.
std::string Host_Defaults_String(const std::string& key);
void Host_Defaults_SetString(const std::string& key, const std::string& value);
// Writes the settings out, making the file's folder when missing; false when it cannot.
bool Host_Defaults_Synchronize();
