// The extension packages of the game data, their functions by extension id
// (500000 + id from scripts), the native binding of those functions, their
// initialisation and finalisation, and the package options.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CExtensionPackage;
class CExtensionFunction;
class CInstance;

// Packages whose folder has this name are the runner's own: never bound natively.
constexpr const char* EXTENSION_RUNNER_FOLDER = "ZantorGames";

// The package table; places may be null.
extern int32_t Extension_Main_number;
extern CExtensionPackage** Extension_Main_items;

// The id tables, maxfunction + 1 entries each once bound.
extern int32_t maxfunction;
extern int32_t* calllist;                   // native function number, negative when unbound
extern int32_t* callkind;                   // 0 a native call, -1 none
extern CExtensionFunction** callextfuncs;  // the function of each id
extern void** callcode;                     // sized with the others, not filled

// Reads the extension chunk into the package table (dropping any earlier one).
// Every offset and count is checked against the chunk; a chunk that does not
// fit writes "Error on load" with the reason and gives false with no packages.
bool Extension_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// Sizes the id tables and binds every native function and library.
void Extension_PrePrepare();
// Run the files' initialisation or finalisation functions; false after a reported failure.
bool Extension_Initialize();
bool Extension_Finalize();
// Shut-down: the packages and the id tables go.
void FINALIZE_Extension_Main();

// Calls extension function n natively; false (and no call) when n is out of
// range or not natively bound.
bool Extension_Call_DLL_Function(CInstance* self, CInstance* other, int n, int argc, RValue* args, RValue& result);
bool Ext_Call(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue& result);

// Queries by name and id.
int Extension_Function_GetId(const char* name);
int Extension_Function_GetArguments(int id);
const char* Extension_Function_GetName(int id);
int Extension_Function_GetKind(int n);
void* Extension_Function_GetCode(int n);
int Extension_FindName(const char* name);

// Package options: a bad package index gives -1 for the count and undefined
// values otherwise.
int Extension_Option_GetCount(int package);
void Extension_Option_GetValue(int package, const char* name, RValue& value);
void Extension_Option_GetOptions(int package, RValue& value);
void Extension_Option_GetNames(int package, RValue& value);
