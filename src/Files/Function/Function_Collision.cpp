// Collision and instance queries of scripts, and the position operations.
// Single forms answer a reference to the first instance found or the real
// -4; list forms answer how many they found and append references to a
// script's list after what it holds.
#include "Files/Function/Function_Collision.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/Instance_Query.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Variables.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

// Answer of the single forms when nothing is found. SetFound writes it for a null instance, and
// F_InstanceFind stores it before its loop starts.
constexpr double kNoone = -4.0;

// One found instance of an ordered list result.
struct SCollisionSort {
    // Breaks ties in SortFunc and is all that is needed to build the reference once the records
    // are sorted.
    int32_t id;
    float distance;  // squared, from the sort point to the instance's position
};

// Null becomes the real -4 and anything else a reference by id. The result is freed before the
// reference is written, so it may already hold a value, as it does when F_InstanceFind calls this.
void SetFound(RValue& result, const CInstance* found)
{
    if (found == nullptr) {
        Result_SetReal(result, kNoone);
        return;
    }
    FREE_RValue(&result);
    MakeInstanceRef(&result, found->m_ID);
}

// Relies on NaN being the one float that differs from itself. A build that lets the compiler
// assume there are no NaNs would turn this into a constant false.
inline bool IsNaN(float v) { return v != v; }

// The collision queries: their shape, what they read, where their list
// results are measured from.
enum class Shape { kPoint, kRectangle, kCircle, kEllipse, kLine };

struct SShapeQuery {
    Shape shape;
    float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;  // point: (x1, y1); circle: centre and radius in x2
    int target = TARGET_NOONE;
    bool precise = false;
    bool notMe = false;
};

// The count doubles as the index of the target argument, so every later position follows from it.
// For a circle it is 3: target at 3, precise at 4, not-me at 5, and in the list form the list at 6
// and the ordered flag at 7.
int CoordinateCount(Shape shape)
{
    switch (shape) {
    case Shape::kPoint: return 2;
    case Shape::kCircle: return 3;
    default: return 4;
    }
}

SShapeQuery ReadShape(Shape shape, CInstance* self, CInstance* other, RValue* args)
{
    SShapeQuery q;
    q.shape = shape;
    const int n = CoordinateCount(shape);
    // Zero-filled because a point or circle sets fewer than four slots, yet all four are copied
    // into the query below.
    float v[4] = {};
    for (int i = 0; i < n; ++i) v[i] = ZTGetFloat(args, i);
    q.x1 = v[0], q.y1 = v[1], q.x2 = v[2], q.y2 = v[3];
    // Self and other are replaced here by an instance id where possible, so Search needs no access
    // to the other instance.
    q.target = ResolveTarget(ZTGetInt32(args, n), self, other);
    q.precise = ZTGetBool(args, n + 1);
    q.notMe = ZTGetBool(args, n + 2);
    return q;
}

// With a null list the caller uses the returned instance; with a list it reads the matches from
// there and ignores the return value.
CInstance* Search(const SShapeQuery& q, CInstance* self, CDS_List* list)
{
    switch (q.shape) {
    case Shape::kPoint: return Command_CollisionPoint(self, q.x1, q.y1, q.target, q.precise, q.notMe, list);
    case Shape::kRectangle:
        return Command_CollisionRectangle(self, q.x1, q.y1, q.x2, q.y2, q.target, q.precise, q.notMe, list);
    case Shape::kCircle: {
        // A circle is searched as the ellipse filling its bounding box: centre (10, 20) with
        // radius 5 becomes the box (5, 15) to (15, 25).
        const float r = q.x2;
        return Command_CollisionEllipse(self, q.x1 - r, q.y1 - r, q.x1 + r, q.y1 + r, q.target, q.precise, q.notMe,
                                        list);
    }
    case Shape::kEllipse:
        return Command_CollisionEllipse(self, q.x1, q.y1, q.x2, q.y2, q.target, q.precise, q.notMe, list);
    case Shape::kLine: return Command_CollisionLine(self, q.x1, q.y1, q.x2, q.y2, q.target, q.precise, q.notMe, list);
    }
    return nullptr;
}

// Point, circle and line measure from their first point, boxes from their centre.
void SortPoint(const SShapeQuery& q, float* x, float* y)
{
    // The centre is the same whichever corners are given first: (0, 0) and (10, 20) give (5, 10)
    // in either order. A circle needs no such step, as its first point is already its centre.
    if (q.shape == Shape::kRectangle || q.shape == Shape::kEllipse) {
        *x = (q.x1 + q.x2) * 0.5f;
        *y = (q.y1 + q.y2) * 0.5f;
        return;
    }
    *x = q.x1;
    *y = q.y1;
}

// A shape's query reads its coordinates, then target, precise and not-me;
// the list forms then read the list and the ordered flag.
void ShapeSingle(Shape shape, RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Checked before ReadShape, which indexes the arguments without looking at argc. A point needs
    // 5, a circle 6 and the other shapes 7.
    if (ZTTooFewArgs(argc, CoordinateCount(shape) + 3)) return;
    SetFound(result, Search(ReadShape(shape, self, other, args), self, nullptr));
}

void ShapeList(Shape shape, RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const int at = CoordinateCount(shape) + 3;
    if (ZTTooFewArgs(argc, at + 2)) return;
    // Looked up before the shape is read or searched. Without a list the function returns and
    // leaves the result as it was.
    CDS_List* list = F_DsListGetCDS(ZTGetInt32(args, at));
    if (list == nullptr) return;
    const SShapeQuery q = ReadShape(shape, self, other, args);
    const bool ordered = ZTGetBool(args, at + 1);
    // A temporary list takes the raw instance pointers from the search. The script's own list is
    // only ever given references, made by AppendCollisionResults.
    CDS_List found;
    Search(q, self, &found);
    // Counts this search only. If the script's list held 3 entries and 2 instances are found, the
    // answer is 2 although the list then holds 5.
    Result_SetReal(result, found.Size());
    float sx, sy;
    SortPoint(q, &sx, &sy);
    AppendCollisionResults(&found, list, sx, sy, ordered);
}

// The list forms at a point (x, y, target, list, ordered): the list looked
// up first, the results measured from the point.
template <class Search>
void PointList(RValue& result, CInstance* self, CInstance* other, RValue* args, Search search)
{
    // The argument count is not checked here: callers must have made sure of five arguments, since
    // indexes 0 to 4 are read.
    CDS_List* list = F_DsListGetCDS(ZTGetInt32(args, 3));
    if (list == nullptr) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    const int target = ResolveTarget(ZTGetInt32(args, 2), self, other);
    const bool ordered = ZTGetBool(args, 4);
    CDS_List found;
    // The callable hides which command runs, so the position and place forms share the rest. Its
    // matches come back only through the temporary list.
    search(x, y, target, &found);
    Result_SetReal(result, found.Size());
    AppendCollisionResults(&found, list, x, y, ordered);
}

// The state of one position_meeting search of the index.
struct SPositionMeeting {
    // Holds the target after ResolveTarget, so the callback has to tell apart only instance ids,
    // all, and objects.
    int target;
    // The position as the caller gave it, not the truncated one that may be used to search the
    // index.
    float x, y;
    // Starts false and is set by collisionResultPM on the first match, which also ends the search.
    bool hit;
};

}  // namespace

// ---------------------------------------------------------------------------
// Callers, targets and list results

CInstance* RequireSelf(CInstance* self)
{
    // The error is raised here so that callers need no message of their own. If ZTError returns,
    // null is still handed back.
    CInstance* instance = SelfInstance(self);
    if (instance == nullptr) ZTError("current self is not an instance");
    return instance;
}

// Turns self and other into the id of the instance they stand for. If self has the id 100012,
// TARGET_SELF gives 100012. Other targets come back unchanged, and so do self and other when
// SelfInstance yields no instance for them.
int ResolveTarget(int target, CInstance* self, CInstance* other)
{
    CInstance* named = target == TARGET_SELF ? self : (target == TARGET_OTHER ? other : nullptr);
    if (CInstance* instance = SelfInstance(named)) return instance->m_ID;
    return target;
}

int SortFunc(const void* a, const void* b)
{
    const SCollisionSort& l = *static_cast<const SCollisionSort*>(a);
    const SCollisionSort& r = *static_cast<const SCollisionSort*>(b);
    // Compared rather than subtracted, because qsort wants an int: 0.25 - 0.5 would be cut to 0
    // and make two different distances look equal.
    if (l.distance < r.distance) return -1;
    if (l.distance > r.distance) return 1;
    // Equal distances keep one reproducible order.
    return l.id < r.id ? -1 : (l.id > r.id ? 1 : 0);
}

// Entries of found must carry CInstance pointers in ptr, as the searches leave them. Both lists
// stay the caller's, and found is only read.
void AppendCollisionResults(CDS_List* found, CDS_List* list, float sortX, float sortY, bool ordered)
{
    const int count = found->Size();
    // Leaves the script's list untouched and avoids a request for zero bytes below.
    if (count == 0) return;
    RValue ref;
    if (!ordered) {
        // Without ordering, the references go in as the search delivered them, and no records are
        // allocated.
        for (int n = 0; n < count; ++n) {
            MakeInstanceRef(&ref, static_cast<CInstance*>(found->GetValue(n)->ptr)->m_ID);
            list->Add(&ref);
        }
        return;
    }
    // Raw memory is enough because the records are plain data: they are filled by assignment,
    // moved as bytes by qsort, and released without destructors.
    auto* records = static_cast<SCollisionSort*>(
        MemoryManager::Alloc(sizeof(SCollisionSort) * size_t(count), __FILE__, __LINE__, false));
    if (records == nullptr) return;
    for (int n = 0; n < count; ++n) {
        const CInstance* instance = static_cast<const CInstance*>(found->GetValue(n)->ptr);
        // Distance runs to the instance's position, not to its nearest edge. Leaving out the
        // square root does not change the order: from (0, 0), an instance at (3, 4) gets 25 and
        // comes before one at (6, 0) with 36.
        const float dx = instance->m_x - sortX, dy = instance->m_y - sortY;
        records[n] = {instance->m_ID, dx * dx + dy * dy};
    }
    std::qsort(records, size_t(count), sizeof(SCollisionSort), SortFunc);
    for (int n = 0; n < count; ++n) {
        MakeInstanceRef(&ref, records[n].id);
        list->Add(&ref);
    }
    // Pairs with the Alloc above; list was given references built from the ids, so nothing needs
    // the records any longer.
    MemoryManager::Free(records);
}

// ---------------------------------------------------------------------------
// Collision queries

void F_CollisionPoint(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeSingle(Shape::kPoint, r, s, o, n, a);
}
void F_CollisionPointList(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeList(Shape::kPoint, r, s, o, n, a);
}
void F_CollisionRectangle(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeSingle(Shape::kRectangle, r, s, o, n, a);
}
void F_CollisionRectangleList(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeList(Shape::kRectangle, r, s, o, n, a);
}

void F_CollisionCircle(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeSingle(Shape::kCircle, r, s, o, n, a);
}

void F_CollisionCircleList(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeList(Shape::kCircle, r, s, o, n, a);
}

void F_CollisionEllipse(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeSingle(Shape::kEllipse, r, s, o, n, a);
}

void F_CollisionEllipseList(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeList(Shape::kEllipse, r, s, o, n, a);
}

void F_CollisionLine(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeSingle(Shape::kLine, r, s, o, n, a);
}

void F_CollisionLineList(RValue& r, CInstance* s, CInstance* o, int n, RValue* a)
{
    ShapeList(Shape::kLine, r, s, o, n, a);
}

// ---------------------------------------------------------------------------
// Instance queries

void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int target = ZTGetInt32(args, 0);
    const int n = ZTGetInt32(args, 1);
    // Stored up front so that a negative index, or a loop that runs out of instances, can simply
    // end with -4 in place.
    Result_SetReal(result, kNoone);
    if (n < 0) return;
    // Starts at -1 because it is raised before the comparison, which makes the first live instance
    // number 0.
    int counter = -1;
    WithObjIterator it(target, self, other, false);
    while (ZTObjectBase* visited = *it) {
        it.Next();
        // The live test comes first, so instances that fail it use up no index. With a dead
        // instance, then A, then B visited, n = 1 finds B.
        if (LiveInstance(visited) != nullptr && ++counter == n) {
            SetFound(result, reinterpret_cast<CInstance*>(visited));
            return;
        }
    }
}

// Stops at the first live instance, so it costs less than counting. Self and other are resolved by
// the iterator, which receives both.
bool ZTHVL_instance_exists(CInstance* self, CInstance* other, int target)
{
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next())
        if (LiveInstance(*it) != nullptr) return true;
    return false;
}

void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Undefined answers 0 before ZTGetInt32 is asked to convert it. The mask leaves only the bits
    // of kind that tell the type.
    if ((args[0].kind & MASK_KIND_RVALUE) == VALUE_UNDEFINED) {
        Result_SetReal(result, 0.0);
        return;
    }
    Result_SetReal(result, ZTHVL_instance_exists(self, other, ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

int ZTHVL_instance_number(CInstance* self, CInstance* other, int target)
{
    // Self and other mean one particular instance, so the answer is 1 or 0 by whether it is live;
    // only other targets reach the command.
    if (target == TARGET_SELF) return LiveInstance(self) != nullptr ? 1 : 0;
    if (target == TARGET_OTHER) return LiveInstance(other) != nullptr ? 1 : 0;
    return Command_InstanceNumber(target);
}

void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, ZTHVL_instance_number(self, other, ZTGetInt32(args, 0)));
}

// Scans the pending array from the front until one visitable instance matches. Instances of
// descendant objects count as well, so asking for a parent finds its children.
bool ZTHVL_instance_waiting_for_activation(int object)
{
    for (int32_t n = 0; n < g_InstanceActivateDeactive.m_Count; ++n) {
        const CInstance* instance = g_InstanceActivateDeactive.m_pArray[n];
        if (instance->IsVisitable() && instance->IsObjectOrDescendant(object)) return true;
    }
    return false;
}

void F_InstancePosition(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    const int target = ResolveTarget(ZTGetInt32(args, 2), self, other);
    SetFound(result, Command_InstancePosition(x, y, target, nullptr));
}

void F_InstancePositionList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    PointList(result, self, other, args,
              [](float x, float y, int target, CDS_List* found) { Command_InstancePosition(x, y, target, found); });
}

void F_InstanceNearest(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    // The target is passed on as read, without ResolveTarget.
    SetFound(result, Command_InstanceNearest(x, y, ZTGetInt32(args, 2)));
}

void F_InstanceFurthest(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    SetFound(result, Command_InstanceFurthest(x, y, ZTGetInt32(args, 2)));
}

void F_InstancePlace(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    const int target = ResolveTarget(ZTGetInt32(args, 2), self, other);
    SetFound(result, Command_InstancePlace(self, x, y, target, nullptr));
}

void F_InstancePlaceList(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    // The caller is captured here because the place search takes it as an argument, which the
    // position search does not.
    PointList(result, self, other, args,
              [self](float x, float y, int target, CDS_List* found) { Command_InstancePlace(self, x, y, target, found); });
}

void F_InstanceIdGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int n = ZTGetInt32(args, 0);
    // Whatever the result held is released before GV_InstanceId writes the new value over it.
    FREE_RValue(&result);
    GV_InstanceId(self, n, &result);
}

// ---------------------------------------------------------------------------
// Positions

void F_PositionEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    // The sense is reversed: something found at the point gives 0, nothing found gives 1.
    Result_SetReal(result, Command_ObjectAt(x, y, TARGET_ALL) ? 0.0 : 1.0);
}

// Called for each candidate of the index search. Returning true asks for the next one and false
// ends the search, so each rejection returns true. The shape test comes last, after the cheaper
// checks on state and target.
bool collisionResultPM(CInstance* instance, void* context)
{
    auto* q = static_cast<SPositionMeeting*>(context);
    if (CollisionIsRemoved(instance) || LiveInstance(instance) == nullptr) return true;
    // Targets from TARGET_FIRST_INSTANCE_ID upwards must equal the instance's id. Lower ones name
    // an object, matched with its descendants, except TARGET_ALL, which lets every candidate
    // through.
    if (q->target >= TARGET_FIRST_INSTANCE_ID ? instance->m_ID != q->target
                                              : q->target != TARGET_ALL && !instance->IsObjectOrDescendant(q->target))
        return true;
    if (!instance->Collision_Point(q->x, q->y, true)) return true;
    q->hit = true;
    return false;
}

bool ZTHVL_position_meeting(CInstance* self, CInstance* other, float x, float y, int target)
{
    // Resolved before anything else, so the choice of search and the callback both work with the
    // instance id.
    target = ResolveTarget(target, self, other);
    if (IsNaN(x) || IsNaN(y)) return false;
    CObjectHV* object;
    // The answer picks the route: 2 goes to Command_ObjectAt, 1 searches the index below, and any
    // other value means no meeting. The object pointer has to be supplied but is not used here.
    const int way = ShouldUseFastCollision(target, &object);
    if (way == 2) return Command_ObjectAt(x, y, target);
    if (way != 1) return false;
    // Has to run before CollisionSearchRect, so that the search sees an updated index.
    UpdateTree();
    // Compatibility mode drops the fraction towards zero for the index search only: 10.7 becomes
    // 10 and -0.5 becomes 0.
    const float qx = g_Collision_Compatibility_Mode ? std::trunc(x) : x;
    const float qy = g_Collision_Compatibility_Mode ? std::trunc(y) : y;
    SPositionMeeting query = {target, x, y, false};
    // The rectangle has no extent, both corners being the same point. The query lives on this
    // stack frame, and its hit flag is read as soon as the search returns.
    CollisionSearchRect(qx, qy, qx, qy, collisionResultPM, &query);
    return query.hit;
}

void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int target = ZTGetInt32(args, 2);
    // Puts a boolean in the result before the coordinates are converted; the real answer then
    // replaces it.
    Result_SetBool(result, false);
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    Result_SetBool(result, ZTHVL_position_meeting(self, other, x, y, target));
}

// Sets no result, and the same holds for F_PositionChange.
void F_PositionDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    Command_DestroyAt(x, y);
}

void F_PositionChange(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    const int object = ZTGetInt32(args, 2);
    const bool perform = ZTGetBool(args, 3);
    Command_ChangeAt(x, y, object, perform);
}
