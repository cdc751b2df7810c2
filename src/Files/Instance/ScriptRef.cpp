// Method objects, weak references, object containers, shared prototypes and
// the routines that make struct and method values.
#include "Files/Instance/ScriptRef.h"

#include <cstdlib>
#include <string>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"

// Every hook is tested for null before it is called below, so an unset hook skips its step instead
// of crashing.
ZTScriptRefHooks g_ZTScriptRefHooks;
// While this is null, AddGlobalObject and RemoveGlobalObject leave the set alone, so objects
// passed in then are not kept alive by it.
GCObjectContainer* g_pGCObjectContainer = nullptr;
int g_nInstanceVariables = 0;
// Maps the address of a compiled function to its script. The table is made on first use in
// ZTSetScriptRef, and a stored null means the lookup found no script.
CHashMap<void*, CScript*, 3>* g_pHashScriptRef = nullptr;

namespace {

// Clears payload and flags along with the kind, so no stale pointer stays behind in a value that
// holds nothing yet.
inline void SetUnset(RValue& value)
{
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNSET;
}

inline ZTObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<ZTObjectBase*>(instance); }

}  // namespace

// ---------------------------------------------------------------------------
// CScriptRef

CScriptRef::CScriptRef(int numVars, int initKind)
    : ZTObjectBase(numVars, initKind),
      m_callScript(nullptr),
      m_builtin(nullptr),
      m_compiled(nullptr),
      m_pStatic(nullptr),
      m_hasInstance(nullptr),
      m_construct(nullptr),
      m_name(nullptr)
{
    // Both bound values need a defined kind from the start, because the destructor passes them to
    // FREE_RValue whether or not anything was ever bound.
    SetUnset(m_boundScope);
    SetUnset(m_boundSelf);
    m_kind = OBJECT_KIND_SCRIPTREF;
    TakeSlotAndGeneration();
    if (g_ZTScriptRefHooks.methodPrototype != nullptr) {
        m_pPrototype = g_ZTScriptRefHooks.methodPrototype();
        // The pattern used throughout: after an object pointer is stored in another object, the
        // collector is told, holder first and stored object second.
        DeterminePotentialRoot(this, m_pPrototype);
    }
}

CScriptRef::~CScriptRef()
{
    FREE_RValue(&m_boundScope);
    FREE_RValue(&m_boundSelf);
}

// The object deletes itself, so the caller must not touch it afterwards. PreFree and FreeVars come
// first because they need the object whole.
void CScriptRef::Free(bool final)
{
    PreFree();
    FreeVars(this, final, nullptr);
    delete this;
}

// Unlike Free, this does not call PreFree, and it hands the collector's context on to FreeVars.
void CScriptRef::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

// ---------------------------------------------------------------------------
// CWeakRef

CWeakRef::CWeakRef() : ZTObjectBase(0, VALUE_UNSET), m_pTarget(nullptr)
{
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_WEAKREF;
    JS_GenericObjectSetup(this);
    m_class = "WeakRef";
    SetProperty("ref", false, WeakRef_prop_GetRef, nullptr, 0);
}

CWeakRef::~CWeakRef()
{
    // Deleted without PreFree: the target must not keep a pointer to us.
    if (m_pTarget != nullptr) m_pTarget->DetachWeakReference(this);
    m_pTarget = nullptr;
}

// Writes only this side of the link; nothing here registers the reference with the new target.
// Setting the same target again skips the detach, and null just drops the old target.
void CWeakRef::SetReference(ZTObjectBase* target)
{
    if (m_pTarget != nullptr && m_pTarget != target) m_pTarget->DetachWeakReference(this);
    m_pTarget = target;
}

// Clears the link without calling back into the target, so the two detach routines cannot recurse
// into each other. A caller that is not the current target is reported and changes nothing.
void CWeakRef::DetachReference(ZTObjectBase* target)
{
    if (target != m_pTarget) {
        ZTAssertFailed("_pRef == pWeakRef", __FILE__, __LINE__);
        return;
    }
    m_pTarget = nullptr;
}

void CWeakRef::PreFree()
{
    if (m_pTarget != nullptr) {
        m_pTarget->DetachWeakReference(this);
        // Cleared so that the destructor, which runs later in Free, does not detach from the same
        // target a second time.
        m_pTarget = nullptr;
    }
    ZTObjectBase::PreFree();
}

void CWeakRef::Free(bool final)
{
    PreFree();
    FreeVars(this, final, nullptr);
    delete this;
}

void CWeakRef::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

ZTRValue& WeakRef_prop_GetRef(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    (void)other;
    RValue& out = reinterpret_cast<RValue&>(result);
    const RValue* index = (argc > 0 && args != nullptr) ? reinterpret_cast<RValue*>(args[0]) : nullptr;
    // "No index" can arrive as a 64-bit integer, a 32-bit integer or a real, and each must be read
    // through its own field. An argument of some other kind counts as an index and raises the
    // error.
    const bool noIndex = index == nullptr || (index->kind == VALUE_INT64 && index->v64 == ARRAY_INDEX_NO_INDEX) ||
                         (index->kind == VALUE_INT32 && index->v32 == ARRAY_INDEX_NO_INDEX) ||
                         (index->kind == VALUE_REAL && index->val == ARRAY_INDEX_NO_INDEX);
    if (!noIndex) {
        ZTError("trying to index a property which is not an array");
        return result;
    }
    // The same "ref" property sits on structs that the weak-reference
    // constructor sets up; only a real weak reference has a target to give.
    ZTObjectBase* holder = AsObject(self);
    ZTObjectBase* target = nullptr;
    if (holder != nullptr && holder->m_kind == OBJECT_KIND_WEAKREF) target = static_cast<CWeakRef*>(holder)->m_pTarget;
    if (target != nullptr) {
        out.pObj = target;
        out.kind = VALUE_OBJECT;
    } else {
        out.v64 = 0;
        out.kind = VALUE_UNDEFINED;
    }
    out.flags = 0;
    return result;
}

void JS_WeakRefObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    // Works on an object the caller has already placed in the result; without one it does nothing.
    // The object's m_kind is left as it was.
    if ((result.kind & MASK_KIND_RVALUE) != VALUE_OBJECT || result.pObj == nullptr) return;
    ZTObjectBase* object = result.pObj;
    JS_GenericObjectSetup(object);
    object->m_class = "WeakRef";
    object->SetProperty("ref", false, WeakRef_prop_GetRef, nullptr, 0);
}

// ---------------------------------------------------------------------------
// GCObjectContainer

GCObjectContainer::GCObjectContainer()
    : ZTObjectBase(g_nInstanceVariables, VALUE_UNSET), m_pObjectMap(new CObjectSet())
{
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_GCPROXY;
}

GCObjectContainer::~GCObjectContainer()
{
    // Only the set is deleted here, not the objects in it.
    delete m_pObjectMap;
    m_pObjectMap = nullptr;
    // The test matters when a second container exists: destroying that one must not clear the
    // pointer to the active one.
    if (g_pGCObjectContainer == this) g_pGCObjectContainer = nullptr;
}

bool GCObjectContainer::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    // Entries are scattered over the table, so the loop runs over its whole size and not the
    // number in use. A hash above zero marks an occupied slot.
    for (int i = 0; i < m_pObjectMap->m_curSize; ++i) {
        const auto& entry = m_pObjectMap->m_elements[i];
        if (entry.hash > 0) AddGCRefObj(entry.k, false, this, false);
    }
    return true;
}

// The whole-table pass marks one level at a time through this: the members are
// what the container references, so they must be marked like variables are, or
// that pass would free every engine object the container keeps alive.
bool GCObjectContainer::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    ZTObjectBase::MarkOnlyChildren4GC(bits, numSlots);
    for (int i = 0; i < m_pObjectMap->m_curSize; ++i) {
        const auto& entry = m_pObjectMap->m_elements[i];
        if (entry.hash > 0 && entry.k != nullptr) entry.k->MarkThisOnly4GC(bits, numSlots);
    }
    return true;
}

void GCObjectContainer::Free(bool final)
{
    FreeVars(this, final, nullptr);
    delete this;
}

void GCObjectContainer::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

void GCObjectContainer::AddObject(ZTObjectBase* object)
{
    if (object == nullptr) return;
    // The object is both key and value, so the map serves as a set.
    m_pObjectMap->Insert(object, object);
    DeterminePotentialRoot(this, object);
}

void GCObjectContainer::RemoveObject(ZTObjectBase* object)
{
    if (object != nullptr) m_pObjectMap->DeleteCheckKey(object);
    // Shrinks once under a quarter of the slots are used: with 128 slots, 31 used gives 124 and
    // shrinks, 32 gives 128 and does not. A null object still reaches this test.
    if (m_pObjectMap->m_numUsed * 4 < m_pObjectMap->m_curSize) m_pObjectMap->Shrink();
}

void AddGlobalObject(ZTObjectBase* object)
{
    if (g_pGCObjectContainer != nullptr) g_pGCObjectContainer->AddObject(object);
}

void RemoveGlobalObject(ZTObjectBase* object)
{
    if (object == nullptr) return;
    // Physics is released even when there is no container, since this step does not depend on
    // membership.
    if (object->m_kind == OBJECT_KIND_INSTANCE && g_ZTScriptRefHooks.releaseInstancePhysics != nullptr)
        g_ZTScriptRefHooks.releaseInstancePhysics(object);
    if (g_pGCObjectContainer != nullptr) g_pGCObjectContainer->RemoveObject(object);
}

// ---------------------------------------------------------------------------
// Shared prototypes

void JS_SharedPrototypeObjectConstructor(ZTObjectBase* object, ZTObjectBase** prototypeSlot, const char* className,
                                         const char* prototypeClassName, PropListEntry* properties, int count)
{
    if (object == nullptr) return;
    object->m_class = className;
    object->m_flags |= ZTOBJ_FLAG_EXTENSIBLE;
    JS_SetDefaultHooks(object);
    // Without a slot the object keeps its class name and hooks, and its prototype is left
    // untouched.
    if (prototypeSlot == nullptr) return;

    // The prototype is built once per slot. Later calls with the same slot share it and ignore
    // their prototypeClassName, properties and count.
    if (*prototypeSlot == nullptr) {
        ZTObjectBase* prototype = JS_NewPrototypeObject(prototypeClassName, F_Shared_prototype_toString);
        for (int i = 0; properties != nullptr && i < count; ++i)
            prototype->SetProperty(properties[i].m_name, true, properties[i].m_getter, properties[i].m_setter, 0);
        // The slot is a plain pointer, so membership in the container is what lets the collector
        // reach the prototype while no object uses it.
        AddGlobalObject(prototype);
        *prototypeSlot = prototype;
    }

    object->m_pPrototype = *prototypeSlot;
    DeterminePotentialRoot(object, *prototypeSlot);
}

void F_Shared_prototype_toString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    (void)argc;
    (void)args;
    ZTObjectBase* object = AsObject(self);
    std::string text = "{ ";
    // Walks from the object up its prototypes, passing the starting object along with each link.
    // Two links A and B give "{ A, B }"; the comma depends only on there being a next link, not on
    // whether A added text.
    for (ZTObjectBase* link = object; link != nullptr; link = link->m_pPrototype) {
        JS_AppendMembersText(text, link, object);
        if (link->m_pPrototype != nullptr) text += ", ";
    }
    text += " }";
    ZTCreateString(&result, text.c_str());
}

// ---------------------------------------------------------------------------
// Object values

void ZTSetInstance(RValue* value)
{
    // The old content of the value is overwritten, not released, so it must not own anything on
    // entry. The flags are not written either; the same goes for both ZTSetScriptRef routines.
    value->pObj = ZTObjectBase::Alloc(static_cast<unsigned>(g_nInstanceVariables), VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    value->kind = VALUE_OBJECT;
}

void ZTSetScriptRef(RValue* value)
{
    value->pObj = new CScriptRef(g_nInstanceVariables, VALUE_UNSET);
    value->kind = VALUE_OBJECT;
}

void ZTSetScriptRef(RValue* value, PFUNC_ZTScript function, ZTObjectBase* self)
{
    auto* ref = new CScriptRef(g_nInstanceVariables, VALUE_UNSET);
    value->pObj = ref;
    value->kind = VALUE_OBJECT;

    // With no self, m_boundSelf stays unset as the constructor left it.
    if (self != nullptr) {
        ref->m_boundSelf.pObj = self;
        ref->m_boundSelf.kind = VALUE_OBJECT;
        ref->m_boundSelf.flags = 0;
        DeterminePotentialRoot(ref, self);
    }
    ref->m_compiled = function;

    if (g_pHashScriptRef == nullptr) g_pHashScriptRef = new CHashMap<void*, CScript*, 3>();
    void* key = reinterpret_cast<void*>(function);
    CScript* script = nullptr;
    const int position = g_pHashScriptRef->FindPositionCheckKey(key);
    if (position >= 0) {
        script = g_pHashScriptRef->m_elements[position].v;
    } else {
        // The walk over the scripts is done once per function; a miss is remembered too.
        if (g_ZTScriptRefHooks.findScriptOfFunction != nullptr)
            script = g_ZTScriptRefHooks.findScriptOfFunction(function);
        // Null is stored as well, so a function without a script is looked up once and later calls
        // find the entry and skip the walk. This also holds if the hook was not set at the time:
        // installing it later does not change entries already made.
        g_pHashScriptRef->Insert(key, script);
    }

    // Only the lookup is cached. Binding runs on every call because each call makes a new method
    // object.
    if (script != nullptr && g_ZTScriptRefHooks.bindScript != nullptr) g_ZTScriptRefHooks.bindScript(ref, script);
}
