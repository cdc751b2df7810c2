// What every compiled function of the calculator is made of: its frame, its
// variable access by bound slot, its calls of built-ins by bound index and
// the guard that closes a text file it opened on every way out.
#pragma once

#include <initializer_list>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Variable/Variable_Main.h"
#include "project/Project_Tables.h"

namespace project {

// The prologue and epilogue: self owns the arrays made meanwhile and the call
// stack names the function at its current line; both are put back on every
// way out, a script exception included.
class Frame {
public:
    Frame(CInstance* self, const char* name) : m_trace(name, 0) { g_CurrentArrayOwner = self; }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void Line(int line) { m_trace.line = line; }

private:
    SZTArrayOwner m_owner;
    SZTStackTrace m_trace;
};

// The global object runs the initialisers as self, so self is not always an instance.
inline ZTObjectBase* Holder(CInstance* self) { return reinterpret_cast<ZTObjectBase*>(self); }

// A variable of a holder, created without a value when missing.
inline ZTRValue& Var(ZTObjectBase* holder, const ZTVAR& var)
{
    return static_cast<ZTRValue&>(holder->GetZTVarRef(var.id));
}
inline ZTRValue& Var(CInstance* self, const ZTVAR& var) { return Var(Holder(self), var); }
inline ZTRValue& Global(const ZTVAR& var) { return Var(g_pGlobal, var); }

// Stores a run-time value with its holder on the collector's context stack;
// constants need no holder and go through Set.
void Store(ZTObjectBase* holder, const ZTVAR& var, const ZTRValue& value);
inline void Store(CInstance* self, const ZTVAR& var, const ZTRValue& value) { Store(Holder(self), var, value); }
inline void StoreGlobal(const ZTVAR& var, const ZTRValue& value) { Store(g_pGlobal, var, value); }
void Set(ZTObjectBase* holder, const ZTVAR& var, double value);
inline void Set(CInstance* self, const ZTVAR& var, double value) { Set(Holder(self), var, value); }
inline void SetGlobal(const ZTVAR& var, double value) { Set(g_pGlobal, var, value); }

// array[index] op= value through the variable that holds the array, in place.
void AddToElement(ZTRValue& array, int index, const ZTRValue& value);
void SubtractFromElement(ZTRValue& array, int index, const ZTRValue& value);
void SetElement(ZTRValue& array, int index, const ZTRValue& value);
// array[a][b] = value, making either level when missing.
void SetElement2(ZTRValue& array, int a, int b, const ZTRValue& value);
// array[index], or undefined after the out-of-range report.
ZTRValue Element(const ZTRValue& array, int index);

// A built-in variable of self (an element of an array-like one).
ZTRValue BuiltIn(CInstance* self, const ZTVAR& var, int index = ARRAY_INDEX_NO_INDEX);
void SetBuiltIn(CInstance* self, const ZTVAR& var, int index, const ZTRValue& value);

// Calls a built-in by its bound index; the values are the arguments.
ZTRValue Builtin(CInstance* self, CInstance* other, const ZTVAR& func, std::initializer_list<ZTRValue> args = {});

// file_text_readln(file) as a statement, count times over: the lines are
// read past, and the texts nobody uses are never made.
void SkipLine(ZTRValue& file, int64_t count = 1);

// Argument n of a call, undefined when it was not passed.
ZTRValue Argument(int argc, ZTRValue** args, int n);

// A constant text.
inline ZTRValue Text(const char* text) { return ZTRValue(text, false); }
inline ZTRValue Undefined()
{
    ZTRValue value;
    value.kind = VALUE_UNDEFINED;
    return value;
}
void MakeUndefined(ZTRValue& value);
// Whether a variable was ever given a value.
inline bool HasValue(const ZTRValue& value) { return value.kind != VALUE_UNSET && value.kind != VALUE_UNDEFINED; }

// The live dose entry whose id a list cell holds, or none.
CInstance* LiveEntry(const ZTRValue& cell);
// An entry marked as written takes its row of the entry list now rather than
// in its next step, so that a save made before that step holds it.
void ListEntry(CInstance* entry);

// A profile's colour index: 1 to 11, compared as scripts compare.
bool IsProfileColour(const ZTRValue& colour);
// The profile reader tells each fault of "list.txt" (a missing profile, a
// colour outside the table) once per profile until this is called.
void ForgetProfileFaults();
// Whether the profile reader's last call found the block of the profile it
// was asked for: false for a number that names no profile (below 1, not
// whole, past the file's last block) and without the file.
bool LastProfileFound();

// file_text_open_read of a data file of the save area ("list.txt",
// "Constants.txt"); where it is missing because this start could not write
// it, a text file reading its defaults. Undefined when neither is there.
ZTRValue OpenDataFile(CInstance* self, CInstance* other, const char* name);
// Gives up the default texts kept; each start keeps those it needs anew.
void ForgetDefaultTexts();

// The profile's hourly intensities T0 to T23, by hour.
extern const ZTVAR* const kHourVars[24];

// Closes the text file of a handle when the function is left without its own
// close, so that no path keeps one of the file layer's slots.
class TextFileGuard {
public:
    TextFileGuard(CInstance* self, CInstance* other, const ZTRValue& handle) : m_self(self), m_other(other), m_handle(handle) {}
    ~TextFileGuard();
    TextFileGuard(const TextFileGuard&) = delete;
    TextFileGuard& operator=(const TextFileGuard&) = delete;

    // The function closed the file itself, or hands it on to its caller.
    void Closed() { m_handle = Undefined(); }

private:
    CInstance* m_self;
    CInstance* m_other;
    ZTRValue m_handle;
};

}  // namespace project
