// Data-structure tests: the ds built-ins registered afresh for each test and
// called by name, with empty id tables and a clean collector heap after.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/builtin_call.h"
#include "support/collector.h"

namespace ds_test {

inline ZTRValue N(double d) { return ZTRValue(d); }

using test_support::Str;
using test_support::TextOf;

inline ZTRValue Undef()
{
    ZTRValue v;
    v.kind = VALUE_UNDEFINED;
    return v;
}

inline ZTRValue I32(int32_t n)
{
    ZTRValue v;
    v.kind = VALUE_INT32;
    v.v32 = n;
    return v;
}

inline ZTRValue I64(int64_t n)
{
    ZTRValue v;
    v.kind = VALUE_INT64;
    v.v64 = n;
    return v;
}

class DsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        FINALIZE_Code_Function();
        InitDataStructuresFunctions();
        DS_SetPrecision(1e-8);
    }

    void TearDown() override
    {
        FreeAllDataStructures();
        // Ids start again from 0 in the next test.
        listnumb = 0;
        mapnumb = 0;
        Function_Data_Structures::stacknumb = 0;
        Function_Data_Structures::queuenumb = 0;
        Function_Data_Structures::prionumb = 0;
        Function_Data_Structures::gridnumb = 0;
        FINALIZE_Code_Function();
        test_support::DetachArrayElements();
        test_support::FreeLeftoverObjects();
    }

    // Calls a registered built-in with the arguments; the result is its value.
    ZTRValue Call(const char* name, std::vector<ZTRValue> args = {}) { return test_support::CallBuiltin(name, std::move(args)); }

    double Real(const char* name, std::vector<ZTRValue> args = {}) { return Call(name, std::move(args)).val; }
    std::string Text(const char* name, std::vector<ZTRValue> args = {}) { return TextOf(Call(name, std::move(args))); }
};

}  // namespace ds_test
