// Built-ins that choose the room the layer built-ins act on, list layers and
// elements, read and move elements, change a layer's depth and force one
// drawing depth for all layers.
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Function_Layer.h"
#include "Files/Room/Function_Layer_Frame.h"
#include "Files/Room/Room_Class.h"

namespace {

// Instances marked for deletion or pending a deferred destroy are gone as far
// as scripts can see.
bool ListedElement(const CLayerElementBase* e)
{
    // This test must come before the cast below, because only instance elements have an
    // m_pInstance to read.
    if (e->m_type != eLayerElementType_Instance) return true;
    const CInstance* instance = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
    // An instance element without an instance pointer is still listed. AddStoredInstance, for one,
    // fills in only the instance id of the elements it makes.
    return instance == nullptr || (instance->m_instFlags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_DEFERRED)) == 0;
}

// The room and the element of a single-element query, or null after the
// query's report.
CLayerElementBase* QueriedElement(RValue& result, int argc, int required, RValue* args, const char* name,
                                  const char* countText)
{
    // The -1 comes before the tests, so a caller that gets null can simply return and the script
    // sees -1.
    Result_SetReal(result, -1.0);
    if (argc != required) {
        ZTError("%s() - %s", name, countText);
        return nullptr;
    }
    // The room is tested before the argument is converted, so without a room the console line is
    // the only report, even for an argument of the wrong type.
    CRoom* room = LayerTargetRoom();
    if (room == nullptr) {
        dbg_csol->Output("%s() - room is invalid\n", name);
        return nullptr;
    }
    CLayerElementBase* e = LayerElementArg(room, args, 0);
    if (e == nullptr) dbg_csol->Output("%s() - can't find specified element\n", name);
    return e;
}

}  // namespace

// The result stays as the caller prepared it.
ZT_BUILTIN(F_LayerSetTargetRoom)
{
    // The index is stored without a check. LayerTargetRoom resolves it at each later call, so an
    // index that names no room makes the built-ins act on the running room.
    if (argc >= 1) CLayerManager::m_nTargetRoom = ZTGetInt32(args, 0);
}

ZT_BUILTIN(F_LayerGetTargetRoom) { Result_SetReal(result, CLayerManager::m_nTargetRoom); }

// -1 names no room, which sends LayerTargetRoom back to the running room.
ZT_BUILTIN(F_LayerResetTargetRoom) { CLayerManager::m_nTargetRoom = -1; }

ZT_BUILTIN(F_LayerGetAll)
{
    Result_SetReal(result, -1.0);
    if (argc != 0) {
        ZTError("layer_get_all() - doesn't take any arguments");
        return;
    }
    CRoom* room = LayerTargetRoom();
    if (room == nullptr) return;
    // Dynamic layers are left out. A room with no other layers gives an empty array, while
    // F_LayerGetIdAtDepth gives an array holding a single -1.
    Result_IdArray(result, room->m_Layers.m_pFirst, [](const CLayer* l) { return !l->m_dynamic; });
}

ZT_BUILTIN(F_LayerGetAllElements)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("layer_get_all_elements() - takes one argument");
        return;
    }
    const CLayer* layer = LayerArg(LayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        dbg_csol->Output("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    // Result_IdArray asks the filter twice for each element, once to count and once to fill, so
    // ListedElement must give the same answer both times and change nothing.
    Result_IdArray(result, layer->m_Elements.m_pFirst, ListedElement);
}

ZT_BUILTIN(F_LayerGetName)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("layer_get_name() - takes a layer name or ID");
        return;
    }
    const CLayer* layer = LayerArg(LayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        dbg_csol->Output("layer_get_name() - can't find specified layer\n");
        return;
    }
    Result_SetString(result, layer->m_pName != nullptr ? layer->m_pName : "");
}

ZT_BUILTIN(F_LayerDepth)
{
    Result_SetReal(result, -1.0);
    if (argc != 2) {
        ZTError("layer_depth() - wrong number of parameters");
        return;
    }
    CRoom* room = LayerTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        dbg_csol->Output("layer_depth() - can't find specified layer\n");
        return;
    }
    const int depth = ZTGetInt32(args, 1);
    // With an unchanged depth the layer keeps its place and no instance is queued. The script
    // cannot tell the difference, as the result is -1 after a change too.
    if (depth == layer->m_depth) return;
    // The layer's element list is walked after this call, so the layer has to stay valid while its
    // depth changes.
    CLayerManager::ChangeLayerDepth(room, layer, depth, false);
    // The instances follow at the next depth update; each is queued once.
    for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        if (e->m_type != eLayerElementType_Instance) continue;
        CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
        if (instance == nullptr) continue;
        // A float holds every whole number only up to 16777216, so a depth of 16777217 reaches the
        // instance as 16777216.
        instance->m_depth = static_cast<float>(depth);
        g_InstanceChangeDepth.AddUnique(instance);
    }
}

ZT_BUILTIN(F_LayerGetElementLayer)
{
    const CLayerElementBase* e =
        QueriedElement(result, argc, 1, args, "layer_get_element_layer", "takes a single parameter");
    if (e == nullptr) return;
    // An element can be found and still have no layer. That case has its own message, and the
    // result stays -1.
    if (e->m_pLayer == nullptr) {
        dbg_csol->Output("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    Result_SetReal(result, e->m_pLayer->m_id);
}

ZT_BUILTIN(F_LayerGetElementType)
{
    const CLayerElementBase* e = QueriedElement(result, argc, 1, args, "layer_get_element_type", "takes a single parameter");
    // The script receives the number of the element's type value, the same one the kind tests
    // compare with.
    if (e != nullptr) Result_SetReal(result, e->m_type);
}

ZT_BUILTIN(F_LayerElementMove)
{
    CLayerElementBase* e = QueriedElement(result, argc, 2, args, "layer_element_move", "takes two parameters");
    if (e == nullptr) return;
    CRoom* room = LayerTargetRoom();
    // The target layer is taken by id alone: unlike LayerArg, this does not look a string up as a
    // layer name. It is searched for in the same room as the element.
    CLayer* to = CLayerManager::GetLayerFromID(room, ZTGetInt32(args, 1));
    if (to == nullptr) {
        dbg_csol->Output("layer_element_move() - can't find target layer\n");
        return;
    }
    // The result is still the -1 from QueriedElement after a successful move, so it does not tell
    // success from failure.
    CLayerManager::MoveElement(room, e, to);
}

// The result stays as the caller prepared it.
ZT_BUILTIN(F_LayerForceDrawDepth)
{
    if (argc != 2) {
        ZTError("layer_force_draw_depth() - takes two parameters");
        return;
    }
    // Both values are set at each call, so switching the forcing off also replaces the stored
    // depth.
    CLayerManager::m_ForceDepth = ZTGetBool(args, 0);
    // The depth passes through an integer before it becomes a float, so a fraction given by the
    // script is lost.
    CLayerManager::SetForcedDepth(static_cast<float>(ZTGetInt32(args, 1)));
}

ZT_BUILTIN(F_LayerIsDrawDepthForced) { Result_SetReal(result, CLayerManager::m_ForceDepth ? 1.0 : 0.0); }

// The stored depth is returned whether or not forcing is on; F_LayerIsDrawDepthForced tells which.
ZT_BUILTIN(F_LayerGetForcedDepth) { Result_SetReal(result, CLayerManager::m_ForcedDepth); }
