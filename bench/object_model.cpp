// The object model's common paths: property reads (own and two prototypes up),
// a native method call, text to number, and a struct rendered through its
// toString.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Core.h"
#include "object-model/Javascript_Property.h"

namespace {

// Times single operations of the object model, each on objects or values built once before the
// loop. The two property benchmarks differ only in the prototype chain they hand to a shared read
// loop. The method call and the toString rendering run through small native callbacks that do
// almost nothing, so the time is mainly that of the machinery around them.
void ReturnPoint(RValue& result, CInstance*, CInstance*, int, RValue*) { ZTCreateString(&result, "Point"); }
void ReturnArgument(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // With no arguments the result stays as the caller set it, which is why the benchmark makes it
    // undefined before each call.
    if (argc > 0) result = args[0];
}

RValue ObjectValue(ZTObjectBase* object)
{
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Reads object's b_value, as a script's property read does.
void ReadValue(benchmark::State& state, ZTObjectBase* object)
{
    for (auto _ : state) {
        RValue out;
        F_JS_Object_Get(object, out, "b_value");
        benchmark::DoNotOptimize(out.val);
    }
}

void BM_GetOwnProperty(benchmark::State& state)
{
    ZTObjectBase* object = JS_NewPlainObject();
    object->Add("b_value", 3.0, JS_PROP_ALL);
    ReadValue(state, object);
}
BENCHMARK(BM_GetOwnProperty);

void BM_GetInheritedProperty(benchmark::State& state)
{
    ZTObjectBase* grand = JS_NewPlainObject();
    ZTObjectBase* parent = JS_NewPlainObject();
    ZTObjectBase* child = JS_NewPlainObject();
    grand->Add("b_value", 3.0, JS_PROP_ALL);
    // Both nearer objects hold a property of another name, so the search for b_value meets a
    // non-empty object at each level before it reaches grand.
    parent->Add("b_other", 1.0, JS_PROP_ALL);
    child->Add("b_other", 1.0, JS_PROP_ALL);
    parent->m_pPrototype = grand;
    child->m_pPrototype = parent;
    ReadValue(state, child);
}
BENCHMARK(BM_GetInheritedProperty);

void BM_CallNativeMethod(benchmark::State& state)
{
    auto* function = static_cast<CScriptRef*>(JS_SetupFunction(ReturnArgument, 1, false));
    ZTObjectBase* self = JS_NewPlainObject();
    RValue argument;
    MakeReal(&argument, 2.0);
    for (auto _ : state) {
        RValue result;
        SetUndefined(&result);
        // The plain object stands in as the calling instance; ReturnArgument ignores both instance
        // parameters.
        Call_ScriptRef(reinterpret_cast<CInstance*>(self), nullptr, result, function, 1, &argument);
        benchmark::DoNotOptimize(result.val);
    }
}
BENCHMARK(BM_CallNativeMethod);

void BM_TextToNumber(benchmark::State& state)
{
    RValue text;
    text.flags = 0;
    ZTCreateString(&text, "  1234.5  ");
    for (auto _ : state) {
        RValue out;
        F_JS_ToNumber(out, text, false);
        benchmark::DoNotOptimize(out.val);
    }
    // The string is made once and read by every pass, so it is released only after the loop.
    FREE_RValue(&text);
}
BENCHMARK(BM_TextToNumber);

void BM_RenderStructThroughToString(benchmark::State& state)
{
    ZTObjectBase* object = JS_NewPlainObject();
    object->Add("toString", JS_SetupFunction(ReturnPoint, 0, false), JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE);
    const RValue value = ObjectValue(object);
    // The text buffer is kept between passes. It starts as null with capacity 0, and STRING_RValue
    // gets the addresses of all three variables so that it can update them.
    char* start = nullptr;
    int capacity = 0;
    for (auto _ : state) {
        char* cursor = start;
        // Cursor and terminator go back to the start, so each pass writes over the last text
        // instead of adding to it.
        if (start != nullptr) start[0] = '\0';
        STRING_RValue(&cursor, &start, &capacity, &value);
        benchmark::DoNotOptimize(start);
    }
    ZTFree(start);
}
BENCHMARK(BM_RenderStructThroughToString);

}  // namespace
