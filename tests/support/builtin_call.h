// Calls a registered built-in by name, as the bytecode machine does: the
// result starts undefined and the handler gets the argument array.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"

namespace test_support {

inline ZTRValue CallBuiltin(const char* name, std::vector<ZTRValue> args = {})
{
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    ZTRValue result;
    result.kind = VALUE_UNDEFINED;
    if (Code_Function_IsBuiltin(id))
        the_functions[id].f_routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    return result;
}

// A string value holding its own copy of text.
inline ZTRValue Str(const char* text)
{
    ZTRValue v;
    v.kind = VALUE_UNDEFINED;
    ZTCreateString(&v, text);
    return v;
}

// The text of a string value ("" for none), or "<kind k>" for any other kind.
inline std::string TextOf(const RValue& v)
{
    if ((v.kind & MASK_KIND_RVALUE) != VALUE_STRING) return "<kind " + std::to_string(v.kind) + ">";
    return v.pRefString != nullptr && v.pRefString->get() != nullptr ? v.pRefString->get() : "";
}

}  // namespace test_support
