// Argument getters of the built-ins: each reads one argument of the array,
// accepts a fixed set of kinds and otherwise reports a type error naming the
// running built-in, the one-based argument number and the argument's kind.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Name of the built-in being run; the call paths set it around each handler.
extern const char* g_pFunction;

// Names the built-in a call path runs for the life of the scope. A method
// made without a name leaves the name of the code that calls it.
class ZTRunningBuiltin {
public:
    explicit ZTRunningBuiltin(const char* name) : m_saved(g_pFunction)
    {
        if (name != nullptr) g_pFunction = name;
    }
    ~ZTRunningBuiltin() { g_pFunction = m_saved; }
    ZTRunningBuiltin(const ZTRunningBuiltin&) = delete;
    ZTRunningBuiltin& operator=(const ZTRunningBuiltin&) = delete;

private:
    const char* m_saved;
};

// Reports, for the running built-in, a call that passed fewer arguments than
// its handler reads: "<name>() - wrong number of arguments".
void ZTReportTooFewArgs();
// Handlers test the count before reading: with fewer than needed arguments
// the call is reported and the handler returns without reading any of them.
//     if (ZTTooFewArgs(argc, 3)) return;
inline bool ZTTooFewArgs(int argc, int needed)
{
    if (argc >= needed) [[likely]] return false;
    ZTReportTooFewArgs();
    return true;
}

bool ZTGetBool(RValue* args, int index);
int32_t ZTGetInt32(RValue* args, int index);
uint32_t ZTGetUint32(RValue* args, int index);
int64_t ZTGetInt64(RValue* args, int index);
double ZTGetReal(RValue* args, int index);
float ZTGetFloat(RValue* args, int index);
void* ZTGetPtr(RValue* args, int index);
// A pointer argument as its address, an integer or a truncated real; -1 on a rejected kind.
int64_t ZTGetPtrOrInt(RValue* args, int index);
// Strings give their own text; other renderable kinds give text from the
// string nursery, valid until the next frame. Never null.
const char* ZTGetString(RValue* args, int index);
