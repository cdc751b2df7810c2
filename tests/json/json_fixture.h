// Shared set-up of the JSON tests: a clean collector per test, built-in calls
// with one argument, and reading the JSON text a built-in made.
#pragma once

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "support/collector.h"
#include "support/value_makers.h"

extern bool g_subFunctionsOption;

class JsonTest : public ::testing::Test {
protected:
    bool m_savedSubFunctions = false;

    void SetUp() override
    {
        test_support::ResetCollector();
        PopContextStack(g_ContextStackTop);
        m_savedSubFunctions = g_subFunctionsOption;
        g_subFunctionsOption = true;
    }
    void TearDown() override
    {
        test_support::FreeLeftoverObjectsAndValues();
        g_subFunctionsOption = m_savedSubFunctions;
    }

    using Handler = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

    // Calls a built-in with one argument; the caller releases the result.
    static RValue Call(Handler handler, RValue argument)
    {
        RValue result;
        SetUndefined(&result);
        handler(result, nullptr, nullptr, 1, &argument);
        return result;
    }

    // json_stringify's text of a value.
    static std::string Stringify(RValue value)
    {
        RValue result = Call(F_JsonEncodeExt, value);
        std::string text = result.kind == VALUE_STRING && result.pRefString ? result.pRefString->get() : "<none>";
        FREE_RValue(&result);
        return text;
    }

    // json_parse of a text; the caller releases the value.
    static RValue Parse(const char* text)
    {
        RValue argument = String(text);
        RValue result = Call(F_JsonDecodeExt, argument);
        FREE_RValue(&argument);
        return result;
    }

    static ZTObjectBase* NewStruct()
    {
        RValue made;
        SetUndefined(&made);
        ZTSetInstance(&made);
        return made.pObj;
    }

    static RValue Object(ZTObjectBase* object)
    {
        RValue v = MakeValue(VALUE_OBJECT);
        v.pObj = object;
        return v;
    }
};

// A parsed JSON text, released at the end of the scope.
struct ParsedJson {
    explicit ParsedJson(const std::string& text)
    {
        json_tokener* tokener = json_tokener_new_ex(JSON_MAX_DEPTH);
        json = json_tokener_parse_ex(tokener, text.c_str(), -1);
        json_tokener_free(tokener);
    }
    ~ParsedJson() { json_object_put(json); }
    ParsedJson(const ParsedJson&) = delete;
    ParsedJson& operator=(const ParsedJson&) = delete;

    json_object* member(const char* name) const
    {
        json_object* out = nullptr;
        return json_object_object_get_ex(json, name, &out) ? out : nullptr;
    }

    json_object* json = nullptr;
};
