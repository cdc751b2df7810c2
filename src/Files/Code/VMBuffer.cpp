// Bytecode buffers: translation into handler entry points, the shared
// translation cache, the growable writer and the checks every stretch of
// bytecode passes before it runs.
#include "Files/Code/VMBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_FastOps.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/CHashMap.h"
#include "Platform/MemoryManager.h"

// Indexed by the 4-bit first type field, so all sixteen values need an entry. Inline sizes differ
// from stack sizes: a VMT_Value operand is 4 bytes in the code but 16 on the stack, and a string
// is 4 against 8.
const int32_t g_paramSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

int ParamSizeOnStack(int type)
{
    // Covers types 0 to 6; any other type answers 0 instead of reading past the table.
    static const int kSizes[7] = {8, 4, 4, 8, 4, 16, 8};
    return type >= 0 && type < 7 ? kSizes[type] : 0;
}

namespace {

using ConvertedCache = CHashMap<unsigned char*, VMBuffer*, 3>;
ConvertedCache* s_pConverted = nullptr;
char s_conversionError[256] = "";

inline uint32_t VMBufferReadWord(const unsigned char* p)
{
    // Copied rather than read through a cast pointer, so neither alignment nor aliasing rules
    // matter.
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

ConvertedCache* Cache()
{
    if (s_pConverted == nullptr) s_pConverted = new ConvertedCache();
    return s_pConverted;
}

VMBuffer* CacheFind(unsigned char* code)
{
    // A lookup does not create the map, so releasing a buffer after VM_ForgetTranslations simply
    // finds nothing.
    if (s_pConverted == nullptr) return nullptr;
    const int at = s_pConverted->FindPositionCheckKey(code);
    return at >= 0 ? s_pConverted->m_elements[at].v : nullptr;
}

// Picks the entry point once, at translation time, so that specialised handlers need not repeat
// the tests made here.
PFUNC_VMInstruction TranslatedHandler(uint32_t word, const unsigned char* operand)
{
    switch (VM_Opcode(word)) {
    case VMO_Pop:
        // The mask drops the opcode bits and compares the rest: operand bit set, both types
        // VMT_Value (5), low half 0xFFF9, which VM_Low16 reads as -7.
        return (word & 0x40FFFFFFu) == 0x4055FFF9u ? DoPopLocalVariable : DoPop;
    case VMO_Conv:
        // Matches first type Int32 (2) and second type Value (5) with bits 8-11 clear; the
        // remaining bits do not affect the choice.
        return (word & 0x00FF0F00u) == 0x00520000u ? DoConvIntToVariable : DoConv;
    case VMO_Call: {
        // Only an Int32 call has its function id in the operand; a value call finds its function
        // on the stack.
        if (VM_Type1(word) != VMT_Int32) return DoCall;
        const int32_t id = static_cast<int32_t>(VMBufferReadWord(operand));
        // Tested ahead of the ranges because DoCall takes the script id for this one from the top
        // of the stack, whereas DoCallHVL would compute it from the operand.
        if (id == 499999) return DoCall;
        if (id >= FUNCTION_ID_SCRIPT_BASE && id < FUNCTION_ID_EXTENSION_BASE) return DoCallHVL;
        if (id >= FUNCTION_ID_SCRIPT_BASE) return DoCall;
        return DoCallLibrary;
    }
    default:
        return g_instructions[VM_Opcode(word)];
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// VMBuffer

uint32_t g_VMCodeEpoch = 1;

VMBuffer::VMBuffer()
    : m_size(0),
      m_numLocals(0),
      m_argsAndFlags(0),
      m_pCode(nullptr),
      m_pHandlers(nullptr),
      m_pIndexMap(nullptr),
      m_pFastOps(nullptr),
      m_pChecks(nullptr),
      m_pStackMap(nullptr),
      m_ownsTranslation(false)
{
}

VMBuffer::~VMBuffer()
{
    // Must come first, since freeBuffer looks up the cache by m_pCode.
    freeBuffer();
    if (m_pCode != nullptr && !MemoryInWad(m_pCode)) MemoryManager::Free(m_pCode);
}

const char* VMBuffer::ConversionError() { return s_conversionError; }

bool VMBuffer::convertBuffer()
{
    if (m_pHandlers != nullptr) return true;
    if (VMBuffer* owner = CacheFind(m_pCode)) {
        // The arrays are shared without a count, so their owner has to keep its translation for as
        // long as this buffer uses it. m_ownsTranslation stays false, and freeBuffer then only
        // drops the pointers.
        m_pHandlers = owner->m_pHandlers;
        m_pIndexMap = owner->m_pIndexMap;
        m_pFastOps = owner->m_pFastOps;
        m_pChecks = owner->m_pChecks;
        m_pStackMap = owner->m_pStackMap;
        return true;
    }
    // Every function of this code is checked with it: a run may start at any of them.
    std::vector<int32_t> roots{0};
    Code_CollectFunctionStarts(m_pCode, roots);
    int32_t count = 0;
    int64_t calls = 0;
    if (m_size > 0 && m_pCode != nullptr) {
        // This walk precedes the checks, so the bound guards each word read; an operand running
        // past the end merely stops the loop.
        for (int32_t at = 0; at <= m_size - 4; at += VM_InstructionSize(VMBufferReadWord(m_pCode + at))) {
            ++count;
            if (VM_Opcode(VMBufferReadWord(m_pCode + at)) == VMO_Call) ++calls;
        }
    }
    if (!VM_FastRecordsFit(count, calls)) {
        std::snprintf(s_conversionError, sizeof s_conversionError,
                      "the code's %d instructions are more than one translation can link", count);
        return false;
    }
    std::vector<VMCheck> checks(static_cast<size_t>(count) + 1);
    if (!VM_CheckBytecode(m_pCode, m_size, roots.data(), static_cast<int>(roots.size()), s_conversionError,
                          sizeof s_conversionError, checks.data()))
        return false;

    // Registered only once both refusals are behind, so a refused buffer leaves no cache entry and
    // stays unconverted.
    Cache()->Insert(m_pCode, this);
    m_ownsTranslation = true;
    m_pChecks = static_cast<VMCheck*>(
        MemoryManager::Alloc(sizeof(VMCheck) * checks.size(), __FILE__, __LINE__, false));
    std::memcpy(static_cast<void*>(m_pChecks), checks.data(), sizeof(VMCheck) * checks.size());
    m_pStackMap = VM_NewStackMap(m_pCode, m_size, std::move(roots));
    m_pHandlers = static_cast<PFUNC_VMInstruction*>(MemoryManager::Alloc(
        sizeof(PFUNC_VMInstruction) * static_cast<size_t>(m_size > 0 ? count + 1 : 1), __FILE__, __LINE__, true));
    const size_t words = static_cast<size_t>(m_size > 0 ? m_size / 4 : 0) + 1;
    m_pIndexMap = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * words, __FILE__, __LINE__, false));
    // Filling with 0xFF makes every entry -1, and the loop below overwrites only instruction
    // starts. With an 8-byte operand on the first instruction, words 0 to 3 map to 0, -1, -1, 1.
    std::memset(m_pIndexMap, 0xFF, sizeof(int32_t) * words);

    int32_t index = 0;
    for (int32_t at = 0; at < m_size; ++index) {
        const uint32_t word = VMBufferReadWord(m_pCode + at);
        m_pIndexMap[at / 4] = index;
        m_pHandlers[index] = TranslatedHandler(word, m_pCode + at + 4);
        at += VM_InstructionSize(word);
    }
    // The entry past the last word names the end: branches there and returns
    // that finish a function continue from it.
    if (m_size > 0) m_pIndexMap[m_size / 4] = count;
    // One record per instruction, one for the end and one more per call: five instructions, two of
    // them calls, take eight.
    m_pFastOps = static_cast<VMFastOp*>(MemoryManager::Alloc(
        sizeof(VMFastOp) * static_cast<size_t>(m_size > 0 ? count + 1 + calls : 1), __FILE__, __LINE__, true));
    VM_TranslateFast(m_pCode, m_size > 0 ? m_size : 0, m_pIndexMap, m_pFastOps, m_size > 0 ? count : 0,
                     m_size > 0 ? static_cast<int32_t>(calls) : 0, m_pChecks);
    return true;
}

bool VMBuffer::stackEntriesAt(int32_t offset, bool aboveNewestTry, std::vector<VMStackEntry>& entries) const
{
    return VM_StackMapEntriesAt(m_pStackMap, offset, aboveNewestTry, entries);
}

int32_t VMBuffer::stackBytesKeptAt(int32_t offset) const { return VM_StackMapBytesKeptAt(m_pStackMap, offset); }

void VMBuffer::freeBuffer()
{
    if (m_pHandlers == nullptr) return;
    // Raises the epoch so that call records check their callee again instead of relying on this
    // translation.
    VM_CodeChanged();
    // The entry may belong to another buffer over the same code, which a borrower must not
    // unregister.
    if (CacheFind(m_pCode) == this) s_pConverted->DeleteCheckKey(m_pCode);
    if (m_ownsTranslation) {
        MemoryManager::Free(m_pHandlers);
        MemoryManager::Free(m_pIndexMap);
        MemoryManager::Free(m_pFastOps);
        MemoryManager::Free(m_pChecks);
        VM_DeleteStackMap(m_pStackMap);
        m_ownsTranslation = false;
    }
    m_pHandlers = nullptr;
    m_pIndexMap = nullptr;
    m_pFastOps = nullptr;
    m_pChecks = nullptr;
    m_pStackMap = nullptr;
}

int VM_ConvertedBufferCount() { return s_pConverted != nullptr ? s_pConverted->m_numUsed : 0; }

void VM_ForgetTranslations()
{
    // Owners still release their arrays through m_ownsTranslation; the next conversion creates a
    // new map.
    delete s_pConverted;
    s_pConverted = nullptr;
}

// ---------------------------------------------------------------------------
// VMWriteBuffer

VMWriteBuffer::VMWriteBuffer(int capacity) : VMBuffer()
{
    // Reserve grows by doubling, which would make no progress from a capacity of zero.
    if (capacity < 4) capacity = 4;
    m_pCode = static_cast<unsigned char*>(MemoryManager::Alloc(static_cast<size_t>(capacity), __FILE__, __LINE__, true));
    m_size = capacity;
    m_pWrite = m_pCode;
}

VMWriteBuffer::~VMWriteBuffer() = default;

// Doubles until the request fits: with 4 of 4 bytes used, asking for 8 grows to 8 and then 16.
// Growth moves the code, so pointers into it do not survive a call.
void VMWriteBuffer::Reserve(int bytes)
{
    while (m_size - Written() < bytes) {
        // Taken before m_pCode changes, because Written() is the distance between the two
        // pointers.
        const int written = Written();
        auto* grown = static_cast<unsigned char*>(
            MemoryManager::Alloc(static_cast<size_t>(m_size) * 2, __FILE__, __LINE__, true));
        std::memcpy(grown, m_pCode, static_cast<size_t>(written));
        MemoryManager::Free(m_pCode);
        m_pCode = grown;
        m_size *= 2;
        m_pWrite = m_pCode + written;
    }
}

// Each further argument must be a 32-bit integer; wider values have to be split first, as AddVal
// does.
void VMWriteBuffer::Add(int count, ...)
{
    Reserve(count * 4);
    va_list words;
    va_start(words, count);
    for (int i = 0; i < count; ++i) {
        const uint32_t word = va_arg(words, uint32_t);
        std::memcpy(m_pWrite, &word, 4);
        m_pWrite += 4;
    }
    va_end(words);
}

void VMWriteBuffer::AddVal(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // The low half goes first: 1.0 is written as 0 and then 0x3FF00000.
    Add(2, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

void VMWriteBuffer::AddVal(long long value)
{
    const auto bits = static_cast<uint64_t>(value);
    Add(2, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

void VMWriteBuffer::AddVal(float value)
{
    // The bits travel as an integer because a float passed through the variable arguments would be
    // promoted to double.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Add(1, bits);
}

void VMWriteBuffer::AddVal(int value) { Add(1, static_cast<uint32_t>(value)); }
void VMWriteBuffer::AddVal(bool value) { Add(1, value ? 1u : 0u); }
