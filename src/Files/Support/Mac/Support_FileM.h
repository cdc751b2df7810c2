// File and path helpers of the platform. Texts come back in new blocks (ZTFree).
#pragma once

// Creates the folder part of path (cut at its last '\', else its last '/').
void EnsureDirectoryIsCreated(const char* path);
// Creates a folder and its missing parents; true when it exists afterwards.
// A trailing separator is removed from path in place.
bool ForceDirectories(char* path);
void DestroyDir(const char* path);
// The folder for temporary files ($TMPDIR, else /tmp) with a trailing '/'.
char* File_TempDir();
// An unused file name in the temporary folder: 'a', a number below 100000, then ext.
char* File_TempFile(const char* ext);
char* ExtractFileDrive(const char* path);
char* ExtractFileName(const char* path);
char* ExtractFileExt(const char* path);
bool IsPathDelimiter(const char* path, int index);
char* ExcludeTrailingPathDelimiter(char* path);
char* EnvironmentGetVariable(const char* name);
bool File_ShellExecute(const char* file, const char* arguments, const char* folder);
bool File_Execute(const char* file, const char* arguments, const char* folder, bool wait);
bool CreateTempDir(const char* path);
void MakeTempDir();
void DestroyTempDir();
void INITIALIZE_Support_File();
void FINALIZE_Support_File();
