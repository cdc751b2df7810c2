// Native libraries loaded at run time, the numbered table of functions
// resolved in them, and calls of those functions with script values turned
// into doubles and texts. Libraries load only from the application bundle or
// the executable's folder, named by a plain file name.
#pragma once

#include <cstdint>

#include "Files/Platform/cArray.h"

struct RValue;
class CInstance;

constexpr int DLL_MAX_ARGUMENTS = 16;
// Functions with more arguments than this take doubles only.
constexpr int DLL_MAX_MIXED_ARGUMENTS = 4;

enum eDLLCallKind : int32_t {
    DLL_CALL_PLAIN = 0,
    DLL_CALL_STD = 1,     // the extension data's other convention, called the same way here
    DLL_CALL_NATIVE = 2,  // name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
};

// One resolved function. The library is null once freed.
struct DLL_RFunction {
    DLL_RFunction() = default;
    ~DLL_RFunction();
    DLL_RFunction(const DLL_RFunction&) = delete;
    DLL_RFunction& operator=(const DLL_RFunction&) = delete;

    char* m_pPath = nullptr;
    void* m_pLibrary = nullptr;
    char* m_pName = nullptr;
    void* m_pFunction = nullptr;
    int32_t m_callKind = DLL_CALL_PLAIN;
    int32_t m_argCount = 0;
    int32_t m_argTypes[DLL_MAX_ARGUMENTS] = {};  // non-zero: passed as text
    int32_t m_resultType = 0;                      // non-zero: returns a text
};

// Records by number; records are never removed, so numbers stay valid.
extern cOwningArrayDelete<DLL_RFunction*> function_loaded;
extern int32_t function_number;

// The library handle for a file name, or null; the path tried is written to
// path (at most size bytes, terminated). A name that is not a plain file name
// is refused.
void* TryLoadModule(const char* file, char* path, int size);
// Resolves a function and returns its number, or -1. argTypes holds argc
// flags (non-zero: text); more than 4 arguments must all be doubles.
int DLL_Define(const char* file, const char* name, int convention, int argc, const int32_t* argTypes,
               bool resultIsText);
// The record of number n, or null.
DLL_RFunction* DLL_GetFunc(int n);
// Calls function n; the result is the real 0 whenever nothing is called.
void DLL_Call(CInstance* self, CInstance* other, int n, int argc, RValue* args, RValue& result);
// The marshalled calls: 0 to 4 arguments of mixed types, 5 to 16 doubles.
void Call_Normal(int n, const double* reals, char* const* texts, RValue& result);
void Call_Normal_std(int n, const double* reals, char* const* texts, RValue& result);
void Call_Real(int n, const double* reals, RValue& result);
void Call_Real_std(int n, const double* reals, RValue& result);
// Closes the library loaded from path (or the library a file name resolves
// to); its records stay, their calls give the real 0. Returns the table count.
int DLL_Free(const char* path);
void DLL_Free_All();
void FINALIZATION_Support_DLL();
// Loads the library and calls one function of it with the argument text; 0,
// or -1 when the library or the function is not found.
int DLL_CallInitFunction(const char* file, const char* name, const char* argument);
// The same for the first of the "|"-separated names whose file is in the
// bundle or beside the program; names that are not plain file names never qualify.
int DLL_CallInitFunctionMulti(const char* list, const char* name, const char* argument);
