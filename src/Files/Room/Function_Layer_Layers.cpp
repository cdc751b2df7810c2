// Built-ins that find, create, query, change and destroy the layers of the
// target room and the instances on them, and that deactivate or reactivate
// all instances of a layer.
#include <cstdio>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Function_Layer.h"
#include "Files/Room/Function_Layer_Frame.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"

namespace {

// The preset and count test of a handler taking a layer, then the layer; null
// (with the preset standing) when the count is wrong or nothing is found.
CLayer* LayerOfCall(RValue& result, double preset, int argc, int required, RValue* args, const char* name)
{
    Result_SetReal(result, preset);
    if (!LayerArgCount(argc, required, name)) return nullptr;
    return LayerArg(LayerTargetRoom(), args, 0);
}

// Stores the value in the layer's begin or end script slot and makes the
// instance the scripts run on when it names something to run.
void StoreLayerScript(RValue& result, int argc, RValue* args, bool begin)
{
    CLayer* layer = LayerOfCall(result, -1.0, argc, 2, args, begin ? "layer_script_begin" : "layer_script_end");
    if (layer == nullptr) return;
    if (begin) layer->SetBeginScript(&args[1]);
    else layer->SetEndScript(&args[1]);
    CLayerManager::ProvideScriptInstance(begin ? layer->m_beginScript : layer->m_endScript);
}

void CopyLayerScript(RValue& result, int argc, RValue* args, bool begin)
{
    CLayer* layer = LayerOfCall(result, -1.0, argc, 1, args, begin ? "layer_get_script_begin" : "layer_get_script_end");
    if (layer == nullptr) return;
    FREE_RValue(&result);
    COPY_RValue(&result, begin ? &layer->m_beginScript : &layer->m_endScript);
}

// Puts a live instance of the running room on the layer, taking it off the
// layer it is on first.
void AddLiveInstance(CRoom* room, CLayer* layer, int id)
{
    CInstance* instance = id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr;
    if (instance == nullptr) {
        ZTError("layer_add_instance() - could not find specified instance");
        return;
    }
    if ((instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) != 0) {
        if (CLayer* old = CLayerManager::GetLayerFromID(room, instance->m_layerID)) {
            CLayerManager::RemoveInstanceFromLayer(room, old, instance);
        } else {
            instance->m_instFlags &= ~INSTANCE_FLAG_ON_LAYER;
            instance->m_layerID = -1;
        }
    }
    CLayerManager::AddInstanceToLayer(room, layer, instance);
}

// Records an instance id on a layer of a stored room. The instance is not
// looked up: a stored room's instances do not live yet.
void AddStoredInstance(CRoom* room, CLayer* layer, int id)
{
    const int oldLayer = CLayerManager::GetLayerIDForInstance(room, id);
    if (oldLayer != -1)
        CLayerManager::RemoveStorageInstanceFromLayer(room, CLayerManager::GetLayerFromID(room, oldLayer), id);
    const int elementId = CLayerManager::NextElementID();
    if (elementId < 0) return;
    CLayerInstanceElement* element = CLayerManager::GetNewInstanceElement();
    if (element == nullptr) return;
    element->m_instanceID = id;
    element->m_id = elementId;
    CLayerManager::AddElementToLayer(room, layer, element, false);
}

CInstance* LayerLayersInstanceOf(CLayerElementBase* e)
{
    return e->m_type == eLayerElementType_Instance ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
}

}  // namespace

ZT_BUILTIN(F_LayerGetId)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, "layer_get_id")) return;
    const char* name = ZTGetString(args, 0);
    if (CLayer* layer = CLayerManager::GetLayerFromName(LayerTargetRoom(), name)) Result_SetReal(result, layer->m_id);
}

ZT_BUILTIN(F_LayerGetIdAtDepth)
{
    CreateArray(&result, 1, -1.0);
    CRoom* room = LayerTargetRoom();
    if (room == nullptr) return;
    if (argc != 1) {
        ZTError("layer_get_id_at_depth() - takes a single argument");
        return;
    }
    const int depth = ZTGetInt32(args, 0);
    const auto atDepth = [depth](const CLayer* l) { return l->m_depth == depth && !l->m_dynamic; };
    if (Result_IdArray(result, room->m_Layers.m_pFirst, atDepth) == 0) CreateArray(&result, 1, -1.0);
}

ZT_BUILTIN(F_LayerGetDepth)
{
    CLayer* layer = LayerOfCall(result, -1.0, argc, 1, args, "layer_get_depth");
    if (layer == nullptr) {
        if (argc == 1) dbg_csol->Output("layer_get_depth() - layer not found in current room\n");
        return;
    }
    Result_SetReal(result, layer->m_depth);
}

ZT_BUILTIN(F_LayerCreate)
{
    Result_SetReal(result, -1.0);
    if (argc < 1) {
        ZTError("layer_create() - must have at least 1 argument");
        return;
    }
    const int depth = ZTGetInt32(args, 0);
    const char* name = argc >= 2 ? ZTGetString(args, 1) : nullptr;
    // A layer of no room would belong to nothing and never go back to its pool.
    CRoom* room = LayerTargetRoom();
    CLayer* layer = room != nullptr ? CLayerManager::AddLayer(room, depth, name) : nullptr;
    if (layer == nullptr) {
        ZTError("layer_create() - can't create layer");
        return;
    }
    if (name == nullptr) {
        char generated[16];
        std::snprintf(generated, sizeof generated, "%s_%x", "_layer", static_cast<unsigned>(layer->m_id));
        CLayerManager::RenameLayer(layer, generated);
    }
    Result_SetReal(result, layer->m_id);
}

ZT_BUILTIN(F_LayerDestroy)
{
    CLayer* layer = LayerOfCall(result, -1.0, argc, 1, args, "layer_destroy");
    if (layer == nullptr) {
        if (argc == 1) dbg_csol->Output("layer_destroy() - layer not found in current room\n");
        return;
    }
    CLayerManager::RemoveLayer(LayerTargetRoom(), layer->m_id, false);
}

ZT_BUILTIN(F_LayerDestroyInstances)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("layer_destroy_instances() - takes one argument");
        return;
    }
    CRoom* room = LayerTargetRoom();
    if (room == nullptr) return;
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr) {
        dbg_csol->Output("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Destroy events may add elements to this layer or take others off, so
    // the walk starts again from the head after each removal; ids only grow,
    // so instances put on the layer meanwhile stay.
    const int firstNewId = CLayerManager::m_CurrentElementID;
    for (;;) {
        CLayerElementBase* e = layer->m_Elements.m_pFirst;
        while (e != nullptr && (e->m_type != eLayerElementType_Instance || e->m_id >= firstNewId)) e = e->m_pNext;
        if (e == nullptr) break;
        CLayerManager::RemoveElement(room, layer, e, true);
    }
}

ZT_BUILTIN(F_LayerAddInstance)
{
    LayerPlacement at{};
    if (!LayerPlacementArg(at, result, argc, 2, args, "layer_add_instance",
                           "layer_add_instance() - could not find specified layer in current room"))
        return;
    const int id = ZTGetInt32(args, 1);
    if (at.room == Run_Room) AddLiveInstance(at.room, at.layer, id);
    else AddStoredInstance(at.room, at.layer, id);
}

ZT_BUILTIN(F_LayerRemoveInstance)
{
    LayerPlacement at{};
    if (!LayerPlacementArg(at, result, argc, 2, args, "layer_remove_instance",
                           "layer_remove_instance() - could not find specified layer in current room"))
        return;
    CLayer* layer = at.layer;
    const int id = ZTGetInt32(args, 1);
    CInstance* instance = id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr;
    if (instance == nullptr) {
        ZTError("layer_remove_instance() - could not find specified instance");
        return;
    }
    if ((instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) == 0) {
        dbg_csol->Output("layer_remove_instance() - instance not on any layer\n");
        return;
    }
    if (instance->m_layerID != layer->m_id) {
        dbg_csol->Output("layer_remove_instance() - instance not on specified layer\n");
        return;
    }
    CLayerManager::RemoveInstanceFromLayer(Run_Room, layer, instance);
}

ZT_BUILTIN(F_LayerHasInstance)
{
    Result_SetBool(result, false);
    if (!LayerArgCount(argc, 2, "layer_has_instance")) return;
    CLayer* layer = LayerArg(LayerTargetRoom(), args, 0);
    if (layer == nullptr) {
        dbg_csol->Output("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int which = ZTGetInt32(args, 1);
    // Ids of instances start above every object index.
    if (which > 99999) {
        const CInstance* instance = CInstance::ms_ID2Instance.Find(which);
        if (instance == nullptr) {
            dbg_csol->Output("layer_has_instance() - could not find specified instance\n");
            return;
        }
        Result_SetBool(result, (instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) != 0 && instance->m_layerID == layer->m_id);
        return;
    }
    for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        const CInstance* instance = LayerLayersInstanceOf(e);
        if (instance != nullptr && (instance->m_ObjectIndex == which || instance->IsObjectOrDescendant(which))) {
            Result_SetBool(result, true);
            return;
        }
    }
}

ZT_BUILTIN(F_LayerSetVisible)
{
    CLayer* layer = LayerOfCall(result, -1.0, argc, 2, args, "layer_set_visible");
    if (layer == nullptr) {
        if (argc == 2) dbg_csol->Output("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    layer->m_visible = ZTGetBool(args, 1);
}

ZT_BUILTIN(F_LayerGetVisible)
{
    CLayer* layer = LayerOfCall(result, 0.0, argc, 1, args, "layer_get_visible");
    if (layer == nullptr) {
        if (argc == 1) dbg_csol->Output("layer_get_visible() - could not find specified layer in current room\n");
        return;
    }
    Result_SetReal(result, layer->m_visible ? 1.0 : 0.0);
}

ZT_BUILTIN(F_LayerExists)
{
    if (LayerOfCall(result, 0.0, argc, 1, args, "layer_exists") != nullptr) Result_SetReal(result, 1.0);
}

// The float fields of a layer: a setter (layer, value; -1) and a getter (layer; 0) each.
#define LAYER_FLOAT_FIELD(setter, getter, field, setName, getName)                             \
    ZT_BUILTIN(setter)                                                                           \
    {                                                                                            \
        if (CLayer* layer = LayerOfCall(result, -1.0, argc, 2, args, setName))                   \
            layer->field = ZTGetFloat(args, 1);                                                  \
    }                                                                                            \
    ZT_BUILTIN(getter)                                                                           \
    {                                                                                            \
        if (CLayer* layer = LayerOfCall(result, 0.0, argc, 1, args, getName))                    \
            Result_SetReal(result, layer->field);                                                \
    }

LAYER_FLOAT_FIELD(F_LayerX, F_LayerGetX, m_xoffset, "layer_x", "layer_get_x")
LAYER_FLOAT_FIELD(F_LayerY, F_LayerGetY, m_yoffset, "layer_y", "layer_get_y")
LAYER_FLOAT_FIELD(F_LayerHspeed, F_LayerGetHspeed, m_hspeed, "layer_hspeed", "layer_get_hspeed")
LAYER_FLOAT_FIELD(F_LayerVspeed, F_LayerGetVspeed, m_vspeed, "layer_vspeed", "layer_get_vspeed")

#undef LAYER_FLOAT_FIELD

ZT_BUILTIN(F_LayerScriptBegin) { StoreLayerScript(result, argc, args, true); }
ZT_BUILTIN(F_LayerScriptEnd) { StoreLayerScript(result, argc, args, false); }
ZT_BUILTIN(F_LayerGetScriptBegin) { CopyLayerScript(result, argc, args, true); }
ZT_BUILTIN(F_LayerGetScriptEnd) { CopyLayerScript(result, argc, args, false); }

ZT_BUILTIN(F_LayerShader)
{
    if (CLayer* layer = LayerOfCall(result, -1.0, argc, 2, args, "layer_shader")) layer->m_shaderID = ZTGetInt32(args, 1);
}

ZT_BUILTIN(F_LayerGetShader)
{
    if (CLayer* layer = LayerOfCall(result, -1.0, argc, 1, args, "layer_get_shader"))
        Result_SetReal(result, layer->m_shaderID);
}

// The elements of deactivated instances close a layer's list: deactivating
// walks from the head and stops at the first of them, reactivating walks
// from the tail and stops at the first active one. Either change takes
// effect at the next update of the active lists.
ZT_BUILTIN(F_LayerDeactivate)
{
    CLayer* layer = LayerOfCall(result, 0.0, argc, 1, args, "instance_deactivate_layer");
    if (layer == nullptr) return;
    for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        CInstance* instance = LayerLayersInstanceOf(e);
        if (instance == nullptr) continue;
        if ((instance->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) break;
        instance->SetDeactivated(true);
        g_InstanceActivateDeactive.AddUnique(instance);
    }
}

ZT_BUILTIN(F_LayerActivate)
{
    CLayer* layer = LayerOfCall(result, 0.0, argc, 1, args, "instance_activate_layer");
    if (layer == nullptr) return;
    for (CLayerElementBase* e = layer->m_Elements.m_pLast; e != nullptr; e = e->m_pPrev) {
        CInstance* instance = LayerLayersInstanceOf(e);
        if (instance == nullptr) continue;
        if ((instance->m_instFlags & INSTANCE_FLAG_DEACTIVATED) == 0) break;
        instance->SetDeactivated(false);
        g_InstanceActivateDeactive.AddUnique(instance);
    }
}
