/*
 * Checks how object properties are read, written, defined and deleted, and how descriptors turn
 * into objects and back. The tests build small objects with Add or JS_DefineOwnProperty, act on
 * them through the object-model functions, and then look at the outcome in two ways: Get reads as
 * a script would, prototype chain included, while OwnCell shows the object's own property with its
 * attribute flags. Accessor calls are observed through g_seen, which RecordCall fills. Objects are
 * left to the fixture's TearDown, but strings made by a test are freed by it.
 */
#include <string>
#include <vector>

#include "objectmodel_fixture.h"

namespace objectmodel_test {
namespace {

using Properties = ObjectModelTest;

RValue Get(ZTObjectBase* object, const char* name)
{
    // Starting from unset lets a caller tell an absent property (VALUE_UNSET) from one that exists
    // and reads as VALUE_UNDEFINED.
    RValue out = MakeValue(VALUE_UNSET);
    F_JS_Object_Get(object, out, name);
    return out;
}

// Fetches the object's own property without looking at its prototypes. The flags of the result are
// the property's attributes, and an absent property gives VALUE_UNSET.
RValue OwnCell(ZTObjectBase* object, const char* name)
{
    RValue out;
    JS_DefaultGetOwnProperty(object, out, name);
    return out;
}

TEST_F(Properties, PutFollowsTheAttributes)
{
    ZTObjectBase* object = JS_NewPlainObject();
    RValue one = Real(1);
    JS_Object_Put(object, one, "p_new", false);
    EXPECT_EQ(OwnCell(object, "p_new").flags, JS_PROP_ALL) << "a new property is enumerable, configurable, writable";

    RValue kept = Real(2);
    // Writable alone: the later put may change 2 to 3, but must not add the enumerable and
    // configurable bits that a new property gets.
    kept.flags = JS_PROP_WRITABLE;
    JS_DefineOwnProperty(object, "p_kept", kept, false);
    RValue three = Real(3);
    JS_Object_Put(object, three, "p_kept", false);
    EXPECT_EQ(OwnCell(object, "p_kept").val, 3.0);
    EXPECT_EQ(OwnCell(object, "p_kept").flags, JS_PROP_WRITABLE) << "an overwritten property keeps its flags";

    RValue frozen = Real(4);
    // Without the writable bit a put leaves 4 in place. The throw flag decides whether that
    // refusal is silent or reported as an error.
    frozen.flags = JS_PROP_ENUMERABLE;
    JS_DefineOwnProperty(object, "p_frozen", frozen, false);
    JS_Object_Put(object, three, "p_frozen", false);
    EXPECT_EQ(OwnCell(object, "p_frozen").val, 4.0);
    {
        // The capture covers just the put with the throw flag, so its list holds exactly that one
        // message.
        ZTErrorCapture capture;
        JS_Object_Put(object, three, "p_frozen", true);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{"NoMessage"});
    }

    // Once the object is not extensible, a put under a new name is dropped without an error, since
    // the throw flag is false.
    object->m_flags &= ~ZTOBJ_FLAG_EXTENSIBLE;
    JS_Object_Put(object, one, "p_refused", false);
    EXPECT_FALSE(JS_HasProperty(object, "p_refused"));
}

TEST_F(Properties, ReadsWalkThePrototypeChain)
{
    ZTObjectBase* grand = JS_NewPlainObject();
    ZTObjectBase* parent = JS_NewPlainObject();
    ZTObjectBase* child = JS_NewPlainObject();
    // The chain runs child, parent, grand. The parent holds no properties, so finding p_deep
    // proves that the walk goes on past an empty link.
    parent->m_pPrototype = grand;
    child->m_pPrototype = parent;
    grand->Add("p_deep", 1.0, JS_PROP_ALL);
    grand->Add("p_hidden", 2.0, JS_PROP_ALL);
    child->Add("p_hidden", 3.0, JS_PROP_ALL);
    EXPECT_EQ(Get(child, "p_deep").val, 1.0);
    EXPECT_EQ(Get(child, "p_hidden").val, 3.0) << "an own property hides an inherited one";
    EXPECT_EQ(Get(child, "p_absent").kind, static_cast<uint32_t>(VALUE_UNSET));
    RValue own;
    // The own-property lookup stops at child, so p_deep, which lives on grand, is not found here
    // although Get reads it.
    JS_GetOwnProperty(child, own, "p_deep");
    EXPECT_EQ(own.kind, static_cast<uint32_t>(VALUE_UNSET));
}

TEST_F(Properties, AccessorsRunForTheObjectThatWasRead)
{
    ZTObjectBase* prototype = JS_NewPlainObject();
    ZTObjectBase* object = JS_NewPlainObject();
    object->m_pPrototype = prototype;
    // The same recorder serves as getter and setter; argc tells them apart, being 0 for a read and
    // 1 for a write.
    RValue accessor = Obj(JS_SetupProperty(RecordCall, RecordCall));
    accessor.flags = JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
    JS_DefineOwnProperty(prototype, "p_acc", accessor, false);

    RValue read = Get(object, "p_acc");
    EXPECT_EQ(read.val, 7.0);
    EXPECT_EQ(g_seen.self, object) << "the getter's self is the object read, not the prototype";
    EXPECT_EQ(g_seen.other, object);
    EXPECT_EQ(g_seen.argc, 0);

    // Cleared so that the checks below see the setter's call and not what the getter left behind.
    g_seen = SeenCall{};
    RValue written = Real(11);
    EXPECT_TRUE(JS_CanPut(object, "p_acc"));
    JS_Object_Put(object, written, "p_acc", false);
    EXPECT_EQ(g_seen.self, object);
    EXPECT_EQ(g_seen.argc, 1);
    EXPECT_EQ(g_seen.first.val, 11.0);
    EXPECT_EQ(OwnCell(object, "p_acc").kind, static_cast<uint32_t>(VALUE_UNSET)) << "no own property appears";

    // Has neither getter nor setter. Reading it gives undefined rather than unset, because the
    // property itself exists.
    ZTObjectBase* getterOnly = JS_NewAccessorObject();
    RValue noGetter = Obj(getterOnly);
    JS_DefineOwnProperty(object, "p_nothing", noGetter, false);
    EXPECT_EQ(Get(object, "p_nothing").kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_FALSE(JS_CanPut(object, "p_nothing")) << "no setter: the property cannot be written";

    // A write to an accessor without setter through a variable cell leaves the accessor.
    RValue* cell = object->FindValue("p_nothing");
    Call_Accessor_Set(object, &written, cell);
    EXPECT_EQ(cell->pObj, getterOnly);
}

TEST_F(Properties, DefineComparesWithTheCurrentProperty)
{
    ZTObjectBase* object = JS_NewPlainObject();
    RValue fixed = String("fixed");
    // Enumerable but neither writable nor configurable, so from here on the sole definition
    // accepted is one that matches the property as it stands.
    fixed.flags = JS_PROP_ENUMERABLE;
    ASSERT_EQ(JS_DefineOwnProperty(object, "p_fixed", fixed, false), JS_DEFINE_DONE);
    // Made by a separate String call, so the match is decided on the text and flags and not on
    // being handed the same RValue.
    RValue same = String("fixed");
    same.flags = JS_PROP_ENUMERABLE;
    RValue other = String("other");
    other.flags = JS_PROP_ENUMERABLE;
    RValue configurable = String("fixed");
    configurable.flags = JS_PROP_ALL;
    RValue accessor = Obj(JS_NewAccessorObject());
    accessor.flags = JS_PROP_ENUMERABLE;
    struct Case {
        const char* what;
        RValue* descriptor;
        bool throwFlag;
        int result;
    };
    // The throw flag changes the result code and not the decision: the second and third rows pass
    // the same descriptor and get JS_DEFINE_REJECTED and JS_DEFINE_THROWN. The last two rows show
    // that a non-configurable property can neither become configurable nor change from data to
    // accessor.
    const Case kCases[] = {
        {"identical value and flags", &same, false, JS_DEFINE_DONE},
        {"a new value on a frozen property", &other, false, JS_DEFINE_REJECTED},
        {"the same with the throw flag", &other, true, JS_DEFINE_THROWN},
        {"making it configurable", &configurable, false, JS_DEFINE_REJECTED},
        {"turning it into an accessor", &accessor, false, JS_DEFINE_REJECTED},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(JS_DefineOwnProperty(object, "p_fixed", *c.descriptor, c.throwFlag), c.result) << c.what;
    // The refused definitions must leave the value as it was, so this is checked after the whole
    // table has run.
    EXPECT_EQ(TextOf(OwnCell(object, "p_fixed")), "fixed");

    // A descriptor borrowed from the property itself is stored safely.
    RValue loose = Real(1);
    loose.flags = JS_PROP_ALL;
    JS_DefineOwnProperty(object, "p_loose", loose, false);
    RValue text = String("kept");
    JS_Object_Put(object, text, "p_loose", false);
    // This value and the property refer to the same string. If the define released the old value
    // before it had taken hold of the new one, the text would be gone by the time it is stored.
    RValue borrowed = OwnCell(object, "p_loose");
    // Drops the writable bit, so the define has a real change to make and cannot end early as
    // identical.
    borrowed.flags = JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE;
    EXPECT_EQ(JS_DefineOwnProperty(object, "p_loose", borrowed, false), JS_DEFINE_DONE);
    EXPECT_EQ(TextOf(OwnCell(object, "p_loose")), "kept");
    EXPECT_EQ(OwnCell(object, "p_loose").flags, JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE);
    // borrowed is not in this list, because its string belongs to the property.
    for (RValue* v : {&fixed, &same, &other, &configurable, &text}) FREE_RValue(v);
}

TEST_F(Properties, DeleteHonoursConfigurable)
{
    RValue five[5] = {Real(0), Real(1), Real(2), Real(3), Real(4)};
    RValue arguments;
    CreateArgumentsObject(arguments, nullptr, 5, five, true);
    ZTObjectBase* object = arguments.pObj;
    RValue result = MakeValue(VALUE_UNDEFINED);
    EXPECT_EQ(JS_DeleteProperty(object, result, "3", false), 1.0);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_BOOL));
    // A deleted argument index reads as undefined, unlike a missing name on a plain object, which
    // Get reports as unset.
    EXPECT_EQ(Get(object, "3").kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    // Index 7 lies beyond the five arguments, and deleting it gives 0. On a plain object, deleting
    // a name that was never there gives 1, as checked below.
    EXPECT_EQ(JS_DeleteProperty(object, result, "7", false), 0.0);

    ZTObjectBase* plain = JS_NewPlainObject();
    plain->Add("p_gone", 1.0, JS_PROP_CONFIGURABLE);
    plain->Add("p_stays", 1.0, JS_PROP_WRITABLE);
    EXPECT_EQ(JS_DeleteProperty(plain, result, "p_gone", false), 1.0);
    EXPECT_FALSE(plain->HasValue("p_gone"));
    EXPECT_EQ(JS_DeleteProperty(plain, result, "p_never_there", false), 1.0);
    // Created before both refusals: the list must still be empty after the quiet one and hold one
    // message after the one with the throw flag.
    ZTErrorCapture capture;
    EXPECT_EQ(JS_DeleteProperty(plain, result, "p_stays", false), 0.0);
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(JS_DeleteProperty(plain, result, "p_stays", true), 0.0);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"Trying to delete a non-configurable variable in a strict mode script."});
    EXPECT_TRUE(plain->HasValue("p_stays"));
}

TEST_F(Properties, DescriptorsToAndFromObjects)
{
    ZTObjectBase* getter = JS_SetupFunction(RecordCall, 0, false);
    ZTObjectBase* mixed = JS_NewPlainObject();
    // A descriptor is either data or accessor, so an object with both "value" and "get" yields
    // JS_STATUS_NO_VALUE.
    mixed->Add("value", 1.0, JS_PROP_ALL);
    mixed->Add("get", getter, JS_PROP_ALL);
    RValue descriptor;
    EXPECT_EQ(F_JS_ToPropertyDescriptor(descriptor, Obj(mixed)), JS_STATUS_NO_VALUE)
        << "value and get together are refused";

    ZTObjectBase* data = JS_NewPlainObject();
    data->Add("value", 5.0, JS_PROP_ALL);
    data->Add("writable", true, JS_PROP_ALL);
    data->Add("enumerable", true, JS_PROP_ALL);
    ASSERT_EQ(F_JS_ToPropertyDescriptor(descriptor, Obj(data)), JS_STATUS_OK);
    EXPECT_TRUE(JS_IsDataDescriptor(descriptor));
    EXPECT_EQ(descriptor.val, 5.0);
    // The source has no "configurable" member, and a missing attribute counts as false, so that
    // bit stays clear.
    EXPECT_EQ(descriptor.flags, JS_PROP_WRITABLE | JS_PROP_ENUMERABLE);

    RValue back;
    F_JS_FromPropertyDescriptor(back, descriptor);
    EXPECT_EQ(Get(back.pObj, "value").val, 5.0);
    EXPECT_EQ(Get(back.pObj, "writable").val, 1.0);
    // The way back spells out each attribute: the clear configurable bit turns into a member that
    // reads 0, not into a missing one.
    EXPECT_EQ(Get(back.pObj, "configurable").val, 0.0);

    ZTObjectBase* accessorSource = JS_NewPlainObject();
    accessorSource->Add("get", getter, JS_PROP_ALL);
    ASSERT_EQ(F_JS_ToPropertyDescriptor(descriptor, Obj(accessorSource)), JS_STATUS_OK);
    EXPECT_TRUE(JS_IsAccessorDescriptor(descriptor));
    F_JS_FromPropertyDescriptor(back, descriptor);
    EXPECT_EQ(Get(back.pObj, "get").pObj, getter);
    // The source named no setter, yet the resulting object still has "set", with the value
    // undefined.
    EXPECT_EQ(Get(back.pObj, "set").kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_TRUE(JS_IsGenericDescriptor(MakeValue(VALUE_UNSET)));
}

TEST_F(Properties, NativeFunctionObjects)
{
    RValue made = MakeValue(VALUE_UNDEFINED);
    JS_StandardScriptRefConstructor(made, nullptr, nullptr, 0, nullptr);
    // Has to be set before JS_SetupFunction runs, since the new function takes its prototype from
    // here. TearDown clears it again.
    JS_Standard_Builtin_Function_Prototype = made.pObj;
    auto* function = static_cast<CScriptRef*>(JS_SetupFunction(RecordCall, 3, true));
    EXPECT_STREQ(function->m_class, "Function");
    EXPECT_EQ(function->m_pPrototype, made.pObj);
    EXPECT_EQ(function->m_builtin, RecordCall);
    EXPECT_NE(function->m_construct, nullptr);
    EXPECT_EQ(Get(function, "length").val, 3.0);
    // No flags at all: "length" is neither enumerable, configurable nor writable.
    EXPECT_EQ(OwnCell(function, "length").flags, 0u);
}

}  // namespace
}  // namespace objectmodel_test
