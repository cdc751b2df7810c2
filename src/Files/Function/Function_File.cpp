// The file built-ins: text and binary files by id (1 to 31 of each kind),
// file and folder operations, file search, file names, the command line and
// the environment, and the registration of the file area.
#include "Files/Function/Function_File.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Mac/Support_FileM.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Various.h"
#include "Platform/Mutex.h"

// The script built-ins here share one shape: a handler checks its argument count, reads its
// arguments, turns a name into a path through LoadSave and puts its answer in the result. Reads
// look in the save area first and then in the bundle, while writes go to the save area. Open files
// live in two fixed tables indexed by id, each with a parallel status array that alone says
// whether an id is in use. An id is marked open only after its file is ready, so a failed open
// needs no release. InitFileFunctions must run first, to clear the tables and register the rows,
// and FINALIZE_Function_File closes what is still open.
class CInstance;

// Handlers of other areas registered with the file functions.
void F_IniOpenFromString(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniOpen(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniClose(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniReadString(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniReadReal(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniWriteString(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniWriteReal(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniKeyExists(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniSectionExists(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniKeyDelete(RValue&, CInstance*, CInstance*, int, RValue*);
void F_IniSectionDelete(RValue&, CInstance*, CInstance*, int, RValue*);
void F_HttpPostString(RValue&, CInstance*, CInstance*, int, RValue*);
void F_HttpGet(RValue&, CInstance*, CInstance*, int, RValue*);
void F_HttpGetFile(RValue&, CInstance*, CInstance*, int, RValue*);
void F_HttpRequest(RValue&, CInstance*, CInstance*, int, RValue*);
void F_HttpGetRequestCrossOrigin(RValue&, CInstance*, CInstance*, int, RValue*);
void F_HttpSetRequestCrossOrigin(RValue&, CInstance*, CInstance*, int, RValue*);
void FINALIZE_Function_Ini();
// A CSV file read into a new grid (the support unit); -1 when it cannot be read.
int LoadCSV(const char* name);

namespace {

// The tables have one slot for each index from 0 to 31, so an id is used directly as an index;
// slot 0 is wasted so that 0 is not handed out as an id.
constexpr int kMaxFiles = 32;  // ids 1 to 31; 0 is never used

// The slot owns m_pName, a ZTStrDup copy to be freed with ZTFree. The name can outlast a failed
// open, so a name that is set does not mean the file is open; filestatus tells that.
struct TextFile {
    char* m_pName;
    _ZTFILE* m_pFile;
};
// m_pName is owned in the same way as in TextFile. F_FileBinRewrite opens the file again from
// m_pName and m_InBundle, so the two must stay as they were set at the open.
struct BinFile {
    char* m_pName;
    int m_Mode;  // 0 read, 1 write, 2 read and write
    _ZTFILE* m_pFile;
    // m_pName is a bundle path: writes go to its place in the save area.
    bool m_InBundle = false;
};

// A file opened to append also counts as TEXT_WRITE, so the reading functions refuse it.
enum TextStatus : int { TEXT_CLOSED = 0, TEXT_READ = 1, TEXT_WRITE = 2 };

TextFile textfiles[kMaxFiles];
// Set after the handle in textfiles, and put back to TEXT_CLOSED by the close. A status other than
// closed therefore means that the slot holds a live file.
int filestatus[kMaxFiles];
BinFile binfiles[kMaxFiles];
unsigned char bfilestatus[kMaxFiles];
// Scratch space for the mode of the latest file_bin_open, overwritten at the next one; nothing may
// rely on it between calls.
char FileMode[10];
bool Secure_Mode = false;

// File search: the names found by the last file_find_first.
struct ztFindData {
    // Index of the name last given out. F_FileFindNext steps it before use, so it stands at 0
    // after a file_find_first that found something.
    int m_Index = 0;
    std::vector<std::string> m_Items;

    // Drops the folder's own entries and names already listed, so a file in both the save area and
    // the bundle comes up once. With a.txt and b.txt in the first and b.txt and c.txt in the
    // second, the list is a.txt, b.txt, c.txt. The comparison is exact, so names that differ in
    // case are both kept.
    void AddFile(const char* name)
    {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
        for (const std::string& item : m_Items)
            if (item == name) return;
        m_Items.emplace_back(name);
    }
    void Reset()
    {
        m_Items.clear();
        m_Index = 0;
    }
};
ztFindData s_findList;
// True only while a search that found at least one name is open; when it is false the list is
// empty.
bool filesrused = false;

// --- results

void SetText(RValue& result, const char* text) { ZTCreateString(&result, text != nullptr ? text : ""); }

// A string of a new block, which is then freed.
void SetBlock(RValue& result, char* block)
{
    // The string must be made before the block is freed. A null block gives an empty string.
    SetText(result, block);
    ZTFree(block);
}

// found, when given, takes what stat says of the path.
bool PathExists(const std::string& path, struct stat* found = nullptr)
{
    // Stands in when the caller does not want the details, as StatPath needs somewhere to write.
    struct stat info;
    // An empty path, which stands for no place at all, is answered without asking the disk, and
    // found is then left unfilled.
    return !path.empty() && LoadSave::StatPath(path.c_str(), found != nullptr ? found : &info) == 0;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The save-area path when the file is there, else the bundle path when it is
// there, else "". found, when given, takes what stat said of the one returned;
// inBundle, when given, whether that is the bundle path.
std::string ExistingPath(const char* name, struct stat* found = nullptr, bool* inBundle = nullptr)
{
    // Cleared first, so that the caller also gets false when the file is in neither place.
    if (inBundle != nullptr) *inBundle = false;
    // The order matters: a file written by the game hides the bundle's file of the same name.
    std::string path = LoadSave::SavePath(name);
    if (PathExists(path, found)) return path;
    path = LoadSave::BundlePath(name);
    // After this return found holds nothing usable, so callers must test the path for empty before
    // they use it.
    if (!PathExists(path, found)) return std::string();
    if (inBundle != nullptr) *inBundle = true;
    return path;
}

// A write at close that did not reach the disk is said on the console.
bool CloseFile(_ZTFILE* file, const char* name)
{
    // The name serves only the message, so it must still be alive here; callers free it
    // afterwards.
    if (LoadSave::fclose(file)) return true;
    rel_csol->Output("Unable to write file %s\n", name != nullptr ? name : "");
    return false;
}

// The lowest free id of a table, or -1 after the error.
template <typename IsFree> int TakeId(IsFree&& isFree)
{
    // The search starts at 1 each time, so closed ids are used again: with 1, 2 and 3 open,
    // closing 2 makes 2 the next id given out.
    for (int id = 1; id < kMaxFiles; ++id)
        if (isFree(id)) return id;
    ZTError("Cannot open another file (maximum exceeded).");
    return -1;
}

// The id taken; -1 (and the result -1) when all are in use.
int TakeTextId(RValue& result)
{
    // The slot is found but not marked: it stays free until the open sets its status, so callers
    // can give up at any point before that without undoing anything.
    const int id = TakeId([](int i) { return filestatus[i] == TEXT_CLOSED; });
    if (id < 0) Result_SetReal(result, -1);
    if (id > 0) {
        // A failed open leaves its path in the slot, as OpenText stores the name before it tries
        // the file. It is freed here, before the slot gets a new one.
        ZTFree(textfiles[id].m_pName);
        textfiles[id].m_pName = nullptr;
    }
    return id;
}

// Works as TakeTextId does, for the binary table. The old mode and bundle flag may remain in the
// slot, and F_FileBinOpen sets both before it marks the id open.
int TakeBinId(RValue& result)
{
    const int id = TakeId([](int i) { return bfilestatus[i] == 0; });
    if (id < 0) Result_SetReal(result, -1);
    if (id > 0) {
        ZTFree(binfiles[id].m_pName);
        binfiles[id].m_pName = nullptr;
    }
    return id;
}

// Frees the names but only drops the file handles, so files still open must be closed before this
// runs. On the first run the static table is all null.
void InitTextFiles()
{
    for (int i = 0; i < kMaxFiles; ++i) {
        ZTFree(textfiles[i].m_pName);
        textfiles[i] = TextFile{nullptr, nullptr};
        filestatus[i] = TEXT_CLOSED;
    }
}

// Like InitTextFiles, this closes nothing. The fresh BinFile also puts m_InBundle back to false
// through its default.
void InitBinFiles()
{
    for (int i = 0; i < kMaxFiles; ++i) {
        ZTFree(binfiles[i].m_pName);
        binfiles[i] = BinFile{nullptr, 0, nullptr};
        bfilestatus[i] = 0;
    }
}

// ---------------------------------------------------------------------------
// Text files

// The open file of a text id with the status, or null after the error.
_ZTFILE* TextFileWith(int id, int status, const char* error)
{
    // The range is tested first, since the id comes straight from a script and would otherwise
    // index outside the tables. A file open in the other way fails too: an id opened to write and
    // passed to a read gives the error and null.
    if (id < 1 || id >= kMaxFiles || filestatus[id] != status || textfiles[id].m_pFile == nullptr) {
        ZTError("%s", error);
        return nullptr;
    }
    return textfiles[id].m_pFile;
}

// The id is the first argument. When this gives null the error is already reported, and the
// built-ins that read return with their result untouched.
_ZTFILE* Reading(RValue* args) { return TextFileWith(ZTGetInt32(args, 0), TEXT_READ, "File is not opened for reading."); }
// Accepts files opened to write and to append, as both have the status TEXT_WRITE.
_ZTFILE* Writing(RValue* args) { return TextFileWith(ZTGetInt32(args, 0), TEXT_WRITE, "File not opened for writing."); }

// found: as for LoadSave::_fopen.
void OpenText(RValue& result, int id, const std::string& path, const char* mode, int status,
              const struct stat* found = nullptr)
{
    // Stored before the open is tried, so it stays in the slot when the open fails; the next
    // TakeTextId that picks the slot frees it.
    textfiles[id].m_pName = ZTStrDup(path.c_str());
    textfiles[id].m_pFile = LoadSave::_fopen(path.c_str(), mode, found);
    if (textfiles[id].m_pFile == nullptr) {
        dbg_csol->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        Result_SetReal(result, -1);
        return;
    }
    // Set last: from here on the id counts as in use and the reads or writes accept it.
    filestatus[id] = status;
    Result_SetReal(result, id);
}

// Opens text id for reading a copy of text, as a file of those bytes.
void OpenFromString(RValue& result, int id, const char* text)
{
    // The length leaves out the closing zero byte, so a read does not meet it as part of the text.
    const auto length = static_cast<int>(std::strlen(text));
    auto* buffer = new Buffer_Standard(length, eBuffer_Format_Grow, 1);
    // The size is compared before the copy, so the bytes are copied only when the buffer really
    // has the room asked for. An empty text copies nothing and still opens as an empty file.
    if (length > 0 && buffer->GetSize() == length) std::memcpy(buffer->GetData(), text, static_cast<size_t>(length));
    textfiles[id].m_pFile = new _ZTFILE{buffer, true, nullptr, false};
    // A label where other files have a path; CloseFile would print it. It is duplicated because
    // the close frees the name with ZTFree.
    textfiles[id].m_pName = ZTStrDup("FileFromString");
    filestatus[id] = TEXT_READ;
    Result_SetReal(result, id);
}

void F_FileTextSet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = TakeTextId(result);
    if (id < 0) return;
    // An argument that is not a string is refused with -1. The id found above was not marked, so
    // it is still free.
    if (DS_Kind(&args[0]) != VALUE_STRING) {
        dbg_csol->Output("ERROR!!! :: wrong type for filename\n");
        Result_SetReal(result, -1);
        return;
    }
    OpenFromString(result, id, ZTGetString(args, 0));
}

void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* name = ZTGetString(args, 0);
    const int id = TakeTextId(result);
    if (id < 0) return;
    // The stat that found the file is the one the read's kept bytes are checked by.
    struct stat found;
    const std::string path = ExistingPath(name, &found);
    if (path.empty()) {
        dbg_csol->Output("ERROR!!! :: Failed to open file: %s\n", name);
        Result_SetReal(result, -1);
        return;
    }
    // The details from the lookup go along with the path. A file found only in the bundle is
    // opened at its bundle path.
    OpenText(result, id, path, "rt", TEXT_READ, &found);
}

// The target is in the save area even when the bundle has a file of that name. A later
// file_text_open_read of the name then finds the new file first.
void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* name = ZTGetString(args, 0);
    const int id = TakeTextId(result);
    if (id < 0) return;
    const std::string path = LoadSave::SavePath(name);
    EnsureDirectoryIsCreated(path.c_str());
    OpenText(result, id, path, "w", TEXT_WRITE);
}

void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* name = ZTGetString(args, 0);
    const int id = TakeTextId(result);
    if (id < 0) return;
    const std::string path = LoadSave::SavePath(name);
    // A file only in the bundle is first copied into the save area.
    if (!PathExists(path) && LoadSave::BundleFileExists(name)) {
        // LoadSave::fopen gets the script's name and LoadSave::_fopen a full path. If either open
        // fails, copy is null and the bytes are not copied, but the append below is still tried.
        _ZTFILE* source = LoadSave::fopen(name, "rb");
        _ZTFILE* copy = source != nullptr ? LoadSave::_fopen(path.c_str(), "wb") : nullptr;
        if (copy != nullptr) LoadSave::fwrite(source->m_pBuffer->GetData(), 1, source->m_pBuffer->GetSize(), copy);
        // Closed only after the write above, which takes its bytes straight from the source's
        // buffer.
        if (source != nullptr) LoadSave::fclose(source);
        // The copy must be closed before OpenText opens the same path, since the bytes reach the
        // disk at the close.
        if (copy != nullptr) CloseFile(copy, path.c_str());
    }
    EnsureDirectoryIsCreated(path.c_str());
    // The status is TEXT_WRITE despite the plus in the mode, so the file can be added to but not
    // read through this id.
    OpenText(result, id, path, "a+", TEXT_WRITE);
}

// Whether the last write succeeded is dropped here; a failure shows only as CloseFile's console
// message.
void F_FileTextClose(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ZTHVL_file_text_close(ZTGetInt32(args, 0));
}

// What a read of bytes one at a time up to the line end gives: the bytes from
// the read position to the first '\n' (readln: with it, the position after
// it) or the first '\n' or '\r' (a string: without it, the position on it).
// Where no line end is left the position moves one past the end, as the
// read of the missing byte there moves it.
std::string_view NextLine(_ZTFILE* file, bool withEnd)
{
    IBuffer* buffer = file->m_pBuffer;
    const int position = buffer->Tell();
    const int size = buffer->GetSize();
    // At or past the end there is nothing to view, but the position still moves by one. The test
    // also keeps the pointer sums below inside the buffer.
    if (position < 0 || position >= size) {
        buffer->Seek(eBuffer_Relative, 1);
        return {};
    }
    const char* start = reinterpret_cast<const char*>(buffer->GetData()) + position;
    const size_t left = static_cast<size_t>(size - position);
    // Stays at everything that is left unless a line end is found.
    size_t length = left;
    if (withEnd) {
        if (const void* end = std::memchr(start, '\n', left)) length = static_cast<const char*>(end) - start + 1;
    } else {
        // Stops at whichever of the two line ends comes first. In "ab\r\ncd" the view is "ab" and
        // the position stays at 2, on the '\r', so a second string read gives an empty text until
        // a readln moves on.
        for (size_t i = 0; i < left; ++i)
            if (start[i] == '\n' || start[i] == '\r') {
                length = i;
                break;
            }
    }
    // With the end included, length equals left both when the last byte is the '\n' and when there
    // is no '\n' at all, so that byte decides. Without it, a shorter length already proves that a
    // line end was met.
    const bool ended = withEnd ? length < left || start[left - 1] == '\n' : length < left;
    // In "ab\r\ncd" a readln from 0 moves by 4. The next one finds "cd" with no end and moves by 2
    // + 1, to 7 in a text of 6 bytes.
    buffer->Seek(eBuffer_Relative, static_cast<int>(length) + (ended ? 0 : 1));
    // The view points into the file's buffer, so it must be used before the file is written,
    // closed or otherwise changed. The callers turn it into a result at once or ignore it.
    return {start, length};
}

// A text is read up to its first zero byte, where SetText's stops.
void SetLine(RValue& result, std::string_view line)
{
    char text[256];
    // Lines of up to 255 bytes fit here with their zero byte and need no std::string; a line of
    // 256 takes the other branch.
    if (line.size() < sizeof text) {
        // An empty view from past the end has a null pointer, which must not go to memcpy even
        // with a size of 0.
        if (!line.empty()) std::memcpy(text, line.data(), line.size());
        text[line.size()] = '\0';
        SetText(result, text);
    } else {
        SetText(result, std::string(line).c_str());
    }
}

// Leaves the position on the line end, so a script calls file_text_readln to reach the next line.
// On "ab\ncd" this gives "ab", the readln gives "\n", and the next call here gives "cd".
void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (_ZTFILE* file = Reading(args)) SetLine(result, NextLine(file, false));
}

// The result is the rest of the line with its '\n', from wherever earlier reads stopped.
void F_FileTextReadLn(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (_ZTFILE* file = Reading(args)) SetLine(result, NextLine(file, true));
}

void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    _ZTFILE* file = Reading(args);
    if (file == nullptr) return;
    // Stays the answer if freadreal stores no number.
    double value = 0.0;
    LoadSave::freadreal(file, &value);
    Result_SetReal(result, value);
}

void F_FileTextEof(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (_ZTFILE* file = Reading(args)) Result_SetBool(result, LoadSave::ztfeof(file));
}

void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (_ZTFILE* file = Reading(args)) Result_SetBool(result, LoadSave::ztfeoln(file));
}

void F_FileTextWriteString(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    _ZTFILE* file = Writing(args);
    if (file == nullptr) return;
    LoadSave::fputs(file, ZTGetString(args, 1));
}

void F_FileTextWriteReal(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    _ZTFILE* file = Writing(args);
    if (file == nullptr) return;
    char text[1024] = {};
    // %g keeps six significant digits, so 3.14159265 is written as "3.14159 " and 1234567 as
    // "1.23457e+06 ". The trailing space keeps numbers written one after another apart.
    std::snprintf(text, sizeof text, "%g ", ZTGetReal(args, 1));
    LoadSave::fputs(file, text);
}

// Writes a bare '\n' with no '\r' before it, the byte at which NextLine ends a readln.
void F_FileTextWriteLn(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (_ZTFILE* file = Writing(args)) LoadSave::fputs(file, "\n");
}

// ---------------------------------------------------------------------------
// Binary files

BinFile* OpenBin(int id)
{
    // Gives null without an error, so that each caller can word its own. An id can be open while
    // its m_pFile is null, after a rewrite whose reopen failed, so the users of the file test that
    // as well.
    if (id < 1 || id >= kMaxFiles || bfilestatus[id] != 1) return nullptr;
    return &binfiles[id];
}

// A save-area path is the file itself. A bundle path is read as it stands and
// mapped into the save area when the file is written: the one mapping of a
// path that is not yet in the save area.
_ZTFILE* OpenBinPath(const BinFile& bin, const char* mode, const struct stat* found = nullptr)
{
    return bin.m_InBundle ? LoadSave::fopen(bin.m_pName, mode, found) : LoadSave::_fopen(bin.m_pName, mode, found);
}

// For the built-ins that have the id as their first argument and share this message.
BinFile* OpenBinOrError(RValue* args)
{
    BinFile* bin = OpenBin(ZTGetInt32(args, 0));
    if (bin == nullptr) ZTError("File is not opened.");
    return bin;
}

void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* name = ZTGetString(args, 0);
    const int mode = ZTGetInt32(args, 1);
    const int id = TakeBinId(result);
    if (id < 0) return;
    struct stat info;
    bool inBundle = false;
    std::string path = ExistingPath(name, &info, &inBundle);
    // info was filled only if a file was found, so the open gets null for a new file.
    const struct stat* found = path.empty() ? nullptr : &info;
    // A file that is in neither place gets its save-area path, and m_InBundle stays false.
    if (path.empty()) path = LoadSave::SavePath(name);
    binfiles[id].m_pName = ZTStrDup(path.c_str());
    // Must be set before OpenBinPath below, which chooses the way to open by it.
    binfiles[id].m_InBundle = inBundle;
    // Mode 0 gives "rb" and 1 gives "wb"; any other number gives "rw", though the byte functions
    // accept only 0, 1 and 2.
    std::snprintf(FileMode, sizeof FileMode, "%s", mode == 0 ? "rb" : mode == 1 ? "wb" : "rw");
    if (mode != 0) EnsureDirectoryIsCreated(path.c_str());
    binfiles[id].m_pFile = OpenBinPath(binfiles[id], FileMode, found);
    if (binfiles[id].m_pFile == nullptr) {
        dbg_csol->Output("Error opening binary file %s\n", name);
        Result_SetReal(result, -1);
        return;
    }
    // Mode and status are set only once the file is open. After a failure the id is still free and
    // its stored name waits for the next TakeBinId.
    binfiles[id].m_Mode = mode;
    bfilestatus[id] = 1;
    Result_SetReal(result, id);
}

void F_FileBinRewrite(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    BinFile* bin = OpenBin(ZTGetInt32(args, 0));
    if (bin == nullptr) {
        ZTError("Trying to rewrite unopened file.");
        return;
    }
    // The old handle is closed first, because the next line overwrites the only pointer to it.
    CloseFile(bin->m_pFile, bin->m_pName);
    bin->m_pFile = OpenBinPath(*bin, "wb+");
    if (bin->m_pFile != nullptr) LoadSave::fseek(bin->m_pFile, 0, eBuffer_Start);
    // Whatever the file was opened with, it is write-only from now on: file_bin_read_byte fails on
    // it, even if it was opened with mode 2.
    bin->m_Mode = 1;
}

// The id must be open, as nothing is checked here; F_FileBinClose and FINALIZE_Function_File test
// it first. The name is freed after the close because CloseFile may print it.
void CloseBin(int id)
{
    BinFile& bin = binfiles[id];
    CloseFile(bin.m_pFile, bin.m_pName);
    ZTFree(bin.m_pName);
    bin = BinFile{nullptr, 0, nullptr};
    bfilestatus[id] = 0;
}

// Closing an id that is not open is an error here, unlike file_text_close, which accepts a free id
// in range without a word.
void F_FileBinClose(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    if (OpenBin(id) == nullptr) {
        ZTError("Trying to close unopened file.");
        return;
    }
    CloseBin(id);
}

void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    BinFile* bin = OpenBinOrError(args);
    if (bin != nullptr && bin->m_pFile != nullptr) Result_SetReal(result, LoadSave::ftell(bin->m_pFile));
}

void F_FileBinSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    BinFile* bin = OpenBinOrError(args);
    if (bin == nullptr || bin->m_pFile == nullptr) return;
    // The size is found by moving to the end, so the position is kept and put back. At byte 3 of a
    // 10-byte file the seek gives 10, the next one returns to 3, and the result is 10.
    const int position = LoadSave::ftell(bin->m_pFile);
    const int size = LoadSave::fseek(bin->m_pFile, 0, eBuffer_End);
    LoadSave::fseek(bin->m_pFile, position, eBuffer_Start);
    Result_SetReal(result, size);
}

// The position counts from the start of the file, not from where it stands now.
void F_FileBinSeek(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    BinFile* bin = OpenBinOrError(args);
    if (bin != nullptr && bin->m_pFile != nullptr) LoadSave::fseek(bin->m_pFile, ZTGetInt32(args, 1), eBuffer_Start);
}

void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    BinFile* bin = OpenBinOrError(args);
    if (bin == nullptr) return;
    // Set before the read, so that a read that fails still leaves a number after the error.
    Result_SetReal(result, 0);
    unsigned char byte = 0;
    // The tests run from left to right, so the file is touched only when there is a handle and the
    // mode allows reading. A read at the end of the file gets no byte and takes the same error.
    if (bin->m_pFile == nullptr || bin->m_pName == nullptr || (bin->m_Mode != 0 && bin->m_Mode != 2) ||
        LoadSave::fread(&byte, 1, 1, bin->m_pFile) != 1) {
        ZTError("Error reading byte.");
        return;
    }
    Result_SetReal(result, byte);
}

void F_FileBinWriteByte(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    BinFile* bin = OpenBinOrError(args);
    // Only an id that is not open reports an error, from OpenBinOrError; a file opened with mode 0
    // ignores the write in silence.
    if (bin == nullptr || bin->m_pFile == nullptr || (bin->m_Mode != 1 && bin->m_Mode != 2)) return;
    // Keeps the low 8 bits: 255 stays 255, 256 becomes 0, 300 becomes 44 and -1 becomes 255.
    const auto byte = static_cast<unsigned char>(ZTGetInt32(args, 1));
    LoadSave::fwrite(&byte, 1, 1, bin->m_pFile);
}

// ---------------------------------------------------------------------------
// Files, folders and search

void F_FileExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* name = ZTGetString(args, 0);
    // The save area first: the bundle's mapping asks for the current folder.
    Result_SetBool(result, LoadSave::SaveFileExists(name) || LoadSave::BundleFileExists(name));
}

// Works on the save area alone. If the bundle has a file of the same name, file_exists stays true
// after a delete that succeeded.
void F_FileDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const std::string path = LoadSave::SavePath(ZTGetString(args, 0));
    Result_SetBool(result, PathExists(path) && std::remove(path.c_str()) == 0);
}

void F_FileRename(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* from = ZTGetString(args, 0);
    const char* to = ZTGetString(args, 1);
    // A source that is not in the save area ends the call with the result untouched; a file only
    // in the bundle cannot be renamed.
    if (!PathExists(LoadSave::SavePath(from))) return;
    Result_SetBool(result, ZTHVL_file_rename(from, to));
}

// Two paths of one file, however spelt (links included).
bool SameFile(const std::string& a, const std::string& b)
{
    // Device and inode together name one file on the system. Both paths must exist, so a
    // destination that is yet to be made is never the same file.
    struct stat first, second;
    return !a.empty() && !b.empty() && stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void F_FileCopy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* sourceName = ZTGetString(args, 0);
    const char* destName = ZTGetString(args, 1);
    // The answer for the returns below that set nothing else; 0 means success.
    Result_SetReal(result, -1);
    const std::string source = ExistingPath(sourceName);
    const std::string dest = LoadSave::SavePath(destName);
    if (SameFile(source, dest)) {
        // Opening the destination would empty the source before it is read.
        Result_SetReal(result, 0);
        return;
    }
    EnsureDirectoryIsCreated(dest.c_str());
    // Copies go straight from file to file, past the in-memory files.
    std::FILE* in = !IsFolder(source) && !source.empty() ? std::fopen(source.c_str(), "rb") : nullptr;
    if (in != nullptr) {
        // The destination is replaced only by a whole copy.
        bool opened = false;
        const bool ok = !dest.empty() && LoadSave::_WriteFileWith(dest.c_str(), [&](std::FILE* out) {
            opened = true;
            char chunk[4096];
            bool whole = true;
            // 10000 bytes go in chunks of 4096, 4096 and 1808, and the next read gives 0 and ends
            // the loop. After one short write whole stays false and nothing more is written.
            for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
                whole = whole && std::fwrite(chunk, 1, got, out) == got;
            // fread gives 0 both at the end and on an error, so ferror decides whether the source
            // was read to its end.
            return whole && std::ferror(in) == 0;
        });
        std::fclose(in);
        if (!opened) dbg_csol->Output("Unable to open destination file %s\n", destName);
        Result_SetReal(result, ok ? 0 : -1);
        return;
    }
    // Reached when the source could not be opened as an ordinary file: no path was found, it is a
    // folder, or fopen failed. The bundle is then asked for the contents by the script's own name.
    int length = 0;
    char* block = LoadSave::ReadBundleFile(sourceName, &length);
    if (block == nullptr) {
        dbg_csol->Output("Unable to open source file %s\n", sourceName);
        return;
    }
    if (dest.empty() || !LoadSave::_WriteFile(dest.c_str(), block, length))
        dbg_csol->Output("Unable to open destination file %s\n", destName);
    else
        Result_SetReal(result, 0);
    // The block belongs to this function and is freed whether or not the write succeeded.
    ZTFree(block);
}

// True when either area has the folder; a plain file of that name does not count.
void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* name = ZTGetString(args, 0);
    Result_SetBool(result, IsFolder(LoadSave::SavePath(name)) || IsFolder(LoadSave::BundlePath(name)));
}

void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    std::string path = LoadSave::SavePath(ZTGetString(args, 0));
    Result_SetBool(result, ForceDirectories(path.data()));
}

void F_DirectoryDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const std::string path = LoadSave::SavePath(ZTGetString(args, 0));
    // An empty path must not reach DestroyDir. Only the save area is touched, and the script gets
    // no result.
    if (!path.empty()) DestroyDir(path.c_str());
}

// Whether a path passes through a "." or ".." entry. A pattern's folder part
// such as "..*" or ".?" matches those entries, which lead out of the folder
// the pattern names.
bool PassesDotEntry(const char* path)
{
    // Takes the path one part at a time between slashes. "a/../b" is caught at its second part,
    // while ".cfg", "..x" and "a.b" pass.
    for (const char* part = path;;) {
        const char* end = std::strchr(part, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        // For one character the first and last are the same, so one test covers both "." and "..".
        // The lower bound skips the empty part that a leading, doubled or trailing slash makes,
        // which has no last character.
        if (length >= 1 && length <= 2 && part[0] == '.' && part[length - 1] == '.') return true;
        if (end == nullptr) return false;
        part = end + 1;
    }
}

// Adds the names (the part after the last '/') of every match of a pattern
// that stays where scripts may look.
void AddMatches(ztFindData& list, const std::string& pattern)
{
    // Returns before glob has filled found, so globfree is not called on it.
    if (pattern.empty()) return;
    glob_t found;
    // With no flags glob sorts its matches, so the names from one area come in order, and a
    // leading wildcard does not match names that start with a dot.
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const char* path = found.gl_pathv[i];
            // The matches are tested, not the pattern, because only the expanded path shows where
            // a wildcard led.
            if (PassesDotEntry(path) || !LoadSave::MayReach(path)) continue;
            const char* slash = std::strrchr(path, '/');
            // Names come back as stored: this file system keeps them as they were made.
            list.AddFile(slash != nullptr ? slash + 1 : path);
        }
    }
    // AddFile stored the names as strings of its own, so the match list can go.
    globfree(&found);
}

bool CheckAttrib(int) { return true; }
int ZTGetFileAttributes(const char*) { return 0; }

void CreateFindData(ztFindData& list, const std::string& savePattern, const std::string& bundlePattern, int attributes)
{
    CheckAttrib(attributes);
    // The save area is listed first, so its names come before those found only in the bundle.
    AddMatches(list, savePattern);
    AddMatches(list, bundlePattern);
}

void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* mask = ZTGetString(args, 0);
    const int attributes = ZTGetInt32(args, 1);
    // The earlier search is dropped before the new one starts; there is one list, so a second
    // file_find_first ends the first search.
    filesrused = false;
    s_findList.Reset();
    CreateFindData(s_findList, LoadSave::SavePath(mask), LoadSave::BundlePath(mask), attributes);
    if (s_findList.m_Items.empty()) {
        SetText(result, "");
        return;
    }
    filesrused = true;
    SetText(result, s_findList.m_Items[0].c_str());
}

void F_FileFindNext(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (!filesrused) {
        SetText(result, "");
        return;
    }
    // Moved before use, since file_find_first gave out name 0. With three names the calls give
    // names 1 and 2 and then an empty string, also on later calls.
    ++s_findList.m_Index;
    const auto index = static_cast<size_t>(s_findList.m_Index);
    SetText(result, index < s_findList.m_Items.size() ? s_findList.m_Items[index].c_str() : "");
}

void F_FileFindClose(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // When no search is open the list is already empty, so there is nothing to reset.
    if (filesrused) s_findList.Reset();
    filesrused = false;
}

void F_FileAttributes(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* name = ZTGetString(args, 0);
    const int mask = ZTGetInt32(args, 1);
    Result_SetReal(result, ZTGetFileAttributes(name) & mask);
}

// ---------------------------------------------------------------------------
// File names, command line, environment

void F_FilenameName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // SetBlock frees what it is given, so the helpers used with it must return a block of their
    // own.
    SetBlock(result, ExtractFileName(ZTGetString(args, 0)));
}

// The folder part of path (with its separator when asked); for a bare name,
// that of the file in the save area or the bundle.
std::string FolderOf(const char* path, bool withSeparator)
{
    char* part = ExtractFilePath(path, withSeparator);
    std::string folder = part != nullptr ? part : "";
    ZTFree(part);
    // A path that names a folder is answered from its text alone, whether or not the file exists;
    // only a bare name is looked up on the disk.
    if (!folder.empty()) return folder;
    const std::string mapped = ExistingPath(path);
    if (mapped.empty()) return folder;
    // Taken without the separator whatever the caller asked for; F_FilenamePath adds the missing
    // one itself.
    part = ExtractFilePath(mapped.c_str(), false);
    folder = part != nullptr ? part : "";
    ZTFree(part);
    return folder;
}

void F_FilenamePath(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* path = ZTGetString(args, 0);
    // An empty name gives an empty folder at once and is not looked up as a file.
    std::string folder = path[0] != '\0' ? FolderOf(path, true) : std::string();
    // Either kind of slash counts as a separator already there, so the path does not end in two.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    SetText(result, folder.c_str());
}

void F_FilenameDir(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    std::string folder = FolderOf(ZTGetString(args, 0), false);
    // Drops one trailing separator, so "a/" becomes "a", but the size test keeps a lone "/", which
    // would otherwise turn into an empty string.
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    SetText(result, folder.c_str());
}

void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetBlock(result, ExtractFileDrive(ZTGetString(args, 0)));
}

void F_FilenameExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetBlock(result, ExtractFileExt(ZTGetString(args, 0)));
}

void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const std::string path = ZTGetString(args, 0);
    const std::string ext = ZTGetString(args, 1);
    // The last dot is the one that counts: "a.tar.gz" with ".zip" gives "a.tar.zip". A dot is put
    // in only for a path that has none, so "save" with "bak" gives "save.bak"; otherwise ext must
    // bring its own dot.
    const size_t dot = path.rfind('.');
    std::string changed;
    if (dot != std::string::npos)
        changed = path.substr(0, dot) + ext;
    else if (!ext.empty() && ext[0] != '.')
        changed = path + "." + ext;
    else
        changed = path + ext;
    SetText(result, changed.c_str());
}

void F_ParameterCount(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, ParamCount()); }

void F_ParameterString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    char* text = nullptr;
    // ParamStr puts a new copy in text, which SetBlock then frees. An index out of range gives an
    // empty string.
    ParamStr(&text, ZTGetInt32(args, 0));
    SetBlock(result, text);
}

void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetBlock(result, EnvironmentGetVariable(ZTGetString(args, 0)));
}

// ---------------------------------------------------------------------------
// Archives and CSV

void F_ZipUnzip(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* archiveName = ZTGetString(args, 0);
    const char* folderName = ZTGetString(args, 1);
    std::string archive = ExistingPath(archiveName);
    // When the archive is not found, its save-area path is passed on, and Command_Unzip's own
    // answer becomes the result.
    if (archive.empty()) archive = LoadSave::SavePath(archiveName);
    const std::string folder = LoadSave::SavePath(folderName);
    Result_SetReal(result, Command_Unzip(archive.c_str(), folder.c_str(), 0, 0, nullptr));
}

void F_LoadCSV(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (DS_Kind(&args[0]) != VALUE_STRING) {
        ZTError("load_csv - parameter should be a filename");
        Result_SetReal(result, -1);
        return;
    }
    Result_SetReal(result, LoadCSV(ZTGetString(args, 0)));
}

// Script name, handler and argument count. For the handlers defined above the count equals the one
// they pass to ZTTooFewArgs, or is 0 where they check nothing, so the two should be changed
// together. The ini, http and json rows lead to other areas.
const FunctionRow kFileRows[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_from_string", F_FileTextSet, 1},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadLn, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteLn, 1},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDelete, 1},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"file_attributes", F_FileAttributes, 2},
    {"filename_name", F_FilenameName, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_FilenameDrive, 1},
    {"filename_ext", F_FilenameExt, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
    {"http_post_string", F_HttpPostString, 2},
    {"http_get", F_HttpGet, 1},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_request", F_HttpRequest, 4},
    {"http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0},
    {"http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1},
    {"json_encode", F_JsonEncode, 1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonEncodeExt, 1},
    {"json_parse", F_JsonDecodeExt, 1},
    {"zip_unzip", F_ZipUnzip, 2},
    {"load_csv", F_LoadCSV, 1},
};

}  // namespace

// Skips count lines without making a string for any of them. The id is looked up once, as nothing
// in the loop can close the file.
void ZTHVL_file_text_readln_unused(RValue* id, int64_t count)
{
    ZTRunningBuiltin running("file_text_readln");
    // A file not open to read reports at each of the reads.
    if (count <= 0) return;
    if (_ZTFILE* file = Reading(id)) {
        for (int64_t n = 0; n < count; ++n) NextLine(file, true);
        return;
    }
    // The failed lookup above reported once already, so the loop starts at 1: for a count of 3 it
    // reports twice more.
    for (int64_t n = 1; n < count; ++n) Reading(id);
}

double ZTHVL_file_text_open_from_string(const char* text)
{
    ZTRunningBuiltin running("file_text_open_from_string");
    RValue result{};
    // When no id is free TakeTextId has already put -1 in the result, which is then returned. A
    // null text opens as an empty file.
    const int id = TakeTextId(result);
    if (id > 0) OpenFromString(result, id, text != nullptr ? text : "");
    return REAL_RValue(&result);
}

// True when the file was written out, and also for an id in range that was already closed; false
// for an id out of range or a write that failed.
bool ZTHVL_file_text_close(int id)
{
    if (id < 1 || id >= kMaxFiles) {
        ZTError("Trying to close text file that has not been opened.");
        return false;
    }
    bool written = true;
    if (filestatus[id] == TEXT_READ || filestatus[id] == TEXT_WRITE) {
        written = CloseFile(textfiles[id].m_pFile, textfiles[id].m_pName);
        // Freed only after CloseFile, which may print the name. Clearing the slot keeps the freed
        // pointer from being freed again by the next TakeTextId.
        ZTFree(textfiles[id].m_pName);
        textfiles[id] = TextFile{nullptr, nullptr};
    }
    filestatus[id] = TEXT_CLOSED;
    return written;
}

bool ZTHVL_file_rename(const char* from, const char* to)
{
    const std::string source = LoadSave::SavePath(from);
    const std::string target = LoadSave::SavePath(to);
    // Both paths are in the save area. On this platform rename replaces a target file that already
    // exists.
    return !source.empty() && !target.empty() && std::rename(source.c_str(), target.c_str()) == 0;
}

// Indexes from 0 to one below this count are the ones ParamStr can answer.
int ParamCount() { return g_nArgC; }

// The returned pointer and *out are the same block, to be freed once with ZTFree. An index out of
// range gives a fresh copy of an empty string, so the caller can free the block either way.
char* ParamStr(char** out, int n)
{
    const char* text = n >= 0 && n < g_nArgC && g_pArgV[n] != nullptr ? g_pArgV[n] : "";
    char* copy = ZTStrDup(text);
    if (out != nullptr) *out = copy;
    return copy;
}

double MyStrToFloat(const char* text)
{
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // Longer text gives 0 and is not cut, since a shortened number would be a wrong one. 63
    // characters and the zero byte just fill copy.
    if (length == 0 || length > 63) return 0.0;
    char copy[64];
    std::memcpy(copy, text, length + 1);
    // A comma is taken as the decimal point, so "3,5" gives 3.5. Every comma is changed: "1,234,5"
    // becomes "1.234.5", of which strtod reads 1.234. Text that does not start with a number gives
    // 0.
    for (char* p = copy; *p != '\0'; ++p)
        if (*p == ',') *p = '.';
    return std::strtod(copy, nullptr);
}

bool* GetSecure()
{
    Secure_Mode = false;
    return &Secure_Mode;
}

void InitFileFunctions()
{
    Secure_Mode = false;
    // The tables are cleared without closing, so a second start needs FINALIZE_Function_File to
    // have run before it.
    InitBinFiles();
    InitTextFiles();
    // The count comes from the array's own size, so a new row needs no other change here.
    Function_AddRows(kFileRows, sizeof kFileRows / sizeof kFileRows[0]);
}

void FINALIZE_Function_File()
{
    for (int id = 1; id < kMaxFiles; ++id)
        if (bfilestatus[id] == 1) CloseBin(id);
    // Text files still open are written back too: what a game wrote is not lost at its end.
    for (int id = 1; id < kMaxFiles; ++id) {
        if (filestatus[id] == TEXT_READ || filestatus[id] == TEXT_WRITE) {
            // Closed while the slot still has its name, which a failed write prints; InitTextFiles
            // frees it below.
            CloseFile(textfiles[id].m_pFile, textfiles[id].m_pName);
            textfiles[id].m_pFile = nullptr;
        }
        filestatus[id] = TEXT_CLOSED;
    }
    // Safe to drop the handles only now that the loops above have closed the files. This also
    // frees names left over from failed opens.
    InitTextFiles();
    InitBinFiles();
    // Comes after the closes, so that what they may have added to the recent files is forgotten as
    // well.
    LoadSave::ForgetRecentFiles();
    s_findList.Reset();
    filesrused = false;
    FINALIZE_Function_Ini();
    // Requests still queued are dropped with the game, unfreed.
    DropAsyncQueue();
}
