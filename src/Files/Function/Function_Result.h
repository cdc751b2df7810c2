// Results of built-ins: the result releases what it held, then takes the new value.
#pragma once

#include "Files/Code/RValue.h"

inline void Result_SetReal(RValue& result, double d)
{
    FREE_RValue(&result);
    MakeReal(&result, d);
}

inline void Result_SetBool(RValue& result, bool b)
{
    Result_SetReal(result, b ? 1.0 : 0.0);
    result.kind = VALUE_BOOL;
}
