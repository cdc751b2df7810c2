/*
 * Checks the objects that refer to other objects: weak references, the container of global
 * objects, method values bound to a self, and prototypes shared by a class. At the end it also
 * checks the conversion of strings and structs to numbers. A weak reference and its target know
 * each other, so freeing either one must update the other, and most tests watch such links from
 * both ends. The container, the hooks and the generation for new objects are globals that a test
 * sets for itself. Objects are freed by hand, and a container is taken out of its global before it
 * is freed.
 */
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "object-model/Javascript_Core.h"
#include "objects_fixture.h"

namespace {

// Reads a weak reference's "ref" through its native property.
RValue ReadRef(CWeakRef* ref)
{
    return *ref->InternalGetZTVarRef(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "ref"));
}

}  // namespace

using WeakReferences = ObjectsTest;

TEST_F(WeakReferences, RefReadsTheTargetUntilItDies)
{
    ZTObjectBase* target = NewStruct();
    auto* ref = new CWeakRef();
    EXPECT_STREQ(ref->m_class, "WeakRef");
    // A weak reference that was given no target reads as undefined, the same as one whose target
    // has died.
    EXPECT_EQ(ReadRef(ref).kind, VALUE_UNDEFINED);

    // The link has two halves: SetReference stores the target in the reference, and
    // AddWeakReference enters the reference in the target's list. Without the second half, freeing
    // the target could not find the reference to clear it.
    ref->SetReference(target);
    target->AddWeakReference(ref);
    RValue alive = ReadRef(ref);
    ASSERT_EQ(alive.kind, VALUE_OBJECT);
    EXPECT_EQ(alive.pObj, target);

    // Freeing the target walks its list and clears m_pTarget, so the reference cannot lead to
    // freed memory.
    ZTObjectBase::Free(target, false);
    EXPECT_EQ(ref->m_pTarget, nullptr);
    EXPECT_EQ(ReadRef(ref).kind, VALUE_UNDEFINED);
    ZTObjectBase::Free(ref, false);
}

TEST_F(WeakReferences, RepointingLeavesTheFirstTargetsList)
{
    ZTObjectBase* first = NewStruct();
    ZTObjectBase* second = NewStruct();
    auto* ref = new CWeakRef();
    auto* other = new CWeakRef();
    ref->SetReference(first);
    first->AddWeakReference(ref);
    other->SetReference(first);
    first->AddWeakReference(other);

    // Repointing has to take ref out of first's list. The entry that stays, other, is then found
    // at index 0 with a count of 1.
    ref->SetReference(second);
    second->AddWeakReference(ref);
    ASSERT_EQ(first->m_numWeakRefs, 1u);
    EXPECT_EQ(first->m_pWeakRefs[0], other);
    EXPECT_EQ(second->m_numWeakRefs, 1u);

    // A freed weak reference leaves its target's list too.
    ZTObjectBase::Free(other, false);
    EXPECT_EQ(first->m_numWeakRefs, 0u);

    // The references go first while both targets are still alive, so the targets' counts can be
    // checked as each one leaves.
    ZTObjectBase::Free(ref, false);
    EXPECT_EQ(second->m_numWeakRefs, 0u);
    ZTObjectBase::Free(first, false);
    ZTObjectBase::Free(second, false);
}

TEST_F(WeakReferences, RefWithAnIndexIsAnError)
{
    auto* ref = new CWeakRef();
    RValue result;
    SetUndefined(&result);
    RValue index;
    index.kind = VALUE_INT64;
    index.flags = 0;
    index.v64 = 0;
    // Even index 0 is refused: "ref" is a single value, and passing one argument already means
    // indexing it.
    RValue* args[] = {&index};
    ZTErrorCapture capture;
    // The native getter is called directly, because a normal read passes it no index.
    WeakRef_prop_GetRef(reinterpret_cast<CInstance*>(ref), nullptr, reinterpret_cast<ZTRValue&>(result), 1,
                        reinterpret_cast<ZTRValue**>(args));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.messages()[0].find("trying to index a property which is not an array"), std::string::npos);
    ZTObjectBase::Free(ref, false);
}

TEST_F(WeakReferences, RefOnAPlainStructReadsUndefined)
{
    // The constructor form puts "ref" on any struct; it must not read a target
    // out of an object that is no weak reference.
    RValue value;
    value.flags = 0;
    ZTSetInstance(&value);
    value.pObj->Add("wr_filler", 1.0, 0);
    JS_WeakRefObjectConstructor(value, nullptr, nullptr, 0, nullptr);
    // The struct now carries the class name "WeakRef" without being a CWeakRef, so the name alone
    // must not decide whether the object has a target to read.
    EXPECT_STREQ(value.pObj->m_class, "WeakRef");
    RValue read = *value.pObj->InternalGetZTVarRef(Code_Variable_FindAlloc_Slot_From_Name(nullptr, "ref"));
    EXPECT_EQ(read.kind, VALUE_UNDEFINED);
    ZTObjectBase::Free(value.pObj, false);
}

TEST_F(WeakReferences, DetachingAnotherObjectIsFatal)
{
    // The statement runs in a child process, so the objects it makes never exist in this one. The
    // pattern is the condition of the check that fails when the object to detach from is not the
    // current target.
    EXPECT_DEATH(
        {
            auto* ref = new CWeakRef();
            ZTObjectBase* target = NewStruct();
            ref->SetReference(target);
            ref->DetachReference(NewStruct());
        },
        "_pRef == pWeakRef");
}

using GlobalContainer = ObjectsTest;

TEST_F(GlobalContainer, MembersAreRecordedAndRemoved)
{
    ZTObjectBase* object = NewStruct();
    AddGlobalObject(object);  // no container yet: nothing happens

    // The container is made in generation 4 and the setting is put back to 0 at once, so members
    // created later are younger than it and the write barrier has something to record.
    g_NewObjGCgen = 4;
    auto* container = new GCObjectContainer();
    g_NewObjGCgen = 0;
    EXPECT_EQ(container->m_kind, OBJECT_KIND_GCPROXY);
    EXPECT_EQ(container->m_gcGen, 4);
    g_pGCObjectContainer = container;

    AddGlobalObject(object);
    // A position of 0 or more means the object is in the set; a negative one means it is absent.
    EXPECT_GE(container->m_pObjectMap->FindPositionCheckKey(object), 0);
    EXPECT_TRUE(g_GCGens[0].IsRoot(object)) << "the container is older than its new member";

    // Many members grow the set; removing them shrinks it back.
    std::vector<ZTObjectBase*> many;
    // With the first object this makes 41 members, too many for a table of 32, so at least 64
    // places are expected. Removing the 40 leaves one member and the table back at 8.
    for (int i = 0; i < 40; ++i) {
        many.push_back(NewStruct());
        AddGlobalObject(many.back());
    }
    EXPECT_GE(container->m_pObjectMap->m_curSize, 64);
    for (ZTObjectBase* member : many) RemoveGlobalObject(member);
    EXPECT_EQ(container->m_pObjectMap->m_numUsed, 1);
    EXPECT_EQ(container->m_pObjectMap->m_curSize, 8);

    // Removing a stranger changes nothing.
    ZTObjectBase* stranger = NewStruct();
    RemoveGlobalObject(stranger);
    EXPECT_EQ(container->m_pObjectMap->m_numUsed, 1);

    RemoveGlobalObject(object);
    EXPECT_LT(container->m_pObjectMap->FindPositionCheckKey(object), 0);

    // Cleared before the container is freed, so that nothing can reach it through the global while
    // the rest is released.
    g_pGCObjectContainer = nullptr;
    ZTObjectBase::Free(container, false);
    for (ZTObjectBase* member : many) ZTObjectBase::Free(member, false);
    ZTObjectBase::Free(stranger, false);
    ZTObjectBase::Free(object, false);
}

using MethodValues = ObjectsTest;

namespace {

// These stand for two different compiled functions. The tests use their addresses as keys and do
// not depend on what they do.
ZTRValue& CompiledA(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**) { return result; }
ZTRValue& CompiledB(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**) { return result; }

int g_walks = 0;
// A made-up address that is compared but not read through by the two hooks below.
CScript* const kScriptOfA = reinterpret_cast<CScript*>(0x5c0);

// Hook that maps a compiled function to its script. It counts its calls, so a test can see when a
// lookup was answered from the map instead; for CompiledB it finds nothing.
CScript* FindScript(PFUNC_ZTScript function)
{
    ++g_walks;
    return function == CompiledA ? kScriptOfA : nullptr;
}

int g_binds = 0;
// Hook that ties a method value to its script. It sets the constructor flag as a trace the test
// can find on the object afterwards.
void BindScript(CScriptRef* ref, CScript* script)
{
    ++g_binds;
    EXPECT_EQ(script, kScriptOfA);
    ref->m_flags |= ZTOBJ_FLAG_CONSTRUCTOR;
}

}  // namespace

TEST_F(MethodValues, CompiledMethodBindsSelfAndFindsItsScriptOnce)
{
    // The counters are file-wide and outlive a test, so they start again from zero here.
    g_walks = 0;
    g_binds = 0;
    g_ZTScriptRefHooks.findScriptOfFunction = FindScript;
    g_ZTScriptRefHooks.bindScript = BindScript;

    // A method made in an old generation over a young self.
    ZTObjectBase* self = NewStruct(0);
    RValue first;
    first.flags = 0;
    // The generation is raised just for this one call: the method lands in generation 3 while self
    // stays in 0, the old-to-young case the collector must be told about.
    g_NewObjGCgen = 3;
    ZTSetScriptRef(&first, CompiledA, self);
    g_NewObjGCgen = 0;
    ASSERT_EQ(first.kind, VALUE_OBJECT);
    auto* ref = static_cast<CScriptRef*>(first.pObj);
    EXPECT_EQ(ref->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(ref->m_compiled, CompiledA);
    ASSERT_EQ(ref->m_boundSelf.kind, VALUE_OBJECT);
    EXPECT_EQ(ref->m_boundSelf.pObj, self);
    // Binding a self fills m_boundSelf and leaves the scope unset.
    EXPECT_EQ(ref->m_boundScope.kind, VALUE_UNSET);
    EXPECT_TRUE(g_GCGens[0].IsRoot(self)) << "the bound self is reported to the collector";
    // Generation 2 lies between the method in 3 and its self in 0, so the method is remembered
    // there as a holder.
    EXPECT_TRUE(g_GCGens[2].IsRoot(ref));
    EXPECT_TRUE(JS_IsCallable_Object(ref));
    EXPECT_STREQ(KindName(&first), "method");

    RValue second;
    second.flags = 0;
    // A null self leaves m_boundSelf unset instead of holding an object value with a null pointer.
    ZTSetScriptRef(&second, CompiledA, nullptr);
    EXPECT_EQ(static_cast<CScriptRef*>(second.pObj)->m_boundSelf.kind, VALUE_UNSET);
    EXPECT_EQ(g_walks, 1) << "the second method over the same function uses the map";
    // The lookup is shared but the binding is not: each new method value is bound to the script,
    // so two methods give one walk and two binds.
    EXPECT_EQ(g_binds, 2);
    EXPECT_NE(second.pObj->m_flags & ZTOBJ_FLAG_CONSTRUCTOR, 0u);

    // A function no script runs is looked for once as well.
    RValue third, fourth;
    ZTSetScriptRef(&third, CompiledB, nullptr);
    ZTSetScriptRef(&fourth, CompiledB, nullptr);
    // CompiledB adds one walk for two methods, so a fruitless lookup is remembered too. The bind
    // count stays at 2, because there is no script to bind.
    EXPECT_EQ(g_walks, 2);
    EXPECT_EQ(g_binds, 2);

    for (RValue* v : {&first, &second, &third, &fourth}) ZTObjectBase::Free(v->pObj, false);
    ZTObjectBase::Free(self, false);
}

TEST_F(MethodValues, StructValuesAreCallableOnlyAsMethods)
{
    RValue value;
    // An arbitrary value that the check below looks for, to show that making the struct does not
    // touch the flags.
    value.flags = 7;
    ZTSetInstance(&value);
    EXPECT_EQ(value.flags, 7u) << "the flags word is left alone";
    EXPECT_EQ(value.pObj->m_kind, OBJECT_KIND_STRUCT);
    EXPECT_FALSE(JS_IsCallable_Object(value.pObj));
    EXPECT_FALSE(JS_IsCallable_Object(nullptr));
    EXPECT_STREQ(KindName(&value), "struct");
    ZTObjectBase::Free(value.pObj, false);
}

using SharedPrototypes = ObjectsTest;

TEST_F(SharedPrototypes, ObjectsOfOneClassShareOnePrototype)
{
    g_NewObjGCgen = 4;
    auto* container = new GCObjectContainer();
    g_NewObjGCgen = 0;
    // The container must be in place before the first constructor call, since the new prototype is
    // recorded in it and an absent container would record nothing.
    g_pGCObjectContainer = container;

    // Null asks the first call to create the prototype and store it here. The second call finds it
    // set and reuses it, which is why before and prototype stay equal.
    ZTObjectBase* prototype = nullptr;
    ZTObjectBase* a = NewStruct();
    JS_SharedPrototypeObjectConstructor(a, &prototype, "Effect", "[[Effect]]", nullptr, 0);
    ASSERT_NE(prototype, nullptr);
    EXPECT_STREQ(a->m_class, "Effect");
    EXPECT_EQ(a->m_pPrototype, prototype);
    EXPECT_STREQ(prototype->m_class, "[[Effect]]");
    EXPECT_EQ(prototype->m_pPrototype, nullptr);
    EXPECT_GE(container->m_pObjectMap->FindPositionCheckKey(prototype), 0);

    ZTObjectBase* b = NewStruct();
    ZTObjectBase* before = prototype;
    JS_SharedPrototypeObjectConstructor(b, &prototype, "Effect", "[[Effect]]", nullptr, 0);
    EXPECT_EQ(prototype, before);
    EXPECT_EQ(b->m_pPrototype, prototype);

    g_pGCObjectContainer = nullptr;
    ZTObjectBase::Free(a, false);
    ZTObjectBase::Free(b, false);
    ZTObjectBase::Free(prototype, false);
    ZTObjectBase::Free(container, false);
}

extern bool g_subFunctionsOption;

TEST_F(SharedPrototypes, TextFormWalksTheChain)
{
    // Names of member ids come from the instance name table of such games.
    const bool savedOption = g_subFunctionsOption;
    g_subFunctionsOption = true;
    struct Case {
        const char* label;
        bool withMember;
        bool withPrototype;
        const char* expected;
    };
    // With a prototype, the text is the object's own members, then ", ", then the prototype's
    // members. An empty prototype adds nothing after the separator, so the second row reads "3",
    // ", " and " }" in a row, which gives two spaces.
    const Case kCases[] = {
        {"empty, no prototype", false, false, "{  }"},
        {"empty prototype", true, true, "{ sp_n : 3,  }"},
        {"member only", true, false, "{ sp_n : 3 }"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ZTObjectBase* object = NewStruct();
        ZTObjectBase* proto = c.withPrototype ? NewStruct() : nullptr;
        if (c.withMember) object->Add("sp_n", 3.0, 0);
        object->m_pPrototype = proto;
        RValue text;
        text.kind = VALUE_UNDEFINED;
        text.flags = 0;
        F_Shared_prototype_toString(text, reinterpret_cast<CInstance*>(object), nullptr, 0, nullptr);
        ASSERT_EQ(text.kind, VALUE_STRING);
        EXPECT_STREQ(text.pRefString->get(), c.expected);
        FREE_RValue(&text);
        ZTObjectBase::Free(object, false);
        if (proto != nullptr) ZTObjectBase::Free(proto, false);
    }
    g_subFunctionsOption = savedOption;
}

TEST(ObjectNumbers, StringsToNumbers)
{
    struct Case {
        const char* text;
        uint32_t kind;
        double real;  // ignored for NaN results
        bool isNaN;
    };
    // Blank text counts as 0, and white space is dropped at both ends, but trailing letters make
    // the whole text NaN, so "12abc" is not 12. The last row begins with a no-break space in
    // UTF-8; its literal is split so that the 7 is not read as part of the hexadecimal escape.
    const Case kCases[] = {
        {"", VALUE_REAL, 0.0, false},
        {"  \t ", VALUE_REAL, 0.0, false},
        {" 12.5 ", VALUE_REAL, 12.5, false},
        {"0x1F", VALUE_REAL, 31.0, false},
        {"0xg", VALUE_REAL, 0.0, true},
        {"-Infinity", VALUE_REAL, -INFINITY, false},
        {"Infinity  ", VALUE_REAL, INFINITY, false},
        {"12abc", VALUE_REAL, 0.0, true},
        {"abc", VALUE_REAL, 0.0, true},
        {"\xC2\xA0" "7", VALUE_REAL, 7.0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        RValue text;
        text.kind = VALUE_UNDEFINED;
        text.flags = 0;
        ZTCreateString(&text, c.text);
        RValue out;
        SetUndefined(&out);
        // Text that is not a number still converts with JS_STATUS_OK; the failure shows in the NaN
        // result and not in the status.
        EXPECT_EQ(F_JS_ToNumber(out, text, false), JS_STATUS_OK);
        EXPECT_EQ(out.kind, c.kind);
        // NaN is not equal to itself, so these rows need isnan instead of a comparison.
        if (c.isNaN)
            EXPECT_TRUE(std::isnan(out.val));
        else
            EXPECT_EQ(out.val, c.real);
        FREE_RValue(&text);
    }

    // Long hexadecimal text becomes an int64.
    RValue big;
    big.kind = VALUE_UNDEFINED;
    big.flags = 0;
    // This is 2 to the power of 32, the first value that needs more than 32 bits. It comes back as
    // VALUE_INT64, while the short "0x1F" above gives a real.
    ZTCreateString(&big, "0x100000000");
    RValue out;
    SetUndefined(&out);
    F_JS_ToNumber(out, big, false);
    EXPECT_EQ(out.kind, VALUE_INT64);
    EXPECT_EQ(out.v64, 0x100000000LL);
    FREE_RValue(&big);
}

TEST_F(MethodValues, StructWithoutDefaultValueHasNoNumber)
{
    RValue value;
    value.flags = 0;
    ZTSetInstance(&value);
    RValue out;
    SetUndefined(&out);
    // A struct that offers no default value ends with JS_STATUS_NO_VALUE, unlike unreadable text,
    // which gives NaN and an OK status.
    EXPECT_EQ(F_JS_ToNumber(out, value, false), JS_STATUS_NO_VALUE);
    ZTObjectBase::Free(value.pObj, false);
}
