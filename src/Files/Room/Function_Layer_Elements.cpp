// Built-ins that find, create, destroy, query and change the background and
// sprite elements of layers.
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Room/Function_Layer.h"
#include "Files/Room/Function_Layer_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Platform/List.h"

namespace {

// A background element counts only with its settings record.
CBackHV2* BackgroundArg(RValue* args)
{
    // Null stands for both a missing element and one without a record, so callers need a single
    // check before touching the settings.
    CLayerBackgroundElement* e = LayerElementArgOf<CLayerBackgroundElement>(LayerTargetRoom(), args, 0);
    return e != nullptr ? e->m_pBackground : nullptr;
}

// Sprite settings sit on the element itself, so there is no second record to look for as there is
// with backgrounds.
CLayerSpriteElement* SpriteArg(RValue* args) { return LayerElementArgOf<CLayerSpriteElement>(LayerTargetRoom(), args, 0); }

// The colour argument is taken as it is, its top byte included.
uint32_t LayerElementsColourArg(RValue* args, int index) { return static_cast<uint32_t>(ZTGetInt32(args, index)); }

// Lets GetField treat numeric and bool fields alike; for a bool the plain overload below is
// preferred over the template, and a flag reads back as 1 or 0.
template <typename V> double AsNumber(V v) { return static_cast<double>(v); }
inline double AsNumber(bool v) { return v ? 1.0 : 0.0; }

// A setter of one field of the element: (element, value), result -1.
template <auto Field, auto Get, typename Find> void SetField(RValue& result, int argc, RValue* args, const char* name, Find find)
{
    // The answer is set before anything can fail and is not touched again, so a script gets -1
    // whether or not the field was written. Field and Get are fixed at compile time; find runs per
    // call, and the value argument is read only once it has returned an element.
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 2, name)) return;
    if (auto* target = find(args)) target->*Field = Get(args, 1);
}

// A getter of one field: (element), the preset when the element is not found.
template <auto Field, typename Find>
void GetField(RValue& result, int argc, RValue* args, double preset, const char* name, Find find)
{
    // The preset goes in first and is replaced only when find succeeds, so a missing element reads
    // the same as one whose field happens to hold the preset.
    Result_SetReal(result, preset);
    if (!LayerArgCount(argc, 1, name)) return;
    if (const auto* target = find(args)) Result_SetReal(result, AsNumber(target->*Field));
}

// The family's test of a layer: whether it holds an element of that id and kind.
void ElementExists(RValue& result, int argc, RValue* args, int kind, const char* name)
{
    // Argument 0 is the layer and argument 1 the element id. A rejected argument count, an unknown
    // layer and an absent element all answer 0.
    Result_SetReal(result, 0.0);
    if (!LayerArgCount(argc, 2, name)) return;
    CLayer* layer = LayerArg(LayerTargetRoom(), args, 0);
    if (layer == nullptr) return;
    if (LayerFindOnLayer(layer, ZTGetInt32(args, 1), kind) != nullptr) Result_SetReal(result, 1.0);
}

void DestroyElement(RValue& result, int argc, RValue* args, int kind, const char* name)
{
    // The answer is -1 whether or not an element was destroyed; a script that needs to know has to
    // ask the matching exists function.
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, name)) return;
    CRoom* room = LayerTargetRoom();
    LayerDestroyElementOf(room, ZTGetInt32(args, 0), kind);
}

}  // namespace

// Each use of these four macros defines one complete built-in. The field is pasted behind the
// class name to form a member pointer, and result, argc and args are the names ZT_BUILTIN gives
// its parameters. They are undefined again at the end.
#define BACKGROUND_SET(handler, field, get, name) \
    ZT_BUILTIN(handler) { SetField<&CBackHV2::field, get>(result, argc, args, name, BackgroundArg); }
#define BACKGROUND_GET(handler, field, preset, name) \
    ZT_BUILTIN(handler) { GetField<&CBackHV2::field>(result, argc, args, preset, name, BackgroundArg); }
#define SPRITE_SET(handler, field, get, name) \
    ZT_BUILTIN(handler) { SetField<&CLayerSpriteElement::field, get>(result, argc, args, name, SpriteArg); }
#define SPRITE_GET(handler, field, preset, name) \
    ZT_BUILTIN(handler) { GetField<&CLayerSpriteElement::field>(result, argc, args, preset, name, SpriteArg); }

// ---------------------------------------------------------------------------
// Backgrounds

ZT_BUILTIN(F_LayerBackgroundGetID)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 1, "layer_background_get_id")) return;
    // The lookup uses the layer's own name, so it finds the background element that is named like
    // its layer.
    if (CLayer* layer = LayerArg(LayerTargetRoom(), args, 0))
        Result_SetReal(result, LayerNamedElementId(layer, layer->m_pName, eLayerElementType_Background));
}

ZT_BUILTIN(F_LayerBackgroundExists)
{
    ElementExists(result, argc, args, eLayerElementType_Background, "layer_background_exists");
}

ZT_BUILTIN(F_LayerBackgroundCreate)
{
    LayerPlacement at{};
    // No result is preset here: LayerPlacementArg receives result, and what it leaves there is the
    // answer when the placement fails or no element can be had.
    if (!LayerPlacementArg(at, result, argc, 2, args, "layer_background_create",
                           "layer_background_create() - could not find specified layer in current room"))
        return;
    const int sprite = ZTGetInt32(args, 1);
    CLayerBackgroundElement* e = CLayerManager::GetNewBackgroundElement();
    if (e == nullptr) return;
    // Made only after the element is known to exist, so the early return above has no record to
    // free.
    auto* b = new CBackHV2();
    b->visible = true;
    b->foreground = false;
    b->index = sprite;
    b->htiled = b->vtiled = false;
    b->xscale = b->yscale = 1.0f;
    b->stretch = false;
    // White with all bits set, held as -1 in the signed field; F_LayerBackgroundGetBlend casts it
    // back to unsigned.
    b->blend = static_cast<int32_t>(0xFFFFFFFFu);
    b->alpha = 1.0f;
    b->imageIndex = 0.0f;
    b->imageSpeed = 1.0f;
    b->speedType = 0;
    // Attached before the element joins the layer, because BackgroundArg treats an element without
    // a record as not found.
    e->m_pBackground = b;
    // The last argument tells AddNewElement whether the target room is the one now running.
    Result_SetReal(result, CLayerManager::AddNewElement(at.room, at.layer, e, at.room == Run_Room));
}

ZT_BUILTIN(F_LayerBackgroundDestroy)
{
    DestroyElement(result, argc, args, eLayerElementType_Background, "layer_background_destroy");
}

// Mind the field names: index holds the sprite and imageIndex the frame. So
// layer_background_sprite writes index, while layer_background_index has its own handler below
// that writes imageIndex. Changing the sprite leaves the frame as it is.
BACKGROUND_SET(F_LayerBackgroundVisible, visible, ZTGetBool, "layer_background_visible")
BACKGROUND_SET(F_LayerBackgroundHtiled, htiled, ZTGetBool, "layer_background_htiled")
BACKGROUND_SET(F_LayerBackgroundVtiled, vtiled, ZTGetBool, "layer_background_vtiled")
BACKGROUND_SET(F_LayerBackgroundStretch, stretch, ZTGetBool, "layer_background_stretch")
BACKGROUND_SET(F_LayerBackgroundXscale, xscale, ZTGetFloat, "layer_background_xscale")
BACKGROUND_SET(F_LayerBackgroundYscale, yscale, ZTGetFloat, "layer_background_yscale")
BACKGROUND_SET(F_LayerBackgroundBlend, blend, ZTGetInt32, "layer_background_blend")
BACKGROUND_SET(F_LayerBackgroundAlpha, alpha, ZTGetFloat, "layer_background_alpha")
BACKGROUND_SET(F_LayerBackgroundSpeed, imageSpeed, ZTGetFloat, "layer_background_speed")
BACKGROUND_SET(F_LayerBackgroundSprite, index, ZTGetInt32, "layer_background_sprite")

ZT_BUILTIN(F_LayerBackgroundIndex)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 2, "layer_background_index")) return;
    // The frame goes through fwrap with the frame count of the sprite set at this moment, so a
    // script that changes both should set the sprite first.
    if (CBackHV2* b = BackgroundArg(args))
        b->imageIndex = fwrap(ZTGetFloat(args, 1), static_cast<float>(_GetSpriteFrames(b->index)));
}

// The presets describe a missing background as visible and unscaled, with sprite and frame -1 and
// everything else 0, alpha included. A visible answer of 1 therefore does not prove that the
// element exists.
BACKGROUND_GET(F_LayerBackgroundGetVisible, visible, 1.0, "layer_background_get_visible")
BACKGROUND_GET(F_LayerBackgroundGetSprite, index, -1.0, "layer_background_get_sprite")
BACKGROUND_GET(F_LayerBackgroundGetHtiled, htiled, 0.0, "layer_background_get_htiled")
BACKGROUND_GET(F_LayerBackgroundGetVtiled, vtiled, 0.0, "layer_background_get_vtiled")
BACKGROUND_GET(F_LayerBackgroundGetStretch, stretch, 0.0, "layer_background_get_stretch")
BACKGROUND_GET(F_LayerBackgroundGetXscale, xscale, 1.0, "layer_background_get_xscale")
BACKGROUND_GET(F_LayerBackgroundGetYscale, yscale, 1.0, "layer_background_get_yscale")
BACKGROUND_GET(F_LayerBackgroundGetAlpha, alpha, 0.0, "layer_background_get_alpha")
BACKGROUND_GET(F_LayerBackgroundGetIndex, imageIndex, -1.0, "layer_background_get_index")
BACKGROUND_GET(F_LayerBackgroundGetSpeed, imageSpeed, 0.0, "layer_background_get_speed")

ZT_BUILTIN(F_LayerBackgroundGetBlend)
{
    Result_SetReal(result, 0.0);
    if (!LayerArgCount(argc, 1, "layer_background_get_blend")) return;
    // Not done with BACKGROUND_GET because blend is signed: white is stored as -1 and would read
    // back as -1, whereas the cast gives 4294967295.
    if (const CBackHV2* b = BackgroundArg(args)) Result_SetUint32(result, static_cast<uint32_t>(b->blend));
}

// ---------------------------------------------------------------------------
// Sprites

ZT_BUILTIN(F_LayerSpriteGetID)
{
    Result_SetReal(result, -1.0);
    if (!LayerArgCount(argc, 2, "layer_sprite_get_id")) return;
    CLayer* layer = LayerArg(LayerTargetRoom(), args, 0);
    if (layer == nullptr) return;
    // Unlike the background version, the element's name comes from the script, and it is read only
    // once the layer has been found.
    Result_SetReal(result, LayerNamedElementId(layer, ZTGetString(args, 1), eLayerElementType_Sprite));
}

ZT_BUILTIN(F_LayerSpriteExists) { ElementExists(result, argc, args, eLayerElementType_Sprite, "layer_sprite_exists"); }

ZT_BUILTIN(F_LayerSpriteCreate)
{
    LayerPlacement at{};
    if (!LayerPlacementArg(at, result, argc, 4, args, "layer_sprite_create",
                           "layer_sprite_create() - could not find specified layer in current room\n"))
        return;
    // Read after the placement succeeded, so a call with a wrong count or an unknown layer never
    // gets to these arguments.
    const float x = ZTGetFloat(args, 1), y = ZTGetFloat(args, 2);
    const int sprite = ZTGetInt32(args, 3);
    CLayerSpriteElement* e = CLayerManager::GetNewSpriteElement();
    if (e == nullptr) return;
    // Only sprite and position come from the script; scale, speed, angle, blend and alpha stay as
    // GetNewSpriteElement supplied them. All three are set before the element is added to the
    // layer.
    e->m_spriteIndex = sprite;
    e->m_x = x;
    e->m_y = y;
    Result_SetReal(result, CLayerManager::AddNewElement(at.room, at.layer, e, at.room == Run_Room));
}

ZT_BUILTIN(F_LayerSpriteDestroy) { DestroyElement(result, argc, args, eLayerElementType_Sprite, "layer_sprite_destroy"); }

// The values are stored as converted, with no range check here. Blend goes through
// LayerElementsColourArg so that a negative script number keeps its bits: -1 becomes 0xFFFFFFFF.
SPRITE_SET(F_LayerSpriteChange, m_spriteIndex, ZTGetInt32, "layer_sprite_change")
SPRITE_SET(F_LayerSpriteSpeed, m_imageSpeed, ZTGetFloat, "layer_sprite_speed")
SPRITE_SET(F_LayerSpriteXScale, m_imageScaleX, ZTGetFloat, "layer_sprite_xscale")
SPRITE_SET(F_LayerSpriteYScale, m_imageScaleY, ZTGetFloat, "layer_sprite_yscale")
SPRITE_SET(F_LayerSpriteAngle, m_imageAngle, ZTGetFloat, "layer_sprite_angle")
SPRITE_SET(F_LayerSpriteBlend, m_imageBlend, LayerElementsColourArg, "layer_sprite_blend")
SPRITE_SET(F_LayerSpriteAlpha, m_imageAlpha, ZTGetFloat, "layer_sprite_alpha")
SPRITE_SET(F_LayerSpriteX, m_x, ZTGetFloat, "layer_sprite_x")
SPRITE_SET(F_LayerSpriteY, m_y, ZTGetFloat, "layer_sprite_y")

// Unlike the other setters, this one answers 0.
ZT_BUILTIN(F_LayerSpriteIndex)
{
    Result_SetReal(result, 0.0);
    if (!LayerArgCount(argc, 2, "layer_sprite_index")) return;
    // Handed to _SetLayerSpriteImageIndex instead of being written to m_imageIndex with
    // SPRITE_SET, so any rule for the frame number belongs in that function.
    if (CLayerSpriteElement* e = SpriteArg(args)) _SetLayerSpriteImageIndex(e, ZTGetFloat(args, 1));
}

// As with backgrounds, a missing sprite element answers -1 for sprite and frame, 1 for the scales
// and 0 for the rest. A position of 0 can therefore mean either a real place or no element.
SPRITE_GET(F_LayerSpriteGetSprite, m_spriteIndex, -1.0, "layer_sprite_get_sprite")
SPRITE_GET(F_LayerSpriteGetIndex, m_imageIndex, -1.0, "layer_sprite_get_index")
SPRITE_GET(F_LayerSpriteGetSpeed, m_imageSpeed, 0.0, "layer_sprite_get_speed")
SPRITE_GET(F_LayerSpriteGetXScale, m_imageScaleX, 1.0, "layer_sprite_get_xscale")
SPRITE_GET(F_LayerSpriteGetYScale, m_imageScaleY, 1.0, "layer_sprite_get_yscale")
SPRITE_GET(F_LayerSpriteGetAngle, m_imageAngle, 0.0, "layer_sprite_get_angle")
SPRITE_GET(F_LayerSpriteGetBlend, m_imageBlend, 0.0, "layer_sprite_get_blend")
SPRITE_GET(F_LayerSpriteGetAlpha, m_imageAlpha, 0.0, "layer_sprite_get_alpha")
SPRITE_GET(F_LayerSpriteGetX, m_x, 0.0, "layer_sprite_get_x")
SPRITE_GET(F_LayerSpriteGetY, m_y, 0.0, "layer_sprite_get_y")

#undef BACKGROUND_SET
#undef BACKGROUND_GET
#undef SPRITE_SET
#undef SPRITE_GET
