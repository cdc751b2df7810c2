// The ini built-ins: one ini file open at a time, written back when it
// changed and is closed (or when another is opened).
#include <cstdio>
#include <cstdlib>

#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Result.h"

class CInstance;

// Null means that no ini is open, and the read, write and delete functions test for that before
// use. The pointer owns its object: CloseIni is the one place that deletes it and sets it back to
// null.
IniFile* g_IniFile = nullptr;

namespace {

constexpr const char* kReadError = "Trying to read from undefined INI file";
constexpr const char* kWriteError = "Trying to write to undefined INI file";
constexpr const char* kChangeError = "Trying to change undefined INI file";

// Writes the open ini back when it changed, deletes it and hands out its text (ZTFree).
char* CloseIni()
{
    // With nothing open the text is null, which callers pass on as it is.
    if (g_IniFile == nullptr) return nullptr;
    bool written = true;
    char* text = g_IniFile->WriteIniFile(&written);
    // A failed write is only reported. The ini is still deleted and its text still handed out, and
    // the file name has to be read here, before the delete.
    if (!written) rel_csol->Output("Unable to write file %s\n", g_IniFile->m_pFileName);
    delete g_IniFile;
    g_IniFile = nullptr;
    return text;
}

// The value's leading real number, 0 when there is none.
double LeadingReal(const char* text) { return std::strtod(text != nullptr ? text : "", nullptr); }

// Six decimals are kept: 0.1234567 is stored as "0.123457", and 0.0000001 as "0.000000", which
// reads back as 0.
std::string WriteReal(double value)
{
    char text[256];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

void ZTHVL_ini_open_from_string(const char* text)
{
    // Closing first writes back the ini that was open. Assigning over the pointer without it would
    // leak that object and lose its changes.
    ZTFree(CloseIni());
    g_IniFile = new IniFile();
    g_IniFile->SetText(text);
}

void ZTHVL_ini_open(const char* name)
{
    // This test stands before the close, so an empty name leaves the ini that is already open
    // untouched.
    if (name == nullptr || name[0] == '\0') return;
    ZTFree(CloseIni());
    // A missing file gives an empty ini of that name.
    g_IniFile = new IniFile(name, true);
}

char* ZTHVL_ini_close() { return CloseIni(); }

void ZTHVL_ini_write_real(const char* section, const char* key, double value)
{
    // Without an open ini the value is dropped after the error.
    if (g_IniFile == nullptr) {
        ZTError("%s", kWriteError);
        return;
    }
    g_IniFile->SetKey(section, key, WriteReal(value).c_str());
}

double ZTHVL_ini_read_real(const char* section, const char* key, double defaultValue)
{
    if (g_IniFile == nullptr) {
        ZTError("%s", kReadError);
        return defaultValue;
    }
    // The default stands in for a missing key only. A key holding "12px" reads as 12 and one
    // holding "abc" reads as 0, whatever the default is.
    const IniFile::Key* found = g_IniFile->GetKey(section, key);
    return found != nullptr ? LeadingReal(found->m_pValue) : defaultValue;
}

void F_IniOpenFromString(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ZTHVL_ini_open_from_string(ZTGetString(args, 0));
}

void F_IniOpen(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ZTHVL_ini_open(ZTGetString(args, 0));
}

void F_IniClose(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The text belongs to this handler once CloseIni returns it, and it is freed only after the
    // result string has been made from it.
    char* text = CloseIni();
    ZTCreateString(&result, text);
    ZTFree(text);
}

void F_IniReadString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* section = ZTGetString(args, 0);
    const char* key = ZTGetString(args, 1);
    if (g_IniFile == nullptr) {
        ZTError("%s", kReadError);
        return;
    }
    // A key that exists without a value answers with empty text, not with the default.
    if (const IniFile::Key* found = g_IniFile->GetKey(section, key)) {
        ZTCreateString(&result, found->m_pValue != nullptr ? found->m_pValue : "");
        return;
    }
    // The default may be a value of any kind, so it is rendered to text, and only when the key is
    // missing. STRING_RValue starts from a null buffer of capacity 0 and leaves its allocation in
    // start, which this handler frees.
    char* start = nullptr;
    char* cursor = nullptr;
    int capacity = 0;
    STRING_RValue(&cursor, &start, &capacity, &args[2]);
    ZTCreateString(&result, start != nullptr ? start : "");
    ZTFree(start);
}

void F_IniReadReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* section = ZTGetString(args, 0);
    const char* key = ZTGetString(args, 1);
    // The default is converted to a number before the lookup, so this happens even when the key
    // exists and the default goes unused.
    const double fallback = ZTGetReal(args, 2);
    Result_SetReal(result, ZTHVL_ini_read_real(section, key, fallback));
}

void F_IniWriteString(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* section = ZTGetString(args, 0);
    const char* key = ZTGetString(args, 1);
    const char* value = ZTGetString(args, 2);
    if (g_IniFile == nullptr) {
        ZTError("%s", kWriteError);
        return;
    }
    g_IniFile->SetKey(section, key, value);
}

void F_IniWriteReal(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const char* section = ZTGetString(args, 0);
    const char* key = ZTGetString(args, 1);
    // The check for an open ini is left to the shared function, which compiled code also calls
    // directly.
    ZTHVL_ini_write_real(section, key, ZTGetReal(args, 2));
}

void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* section = ZTGetString(args, 0);
    const char* key = ZTGetString(args, 1);
    if (g_IniFile == nullptr) {
        ZTError("%s", kReadError);
        return;
    }
    // Only presence counts: a key with an empty value still answers 1.
    Result_SetReal(result, g_IniFile->GetKey(section, key) != nullptr ? 1.0 : 0.0);
}

void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* section = ZTGetString(args, 0);
    if (g_IniFile == nullptr) {
        ZTError("%s", kReadError);
        return;
    }
    Result_SetReal(result, g_IniFile->GetSection(section) != nullptr ? 1.0 : 0.0);
}

void F_IniKeyDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* section = ZTGetString(args, 0);
    const char* key = ZTGetString(args, 1);
    // Deleting needs an open ini as writing does, but reports it with the message for changes.
    if (g_IniFile == nullptr) {
        ZTError("%s", kChangeError);
        return;
    }
    g_IniFile->DeleteKey(section, key);
}

void F_IniSectionDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* section = ZTGetString(args, 0);
    if (g_IniFile == nullptr) {
        ZTError("%s", kChangeError);
        return;
    }
    g_IniFile->DeleteSection(section);
}

// At game end the open ini is written back, as a close would.
void FINALIZE_Function_Ini() { ZTFree(CloseIni()); }
