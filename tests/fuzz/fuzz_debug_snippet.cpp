// Feeds arbitrary bytes to the debug snippet reader as a condition and as a
// watch: fix-ups must stay inside the snippet's bytecode, and a snippet that
// is read must pass the bytecode checks before anything could run it.
#include <cstddef>
#include <cstdint>

#include "Files/Code/VMBuffer.h"
#include "Files/Debug/Debug_Breakpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    for (bool watch : {false, true}) {
        SDebugSnippet snippet;
        int64_t used = 0;
        if (!ReadDebugSnippet(data, int64_t(size), watch, snippet, &used)) continue;
        if (used < 0 || used > int64_t(size)) __builtin_trap();
        snippet.code->convertBuffer();
        FreeDebugSnippet(snippet);
    }
    return 0;
}
