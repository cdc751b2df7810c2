/*
 * Checks the script object model by calling its built-in routines straight from C++: construction
 * with new, literals, array elements, method calls, arguments objects, struct text and the
 * function table. Values go in as RValues, and results are read back from the returned value or
 * from the slots of the objects. Functions called by the model note in globals which self and
 * arguments they got, and the tests compare these notes, so a stale note would spoil a check.
 * Fixtures install their own runtime globals in SetUp and take them out in TearDown, since other
 * tests in the process share them.
 */
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Variable/Variable_Main.h"
#include "object-model/Function_Javascript.h"
#include "object-model/Javascript_Array.h"
#include "objectmodel_fixture.h"
#include "support/script_image.h"

namespace objectmodel_test {
namespace {

// What the compiled constructor saw.
ZTObjectBase* g_constructedSelf = nullptr;
double g_constructedArgument = 0;

// Needs a self, since it adds x to it. Without arguments it notes and stores -1, so a missing
// argument can be told from 0.
ZTRValue& hvl_Script_Point(CInstance* self, CInstance*, ZTRValue& result, int argc, ZTRValue** args)
{
    g_constructedSelf = reinterpret_cast<ZTObjectBase*>(self);
    g_constructedArgument = argc > 0 ? REAL_RValue(args[0]) : -1;
    reinterpret_cast<ZTObjectBase*>(self)->Add("x", g_constructedArgument, JS_PROP_ALL);
    return result;
}

// A compiled project of one constructor script, "hvl_Script_Point", and a global object.
class Construction : public ObjectModelTest {
protected:
    void SetUp() override
    {
        ObjectModelTest::SetUp();
        // The row has the same name as the script in the image below, and the table is installed
        // before the scripts are loaded and prepared, so that the script can be matched with its
        // compiled function.
        m_functions[0] = {"hvl_Script_Point", hvl_Script_Point, nullptr};
        m_vars.nFunctions = 1;
        m_vars.pCompiledFunctions = m_functions;
        m_savedVars = g_pLLVMVars;
        g_pLLVMVars = &m_vars;
        g_fZTC = true;
        m_savedGlobal = g_pGlobal;
        g_pGlobal = JS_NewPlainObject();

        test_support::ScriptImageBuilder image;
        const uint32_t point = image.Script("hvl_Script_Point", 0 | SCRIPT_CONSTRUCTOR_BIT);
        // Chunk gives an offset within the image. Script_Load gets that place with the number of
        // bytes left from there, and also the whole image with its full size.
        const uint32_t chunk = image.Chunk({point});
        m_image = image.bytes();
        ASSERT_TRUE(Script_Load(m_image.data() + chunk, static_cast<uint32_t>(m_image.size() - chunk),
                                m_image.data(), m_image.size()));
        ASSERT_TRUE(Script_Prepare());
        g_constructedSelf = nullptr;
    }

    void TearDown() override
    {
        // The scripts go first, while the function table and the global object they were prepared
        // with are still installed. The base fixture comes down last, in the reverse order of
        // SetUp.
        Script_Free();
        // Methods made later must not find this test's scripts.
        delete g_pHashScriptRef;
        g_pHashScriptRef = nullptr;
        g_pLLVMVars = m_savedVars;
        g_fZTC = false;
        g_pGlobal = m_savedGlobal;
        ObjectModelTest::TearDown();
    }

    // g_pLLVMVars points at m_vars and that at m_functions, so both have to live as long as the
    // test. As a member, m_image likewise keeps the loaded bytes alive until after Script_Free.
    ZTHVLFuncs m_functions[1]{};
    SLLVMVars m_vars{};
    SLLVMVars* m_savedVars = nullptr;
    ZTObjectBase* m_savedGlobal = nullptr;
    std::vector<uint8_t> m_image;
};

TEST_F(Construction, NewWithAScriptIdMakesAndReusesItsGlobalMethod)
{
    ZTObjectBase* caller = JS_NewPlainObject();
    auto* self = reinterpret_cast<CInstance*>(caller);
    // The first argument is the constructor and the rest are passed on to it: SCRIPT_ID_BASE names
    // script 0, and the constructor sees one argument, 5.
    RValue args[2] = {Real(SCRIPT_ID_BASE), Real(5)};
    RValue first = MakeValue(VALUE_UNDEFINED);
    F_JSNewHVLObject(first, self, self, 2, args);

    ASSERT_EQ(first.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(g_constructedSelf, first.pObj) << "the constructor runs with the new object as self";
    EXPECT_EQ(g_constructedArgument, 5.0);
    EXPECT_STREQ(first.pObj->m_class, "Object");
    EXPECT_EQ(first.pObj->m_pPrototype, Script_Data(0)->m_pStatic);
    // The global method is stored under the script's name without the hvl_Script_ prefix.
    const RValue* method = g_pGlobal->FindValue("Point");
    ASSERT_NE(method, nullptr);
    ASSERT_EQ(method->kind, static_cast<uint32_t>(VALUE_OBJECT));
    ZTObjectBase* made = method->pObj;
    EXPECT_EQ(made->m_kind, OBJECT_KIND_SCRIPTREF);

    RValue second = MakeValue(VALUE_UNDEFINED);
    F_JSNewHVLObject(second, self, self, 2, args);
    EXPECT_NE(second.pObj, first.pObj);
    EXPECT_EQ(g_pGlobal->FindValue("Point")->pObj, made) << "the second construction reuses the global method";
}

TEST_F(Construction, PreparedScriptsGiveFunctionsAPrototypeWithText)
{
    ZTObjectBase* prototype = JS_Standard_Builtin_Function_Prototype;
    ASSERT_NE(prototype, nullptr);
    EXPECT_STREQ(prototype->m_class, "[[Method]]");
    EXPECT_EQ(prototype->m_getOwnProperty, JS_DefaultGetOwnProperty);
    // The own-property lookup shows that toString sits on the prototype itself. The JS_GetProperty
    // below also follows the prototype chain, so a new function object has to yield the very same
    // method object.
    RValue toString;
    JS_GetOwnProperty(prototype, toString, "toString");
    ASSERT_EQ(toString.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(static_cast<CScriptRef*>(toString.pObj)->m_builtin, F_HVL_Method_toString);
    // Function objects inherit it.
    RValue inherited;
    JS_GetProperty(JS_SetupFunction(RecordCall, 0, false), inherited, "toString");
    EXPECT_EQ(inherited.pObj, toString.pObj);
}

TEST_F(Construction, NewBindsTheNewObjectForThatCallOnly)
{
    ZTObjectBase* bound = JS_NewPlainObject();
    RValue method = MakeValue(VALUE_UNDEFINED);
    ZTSetScriptRef(&method, hvl_Script_Point, bound);
    RValue args[2] = {method, Real(3)};
    RValue made = MakeValue(VALUE_UNDEFINED);
    F_JSNewHVLObject(made, nullptr, nullptr, 2, args);
    EXPECT_EQ(g_constructedSelf, made.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(method.pObj)->m_boundSelf.pObj, bound) << "the method keeps its binding";

    // Later calls of the method run with its own bound self again.
    ZTRValue result;
    ZTRValue callee(static_cast<const ZTRValue&>(method));
    // With a null caller the method must supply its bound self, or hvl_Script_Point would add x to
    // a null object. No arguments are passed, so x on bound becomes -1.
    ZTHVL_CallMethod(nullptr, nullptr, result, 0, callee, nullptr);
    EXPECT_EQ(g_constructedSelf, bound);
}

TEST_F(Construction, NewRefusesWhatIsNoFunction)
{
    ZTObjectBase* plain = JS_NewPlainObject();
    struct Case {
        RValue constructor;
        const char* message;
    };
    const Case kCases[] = {
        {Obj(plain), "Trying to construct something that isn't a function"},
        {Real(7), "Trying to construct something that isn't a function"},
    };
    for (const Case& c : kCases) {
        // Each row gets a fresh capture, so comparing with a list of one message also proves that
        // the error was raised exactly once.
        ZTErrorCapture capture;
        RValue args[1] = {c.constructor};
        RValue made = MakeValue(VALUE_UNDEFINED);
        F_JSNewHVLObject(made, nullptr, nullptr, 1, args);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
    }
    // An unknown constructor is a catchable reference error.
    RValue args[1] = {MakeValue(VALUE_UNSET)};
    RValue made = MakeValue(VALUE_UNDEFINED);
    F_JSNewHVLObject(made, nullptr, nullptr, 1, args);
    // This failure takes another way than the two above: the call returns normally and leaves an
    // error object, with its message as a member, in g_exceptionVar.
    ASSERT_EQ(g_exceptionVar.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(TextOf(*g_exceptionVar.pObj->FindValue("message")), "Trying to find a constructor which does not exist");
}

using Literals = ObjectModelTest;

TEST_F(Literals, StructArrayAndAccessorLiterals)
{
    RValue pairs[4] = {String("x"), Real(1), String("y"), String("abc")};
    RValue object = MakeValue(VALUE_UNDEFINED);
    F_JSNewObject(object, nullptr, nullptr, 4, pairs);
    for (const char* name : {"x", "y"}) {
        RValue own;
        JS_GetOwnProperty(object.pObj, own, name);
        EXPECT_EQ(own.flags, JS_PROP_ALL) << name;
    }
    RValue y;
    JS_GetOwnProperty(object.pObj, y, "y");
    EXPECT_EQ(TextOf(y), "abc");

    RValue elements[3] = {Real(1), String("two"), Real(3)};
    RValue array = MakeValue(VALUE_UNDEFINED);
    F_NewHVLArray(array, nullptr, nullptr, 3, elements);
    ASSERT_EQ(array.kind, static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(array.pRefArray->m_length, 3);
    EXPECT_EQ(array.pRefArray->m_Array[0].val, 1.0);
    EXPECT_EQ(TextOf(array.pRefArray->m_Array[1]), "two");
    EXPECT_EQ(array.pRefArray->m_Array[2].val, 3.0);
    // A count of 1 means that array holds the only reference, which the FREE_RValue at the end of
    // the test gives back.
    EXPECT_EQ(array.pRefArray->m_refCount, 1);

    ZTObjectBase* getter = JS_SetupFunction(RecordCall, 0, false);
    ZTObjectBase* setter = JS_SetupFunction(RecordCall, 1, false);
    // The setter comes before the getter. They are two separate function objects, so a swapped
    // order would show in the checks of the hidden slots.
    RValue functions[2] = {Obj(setter), Obj(getter)};
    RValue accessor = MakeValue(VALUE_UNDEFINED);
    F_JSNewProperty(accessor, nullptr, nullptr, 2, functions);
    EXPECT_EQ(accessor.pObj->m_kind, OBJECT_KIND_ACCESSOR);
    EXPECT_EQ(JS_FindVariable(accessor.pObj, JS_HIDDEN_GETTER)->ptr, getter);
    EXPECT_EQ(JS_FindVariable(accessor.pObj, JS_HIDDEN_SETTER)->ptr, setter);
    EXPECT_EQ(JS_FindVariable(accessor.pObj, JS_HIDDEN_SETTER)->kind, static_cast<uint32_t>(VALUE_ACCESSOR));

    for (RValue* v : {&pairs[0], &pairs[2], &pairs[3], &elements[1], &array}) FREE_RValue(v);
}

TEST_F(Literals, StaticCopySkipsTheMarker)
{
    ZTObjectBase* source = JS_NewPlainObject();
    source->Add("s_count", 2.0, JS_PROP_ALL);
    RValue marker = Real(1, VALUE_BOOL);
    *source->InternalGetZTVar(g_staticSlotIndex) = marker;
    ZTObjectBase* destination = JS_NewPlainObject();
    ZTObjectBase* self = JS_NewPlainObject();
    ZTHVL_CopyStatic(self, destination, source);
    EXPECT_EQ(self->m_pPrototype, destination);
    EXPECT_EQ(destination->FindValue("s_count")->val, 2.0);
    // The read must be the call that returns null for a missing slot. InternalGetZTVar, used above
    // to write the marker, makes the slot on a fresh object and could not show that it is absent.
    EXPECT_EQ(destination->InternalReadZTVar(g_staticSlotIndex), nullptr);
}

TEST_F(Literals, ArrayClassElements)
{
    ZTObjectBase* array = JS_NewPlainObject();
    array->m_class = "Array";
    // The elements of an object of class Array live in a separate struct held in a hidden slot,
    // one slot for each index. It starts with none; putting index 2 grows it to 3, with 0 and 1
    // filled as undefined.
    ZTObjectBase* elements = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    *array->InternalGetZTVar(JS_HIDDEN_ELEMENTS) = Obj(elements);
    RValue arrayValue = Obj(array);
    RValue text = String("two");
    RValue key = Real(2);
    JSArrayPut(arrayValue, key, text);
    EXPECT_EQ(elements->m_numVars, 3u);
    EXPECT_EQ(elements->m_slots[0].kind, static_cast<uint32_t>(VALUE_UNDEFINED)) << "the gap reads undefined";
    EXPECT_EQ(elements->m_slots[2].flags, 6u);

    RValue length = MakeValue(VALUE_UNDEFINED);
    F_JS_Array_getLength(length, reinterpret_cast<CInstance*>(array), nullptr, 0, nullptr);
    EXPECT_EQ(length.val, 3.0);
    RValue got = MakeValue(VALUE_UNDEFINED);
    JSArrayGet(arrayValue, key, got);
    EXPECT_EQ(TextOf(got), "two");
    FREE_RValue(&got);

    RValue named = String("label");
    // A key that is no number doesn't name an element: it becomes an ordinary property of the
    // array object itself.
    JSArrayPut(arrayValue, named, text);
    EXPECT_TRUE(array->HasValue("label"));

    RValue one = Real(1);
    // Shrinking from 3 to 1 drops the slots and their capacity, so index 2 reads undefined
    // afterwards and not the old text. got was freed above and can be filled again.
    F_JS_Array_setLength(length, reinterpret_cast<CInstance*>(array), nullptr, 1, &one);
    EXPECT_EQ(elements->m_numVars, 1u);
    EXPECT_EQ(elements->m_capacity, 1u);
    JSArrayGet(arrayValue, key, got);
    EXPECT_EQ(got.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    RValue isArray = MakeValue(VALUE_UNDEFINED);
    F_JS_Array_isArray(isArray, nullptr, nullptr, 1, &arrayValue);
    EXPECT_EQ(isArray.val, 1.0);
    FREE_RValue(&text);
    FREE_RValue(&named);
}

using MethodCalls = ObjectModelTest;

TEST_F(MethodCalls, BoundSelfAndValuesThatAreNoFunction)
{
    ZTObjectBase* bound = JS_NewPlainObject();
    ZTObjectBase* caller = JS_NewPlainObject();
    auto* function = static_cast<CScriptRef*>(JS_SetupFunction(RecordCall, 0, false));
    auto* self = reinterpret_cast<CInstance*>(caller);
    RValue arg = Real(4);
    RValue result = MakeValue(VALUE_UNDEFINED);
    EXPECT_EQ(Call_ScriptRef(self, self, result, function, 1, &arg), 0);
    EXPECT_EQ(g_seen.self, caller);
    EXPECT_EQ(result.val, 7.0);

    // The binding decides who is self: without one it is the caller; with one it is the bound
    // object, and the caller moves to other.
    JSSetObject(function->m_boundSelf, bound);
    Call_ScriptRef(self, self, result, function, 1, &arg);
    EXPECT_EQ(g_seen.self, bound);
    EXPECT_EQ(g_seen.other, caller);
    EXPECT_EQ(g_seen.first.val, 4.0);

    g_seen = SeenCall{};
    RValue number = Real(3);
    // A return of 1 means that the value can't be called, and 0 that the call was made. The
    // cleared notes prove that nothing ran for the number.
    EXPECT_EQ(Call_RValue(self, result, &number, 0, nullptr), 1);
    EXPECT_EQ(g_seen.calls, 0);
    RValue callee = Obj(function);
    EXPECT_EQ(Call_RValue(self, result, &callee, 0, nullptr), 0);
    EXPECT_EQ(g_seen.calls, 1);
}

TEST_F(MethodCalls, FreedStructsCallTheirDispose)
{
    ZTObjectBase* object = JS_NewPlainObject();
    AddMethod(object, "dispose", RecordCall);
    ZTObjectBase::Free(object, false);
    EXPECT_EQ(g_seen.calls, 1);
    // Only the address is compared: the object has been freed and must not be read any more.
    EXPECT_EQ(g_seen.self, object);
    EXPECT_EQ(g_seen.argc, 0);
}

TEST_F(MethodCalls, ArgumentsObjects)
{
    // The function declares three parameters but gets one argument. So length is 1, index 0 holds
    // the text, 1 and 2 exist as undefined up to the declared count, and 5 is unset because there
    // is no such property.
    ZTObjectBase* function = JS_SetupFunction(RecordCall, 3, false);
    RValue text = String("first");
    RValue arguments;
    CreateArgumentsObject(arguments, function, 1, &text, false);
    ZTObjectBase* object = arguments.pObj;
    EXPECT_STREQ(object->m_class, "Arguments");

    struct Case {
        const char* name;
        uint32_t kind;
    };
    const Case kCases[] = {
        {"length", VALUE_REAL}, {"0", VALUE_STRING}, {"1", VALUE_UNDEFINED},
        {"2", VALUE_UNDEFINED}, {"5", VALUE_UNSET},  {"callee", VALUE_OBJECT},
    };
    for (const Case& c : kCases) {
        RValue got;
        JS_GetProperty(object, got, c.name);
        EXPECT_EQ(got.kind, c.kind) << c.name;
    }
    RValue length;
    JS_GetProperty(object, length, "length");
    EXPECT_EQ(length.val, 1.0);
    RValue callee;
    JS_GetProperty(object, callee, "callee");
    EXPECT_EQ(callee.pObj, function);

    RValue replaced = String("second");
    JS_Object_Put(object, replaced, "0", false);
    RValue element;
    JS_GetProperty(object, element, "0");
    EXPECT_EQ(TextOf(element), "second");
    FREE_RValue(&text);
    FREE_RValue(&replaced);
}

// Struct text names members from the member name table of current game data.
class StructText : public ObjectModelTest {
protected:
    void SetUp() override
    {
        ObjectModelTest::SetUp();
        m_savedLayout = g_subFunctionsOption;
        g_subFunctionsOption = true;
    }
    void TearDown() override
    {
        g_subFunctionsOption = m_savedLayout;
        ObjectModelTest::TearDown();
    }
    bool m_savedLayout = false;
};

void ReturnPoint(RValue& result, CInstance*, CInstance*, int, RValue*) { ZTCreateString(&result, "Point"); }

std::string Render(const RValue& value)
{
    // The destructor frees the text even when STRING_RValue throws, as it does in the test with
    // the raising toString. The null start and capacity 0 leave the allocation to STRING_RValue.
    struct Buffer {
        char* start = nullptr;
        ~Buffer() { ZTFree(start); }
    } buffer;
    char* cursor = nullptr;
    int capacity = 0;
    STRING_RValue(&cursor, &buffer.start, &capacity, &value);
    return buffer.start != nullptr ? buffer.start : "";
}

TEST_F(StructText, MembersOfTheStruct)
{
    ZTObjectBase* object = JS_NewPlainObject();
    RValue result = MakeValue(VALUE_UNDEFINED);
    F_HVL_Object_prototype_toString(result, reinterpret_cast<CInstance*>(object), nullptr, 0, nullptr);
    EXPECT_EQ(TextOf(result), "{  }");
    object->Add("a", 1.0, JS_PROP_ALL);
    F_HVL_Object_prototype_toString(result, reinterpret_cast<CInstance*>(object), nullptr, 0, nullptr);
    EXPECT_EQ(TextOf(result), "{ a : 1 }");
    FREE_RValue(&result);

    // Through the generic prototype's toString, a struct holding itself stops.
    ZTObjectBase* loop = JS_NewPlainObject();
    // The setup gives the struct the generic prototype. Without it Render would find no toString
    // and give an empty text, as for bare in the next test.
    JS_GenericObjectSetup(loop);
    loop->Add("me", loop, JS_PROP_ALL);
    EXPECT_EQ(Render(Obj(loop)), "{ me : \"Warning: recursive struct found\" }");
    // The same struct is rendered again with me replaced: the normal text shows that the first
    // rendering took it out of the visited set.
    loop->Add("me", "text", JS_PROP_ALL);
    EXPECT_EQ(Render(Obj(loop)), "{ me : \"text\" }");
}

TEST_F(StructText, OwnAndStaticToStringRender)
{
    ZTObjectBase* own = JS_NewPlainObject();
    AddMethod(own, "toString", ReturnPoint);
    EXPECT_EQ(Render(Obj(own)), "Point");

    ZTObjectBase* statics = JS_NewPrototypeObject("[[Method]]", ReturnPoint);
    ZTObjectBase* constructed = JS_NewPlainObject();
    constructed->m_pPrototype = statics;
    EXPECT_EQ(Render(Obj(constructed)), "Point");

    ZTObjectBase* bare = JS_NewPlainObject();
    EXPECT_EQ(Render(Obj(bare)), "");
}

// Rendering raises inside toString: the struct leaves the visited set, so a
// later rendering in the same outer rendering shows it normally.
ZTObjectBase* g_inner = nullptr;
int g_innerCalls = 0;

void ThrowOnce(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The counter rises before the throw, so the first call raises and later ones return "inner".
    if (g_innerCalls++ == 0) throw ZTHVLException(ZTRValue(1.0));
    ZTCreateString(&result, "inner");
}

void RenderInnerTwice(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The exception is caught inside the outer rendering, so nothing done at its end can help the
    // second try. Were g_inner still marked as visited, the second Render would not give "inner".
    try {
        Render(Obj(g_inner));
    } catch (const ZTHVLException&) {
    }
    ZTCreateString(&result, Render(Obj(g_inner)).c_str());
}

TEST_F(StructText, ARaisingToStringLeavesNoTrace)
{
    g_inner = JS_NewPlainObject();
    g_innerCalls = 0;
    AddMethod(g_inner, "toString", ThrowOnce);
    ZTObjectBase* outer = JS_NewPlainObject();
    AddMethod(outer, "toString", RenderInnerTwice);
    EXPECT_EQ(Render(Obj(outer)), "inner");
    EXPECT_EQ(g_stringVisitedCurrent, 0);
    EXPECT_EQ(g_stringCountStackPointer, 0);
    EXPECT_EQ(g_incQuotesSTRING_RValue, 0);

    // With the counter reset the throw comes again, now with no outer rendering around it, and has
    // to pass through Render to the test.
    g_innerCalls = 0;
    EXPECT_THROW(Render(Obj(g_inner)), ZTHVLException);
    EXPECT_EQ(g_stringCountStackPointer, 0);
    EXPECT_EQ(g_incQuotesSTRING_RValue, 0);
    EXPECT_FALSE(STRING_HasBeenVisited(g_inner));
}

using Registration = ObjectModelTest;

TEST_F(Registration, ReservedNamesReachTheModel)
{
    // The table is emptied first, so that the count and the fixed indexes hold whatever was
    // registered before: 520 rows take 0 to 519, and the model's 27 take 520 to 546.
    FINALIZE_Code_Function();
    InitZantorFunctions();
    // The model's 27 rows come after the area's own 520.
    EXPECT_EQ(the_numb, 520 + 27);
    EXPECT_STREQ(the_functions[519].f_name, "switch_mask_profanity");
    EXPECT_STREQ(the_functions[520].f_name, "@@NewHVLObject@@");
    EXPECT_STREQ(the_functions[546].f_name, "@@CopyStatic@@");
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("@@typeof@@", &id));
    EXPECT_EQ(the_functions[id].f_argnumb, 1);
    ASSERT_TRUE(Code_Function_Find("@@instanceof@@", &id));
    EXPECT_EQ(the_functions[id].f_argnumb, 2);
    ASSERT_TRUE(Code_Function_Find("testFailed", &id));
    EXPECT_EQ(the_functions[id].f_routine, F_JSError);

    ZTObjectBase* method = JS_SetupFunction(RecordCall, 0, false);
    struct Case {
        RValue value;
        const char* type;
    };
    const Case kCases[] = {
        {Obj(method), "function"}, {MakeValue(VALUE_NULL), "object"}, {MakeValue(VALUE_UNSET), "undefined"},
        {Obj(JS_NewPlainObject()), "object"}, {Int32(1), "number"}, {Real(1, VALUE_BOOL), "boolean"},
        {MakeValue(VALUE_PTR), "[[unknown]]"},
    };
    // id still names testFailed from the lookup above, so typeof has to be looked up again.
    ASSERT_TRUE(Code_Function_Find("@@typeof@@", &id));
    for (const Case& c : kCases) {
        // A copy is needed, since the rows are const and the routine takes a pointer to arguments
        // it may change.
        RValue argument = c.value;
        RValue result = MakeValue(VALUE_UNDEFINED);
        the_functions[id].f_routine(result, nullptr, nullptr, 1, &argument);
        EXPECT_EQ(TextOf(result), c.type);
        FREE_RValue(&result);
    }
    FINALIZE_Code_Function();
}

}  // namespace
}  // namespace objectmodel_test
