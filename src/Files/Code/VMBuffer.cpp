// Bytecode buffers: translation into handler entry points, the shared
// translation cache, the growable writer and the checks every stretch of
// bytecode passes before it runs.
#include "Files/Code/VMBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_FastOps.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/CHashMap.h"
#include "Platform/MemoryManager.h"

const int32_t g_paramSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

int ParamSizeOnStack(int type)
{
    static const int kSizes[7] = {8, 4, 4, 8, 4, 16, 8};
    return type >= 0 && type < 7 ? kSizes[type] : 0;
}

namespace {

using ConvertedCache = CHashMap<unsigned char*, VMBuffer*, 3>;
ConvertedCache* s_pConverted = nullptr;
char s_conversionError[256] = "";

inline uint32_t ReadWord(const unsigned char* p)
{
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
    if (s_pConverted == nullptr) return nullptr;
    const int at = s_pConverted->FindPositionCheckKey(code);
    return at >= 0 ? s_pConverted->m_elements[at].v : nullptr;
}

PFUNC_VMInstruction TranslatedHandler(uint32_t word, const unsigned char* operand)
{
    switch (VM_Opcode(word)) {
    case VMO_Pop:
        return (word & 0x40FFFFFFu) == 0x4055FFF9u ? DoPopLocalVariable : DoPop;
    case VMO_Conv:
        return (word & 0x00FF0F00u) == 0x00520000u ? DoConvIntToVariable : DoConv;
    case VMO_Call: {
        if (VM_Type1(word) != VMT_Int32) return DoCall;
        const int32_t id = static_cast<int32_t>(ReadWord(operand));
        if (id == 499999) return DoCall;
        if (id >= FUNCTION_ID_SCRIPT_BASE && id <= FUNCTION_ID_EXTENSION_BASE) return DoCallHVL;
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

VMBuffer::VMBuffer()
    : m_size(0),
      m_numLocals(0),
      m_argsAndFlags(0),
      m_pCode(nullptr),
      m_pHandlers(nullptr),
      m_pIndexMap(nullptr),
      m_pFastOps(nullptr),
      m_ownsTranslation(false)
{
}

VMBuffer::~VMBuffer()
{
    freeBuffer();
    if (m_pCode != nullptr && !MemoryInWad(m_pCode)) MemoryManager::Free(m_pCode);
}

const char* VMBuffer::ConversionError() { return s_conversionError; }

bool VMBuffer::convertBuffer()
{
    if (m_pHandlers != nullptr) return true;
    if (VMBuffer* owner = CacheFind(m_pCode)) {
        m_pHandlers = owner->m_pHandlers;
        m_pIndexMap = owner->m_pIndexMap;
        m_pFastOps = owner->m_pFastOps;
        return true;
    }
    const int32_t root = 0;
    if (!VM_CheckBytecode(m_pCode, m_size, &root, 1, s_conversionError, sizeof s_conversionError)) return false;

    Cache()->Insert(m_pCode, this);
    m_ownsTranslation = true;
    int32_t count = 0;
    for (int32_t at = 0; at < m_size; at += VM_InstructionSize(ReadWord(m_pCode + at))) ++count;
    m_pHandlers = static_cast<PFUNC_VMInstruction*>(MemoryManager::Alloc(
        sizeof(PFUNC_VMInstruction) * static_cast<size_t>(m_size > 0 ? count + 1 : 1), __FILE__, __LINE__, true));
    const size_t words = static_cast<size_t>(m_size > 0 ? m_size / 4 : 0) + 1;
    m_pIndexMap = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * words, __FILE__, __LINE__, false));
    std::memset(m_pIndexMap, 0xFF, sizeof(int32_t) * words);

    int32_t index = 0;
    for (int32_t at = 0; at < m_size; ++index) {
        const uint32_t word = ReadWord(m_pCode + at);
        m_pIndexMap[at / 4] = index;
        m_pHandlers[index] = TranslatedHandler(word, m_pCode + at + 4);
        at += VM_InstructionSize(word);
    }
    // The entry past the last word names the end: branches there and returns
    // that finish a function continue from it.
    if (m_size > 0) m_pIndexMap[m_size / 4] = count;
    m_pFastOps = static_cast<VMFastOp*>(
        MemoryManager::Alloc(sizeof(VMFastOp) * static_cast<size_t>(m_size > 0 ? count + 1 : 1), __FILE__, __LINE__, true));
    VM_TranslateFast(m_pCode, m_size > 0 ? m_size : 0, m_pIndexMap, m_pFastOps, m_size > 0 ? count : 0);
    return true;
}

void VMBuffer::freeBuffer()
{
    if (m_pHandlers == nullptr) return;
    if (CacheFind(m_pCode) == this) s_pConverted->DeleteCheckKey(m_pCode);
    if (m_ownsTranslation) {
        MemoryManager::Free(m_pHandlers);
        MemoryManager::Free(m_pIndexMap);
        MemoryManager::Free(m_pFastOps);
        m_ownsTranslation = false;
    }
    m_pHandlers = nullptr;
    m_pIndexMap = nullptr;
    m_pFastOps = nullptr;
}

int VM_ConvertedBufferCount() { return s_pConverted != nullptr ? s_pConverted->m_numUsed : 0; }

void VM_ForgetTranslations()
{
    delete s_pConverted;
    s_pConverted = nullptr;
}

// ---------------------------------------------------------------------------
// VMWriteBuffer

VMWriteBuffer::VMWriteBuffer(int capacity) : VMBuffer()
{
    if (capacity < 4) capacity = 4;
    m_pCode = static_cast<unsigned char*>(MemoryManager::Alloc(static_cast<size_t>(capacity), __FILE__, __LINE__, true));
    m_size = capacity;
    m_pWrite = m_pCode;
}

VMWriteBuffer::~VMWriteBuffer() = default;

void VMWriteBuffer::Reserve(int bytes)
{
    while (m_size - Written() < bytes) {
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
    Add(2, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

void VMWriteBuffer::AddVal(long long value)
{
    const auto bits = static_cast<uint64_t>(value);
    Add(2, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

void VMWriteBuffer::AddVal(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Add(1, bits);
}

void VMWriteBuffer::AddVal(int value) { Add(1, static_cast<uint32_t>(value)); }
void VMWriteBuffer::AddVal(bool value) { Add(1, value ? 1u : 0u); }

// ---------------------------------------------------------------------------
// Checks

namespace {

constexpr int kDepthUnvisited = -1;
constexpr int kDepthUnknown = -2;

// What one instruction does to the stack, as far as its word and operand tell.
struct StackEffect {
    int32_t needs = 0;      // bytes that must be on the stack
    int32_t delta = 0;      // change of depth (pushes less pops)
    bool unknownAfter = false;  // the depth afterwards depends on values
    bool fallsThrough = true;
    bool branches = false;
    int32_t target = 0;
};

int RawSize(int type) { return ParamSizeOnStack(type); }

// Result size of an operator over two raw (non-variable) operands under the
// standard rules; -1 when the pair always fails, 0 when it depends on more
// than the types.
int RawBinaryResult(int opcode, int left, int right)
{
    auto isNumber = [](int t) { return t == VMT_Real64 || t == VMT_Int32 || t == VMT_Int64; };
    const bool bitwise = opcode == VMO_And || opcode == VMO_Or || opcode == VMO_Xor;
    // Every instruction but add and multiply reads strings as reals.
    if (opcode != VMO_Add && opcode != VMO_Mul) {
        if (left == VMT_String) left = VMT_Real64;
        if (right == VMT_String) right = VMT_Real64;
    }
    if (opcode == VMO_Add && left == VMT_String) return right == VMT_String ? 8 : -1;
    if (opcode == VMO_Add && right == VMT_String) return isNumber(left) ? RawSize(left) : -1;
    if (opcode == VMO_Mul && (left == VMT_String || right == VMT_String))
        return right == VMT_String && (left == VMT_Real64 || left == VMT_Int32) ? 8 : -1;
    if (bitwise && (left == VMT_Bool || right == VMT_Bool)) {
        if (left == VMT_Bool && right == VMT_Bool) return 4;
        if (opcode != VMO_Xor && (left == VMT_Real64 || right == VMT_Real64)) return 8;
        return -1;
    }
    if (!isNumber(left) || !isNumber(right)) return -1;
    if (left == VMT_Int32 && right == VMT_Int32) return 4;
    return 8;
}

// Bytes a variable push or pop takes for its reference operands.
void ReferenceOperands(uint32_t word, const unsigned char* operand, bool push, StackEffect& e)
{
    bool index = false;
    bool scopeOnStack = false;
    if ((word & VM_OPERAND_BIT) != 0) {
        const uint32_t ref = ReadWord(operand);
        const bool noIndex = (ref & 0x80000000u) != 0;
        index = !noIndex || (push && (ref & 0x10000000u) != 0);
        scopeOnStack = (ref & 0x20000000u) == 0;
    }
    const int32_t bytes = (index ? 4 : 0) + (scopeOnStack ? 4 : 0);
    e.needs += bytes;
    e.delta -= bytes;
    if (scopeOnStack) {
        // A scope read from the stack may name a stack-top or member access,
        // which take further values.
        e.unknownAfter = true;
        return;
    }
    const int32_t scope = VM_Low16(word);
    const int32_t extra = scope == -9 ? 16 : scope == -10 ? 32 : 0;
    e.needs += extra;
    e.delta -= extra;
}

// False (with a reason) for an instruction that can never be right.
bool Effect(const unsigned char* code, int32_t at, uint32_t word, StackEffect& e, char* error, int errorSize)
{
    const unsigned char* operand = code + at + 4;
    const int type1 = VM_Type1(word);
    const int type2 = VM_Type2(word);
    const int opcode = VM_Opcode(word);
    const int variant = static_cast<int>((word >> 8) & 0xF);
    auto fail = [&](const char* format, auto... args) {
        std::snprintf(error, static_cast<size_t>(errorSize), format, args...);
        return false;
    };
    auto pop = [&e](int32_t bytes) {
        e.needs += bytes;
        e.delta -= bytes;
    };
    auto push = [&e](int32_t bytes) { e.delta += bytes; };
    auto stop = [&e] {
        e.fallsThrough = false;
        e.unknownAfter = true;
    };

    if (word >= VM_BREAK_WORD_MIN) {
        switch (VM_Low16(word)) {
        case -1: e.needs = 4; break;
        case -2: e.needs = 20; e.delta = -4; break;
        case -3: pop(36); break;
        case -4: e.needs = 20; e.delta = -4; break;
        case -5: pop(4); break;
        case -6: push(4); break;
        case -7: case -8: case -9: break;
        case -10: e.needs = 16; push(4); break;
        default: e.unknownAfter = true; break;  // a breakpoint runs the word it hides
        }
        return true;
    }

    // Instructions that read an inline operand must carry one.
    const bool hasOperand = (word & VM_OPERAND_BIT) != 0;
    const bool needsOperand =
        (opcode == VMO_Push && type1 != VMT_Short && type1 != VMT_Value && RawSize(type1 == VMT_PatchString ? VMT_String : type1) > 0) ||
        opcode == VMO_PushLocal || opcode == VMO_PushGlobal || opcode == VMO_PushBuiltin;
    if (needsOperand && !hasOperand) return fail("the push at offset %d has no operand", at);

    switch (opcode) {
    case VMO_Push:
        switch (type1) {
        case VMT_Real64: case VMT_Int64: case VMT_String: case VMT_PatchString: push(8); break;
        case VMT_Real32: case VMT_Int32: case VMT_Bool: case VMT_Short: push(4); break;
        case VMT_Value: ReferenceOperands(word, operand, true, e); push(16); break;
        default: break;
        }
        if (type1 == VMT_String && (word & VM_OPERAND_BIT) != 0) {
            const uint32_t index = ReadWord(operand);
            if (index >= static_cast<uint32_t>(g_nStrings > 0 ? g_nStrings : 0))
                return fail("the string push at offset %d names string %u of %d", at, index, g_nStrings);
        }
        break;
    case VMO_PushLocal: case VMO_PushGlobal: case VMO_PushBuiltin: push(16); break;
    case VMO_PushImmediate: push(4); break;
    case VMO_Pop:
        if (type1 == VMT_Short) {
            const int32_t len = RawSize(type2);
            const int32_t n = 4 * static_cast<int8_t>(word & 0xFF);
            if (n < 0) return fail("the rearranging pop at offset %d moves a negative length", at);
            e.needs = 2 * n + len;
            e.delta = (static_cast<int32_t>(VM_Low16(word)) >> 6) & ~3;
            e.unknownAfter = true;
            break;
        }
        if (type1 == VMT_Int32 || type1 == VMT_Value) {
            ReferenceOperands(word, operand, false, e);
            if (type1 == VMT_Value && type2 == 8) {
                push(4);
            } else if (type1 == VMT_Value && type2 == VMT_Undefined) {
            } else if (type2 == VMT_Real32 || type2 > VMT_String) {
                stop();
            } else {
                pop(RawSize(type2));
            }
            break;
        }
        stop();
        break;
    case VMO_Dup: {
        const int type = static_cast<int>((word >> 16) & 0xFF);
        if (type > VMT_String) break;
        const int32_t size = RawSize(type);
        if ((word & 0x8000u) == 0) {
            const int32_t bytes = (static_cast<int32_t>(word & 0x7FFF) + 1) * size;
            e.needs = bytes;
            push(bytes);
        } else if (type == VMT_Int32 || type == VMT_Value) {
            e.needs = (static_cast<int32_t>(word & 0x7FF) + static_cast<int32_t>((word >> 11) & 0xF)) * size;
        } else {
            stop();
        }
        break;
    }
    case VMO_Conv:
        pop(RawSize(type1));
        if ((variant & 1) != 0) push(4);
        else if ((variant & 3) == 2) push(16);
        else if (type1 > VMT_String || type2 > VMT_String) stop();
        else push(RawSize(type2));
        break;
    case VMO_Mul: case VMO_Div: case VMO_Rem: case VMO_Mod: case VMO_Add: case VMO_Sub:
    case VMO_And: case VMO_Or: case VMO_Xor: case VMO_Shl: case VMO_Shr: {
        pop(RawSize(type1) + RawSize(type2));
        if (VM_EcmaVariant(opcode, variant) || type1 == VMT_Value || type2 == VMT_Value) {
            push(16);
            break;
        }
        const int result = RawBinaryResult(opcode, type2, type1);
        if (result < 0) stop();
        else push(result);
        break;
    }
    case VMO_Neg: case VMO_Not: {
        const int32_t size = RawSize(type1);
        e.needs = size;
        if ((opcode == VMO_Neg && (variant == 1 || variant == 2)) || (opcode == VMO_Not && variant == 2)) {
            push(16 - size);
        } else if (opcode == VMO_Not && variant == 1) {
            push(4 - size);
        } else if (type1 == VMT_String) {
            push(8);
        }
        break;
    }
    case VMO_Set: pop(RawSize(type1) + RawSize(type2)); push(4); break;
    case VMO_Branch: case VMO_BranchTrue: case VMO_BranchFalse:
        if (opcode != VMO_Branch) pop(4);
        e.branches = true;
        e.target = at + VM_BranchWords(word) * 4;
        e.fallsThrough = opcode != VMO_Branch;
        break;
    case VMO_Call: {
        const int32_t argc = static_cast<int32_t>(word & 0xFFFF);
        if (type1 == VMT_Int32) {
            if ((word & VM_OPERAND_BIT) == 0) return fail("the call at offset %d has no function id", at);
            const int32_t id = static_cast<int32_t>(ReadWord(operand));
            if (id < FUNCTION_ID_SCRIPT_BASE && !Code_Function_IsBuiltin(id))
                return fail("the call at offset %d names built-in %d of %d", at, id, the_numb);
            // A fixed-count built-in reads exactly its count: any other would
            // read values the call never pushed.
            const int32_t takes = id < FUNCTION_ID_SCRIPT_BASE ? Function_GetArguments(id) : -1;
            if (takes >= 0 && takes != argc)
                return fail("the call at offset %d to %s has argument count %d; it takes %d", at,
                            the_functions[id].f_name, argc, takes);
            pop(argc * 16);
            if (id == 499999 && argc == 0) return fail("the call at offset %d takes its script id from no argument", at);
        } else if (type1 == VMT_Value) {
            pop(argc * 16 + 32);
        } else {
            stop();
            break;
        }
        push(16);
        break;
    }
    case VMO_PushEnv: case VMO_PopEnv:
        e.unknownAfter = true;
        // The break-out form of the pop (second type 15) leaves the loop and goes on after it.
        if (opcode == VMO_PopEnv && type2 == 15) break;
        e.branches = true;
        e.target = at + VM_BranchWords(word) * 4;
        break;
    case VMO_Ret: {
        const int type = static_cast<int>((word >> 16) & 0xFF);
        e.needs = type == VMT_Short ? 0 : RawSize(type);
        e.fallsThrough = false;
        break;
    }
    case VMO_Exit: e.fallsThrough = false; break;
    case VMO_PopNull: case VMO_Break:
        if (type1 <= VMT_String) pop(RawSize(type1));
        break;
    }
    return true;
}

}  // namespace

bool VM_CheckBytecode(const unsigned char* code, int32_t size, const int32_t* roots, int rootCount, char* error,
                      int errorSize)
{
    auto fail = [&](const char* format, auto... args) {
        std::snprintf(error, static_cast<size_t>(errorSize), format, args...);
        return false;
    };
    if (size <= 0) return true;
    if (code == nullptr) return fail("the code is missing");

    // Instruction starts; every instruction with its operand inside the code.
    std::vector<int32_t> starts;
    std::vector<int32_t> position(static_cast<size_t>(size / 4) + 1, -1);
    for (int32_t at = 0; at < size;) {
        if (size - at < 4) return fail("the code ends inside the instruction at offset %d", at);
        const int32_t length = VM_InstructionSize(ReadWord(code + at));
        if (length > size - at) return fail("the instruction at offset %d runs past the end of the code", at);
        position[static_cast<size_t>(at / 4)] = static_cast<int32_t>(starts.size());
        starts.push_back(at);
        at += length;
    }
    auto isTarget = [&](int32_t offset) {
        return offset == size || (offset >= 0 && offset < size && (offset & 3) == 0 &&
                                  position[static_cast<size_t>(offset / 4)] >= 0);
    };

    // Effects, and the static checks on each instruction.
    std::vector<StackEffect> effects(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        const int32_t at = starts[i];
        if (!Effect(code, at, ReadWord(code + at), effects[i], error, errorSize)) return false;
        if (effects[i].branches && !isTarget(effects[i].target))
            return fail("the branch at offset %d lands at %d, not on an instruction of the code", at,
                        effects[i].target);
    }

    // Stack depth from every root, where the depth follows from the code.
    std::vector<int32_t> depth(starts.size() + 1, kDepthUnvisited);
    std::vector<size_t> work;
    auto reach = [&](int32_t offset, int32_t d) {
        const size_t i = offset == size ? starts.size() : static_cast<size_t>(position[static_cast<size_t>(offset / 4)]);
        if (depth[i] == d || depth[i] == kDepthUnknown) return;
        depth[i] = depth[i] == kDepthUnvisited ? d : kDepthUnknown;
        if (i < starts.size()) work.push_back(i);
    };
    for (int r = 0; r < rootCount; ++r) {
        if (!isTarget(roots[r])) return fail("a function starts at %d, not on an instruction of the code", roots[r]);
        reach(roots[r], 0);
    }
    reach(0, 0);
    while (!work.empty()) {
        const size_t i = work.back();
        work.pop_back();
        const StackEffect& e = effects[i];
        const int32_t d = depth[i];
        int32_t next = kDepthUnknown;
        if (d >= 0) {
            if (e.needs > d)
                return fail("the instruction at offset %d takes %d bytes from a stack that holds %d", starts[i],
                            e.needs, d);
            if (!e.unknownAfter) next = d + e.delta;
        }
        if (e.branches) reach(e.target, next);
        if (e.fallsThrough) reach(i + 1 < starts.size() ? starts[i + 1] : size, next);
    }
    return true;
}
