// Bytecode of the virtual machine: the instruction word, the stack types, the
// handler table, the buffer that holds one code entry's bytecode with its
// one-time translation into handler entry points, and a growable writer.
#pragma once

#include <cstdint>
#include <vector>

struct VMCheck;
struct VMExec;
struct VMFastOp;
class VMStackMap;

// Stack and operand types, the 4-bit type fields of an instruction word.
enum eVM_Type : int32_t {
    VMT_Real64 = 0,
    VMT_Real32 = 1,
    VMT_Int32 = 2,
    VMT_Int64 = 3,
    VMT_Bool = 4,
    VMT_Value = 5,
    VMT_String = 6,
    VMT_PatchString = 7,
    VMT_Undefined = 9,
    VMT_Short = 15,
};

// Opcodes, bits 24-28 of the instruction word.
enum eVM_Opcode : int32_t {
    VMO_Push = 0,
    VMO_PushLocal = 1,
    VMO_PushGlobal = 2,
    VMO_PushBuiltin = 3,
    VMO_PushImmediate = 4,
    VMO_Pop = 5,
    VMO_Dup = 6,
    VMO_Conv = 7,
    VMO_Mul = 8,
    VMO_Div = 9,
    VMO_Rem = 10,
    VMO_Mod = 11,
    VMO_Add = 12,
    VMO_Sub = 13,
    VMO_And = 14,
    VMO_Or = 15,
    VMO_Xor = 16,
    VMO_Neg = 17,
    VMO_Not = 18,
    VMO_Shl = 19,
    VMO_Shr = 20,
    VMO_Set = 21,
    VMO_Branch = 22,
    VMO_BranchTrue = 23,
    VMO_BranchFalse = 24,
    VMO_Call = 25,
    VMO_PushEnv = 26,
    VMO_PopEnv = 27,
    VMO_Ret = 28,
    VMO_Exit = 29,
    VMO_PopNull = 30,
    VMO_Break = 31,
};

constexpr uint32_t VM_OPERAND_BIT = 0x40000000u;  // an inline operand follows the word
constexpr uint32_t VM_BREAK_WORD_MIN = 0xFF000000u; // words from here up are break instructions

inline int VM_Opcode(uint32_t word) { return static_cast<int>((word >> 24) & 0x1F); }
inline int VM_Type1(uint32_t word) { return static_cast<int>((word >> 16) & 0xF); }
inline int VM_Type2(uint32_t word) { return static_cast<int>((word >> 20) & 0xF); }
inline int32_t VM_Low16(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
// The signed 23-bit word distance of a branch.
inline int32_t VM_BranchWords(uint32_t word) { return static_cast<int32_t>(word << 9) >> 9; }

// Whether an operator word's variant nibble selects the ECMAScript rules
// rather than the standard ones.
inline bool VM_EcmaVariant(int opcode, int variant)
{
    switch (opcode) {
    case VMO_Add: return variant == 1 || variant == 2;
    case VMO_Sub: case VMO_Mul: case VMO_Div: case VMO_Mod: return variant == 1;
    case VMO_And: case VMO_Or: case VMO_Xor: case VMO_Shl: case VMO_Shr: return variant != 0;
    default: return false;
    }
}

// Inline operand size of each first type (only when the operand bit is set).
extern const int32_t g_paramSize[16];
// Bytes a value of the type takes on the VM stack.
int ParamSizeOnStack(int type);

// Bytes of the instruction that starts with word.
inline int VM_InstructionSize(uint32_t word)
{
    return 4 + ((word & VM_OPERAND_BIT) != 0 ? g_paramSize[(word >> 16) & 0xF] : 0);
}

// One instruction handler: the word, the stack pointer, the inline operand
// (the byte after the word) and the run; returns the new stack pointer.
typedef unsigned char* (*PFUNC_VMInstruction)(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec);

// The 32 handlers by opcode.
extern PFUNC_VMInstruction g_instructions[32];

// The kind of one stack entry as the checks followed it.
enum class VMStackEntry : uint8_t { kRaw4, kRaw8, kString, kValue, kEnv };
// A with-environment record: the saved self and other, and the list of what is left to visit.
constexpr int32_t VM_ENV_RECORD_BYTES = 40;

// One unit of bytecode.
class VMBuffer {
public:
    VMBuffer();
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Translates the buffer once; a buffer over code that another buffer has
    // translated borrows that translation. Bytecode that fails its checks is
    // not translated: the answer is false and ConversionError() says why.
    bool convertBuffer();
    // Releases the translation when this buffer owns it.
    void freeBuffer();
    bool IsConverted() const { return m_pHandlers != nullptr; }
    // The stack entries the instruction at offset finds (VM_StackMapEntriesAt
    // over this code); for the rare paths that must know what the stack
    // holds, such as releasing what an exception skips.
    bool stackEntriesAt(int32_t offset, bool aboveNewestTry, std::vector<VMStackEntry>& entries) const;
    // The bytes of the entries the instruction at offset finds under its
    // operands (VM_StackMapBytesKeptAt); -1 when unknown.
    int32_t stackBytesKeptAt(int32_t offset) const;

    // Why the last conversion was refused.
    static const char* ConversionError();

    int32_t m_size;             // bytes of bytecode
    uint16_t m_numLocals;       // local-variable slots the code declares
    uint16_t m_argsAndFlags;    // argument count (bits 0-12) and three flag bits
    unsigned char* m_pCode;     // the first instruction word
    PFUNC_VMInstruction* m_pHandlers;  // one per instruction plus a spare; null before translation
    int32_t* m_pIndexMap;       // per 4-byte word, the instruction's position or -1; null before translation
    VMFastOp* m_pFastOps;       // the fast loop's records, one per instruction and one for the end
    VMCheck* m_pChecks;         // what the checks proved, one per instruction and one for the end
    VMStackMap* m_pStackMap;    // the stack's entries per instruction, followed on first need
    bool m_ownsTranslation;     // this buffer made the arrays above (others borrow them)
};

// A VMBuffer over storage of its own that grows as words are appended.
class VMWriteBuffer : public VMBuffer {
public:
    explicit VMWriteBuffer(int capacity);
    ~VMWriteBuffer() override;

    void Reserve(int bytes);
    // Appends count 32-bit words given as further arguments.
    void Add(int count, ...);
    void AddVal(double value);
    void AddVal(long long value);
    void AddVal(float value);
    void AddVal(int value);
    void AddVal(bool value);

    int Written() const { return static_cast<int>(m_pWrite - m_pCode); }

    unsigned char* m_pWrite;  // next free byte; m_size holds the capacity
};

// What the checks proved of one instruction (and of the end of the code),
// for the run time.
struct VMCheck {
    static constexpr int32_t kNoDelta = INT32_MIN;
    static constexpr uint8_t kRoot = 1;           // a function starts here, with an empty stack
    static constexpr uint8_t kStackOperands = 2;  // the scope or with target read from the stack takes values below it
    static constexpr uint8_t kTryHook = 4;        // a try hook whose handlers were checked
    static constexpr uint8_t kValueOnTop = 8;     // an exit (or the end): the top entry is a whole value
    // Where a function ends (a return, an exit, the end), entries that hold
    // a reference (strings, whole values, with-environment records) remain
    // on its stack: on top, or under the top one. A return counts what
    // remains once it took its entry.
    static constexpr uint8_t kOwnedTop = 16;
    static constexpr uint8_t kOwnedUnder = 32;

    int32_t delta;  // bytes the handler raises the stack pointer by, or kNoDelta where it varies
    uint8_t flags;
};

// Checks one stretch of bytecode before anything runs it: every instruction
// and operand lies inside it, every branch lands on an instruction of it,
// constant indices name existing strings and built-ins, and from every
// function start each instruction finds on the stack the entries it takes,
// of the kinds it takes (call argument counts included), whichever way it is
// reached. roots are the offsets where functions start (0 is always one).
// On failure error holds the reason; false. checks, when given, receives one
// record per instruction and one for the end of the code.
bool VM_CheckBytecode(const unsigned char* code, int32_t size, const int32_t* roots, int rootCount, char* error,
                      int errorSize, VMCheck* checks = nullptr);

// What the checks followed of one stretch of code, made with its translation
// (over the function starts it was checked from) and followed again on first
// need only: the stack's entries at an instruction, for the rare paths that
// must know them (releasing what an exception or a return leaves behind).
// Each answer then costs what the frame holds, not what the code holds.
VMStackMap* VM_NewStackMap(const unsigned char* code, int32_t size, std::vector<int32_t> roots);
void VM_DeleteStackMap(VMStackMap* map);
// The entries on the stack as the instruction at offset finds them, the
// oldest first: those above the newest open try block, or the whole frame's.
// False when the code fails its checks or no function start reaches the offset.
bool VM_StackMapEntriesAt(VMStackMap* map, int32_t offset, bool aboveNewestTry, std::vector<VMStackEntry>& entries);
// The bytes of the entries the instruction at offset finds and leaves alone:
// all it finds less the operands it takes (moves included), which a handler
// that fails part way releases itself. -1 when the code fails its checks or
// no function start reaches the offset.
int32_t VM_StackMapBytesKeptAt(VMStackMap* map, int32_t offset);

// Rises whenever something a script call record checked of its callee may have
// changed: the script table, a script's code entry, a code entry's buffer or
// start, a buffer's translation. Call records check their callee again then.
extern uint32_t g_VMCodeEpoch;
inline void VM_CodeChanged()
{
    if (++g_VMCodeEpoch == 0) g_VMCodeEpoch = 1;  // 0 marks a call site never checked
}

// The converted-buffer cache (code pointer -> owning buffer); for tests.
int VM_ConvertedBufferCount();
// Forgets which buffers translated which code (a new game data image may put
// other code at the same addresses); buffers keep their own translations.
void VM_ForgetTranslations();
