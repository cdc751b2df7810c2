// The resource area's built-ins: effect objects and the effects of layers.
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

inline uint32_t KindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// The effect instance an argument holds, or null.
EffectInstance* EffectArg(RValue* args, int i)
{
    return EffectsManager::IsRValueAnEffect(&args[i]) ? static_cast<EffectInstance*>(args[i].pObj) : nullptr;
}

void SetObjectResult(RValue& result, ZTObjectBase* object)
{
    FREE_RValue(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The layer of the layer built-ins' target room, by name for a string, else by id.
CLayer* TargetLayer(RValue* args, int i, CRoom** roomOut)
{
    CRoom* room = CLayerManager::GetTargetRoomObj();
    *roomOut = room;
    if (room == nullptr) return nullptr;
    if (KindOf(args[i]) == VALUE_STRING) return CLayerManager::GetLayerFromName(room, ZTGetString(args, i));
    return CLayerManager::GetLayerFromID(room, ZTGetInt32(args, i));
}

// False, with the built-in's wrong-count error raised, when argc is not count.
bool Counted(int argc, int count, const char* name)
{
    if (argc == count) return true;
    ZTError("%s() - wrong number of arguments", name);
    return false;
}

}  // namespace

ZT_BUILTIN(F_FXCreate)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "fx_create")) return;
    EffectInstance* effect = g_EffectsManager.CreateNewEffectInstance(ZTGetString(args, 0), false);
    if (effect != nullptr) SetObjectResult(result, effect);
}

ZT_BUILTIN(F_FXGetName)
{
    if (!Counted(argc, 1, "fx_get_name")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_get_name() - parameter should be an FX object");
        return;
    }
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
    if (value == nullptr) return;
    FREE_RValue(&result);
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
    Result_SetReal(result, 0.0);
    if (!Counted(argc, 1, "fx_get_single_layer")) return;
    EffectInstance* effect = EffectArg(args, 0);
    if (effect == nullptr) {
        ZTError("fx_get_single_layer() - parameter should be an FX object");
        return;
    }
    const RValue* flag = effect->GetVar("hvAffectsSingleLayerOnly");
    const bool single = flag != nullptr && KindInSet(KindOf(*flag), KIND_MASK_NUMERIC) && BOOL_RValue(flag);
    Result_SetReal(result, single ? 1.0 : 0.0);
}

ZT_BUILTIN(F_FXSetParameter)
{
    Result_SetReal(result, -1.0);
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
    if (argc == 3) {
        effect->SetParamVar(name, &args[2]);
        return;
    }
    RValue values;
    SetUndefined(&values);
    RefDynamicArrayOfRValue* array = Result_NewArray(values);
    if (Array_Grow(array, argc - 2))
        for (int i = 2; i < argc; ++i) COPY_RValue(Array_GetEntry(array, i - 2), &args[i]);
    effect->SetParamVar(name, &values);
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
    if (KindOf(args[1]) != VALUE_OBJECT || args[1].pObj == nullptr) {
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
    effect->SetParam("hvAffectsSingleLayerOnly", eEffectParam_Bool, 1, &flag);
}

ZT_BUILTIN(F_LayerSetFX)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 2, "layer_set_fx")) return;
    if (EffectArg(args, 1) == nullptr) {
        ZTError("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    if (layer == nullptr) return;
    layer->SetEffect(&args[1]);
    room->AddEffectLayerID(layer->m_id);
}

ZT_BUILTIN(F_LayerGetFX)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "layer_get_fx")) return;
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    if (layer == nullptr || !EffectsManager::IsRValueAnEffect(&layer->m_effect)) return;
    SetObjectResult(result, layer->m_effect.pObj);
}

ZT_BUILTIN(F_LayerClearFX)
{
    Result_SetReal(result, -1.0);
    if (!Counted(argc, 1, "layer_clear_fx")) return;
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    if (layer == nullptr) return;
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
    Result_SetReal(result, 1.0);
    if (!Counted(argc, 1, "layer_fx_is_enabled")) return;
    CRoom* room = nullptr;
    CLayer* layer = TargetLayer(args, 0, &room);
    if (layer != nullptr) Result_SetReal(result, layer->m_effectToBeEnabled ? 1.0 : 0.0);
}

void InitResourceFunctions()
{
    static const FunctionRow kEffectRows[] = {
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
    // Sequences, curves and effects exist only in the second generation of data files.
    if (g_isVarnel) {
        RegisterSequenceFunctions();
        RegisterBuiltins(kEffectRows);
    }
}
