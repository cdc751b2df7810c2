/*
 * Translates script calls into render and sampler states on g_States and reads them back. A setter
 * first puts -1 in its result, then checks its arguments and writes states; most getters first
 * store a fallback and replace it once the count fits. Plain sampler setters write every texture
 * stage while plain getters read stage 0, and the _ext forms work on one checked stage. States are
 * held as uint32_t, so float ones are converted on the way in and out. The two name tables drive
 * both the map built by gpu_get_state and the one applied by gpu_set_state.
 */
#include "Files/Function/Function_GPU.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"

// Each name is the map key that F_GPUGetState writes and ApplyStateEntry compares in full. The
// flag marks states whose uint32_t holds float bits; a wrong flag would make the map show the bit
// pattern as a huge integer instead of, say, a fog distance.
const SaveStateEntry g_SaveRenderStates[SAVE_RENDER_STATE_COUNT] = {
    {"blendenable", eRS_AlphaBlendEnable, false},
    {"ztestenable", eRS_ZEnable, false},
    {"zfunc", eRS_ZFunc, false},
    {"zwriteenable", eRS_ZWriteEnable, false},
    {"fogenable", eRS_FogEnable, false},
    {"fogcolor", eRS_FogColor, false},
    {"fogstart", eRS_FogStart, true},
    {"fogend", eRS_FogEnd, true},
    {"cullmode", eRS_CullMode, false},
    {"srcblend", eRS_SrcBlend, false},
    {"destblend", eRS_DestBlend, false},
    {"srcblendalpha", eRS_SrcBlendAlpha, false},
    {"destblendalpha", eRS_DestBlendAlpha, false},
    {"sepalphaenable", eRS_SeparateAlphaBlendEnable, false},
    {"colorwriteenable", eRS_ColorWriteEnable, false},
    {"alphatestenable", eRS_AlphaTestEnable, false},
    {"alphatestref", eRS_AlphaRef, false},
    {"alphatestfunc", eRS_AlphaFunc, false},
};

// These names are key prefixes: the stage number is appended, as in "addressu3". ApplyStateEntry
// takes the first entry whose name starts the key, so no name here may be the start of another. An
// entry "mip" placed first would swallow "mipbias3" and write to the wrong state.
const SaveStateEntry g_SaveSamplerStates[SAVE_SAMPLER_STATE_COUNT] = {
    {"magfilter", eSamp_MagFilter, false}, {"minfilter", eSamp_MinFilter, false},
    {"mipfilter", eSamp_MipFilter, false}, {"addressu", eSamp_AddressU, false},
    {"addressv", eSamp_AddressV, false},   {"mipmip", eSamp_MinMip, true},
    {"maxmip", eSamp_MaxMip, true},        {"mipbias", eSamp_MipBias, true},
    {"maxaniso", eSamp_MaxAniso, false},   {"mipenable", eSamp_MipEnable, false},
};

namespace {


// The values of a setter: its arguments, or the elements of a single array
// argument (an array's elements are contiguous, as arguments are). Null
// after reporting when neither form fits.
RValue* SetterValues(int argc, RValue* args, int wanted, bool atLeast, const char* countMessage,
                     const char* arrayMessage)
{
    // A matching argument count wins, so separate arguments are used as they are without looking
    // at their kinds.
    if (argc == wanted) return args;
    // A lone argument that is not an array gets the count message: gpu_set_fog(true) is told about
    // its four parameters, not about an array.
    if (argc != 1 || !IsArrayValue(args[0])) {
        ZTError("%s", countMessage);
        return nullptr;
    }
    RefDynamicArrayOfRValue* array = args[0].pRefArray;
    // A null array counts as length 0, so it ends in the array message below rather than being
    // dereferenced.
    const int length = array != nullptr ? Array_GetLength(array) : 0;
    // With atLeast set, extra elements are accepted and ignored, so [5, 6, 1] passes for two
    // wanted values. Otherwise the length must match exactly, and a five-element fog array is
    // rejected.
    if (atLeast ? length < wanted : length != wanted) {
        ZTError("%s", arrayMessage);
        return nullptr;
    }
    // Points into the array itself, so the result is usable only while the array lives and is not
    // resized. Callers index it just like args.
    return Array_GetEntry(array, 0);
}

// Rejects too many arguments as well as too few. The message goes through "%s" so that its text is
// never read as a format string.
bool GPUCountIs(int argc, int wanted, const char* message)
{
    if (argc == wanted) return true;
    ZTError("%s", message);
    return false;
}

uint32_t RS(eRenderState s) { return g_States.GetRenderState(s); }
void SetRS(eRenderState s, uint32_t v) { g_States.SetRenderState(s, v); }

// Serves the plain sampler setters, which have no stage argument. It overwrites whatever an _ext
// setter had chosen for a single stage.
void SetAllStages(eSamplerState s, uint32_t v)
{
    for (int stage = 0; stage < MAX_TEXTURE_STAGES; ++stage) g_States.SetSamplerState(stage, s, v);
}

// The unsigned cast folds both bounds into one comparison: -1 becomes 4294967295 and fails the
// same test as a stage that is too high.
bool StageValid(int stage) { return static_cast<uint32_t>(stage) < static_cast<uint32_t>(MAX_TEXTURE_STAGES); }

// Copies the colour factors into the alpha factors too. CurrentBlendMode compares the two pairs,
// so leaving an old alpha pair in place would make it answer -1 after a plain blend mode was set.
void SetBlendPair(uint32_t src, uint32_t dest)
{
    SetRS(eRS_SrcBlend, src);
    SetRS(eRS_DestBlend, dest);
    SetRS(eRS_SrcBlendAlpha, src);
    SetRS(eRS_DestBlendAlpha, dest);
    // Clears the flag that F_GPUSetBlendModeExtSepAlpha sets; otherwise separate alpha blending
    // would stay on after a return to a plain mode.
    SetRS(eRS_SeparateAlphaBlendEnable, 0);
}

}  // namespace

// --- setters

#define GPU_SETTER_BEGIN(count, message) \
    Result_SetReal(result, -1.0);        \
    if (!GPUCountIs(argc, count, message)) return

// The usual shape of a one-value setter. ZTTooFewArgs leaves before the result is touched;
// GPU_SETTER_BEGIN then stores -1 and turns away surplus arguments. The macro expands to two
// statements, the second ending in a bare return, and it uses the names result and argc, so it
// cannot be the unbraced body of an if.
ZT_BUILTIN(F_GPUSetBlendEnable)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1, "gpu_set_blendenable() - wrong number of parameters (takes a single true\\false parameter)");
    // The integer is stored as given, so 2 stays 2 in the state; the getter reduces any nonzero
    // value to 1.
    SetRS(eRS_AlphaBlendEnable, static_cast<uint32_t>(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_GPUSetZTestEnable)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1, "gpu_set_ztestenable() - wrong number of parameters (takes a single true\\false parameter)");
    SetRS(eRS_ZEnable, static_cast<uint32_t>(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_GPUSetZFunc)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1, "gpu_set_zfunc() - should be passed a single parameter");
    // The comparison code goes straight into the state and the getter returns it unchanged, so
    // scripts and g_States share one numbering.
    SetRS(eRS_ZFunc, static_cast<uint32_t>(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_GPUSetZWriteEnable)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1,
                     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\\false parameter)");
    // Goes through ZTGetBool, unlike the two enables above, so the state only ever receives 0 or 1
    // from here.
    SetRS(eRS_ZWriteEnable, ZTGetBool(args, 0) ? 1 : 0);
}

ZT_BUILTIN(F_GPUSetFog)
{
    Result_SetReal(result, -1.0);
    // Takes either four arguments or one array of exactly four values; from here on both look the
    // same.
    RValue* values = SetterValues(argc, args, 4, false,
                                  "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                                  "gpu_set_fog() - invalid array (must be 4 values)");
    if (values == nullptr) return;
    // All four values are converted before the first state is written. Converting a struct can run
    // script code, which would otherwise see a half-changed fog setup.
    const uint32_t enable = static_cast<uint32_t>(ZTGetInt32(values, 0));
    const uint32_t colour = static_cast<uint32_t>(ZTGetInt32(values, 1));
    const float start = ZTGetFloat(values, 2);
    const float end = ZTGetFloat(values, 3);
    SetRS(eRS_FogEnable, enable);
    // Switching fog off leaves colour and range as they were; the other three values are still
    // read but not stored.
    if (enable == 0) return;
    // Forces the top byte to 0xFF whatever the script passed: colour 255 is stored as 0xFF0000FF.
    // F_GPUGetFog hands back the stored number, here 4278190335, and not the 255.
    SetRS(eRS_FogColor, (colour & 0x00FFFFFFu) | 0xFF000000u);
    SetRS(eRS_FogStart, FloatStateBits(start));
    SetRS(eRS_FogEnd, FloatStateBits(end));
}

ZT_BUILTIN(F_GPUSetCullmode)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1, "gpu_set_cullmode() - should be passed a single parameter");
    SetRS(eRS_CullMode, static_cast<uint32_t>(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_GPUSetBlendMode)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1, "gpu_set_blendmode() - should be passed a single parameter");
    // Maps a mode number to a source and destination factor pair. CurrentBlendMode holds the
    // reverse table, so a pair changed here must be changed there too, or the getter stops
    // recognising the mode.
    switch (ZTGetInt32(args, 0)) {
    case 1: SetBlendPair(5, 2); break;
    case 2: SetBlendPair(5, 4); break;
    case 3: SetBlendPair(1, 4); break;
    // Mode 0 and every unknown number end up here, so setting mode 9 reads back as 0.
    default: SetBlendPair(5, 6); break;
    }
}

ZT_BUILTIN(F_GPUSetBlendModeExt)
{
    Result_SetReal(result, -1.0);
    // The only caller that allows a longer array; elements after the second are ignored.
    RValue* values = SetterValues(argc, args, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                                  "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    if (values == nullptr) return;
    // The single pair also becomes the alpha pair. If it happens to match a named mode,
    // gpu_get_blendmode reports that mode: factors 5 and 2 read back as 1.
    SetBlendPair(static_cast<uint32_t>(ZTGetInt32(values, 0)), static_cast<uint32_t>(ZTGetInt32(values, 1)));
}

ZT_BUILTIN(F_GPUSetBlendModeExtSepAlpha)
{
    Result_SetReal(result, -1.0);
    RValue* values = SetterValues(argc, args, 4, false,
                                  "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                                  "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    if (values == nullptr) return;
    // Collected first so that no state changes until all four conversions are done.
    const uint32_t v[4] = {static_cast<uint32_t>(ZTGetInt32(values, 0)), static_cast<uint32_t>(ZTGetInt32(values, 1)),
                           static_cast<uint32_t>(ZTGetInt32(values, 2)), static_cast<uint32_t>(ZTGetInt32(values, 3))};
    SetRS(eRS_SrcBlend, v[0]);
    SetRS(eRS_DestBlend, v[1]);
    SetRS(eRS_SrcBlendAlpha, v[2]);
    SetRS(eRS_DestBlendAlpha, v[3]);
    // Turns separate alpha blending on even when both pairs are equal. CurrentBlendMode looks only
    // at the factors, so 5, 6, 5, 6 still reads back as mode 0.
    SetRS(eRS_SeparateAlphaBlendEnable, 1);
}

ZT_BUILTIN(F_GPUSetColourWriteEnable)
{
    Result_SetReal(result, -1.0);
    RValue* values = SetterValues(argc, args, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                                  "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    if (values == nullptr) return;
    uint32_t mask = 0;
    // Value i controls bit i, and any nonzero value sets it. The values 1, 0, 1, 1 give 1 + 4 + 8
    // = 13.
    for (int i = 0; i < 4; ++i)
        if (ZTGetInt32(values, i) != 0) mask |= 1u << i;
    SetRS(eRS_ColorWriteEnable, mask);
}

ZT_BUILTIN(F_GPUSetAlphaTestEnable)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(
        1, "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\\false parameter)");
    SetRS(eRS_AlphaTestEnable, ZTGetBool(args, 0) ? 1 : 0);
}

ZT_BUILTIN(F_GPUSetAlphaTestRef)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(
        1, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)");
    SetRS(eRS_AlphaRef, static_cast<uint32_t>(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_GPUSetTexFilter)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1, "gpu_set_texfilter() - should be passed a single parameter");
    const uint32_t v = ZTGetBool(args, 0) ? 1 : 0;
    // Both filters move together here, which is why the getter can answer from the magnification
    // filter alone. The mip filter has its own setter and is not touched.
    SetAllStages(eSamp_MagFilter, v);
    SetAllStages(eSamp_MinFilter, v);
}

ZT_BUILTIN(F_GPUSetTexFilterExt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    GPU_SETTER_BEGIN(2, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)");
    const int stage = ZTGetInt32(args, 0);
    // A bad stage is ignored without an error; the script sees only the -1 that every setter call
    // leaves, so the result does not tell success from failure.
    if (!StageValid(stage)) return;
    const uint32_t v = ZTGetBool(args, 1) ? 1 : 0;
    g_States.SetSamplerState(stage, eSamp_MagFilter, v);
    g_States.SetSamplerState(stage, eSamp_MinFilter, v);
}

ZT_BUILTIN(F_GPUSetTexRepeat)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1, "gpu_set_texrepeat() - should be passed a single parameter");
    // The sense is inverted: repeat on stores address mode 0 and repeat off stores 1. The getters
    // test for 0, so both ends must change together.
    const uint32_t v = ZTGetBool(args, 0) ? 0 : 1;
    SetAllStages(eSamp_AddressU, v);
    SetAllStages(eSamp_AddressV, v);
}

ZT_BUILTIN(F_GPUSetTexRepeatExt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    GPU_SETTER_BEGIN(2, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)");
    const int stage = ZTGetInt32(args, 0);
    if (!StageValid(stage)) return;
    // Same inversion as in F_GPUSetTexRepeat, applied to both axes of one stage.
    const uint32_t v = ZTGetBool(args, 1) ? 0 : 1;
    g_States.SetSamplerState(stage, eSamp_AddressU, v);
    g_States.SetSamplerState(stage, eSamp_AddressV, v);
}

namespace {

// One sampler state on every stage from a single argument.
void SetSamplerAll(RValue& result, int argc, RValue* args, eSamplerState s, bool isFloat, const char* message)
{
    Result_SetReal(result, -1.0);
    if (!GPUCountIs(argc, 1, message)) return;
    // The value is converted once, then written to every stage. isFloat has to agree with the flag
    // of the same state in g_SaveSamplerStates, or the direct setters and the state map would
    // store different encodings.
    SetAllStages(s, isFloat ? FloatStateBits(ZTGetFloat(args, 0)) : static_cast<uint32_t>(ZTGetInt32(args, 0)));
}

// One sampler state on the stage of the first argument.
void SetSamplerStage(RValue& result, int argc, RValue* args, eSamplerState s, bool isFloat, const char* message)
{
    Result_SetReal(result, -1.0);
    if (!GPUCountIs(argc, 2, message)) return;
    // Argument 0 is the stage and argument 1 the value. The value is converted only after the
    // stage has passed, so a bad stage leaves argument 1 unread.
    const int stage = ZTGetInt32(args, 0);
    if (!StageValid(stage)) return;
    g_States.SetSamplerState(stage, s,
                             isFloat ? FloatStateBits(ZTGetFloat(args, 1)) : static_cast<uint32_t>(ZTGetInt32(args, 1)));
}

// Accepts 1 to 16 inclusive. Other values only print to the console and raise no script error; the
// caller then leaves the state alone, so 0 or 17 keeps the earlier setting.
bool AnisoValid(int value)
{
    if (value >= 1 && value <= 16) return true;
    dbg_csol->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    return false;
}

}  // namespace

ZT_BUILTIN(F_GPUSetTexMipFilter)
{
    SetSamplerAll(result, argc, args, eSamp_MipFilter, false, "gpu_set_texmipfilter() - should be passed a single parameter");
}
ZT_BUILTIN(F_GPUSetTexMipFilterExt)
{
    SetSamplerStage(result, argc, args, eSamp_MipFilter, false,
                    "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)");
}
ZT_BUILTIN(F_GPUSetTexMipBias)
{
    // The bias is a float state, so a fraction such as -0.5 is kept rather than cut to an integer.
    SetSamplerAll(result, argc, args, eSamp_MipBias, true, "gpu_set_texmipbias() - should be passed a single parameter");
}
ZT_BUILTIN(F_GPUSetTexMipBiasExt)
{
    SetSamplerStage(result, argc, args, eSamp_MipBias, true,
                    "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)");
}
ZT_BUILTIN(F_GPUSetTexMinMip)
{
    // The smallest and largest mip levels are float states too, matching their flags in
    // g_SaveSamplerStates.
    SetSamplerAll(result, argc, args, eSamp_MinMip, true, "gpu_set_texminmip() - should be passed a single parameter");
}
ZT_BUILTIN(F_GPUSetTexMinMipExt)
{
    SetSamplerStage(result, argc, args, eSamp_MinMip, true,
                    "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)");
}
ZT_BUILTIN(F_GPUSetTexMaxMip)
{
    SetSamplerAll(result, argc, args, eSamp_MaxMip, true, "gpu_set_texmaxmip() - should be passed a single parameter");
}
ZT_BUILTIN(F_GPUSetTexMaxMipExt)
{
    SetSamplerStage(result, argc, args, eSamp_MaxMip, true,
                    "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)");
}

ZT_BUILTIN(F_GPUSetTexMaxAniso)
{
    if (ZTTooFewArgs(argc, 1)) return;
    GPU_SETTER_BEGIN(1, "gpu_set_texmaxaniso() - should be passed a single parameter");
    const int value = ZTGetInt32(args, 0);
    // The range is checked once before the loop over the stages, so either all stages receive the
    // value or none does.
    if (AnisoValid(value)) SetAllStages(eSamp_MaxAniso, static_cast<uint32_t>(value));
}

ZT_BUILTIN(F_GPUSetTexMaxAnisoExt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    GPU_SETTER_BEGIN(2, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)");
    // The value is checked before the stage, so a call with both wrong still prints the range
    // message.
    const int value = ZTGetInt32(args, 1);
    if (!AnisoValid(value)) return;
    const int stage = ZTGetInt32(args, 0);
    if (StageValid(stage)) g_States.SetSamplerState(stage, eSamp_MaxAniso, static_cast<uint32_t>(value));
}

ZT_BUILTIN(F_GPUSetTexMipEnable)
{
    // The integer is stored unchanged and read back unchanged by the getter; it is not reduced to
    // 0 or 1 on either side.
    SetSamplerAll(result, argc, args, eSamp_MipEnable, false,
                  "gpu_set_texmipenable() - should be passed a single parameter");
}
ZT_BUILTIN(F_GPUSetTexMipEnableExt)
{
    SetSamplerStage(result, argc, args, eSamp_MipEnable, false,
                    "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)");
}

// --- getters

namespace {

// Stores the fallback before the count check, so a rejected call still leaves a defined number.
// The fallback is 0 or -1 depending on the getter, and a caller must write the real value only
// when this returns true.
bool GetterCount(RValue& result, int argc, int wanted, double start, const char* message)
{
    Result_SetReal(result, start);
    return GPUCountIs(argc, wanted, message);
}

// The stage of an _ext getter; false (result kept at its start) when the
// count is wrong or the stage lies outside 0-7.
bool GetterStage(RValue& result, int argc, RValue* args, double start, const char* message, int& stage)
{
    if (!GetterCount(result, argc, 1, start, message)) return false;
    // Written only once the count has passed. A caller's stage variable starts uninitialised and
    // may be read only after this function returns true.
    stage = ZTGetInt32(args, 0);
    return StageValid(stage);
}

uint32_t Sampler(int stage, eSamplerState s) { return g_States.GetSamplerState(stage, s); }

}  // namespace

ZT_BUILTIN(F_GPUGetBlendEnable)
{
    // Fallback 0 means that a rejected call looks the same as a state that is off.
    if (GetterCount(result, argc, 0, 0, "gpu_get_blendenable() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_AlphaBlendEnable) != 0 ? 1 : 0);
}
ZT_BUILTIN(F_GPUGetZTestEnable)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_ztestenable() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_ZEnable) != 0 ? 1 : 0);
}
ZT_BUILTIN(F_GPUGetZFunc)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_zfunc() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_ZFunc));
}
ZT_BUILTIN(F_GPUGetZWriteEnable)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_zwriteenable() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_ZWriteEnable) != 0 ? 1 : 0);
}

ZT_BUILTIN(F_GPUGetFog)
{
    // Colour comes back with the 0xFF top byte added by the setter, and the range is turned from
    // stored bits back into floats. All four are returned as one array in the order gpu_set_fog
    // takes them, so the array can be passed straight back.
    const double values[4] = {RS(eRS_FogEnable) != 0 ? 1.0 : 0.0, static_cast<double>(RS(eRS_FogColor)),
                              StateBitsFloat(RS(eRS_FogStart)), StateBitsFloat(RS(eRS_FogEnd))};
    Result_SetRealArray(result, values, 4);
}

ZT_BUILTIN(F_GPUGetCullmode)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_cullmode() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_CullMode));
}

// The blend mode whose factor pair the states hold; -1 when none does or the
// alpha pair differs from the colour pair.
int CurrentBlendMode()
{
    const uint32_t src = RS(eRS_SrcBlend), dest = RS(eRS_DestBlend);
    // Four named modes exist only as equal colour and alpha pairs, so any difference rules them
    // out before the factors are looked up.
    if (src != RS(eRS_SrcBlendAlpha) || dest != RS(eRS_DestBlendAlpha)) return -1;
    if (src == 1 && dest == 4) return 3;
    // Mode 3 was the only one with another source factor. All that remain share source 5 and
    // differ in the destination, so 5 and 6 give 0, while 5 and 1 give -1.
    if (src != 5) return -1;
    switch (dest) {
    case 2: return 1;
    case 4: return 2;
    case 6: return 0;
    default: return -1;
    }
}

ZT_BUILTIN(F_GPUGetBlendMode)
{
    // The fallback equals the answer for an unnamed factor pair, so -1 can mean either a wrong
    // count or a custom blend.
    if (GetterCount(result, argc, 0, -1, "gpu_get_blendmode() - shouldn't take any arguments"))
        Result_SetReal(result, CurrentBlendMode());
}

ZT_BUILTIN(F_GPUGetBlendModeExt)
{
    if (!GetterCount(result, argc, 0, -1, "gpu_get_blendmode_ext() - shouldn't take any arguments")) return;
    // Reports the colour pair only. A differing alpha pair does not show here; the sepalpha getter
    // returns both.
    const double values[2] = {static_cast<double>(RS(eRS_SrcBlend)), static_cast<double>(RS(eRS_DestBlend))};
    Result_SetRealArray(result, values, 2);
}

ZT_BUILTIN(F_GPUGetBlendModeExtSepAlpha)
{
    if (!GetterCount(result, argc, 0, -1, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments")) return;
    const double values[4] = {static_cast<double>(RS(eRS_SrcBlend)), static_cast<double>(RS(eRS_DestBlend)),
                              static_cast<double>(RS(eRS_SrcBlendAlpha)), static_cast<double>(RS(eRS_DestBlendAlpha))};
    Result_SetRealArray(result, values, 4);
}

ZT_BUILTIN(F_GPUGetBlendModeSrc)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_blendmode_src() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_SrcBlend));
}
ZT_BUILTIN(F_GPUGetBlendModeDest)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_blendmode_dest() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_DestBlend));
}
ZT_BUILTIN(F_GPUGetBlendModeSrcAlpha)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_SrcBlendAlpha));
}
ZT_BUILTIN(F_GPUGetBlendModeDestAlpha)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_DestBlendAlpha));
}

ZT_BUILTIN(F_GPUGetColourWriteEnable)
{
    if (!GetterCount(result, argc, 0, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    const uint32_t mask = RS(eRS_ColorWriteEnable);
    double values[4];
    // Undoes the packing of the setter: mask 13 becomes 1, 0, 1, 1. Higher bits of the state are
    // ignored.
    for (int i = 0; i < 4; ++i) values[i] = (mask >> i) & 1u;
    Result_SetRealArray(result, values, 4);
}

ZT_BUILTIN(F_GPUGetAlphaTestEnable)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_alphatestenable() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_AlphaTestEnable) != 0 ? 1 : 0);
}
ZT_BUILTIN(F_GPUGetAlphaTestRef)
{
    if (GetterCount(result, argc, 0, 0, "gpu_get_alphatestref() - shouldn't take any arguments"))
        Result_SetReal(result, RS(eRS_AlphaRef));
}

ZT_BUILTIN(F_GPUGetTexFilter)
{
    // Speaks for stage 0 and the magnification filter only. If an _ext call changed another stage,
    // this does not show it.
    if (GetterCount(result, argc, 0, 0, "gpu_get_texfilter() - shouldn't take any arguments"))
        Result_SetReal(result, Sampler(0, eSamp_MagFilter) == 1 ? 1 : 0);
}
ZT_BUILTIN(F_GPUGetTexFilterExt)
{
    int stage;
    if (GetterStage(result, argc, args, 0, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index",
                    stage))
        Result_SetReal(result, Sampler(stage, eSamp_MagFilter) == 1 ? 1 : 0);
}
ZT_BUILTIN(F_GPUGetTexRepeat)
{
    // Address mode 0 means repeat, the inverse used by the setter. Only the U axis is read, since
    // the setters write both axes alike; a state map can set them apart, and then V goes unseen.
    if (GetterCount(result, argc, 0, 0, "gpu_get_texrepeat() - shouldn't take any arguments"))
        Result_SetReal(result, Sampler(0, eSamp_AddressU) == 0 ? 1 : 0);
}
ZT_BUILTIN(F_GPUGetTexRepeatExt)
{
    int stage;
    if (GetterStage(result, argc, args, 0, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index",
                    stage))
        Result_SetReal(result, Sampler(stage, eSamp_AddressU) == 0 ? 1 : 0);
}

namespace {

double SamplerValue(int stage, eSamplerState s, bool isFloat)
{
    // isFloat must match the way the setter stored the state. Reading float bits as an integer
    // would give a large meaningless number instead of the bias or mip level.
    const uint32_t v = Sampler(stage, s);
    return isFloat ? static_cast<double>(StateBitsFloat(v)) : static_cast<double>(v);
}

void GetSampler0(RValue& result, int argc, eSamplerState s, bool isFloat, const char* message)
{
    // Stands in for all stages by reading stage 0, the counterpart of SetSamplerAll. The -1
    // fallback can be confused with a real value for float states, as a mip bias may itself be -1.
    if (GetterCount(result, argc, 0, -1, message)) Result_SetReal(result, SamplerValue(0, s, isFloat));
}

void GetSamplerStage(RValue& result, int argc, RValue* args, eSamplerState s, bool isFloat, const char* message)
{
    int stage;
    // A wrong count raises an error, while a stage out of range just returns -1.
    if (GetterStage(result, argc, args, -1, message, stage)) Result_SetReal(result, SamplerValue(stage, s, isFloat));
}

}  // namespace

ZT_BUILTIN(F_GPUGetTexMipFilter)
{
    GetSampler0(result, argc, eSamp_MipFilter, false, "gpu_get_texmipfilter() - shouldn't take any arguments");
}
ZT_BUILTIN(F_GPUGetTexMipFilterExt)
{
    GetSamplerStage(result, argc, args, eSamp_MipFilter, false,
                    "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index");
}
ZT_BUILTIN(F_GPUGetTexMipBias)
{
    GetSampler0(result, argc, eSamp_MipBias, true, "gpu_get_texmipbias() - shouldn't take any parameters");
}
ZT_BUILTIN(F_GPUGetTexMipBiasExt)
{
    GetSamplerStage(result, argc, args, eSamp_MipBias, true,
                    "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index");
}
ZT_BUILTIN(F_GPUGetTexMinMip)
{
    GetSampler0(result, argc, eSamp_MinMip, true, "gpu_get_texminmip() - shouldn't take any parameters");
}
ZT_BUILTIN(F_GPUGetTexMinMipExt)
{
    GetSamplerStage(result, argc, args, eSamp_MinMip, true,
                    "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index");
}
ZT_BUILTIN(F_GPUGetTexMaxMip)
{
    GetSampler0(result, argc, eSamp_MaxMip, true, "gpu_get_texmaxmip() - shouldn't take any parameters");
}
ZT_BUILTIN(F_GPUGetTexMaxMipExt)
{
    GetSamplerStage(result, argc, args, eSamp_MaxMip, true, "gpu_get_texmaxmip_ext() - should take stage index");
}
ZT_BUILTIN(F_GPUGetTexMaxAniso)
{
    GetSampler0(result, argc, eSamp_MaxAniso, false, "gpu_get_texmaxaniso() - shouldn't take any parameters");
}
ZT_BUILTIN(F_GPUGetTexMaxAnisoExt)
{
    GetSamplerStage(result, argc, args, eSamp_MaxAniso, false, "gpu_get_texmaxaniso_ext() - should take stage index");
}
ZT_BUILTIN(F_GPUGetTexMipEnable)
{
    GetSampler0(result, argc, eSamp_MipEnable, false, "gpu_get_texmipenable() - shouldn't take any parameters");
}
ZT_BUILTIN(F_GPUGetTexMipEnableExt)
{
    GetSamplerStage(result, argc, args, eSamp_MipEnable, false, "gpu_get_texmipenable_ext() - should take stage index");
}

// --- the state stack and the state record

ZT_BUILTIN(F_GPUPushState) { g_States.SaveStates(); }
// Undoes the latest gpu_push_state, so scripts need to pair the two calls. Neither touches the
// result or checks its arguments.
ZT_BUILTIN(F_GPUPopState) { g_States.RestoreStates(); }

ZT_BUILTIN(F_GPUGetState)
{
    // Held from creating the map until the function ends, so the id and the map pointer stay
    // matched while the entries are added.
    DS_AutoMutex lock;
    const int id = CreateDsMap(0);
    CDS_Map* map = GetDsMap(id);
    if (map == nullptr) return;
    for (const SaveStateEntry& entry : g_SaveRenderStates) {
        const uint32_t v = RS(static_cast<eRenderState>(entry.state));
        // Stores the state's own encoding, not the form the single getters return: a blend enable
        // set to 2 appears as 2 here, where gpu_get_blendenable gives 1.
        map->Add(entry.name, entry.isFloat ? StateBitsFloat(v) : static_cast<double>(v), nullptr);
    }
    char key[255];
    for (const SaveStateEntry& entry : g_SaveSamplerStates) {
        for (int stage = 0; stage < MAX_TEXTURE_STAGES; ++stage) {
            // The stage number is appended without a separator, so "magfilter" gives "magfilter0",
            // "magfilter1" and so on. ApplyStateEntry relies on this exact form when it splits the
            // key again.
            std::snprintf(key, sizeof(key), "%s%d", entry.name, stage);
            // Every stage gets an entry of its own, so differences made by the _ext setters are
            // kept, which the plain getters could not show. For repeat, "addressu0" holds 0 when
            // repeating is on.
            map->Add(key, SamplerValue(stage, static_cast<eSamplerState>(entry.state), entry.isFloat), nullptr);
        }
    }
    // The script receives the id and with it the map; nothing here destroys it, so each call
    // leaves one more map until the script does.
    Result_SetReal(result, id);
}

namespace {

uint32_t StateValueOf(const RValue& value, bool isFloat)
{
    // The ZTGet helpers take a non-const argument array. The local stands in as a one-element
    // array read at index 0, and the map's own value is not handed to them.
    RValue copy = value;
    return isFloat ? FloatStateBits(ZTGetFloat(&copy, 0)) : static_cast<uint32_t>(ZTGetInt32(&copy, 0));
}

// Writes one map entry to the state its key names. Render names are tried first and must match in
// full; sampler names match as prefixes followed by a stage number. A key that fits neither is
// skipped silently, so a map may carry other data or only a few states.
void ApplyStateEntry(const char* key, const RValue& value)
{
    for (const SaveStateEntry& entry : g_SaveRenderStates) {
        if (std::strcmp(key, entry.name) != 0) continue;
        // The value goes in raw, without the extra handling of the single setters. That fits maps
        // from F_GPUGetState, which hold raw states: an entry "addressu0" with 0 means repeat on.
        SetRS(static_cast<eRenderState>(entry.state), StateValueOf(value, entry.isFloat));
        return;
    }
    for (const SaveStateEntry& entry : g_SaveSamplerStates) {
        const size_t length = std::strlen(entry.name);
        if (std::strncmp(key, entry.name, length) != 0) continue;
        // Reads the digits after the name: "mipbias3" has a seven-character name, which leaves
        // "3". With no digits atoi returns 0, so a bare "mipbias" addresses stage 0 only, not
        // every stage.
        const int stage = std::atoi(key + length);
        // An entry for a stage out of range is dropped and the rest of the map still applies.
        if (StageValid(stage))
            g_States.SetSamplerState(stage, static_cast<eSamplerState>(entry.state), StateValueOf(value, entry.isFloat));
        // The first matching name settles the key even when its stage was rejected, so no later
        // entry is tried.
        return;
    }
}

}  // namespace

ZT_BUILTIN(F_GPUSetState)
{
    // The result stays -1 on success too; only the raised errors tell a failed call apart.
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    // Taken before the lookup and kept until the function returns, so that the map found by its id
    // stays locked through the whole walk.
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(ZTGetInt32(args, 0));
    if (map == nullptr) {
        ZTError("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // A struct value's valueOf runs script code, which may change the map.
    map->ForEachGuarded([](RValue* key, RValue* value) {
        // Flag bits are masked off before the kind is compared. Numeric and other keys are
        // skipped, as every state name is a string.
        if ((key->kind & MASK_KIND_RVALUE) != VALUE_STRING) return;
        // A string value may have no string object, which yields a null name and skips the entry.
        const char* name = key->pRefString != nullptr ? key->pRefString->get() : nullptr;
        if (name != nullptr) ApplyStateEntry(name, *value);
    });
}

namespace {

// Script name, routine and argument count. The rows with -1 are those whose routines take either
// separate values or one array, so their count is checked in SetterValues instead. Several
// routines appear twice, under spellings such as texfilter and tex_filter or color and colour; a
// change to such a routine affects both names.
const FunctionRow kGPURows[] = {
    {"gpu_set_blendenable", F_GPUSetBlendEnable, 1},
    {"gpu_set_ztestenable", F_GPUSetZTestEnable, 1},
    {"gpu_set_zfunc", F_GPUSetZFunc, 1},
    {"gpu_set_zwriteenable", F_GPUSetZWriteEnable, 1},
    {"gpu_set_fog", F_GPUSetFog, -1},
    {"gpu_set_cullmode", F_GPUSetCullmode, 1},
    {"gpu_set_blendmode", F_GPUSetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_GPUSetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_GPUSetBlendModeExtSepAlpha, -1},
    {"gpu_set_colorwriteenable", F_GPUSetColourWriteEnable, -1},
    {"gpu_set_colourwriteenable", F_GPUSetColourWriteEnable, -1},
    {"gpu_set_alphatestenable", F_GPUSetAlphaTestEnable, 1},
    {"gpu_set_alphatestref", F_GPUSetAlphaTestRef, 1},
    {"gpu_set_texfilter", F_GPUSetTexFilter, 1},
    {"gpu_set_tex_filter", F_GPUSetTexFilter, 1},
    {"gpu_set_texfilter_ext", F_GPUSetTexFilterExt, 2},
    {"gpu_set_tex_filter_ext", F_GPUSetTexFilterExt, 2},
    {"gpu_set_texrepeat", F_GPUSetTexRepeat, 1},
    {"gpu_set_tex_repeat", F_GPUSetTexRepeat, 1},
    {"gpu_set_texrepeat_ext", F_GPUSetTexRepeatExt, 2},
    {"gpu_set_tex_repeat_ext", F_GPUSetTexRepeatExt, 2},
    {"gpu_set_tex_mip_filter", F_GPUSetTexMipFilter, 1},
    {"gpu_set_tex_mip_filter_ext", F_GPUSetTexMipFilterExt, 2},
    {"gpu_set_tex_mip_bias", F_GPUSetTexMipBias, 1},
    {"gpu_set_tex_mip_bias_ext", F_GPUSetTexMipBiasExt, 2},
    {"gpu_set_tex_min_mip", F_GPUSetTexMinMip, 1},
    {"gpu_set_tex_min_mip_ext", F_GPUSetTexMinMipExt, 2},
    {"gpu_set_tex_max_mip", F_GPUSetTexMaxMip, 1},
    {"gpu_set_tex_max_mip_ext", F_GPUSetTexMaxMipExt, 2},
    {"gpu_set_tex_max_aniso", F_GPUSetTexMaxAniso, 1},
    {"gpu_set_tex_max_aniso_ext", F_GPUSetTexMaxAnisoExt, 2},
    {"gpu_set_tex_mip_enable", F_GPUSetTexMipEnable, 1},
    {"gpu_set_tex_mip_enable_ext", F_GPUSetTexMipEnableExt, 2},
    {"gpu_get_blendenable", F_GPUGetBlendEnable, 0},
    {"gpu_get_ztestenable", F_GPUGetZTestEnable, 0},
    {"gpu_get_zfunc", F_GPUGetZFunc, 0},
    {"gpu_get_zwriteenable", F_GPUGetZWriteEnable, 0},
    {"gpu_get_fog", F_GPUGetFog, 0},
    {"gpu_get_cullmode", F_GPUGetCullmode, 0},
    {"gpu_get_blendmode", F_GPUGetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GPUGetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GPUGetBlendModeExtSepAlpha, 0},
    {"gpu_get_blendmode_src", F_GPUGetBlendModeSrc, 0},
    {"gpu_get_blendmode_dest", F_GPUGetBlendModeDest, 0},
    {"gpu_get_blendmode_srcalpha", F_GPUGetBlendModeSrcAlpha, 0},
    {"gpu_get_blendmode_destalpha", F_GPUGetBlendModeDestAlpha, 0},
    {"gpu_get_colorwriteenable", F_GPUGetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GPUGetColourWriteEnable, 0},
    {"gpu_get_alphatestenable", F_GPUGetAlphaTestEnable, 0},
    {"gpu_get_alphatestref", F_GPUGetAlphaTestRef, 0},
    {"gpu_get_texfilter", F_GPUGetTexFilter, 0},
    {"gpu_get_tex_filter", F_GPUGetTexFilter, 0},
    {"gpu_get_texfilter_ext", F_GPUGetTexFilterExt, 1},
    {"gpu_get_tex_filter_ext", F_GPUGetTexFilterExt, 1},
    {"gpu_get_texrepeat", F_GPUGetTexRepeat, 0},
    {"gpu_get_tex_repeat", F_GPUGetTexRepeat, 0},
    {"gpu_get_texrepeat_ext", F_GPUGetTexRepeatExt, 1},
    {"gpu_get_tex_repeat_ext", F_GPUGetTexRepeatExt, 1},
    {"gpu_get_tex_mip_filter", F_GPUGetTexMipFilter, 0},
    {"gpu_get_tex_mip_filter_ext", F_GPUGetTexMipFilterExt, 1},
    {"gpu_get_tex_mip_bias", F_GPUGetTexMipBias, 0},
    {"gpu_get_tex_mip_bias_ext", F_GPUGetTexMipBiasExt, 1},
    {"gpu_get_tex_min_mip", F_GPUGetTexMinMip, 0},
    {"gpu_get_tex_min_mip_ext", F_GPUGetTexMinMipExt, 1},
    {"gpu_get_tex_max_mip", F_GPUGetTexMaxMip, 0},
    {"gpu_get_tex_max_mip_ext", F_GPUGetTexMaxMipExt, 1},
    {"gpu_get_tex_max_aniso", F_GPUGetTexMaxAniso, 1},
    {"gpu_get_tex_max_aniso_ext", F_GPUGetTexMaxAnisoExt, 2},
    {"gpu_get_tex_mip_enable", F_GPUGetTexMipEnable, 0},
    {"gpu_get_tex_mip_enable_ext", F_GPUGetTexMipEnableExt, 1},
    {"gpu_push_state", F_GPUPushState, 0},
    {"gpu_pop_state", F_GPUPopState, 0},
    {"gpu_get_state", F_GPUGetState, 0},
    {"gpu_set_state", F_GPUSetState, 1},
};
// Adding or removing a row must change this number as well, so a row lost by accident stops the
// build instead of leaving a script function unregistered.
static_assert(sizeof(kGPURows) / sizeof(kGPURows[0]) == 74);

}  // namespace

// Makes the whole table known to scripts. The table is private to this source, so this call is the
// only way in for its rows.
void RegisterGPUStateFunctions() { RegisterBuiltins(kGPURows); }
