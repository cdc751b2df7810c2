// The script-visible call stack: the compiled-code trace as an array of texts.
#pragma once

class CInstance;
struct RValue;

// debug_get_callstack([depth]): an array of min(trace depth, depth) + 1
// elements, innermost first: "name" for a built-in's record, "name:line"
// (one-based) for a function's, and the real 0 last. depth defaults to 100.
void F_VMGetCallStack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
