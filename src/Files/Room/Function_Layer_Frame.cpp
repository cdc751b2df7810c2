// The common frame of the layer built-ins (Function_Layer_Frame.h).
#include "Files/Room/Function_Layer_Frame.h"

#include <strings.h>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"

CRoom* LayerTargetRoom() { return CLayerManager::GetTargetRoomObj(); }

bool LayerArgCount(int argc, int required, const char* name)
{
    if (argc == required) return true;
    ZTError("%s() - wrong number of arguments", name);
    return false;
}

CLayer* LayerArg(CRoom* room, RValue* args, int index)
{
    // The kind is masked first, so flag bits outside MASK_KIND_RVALUE cannot hide a string and
    // send it down the id path.
    if ((args[index].kind & MASK_KIND_RVALUE) == VALUE_STRING)
        return CLayerManager::GetLayerFromName(room, ZTGetString(args, index));
    const int id = ZTGetInt32(args, index);
    return CLayerManager::GetLayerFromID(room, id);
}

bool LayerPlacementArg(LayerPlacement& out, RValue& result, int argc, int required, RValue* args, const char* name,
                       const char* missing, bool onConsole)
{
    // The -1 is stored before the first test, so it stands after a false return; a caller
    // overwrites it only once its own work has succeeded.
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, required, name)) return false;
    out.room = LayerTargetRoom();
    out.layer = LayerArg(out.room, args, 0);
    if (out.layer != nullptr) return true;
    // The text goes through "%s" and not as the format itself, so a percent sign in it is printed
    // as it is.
    if (onConsole) dbg_csol->Output("%s", missing);
    else ZTError("%s", missing);
    return false;
}

CLayerElementBase* LayerElementArg(CRoom* room, RValue* args, int index)
{
    const int id = ZTGetInt32(args, index);
    return CLayerManager::GetElementFromID(room, id, nullptr);
}

CLayerElementBase* LayerFindOnLayer(CLayer* layer, int id, int kind)
{
    CLayerElementBase* e = CLayerManager::GetElementFromID(layer, id);
    return e != nullptr && (kind == 0 || e->m_type == kind) ? e : nullptr;
}

int LayerNamedElementId(CLayer* layer, const char* name, int kind)
{
    if (layer == nullptr || name == nullptr) return -1;
    // The first name match ends the walk whatever its kind: if a tile map "sky" precedes a
    // sequence "sky", asking for the sequence gives -1.
    for (const CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_pName != nullptr && strcasecmp(e->m_pName, name) == 0) return e->m_type == kind ? e->m_id : -1;
    return -1;
}

void LayerDestroyElementOf(CRoom* room, int id, int kind)
{
    // The lookup by id makes a second removal harmless: an element that has already gone is not
    // found and the call ends quietly.
    const CLayerElementBase* e = CLayerManager::GetElementFromID(room, id, nullptr);
    if (e == nullptr || e->m_type != kind) return;
    CLayerManager::RemoveElement(room, id, true, false);
}
