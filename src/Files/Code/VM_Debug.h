// Bytecode debug information: the source position that covers a bytecode
// offset, its line number (honouring "#line" directives) and its line text.
#pragma once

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
