/*
 * Turns the game's extension chunk into a table of packages, binds their functions to native
 * libraries and answers calls and queries. Extension_Load builds the package table,
 * Extension_PrePrepare sizes the id tables and fills them through DLL_Define, and
 * Extension_Initialize then runs the start functions the files name. Script calls come in through
 * Ext_Call, which turns the script id into an index of those tables on the way to DLL_Call. The id
 * tables borrow functions from the packages, so they are dropped first. Extension_Finalize needs
 * both still in place and so comes before FINALIZE_Extension_Main.
 */
#include "Files/Extension/Extension_Main.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"

int32_t Extension_Main_number = 0;
CExtensionPackage** Extension_Main_items = nullptr;

int32_t maxfunction = 0;
int32_t* calllist = nullptr;
int32_t* callkind = nullptr;
CExtensionFunction** callextfuncs = nullptr;
void** callcode = nullptr;

namespace {

// Ids from here on are not bound: the id tables are sized by the highest id.
constexpr int32_t kMaxFunctionId = 1 << 20;
// The C++ mangled name of ZTExtensionInitialise(const ZTRunnerInterface*, unsigned long). It has
// to agree with InitialiseFn in BindFile, whose size_t is an unsigned long on 64-bit Unix hosts.
constexpr const char* kInitialiseSymbol = "_Z21ZTExtensionInitialisePK17ZTRunnerInterfacem";
constexpr int kNativeConvention = 12;  // function kind whose calls use convention 0

// Entries in the id tables (maxfunction + 1 once bound, 0 before).
int32_t s_tableSize = 0;
// Libraries keep the table they were handed; it lives as long as the program.
ZTRunnerInterface s_interface;

// Leaves null pointers and a zero size, so InTable refuses every index until the next
// Extension_PrePrepare and a second call does no harm. The functions in callextfuncs belong to the
// packages and are not deleted here.
void FreeTables()
{
    ZTFree(calllist);
    ZTFree(callkind);
    ZTFree(callextfuncs);
    ZTFree(callcode);
    calllist = callkind = nullptr;
    callextfuncs = nullptr;
    callcode = nullptr;
    s_tableSize = 0;
    maxfunction = 0;
}

// Also clears up after a failed load: slots not reached are null, and deleting null does nothing.
void FreePackages()
{
    for (int32_t i = 0; i < Extension_Main_number; ++i) delete Extension_Main_items[i];
    ZTFree(Extension_Main_items);
    Extension_Main_items = nullptr;
    Extension_Main_number = 0;
}

bool IsRunnerPackage(const CExtensionPackage* package)
{
    return package->m_pFolder != nullptr && std::strcmp(package->m_pFolder, EXTENSION_RUNNER_FOLDER) == 0;
}

// Files in the script language have an extension beginning "hvl".
bool IsScriptFile(const char* name)
{
    // The last dot decides: "tools.hvl" is a script file, while "tools.hvl.so" is not.
    const char* dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    return dot != nullptr && std::strncmp(dot + 1, "hvl", 3) == 0;
}

// BindFile indexes the id tables with no further check. That holds because Extension_PrePrepare
// sizes them by the highest id that passes this same limit.
bool Bindable(const CExtensionFunction* f) { return f->m_id >= 0 && f->m_id < kMaxFunctionId; }

// Visits functions in table order: package, then file, then function. A visitor returns true to go
// on and false to end the whole walk, not just the current file. Runner packages are included, so
// a visitor that must leave them out has to test for them itself.
template <typename Visit> void ForEachFunction(Visit visit)
{
    for (int32_t p = 0; p < Extension_Main_number; ++p) {
        CExtensionPackage* package = Extension_Main_items[p];
        if (package == nullptr) continue;
        for (int32_t i = 0; i < package->m_includesCount; ++i) {
            CExtensionFile* file = package->m_ppIncludes[i];
            for (int32_t f = 0; f < file->m_functionsCount; ++f)
                if (!visit(package, file, file->m_ppFunctions[f])) return;
        }
    }
}

bool InTable(int n) { return n >= 0 && n < s_tableSize; }

// ---------------------------------------------------------------------------
// The chunk

// Reads the chunk's records; every record lies inside the chunk, every text
// inside the image.
class ExtensionChunkReader {
public:
    // Keeps a reference to the chunk, which must therefore outlive the reader.
    explicit ExtensionChunkReader(const CWadChunk& chunk) : m_chunk(chunk) {}

    const char* Reason() const { return m_reason; }

    // The first word is the package count, followed by that many file offsets. items and count are
    // the caller's own variables and are set before the packages are read, so that after a failure
    // halfway the caller can release what was built.
    bool Read(CExtensionPackage**& items, int32_t& count)
    {
        uint32_t packages = 0;
        // The count is held against the chunk's size before it is used, so a damaged count cannot
        // ask for a huge allocation.
        if (!m_chunk.Fits() || !m_chunk.U32(0, packages) || !m_chunk.HasRecords(4, packages, 4))
            return Fail("the package table does not fit");
        // With no packages there is still one slot, so the allocation is not asked for zero bytes.
        items = static_cast<CExtensionPackage**>(ZTAlloc(sizeof(CExtensionPackage*) * (packages > 0 ? packages : 1)));
        count = static_cast<int32_t>(packages);
        // Done for the whole table first: if package 2 of 5 fails, the places after it are already
        // null for FreePackages to walk over.
        for (uint32_t i = 0; i < packages; ++i) items[i] = nullptr;
        for (uint32_t i = 0; i < packages; ++i) {
            uint32_t offset = 0;
            // Entry i follows the count word, so entry 2 is at byte 4 + 8 = 12.
            m_chunk.U32(4 + 4 * static_cast<size_t>(i), offset);
            if (offset == 0) continue;
            // Stored in the table before it is read, so a package that fails midway is released
            // with the others.
            items[i] = new CExtensionPackage();
            if (!ReadPackage(offset, *items[i])) return false;
        }
        return true;
    }

private:
    bool Fail(const char* reason)
    {
        m_reason = reason;
        return false;
    }

    // words 32-bit words at a file offset, all inside the chunk: their offset in it.
    bool Record(uint32_t fileOffset, uint64_t words, size_t& at) const
    {
        // The chunk refers to its records by file offset. With a chunk starting at 1000, offset
        // 1040 becomes position 40; an offset below 1000 is refused here, before the unsigned
        // subtraction could wrap round.
        if (fileOffset < m_chunk.Start()) return false;
        at = fileOffset - m_chunk.Start();
        return m_chunk.HasRecords(at, words, 4);
    }

    // A list {count, count offsets} at a file offset; 0 is an empty list.
    bool List(uint32_t fileOffset, uint32_t& count, size_t& entries) const
    {
        // For an empty list entries stays as the caller set it, which does not matter because a
        // count of 0 means it is not used.
        count = 0;
        if (fileOffset == 0) return true;
        size_t at = 0;
        if (!Record(fileOffset, 1, at) || !m_chunk.U32(at, count)) return false;
        entries = at + 4;
        return m_chunk.HasRecords(entries, count, 4);
    }

    // Gives 0 if the word cannot be read. Callers check the enclosing record or list first, so
    // that a 0 they get is one stored in the chunk.
    uint32_t Word(size_t at) const
    {
        uint32_t v = 0;
        m_chunk.U32(at, v);
        return v;
    }

    bool Text(size_t at, const char*& out) const { return m_chunk.Text(Word(at), out); }

    // A package record is five words: the offsets of folder, name and class name, then the offsets
    // of the file list and the option list.
    bool ReadPackage(uint32_t offset, CExtensionPackage& package)
    {
        size_t at = 0;
        const char* folder = nullptr;
        const char* name = nullptr;
        const char* className = nullptr;
        if (!Record(offset, 5, at)) return Fail("a package record lies outside the chunk");
        if (!Text(at, folder) || !Text(at + 4, name) || !Text(at + 8, className))
            return Fail("a package's text lies outside the file");
        // Text can succeed and still give null, in which case the folder stays as the constructor
        // left it. IsRunnerPackage allows for a null folder.
        if (folder != nullptr) package.SetFolder(folder);
        package.SetName(name);
        package.SetClassName(className);

        uint32_t files = 0, options = 0;
        size_t fileEntries = 0, optionEntries = 0;
        if (!List(Word(at + 12), files, fileEntries)) return Fail("a package's file list does not fit");
        if (!List(Word(at + 16), options, optionEntries)) return Fail("a package's option list does not fit");
        package.SetIncludesCount(static_cast<int>(files));
        // The entries are dereferenced straight away, so SetIncludesCount must have put an object
        // in each slot. A record offset of 0 leaves that object with its default contents and
        // keeps the numbering of the files after it.
        for (uint32_t i = 0; i < files; ++i) {
            const uint32_t record = Word(fileEntries + 4 * static_cast<size_t>(i));
            if (record != 0 && !ReadFile(record, *package.m_ppIncludes[i])) return false;
        }
        package.SetOptionsCount(static_cast<int>(options));
        for (uint32_t i = 0; i < options; ++i) {
            const uint32_t record = Word(optionEntries + 4 * static_cast<size_t>(i));
            if (record != 0 && !ReadOption(record, *package.m_ppOptions[i])) return false;
        }
        return true;
    }

    // A file record is five words: the offsets of its name, final function and init function, its
    // kind and its function count. The function offsets follow directly from byte 20, unlike a
    // package's lists, which are reached through an offset.
    bool ReadFile(uint32_t offset, CExtensionFile& file)
    {
        size_t at = 0;
        const char* name = nullptr;
        const char* final = nullptr;
        const char* init = nullptr;
        if (!Record(offset, 5, at)) return Fail("a file record lies outside the chunk");
        if (!Text(at, name) || !Text(at + 4, final) || !Text(at + 8, init))
            return Fail("a file's text lies outside the file");
        file.SetFileName(name);
        file.SetFinalFunction(final);
        file.SetInitFunction(init);
        file.m_kind = static_cast<int32_t>(Word(at + 12));
        const uint32_t functions = Word(at + 16);
        if (!m_chunk.HasRecords(at + 20, functions, 4)) return Fail("a file's function list does not fit");
        file.SetFunctionsCount(static_cast<int>(functions));
        for (uint32_t i = 0; i < functions; ++i) {
            const uint32_t record = Word(at + 20 + 4 * static_cast<size_t>(i));
            // An offset of 0 is not skipped here as it is for files and options; it goes through
            // the same range check as other offsets.
            if (!ReadFunction(record, *file.m_ppFunctions[i])) return false;
        }
        return true;
    }

    // A function record is six words: name, id, kind, return type, external name and argument
    // count. The argument types follow from byte 24, one word each.
    bool ReadFunction(uint32_t offset, CExtensionFunction& function)
    {
        size_t at = 0;
        const char* name = nullptr;
        const char* external = nullptr;
        if (!Record(offset, 6, at)) return Fail("a function record lies outside the chunk");
        if (!Text(at, name) || !Text(at + 16, external)) return Fail("a function's text lies outside the file");
        const uint32_t arguments = Word(at + 20);
        if (!m_chunk.HasRecords(at + 24, arguments, 4)) return Fail("a function's argument types do not fit");
        function.SetName(name);
        function.m_id = static_cast<int32_t>(Word(at + 4));
        function.m_kind = static_cast<int32_t>(Word(at + 8));
        function.m_returnType = static_cast<int32_t>(Word(at + 12));
        function.SetExternalName(external);
        function.m_argCount = static_cast<int32_t>(arguments);
        // Types past kMaxArgTypes are dropped while m_argCount keeps the full number. The whole
        // list was still checked against the chunk above.
        for (uint32_t i = 0; i < arguments && i < CExtensionFunction::kMaxArgTypes; ++i)
            function.SetArgType(static_cast<int>(i), static_cast<int32_t>(Word(at + 24 + 4 * static_cast<size_t>(i))));
        return true;
    }

    bool ReadOption(uint32_t offset, CExtensionOption& option)
    {
        size_t at = 0;
        const char* name = nullptr;
        const char* value = nullptr;
        if (!Record(offset, 3, at)) return Fail("an option record lies outside the chunk");
        if (!Text(at, name) || !Text(at + 4, value)) return Fail("an option's text lies outside the file");
        option.SetName(name);
        option.SetValue(value);
        option.m_kind = static_cast<int32_t>(Word(at + 8));
        return true;
    }

    const CWadChunk& m_chunk;
    // Points at a string literal, so it stays valid after the reader is gone.
    const char* m_reason = "";
};

// ---------------------------------------------------------------------------
// Binding

void BindFile(CExtensionPackage* package, CExtensionFile* file)
{
    if (file->m_pFileName == nullptr || file->m_pFileName[0] == '\0' || IsScriptFile(file->m_pFileName)) return;
    for (int32_t i = 0; i < file->m_functionsCount; ++i) {
        CExtensionFunction* function = file->m_ppFunctions[i];
        if (!Bindable(function)) continue;
        const int32_t id = function->m_id;
        function->m_pPackage = package;
        callextfuncs[id] = function;
        int32_t textFlags[DLL_MAX_ARGUMENTS + 1];
        for (int a = 0; a <= DLL_MAX_ARGUMENTS; ++a)
            textFlags[a] = function->GetArgType(a) == CExtensionFunction::kString ? 1 : 0;
        // Kind 12 selects the plain call and other kinds the std call. DLL_Define overrides this
        // choice when it finds the function under its native C++ symbol.
        const int convention = function->m_kind == kNativeConvention ? DLL_CALL_PLAIN : DLL_CALL_STD;
        // A negative number comes back when the library or the symbol is not found, or when the
        // arguments are more than DLL_Define accepts.
        calllist[id] = DLL_Define(file->m_pFileName, function->m_pExternalName, convention, function->m_argCount,
                                  textFlags, function->m_returnType == CExtensionFunction::kString);
        callkind[id] = 0;
    }
    // The initialise entry is optional: without it DLL_Define gives -1, DLL_GetFunc gives null and
    // the file is finished. It is looked up after the functions, so they are already in the tables
    // when the library's own code first runs.
    const int entry = DLL_Define(file->m_pFileName, kInitialiseSymbol, DLL_CALL_PLAIN, 0, nullptr, false);
    const DLL_RFunction* record = DLL_GetFunc(entry);
    if (record == nullptr || record->m_pLibrary == nullptr || ExtDisabled) return;
    // Members that Extension_BuildInterface leaves unset stay zero. The structure is static
    // because a library may go on using the pointer after this call; it is filled again for each
    // library that is initialised.
    std::memset(&s_interface, 0, sizeof s_interface);
    Extension_BuildInterface(&s_interface);
    using InitialiseFn = void (*)(const ZTRunnerInterface*, size_t);
    // The size goes along so that a library can tell how much of the structure it may read.
    reinterpret_cast<InitialiseFn>(record->m_pFunction)(&s_interface, sizeof s_interface);
}

// ---------------------------------------------------------------------------
// Initialisation and finalisation

// A temporary instance and a result for one function run, released on every way out.
class FunctionRun {
public:
    explicit FunctionRun(int objectIndex) : m_instance(CInstance::Alloc(0.0f, 0.0f, 0, objectIndex, false))
    {
        // Gives the result a proper value first, since both DLL_Call and the destructor release
        // it.
        MakeReal(&m_result, 0.0);
    }
    ~FunctionRun()
    {
        FREE_RValue(&m_result);
        // The code may have kept the instance: with the collector on it goes
        // once nothing reaches it.
        if (!g_fGarbageCollection) delete m_instance;
    }
    // A copy would release the same instance and result a second time.
    FunctionRun(const FunctionRun&) = delete;
    FunctionRun& operator=(const FunctionRun&) = delete;

    CInstance* m_instance;
    RValue m_result;
};

// Runs the named function of each file in table order and stops at the first name that cannot be
// found; functions run before that are not undone. Native ones need the tables from
// Extension_PrePrepare, because without them InTable fails and the function is passed over without
// an error.
bool RunFileFunctions(bool initialise)
{
    for (int32_t p = 0; p < Extension_Main_number; ++p) {
        CExtensionPackage* package = Extension_Main_items[p];
        if (package == nullptr) continue;
        for (int32_t i = 0; i < package->m_includesCount; ++i) {
            const CExtensionFile* file = package->m_ppIncludes[i];
            const char* name = initialise ? file->m_pInitFunction : file->m_pFinalFunction;
            if (name == nullptr || name[0] == '\0') continue;
            // A script is preferred to a native function. For the name "start" it looks for the
            // script "hvl_Script_start" and, if there is none, for a function "start" in the same
            // package.
            const std::string script = std::string("hvl_Script_") + name;
            const int index = Script_Find(script.c_str());
            const CExtensionFunction* function = index >= 0 ? nullptr : package->FunctionFindName(name);
            if (index < 0 && function == nullptr) {
                ZTError(initialise ? "Could not locate initialization function %s"
                                   : "Could not locate finalization function %s",
                        name);
                return false;
            }
            // Built afresh for each function, so no instance or result carries over from one to
            // the next.
            FunctionRun run(initialise ? g_DummyObjectIndex : 0);
            if (index >= 0) {
                DynamicArrayOfRValue arguments{0, nullptr};
                Script_Perform(index, run.m_instance, run.m_instance, 0, run.m_result, &arguments);
            } else if (InTable(function->m_id) && callkind[function->m_id] == 0) {
                // Called with no arguments. Unless it was found under its native symbol, DLL_Call
                // skips a function declared with arguments, because the counts differ.
                DLL_Call(run.m_instance, run.m_instance, calllist[function->m_id], 0, nullptr, run.m_result);
            }
        }
    }
    return true;
}

// Turns the option's stored text into a value of its declared kind. A missing text counts as
// empty, which gives an empty string, 0 or false depending on the kind.
void SetOptionValue(const CExtensionOption& option, RValue& value)
{
    const char* text = option.m_pValue != nullptr ? option.m_pValue : "";
    switch (option.m_kind) {
    case CExtensionOption::kString:
        Result_SetString(value, text);
        break;
    case CExtensionOption::kReal:
        // Parsed as a float and then widened, so "0.1" becomes about 0.10000000149. Text that does
        // not begin with a number gives 0.
        Result_SetReal(value, static_cast<double>(std::strtof(text, nullptr)));
        break;
    case CExtensionOption::kBoolean:
        // The match is exact: "True" is true, while "true" and "1" are false.
        Result_SetBool(value, std::strcmp(text, "True") == 0);
        break;
    default:
        Result_SetUndefined(value);
        break;
    }
}

// Null stands both for an index outside the table and for an empty place inside it, so callers
// handle the two alike.
CExtensionPackage* Package(int index)
{
    return index >= 0 && index < Extension_Main_number ? Extension_Main_items[index] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

bool Extension_Load(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    FreeTables();
    FreePackages();
    const CWadChunk wad(chunk, length, base);
    ExtensionChunkReader reader(wad);
    // The reader fills the global table directly. If it fails before allocating, the table is
    // still null with a count of 0 from the FreePackages above, so the second FreePackages has
    // nothing to release.
    if (!reader.Read(Extension_Main_items, Extension_Main_number)) {
        rel_csol->Output("Error on load\nExtension chunk: %s\n", reader.Reason());
        FreePackages();
        return false;
    }
    return true;
}

// Works in two passes: the first finds the highest id, the second binds into tables of that size.
// Runner packages are left out of both. Running it again rebuilds the tables from the current
// packages.
void Extension_PrePrepare()
{
    FreeTables();
    // Returns true in each case so that the walk reaches the last function. Negative ids do not
    // exceed the starting maximum of 0 and so do not affect the size.
    ForEachFunction([](CExtensionPackage* package, CExtensionFile*, CExtensionFunction* function) {
        if (IsRunnerPackage(package)) return true;
        if (function->m_id >= kMaxFunctionId)
            rel_csol->Output("Extension function %s has id %d, above the highest %d; it is not bound\n",
                             function->m_pName != nullptr ? function->m_pName : "", function->m_id,
                             kMaxFunctionId - 1);
        else if (function->m_id > maxfunction)
            maxfunction = function->m_id;
        return true;
    });
    // A highest id of 7 gives 8 entries, 0 to 7. With nothing to bind maxfunction stays 0 and the
    // tables still have one entry, which stays unbound.
    s_tableSize = maxfunction + 1;
    const size_t entries = static_cast<size_t>(s_tableSize);
    calllist = static_cast<int32_t*>(ZTAlloc(sizeof(int32_t) * entries));
    callkind = static_cast<int32_t*>(ZTAlloc(sizeof(int32_t) * entries));
    callextfuncs = static_cast<CExtensionFunction**>(ZTAlloc(sizeof(CExtensionFunction*) * entries));
    callcode = static_cast<void**>(ZTAlloc(sizeof(void*) * entries));
    // All ones: -1 in the number and kind tables; no function for an unbound id.
    std::memset(calllist, 0xFF, sizeof(int32_t) * entries);
    std::memset(callkind, 0xFF, sizeof(int32_t) * entries);
    std::memset(static_cast<void*>(callextfuncs), 0, sizeof(CExtensionFunction*) * entries);
    std::memset(static_cast<void*>(callcode), 0, sizeof(void*) * entries);

    for (int32_t p = 0; p < Extension_Main_number; ++p) {
        CExtensionPackage* package = Extension_Main_items[p];
        if (package == nullptr || IsRunnerPackage(package)) continue;
        for (int32_t i = 0; i < package->m_includesCount; ++i) BindFile(package, package->m_ppIncludes[i]);
    }
}

bool Extension_Initialize() { return RunFileFunctions(true); }

bool Extension_Finalize() { return RunFileFunctions(false); }

void FINALIZE_Extension_Main()
{
    FreeTables();
    FreePackages();
}

bool Extension_Call_DLL_Function(CInstance* self, CInstance* other, int n, int argc, RValue* args, RValue& result)
{
    // Unbound ids hold -1 in callkind, so gaps between the ids are refused just like indexes
    // outside the tables.
    if (!InTable(n) || callkind[n] != 0) return false;
    DLL_Call(self, other, calllist[n], argc, args, result);
    return true;
}

bool Ext_Call(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue& result)
{
    // With the base at 500000, script id 500003 becomes entry 3. An id below the base turns
    // negative and is refused by InTable.
    return Extension_Call_DLL_Function(self, other, id - FUNCTION_ID_EXTENSION_BASE, argc, args, result);
}

// Names are compared exactly and the first match in table order wins. The search goes through the
// packages rather than the id tables, so it also finds functions that were not bound.
int Extension_Function_GetId(const char* name)
{
    if (name == nullptr) return -1;
    int id = -1;
    ForEachFunction([&](CExtensionPackage*, CExtensionFile*, CExtensionFunction* function) {
        if (function->m_id < 0 || function->m_pName == nullptr || std::strcmp(function->m_pName, name) != 0)
            return true;
        id = function->m_id;
        return false;
    });
    return id;
}

int Extension_Function_GetArguments(int id)
{
    int count = FUNCTION_ARGUMENTS_NONE;
    ForEachFunction([&](CExtensionPackage*, CExtensionFile*, CExtensionFunction* function) {
        if (function->m_id != id) return true;
        count = function->m_argCount;
        // A negative count does not end the search: a later function with the same id can still
        // supply a count. If there is none, the last negative one is returned.
        return count < 0;
    });
    return count;
}

// The text belongs to the function, so the pointer is good until the packages are freed by a new
// load or at shut-down. A function without a name is passed over in favour of a later one with the
// same id.
const char* Extension_Function_GetName(int id)
{
    const char* name = nullptr;
    ForEachFunction([&](CExtensionPackage*, CExtensionFile*, CExtensionFunction* function) {
        if (function->m_id != id || function->m_pName == nullptr || function->m_pName[0] == '\0') return true;
        name = function->m_pName;
        return false;
    });
    return name;
}

int Extension_Function_GetKind(int n) { return InTable(n) ? callkind[n] : -1; }

void* Extension_Function_GetCode(int n) { return InTable(n) ? callcode[n] : nullptr; }

// The result is a position in the package table, empty places counted, which is the index the
// Extension_Option functions take.
int Extension_FindName(const char* name)
{
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < Extension_Main_number; ++i) {
        const CExtensionPackage* package = Extension_Main_items[i];
        if (package != nullptr && package->m_pName != nullptr && std::strcmp(package->m_pName, name) == 0) return i;
    }
    return -1;
}

int Extension_Option_GetCount(int package)
{
    const CExtensionPackage* found = Package(package);
    return found != nullptr ? found->m_optionsCount : -1;
}

void Extension_Option_GetValue(int package, const char* name, RValue& value)
{
    const CExtensionPackage* found = Package(package);
    const CExtensionOption* option = found != nullptr ? found->OptionFindName(name) : nullptr;
    if (option == nullptr) {
        Result_SetUndefined(value);
        return;
    }
    SetOptionValue(*option, value);
}

void Extension_Option_GetOptions(int package, RValue& value)
{
    const CExtensionPackage* found = Package(package);
    if (found == nullptr) {
        Result_SetUndefined(value);
        return;
    }
    // Each member is converted by SetOptionValue just as in Extension_Option_GetValue, so both
    // give the same value for an option.
    ZTObjectBase* object = Result_NewGenericObject(value, nullptr, nullptr);
    for (int32_t i = 0; i < found->m_optionsCount; ++i) {
        const CExtensionOption* option = found->m_ppOptions[i];
        // A member needs a name, so the object can hold fewer entries than
        // Extension_Option_GetCount reports.
        if (option->m_pName == nullptr) continue;
        RValue member;
        SetUndefined(&member);
        SetOptionValue(*option, member);
        object->Add(option->m_pName, member, 0);
        FREE_RValue(&member);
    }
}

void Extension_Option_GetNames(int package, RValue& value)
{
    const CExtensionPackage* found = Package(package);
    if (found == nullptr) {
        Result_SetUndefined(value);
        return;
    }
    RefDynamicArrayOfRValue* names = Result_NewArray(value);
    for (int32_t i = 0; i < found->m_optionsCount; ++i) {
        RValue name;
        SetUndefined(&name);
        Result_SetString(name, found->m_ppOptions[i]->m_pName);
        AddRValueToArray(names, &name);
        FREE_RValue(&name);
    }
}
