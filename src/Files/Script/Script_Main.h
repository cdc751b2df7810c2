// Scripts: the named, callable resources of the game data, their binding to
// bytecode or to the compiled project's functions, the global-script
// initialisers, name and id queries, and performing a script with arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

class CCode;
class CInstance;
class ZTObjectBase;
class ZTImageReader;
struct ZTHVLFuncs;
struct ZTRValue;

// Ids from here up name scripts (id - base is the script index).
constexpr int32_t SCRIPT_ID_BASE = FUNCTION_ID_SCRIPT_BASE;
// Bit 31 of a script's code index marks a constructor.
constexpr uint32_t SCRIPT_CONSTRUCTOR_BIT = 0x80000000u;

class CScript {
public:
    CScript();
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // Reads the record at recordOffset of the image (name offset, code index).
    // False, with the fields cleared, when the record or its name does not lie
    // inside the image.
    bool LoadFromChunk(const ZTImageReader& image, size_t recordOffset);
    // Binds the script to its compiled function or makes its code entry.
    bool Compile();
    CCode* GetCode() const { return m_pCode; }
    void Free() { delete this; }
    void Clear();

    CCode* m_pCode;            // owned; null in compiled games
    ZTHVLFuncs* m_pFunc;       // compiled record; null in bytecode games
    ZTObjectBase* m_pStatic;   // made on first need by the method-value maker
    uint32_t m_codeIndex;      // bit 31: constructor
    char* m_pScriptText;       // private copy of the text (game data without code)
    const char* m_pName;       // inside the game data image
    int32_t m_spare;
};

// Script tables.
extern CScript** Script_Main_items;
extern char** Script_Main_names;
extern int32_t Script_Main_number;
// Global-script initialisers: their code indices (set by the loader) and entries.
extern int32_t* g_pGlobalScripts;
extern int32_t g_numGlobalScripts;
extern CCode** g_ppGlobalScripts;
// Prototype of method values, made by Script_Prepare when absent.
extern ZTObjectBase* JS_Standard_Builtin_Function_Prototype;

// Reads the script chunk at chunk (length bytes). Record and name offsets are
// relative to base, which holds baseSize bytes and must outlive the scripts.
// A chunk that does not fit reports "Error on load" with the reason and gives
// false with no scripts; a good chunk gives true.
bool Script_Load(const uint8_t* chunk, uint32_t length, const uint8_t* base, size_t baseSize);
bool Script_Prepare();
void Script_Init();
void Script_Free();
void FINALIZE_Script_Main();

// Index of the script of exactly that name (the highest of equals), or -1.
int Script_Find(const char* name);
// Id of the script named name or "hvl_Script_" + name, or -1.
int Script_Find_Id(const char* name);
CScript* Script_Find_Parent(const char* name);
CScript* Script_Data(int index);
int Script_Number();
bool Script_Exists(int id);
const char* Script_Name(int index);
const char* Script_Id_Name(int id);
CScript* Script_FindCompileIndex(int codeIndex);
CScript* Script_FindCallZTC(void* function);
// The static struct every method of the script shares: the script's own, else
// its code entry's, else a new one named after the script; kept in both.
ZTObjectBase* Script_SharedStatic(CScript* script);

// Argument block of Script_Perform: count values at arr.
struct DynamicArrayOfRValue {
    int32_t length;
    RValue* arr;
};

// Runs script id (or index) for self with other. False when no such script.
bool Script_Perform(int id, CInstance* self, CInstance* other, int argc, RValue& result,
                    DynamicArrayOfRValue* arguments);
