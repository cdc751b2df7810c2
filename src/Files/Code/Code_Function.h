// The built-in function registry, the function id space and the constants unit.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

// The one calling convention of every built-in: the result is written through
// the first parameter; args holds argc contiguous values.
typedef void (*TRoutine)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// One registered built-in. The name is a private copy of the whole registered
// text, so names of 64 characters and more are kept intact.
struct RFunction {
    char* f_name;
    TRoutine f_routine;
    int32_t f_argnumb;  // -1: any number of arguments
    int32_t f_spare;    // -1 from registration on
};

extern RFunction* the_functions;
extern int32_t the_numb;

// Function ids: one space for the whole runner.
constexpr int32_t FUNCTION_ID_SCRIPT_BASE = 100000;     // 100000 + script index
constexpr int32_t FUNCTION_ID_EXTENSION_BASE = 500000;  // 500000 + extension function id
// Function_GetArguments of an id that names no built-in.
constexpr int32_t FUNCTION_ARGUMENTS_NONE = -100;

// Appends a built-in; its id is its registration order. The flag has no effect.
void Function_Add(const char* name, TRoutine routine, int argc, bool flag);
// One row of an area's registration table.
struct FunctionRow {
    const char* name;
    TRoutine routine;
    int argc;  // -1: any number of arguments
};
// Function_Add of every row, in order.
void Function_AddRows(const FunctionRow* rows, int count);

// Gives the first built-in of that exact name a new handler; unknown names change nothing.
void Function_Replace(const char* name, TRoutine routine);
int32_t Function_GetArguments(int id);

// Sets *id to -1, then to the id of the script, else the extension function,
// else the built-in of that exact name. False (and -1) when none has it.
bool Code_Function_Find(const char* name, int* id);

// True when id names a registered built-in, i.e. it is safe to index
// the_functions with it. Every id from a name lookup must pass this (or be a
// script or extension id) before it is called: an unresolved name gives -1.
inline bool Code_Function_IsBuiltin(int id) { return id >= 0 && id < the_numb; }

// For a built-in id hands out its name, handler and argument count and gives
// true; for any other id leaves the outputs untouched and gives false.
bool Code_Function_GET_the_function(int id, const char** name, TRoutine* routine, int* argc);

// The record of a built-in id, or null when the id names none.
inline RFunction* Code_Function_GetRecord(int id)
{
    return Code_Function_IsBuiltin(id) ? &the_functions[id] : nullptr;
}

void FINALIZE_Code_Function();

// --- constants
// Sets *value to the real -1, then to the index of the asset of that name.
bool Code_Constant_Find(const char* name, RValue* value);
bool Code_Constant_Prepare();
void INITIALIZE_Code_Constant();
void FINALIZE_Code_Constant();
// Replaces *dest (freeing it) by a copy of text without leading and trailing
// blanks (bytes below 33 read as signed, so 128-255 count as blanks too).
void Trim(char** dest, const char* text);
// A letter or underscore, then letters, digits and underscores only.
bool CheckConstName(const char* text);
