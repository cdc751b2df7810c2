// The resource area's registration, and its effect and layer-effect built-ins.
#include "Files/Function/Function_Resource.h"

#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Support.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Shader/EffectInstance.h"
#include "Files/Shader/EffectsManager.h"
#include "sequences/Function_Sequence.h"

namespace {

// Masks off the bits of the kind field that do not name the type, so comparing with one VALUE_
// constant is reliable.
inline uint32_t ResourceKindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// The effect instance an argument holds, or null.
EffectInstance* EffectArg(RValue* args, int i)
{
    // The cast is valid only because the test has passed. The pointer is borrowed from the
    // argument, so callers must not free it.
    return EffectsManager::IsRValueAnEffect(&args[i]) ? static_cast<EffectInstance*>(args[i].pObj) : nullptr;
}

// Turns the result into a reference to the object itself, not a copy of it.
void ResourceSetObjectResult(RValue& result, ZTObjectBase* object)
{
    // Frees first because the callers have already stored -1, and a value that owns something
    // would be lost if its fields were simply overwritten.
    FREE_RValue(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The layer of the layer built-ins' target room, by name for a string, else by id.
CLayer* TargetLayer(RValue* args, int i, CRoom** roomOut)
{
    // The room is stored before it is tested, so roomOut is written on every path. A layer is
    // returned only when there is a room, which is why callers that have checked the layer use the
    // room without a test.
    CRoom* room = CLayerManager::GetTargetRoomObj();
    *roomOut = room;
    if (room == nullptr) return nullptr;
    // Only a real string is looked up by name; anything else is read as an integer id.
    if (ResourceKindOf(args[i]) == VALUE_STRING) return CLayerManager::GetLayerFromName(room, ZTGetString(args, i));
    return CLayerManager::GetLayerFromID(room, ZTGetInt32(args, i));
}

// False, with the built-in's wrong-count error raised, when argc is not count.
bool Counted(int argc, int count, const char* name)
{
    // The count must match exactly: an extra argument is refused just like a missing one.
    if (argc == count) return true;
    ZTError("%s() - wrong number of arguments", name);
    return false;
}

}  // namespace

ZT_BUILTIN(F_FXCreate)
{
    // The failure answer is stored before any check, so every early return gives -1. Most
    // built-ins below start the same way.
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "fx_create")) return;
    EffectInstance* effect = g_EffectsManager.CreateNewEffectInstance(ZTGetString(args, 0), false);
    // When no effect could be made the -1 stays, and no error is raised here.
    if (effect != nullptr) ResourceSetObjectResult(result, effect);
}

ZT_BUILTIN(F_FXGetName)
{
    // No default is stored here, so after an error the result is whatever it was before the call.
    if (!Counted(argc, 1, "fx_get_name")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_get_name() - parameter should be an FX object");
        return;
    }
    // Either the info or its name can be null; the script then gets an empty string instead of an
    // error.
    const char* name = effect->m_pInfo != nullptr ? effect->m_pInfo->m_pName : nullptr;
    Result_SetString(result, name != nullptr ? name : "");
}

ZT_BUILTIN(F_FXGetParameterNames)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "fx_get_parameter_names")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_get_parameter_names() - parameter should be an FX object");
        return;
    }
    // The effect writes the names into the result itself.
    effect->GetParamNames(result);
}

ZT_BUILTIN(F_FXGetParameter)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "fx_get_parameter")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_get_parameter() - first parameter should be an FX object");
        return;
    }
    RValue* value = effect->GetParamVar(ZTGetString(args, 1));
    // A parameter the effect does not have is no error: the script gets the -1 stored above.
    if (value == nullptr) return;
    FREE_RValue(&result);
    // Scripts should not see the unset kind, so it becomes undefined before the copy. The change
    // is made through the pointer, on the variable it points to, not just on the result.
    if (value->kind == VALUE_UNSET) SetUndefined(value);
    COPY_RValue(&result, value);
}

ZT_BUILTIN(F_FXGetParameters)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "fx_get_parameters")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_get_parameters() - parameter should be an FX object");
        return;
    }
    effect->GetParamVars(result);
}

ZT_BUILTIN(F_FXGetSingleLayer)
{
    // Answers 0 on failure, not -1, since a script would take -1 for true.
    Result_SetReal(result, 0.0);
    if (!Counted(argc, 1, "fx_get_single_layer")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_get_single_layer() - parameter should be an FX object");
        return;
    }
    const RValue* flag = effect->GetVar("hvAffectsSingleLayerOnly");
    // The order matters: the variable must exist and hold a number before BOOL_RValue looks at it.
    // A missing or non-numeric one counts as false.
    const bool single = flag != nullptr && KindInSet(ResourceKindOf(*flag), KIND_MASK_NUMERIC) && BOOL_RValue(flag);
    Result_SetReal(result, single ? 1.0 : 0.0);
}

// Takes the effect, a name and one or more values. The result stays -1 even on success, as in the
// other setters below, so a script can't use it to tell whether the call worked.
ZT_BUILTIN(F_FXSetParameter)
{
    Result_SetReal(result, -1.0);
    // Counted wants an exact number, while this built-in accepts any count from 3 up, so it makes
    // its own test.
    if (argc < 3) {
        ZTError("fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_set_parameter() - first parameter should be an FX object");
        return;
    }
    const char* name = ZTGetString(args, 1);
    // A single value is handed over as it is, so a script may also pass a ready-made array.
    if (argc == 3) {
        effect->SetParamVar(name, &args[2]);
        return;
    }
    // Several values are packed into one array. With argc 5, arguments 2, 3 and 4 become entries
    // 0, 1 and 2.
    RValue values;
    // A local RValue needs a defined kind before Result_NewArray puts the array into it.
    SetUndefined(&values);
    RefDynamicArrayOfRValue* array = Result_NewArray(values);
    // Entries exist only once the array has grown, so nothing is copied if that fails.
    if (Array_Grow(array, argc - 2))
        for (int i = 2; i < argc; ++i) COPY_RValue(Array_GetEntry(array, i - 2), &args[i]);
    effect->SetParamVar(name, &values);
    // The local holds its own reference to the array, and no destructor is relied on to drop it.
    // Without this line the array would leak on each call.
    FREE_RValue(&values);
}

ZT_BUILTIN(F_FXSetParameters)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "fx_set_parameters")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_set_parameters() - first parameter should be an FX object");
        return;
    }
    // Both tests are needed: the kind says the value is an object, but its pointer can still be
    // null.
    if (ResourceKindOf(args[1]) != VALUE_OBJECT || args[1].pObj == nullptr) {
        ZTError("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    effect->SetParamVars(args[1].pObj);
}

ZT_BUILTIN(F_FXSetSingleLayer)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "fx_set_single_layer")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_set_single_layer() - first parameter should be an FX object");
        return;
    }
    const uint8_t flag = ZTGetBool(args, 1) ? 1 : 0;
    // SetParam takes raw data with a type and a count, so the truth goes in as one byte, 0 or 1.
    // The name must stay the same as the one F_FXGetSingleLayer reads.
    effect->SetParam("hvAffectsSingleLayerOnly", eEffectParam_Bool, 1, &flag);
}

ZT_BUILTIN(F_LayerSetFX)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "layer_set_fx")) return;
    // The effect is checked before the layer is looked up, so a wrong second argument raises its
    // error even when the layer does not exist.
    if (EffectArg(args, 1) == nullptr) {
        ZTError("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    // An unknown layer raises no error here; the call simply has no effect.
    if (layer == nullptr) return;
    layer->SetEffect(&args[1]);
    // The room keeps a list of the layers that carry effects. An effect set without this entry
    // would be on the layer but missing from that list; F_LayerClearFX takes the entry out again.
    room->AddEffectLayerID(layer->m_id);
}

ZT_BUILTIN(F_LayerGetFX)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "layer_get_fx")) return;
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    // A layer that holds no effect answers -1, the same as a layer that does not exist.
    if (layer == nullptr || !EffectsManager::IsRValueAnEffect(&layer->m_effect)) return;
    // The script gets the layer's own effect object, so setting a parameter on it changes what the
    // layer shows.
    ResourceSetObjectResult(result, layer->m_effect.pObj);
}

ZT_BUILTIN(F_LayerClearFX)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "layer_clear_fx")) return;
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    if (layer == nullptr) return;
    // Undefined stands for no effect: EffectsManager::IsRValueAnEffect no longer accepts the
    // layer's value, so F_LayerGetFX answers -1 afterwards.
    RValue undefined;
    SetUndefined(&undefined);
    layer->SetEffect(&undefined);
    room->RemoveEffectLayerID(layer->m_id);
}

ZT_BUILTIN(F_LayerEnableFX)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "layer_enable_fx")) return;
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    // Takes effect at the next effects step.
    if (layer != nullptr) layer->m_effectToBeEnabled = ZTGetBool(args, 1);
}

ZT_BUILTIN(F_LayerFXIsEnabled)
{
    // The default is 1, not -1: a wrong count or an unknown layer is reported as enabled.
    Result_SetReal(result, 1.0);
    if (!Counted(argc, 1, "layer_fx_is_enabled")) return;
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    // Reads the state asked for, not the one in force, so it reflects a layer_enable_fx call at
    // once, before the effects step has acted on it.
    if (layer != nullptr) Result_SetReal(result, layer->m_effectToBeEnabled ? 1.0 : 0.0);
}

namespace {

// A row of the area and whether it needs the layer mode.
struct ResourceRow {
    // The script name, the handler and the argument count. A count of -1 marks a built-in that
    // takes a varying number of arguments.
    FunctionRow row;
    // When true, the row is skipped unless g_isVarnel is set.
    bool layerModeOnly;
};

// These two names only make the table readable; a bare true or false at the end of each row would
// say nothing.
constexpr bool kAlways = false;
constexpr bool kLayerMode = true;

// Sprites, textures, fonts, scripts, paths, timelines, objects, rooms and asset look-up, in registry order.
const ResourceRow kResourceRows[] = {
    {{"sprite_exists", F_SpriteExists, 1}, kAlways},
    {{"sprite_get_name", F_SpriteGetName, 1}, kAlways},
    {{"sprite_get_number", F_SpriteGetNumber, 1}, kAlways},
    {{"sprite_get_width", F_SpriteGetWidth, 1}, kAlways},
    {{"sprite_get_height", F_SpriteGetHeight, 1}, kAlways},
    {{"sprite_get_xoffset", F_SpriteGetXoffset, 1}, kAlways},
    {{"sprite_get_yoffset", F_SpriteGetYoffset, 1}, kAlways},
    {{"sprite_get_bbox_mode", F_SpriteGetBboxMode, 1}, kAlways},
    {{"sprite_get_bbox_left", F_SpriteGetBboxLeft, 1}, kAlways},
    {{"sprite_get_bbox_right", F_SpriteGetBboxRight, 1}, kAlways},
    {{"sprite_get_bbox_top", F_SpriteGetBboxTop, 1}, kAlways},
    {{"sprite_get_bbox_bottom", F_SpriteGetBboxBottom, 1}, kAlways},
    {{"sprite_collision_mask", F_SpriteCollisionMask, 9}, kAlways},
    {{"sprite_set_cache_size", F_SpriteSetCacheSize, 2}, kAlways},
    {{"sprite_set_cache_size_ext", F_SpriteSetCacheSizeExt, 3}, kAlways},
    {{"font_set_cache_size", F_FontSetCacheSize, 2}, kAlways},
    {{"sprite_get_tpe", F_SpriteGetTPE, 2}, kAlways},
    {{"sprite_set_offset", F_SpriteSetOffset, 3}, kAlways},
    {{"sprite_set_bbox_mode", F_SpriteSetBboxMode, 2}, kAlways},
    {{"sprite_set_bbox", F_SpriteSetBbox, 5}, kAlways},
    {{"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2}, kAlways},
    {{"sprite_add", F_SpriteAdd, 6}, kAlways},
    {{"sprite_replace", F_SpriteReplace, 7}, kAlways},
    {{"sprite_create_from_surface", F_SpriteCreateFromSurface, 9}, kAlways},
    {{"sprite_add_from_surface", F_SpriteAddFromSurface, 8}, kAlways},
    {{"sprite_delete", F_SpriteDelete, 1}, kAlways},
    {{"sprite_duplicate", F_SpriteDuplicate, 1}, kAlways},
    {{"sprite_assign", F_SpriteAssign, 2}, kAlways},
    {{"sprite_merge", F_SpriteMerge, 2}, kAlways},
    {{"sprite_save", F_SpriteSave, 3}, kAlways},
    {{"sprite_save_strip", F_SpriteSaveStrip, 2}, kAlways},
    {{"sprite_prefetch", F_SpritePrefetch, 1}, kAlways},
    {{"sprite_prefetch_multi", F_SpritePrefetchMulti, 1}, kAlways},
    {{"sprite_flush", F_SpriteFlush, 1}, kAlways},
    {{"sprite_flush_multi", F_SpriteFlushMulti, 1}, kAlways},
    {{"sprite_set_speed", F_SpriteSetSpeed, 3}, kLayerMode},
    {{"sprite_get_speed_type", F_SpriteGetSpeedType, 1}, kLayerMode},
    {{"sprite_get_speed", F_SpriteGetSpeed, 1}, kLayerMode},
    {{"sprite_get_nineslice", F_SpriteGetNineslice, 1}, kAlways},
    {{"sprite_set_nineslice", F_SpriteSetNineslice, 2}, kAlways},
    {{"sprite_nineslice_create", F_SpriteNinesliceCreate, 0}, kAlways},
    {{"texture_is_ready", F_TextureIsReady, 1}, kLayerMode},
    {{"texture_prefetch", F_TexturePrefetch, 1}, kLayerMode},
    {{"texture_flush", F_TextureFlush, 1}, kLayerMode},
    {{"texturegroup_get_textures", F_TexturegroupGetTextures, 1}, kLayerMode},
    {{"texturegroup_get_sprites", F_TexturegroupGetSprites, 1}, kLayerMode},
    {{"texturegroup_get_fonts", F_TexturegroupGetFonts, 1}, kLayerMode},
    {{"texturegroup_get_tilesets", F_TexturegroupGetTilesets, 1}, kLayerMode},
    {{"texturegroup_load", F_TexturegroupLoad, -1}, kLayerMode},
    {{"texturegroup_unload", F_TexturegroupUnload, 1}, kLayerMode},
    {{"texturegroup_get_status", F_TexturegroupGetStatus, 1}, kLayerMode},
    {{"texturegroup_set_mode", F_TexturegroupSetMode, -1}, kLayerMode},
    {{"texture_debug_messages", F_TextureDebugMessages, 1}, kLayerMode},
    {{"font_exists", F_FontExists, 1}, kAlways},
    {{"font_get_name", F_FontGetName, 1}, kAlways},
    {{"font_get_fontname", F_FontGetFontName, 1}, kAlways},
    {{"font_get_size", F_FontGetSize, 1}, kAlways},
    {{"font_get_bold", F_FontGetBold, 1}, kAlways},
    {{"font_get_italic", F_FontGetItalic, 1}, kAlways},
    {{"font_get_first", F_FontGetFirst, 1}, kAlways},
    {{"font_get_last", F_FontGetLast, 1}, kAlways},
    {{"font_add_enable_aa", F_FontAddEnableAA, 1}, kAlways},
    {{"font_add_get_enable_aa", F_FontAddGetEnableAA, 0}, kAlways},
    {{"font_add", F_FontAdd, 6}, kAlways},
    {{"font_add_sprite", F_FontAddSprite, 4}, kAlways},
    {{"font_add_sprite_ext", F_FontAddSpriteExt, 4}, kAlways},
    {{"font_replace_sprite", F_FontReplaceSprite, 5}, kAlways},
    {{"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5}, kAlways},
    {{"font_delete", F_FontDelete, 1}, kAlways},
    {{"script_exists", F_ScriptExists, 1}, kAlways},
    {{"script_get_name", F_ScriptGetName, 1}, kAlways},
    {{"script_execute", F_ScriptExecute, -1}, kAlways},
    {{"script_execute_ext", F_ScriptExecuteExt, -1}, kAlways},
    {{"path_exists", F_PathExists, 1}, kAlways},
    {{"path_get_name", F_PathGetName, 1}, kAlways},
    {{"path_get_length", F_PathGetLength, 1}, kAlways},
    {{"path_get_kind", F_PathGetKind, 1}, kAlways},
    {{"path_get_closed", F_PathGetClosed, 1}, kAlways},
    {{"path_get_precision", F_PathGetPrecision, 1}, kAlways},
    {{"path_get_number", F_PathGetNumber, 1}, kAlways},
    {{"path_get_point_x", F_PathGetPointX, 2}, kAlways},
    {{"path_get_point_y", F_PathGetPointY, 2}, kAlways},
    {{"path_get_point_speed", F_PathGetPointSpeed, 2}, kAlways},
    {{"path_get_x", F_PathGetX, 2}, kAlways},
    {{"path_get_y", F_PathGetY, 2}, kAlways},
    {{"path_get_speed", F_PathGetSpeed, 2}, kAlways},
    {{"path_set_kind", F_PathSetKind, 2}, kAlways},
    {{"path_set_closed", F_PathSetClosed, 2}, kAlways},
    {{"path_set_precision", F_PathSetPrecision, 2}, kAlways},
    {{"path_add", F_PathAdd, 0}, kAlways},
    {{"path_duplicate", F_PathDuplicate, 1}, kAlways},
    {{"path_assign", F_PathAssign, 2}, kAlways},
    {{"path_append", F_PathAppend, 2}, kAlways},
    {{"path_delete", F_PathDelete, 1}, kAlways},
    {{"path_add_point", F_PathAddPoint, 4}, kAlways},
    {{"path_insert_point", F_PathInsertPoint, 5}, kAlways},
    {{"path_change_point", F_PathChangePoint, 5}, kAlways},
    {{"path_delete_point", F_PathDeletePoint, 2}, kAlways},
    {{"path_clear_points", F_PathClearPoints, 1}, kAlways},
    {{"path_reverse", F_PathReverse, 1}, kAlways},
    {{"path_mirror", F_PathMirror, 1}, kAlways},
    {{"path_flip", F_PathFlip, 1}, kAlways},
    {{"path_rotate", F_PathRotate, 2}, kAlways},
    {{"path_rescale", F_PathReScale, 3}, kAlways},
    {{"path_shift", F_PathShift, 3}, kAlways},
    {{"timeline_exists", F_TimeLineExists, 1}, kAlways},
    {{"timeline_get_name", F_TimeLineGetName, 1}, kAlways},
    {{"timeline_add", F_TimeLineAdd, 0}, kAlways},
    {{"timeline_delete", F_TimeLineDelete, 1}, kAlways},
    {{"timeline_moment_clear", F_TimeLineMomentClear, 2}, kAlways},
    {{"timeline_clear", F_TimeLineClearAll, 1}, kAlways},
    {{"timeline_moment_add", F_TimeLineMomentAdd, 3}, kAlways},
    {{"timeline_moment_add_script", F_TimeLineMomentAddScript, 3}, kAlways},
    {{"timeline_size", F_TimeLineSize, 1}, kAlways},
    {{"timeline_max_moment", F_TimeLineMaxMoment, 1}, kAlways},
    {{"object_exists", F_ObjectExists, 1}, kAlways},
    {{"object_get_name", F_ObjectGetName, 1}, kAlways},
    {{"object_get_sprite", F_ObjectGetSprite, 1}, kAlways},
    {{"object_get_solid", F_ObjectGetSolid, 1}, kAlways},
    {{"object_get_visible", F_ObjectGetVisible, 1}, kAlways},
    {{"object_get_persistent", F_ObjectGetPersistent, 1}, kAlways},
    {{"object_get_mask", F_ObjectGetMask, 1}, kAlways},
    {{"object_get_parent", F_ObjectGetParent, 1}, kAlways},
    {{"object_get_physics", F_ObjectGetPhysics, 1}, kAlways},
    {{"object_is_ancestor", F_ObjectIsAncestor, 2}, kAlways},
    {{"object_set_sprite", F_ObjectSetSprite, 2}, kAlways},
    {{"object_set_solid", F_ObjectSetSolid, 2}, kAlways},
    {{"object_set_visible", F_ObjectSetVisible, 2}, kAlways},
    {{"object_set_persistent", F_ObjectSetPersistent, 2}, kAlways},
    {{"object_set_mask", F_ObjectSetMask, 2}, kAlways},
    {{"object_set_parent", F_ObjectSetParent, 2}, kAlways},
    {{"object_add", F_ObjectAdd, 0}, kAlways},
    {{"object_delete", F_ObjectDelete, 1}, kAlways},
    {{"object_event_clear", F_ObjectEventClear, 3}, kAlways},
    {{"object_event_add", F_ObjectEventAdd, 4}, kAlways},
    {{"room_exists", F_RoomExists, 1}, kAlways},
    {{"room_get_name", F_RoomGetName, 1}, kAlways},
    {{"room_set_width", F_RoomSetWidth, 2}, kAlways},
    {{"room_set_height", F_RoomSetHeight, 2}, kAlways},
    {{"room_set_caption", F_RoomSetCaption, 2}, kAlways},
    {{"room_set_persistent", F_RoomSetPersistent, 2}, kAlways},
    {{"room_set_background_color", F_RoomSetBackgroundColor, 3}, kAlways},
    {{"room_set_background_colour", F_RoomSetBackgroundColor, 3}, kAlways},
    {{"room_set_viewport", F_RoomSetViewport, 7}, kLayerMode},
    {{"room_get_viewport", F_RoomGetViewport, 2}, kLayerMode},
    {{"room_set_view_enabled", F_RoomSetViewEnabled, 2}, kAlways},
    {{"room_get_camera", F_RoomGetCamera, 2}, kLayerMode},
    {{"room_set_camera", F_RoomSetCamera, 3}, kLayerMode},
    {{"room_add", F_RoomAdd, 0}, kAlways},
    {{"room_duplicate", F_RoomDuplicate, 1}, kAlways},
    {{"room_assign", F_RoomAssign, 2}, kAlways},
    {{"room_instance_add", F_RoomInstanceAdd, 4}, kAlways},
    {{"room_instance_clear", F_RoomInstanceClear, 1}, kAlways},
    {{"asset_get_index", F_ResourceGetIndex, 1}, kAlways},
    {{"asset_get_type", F_ResourceGetType, 1}, kAlways},
};

// Registered only when g_isVarnel is set. fx_set_parameter has -1 because it takes three or more
// arguments and checks the count itself; the others repeat the exact count that their handlers
// test with Counted.
const FunctionRow kEffectRows[] = {
    {"fx_create", F_FXCreate, 1},
    {"fx_get_name", F_FXGetName, 1},
    {"fx_get_parameter_names", F_FXGetParameterNames, 1},
    {"fx_get_parameter", F_FXGetParameter, 2},
    {"fx_get_parameters", F_FXGetParameters, 1},
    {"fx_get_single_layer", F_FXGetSingleLayer, 1},
    {"fx_set_parameter", F_FXSetParameter, -1},
    {"fx_set_parameters", F_FXSetParameters, 2},
    {"fx_set_single_layer", F_FXSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFX, 2},
    {"layer_get_fx", F_LayerGetFX, 1},
    {"layer_clear_fx", F_LayerClearFX, 1},
    {"layer_enable_fx", F_LayerEnableFX, 2},
    {"layer_fx_is_enabled", F_LayerFXIsEnabled, 1},
};

// Registered in both modes, unlike the effects. The handlers are defined elsewhere; only their
// rows are kept here.
const FunctionRow kTagRows[] = {
    {"tag_get_asset_ids", F_TagGetAssetIds, 2},
    {"tag_get_assets", F_TagGetAssets, 1},
    {"asset_get_tags", F_AssetGetTags, 1},
    {"asset_add_tags", F_AssetAddTags, 2},
    {"asset_remove_tags", F_AssetRemoveTags, 2},
    {"asset_has_tags", F_AssetHasTags, 2},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2},
    {"asset_clear_tags", F_AssetClearTags, 1},
};

}  // namespace

// Adds the area's built-ins to the registry in a fixed order: the resource rows, then sequences
// and effects where they exist, then the tags. g_isVarnel must have its final value before this
// runs, since it is read here to decide what is added.
void InitResourceFunctions()
{
    // Rows are added in table order and a skipped one leaves no gap. Its name is not registered by
    // this loop at all, rather than being registered and failing when called.
    for (const ResourceRow& r : kResourceRows)
        if (!r.layerModeOnly || g_isVarnel) Function_Add(r.row.name, r.row.routine, r.row.argc, false);
    // Sequences, curves and effects exist only in the second generation of data files.
    if (g_isVarnel) {
        RegisterSequenceFunctions();
        RegisterBuiltins(kEffectRows);
    }
    // Outside the condition on purpose: tags do not depend on the layer mode.
    RegisterBuiltins(kTagRows);
}
