#include <pthread.h>

#include <string>

#include "Files/Code/Code_Variable.h"
#include "object-model/Javascript_Property.h"
#include "collector_fixture.h"

using Collection = CollectorTest;

TEST_F(Collection, ReclaimsWhatNoRootReachesAndKeepsTheRest)
{
    // root.keep -> struct { list: [ struct { name: "inner" }, 2 ] }
    ZTObjectBase* outer = NewStruct();
    ZTObjectBase* inner = NewStruct();
    Store(inner, "name", Text("inner"));
    RValue list = NewArray({ObjectValue(inner), RValue{{2.0}, 0, VALUE_REAL}});
    RefDynamicArrayOfRValue* array = list.pRefArray;
    Store(outer, "list", list);
    Store(m_root, "keep", ObjectValue(outer));

    // Unreachable: a cycle of two structs, and an array holding itself.
    ZTObjectBase* a = NewStruct();
    ZTObjectBase* b = NewStruct();
    Store(a, "next", ObjectValue(b));
    Store(b, "next", ObjectValue(a));
    RValue loop = NewArray({});
    SET_RValue(&loop, &loop, nullptr, 0);
    RefDynamicArrayOfRValue* loopArray = loop.pRefArray;
    FREE_RValue(&loop);
    // A struct holding an array made before it: the sweep meets the array first,
    // and the struct's release must still find it.
    RValue early = NewArray({Text("early")});
    RefDynamicArrayOfRValue* earlyArray = early.pRefArray;
    ZTObjectBase* late = NewStruct();
    Store(late, "list", early);

    const Tracked live[] = {Track(outer), Track(inner), Track(array)};
    const Tracked dead[] = {Track(a), Track(b), Track(loopArray), Track(earlyArray), Track(late)};
    DoGenerationalGC(0);

    EXPECT_TRUE(g_fDidGC);
    for (const Tracked& t : live) EXPECT_TRUE(Alive(t));
    for (const Tracked& t : dead) EXPECT_TRUE(Dead(t));
    EXPECT_EQ(g_GCGens[0].m_freed, 5);
    EXPECT_STREQ(inner->FindValue("name")->pRefString->get(), "inner");
}

// The instances the engine keeps for the next room are roots also while no
// room runs, for the generational collector and the whole-table one alike.
ZTObjectBase* g_engineInstances[3];

TEST_F(Collection, EngineInstancesAreRootsAlsoWhileNoRoomRuns)
{
    extern ZTObjectBase* g_pGlobal;
    ZTObjectBase* savedGlobal = g_pGlobal;
    g_pGlobal = m_root;
    g_pRunRoomInstances = nullptr;
    for (bool wholeTable : {false, true}) {
        SCOPED_TRACE(wholeTable ? "whole table" : "generational");
        for (ZTObjectBase*& instance : g_engineInstances) instance = NewStruct();
        g_GCRootHooks.layerManagerInstance = [] { return g_engineInstances[0]; };
        g_GCRootHooks.cameraManagerInstance = [] { return g_engineInstances[1]; };
        g_GCRootHooks.dummyInstance = [] { return g_engineInstances[2]; };
        const Tracked kept[] = {Track(g_engineInstances[0]), Track(g_engineInstances[1]), Track(g_engineInstances[2])};
        const Tracked garbage = Track(NewStruct());
        if (wholeTable) IncrementalMarkAndSweep();
        else DoGenerationalGC(0);
        for (const Tracked& t : kept) EXPECT_TRUE(Alive(t));
        EXPECT_TRUE(Dead(garbage));
        g_GCRootHooks = ZTGCRootHooks{};
        DoGenerationalGC(GC_NUM_GENERATIONS - 1);
        for (const Tracked& t : kept) EXPECT_TRUE(Dead(t)) << "no longer held";
    }
    g_pGlobal = savedGlobal;
}

TEST_F(Collection, WeakReferencesNeitherKeepTheirTargetNorDieBeforeIt)
{
    ZTObjectBase* kept = NewStruct();
    ZTObjectBase* dropped = NewStruct();
    Store(m_root, "kept", ObjectValue(kept));
    // One weak reference is held by the root, one only by its live target.
    auto* held = new CWeakRef();
    held->SetReference(dropped);
    dropped->AddWeakReference(held);
    Store(m_root, "weak", ObjectValue(held));
    auto* unheld = new CWeakRef();
    unheld->SetReference(kept);
    kept->AddWeakReference(unheld);

    const Tracked target = Track(dropped);
    const Tracked orphan = Track(unheld);
    DoGenerationalGC(0);

    EXPECT_TRUE(Dead(target));
    EXPECT_EQ(held->m_pTarget, nullptr);
    EXPECT_TRUE(Alive(orphan));
    EXPECT_EQ(unheld->m_pTarget, kept);
}

namespace {

// Runs fn on a thread with a 256 KB stack and waits for it.
template <typename Fn> void RunOnSmallStack(Fn fn)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto entry = [](void* argument) -> void* {
        (*static_cast<Fn*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

TEST_F(Collection, DeepChainsAreMarkedAndFreedInConstantStack)
{
    // Nested arrays far deeper than a recursive marker could follow on this stack.
    constexpr int kDepth = 50000;
    RValue chain = NewArray({});
    for (int i = 1; i < kDepth; ++i) {
        RValue outer = NewArray({chain});
        FREE_RValue(&chain);
        chain = outer;
    }
    Store(m_root, "chain", chain);

    RunOnSmallStack([] { DoGenerationalGC(0); });
    EXPECT_EQ(g_objectstouched, kDepth);
    EXPECT_EQ(g_slotObjects.m_count, kDepth + 1);

    // The chain's head stays a root of generation 0 (the root held it): generation 1 frees it.
    m_root->Add("chain", 0.0, 0);
    RunOnSmallStack([] { DoGenerationalGC(1); });
    EXPECT_EQ(g_GCGens[1].m_freed, kDepth);
    EXPECT_EQ(g_slotObjects.m_count, 1);
}

TEST_F(Collection, AnUnreachableOldHolderKeepsItsYoungReferentUntilItsGenerationIsCollected)
{
    ZTObjectBase* old = NewStruct(2);
    ZTObjectBase* young = NewStruct(0);
    Store(old, "young", ObjectValue(young));  // young becomes a root of generation 0
    const Tracked oldObject = Track(old);
    const Tracked youngObject = Track(young);

    DoGenerationalGC(1);
    EXPECT_TRUE(Alive(oldObject));
    EXPECT_TRUE(Alive(youngObject));

    DoGenerationalGC(2);
    EXPECT_TRUE(Dead(oldObject));
    EXPECT_TRUE(Dead(youngObject));
}

namespace {

int g_disposeCalls = 0;

void CountDispose(RValue&, CInstance*, CInstance*, int, RValue*) { ++g_disposeCalls; }

}  // namespace

TEST_F(Collection, DisposeFunctionsRunOnceAndDelayTheFreeToTheNextCollection)
{
    Code_Variable_FindAlloc_Slot_From_Name(nullptr, "@@Dispose@@");
    g_ZTObjectHooks.gameRunning = [] { return true; };
    g_disposeCalls = 0;

    ZTObjectBase* object = NewStruct();
    RValue method;
    ZTSetScriptRef(&method);
    static_cast<CScriptRef*>(method.pObj)->m_builtin = CountDispose;
    object->Add("@@Dispose@@", method.pObj, 0);
    const Tracked tracked = Track(object);

    DoGenerationalGC(0);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_TRUE(Alive(tracked));
    EXPECT_EQ(g_GCstate, 0);
    EXPECT_FALSE(g_fDidGC);

    DoGenerationalGC(0);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_TRUE(Dead(tracked));
}

TEST_F(Collection, ARevivedObjectRunsItsDisposeFunctionAgain)
{
    Code_Variable_FindAlloc_Slot_From_Name(nullptr, "@@Dispose@@");
    g_ZTObjectHooks.gameRunning = [] { return true; };
    g_disposeCalls = 0;

    ZTObjectBase* object = NewStruct();
    RValue method;
    ZTSetScriptRef(&method);
    static_cast<CScriptRef*>(method.pObj)->m_builtin = CountDispose;
    object->Add("@@Dispose@@", method.pObj, 0);

    DoGenerationalGC(0);  // disposed
    Store(m_root, "again", ObjectValue(object));
    DoGenerationalGC(0);  // reachable: the disposed mark goes
    EXPECT_EQ(object->m_flags & ZTOBJ_FLAG_DISPOSED, 0u);
    m_root->Add("again", 0.0, 0);
    DoGenerationalGC(1);  // generation 0 would still count it a root: the root held it
    EXPECT_EQ(g_disposeCalls, 2);
}

namespace {

int g_methodCalls = 0;
int g_methodSawItsGraph = 0;

// A "dispose" method that reads what dies with its struct: a member struct's text.
void DisposeReadingMembers(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    ++g_methodCalls;
    const RValue* part = reinterpret_cast<ZTObjectBase*>(self)->FindValue("part");
    if (part == nullptr || part->kind != VALUE_OBJECT) return;
    const RValue* name = part->pObj->FindValue("name");
    if (name != nullptr && name->kind == VALUE_STRING && std::string(name->pRefString->get()) == "part")
        ++g_methodSawItsGraph;
}

}  // namespace

// Structs whose "dispose" method (their own member, or their prototype's), the
// prototype and the members they read all die in one collection, made before
// them so that a release in slot order meets them first.
TEST_F(Collection, DisposeMethodsRunOnceBeforeAnythingTheyReadIsFreedOnEveryRoad)
{
    extern ZTObjectBase* g_pGlobal;
    ZTObjectBase* savedGlobal = g_pGlobal;
    g_pGlobal = m_root;
    struct Road {
        const char* name;
        int gen;
        bool onThread;
        void (*collect)();
    };
    const Road roads[] = {
        {"young collection, main-thread release", 0, false, [] { DoGenerationalGC(0); }},
        {"young collection, free thread", 0, true,
         [] {
             DoGenerationalGC(0);
             DoFullGC();  // takes the thread's batch back
         }},
        {"whole table", 0, false,
         [] {
             g_GCmarking = true;
             IncrementalMarkAndSweep();
             g_GCmarking = false;
         }},
        {"game end: the full collection with no roots", GC_NUM_GENERATIONS - 1, false, [] {}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        g_UseMultithreadedGC = g_TargetMultithreadedGC = road.onThread;
        if (road.onThread) StartGCThread();
        g_ZTObjectHooks.runDispose = JS_RunDispose;
        g_methodCalls = g_methodSawItsGraph = 0;

        const int savedGen = g_NewObjGCgen;
        g_NewObjGCgen = road.gen;
        RValue method;
        ZTSetScriptRef(&method);
        static_cast<CScriptRef*>(method.pObj)->m_builtin = DisposeReadingMembers;
        ZTObjectBase* prototype = NewStruct(road.gen);
        JS_SetDefaultHooks(prototype);
        prototype->Add("dispose", method.pObj, 0);
        ZTObjectBase* parts[2] = {NewStruct(road.gen), NewStruct(road.gen)};
        std::vector<Tracked> dying = {Track(method.pObj), Track(prototype), Track(parts[0]), Track(parts[1])};
        for (int i = 0; i < 2; ++i) {
            Store(parts[i], "name", Text("part"));
            ZTObjectBase* owner = NewStruct(road.gen);
            JS_SetDefaultHooks(owner);
            if (i == 0)
                owner->Add("dispose", method.pObj, 0);
            else
                owner->m_pPrototype = prototype;
            Store(owner, "part", ObjectValue(parts[i]));
            Store(parts[i], "owner", ObjectValue(owner));  // a cycle: no collector frees one end first
            dying.push_back(Track(owner));
        }
        g_NewObjGCgen = savedGen;

        // A collection that ran dispose code frees nothing; the next one frees
        // it all. At game end, the one full collection frees it all.
        for (int pass = 0; pass < 3; ++pass) road.collect();
        DoFullGC();
        EXPECT_EQ(g_methodCalls, 3);  // the two owners, and the prototype: a struct holding it too
        EXPECT_EQ(g_methodSawItsGraph, 2);
        for (const Tracked& t : dying) EXPECT_TRUE(Dead(t));
        EndGCThread();
    }
    g_UseMultithreadedGC = g_TargetMultithreadedGC = false;
    g_pGlobal = savedGlobal;
}

namespace {

ZTObjectBase* g_reviveInto = nullptr;

// A "dispose" method that stores its struct where the game reaches it.
void DisposeStoringItself(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    ++g_methodCalls;
    if (g_reviveInto != nullptr) {
        RValue value;
        value.pObj = reinterpret_cast<ZTObjectBase*>(self);
        value.flags = 0;
        value.kind = VALUE_OBJECT;
        g_reviveInto->Add("revived", value, 0);
        DeterminePotentialRoot(g_reviveInto, value.pObj);
    }
}

}  // namespace

// A struct with a "dispose" method dropped every frame, each frame's young
// collection running the method of the one before: the collections go on and
// free them, and what a method stores where the game reaches it lives on,
// with what it holds.
TEST_F(Collection, DisposeMethodsHoldNoCollectionBackAndWhatTheyStoreLives)
{
    g_ZTObjectHooks.runDispose = JS_RunDispose;
    g_methodCalls = 0;
    RValue method;
    ZTSetScriptRef(&method);
    static_cast<CScriptRef*>(method.pObj)->m_builtin = DisposeStoringItself;
    Store(m_root, "method", method);
    DoGenerationalGC(0);
    const int baseline = g_slotObjects.m_count;
    constexpr int kFrames = 30;
    for (int frame = 0; frame < kFrames; ++frame) {
        ZTObjectBase* dropped = NewStruct();
        JS_SetDefaultHooks(dropped);
        dropped->Add("dispose", method.pObj, 0);
        DoGenerationalGC(0);
    }
    EXPECT_EQ(g_methodCalls, kFrames);
    EXPECT_LE(g_slotObjects.m_count, baseline + 1) << "structs whose method ran were never freed";

    g_reviveInto = m_root;
    ZTObjectBase* kept = NewStruct();
    JS_SetDefaultHooks(kept);
    kept->Add("dispose", method.pObj, 0);
    ZTObjectBase* part = NewStruct();
    Store(part, "name", Text("part"));
    Store(kept, "part", ObjectValue(part));
    const Tracked tracked[] = {Track(kept), Track(part)};
    DoGenerationalGC(0);
    g_reviveInto = nullptr;
    EXPECT_EQ(g_methodCalls, kFrames + 1);
    for (const Tracked& t : tracked) EXPECT_TRUE(Alive(t));
    const RValue* revived = m_root->FindValue("revived");
    ASSERT_NE(revived, nullptr);
    ASSERT_EQ(revived->kind, VALUE_OBJECT);
    ASSERT_EQ(revived->pObj, kept);
    const RValue* name = kept->FindValue("part")->pObj->FindValue("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->pRefString->get()), "part");
}

// ---------------------------------------------------------------------------
// Promotion and compaction

using Promotion = CollectorTest;

TEST_F(Promotion, OnlyCollectionsOfGenerationTwoOrOlderPromoteAndNeverPastGenMinusOne)
{
    for (int collected = 0; collected <= 3; ++collected) {
        SCOPED_TRACE(testing::Message() << "collecting generation " << collected);
        ZTObjectBase* survivors[3];
        int slots[3];
        for (int gen = 0; gen < 3; ++gen) {
            NewStruct(gen);  // garbage below each survivor leaves room to compact into
            survivors[gen] = NewStruct(gen);
            Store(m_root, ("s" + std::to_string(gen)).c_str(), ObjectValue(survivors[gen]));
            slots[gen] = survivors[gen]->m_slot;
        }
        DoGenerationalGC(collected);
        for (int gen = 0; gen < 3; ++gen) {
            ZTObjectBase* s = survivors[gen];
            const int expected = collected >= 2 && gen < collected - 1 ? gen + 1 : gen;
            EXPECT_EQ(s->m_gcGen, expected) << "survivor of generation " << gen;
            EXPECT_EQ(g_slotObjects.m_slots[s->m_slot], s);
            if (collected < 2) {
                EXPECT_EQ(s->m_slot, slots[gen]);
            }
        }
        for (int gen = 0; gen < 3; ++gen) m_root->Add(("s" + std::to_string(gen)).c_str(), 0.0, 0);
        DoGenerationalGC(3);
        EXPECT_EQ(g_slotObjects.m_count, 1);
    }
}

TEST_F(Promotion, CompactionMovesSurvivorsIntoTheLowestFreeSlotsAndKeepsRangesTight)
{
    std::vector<ZTObjectBase*> survivors;
    for (int i = 0; i < 8; ++i) {
        NewStruct();
        NewStruct();
        survivors.push_back(NewStruct());
        Store(m_root, ("k" + std::to_string(i)).c_str(), ObjectValue(survivors.back()));
    }
    DoGenerationalGC(2);
    // Slot 0 holds the root; the survivors fill 1 to 8 in their old order.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(survivors[i]->m_slot, i + 1);
        EXPECT_EQ(survivors[i]->m_gcGen, 1);
    }
    EXPECT_EQ(g_GCGens[1].m_rangeMin, 1);
    EXPECT_EQ(g_GCGens[1].m_rangeMax, 8);
    EXPECT_EQ(g_GCGens[0].m_rangeMax, -1);
    // The promoted roots moved with them: a generation-1 collection still finds them.
    EXPECT_TRUE(g_GCGens[1].IsRoot(survivors[0]));
    DoGenerationalGC(1);
    for (ZTObjectBase* s : survivors) EXPECT_EQ(g_slotObjects.m_slots[s->m_slot], s);
}

// ---------------------------------------------------------------------------
// Whole-table collection

using WholeTable = CollectorTest;

TEST_F(WholeTable, FreesWhatTheGlobalObjectDoesNotReachWhateverTheGeneration)
{
    extern ZTObjectBase* g_pGlobal;
    ZTObjectBase* saved = g_pGlobal;
    g_pGlobal = m_root;
    ZTObjectBase* kept = NewStruct(3);
    Store(m_root, "kept", ObjectValue(kept));
    RValue list = NewArray({Text("x")});
    Store(kept, "list", list);
    const Tracked garbage[] = {Track(NewStruct(0)), Track(NewStruct(4))};

    IncrementalMarkAndSweep();
    for (const Tracked& t : garbage) EXPECT_TRUE(Dead(t));
    EXPECT_EQ(g_slotObjects.m_count, 3);  // root, kept and its array
    EXPECT_EQ(g_GCRangeStart, 0);         // the window covered the whole table
    EXPECT_NE(g_DBGmap, nullptr);
    g_pGlobal = saved;
}

TEST_F(WholeTable, KeepsWhatAReachableContainerHoldsAcrossItsPasses)
{
    extern ZTObjectBase* g_pGlobal;
    ZTObjectBase* saved = g_pGlobal;
    g_pGlobal = m_root;
    auto* container = new GCObjectContainer();
    Store(m_root, "ObjectContainer", ObjectValue(container));
    ZTObjectBase* member = NewStruct(1);
    container->AddObject(member);
    const Tracked kept = Track(member);
    const Tracked garbage = Track(NewStruct(0));

    g_GCmarking = true;
    IncrementalMarkAndSweep();
    g_GCmarking = false;
    EXPECT_TRUE(Alive(kept));
    EXPECT_TRUE(Dead(garbage));
    g_pGlobal = saved;
}
