// Method objects, weak references, object containers, shared prototypes and
// the routines that make struct and method values.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"
#include "Platform/CHashMap.h"

class CInstance;
class CScript;
class GCContext;
struct ZTRValue;

// Native built-in handler.
using PFUNC_ZTBuiltin = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Compiled script function.
using PFUNC_ZTScript = ZTRValue& (*)(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                     ZTRValue** args);
// Instance-test hook: 0 no, 1 yes, 2 the function's prototype is not an object.
using PFUNC_HasInstance = int (*)(ZTObjectBase* function, const RValue& value);
using PFUNC_Construct = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The object behind every method value.
class CScriptRef : public ZTObjectBase {
public:
    CScriptRef(int numVars, int initKind);
    ~CScriptRef() override;

    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    CScript* m_callScript;
    PFUNC_ZTBuiltin m_builtin;
    PFUNC_ZTScript m_compiled;
    RValue m_boundScope;
    RValue m_boundSelf;
    ZTObjectBase* m_pStatic;
    PFUNC_HasInstance m_hasInstance;
    PFUNC_Construct m_construct;
    const char* m_name;
};

// Points at an object without keeping it alive.
class CWeakRef : public ZTObjectBase {
public:
    CWeakRef();
    ~CWeakRef() override;

    void SetReference(ZTObjectBase* target);
    void DetachReference(ZTObjectBase* target);

    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;
    void PreFree() override;

    ZTObjectBase* m_pTarget;
};

ZTRValue& WeakRef_prop_GetRef(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args);
void JS_WeakRefObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

using CObjectSet = CHashMap<ZTObjectBase*, ZTObjectBase*, 3>;

// Keeps a set of objects alive while it is reachable.
class GCObjectContainer : public ZTObjectBase {
public:
    GCObjectContainer();
    ~GCObjectContainer() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    void AddObject(ZTObjectBase* object);
    void RemoveObject(ZTObjectBase* object);

    CObjectSet* m_pObjectMap;
};

// The engine's root of its own script-visible objects; null until the game data loads.
extern GCObjectContainer* g_pGCObjectContainer;
void AddGlobalObject(ZTObjectBase* object);
void RemoveGlobalObject(ZTObjectBase* object);

// One native property of a shared prototype.
struct PropListEntry {
    const char* m_name;
    PFUNC_ZTProperty m_getter;
    PFUNC_ZTProperty m_setter;
};

void JS_SharedPrototypeObjectConstructor(ZTObjectBase* object, ZTObjectBase** prototypeSlot, const char* className,
                                         const char* prototypeClassName, PropListEntry* properties, int count);
void F_Shared_prototype_toString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// --- object values
extern int g_nInstanceVariables;
// Compiled function address -> its script (null when no script has it).
extern CHashMap<void*, CScript*, 3>* g_pHashScriptRef;

void ZTSetInstance(RValue* value);
void ZTSetScriptRef(RValue* value);
void ZTSetScriptRef(RValue* value, PFUNC_ZTScript function, ZTObjectBase* self);

// Services of the script, method-prototype and physics parts that the routines
// above call; null until their owners install them (a null hook is passed over).
struct ZTScriptRefHooks {
    // The shared prototype of method objects.
    ZTObjectBase* (*methodPrototype)() = nullptr;
    // The first script whose compiled record runs this function, or null.
    CScript* (*findScriptOfFunction)(PFUNC_ZTScript function) = nullptr;
    // Gives a method over a script its constructor mark and the script's static object.
    void (*bindScript)(CScriptRef* ref, CScript* script) = nullptr;
    // Destroys an instance's physics body, if it has one.
    void (*releaseInstancePhysics)(ZTObjectBase* instance) = nullptr;
};
extern ZTScriptRefHooks g_ZTScriptRefHooks;
