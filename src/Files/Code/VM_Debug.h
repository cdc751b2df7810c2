// Bytecode debug information: the source position that covers a bytecode
// offset, its line number (honouring "#line" directives) and its line text.
#pragma once

#include <atomic>
#include <cstdint>

class VMBuffer;

// One debug pair: a bytecode offset and the character index of its source.
struct VMDebugInfo {
    uint32_t offset;
    uint32_t sourceIndex;
};

namespace VM {
// The pair that covers offset, or null (no pairs, or offset before the first).
VMDebugInfo* DebugInfo(VMBuffer* debugBuffer, int offset);
// The line of the pair's source position, or -1. When the line lies after a
// "#line" directive and fileName is given, a copy of the directive's file
// name (the caller frees it with ZTFree) is stored through it.
int DebugLineNumber(VMDebugInfo* pair, const char* sourceText, char** fileName);
// The text of the pair's source line (at most 255 bytes, whole characters),
// in a buffer the next call overwrites; "<unknown source line>" for no pair.
const char* DebugLine(VMDebugInfo* pair, const char* sourceText);
}  // namespace VM

// Operand size of the data type in the low four bits of type.
int ParamSize(int type);

// The debugging loop's one test before each instruction: set while the loop
// has more to do there than run the instruction (a step pending, a pause
// asked for, a debug snippet counting its instructions). Each store to one
// of those inputs sets it; only the debugging loop clears it, when it finds
// none of them pending. The debugger's thread may set it while code runs.
extern std::atomic<bool> g_VMDebugAttention;

// An input of the attention flag: every store sets the flag, so no input can
// change without the debugging loop looking. Reads are plain; the debugger's
// thread may store while the game's thread reads.
template <typename T> class VMAttentionInput {
public:
    constexpr explicit VMAttentionInput(T value) : m_value(value) {}
    VMAttentionInput(const VMAttentionInput&) = delete;
    operator T() const { return m_value.load(std::memory_order_relaxed); }
    VMAttentionInput& operator=(T value)
    {
        m_value.store(value);
        g_VMDebugAttention.store(true);
        return *this;
    }
    VMAttentionInput& operator=(const VMAttentionInput& other) { return *this = T(other); }
    T operator--()
    {
        const T value = T(*this) - 1;
        *this = value;
        return value;
    }

private:
    std::atomic<T> m_value;
};
