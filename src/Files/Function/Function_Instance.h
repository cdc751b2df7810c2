// The instance built-ins: creation, copy, change and destruction of
// instances by target, and their activation and deactivation.
#pragma once

struct RValue;
struct ZTRValue;
class CInstance;

// Destroys one instance: with its destroy event (perform) or with its
// clean-up event only. An instance already marked for removal or deactivated
// is left; a managed one in a rollback session (unless forced) is only
// marked provisionally dead, for the session to complete or undo.
void DoDestroy(CInstance* instance, bool performEvent, bool force);
// DoDestroy of every instance the target selects.
void DoInstanceDestroy(CInstance* self, CInstance* other, int target, bool performEvent, bool force);

// The cached lists of the running room's live active instances and of its
// deactivated instances, rebuilt when marked stale or when a visitor is
// given; the visitor sees each entry before it is appended.
struct SInstanceCache {
    CInstance** m_pItems = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};
using InstanceVisitor = void (*)(CInstance* instance);
SInstanceCache* GetActiveList(InstanceVisitor visitor);
SInstanceCache* GetDeactiveList(InstanceVisitor visitor);
// The visitors of the region built-ins, over the region of the last call.
void InstanceRegionDeactivate(CInstance* instance);
void InstanceRegionActivate(CInstance* instance);

// --- handlers, registered by InitGameFunctions
void F_InstanceCreateDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceCreateLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceCopy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceChange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceDeactivateAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceDeactivateObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceDeactivateRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceActivateAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceActivateObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceActivateRegion(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// --- compiled-code fast paths
// The new instance's id at the object's own depth, or -1.
int ZTHVL_instance_create(float x, float y, int object);
void ZTHVL_instance_destroy(CInstance* self, CInstance* other, int argc, ZTRValue** args);
void ZTHVL_instance_change(CInstance* self, int object, bool performEvents);
void ZTHVL_instance_activate_object(CInstance* self, CInstance* other, int target);
