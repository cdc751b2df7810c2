/*
 * Loads native libraries, keeps a numbered table of the functions found in them and calls those
 * functions with script values. DLL_Define finds the library through TryLoadModule, looks up the
 * symbol and returns a table number; DLL_Call takes that number and picks the way of calling from
 * the record. Records for the same library share one handle, which DLL_Free closes once before
 * clearing it in those records. Records stay in the table after that, so numbers already given out
 * keep their meaning.
 */
#include "Files/Extension/Support_DLL.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"

// Owns the records. It grows in steps, so its Length can exceed function_number and the places
// past the last record can be null.
cOwningArrayDelete<DLL_RFunction*> function_loaded;
// The number the next new record gets. It does not go down when a library is freed.
int32_t function_number = 0;

// The library handle is not closed here, because other records may share it; that is left to
// DLL_Free.
DLL_RFunction::~DLL_RFunction()
{
    ZTFree(m_pPath);
    ZTFree(m_pName);
}

namespace {

constexpr int kPathCapacity = 1024;
constexpr uint64_t kTableStep = 5;

using RegisterCallbacksFn = void (*)(void (*createAsyncEvent)(int map, int kind), int (*createDsMap)(int count, ...),
                                     bool (*addReal)(int map, const char* key, double value),
                                     bool (*addText)(int map, const char* key, const char* value));
using NativeFn = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
using InitFn = void (*)(const char* argument);

// Copies as much as fits and always ends with a zero byte: size 4 and "abcdef" give "abc". A null
// buffer or a size of 0 is left alone.
void CopyCut(char* out, int size, const std::string& text)
{
    if (out == nullptr || size <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Two nulls do not count as equal, so a record without a path or name matches nothing.
bool SameText(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// The plain symbol, else the symbol of name(RValue&, CInstance*, CInstance*, int, RValue*).
void* FindSymbol(void* library, const char* name, bool& native)
{
    native = false;
    dlerror();
    if (void* function = dlsym(library, name)) return function;
    char symbol[kPathCapacity + 64];
    // Builds the mangled form of that signature: "foo" becomes "_Z3fooR6RValueP9CInstanceS2_iPS_".
    // S2_ and S_ are back references to CInstance* and RValue, so a change to the parameter list
    // means working these out again.
    std::snprintf(symbol, sizeof symbol, "_Z%zu%sR6RValueP9CInstanceS2_iPS_", std::strlen(name), name);
    void* function = dlsym(library, symbol);
    native = function != nullptr;
    return function;
}

// The names a library file is tried under: itself, then with its extension
// replaced by this host's ".so", then with "lib" in front as well, then the
// same two with ".dylib", so that games made with either naming bind. A name
// without "." has no other names; none is tried twice.
std::vector<std::string> CandidateNames(const char* file)
{
    std::vector<std::string> names;
    if (file == nullptr) return names;
    names.emplace_back(file);
    const char* dot = std::strrchr(file, '.');
    if (dot == nullptr) return names;
    // Cuts at the last dot. "foo.dll" is tried as foo.dll, foo.so, libfoo.so, foo.dylib and
    // libfoo.dylib; for "foo.so" the second form repeats the first and is left out.
    const std::string stem(file, static_cast<size_t>(dot - file));
    for (const char* form : {"%s.so", "lib%s.so", "%s.dylib", "lib%s.dylib"}) {
        char name[kPathCapacity];
        std::snprintf(name, sizeof name, form, stem.c_str());
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
    return names;
}

// Loads the library under its own name, then its other names.
void* LoadWithFallbacks(const char* file, char* path, int size)
{
    // On success path holds the file that was loaded, which DLL_Define goes on to use as the
    // library's identity. Names that fail before it have each written their own error line.
    const std::vector<std::string> names = CandidateNames(file);
    for (size_t i = 0; i < names.size(); ++i)
        if (void* library = TryLoadModule(names[i].c_str(), path, size)) return library;
    return nullptr;
}

// Gives null for a number out of range, so the -1 of a failed DLL_Define can be passed in
// directly.
DLL_RFunction* Record(int n)
{
    if (n < 0 || static_cast<uint64_t>(n) >= function_loaded.Length) return nullptr;
    return function_loaded[static_cast<uint64_t>(n)];
}

void CallRegisterCallbacks(const DLL_RFunction& record)
{
    // A library that exports a function with "RegisterCallbacks" anywhere in its name is handed
    // the functions for making ds maps, adding to them and raising async events. This happens as
    // soon as the function is defined, not when a script calls it.
    if (ExtDisabled || record.m_pLibrary == nullptr || std::strstr(record.m_pName, "RegisterCallbacks") == nullptr)
        return;
    reinterpret_cast<RegisterCallbacksFn>(record.m_pFunction)(
        CreateAsynEventWithDSMap, CreateDsMap, static_cast<bool (*)(int, const char*, double)>(F_DsMapAdd_Internal),
        static_cast<bool (*)(int, const char*, const char*)>(F_DsMapAdd_Internal));
}

}  // namespace

// Takes a plain file name and lets Runner_FindNativeLibrary decide where it is. path receives the
// file's full path, or on failure the name or path that was tried, for messages.
void* TryLoadModule(const char* file, char* path, int size)
{
    if (!Runner_IsPlainFileName(file)) {
        CopyCut(path, size, file != nullptr ? file : "");
        rel_csol->Output("error trying to load %s - %s\n", file != nullptr ? file : "",
                         "a native library is named by a plain file name");
        return nullptr;
    }
    const std::string found = Runner_FindNativeLibrary(file);
    if (found.empty()) {
        CopyCut(path, size, Runner_ExecutableFolder() + "/" + file);
        rel_csol->Output("error trying to load %s - %s\n", path, "no such file in the bundle or beside the program");
        return nullptr;
    }
    CopyCut(path, size, found);
    // The terminating zero needs a place too: a buffer of 1024 takes a path of up to 1023
    // characters.
    if (found.size() >= static_cast<size_t>(size)) {
        // A cut path could name another file.
        rel_csol->Output("error trying to load %s - %s\n", found.c_str(), "the path is too long");
        return nullptr;
    }
    // Reuses an open handle, so a library with many functions is not opened again for each.
    // Searching from the newest record matters after a DLL_Free: older records of the path have no
    // handle, while one made since then has.
    for (uint64_t i = function_loaded.Length; i-- > 0;) {
        DLL_RFunction* record = function_loaded[i];
        if (record != nullptr && SameText(record->m_pPath, path)) {
            if (record->m_pLibrary != nullptr) return record->m_pLibrary;
            break;
        }
    }
    // Lazy binding leaves function symbols unresolved until they are first used, and RTLD_LOCAL
    // keeps the library's symbols from serving others loaded later.
    void* library = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        rel_csol->Output("error trying to load %s - %s\n", path, reason != nullptr ? reason : "unknown error");
    }
    return library;
}

// Returns the function's table number, or -1 if the arguments are not supported or the library or
// symbol is not found. Defining the same path and name again gives the same number with the new
// argument and result types; the call kind stays that of the first definition.
int DLL_Define(const char* file, const char* name, int convention, int argc, const int32_t* argTypes,
               bool resultIsText)
{
    if (name == nullptr || argc < 0 || argc > DLL_MAX_ARGUMENTS) return -1;
    // Above DLL_MAX_MIXED_ARGUMENTS DLL_Call passes reals alone, so a longer list containing a
    // text is refused here.
    if (argc > DLL_MAX_MIXED_ARGUMENTS && argTypes != nullptr)
        for (int i = 0; i < argc; ++i)
            if (argTypes[i] != 0) return -1;

    char path[kPathCapacity];
    void* library = LoadWithFallbacks(file, path, sizeof path);
    if (library == nullptr) return -1;

    int number = -1;
    for (int i = function_number; i-- > 0;) {
        DLL_RFunction* record = Record(i);
        if (record != nullptr && SameText(record->m_pPath, path) && SameText(record->m_pName, name)) {
            number = i;
            break;
        }
    }
    if (number < 0) {
        bool native = false;
        void* function = FindSymbol(library, name, native);
        if (function == nullptr) return -1;
        // Grows by five places at a time: the first record makes the length 5 and the sixth makes
        // it 10.
        if (static_cast<uint64_t>(function_number) >= function_loaded.Length)
            function_loaded.setLength(function_loaded.Length + kTableStep);
        auto* record = new DLL_RFunction();
        record->m_pLibrary = library;
        record->m_pPath = ZTStrDup(path);
        record->m_pName = ZTStrDup(name);
        record->m_pFunction = function;
        record->m_callKind = native ? DLL_CALL_NATIVE : convention;
        number = function_number++;
        function_loaded[static_cast<uint64_t>(number)] = record;
    }
    DLL_RFunction* record = Record(number);
    record->m_argCount = argc;
    for (int i = 0; i < DLL_MAX_ARGUMENTS; ++i)
        record->m_argTypes[i] = (i < argc && argTypes != nullptr) ? argTypes[i] : 0;
    record->m_resultType = resultIsText ? 1 : 0;
    CallRegisterCallbacks(*record);
    return number;
}

DLL_RFunction* DLL_GetFunc(int n) { return Record(n); }

// result must hold a valid value on entry, because it is released first. It is then set to real 0,
// which is what the caller gets whenever no call is made.
void DLL_Call(CInstance* self, CInstance* other, int n, int argc, RValue* args, RValue& result)
{
    FREE_RValue(&result);
    result.kind = VALUE_REAL;
    result.flags = 0;
    result.val = 0.0;
    const DLL_RFunction* record = Record(n);
    // After DLL_Free the record is still there but its function pointer leads into a closed
    // library, so the missing handle has to stop the call.
    if (record == nullptr || record->m_pLibrary == nullptr) return;
    // Native functions get the script values as they are and check their own arguments, so the
    // argument count is not compared for them.
    if (record->m_callKind == DLL_CALL_NATIVE) {
        if (!ExtDisabled) reinterpret_cast<NativeFn>(record->m_pFunction)(result, self, other, argc, args);
        return;
    }
    if (argc != record->m_argCount || argc < 0 || argc > DLL_MAX_ARGUMENTS) return;
    double reals[DLL_MAX_ARGUMENTS + 1] = {};
    char* texts[DLL_MAX_ARGUMENTS + 1] = {};
    for (int i = 0; i < argc; ++i) {
        const RValue& arg = args[i];
        // Reals, integers, booleans and references pass as doubles.
        if (KindInSet(arg.kind & MASK_KIND_RVALUE, KIND_MASK_NUMERIC)) reals[i] = ZTGetReal(args, i);
        if (arg.kind == VALUE_PTR) {
            // Texts are passed as pointers into the caller's values without a copy, so args must
            // stay alive until the call returns.
            texts[i] = static_cast<char*>(arg.ptr);
        } else if ((arg.kind & MASK_KIND_RVALUE) == VALUE_STRING && arg.pRefString != nullptr) {
            texts[i] = const_cast<char*>(arg.pRefString->get());
        }
    }
    const bool standard = record->m_callKind == DLL_CALL_STD;
    // Short lists go to the functions that take both reals and texts; longer ones go to those that
    // take reals alone.
    if (argc <= DLL_MAX_MIXED_ARGUMENTS) {
        if (standard) Call_Normal_std(n, reals, texts, result);
        else Call_Normal(n, reals, texts, result);
    } else {
        if (standard) Call_Real_std(n, reals, result);
        else Call_Real(n, reals, result);
    }
}

// Closes the library of a recorded path or file name and returns the size of the function table,
// whether or not something was closed.
int DLL_Free(const char* path)
{
    if (path == nullptr) return function_number;
    // The recorded path itself, or what a library file name resolves to.
    std::vector<std::string> paths{path};
    if (Runner_IsPlainFileName(path))
        for (const std::string& name : CandidateNames(path)) {
            std::string found = Runner_FindNativeLibrary(name.c_str());
            if (!found.empty()) paths.push_back(std::move(found));
        }
    for (const std::string& each : paths) {
        bool closed = false;
        for (uint64_t i = 0; i < function_loaded.Length; ++i) {
            DLL_RFunction* record = function_loaded[i];
            if (record == nullptr || record->m_pLibrary == nullptr || !SameText(record->m_pPath, each.c_str()))
                continue;
            // Closed at the first matching record; the others hold the same handle and just have
            // it cleared.
            if (!closed) dlclose(record->m_pLibrary);
            closed = true;
            record->m_pLibrary = nullptr;
        }
    }
    return function_number;
}

void DLL_Free_All()
{
    for (uint64_t i = 0; i < function_loaded.Length; ++i) {
        DLL_RFunction* record = function_loaded[i];
        if (record != nullptr && record->m_pLibrary != nullptr) {
            const std::string path = record->m_pPath;
            // Clears the handle in each record with this path, so later turns of the loop skip
            // them.
            DLL_Free(path.c_str());
        }
    }
}

void FINALIZATION_Support_DLL() { DLL_Free_All(); }

// Calls the function once with a text and adds no record to the table. Gives 0 when the function
// was found, even if ExtDisabled kept it from being called, and -1 otherwise.
int DLL_CallInitFunction(const char* file, const char* name, const char* argument)
{
    if (name == nullptr) return -1;
    char path[kPathCapacity];
    void* library = LoadWithFallbacks(file, path, sizeof path);
    if (library == nullptr) return -1;
    bool native = false;
    void* function = FindSymbol(library, name, native);
    if (function == nullptr) return -1;
    if (!ExtDisabled) reinterpret_cast<InitFn>(function)(argument != nullptr ? argument : "");
    return 0;
}

// The list is separated by "|". The first file that exists under exactly its listed name settles
// the result, even if its function then fails; the rest are not tried.
int DLL_CallInitFunctionMulti(const char* list, const char* name, const char* argument)
{
    const std::string names = list != nullptr ? list : "";
    size_t start = 0;
    // For "a.dll|b.so" the starts are 0 and 6, and the next one, 11, is past the length of 10. The
    // test allows equality because a trailing "|" puts start at the end, where substr gives an
    // empty name that is skipped.
    while (start <= names.size()) {
        size_t end = names.find('|', start);
        if (end == std::string::npos) end = names.size();
        const std::string file = names.substr(start, end - start);
        start = end + 1;
        if (file.empty()) continue;
        if (!Runner_IsPlainFileName(file.c_str())) {
            rel_csol->Output("%s is not a plain file name; a native library loads only from the bundle or beside "
                             "the program\n",
                             file.c_str());
            continue;
        }
        if (!Runner_FindNativeLibrary(file.c_str()).empty())
            return DLL_CallInitFunction(file.c_str(), name, argument);
    }
    dbg_csol->Output("Failed to initialized extension, tried files: %s.\n", names.c_str());
    return -1;
}
