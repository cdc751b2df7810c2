// The collision and instance queries of scripts, the position operations,
// and the helpers every built-in of the game area uses to read its caller
// and its targets.
#pragma once

#include "Files/Instance/Instance.h"

struct RValue;
class CDS_List;

// --- callers and targets

// The caller when it is an instance, else null.
inline CInstance* SelfInstance(CInstance* self)
{
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}
// As SelfInstance; null after "current self is not an instance".
CInstance* RequireSelf(CInstance* self);
// The instance when it is one that queries count: neither marked for removal,
// deactivated nor provisionally dead.
inline CInstance* LiveInstance(ZTObjectBase* object)
{
    if (object == nullptr || object->m_kind != OBJECT_KIND_INSTANCE) return nullptr;
    CInstance* instance = reinterpret_cast<CInstance*>(object);
    return instance->IsVisitable() ? instance : nullptr;
}
// Self (-1) and other (-2) become that instance's id when it is an
// instance; every other target is returned as it is.
int ResolveTarget(int target, CInstance* self, CInstance* other);

// Appends the instances of found (pointer values, as the searches fill it)
// to the list as references, after what it holds; ordered puts the nearest
// to (sortX, sortY) by position first, equal distances by id.
void AppendCollisionResults(CDS_List* found, CDS_List* list, float sortX, float sortY, bool ordered);
// The comparison of the ordered results: by squared distance, then by id.
int SortFunc(const void* a, const void* b);

// --- handlers, registered by InitGameFunctions
void F_CollisionPoint(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionPointList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionRectangle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionRectangleList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionCircle(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionCircleList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionEllipse(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionEllipseList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionLine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_CollisionLineList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePosition(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePositionList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceNearest(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceFurthest(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePlace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstancePlaceList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceIdGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PositionEmpty(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PositionDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PositionChange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The index search's callback of position_meeting: records a hit and stops
// on a live instance of the target whose shape holds the point.
bool collisionResultPM(CInstance* instance, void* context);

// --- compiled-code fast paths
bool ZTHVL_instance_exists(CInstance* self, CInstance* other, int target);
int ZTHVL_instance_number(CInstance* self, CInstance* other, int target);
// A live instance of the object (or a descendant) waits in the pending activations.
bool ZTHVL_instance_waiting_for_activation(int object);
bool ZTHVL_position_meeting(CInstance* self, CInstance* other, float x, float y, int target);
