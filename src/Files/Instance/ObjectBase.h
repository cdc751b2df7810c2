// Script objects: the collected object record every script-visible object
// derives from, its kinds, pooled allocation and release, and its variables.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/CHashMap.h"

class CInstance;
class CWeakRef;
class GCContext;
class ZTObjectBase;
struct ZTRValue;

// Object kinds (m_kind). Only structs, accessors and native properties are recycled.
enum EObjectKind : int32_t {
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,
    OBJECT_KIND_SCRIPTREF = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_GCPROXY = 7,
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCEINSTANCE = 9,
    OBJECT_KIND_SEQUENCETRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVECHANNEL = 12,
    OBJECT_KIND_CURVEPOINT = 13,
    OBJECT_KIND_KEYFRAMESTORE = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_TRACKKEY = 16,
    // 17 and 19 are reserved: no object takes them.
    OBJECT_KIND_TRACKEVALNODE = 18,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_FILTERHOST = 21,
    OBJECT_KIND_EFFECTINSTANCE = 22,
    OBJECT_KIND_SKELETONSKIN = 23,
    OBJECT_KIND_AUDIOBUS = 24,
    OBJECT_KIND_AUDIOEFFECT = 25,
    OBJECT_KIND_MAX = 26,
};

// m_flags bits.
constexpr uint32_t ZTOBJ_FLAG_EXTENSIBLE = 0x1;
constexpr uint32_t ZTOBJ_FLAG_DISPOSED = 0x2;
constexpr uint32_t ZTOBJ_FLAG_CONSTRUCTOR = 0x4;
constexpr uint32_t ZTOBJ_FLAG_CLASS_FROM_CONSTRUCTOR = 0x8;
constexpr uint32_t ZTOBJ_FLAG_IN_GCREFS = 0x10;

// Property-model hooks an object may carry (null = use the prototype chain's).
using PFUNC_GetOwnProperty = void (*)(ZTObjectBase* object, RValue& out, const char* name);
using PFUNC_DeleteProperty = double (*)(ZTObjectBase* object, RValue& out, const char* name, bool strict);
using PFUNC_DefineOwnProperty = int (*)(ZTObjectBase* object, const char* name, RValue& descriptor,
                                        bool throwFlag);
// Native property getter and setter (the compiled-function signature).
using PFUNC_ZTProperty = ZTRValue& (*)(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                       ZTRValue** args);

using CVarMap = CHashMap<int, RValue*, 3>;

// Base of the compiled-code face of objects: the vtable and the two
// variable-access entry points that take virtual slots 2 and 3.
class CInstanceBase {
public:
    virtual ~CInstanceBase() = default;
    virtual RValue* InternalGetZTVarRef(int slot) = 0;
    virtual RValue* InternalGetZTVarRefL(int slot) = 0;

    RValue& GetZTVarRef(int slot) { return *InternalGetZTVarRef(slot); }
    RValue& GetZTVarRefL(int slot) { return *InternalGetZTVarRefL(slot); }
};

class ZTObjectBase : public CInstanceBase {
public:
    ZTObjectBase(int numVars, int initKind);
    ~ZTObjectBase() override;

    ZTObjectBase(const ZTObjectBase&) = delete;
    ZTObjectBase& operator=(const ZTObjectBase&) = delete;

    // --- virtual operations (slot order after the two destructors)
    RValue* InternalGetZTVarRef(int slot) override;
    RValue* InternalGetZTVarRefL(int slot) override;
    // Returns true when this call marked the object (it was not yet marked in this pass).
    virtual bool Mark4GC(unsigned* bits, int numSlots);
    virtual bool MarkThisOnly4GC(unsigned* bits, int numSlots);
    virtual bool MarkOnlyChildren4GC(unsigned* bits, int numSlots);
    virtual void Free(bool final);
    virtual void ThreadFree(bool final, GCContext* context);
    virtual void PreFree();
    virtual RValue* GetDispose();

    // --- pooled allocation and release
    static ZTObjectBase* Alloc(unsigned numVars, int initKind, int objectKind, bool withSlots);
    static void Free(ZTObjectBase* object, bool final);
    // Free without the struct's "dispose" call: for releases whose dispose
    // calls ran before any object of the batch was freed (the collector's),
    // and for wiping objects no code may run on.
    static void FreeWithoutDispose(ZTObjectBase* object, bool final);
    // Calls a struct's "dispose" method as Free would, unless it ran since the
    // object was last found reachable; true when one was called. The
    // collector's release passes afterDisposeFunction: an object whose dispose
    // function ran (and set the disposed flag) in an earlier collection still
    // has its method called.
    static bool RunDispose(ZTObjectBase* object, bool afterDisposeFunction = false);
    static void ThreadFree(ZTObjectBase* object, bool final, GCContext* context);
    static void PreFree(ZTObjectBase* object);
    static RValue* GetDispose(ZTObjectBase* object);
    static void FreeVars(ZTObjectBase* object, bool final, GCContext* context);
    static void FreeAll();

    // --- variables
    RValue* InternalGetZTVar(int slot);
    RValue* InternalReadZTVar(int slot) const;
    void AllocVars();
    void AssignVars(ZTObjectBase* from);
    bool HasValue(const char* name) const;
    RValue* FindValue(const char* name);
    RValue* FindOrAllocValue(const char* name);

    void Add(const char* name, ZTObjectBase* value, int flags);
    void Add(const char* name, bool value, int flags);
    void Add(const char* name, int value, int flags);
    void Add(const char* name, double value, int flags);
    void Add(const char* name, long long value, int flags);
    void Add(const char* name, const char* value, int flags);
    void Add(const char* name, void* value, int flags);
    void Add(const char* name, RValue& value, int flags);
    void AddNull(const char* name, int flags);
    void SetProperty(const char* name, bool shared, PFUNC_ZTProperty getter, PFUNC_ZTProperty setter,
                     int flags);

    bool IsExtensible() const { return (m_flags & ZTOBJ_FLAG_EXTENSIBLE) != 0; }

    // --- weak references that point at this object
    void AddWeakReference(CWeakRef* ref);
    void DetachWeakReference(CWeakRef* ref);

    static float GetInstanceDepth(ZTObjectBase* object);

    // --- the record
    RValue* m_slots;
    ZTObjectBase* m_pNext;
    ZTObjectBase* m_pScope;
    ZTObjectBase* m_pPrototype;
    const char* m_class;
    PFUNC_GetOwnProperty m_getOwnProperty;
    PFUNC_DeleteProperty m_deleteProperty;
    PFUNC_DefineOwnProperty m_defineOwnProperty;
    CVarMap* m_pVarMap;
    CWeakRef** m_pWeakRefs;
    uint32_t m_numWeakRefs;
    uint32_t m_numVars;
    uint32_t m_flags;
    uint32_t m_capacity;
    uint32_t m_markCounter;
    int32_t m_gcGen;
    uint32_t m_createCounter;
    int32_t m_slot;
    int32_t m_kind;
    int32_t m_initKind;

    static ZTObjectBase* ms_pFreeList[OBJECT_KIND_MAX];
    static uint32_t ms_currentCounter;

protected:
    // Subclass constructors call this once their own fields are set: a slot,
    // the generation for new objects and that generation's range.
    void TakeSlotAndGeneration();
};

// Services of neighbouring parts that objects call. Each is null until its
// owner installs it; a null hook means "not there" and the step is passed over.
struct ZTObjectHooks {
    // True while the game runs (dispose functions are looked up only then).
    bool (*gameRunning)() = nullptr;
    // Looks up "dispose" through the property model and calls it when
    // callable; true when it was called.
    bool (*runDispose)(ZTObjectBase* object) = nullptr;
    // An instance's depth; the current drawing depth for other objects.
    float (*instanceDepth)(ZTObjectBase* instance) = nullptr;
    float (*drawDepth)() = nullptr;
};
extern ZTObjectHooks g_ZTObjectHooks;

// Releases run a struct's "dispose" when this is on.
extern bool g_ShouldDispose;
