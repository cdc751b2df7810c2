// Code entries: the runnable unit behind every script, object event, timeline
// moment, room creation code and global-script initialiser; the list of live
// entries, the numbered entry array and the one execution entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Code/RValue.h"

class CInstance;
class ZTObjectBase;
class VMBuffer;
struct ZTHVLFuncs;

// Reads little-endian words and zero-terminated texts out of a byte image
// that came from outside. Every read is checked against the image's size; a
// failed read answers false (or null) and never touches a byte outside it.
class ZTImageReader {
public:
    ZTImageReader(const uint8_t* image, size_t size) : m_image(image), m_size(image != nullptr ? size : 0) {}

    bool Contains(size_t offset, size_t length) const { return offset <= m_size && length <= m_size - offset; }
    bool U16(size_t offset, uint16_t& out) const;
    bool U32(size_t offset, uint32_t& out) const;
    // The text at offset, or null when no terminator lies inside the image.
    const char* Text(size_t offset) const;
    const uint8_t* At(size_t offset) const { return offset <= m_size ? m_image + offset : nullptr; }
    const uint8_t* Image() const { return m_image; }
    size_t Size() const { return m_size; }

private:
    const uint8_t* m_image;
    size_t m_size;
};

// Entry flag values the interpreter reads.
constexpr uint32_t CODE_FLAG_HAS_STATICS = 0x80000000u;  // self's prototype becomes the static object
constexpr uint32_t CODE_FLAG_KEEP_LOCALS = 2;              // a method call's locals object stays alive
constexpr uint32_t CODE_FLAG_NO_LOCALS = 4;                // no locals object is made

class CCode {
public:
    CCode(int index, bool isExpression);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    const char* GetText() const { return m_text; }
    // The entry's static struct, made on the first call.
    ZTObjectBase* GetStatic();

    CCode* m_pNext;
    int32_t m_kind;  // 1 code block, 2 expression
    const char* m_text;
    VMBuffer* m_pVM;           // the bytecode; owned
    VMBuffer* m_pVMDebugInfo;  // the debug pairs, over the debug data; owned
    const char* m_pDebugText;
    const char* m_pName;
    int32_t m_index;
    ZTHVLFuncs* m_pFunc;  // compiled function record, null in bytecode games
    bool m_offList;
    // Compiled: 1 when the function is a script ("hvl_Script..."/"hvl_GlobalScript..."),
    // else 0. Bytecode: the offset of the function's start inside its code.
    int32_t m_entry;
    int32_t m_localsCount;
    int32_t m_argsCount;  // 13 bits
    uint32_t m_flags;
    ZTObjectBase* m_pStatic;
    bool m_codeInImage;  // m_pVM's bytecode belongs to the game data, which may be gone first
};

// Head of the list of live entries that are not off-list, and their number.
extern CCode* g_pFirstCode;
extern int32_t g_TotalCodeBlocks;
// Numbered entries (room creation code); null slots are allowed.
extern CCode** g_ppCodeEntries;
extern int32_t g_nCodeEntries;    // capacity
extern int32_t g_nCodeCurrEntry;  // in use

// Arguments of the code running now and their count.
extern RValue* Argument;
extern int32_t g_ArgumentCount;
extern bool Argument_Relative;

// Game data services the entries are built from. The loader sets them; a
// compiled project without a data file sets g_fZTC and the compiled tables only.
extern bool g_fZTC;            // the game runs compiled native code
extern bool g_fCompiledToVM;   // the game data holds bytecode
extern int32_t g_nZTCode;      // number of code records (compiled: of compiled functions)
extern uint32_t* g_ppZTCode;   // code record offsets into the game data image, g_nZTCode of them

// Saves Argument and g_ArgumentCount and puts them back on every way out,
// a script exception passing through included.
class ZTArgumentScope {
public:
    ZTArgumentScope() : m_pArgs(Argument), m_count(g_ArgumentCount) {}
    ZTArgumentScope(RValue* args, int count) : ZTArgumentScope()
    {
        Argument = args;
        g_ArgumentCount = count;
    }
    ~ZTArgumentScope()
    {
        Argument = m_pArgs;
        g_ArgumentCount = m_count;
    }
    ZTArgumentScope(const ZTArgumentScope&) = delete;
    ZTArgumentScope& operator=(const ZTArgumentScope&) = delete;

private:
    RValue* m_pArgs;
    int32_t m_count;
};

// One code record of the game data: where its bytecode lies and what the
// record says of it.
struct SCodeRecord {
    const char* name = nullptr;
    const uint8_t* code = nullptr;  // inside the game data image
    uint32_t length = 0;
    uint16_t locals = 0;
    uint16_t argWord = 0;   // argument count (bits 0-12) and flags (bits 13-15)
    uint32_t start = 0;     // where the function starts inside the bytecode
};
// Reads code record index of the loaded game data; false (after a console
// line) when the record or its bytecode does not lie inside the image.
bool Code_ReadRecord(int index, SCodeRecord& out);
// Checks the bytecode of every code record before anything runs it; false
// (after an "Error on load" line naming the entry) for the first bad one.
bool Code_CheckAllBytecode();
// Appends the start offsets of every code entry whose bytecode is code.
void Code_CollectFunctionStarts(const unsigned char* code, std::vector<int32_t>& starts);

// Record index of the compiled project's function table, or null when no
// compiled project is handed over or the index lies outside the table.
ZTHVLFuncs* Code_CompiledRecord(int index);

// Stores a new entry for index (null for -1 or a game without code) and gives its number.
int Code_CreateEntry(int index, bool isExpression);
CCode* Code_GetEntry(int n);

// Runs the entry for self with other into result; always true. n has no effect.
bool Code_Execute(CInstance* self, CInstance* other, CCode* entry, RValue* result, int n);
bool Code_Execute_Special(CInstance* self, CInstance* other, CCode* entry, RValue* result, int n);

// A new static struct, attached to nothing.
ZTObjectBase* Code_CreateStatic();

bool Code_Main_GET_Argument_Relative();
void Code_Main_SET_Argument_Relative(int value);

// "function", then a space and the method's name when it has one.
void F_HVL_Method_toString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Deletes every numbered entry and forgets the array (game end).
void Code_FreeEntries();
void FINALIZE_Code_Main();
