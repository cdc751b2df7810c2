// The file, directory, file-name and ini built-ins.
#pragma once

#include <cstdint>

class IniFile;
struct RValue;

// The ini file the scripts have open, or null.
extern IniFile* g_IniFile;

// Registers the file-area built-ins in their fixed order; starts with no file open.
void InitFileFunctions();
// At game end: files and the ini still open are written back and closed.
void FINALIZE_Function_File();

// The command line the runner stored at start-up.
int ParamCount();
// Argument n as a new block (ZTFree); "" outside 0 .. count - 1.
char* ParamStr(char** out, int n);

// Mode flag of secure saves: cleared, and its address handed out.
bool* GetSecure();

// A text of 1 to 63 bytes as a number, ',' read as '.' ("1,5" gives 1.5); 0 otherwise.
double MyStrToFloat(const char* text);

// --- compiled-code calls
// file_text_open_from_string: a text id reading a copy of text, or -1.
double ZTHVL_file_text_open_from_string(const char* text);
// Closes a text file as file_text_close does; false when a file opened to
// write did not reach the disk, or the handle is outside 1 to 31.
bool ZTHVL_file_text_close(int id);
// A file_text_readln whose text is not used: the same read and the same
// reports, without making the text; count of them in a row.
void ZTHVL_file_text_readln_unused(RValue* id, int64_t count = 1);
// Renames one save-area file over another; false when it could not.
bool ZTHVL_file_rename(const char* from, const char* to);
void ZTHVL_ini_open(const char* name);
void ZTHVL_ini_open_from_string(const char* text);
void ZTHVL_ini_write_real(const char* section, const char* key, double value);
// The ini text in a new block (ZTFree), or null when no ini is open.
char* ZTHVL_ini_close();
double ZTHVL_ini_read_real(const char* section, const char* key, double defaultValue);
