// Built-ins of single legacy tiles on layers (tile elements) and the
// instance of an instance element.
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Room/Function_Layer.h"
#include "Files/Room/Function_Layer_Frame.h"
#include "Files/Run/Run_Room.h"

namespace {

// The tile setters and getters name themselves in quotes when their count is wrong.
bool TileArgCount(int argc, int required, const char* name)
{
    // Callers set their result before this test, so a false return leaves that preset as the
    // script's answer.
    if (argc == required) return true;
    ZTError("\"%s\"() - wrong number of arguments", name);
    return false;
}

// Finds the tile named by the first argument in the room layer calls currently target. It can be
// null, so each caller tests it before touching a field.
CLayerTileElement* TileArg(RValue* args) { return LayerElementArgOf<CLayerTileElement>(LayerTargetRoom(), args, 0); }

// Any value other than zero counts as visible, so 0.25 and -1 both show the tile.
inline bool VisibleArg(RValue* args, int index) { return ZTGetFloat(args, index) != 0.0f; }
// Reads the number as signed and keeps its bits, so -1 becomes 0xFFFFFFFF.
inline uint32_t ColourArg(RValue* args, int index) { return static_cast<uint32_t>(ZTGetInt32(args, index)); }

// Shared body of the one-value setters: Field picks the member and Get the reader, both fixed at
// compile time. The result is -1 on success as well as on failure, so a script cannot tell from it
// whether the tile was found.
template <auto Field, auto Get> void SetTileField(RValue& result, int argc, RValue* args, const char* name)
{
    Result_SetReal(result, -1.0);
    if (!TileArgCount(argc, 2, name)) return;
    // The value is read only once the tile is found; a missing tile is skipped without a report.
    if (CLayerTileElement* t = TileArg(args)) t->*Field = Get(args, 1);
}

// missing is the answer for a tile that is not there; a wrong count leaves -1.
template <auto Field> void GetTileField(RValue& result, int argc, RValue* args, double missing, const char* name)
{
    Result_SetReal(result, -1.0);
    if (!TileArgCount(argc, 1, name)) return;
    // From here the count is known to be right, so the preset changes from -1 to the caller's
    // answer for a missing tile.
    Result_SetReal(result, missing);
    if (const CLayerTileElement* t = TileArg(args)) Result_SetReal(result, static_cast<double>(t->*Field));
}

}  // namespace

// Answers -1 for a wrong count, 0 for not found and 1 for found.
ZT_BUILTIN(F_LayerTileExists)
{
    Result_SetReal(result, -1.0);
    if (argc != 1 && argc != 2) {
        ZTError("layer_tile_exists() - takes one or two parameters");
        return;
    }
    Result_SetReal(result, 0.0);
    CRoom* room = LayerTargetRoom();
    if (argc == 1) {
        if (LayerElementArg(room, args, 0) != nullptr) Result_SetReal(result, 1.0);
        return;
    }
    // With two arguments the layer comes first and the element id moves to the second place, where
    // it must name a tile on that very layer.
    CLayer* layer = LayerArg(room, args, 0);
    if (layer != nullptr && LayerFindOnLayer(layer, ZTGetInt32(args, 1), eLayerElementType_Tile) != nullptr)
        Result_SetReal(result, 1.0);
}

ZT_BUILTIN(F_LayerTileCreate)
{
    LayerPlacement at{};
    if (!LayerPlacementArg(at, result, argc, 8, args, "layer_tile_create",
                           "layer_tile_create() - could not find specified layer in current room\n", true))
        return;
    // All arguments are read before an element is taken, so only plain assignments lie between
    // GetNewTileElement and AddNewElement and no early return can leave a new tile without a
    // layer.
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2);
    const int sprite = ZTGetInt32(args, 3);
    const int left = ZTGetInt32(args, 4), top = ZTGetInt32(args, 5);
    const int width = ZTGetInt32(args, 6), height = ZTGetInt32(args, 7);
    CLayerTileElement* t = CLayerManager::GetNewTileElement();
    if (t == nullptr) return;
    t->m_index = sprite;
    t->m_x = x;
    t->m_y = y;
    t->m_xo = left;
    t->m_yo = top;
    t->m_w = width;
    t->m_h = height;
    // Scale, blend and alpha are not set here; they keep whatever GetNewTileElement gave them.
    t->m_visible = true;
    // The tile is handed over only after its fields are filled in. The last argument is true only
    // when the target room is the one now running, and the value returned becomes the script's
    // result.
    Result_SetReal(result, CLayerManager::AddNewElement(at.room, at.layer, t, at.room == Run_Room));
}

// The result is -1 whether or not a tile was destroyed.
ZT_BUILTIN(F_LayerTileDestroy)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("layer_tile_destroy() - wrong number of arguments");
        return;
    }
    CRoom* room = LayerTargetRoom();
    LayerDestroyElementOf(room, ZTGetInt32(args, 0), eLayerElementType_Tile);
}

// Replaces the same m_index that layer_tile_create fills with its sprite argument; the new index
// is not checked here.
ZT_BUILTIN(F_LayerTileChange) { SetTileField<&CLayerTileElement::m_index, ZTGetInt32>(result, argc, args, "layer_tile_change"); }
ZT_BUILTIN(F_LayerTileXScale)
{
    SetTileField<&CLayerTileElement::m_imageScaleX, ZTGetFloat>(result, argc, args, "layer_tile_xscale");
}
ZT_BUILTIN(F_LayerTileYScale)
{
    SetTileField<&CLayerTileElement::m_imageScaleY, ZTGetFloat>(result, argc, args, "layer_tile_yscale");
}
ZT_BUILTIN(F_LayerTileBlend) { SetTileField<&CLayerTileElement::m_imageBlend, ColourArg>(result, argc, args, "layer_tile_blend"); }
ZT_BUILTIN(F_LayerTileAlpha) { SetTileField<&CLayerTileElement::m_imageAlpha, ZTGetFloat>(result, argc, args, "layer_tile_alpha"); }
ZT_BUILTIN(F_LayerTileX) { SetTileField<&CLayerTileElement::m_x, ZTGetFloat>(result, argc, args, "layer_tile_x"); }
ZT_BUILTIN(F_LayerTileY) { SetTileField<&CLayerTileElement::m_y, ZTGetFloat>(result, argc, args, "layer_tile_y"); }
ZT_BUILTIN(F_LayerTileVisible) { SetTileField<&CLayerTileElement::m_visible, VisibleArg>(result, argc, args, "layer_tile_visible"); }

// Sets the four region values together, in the order layer_tile_create takes them: left, top,
// width, height. None is range checked, and the result stays -1 on success.
ZT_BUILTIN(F_LayerTileRegion)
{
    Result_SetReal(result, -1.0);
    if (argc != 5) {
        ZTError("layer_tile_region() - wrong number of arguments");
        return;
    }
    CLayerTileElement* t = TileArg(args);
    if (t == nullptr) return;
    t->m_xo = ZTGetInt32(args, 1);
    t->m_yo = ZTGetInt32(args, 2);
    t->m_w = ZTGetInt32(args, 3);
    t->m_h = ZTGetInt32(args, 4);
}

ZT_BUILTIN(F_LayerTileGetSprite) { GetTileField<&CLayerTileElement::m_index>(result, argc, args, -1.0, "layer_tile_get_sprite"); }
// A missing tile answers 1, the same as an unscaled one, while a wrong count answers -1.
ZT_BUILTIN(F_LayerTileGetXScale)
{
    GetTileField<&CLayerTileElement::m_imageScaleX>(result, argc, args, 1.0, "layer_tile_get_xscale");
}
ZT_BUILTIN(F_LayerTileGetYScale)
{
    GetTileField<&CLayerTileElement::m_imageScaleY>(result, argc, args, 1.0, "layer_tile_get_yscale");
}
ZT_BUILTIN(F_LayerTileGetBlend) { GetTileField<&CLayerTileElement::m_imageBlend>(result, argc, args, -1.0, "layer_tile_get_blend"); }
ZT_BUILTIN(F_LayerTileGetAlpha) { GetTileField<&CLayerTileElement::m_imageAlpha>(result, argc, args, -1.0, "layer_tile_get_alpha"); }
// A tile placed at -1 gives the same answer as a missing tile, so scripts that care must ask
// layer_tile_exists first. The same holds for y.
ZT_BUILTIN(F_LayerTileGetX) { GetTileField<&CLayerTileElement::m_x>(result, argc, args, -1.0, "layer_tile_get_x"); }
ZT_BUILTIN(F_LayerTileGetY) { GetTileField<&CLayerTileElement::m_y>(result, argc, args, -1.0, "layer_tile_get_y"); }
ZT_BUILTIN(F_LayerTileGetVisible)
{
    GetTileField<&CLayerTileElement::m_visible>(result, argc, args, -1.0, "layer_tile_get_visible");
}

// Returns an array of left, top, width and height, for example [32, 0, 16, 16]. On failure the
// result is the plain number -1, so callers must check for an array before indexing it.
ZT_BUILTIN(F_LayerTileGetRegion)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("layer_tile_get_region() - wrong number of arguments");
        return;
    }
    if (const CLayerTileElement* t = TileArg(args)) CreateArray(&result, 4, double(t->m_xo), double(t->m_yo), double(t->m_w), double(t->m_h));
}

ZT_BUILTIN(F_LayerInstanceGetInstance)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("layer_instance_get_instance() - wrong number of arguments");
        return;
    }
    // Anything but an instance element answers -4, the value of no instance.
    Result_SetReal(result, -4.0);
    const auto* e = LayerElementArgOf<CLayerInstanceElement>(LayerTargetRoom(), args, 0);
    if (e == nullptr) return;
    // The -4 preset is released before the reference is written in its place.
    FREE_RValue(&result);
    MakeInstanceRef(&result, e->m_instanceID);
}
