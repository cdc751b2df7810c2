// Collision and instance queries of the running room: which instance of a
// target lies at a point, meets a rectangle, ellipse or line, or meets the
// calling instance placed elsewhere; how many instances a target has; which
// is nearest or furthest. A target is -3 (all), an instance id, or an object
// index standing for the instances of that object and of its descendants.
// A query with a result list appends every instance found (as pointer values)
// and returns null; without one it returns the first instance found.
#pragma once

class CDS_List;
class CInstance;
class CObjectHV;

// Which way a query over the target goes: -1 nothing to test, 1 search the
// spatial index, 2 test the instances directly. The first index query over an
// object (or over all) files its instances in the index for good.
int ShouldUseFastCollision(int target, CObjectHV** object);

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int target, bool precise, bool notMe,
                                  CDS_List* list);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int target,
                                      bool precise, bool notMe, CDS_List* list);
// The ellipse inscribed in the rectangle of the two corners.
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int target,
                                    bool precise, bool notMe, CDS_List* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                 bool notMe, CDS_List* list);
// Always the precise point test.
CInstance* Command_InstancePosition(float x, float y, int target, CDS_List* list);
// What the caller meets when it stands at (x, y); it is back where it was afterwards.
CInstance* Command_InstancePlace(CInstance* self, float x, float y, int target, CDS_List* list);
bool Command_IsMeeting(CInstance* self, int target, float x, float y);
// True when the caller at (x, y) meets no instance of the target.
bool Command_IsEmpty(CInstance* self, float x, float y, int target);
// True when the caller at (x, y) meets no solid instance.
bool Command_IsFree(CInstance* self, float x, float y);
// Counts object changes and activations made this step as done.
int Command_InstanceNumber(int target);
// By squared distance to the instance's position; on ties the earlier instance wins.
CInstance* Command_InstanceNearest(float x, float y, int target);
CInstance* Command_InstanceFurthest(float x, float y, int target);
bool Command_ObjectAt(float x, float y, int target);
// Destroys (or changes into the object) every active instance whose precise shape holds the point.
void Command_DestroyAt(float x, float y);
void Command_ChangeAt(float x, float y, int object, bool performEvents);

// Callbacks of the index searches; they read the query state that the
// commands set, so a search is not re-entrant.
bool command_collision_rectangle_callback(CInstance* found, void* context);
bool command_collision_line_callback(CInstance* found, void* context);
bool command_instance_place_callback(CInstance* found, void* context);
bool command_is_empty_callback(CInstance* found, void* context);
bool command_is_free_callback(CInstance* found, void* context);
