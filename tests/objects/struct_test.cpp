/*
 * Checks how struct objects store variables, read through a prototype, and are recycled when
 * freed. Values go in by name through Add and come back by name through FindValue or by slot id
 * through SlotOf and the InternalGetZTVar calls, so both routes have to agree on one cell. The
 * suites are aliases of the ObjectsTest fixture. Free lists, the dispose hook and g_ShouldDispose
 * are global state, so the last object a test frees decides what the next Alloc of that kind
 * returns, and pointer equality can prove reuse.
 */
#include <cstring>
#include <functional>
#include <string>

#include "Files/Code/RefString.h"
#include "objects_fixture.h"

using StructVariables = ObjectsTest;

TEST_F(StructVariables, AddStoresEachKindAndFlags)
{
    struct Case {
        const char* name;
        std::function<void(ZTObjectBase*)> add;
        uint32_t kind;
        std::function<bool(const RValue&)> holds;
    };
    ZTObjectBase* other = NewStruct();
    int marker = 0;
    // The C++ argument type picks the stored kind. A plain int becomes VALUE_REAL, so 7 reads back
    // as 7.0, and a bool keeps its own kind but reads through val as 1.0. The value 1LL << 40 does
    // not fit in 32 bits, so a truncating store would fail its check.
    const Case kCases[] = {
        {"sv_real", [](ZTObjectBase* o) { o->Add("sv_real", 2.5, 3); }, VALUE_REAL,
         [](const RValue& v) { return v.val == 2.5; }},
        {"sv_int", [](ZTObjectBase* o) { o->Add("sv_int", 7, 3); }, VALUE_REAL,
         [](const RValue& v) { return v.val == 7.0; }},
        {"sv_bool", [](ZTObjectBase* o) { o->Add("sv_bool", true, 3); }, VALUE_BOOL,
         [](const RValue& v) { return v.val == 1.0; }},
        {"sv_i64", [](ZTObjectBase* o) { o->Add("sv_i64", 1LL << 40, 3); }, VALUE_INT64,
         [](const RValue& v) { return v.v64 == (1LL << 40); }},
        {"sv_text", [](ZTObjectBase* o) { o->Add("sv_text", "hello", 3); }, VALUE_STRING,
         [](const RValue& v) { return std::strcmp(v.pRefString->get(), "hello") == 0; }},
        {"sv_ptr", [&](ZTObjectBase* o) { o->Add("sv_ptr", static_cast<void*>(&marker), 3); }, VALUE_PTR,
         [&](const RValue& v) { return v.ptr == &marker; }},
        {"sv_obj", [&](ZTObjectBase* o) { o->Add("sv_obj", other, 3); }, VALUE_OBJECT,
         [&](const RValue& v) { return v.pObj == other; }},
        {"sv_null", [](ZTObjectBase* o) { o->AddNull("sv_null", 3); }, VALUE_NULL,
         [](const RValue&) { return true; }},
    };

    ZTObjectBase* object = NewStruct();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        c.add(object);
        const RValue* byName = object->FindValue(c.name);
        // Fatal on failure, because the lines below dereference the cell.
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(byName->kind, c.kind);
        EXPECT_EQ(byName->flags, 3u);
        EXPECT_TRUE(c.holds(*byName));
        // The same cell is reached by slot id.
        EXPECT_EQ(object->InternalGetZTVarRef(SlotOf(c.name)), byName);
        EXPECT_TRUE(object->HasValue(c.name));
    }

    // Overwriting a string releases it: the new value replaces it in the same cell.
    object->Add("sv_text", 1.0, 0);
    EXPECT_EQ(object->FindValue("sv_text")->kind, VALUE_REAL);

    // The sv_obj variable still points at other, so its holder goes first and never refers to a
    // freed struct.
    ZTObjectBase::Free(object, false);
    ZTObjectBase::Free(other, false);
}

TEST_F(StructVariables, NonExtensibleObjectIgnoresAdd)
{
    ZTObjectBase* object = NewStruct();
    // Clears this one bit and keeps the other flags. Add then returns without storing or reporting
    // anything, for the number as well as the string.
    object->m_flags &= ~ZTOBJ_FLAG_EXTENSIBLE;
    object->Add("sv_locked", 1.0, 0);
    object->Add("sv_locked_text", "x", 0);
    EXPECT_FALSE(object->HasValue("sv_locked"));
    EXPECT_FALSE(object->HasValue("sv_locked_text"));
    ZTObjectBase::Free(object, false);
}

TEST_F(StructVariables, HasValueNeedsAMapAndASetCell)
{
    ZTObjectBase* object = NewStruct();
    // A new struct has no variable map until something is stored, so HasValue must cope with a
    // null map.
    EXPECT_EQ(object->m_pVarMap, nullptr);
    EXPECT_FALSE(object->HasValue("sv_probe"));

    // Creating the cell by slot leaves it unset: still no value.
    object->InternalGetZTVar(SlotOf("sv_probe"));
    EXPECT_FALSE(object->HasValue("sv_probe"));
    object->Add("sv_probe", 1.0, 0);
    EXPECT_TRUE(object->HasValue("sv_probe"));

    // A name never seen has no slot id: no cell, nothing created.
    EXPECT_EQ(object->FindValue("sv_never_named_anywhere"), nullptr);
    ZTObjectBase::Free(object, false);
}

TEST_F(StructVariables, CopiedVariablesShareStringsAndAreIndependent)
{
    ZTObjectBase* from = NewStruct();
    from->Add("sv_a", "shared", 0);
    from->Add("sv_b", 4.0, 0);
    ZTObjectBase* to = NewStruct();
    to->AssignVars(from);

    RValue* a = to->FindValue("sv_a");
    ASSERT_EQ(a->kind, VALUE_STRING);
    EXPECT_EQ(a->pRefString, from->FindValue("sv_a")->pRefString);
    // One reference comes from each struct's sv_a cell: copying adds a count instead of
    // duplicating the text.
    EXPECT_EQ(a->pRefString->m_refCount, 2);

    to->Add("sv_b", 9.0, 0);
    EXPECT_EQ(from->FindValue("sv_b")->val, 4.0);

    ZTObjectBase::Free(to, false);
    // Freeing the copy gives back only its own reference, 2 down to 1, and the source's string
    // stays alive.
    EXPECT_EQ(from->FindValue("sv_a")->pRefString->m_refCount, 1);
    ZTObjectBase::Free(from, false);
}

using Prototypes = ObjectsTest;

TEST_F(Prototypes, ReadsShareThePrototypeCellWritesMakeAnOwnCopy)
{
    ZTObjectBase* proto = NewStruct();
    proto->Add("pt_colour", "red", 0);
    ZTObjectBase* object = NewStruct();
    object->m_pPrototype = proto;
    const int slot = SlotOf("pt_colour");

    // The object has no cell of its own, so the read returns the prototype's cell itself, not a
    // copy. Writing through this pointer would change the prototype for its other users.
    RValue* read = object->InternalGetZTVarRef(slot);
    EXPECT_EQ(read, proto->FindValue("pt_colour"));

    // Asking for a writable cell creates one on the object, filled from the prototype. The text is
    // still shared at this point, hence the count of 2 below.
    RValue* write = object->InternalGetZTVarRefL(slot);
    EXPECT_NE(write, read);
    ASSERT_EQ(write->kind, VALUE_STRING);
    EXPECT_STREQ(write->pRefString->get(), "red");
    EXPECT_EQ(write->pRefString->m_refCount, 2);

    // Replaces the string in the object's own cell, which from now on hides the prototype's value
    // for reads.
    object->Add("pt_colour", "blue", 0);
    EXPECT_STREQ(proto->FindValue("pt_colour")->pRefString->get(), "red");
    EXPECT_STREQ(object->InternalGetZTVarRef(slot)->pRefString->get(), "blue");

    ZTObjectBase::Free(object, false);
    ZTObjectBase::Free(proto, false);
}

TEST_F(Prototypes, OnlyTheDirectPrototypeIsConsulted)
{
    ZTObjectBase* grand = NewStruct();
    grand->Add("pt_deep", 1.0, 0);
    ZTObjectBase* proto = NewStruct();
    proto->m_pPrototype = grand;
    ZTObjectBase* object = NewStruct();
    object->m_pPrototype = proto;

    // The lookup goes from object to proto and stops there, so the 1.0 in grand is not found. A
    // miss by slot gives a cell of kind VALUE_UNSET, not null, so callers must test the kind.
    RValue* read = object->InternalGetZTVarRef(SlotOf("pt_deep"));
    EXPECT_NE(read, grand->FindValue("pt_deep"));
    EXPECT_EQ(read->kind, VALUE_UNSET);

    ZTObjectBase::Free(object, false);
    ZTObjectBase::Free(proto, false);
    ZTObjectBase::Free(grand, false);
}

using FreeLists = ObjectsTest;

namespace {

// Gives the recycling test a non-null function for m_getOwnProperty, so that a null afterwards
// shows the field was reset.
void FakeGetOwn(ZTObjectBase*, RValue& out, const char*) { out.kind = VALUE_UNSET; }

}  // namespace

TEST_F(FreeLists, RecycledStructStartsFresh)
{
    ZTObjectBase* proto = NewStruct();
    ZTObjectBase* object = NewStruct();
    object->Add("fl_left_over", "old life", 0);
    object->m_pPrototype = proto;
    object->m_class = "Previous";
    object->m_getOwnProperty = FakeGetOwn;
    object->m_flags |= ZTOBJ_FLAG_CONSTRUCTOR;
    // The link has two halves: SetReference aims the watcher at the object, and AddWeakReference
    // registers the watcher with it. Registering the same one twice is fatal.
    auto* watcher = new CWeakRef();
    watcher->SetReference(object);
    object->AddWeakReference(watcher);

    ZTObjectBase::Free(object, false);
    // Free clears the targets of registered weak references, otherwise the watcher would seem to
    // refer to whichever struct reuses this memory.
    EXPECT_EQ(watcher->m_pTarget, nullptr);

    ZTObjectBase* again = NewStruct();
    // The checks below mean something only if this is the same memory that was dirtied above.
    ASSERT_EQ(again, object) << "structs are taken back from their free list";
    EXPECT_FALSE(again->HasValue("fl_left_over"));
    EXPECT_EQ(again->m_pPrototype, nullptr);
    EXPECT_EQ(again->m_class, nullptr);
    EXPECT_EQ(again->m_numWeakRefs, 0u);
    EXPECT_EQ(again->m_getOwnProperty, nullptr);
    EXPECT_EQ(again->m_deleteProperty, nullptr);
    EXPECT_EQ(again->m_defineOwnProperty, nullptr);
    EXPECT_EQ(again->m_flags, ZTOBJ_FLAG_EXTENSIBLE);
    EXPECT_GE(again->m_slot, 0);
    // A recycled struct must be registered again, with m_slot and the global table agreeing on its
    // place.
    EXPECT_EQ(g_slotObjects.m_slots[again->m_slot], again);

    ZTObjectBase::Free(again, false);
    ZTObjectBase::Free(watcher, false);
    ZTObjectBase::Free(proto, false);
}

TEST_F(FreeLists, OnlyStructAccessorAndPropertyKindsAreRecycled)
{
    struct Case {
        int kind;
        bool recycled;
    };
    const Case kCases[] = {
        {OBJECT_KIND_STRUCT, true},
        {OBJECT_KIND_ACCESSOR, true},
        {OBJECT_KIND_PROPERTY, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        ZTObjectBase* object = ZTObjectBase::Alloc(2, VALUE_UNSET, c.kind, false);
        ZTObjectBase::Free(object, false);
        // Free puts the object at the head of the list for its kind.
        EXPECT_EQ(ZTObjectBase::ms_pFreeList[c.kind] == object, c.recycled);
        // Alloc hands back that same object, so the pointer is live again and needs the second
        // Free below.
        EXPECT_EQ(ZTObjectBase::Alloc(2, VALUE_UNSET, c.kind, false), object);
        ZTObjectBase::Free(object, false);
    }

    // A method value is deleted, never listed.
    RValue method;
    ZTSetScriptRef(&method);
    ZTObjectBase::Free(method.pObj, false);
    EXPECT_EQ(ZTObjectBase::ms_pFreeList[OBJECT_KIND_SCRIPTREF], nullptr);
}

TEST_F(FreeLists, SlotArrayCellsStartWithTheInitialKind)
{
    // Passing true asks for the slot array, here 4 cells that start as VALUE_UNDEFINED.
    ZTObjectBase* object = ZTObjectBase::Alloc(4, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    ASSERT_NE(object->m_slots, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(object->InternalGetZTVarRef(i)->kind, VALUE_UNDEFINED);
    // Leaves a changed cell behind, so a reused array that was not reinitialised would show up
    // below.
    object->InternalGetZTVarRefL(2)->kind = VALUE_REAL;
    ZTObjectBase::Free(object, false);
    // Reuses the object with more cells and another initial kind: cells 0 to 3 must lose their old
    // kinds, and 4 and 5 must exist.
    ZTObjectBase* again = ZTObjectBase::Alloc(6, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    EXPECT_EQ(again, object);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(again->InternalGetZTVarRef(i)->kind, VALUE_UNSET);
    ZTObjectBase::Free(again, false);
}

namespace {

int g_disposeCalls = 0;
bool g_disposeSawVariable = false;

bool RecordDispose(ZTObjectBase* object)
{
    ++g_disposeCalls;
    // Sampled while the hook runs, the only moment that shows whether variables outlive the
    // dispose call.
    g_disposeSawVariable = object->HasValue("fl_payload");
    return true;
}

}  // namespace

TEST_F(FreeLists, DisposeRunsOnceBeforeVariablesGo)
{
    g_disposeCalls = 0;
    g_ZTObjectHooks.runDispose = RecordDispose;
    ZTObjectBase* object = NewStruct();
    object->Add("fl_payload", 1.0, 0);
    ZTObjectBase::Free(object, false);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_TRUE(g_disposeSawVariable);

    // With the switch off, Free skips the hook and the count stays at 1. The switch is global, so
    // it is turned on again for later tests.
    g_ShouldDispose = false;
    ZTObjectBase::Free(NewStruct(), false);
    g_ShouldDispose = true;
    EXPECT_EQ(g_disposeCalls, 1);
}

using ObjectAsserts = ObjectsTest;

TEST_F(ObjectAsserts, RegisteringAWeakReferenceTwiceIsFatal)
{
    // The block runs in a child process, so the abort does not end the test program. The last
    // argument is a pattern that the child's error output must match.
    EXPECT_DEATH(
        {
            ZTObjectBase* object = NewStruct();
            auto* ref = new CWeakRef();
            object->AddWeakReference(ref);
            object->AddWeakReference(ref);
        },
        "false");
}
