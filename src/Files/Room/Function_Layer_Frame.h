// The frame every layer, element, tile map and tile built-in shares: the
// argument-count test, the room the built-ins act on, a layer argument given
// by name or id, and an element argument found through the room's one-entry
// element cache.
#pragma once

#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_Support.h"
#include "Files/Room/Room_Layer.h"

class CRoom;

// The room of the target room index when it names a room, else the running
// room; null when neither exists.
CRoom* LayerTargetRoom();

// False, after "<name>() - wrong number of arguments" through the error
// report, when argc is not the required count.
bool LayerArgCount(int argc, int required, const char* name);

// A layer argument: a string names the first layer of that name ignoring
// case, any other value is converted to an id. The value is converted before
// the room is tested, so its type error comes even without a room.
CLayer* LayerArg(CRoom* room, RValue* args, int index);

// The start of a built-in that puts something on a layer given as its first
// argument: the preset -1, the count test, the target room and the layer.
// A missing layer is reported with the row's text, through the error report
// or, with onConsole, on the console. False when the call goes no further.
struct LayerPlacement {
    CRoom* room;
    CLayer* layer;
};
bool LayerPlacementArg(LayerPlacement& out, RValue& result, int argc, int required, RValue* args, const char* name,
                       const char* missing, bool onConsole = false);

// An element argument by id: the room's cached element when it has that id,
// else the element map's, which then becomes the cached one.
CLayerElementBase* LayerElementArg(CRoom* room, RValue* args, int index);

// The element of one kind, or null for a missing element or another kind.
template <typename T> T* LayerElementArgOf(CRoom* room, RValue* args, int index)
{
    CLayerElementBase* e = LayerElementArg(room, args, index);
    return e != nullptr && e->m_type == T::kKind ? static_cast<T*>(e) : nullptr;
}

// The element with that id on the layer, when it is of the kind (any kind for 0).
CLayerElementBase* LayerFindOnLayer(CLayer* layer, int id, int kind);

// The id of the first element of the layer whose name equals the layer's
// own name ignoring case, when that element is of the kind; -1 otherwise.
int LayerNamedElementId(CLayer* layer, const char* name, int kind);

// A real or unsigned 32-bit result.
inline void Result_SetUint32(RValue& result, uint32_t value) { Result_SetReal(result, static_cast<double>(value)); }

// Removes the family's element of that id, and its layer when that is
// dynamic and left empty. Elements of other kinds, instance elements above
// all, stay where they are.
void LayerDestroyElementOf(CRoom* room, int id, int kind);

// The result becomes an array of the ids, as reals, of the nodes along the
// list that keep accepts, in list order; the count of them.
template <typename Node, typename Keep> int Result_IdArray(RValue& result, Node* first, Keep keep)
{
    int count = 0;
    for (Node* n = first; n != nullptr; n = n->m_pNext)
        if (keep(n)) ++count;
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (count == 0 || !Array_Grow(array, count)) return 0;
    int at = 0;
    for (Node* n = first; n != nullptr && at < count; n = n->m_pNext)
        if (keep(n)) MakeReal(&array->m_Array[at++], n->m_id);
    return count;
}
