// What natively compiled project code relies on besides values: the call
// stack records error reports walk, the string builders, the built-in call
// by index, and the hand-over of the compiled project's tables.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Files/Code/Code_Array.h"  // SZTArrayOwner, the other prologue record
#include "Files/Code/ZTRValue.h"

class CInstance;

// Compiled object event.
using PFUNC_ZTEvent = void (*)(CInstance* self, CInstance* other);

// One record per running compiled function (and per built-in called from
// compiled code, with line -1), innermost first. Lives in the native frame,
// so the list always mirrors the native call stack, exceptions included.
struct SZTStackTrace {
    SZTStackTrace* pNext;
    const char* pName;
    int line;

    static SZTStackTrace* s_pStart;

    SZTStackTrace(const char* name, int lineNumber) : pNext(s_pStart), pName(name), line(lineNumber)
    {
        s_pStart = this;
    }
    ~SZTStackTrace() { s_pStart = pNext; }
    SZTStackTrace(const SZTStackTrace&) = delete;
    SZTStackTrace& operator=(const SZTStackTrace&) = delete;
};

// Head of the compiled call stack that error reports read; null until a
// compiled project is handed over.
extern SZTStackTrace** g_ppZTStackTrace;

// A name the compiled code uses and the id the loader binds it to.
struct ZTVAR {
    const char* pName;
    int32_t id;  // -1 (variables) or 0 (built-ins) until bound
};

// One compiled function. Events are stored cast to the script signature.
struct ZTHVLFuncs {
    const char* pName;
    PFUNC_ZTScript pFunc;
    ZTVAR* pScript;  // the script's record (id 100000 + position), null for no script
};

// The event function a record holds (null for none).
inline PFUNC_ZTEvent ZTEventFunction(const ZTHVLFuncs& record)
{
    return reinterpret_cast<PFUNC_ZTEvent>(reinterpret_cast<void (*)()>(record.pFunc));
}

// Filled by the compiled project's InitLLVM, read by the loader.
struct SLLVMVars {
    const uint8_t* pGameData;   // game data linked into the program, or null: read the file
    uint32_t nGameDataLength;   // used only with pGameData
    int32_t nGlobalVarCount;
    int32_t nInstanceVarCount;
    int32_t nFunctions;         // entries of pCompiledFunctions
    ZTVAR** pVars;              // null-terminated
    ZTVAR** pFuncs;             // null-terminated
    ZTHVLFuncs* pCompiledFunctions;
    SZTStackTrace** ppStackTraceHead;
};

// The compiled project's hand-over routine (defined by the project).
void InitLLVM(SLLVMVars* vars);

// The record the loader keeps for the program's life; null in bytecode games.
extern SLLVMVars* g_pLLVMVars;

// The compiled project's variable-setting hook: index 0 the global object
// (at load), index 1 the maths epsilon. Null when no compiled code is linked.
extern void (*g_pSetCompiledVar)(int index, void* value);

// --- binding by name (the loader's two steps; each reports a name it cannot
// bind with "Error on load\nUnable to find ..." through ZTError and gives false)

// Before the game data's chunks are read: the first nGlobalVarCount records of
// pVars are found or created and take their slot ids.
bool LLVM_BindGlobalVariables(SLLVMVars* vars);
// After the chunks: every variable record, every built-in record and the
// script records of the compiled functions. Also installs the stack-trace head.
bool LLVM_BindProjectNames(SLLVMVars* vars);

// --- calls into built-ins
// Calls built-in index with argc arguments, which the caller keeps (the
// built-in sees byte copies and must not keep them). result is released and
// made undefined first. An index that names no built-in (-1: unbound) is
// reported through ZTError and nothing is called.
ZTRValue& ZTHVL_CallLegacyFunction(CInstance* self, CInstance* other, ZTRValue& result, int argc, int index,
                                   ZTRValue** args);

// Saves a variable and puts it back when the scope ends, by return or by a
// script exception passing. Call paths guard the state they change for a
// callee (the current argument array and count, the running built-in's name)
// so that an exception never leaves it pointing at released values.
template <typename T> class ZTRestoreOnExit {
public:
    explicit ZTRestoreOnExit(T& target) : m_target(target), m_saved(target) {}
    ~ZTRestoreOnExit() { m_target = m_saved; }
    ZTRestoreOnExit(const ZTRestoreOnExit&) = delete;
    ZTRestoreOnExit& operator=(const ZTRestoreOnExit&) = delete;

private:
    T& m_target;
    T m_saved;
};

// --- string builders

// Builder of compiled code: appends value texts into a ZTAlloc block.
class ZTStrBuilder {
public:
    ZTStrBuilder() : m_pBuffer(nullptr), m_capacity(0), m_used(0) {}
    ~ZTStrBuilder();
    ZTStrBuilder(const ZTStrBuilder&) = delete;
    ZTStrBuilder& operator=(const ZTStrBuilder&) = delete;

    ZTStrBuilder& operator<<(const ZTRValue& value);
    // Room for n more bytes; the address of the end of the text.
    char* ensureSpace(int n);
    // The text, empty when nothing was appended.
    const char* buffer() const;
    // The text; the builder starts again (the text stays readable until the next append).
    const char* answer();

    int32_t capacity() const { return m_capacity; }
    int32_t length() const { return m_used; }

private:
    char* m_pBuffer;
    int32_t m_capacity;
    int32_t m_used;
};

// printf-style builder of the runner over a malloc block; the owner frees
// data with free.
struct ZTStrBuilderZT {
    char* data = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;

    void AddFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AddVarArgs(const char* format, va_list args);
};
