// Code entries and their execution.
#include "Files/Code/Code_Entry.h"

#include <cstring>
#include <map>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"

// Holds the code entries of a loaded game and runs them. A CCode is built from a compiled function
// record, or from a bytecode record that Code_ReadRecord takes out of the game image with
// bounds-checked reads, and links itself into a global list that its destructor leaves again.
// Code_CreateEntry also keeps entries in a numbered array, and Code_Execute runs an entry as a
// native script, a native event or bytecode in the VM. Code_CheckAllBytecode works on the image
// records alone, so it needs no entries to exist.
CCode* g_pFirstCode = nullptr;
int32_t g_TotalCodeBlocks = 0;
CCode** g_ppCodeEntries = nullptr;
// Allocated slots of g_ppCodeEntries; g_nCodeCurrEntry counts those filled. Slots from
// g_nCodeCurrEntry up hold no valid pointer and must not be read.
int32_t g_nCodeEntries = 0;
int32_t g_nCodeCurrEntry = 0;

// Code_Execute hands these globals to the VM as the arguments of the bytecode it runs; native
// functions started there don't get them.
RValue* Argument = nullptr;
int32_t g_ArgumentCount = 0;
bool Argument_Relative = false;


// ---------------------------------------------------------------------------
// ZTImageReader

bool ZTImageReader::U16(size_t offset, uint16_t& out) const
{
    // On failure out keeps its old value. Bytes are joined low byte first, so 0x34 0x12 reads as
    // 0x1234 whatever the host's byte order.
    if (!Contains(offset, 2)) return false;
    out = static_cast<uint16_t>(m_image[offset] | (m_image[offset + 1] << 8));
    return true;
}

bool ZTImageReader::U32(size_t offset, uint32_t& out) const
{
    if (!Contains(offset, 4)) return false;
    out = static_cast<uint32_t>(m_image[offset]) | (static_cast<uint32_t>(m_image[offset + 1]) << 8) |
          (static_cast<uint32_t>(m_image[offset + 2]) << 16) | (static_cast<uint32_t>(m_image[offset + 3]) << 24);
    return true;
}

const char* ZTImageReader::Text(size_t offset) const
{
    if (offset >= m_size) return nullptr;
    // A string counts only if its terminator lies inside the image, so callers can read the result
    // as a C string without running past the end. The pointer refers into the image and lives as
    // long as it does.
    const void* end = std::memchr(m_image + offset, 0, m_size - offset);
    return end != nullptr ? reinterpret_cast<const char*>(m_image + offset) : nullptr;
}

// ---------------------------------------------------------------------------
// CCode

namespace {

const char kEmptyText[] = "";

bool StartsWith(const char* text, const char* prefix)
{
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The debug pairs of code index as a buffer over the debug data, or null.
VMBuffer* DebugBuffer(int index)
{
    // The first word counts the 32-bit words that follow it: a count of 6 gives a buffer of 24
    // bytes starting at block + 1. The buffer object is new, but its data still belongs to the
    // debug data, which is why ~CCode clears m_pCode before deleting it.
    const uint32_t* block = GetDebugInfo(index);
    if (block == nullptr) return nullptr;
    auto* buffer = new VMBuffer();
    buffer->m_pCode = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(block + 1));
    buffer->m_size = static_cast<int32_t>(block[0] * 4);
    return buffer;
}

}  // namespace

// The top bit of index is no part of the number, so it is masked off m_index. An index with no
// matching record still gives a linked entry, with neither m_pFunc nor m_pVM, and executing that
// does nothing.
CCode::CCode(int index, bool isExpression)
    : m_pNext(nullptr),
      m_kind(0),
      m_text(kEmptyText),
      m_pVM(nullptr),
      m_pVMDebugInfo(nullptr),
      m_pDebugText(nullptr),
      m_pName(nullptr),
      m_index(index & 0x7FFFFFFF),
      m_pFunc(nullptr),
      m_offList(false),
      m_entry(0),
      m_localsCount(0),
      m_argsCount(0),
      m_flags(static_cast<uint32_t>(index) & CODE_FLAG_HAS_STATICS),
      m_pStatic(nullptr),
      m_codeInImage(false)
{
    if (g_fZTC) {
        m_pFunc = Code_CompiledRecord(m_index);
        if (m_pFunc != nullptr) {
            m_pName = m_pFunc->pName;
            // For compiled entries m_entry is a yes/no mark: 1 means the function has the script
            // signature, 0 the event signature, and Code_Execute picks the call by it. For
            // bytecode entries the same field holds a start offset.
            m_entry = (StartsWith(m_pName, "hvl_Script") || StartsWith(m_pName, "hvl_GlobalScript")) ? 1 : 0;
        }
    } else if (g_ppZTCode != nullptr && m_index < g_nZTCode) {
        SCodeRecord record;
        if (Code_ReadRecord(m_index, record)) {
            m_pName = record.name;
            if (g_ppDebugScript != nullptr && m_index < g_DebugScriptCount && g_ppDebugScript[m_index] != nullptr)
                m_text = g_ppDebugScript[m_index];
            m_pVM = new VMBuffer();
            // Points straight into the game image, so the image must outlive the entry;
            // m_codeInImage records this for the destructor.
            m_pVM->m_pCode = const_cast<unsigned char*>(record.code);
            m_codeInImage = true;
            m_pVM->m_size = static_cast<int32_t>(record.length);
            m_pVM->m_numLocals = record.locals;
            m_pVM->m_argsAndFlags = record.argWord;
            if (g_subFunctionsOption) {
                m_localsCount = record.locals;
                m_entry = static_cast<int32_t>(record.start);
                m_argsCount = record.argWord & 0x1FFF;
            }
            // The argument word packs the argument count in its low 13 bits and flags in the top
            // 3. 0x6002 gives 2 arguments and flags 3, which are added to the flag taken from
            // index.
            m_flags |= static_cast<uint32_t>(record.argWord >> 13);
            m_pVMDebugInfo = DebugBuffer(m_index);
        }
    }
    m_pDebugText = m_text;
    m_kind = 1 + (isExpression ? 1 : 0);
    // A new entry may stand where calls checked one that is gone.
    VM_CodeChanged();
    // New entries go to the front, so the list runs from newest to oldest.
    m_pNext = g_pFirstCode;
    g_pFirstCode = this;
    ++g_TotalCodeBlocks;
}

CCode::~CCode()
{
    VM_CodeChanged();
    if (!m_offList) {
        // Walks the links rather than the entries, so removing the head needs no case of its own.
        for (CCode** link = &g_pFirstCode; *link != nullptr; link = &(*link)->m_pNext) {
            if (*link == this) {
                *link = m_pNext;
                --g_TotalCodeBlocks;
                break;
            }
        }
    }
    if (m_pVM != nullptr) {
        // Breakpoints in bytecode that goes with this entry go with it.
        if (!m_codeInImage) VM::ForgetBreakpointsIn(m_pVM->m_pCode, m_pVM->m_size);
        m_pVM->freeBuffer();
        if (m_codeInImage) m_pVM->m_pCode = nullptr;
        delete m_pVM;
    }
    if (m_pVMDebugInfo != nullptr) {
        // The pairs belong to the debug data.
        m_pVMDebugInfo->m_pCode = nullptr;
        delete m_pVMDebugInfo;
    }
}

ZTObjectBase* Code_CreateStatic()
{
    ZTObjectBase* object = JS_NewPrototypeObject("[[Method]]", F_HVL_Object_prototype_toString);
    AddGlobalObject(object);
    return object;
}

ZTObjectBase* CCode::GetStatic()
{
    // Made on first request and kept, so later calls return the same object.
    if (m_pStatic == nullptr) m_pStatic = Code_CreateStatic();
    return m_pStatic;
}

ZTHVLFuncs* Code_CompiledRecord(int index)
{
    const SLLVMVars* vars = g_pLLVMVars;
    // Null covers a missing table as well as an index outside it. Otherwise the result points into
    // the shared table and is not the caller's to free.
    if (vars == nullptr || vars->pCompiledFunctions == nullptr || index < 0 || index >= vars->nFunctions)
        return nullptr;
    return &vars->pCompiledFunctions[index];
}

// ---------------------------------------------------------------------------
// Code records

bool Code_ReadRecord(int index, SCodeRecord& out)
{
    // Fields are filled as the checks pass, so after a false return out may be partly set and must
    // not be used.
    out = SCodeRecord{};
    if (g_ppZTCode == nullptr || index < 0 || index >= g_nZTCode) return false;
    const ZTImageReader image(g_pWADBaseAddress, g_GameFileSize > 0 ? static_cast<size_t>(g_GameFileSize) : 0);
    const size_t record = g_ppZTCode[index];
    uint32_t nameOffset = 0;
    uint32_t length = 0;
    if (!image.U32(record, nameOffset) || !image.U32(record + 4, length)) {
        rel_csol->Output("Code entry %d lies outside the game data\n", index);
        return false;
    }
    out.name = image.Text(nameOffset);
    // The short record is name offset, length, then bytecode at +8. With g_subFunctionsOption, +8
    // holds the locals, +10 the argument word, +12 the relative bytecode offset and +16 the start
    // inside the bytecode.
    size_t codeStart = record + 8;
    if (g_subFunctionsOption) {
        uint32_t relative = 0;
        if (!image.U16(record + 8, out.locals) || !image.U16(record + 10, out.argWord) ||
            !image.U32(record + 12, relative) || !image.U32(record + 16, out.start)) {
            rel_csol->Output("Code entry %d lies outside the game data\n", index);
            return false;
        }
        // The bytecode offset is signed and counted from its own field.
        const int64_t start = static_cast<int64_t>(record + 12) + static_cast<int32_t>(relative);
        // A record at 1000 with a relative offset of -212 has its bytecode at 1012 - 212 = 800.
        // The 64-bit sum keeps a result below zero negative, so it is caught here before the cast
        // to size_t.
        if (start < 0 || out.start > length) {
            rel_csol->Output("Code entry %d has a bad code offset\n", index);
            return false;
        }
        codeStart = static_cast<size_t>(start);
    }
    // The INT32_MAX limit matters because VMBuffer sizes and the checker take the length as
    // int32_t.
    if (!image.Contains(codeStart, length) || length > INT32_MAX) {
        rel_csol->Output("Code entry %d: its bytecode lies outside the game data\n", index);
        return false;
    }
    out.code = image.At(codeStart);
    out.length = length;
    return true;
}

bool Code_CheckAllBytecode()
{
    // Entries that share one stretch of bytecode are checked together, with
    // every function start among them.
    struct Block {
        uint32_t length = 0;
        int first = -1;
        std::vector<int32_t> starts;
    };
    // Keyed by the bytecode's address in the image, so records with the same address fall into one
    // block.
    std::map<const uint8_t*, Block> blocks;
    for (int i = 0; i < g_nZTCode; ++i) {
        SCodeRecord record;
        if (!Code_ReadRecord(i, record)) {
            rel_csol->Output("Error on load\nCode entry %d cannot be read\n", i);
            return false;
        }
        Block& block = blocks[record.code];
        // A first of -1 marks a block the map has just created; its first record sets the length
        // the others must match.
        if (block.first < 0) {
            block.first = i;
            block.length = record.length;
        }
        if (record.length != block.length) {
            rel_csol->Output("Error on load\nCode entry %s shares bytecode of another length\n",
                             record.name != nullptr ? record.name : "");
            return false;
        }
        block.starts.push_back(static_cast<int32_t>(record.start));
    }
    char reason[256];
    for (const auto& [code, block] : blocks) {
        if (VM_CheckBytecode(code, static_cast<int32_t>(block.length), block.starts.data(),
                             static_cast<int>(block.starts.size()), reason, sizeof reason))
            continue;
        // Read again only for the name in the message; this record was already read successfully
        // in the first pass.
        SCodeRecord record;
        Code_ReadRecord(block.first, record);
        rel_csol->Output("Error on load\nThe bytecode of %s is malformed: %s\n",
                         record.name != nullptr ? record.name : "<unnamed>", reason);
        return false;
    }
    return true;
}

void Code_CollectFunctionStarts(const unsigned char* code, std::vector<int32_t>& starts)
{
    // Matches by address, not content, and appends without clearing starts. The m_pVM test also
    // keeps out compiled entries, whose m_entry is no offset.
    for (const CCode* entry = g_pFirstCode; entry != nullptr; entry = entry->m_pNext)
        if (entry->m_pVM != nullptr && entry->m_pVM->m_pCode == code) starts.push_back(entry->m_entry);
}

// ---------------------------------------------------------------------------
// The numbered entries

int Code_CreateEntry(int index, bool isExpression)
{
    if (g_nCodeCurrEntry >= g_nCodeEntries) {
        // The first allocation has a slot for each code record; after that the array grows by
        // half, so 10 slots become (30 + 1) / 2 = 15.
        int64_t capacity = g_nCodeEntries == 0 ? g_nZTCode : (static_cast<int64_t>(g_nCodeEntries) * 3 + 1) / 2;
        // A game without code records, or a one-slot array, must still grow.
        if (capacity <= g_nCodeEntries) capacity = static_cast<int64_t>(g_nCodeEntries) + 1;
        auto* grown = static_cast<CCode**>(MemoryManager::ReAlloc(
            g_ppCodeEntries, sizeof(CCode*) * static_cast<size_t>(capacity), __FILE__, __LINE__));
        // The globals are untouched until the allocation has succeeded, so a failure adds no entry
        // and leaves the count as it was.
        if (grown == nullptr) return -1;
        g_ppCodeEntries = grown;
        g_nCodeEntries = static_cast<int32_t>(capacity);
    }
    // An index of -1, or a game in neither mode, still uses up a slot with a null entry, so the
    // numbers handed out stay consecutive. Code_GetEntry then returns null for a valid number,
    // which Code_Execute accepts.
    CCode* entry = nullptr;
    if ((g_fCompiledToVM || g_fZTC) && index != -1) entry = new CCode(index, isExpression);
    g_ppCodeEntries[g_nCodeCurrEntry] = entry;
    return g_nCodeCurrEntry++;
}

CCode* Code_GetEntry(int n)
{
    if (n < 0 || n >= g_nCodeCurrEntry) return nullptr;
    return g_ppCodeEntries[n];
}

void Code_FreeEntries()
{
    // Runs to the filled count, not the capacity, since slots beyond it were never set. Null slots
    // are harmless to delete, and each entry takes itself off the global list.
    for (int32_t i = 0; i < g_nCodeCurrEntry; ++i) delete g_ppCodeEntries[i];
    MemoryManager::Free(g_ppCodeEntries);
    g_ppCodeEntries = nullptr;
    g_nCodeEntries = 0;
    g_nCodeCurrEntry = 0;
}

// ---------------------------------------------------------------------------
// Execution

bool Code_Execute(CInstance* self, CInstance* other, CCode* entry, RValue* result, int /*n*/)
{
    // Cleared even when there is no entry to run. Every path returns true, so the return value
    // says nothing about errors in the code that ran.
    Code_Error_Occured = false;
    if (entry == nullptr) return true;
    VMProfiledCode profiled(entry->m_index);
    if (entry->m_pFunc != nullptr) {
        if (entry->m_entry == 1) {
            PFUNC_ZTScript script = entry->m_pFunc->pFunc;
            // A script entry writes a result; a caller without one gets a scratch value.
            ZTRValue scratch;
            ZTRValue& out = result != nullptr ? *static_cast<ZTRValue*>(result) : scratch;
            if (script != nullptr) script(self, other, out, 0, nullptr);
        } else {
            // Events have no result parameter, so the caller's result stays as it was.
            if (PFUNC_ZTEvent event = ZTEventFunction(*entry->m_pFunc)) event(self, other);
        }
    } else if (entry->m_pVM != nullptr && entry->m_pVM->m_size > 0) {
        VM::Exec(entry, reinterpret_cast<ZTObjectBase*>(self), reinterpret_cast<ZTObjectBase*>(other), result, nullptr,
                 g_ArgumentCount, Argument);
    }
    return true;
}

bool Code_Execute_Special(CInstance* self, CInstance* other, CCode* entry, RValue* result, int n)
{
    return Code_Execute(self, other, entry, result, n);
}

bool Code_Main_GET_Argument_Relative() { return Argument_Relative; }
// Only exactly 1 turns it on; 2 or -1 gives false.
void Code_Main_SET_Argument_Relative(int value) { Argument_Relative = value == 1; }

void F_HVL_Method_toString(RValue& result, CInstance* self, CInstance* /*other*/, int /*argc*/, RValue* /*args*/)
{
    // self is the method object, passed as compiled code passes any object.
    auto* object = reinterpret_cast<ZTObjectBase*>(self);
    const char* name = nullptr;
    // The kind is checked before the downcast, since self may be an instance or struct. Such a
    // self, a null one and an unnamed method all give plain "function"; a method named foo gives
    // "function foo".
    if (object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF) name = static_cast<CScriptRef*>(object)->m_name;
    if (name == nullptr || name[0] == '\0') {
        ZTCreateString(&result, "function");
        return;
    }
    char* text = ZTHVL_AddString("function ", name);
    ZTCreateString(&result, text);
    ZTFree(text);
}

void FINALIZE_Code_Main() {}
