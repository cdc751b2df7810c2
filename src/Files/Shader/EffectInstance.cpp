// Effect instances (the object a layer or a script holds) and filter hosts
// (a filter's shader pass over the render target or over one layer).
#include "Files/Shader/EffectInstance.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Result.h"
#include "Files/Function/Function_Support.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Time/Timing.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"

// Connects effect parameters to script values and runs the shader pass of a filter. An
// EffectInstance wraps a separate script object and reads or writes the declared parameters as
// members of it. A FilterHost is itself such an object: its methods are script members, and its
// parameter values are read from its own members at draw time. LayerBegin may redirect a layer
// into a temporary surface, and LayerEnd then runs the shader and puts the graphics state back.
// The two are linked by m_tempSurface, where 0 or more means that a redirected layer is open.
ZTObjectBase* FilterHost::ms_pPrototype = nullptr;

namespace {

// Strips the flag bits from the kind, so comparisons with the VALUE_ constants hold for flagged
// values as well.
inline uint32_t EffectInstanceKindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

constexpr int kDrawEvent = 8;

// The script value of value i of a typed block.
void TypedToValue(RValue& out, int type, const void* data, int i)
{
    // The type decides how data is read: floats, 32-bit integers, one byte per bool, or string
    // pointers for samplers. A sampler default is thus a sprite name, turned into a sprite index
    // here. An unlisted type gives undefined.
    switch (type) {
    case eEffectParam_Float: MakeReal(&out, double(static_cast<const float*>(data)[i])); return;
    case eEffectParam_Int:
    case eEffectParam_Bool:
    case eEffectParam_Sampler: {
        int32_t n = 0;
        if (type == eEffectParam_Int) n = static_cast<const int32_t*>(data)[i];
        else if (type == eEffectParam_Bool) n = static_cast<const uint8_t*>(data)[i] != 0 ? 1 : 0;
        else n = Sprite_Find(static_cast<const char* const*>(data)[i]);
        // The wide field is cleared before the 32-bit one is set, so no bits of an older value
        // remain beside the number.
        out.v64 = 0;
        out.v32 = n;
        out.flags = 0;
        out.kind = VALUE_INT32;
        return;
    }
    default: SetUndefined(&out); return;
    }
}

// Script calls pass self as an instance pointer although it is a plain object here. The kind test
// makes the handlers below do nothing when called on something that is not a filter host.
FilterHost* HostOf(CInstance* self)
{
    auto* object = reinterpret_cast<ZTObjectBase*>(self);
    return object != nullptr && object->m_kind == OBJECT_KIND_FILTERHOST ? static_cast<FilterHost*>(object) : nullptr;
}

void Host_cleanup(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* host = HostOf(self)) host->Cleanup();
}
void Host_step(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* host = HostOf(self)) host->Step();
}
void Host_layer_begin(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The layer argument may be missing; -1 is passed on in its place.
    if (FilterHost* host = HostOf(self)) host->LayerBegin(argc > 0 ? INT32_RValue(&args[0]) : -1);
}
void Host_layer_end(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (FilterHost* host = HostOf(self)) host->LayerEnd(argc > 0 ? INT32_RValue(&args[0]) : -1);
}
void Host_room_start(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* host = HostOf(self)) host->RoomStart();
}
void Host_room_end(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (FilterHost* host = HostOf(self)) host->RoomEnd();
}

struct HostMethod {
    const char* name;
    PFUNC_JSBuiltin handler;
    int argc;
};
// Disposing and cleaning up share one handler, so both names have the same effect.
const HostMethod kHostMethods[] = {
    {"cleanup", Host_cleanup, 0},       {"step", Host_step, 0},         {"layer_begin", Host_layer_begin, 1},
    {"layer_end", Host_layer_end, 1},   {"room_start", Host_room_start, 0}, {"room_end", Host_room_end, 0},
    {"@@Dispose@@", Host_cleanup, 0},
};

// The member of the host read as a bool; false when absent.
bool MemberIsTrue(ZTObjectBase* object, const char* name)
{
    const RValue* cell = GetObjectVar(object, name, nullptr);
    // Only numeric kinds are converted, so a member holding a string, a struct or undefined counts
    // as false.
    return cell != nullptr && KindInSet(EffectInstanceKindOf(*cell), KIND_MASK_NUMERIC) && BOOL_RValue(cell);
}

// With the three matrices set to identity, positions passed to a draw are clip-space positions,
// which DrawOverTarget relies on.
void SetIdentityMatrices()
{
    ztMatrix identity;
    identity.SetIdentity();
    for (eMatrix m : {eMatrix_World, eMatrix_View, eMatrix_Projection}) {
        Graphics::SetMatrix(m, identity.m);
        DirtyRoomExtents();
    }
}

// Draws a surface over the whole target: clip space -1 to 1 both ways, with
// the vertical flip render targets need.
void DrawOverTarget(int surface, float width, float height)
{
    // The scales map the surface's size to the 2 units of clip space: at a width of 640, 640 * 2 /
    // 640 = 2, from -1 to 1. The sign of r picks the edge to start from and the direction: with 1
    // the picture runs from y = 1 down, with -1 from y = -1 up.
    const float r = float(g_RenderTargetActive);
    GR_Surface_Draw(surface, -1.0f, r, 2.0f / width, -2.0f / height * r, 0.0f, 0xFFFFFF, 1.0f);
    // Flushed at once, because callers change the shader, the target or the states right after the
    // draw.
    Graphics::Flush();
}

// Gives 0 for an empty size instead of dividing by zero; a size of 256 gives 0.00390625.
double SizeInverse(double size) { return size > 0.0 ? 1.0 / size : 0.0; }

}  // namespace

// ---------------------------------------------------------------------------
// Effect instances

EffectInstance::EffectInstance(ZTObjectBase* object, EffectInfo* info, bool)
    : ZTObjectBase(0, VALUE_UNSET), m_pObject(object), m_pInfo(info), m_effectID(GetNextEffectID()), m_stepStamp(-1)
{
    m_kind = OBJECT_KIND_EFFECTINSTANCE;
    TakeSlotAndGeneration();
    // Tells the collector about the new reference from this instance to the wrapped object, which
    // is held in a C++ field and not in a script member.
    if (object != nullptr) DeterminePotentialRoot(this, object);
}

EffectInstance::~EffectInstance()
{
    // The slot is handed back once; -1 then marks it as returned.
    if (m_slot >= 0) {
        g_slotObjects.freeSlot(m_slot);
        m_slot = -1;
    }
}

bool EffectInstance::Mark4GC(unsigned* bits, int numSlots)
{
    // When the base class reports false the walk stops here. Otherwise the wrapped object is
    // queued by hand, since the base class cannot see the m_pObject field.
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    AddGCRefObj(m_pObject, false, this, false);
    return true;
}

// The level-by-level pass frees whatever no object references through this.
bool EffectInstance::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    ZTObjectBase::MarkOnlyChildren4GC(bits, numSlots);
    // Same reason as in Mark4GC: without this line an object held by nothing but this instance
    // would be collected while still in use.
    if (m_pObject != nullptr) m_pObject->MarkThisOnly4GC(bits, numSlots);
    return true;
}

void EffectInstance::Free(bool final)
{
    // The link to the wrapped object is cut before the members are freed, so tearing down the
    // wrapper does not free that object.
    PreFree();
    FreeVars(this, final, nullptr);
    delete this;
}

void EffectInstance::ThreadFree(bool final, GCContext* context)
{
    ZTObjectBase::ThreadFree(final, context);
    delete this;
}

void EffectInstance::PreFree()
{
    // Dropped, not freed: the object has its own life under the collector. The parameter methods
    // that test m_pObject then fail quietly.
    m_pObject = nullptr;
    ZTObjectBase::PreFree();
}

void EffectInstance::SetParam(const char* name, int type, int count, const void* data)
{
    // The name is not checked against the effect's declared parameters, unlike in SetParamVar; a
    // missing member is created.
    if (m_pObject == nullptr || name == nullptr || data == nullptr) return;
    RValue* cell = m_pObject->FindOrAllocValue(name);
    if (cell == nullptr) return;
    CContextStackScope holder(m_pObject);
    // The old value is released before it is overwritten, or a string or array held there would
    // leak.
    FREE_RValue(cell);
    // A count of 0 or 1 stores a bare value and a larger one an array: one float becomes a real,
    // four floats an array of four reals.
    if (count < 2) {
        TypedToValue(*cell, type, data, 0);
        return;
    }
    RefDynamicArrayOfRValue* array = Result_NewArray(*cell);
    // The new array is reported to the collector as held by the object before it is filled.
    DeterminePotentialRoot(m_pObject, array);
    if (!Array_Grow(array, count)) return;
    for (int i = 0; i < count; ++i) {
        RValue* element = Array_GetEntry(array, i);
        // In an array an unknown type becomes 0.0, while a single value of unknown type becomes
        // undefined.
        if (type >= eEffectParam_Float && type <= eEffectParam_Sampler) TypedToValue(*element, type, data, i);
        else MakeReal(element, 0.0);
    }
}

void EffectInstance::SetDefaultValues()
{
    if (m_pInfo == nullptr) return;
    for (int i = 0; i < m_pInfo->m_numParams; ++i) {
        const EffectParameterInfo& p = m_pInfo->m_pParams[i];
        // Parameters without defaults keep whatever the object already holds.
        if (p.m_pDefaults != nullptr) SetParam(p.m_pName, p.m_type, p.ValueCount(), p.m_pDefaults);
    }
}

RValue* EffectInstance::GetVar(const char* name) { return GetObjectVar(m_pObject, name, nullptr); }

RValue* EffectInstance::GetParamVar(const char* name)
{
    // Unlike GetVar, this accepts only declared parameter names, and it creates the member when
    // the object lacks it.
    if (m_pObject == nullptr || m_pInfo == nullptr || m_pInfo->FindParam(name) == nullptr) return nullptr;
    return m_pObject->FindOrAllocValue(name);
}

bool EffectInstance::GetParamVars(RValue& result)
{
    // On false the result has not been touched. Otherwise it becomes a new struct with one member
    // per named parameter, so adding members to it leaves the effect's object alone.
    if (m_pObject == nullptr || m_pInfo == nullptr || m_pInfo->m_numParams <= 0) return false;
    ZTObjectBase* values = Result_NewStruct(result);
    ZTObjectBase* prototype = JS_NewPrototypeObject("[[EffectParameterObject]]", F_HVL_Object_prototype_toString);
    values->m_class = "EffectParameterObject";
    values->m_pPrototype = prototype;
    // The prototype is set through a plain field, so the collector is told of the reference
    // separately.
    DeterminePotentialRoot(values, prototype);
    for (int i = 0; i < m_pInfo->m_numParams; ++i) {
        const char* name = m_pInfo->m_pParams[i].m_pName;
        if (name == nullptr) continue;
        RValue* member = m_pObject->FindOrAllocValue(name);
        if (member == nullptr) continue;
        // A member just created by the lookup is still unset; it is turned into undefined before a
        // script can see it.
        if (member->kind == VALUE_UNSET) SetUndefined(member);
        values->Add(name, *member, 0);
    }
    return true;
}

void EffectInstance::GetParamNames(RValue& result)
{
    if (m_pObject == nullptr || m_pInfo == nullptr || m_pInfo->m_numParams <= 0) return;
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (!Array_Grow(array, m_pInfo->m_numParams)) return;
    for (int i = 0; i < m_pInfo->m_numParams; ++i) {
        RValue* element = Array_GetEntry(array, i);
        element->flags = 0;
        // A parameter without a name keeps its place as an empty string, so positions in the array
        // match the parameter order.
        ZTSetString(element, m_pInfo->m_pParams[i].m_pName != nullptr ? m_pInfo->m_pParams[i].m_pName : "");
    }
}

bool EffectInstance::SetParamVar(const char* name, RValue* value)
{
    // Undeclared names are refused with false, so this path cannot add stray members to the
    // object.
    if (m_pObject == nullptr || m_pInfo == nullptr || value == nullptr || m_pInfo->FindParam(name) == nullptr)
        return false;
    RValue* cell = m_pObject->FindOrAllocValue(name);
    if (cell == nullptr) return false;
    CContextStackScope holder(m_pObject);
    FREE_RValue(cell);
    COPY_RValue(cell, value);
    // A copied struct or array is now also held by the effect's object, and the collector has to
    // learn of that new reference.
    if (EffectInstanceKindOf(*cell) == VALUE_OBJECT) DeterminePotentialRoot(m_pObject, cell->pObj);
    else if (EffectInstanceKindOf(*cell) == VALUE_ARRAY) DeterminePotentialRoot(m_pObject, cell->pRefArray);
    return true;
}

bool EffectInstance::SetParamVars(ZTObjectBase* values)
{
    if (m_pObject == nullptr || m_pInfo == nullptr || m_pInfo->m_numParams <= 0 || values == nullptr) return false;
    // Walks the declared parameters, not the members of values: extra members are ignored, and
    // parameters missing from values stay as they are. True is returned even if none matched.
    for (int i = 0; i < m_pInfo->m_numParams; ++i) {
        const char* name = m_pInfo->m_pParams[i].m_pName;
        RValue* member = GetObjectVar(values, name, nullptr);
        if (member != nullptr) SetParamVar(name, member);
    }
    return true;
}

void F_Effect_dispose(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    // Goes through the member named cleanup, so a filter host reaches Host_cleanup and a scripted
    // effect its own function.
    CallObjectFunc(reinterpret_cast<ZTObjectBase*>(self), "cleanup", 0, nullptr);
}

// ---------------------------------------------------------------------------
// Filter hosts

FilterHost::FilterHost(Shader* shader, EffectInfo* info) : ZTObjectBase(0, VALUE_UNSET), m_pShader(shader), m_pInfo(info)
{
    m_kind = OBJECT_KIND_FILTERHOST;
    TakeSlotAndGeneration();
    // The prototype is kept in the static field and shared between hosts, while the methods below
    // are added to the host itself.
    JS_SharedPrototypeObjectConstructor(this, &ms_pPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    for (const HostMethod& m : kHostMethods) Add(m.name, JS_SetupFunction(m.handler, m.argc, false), 0);
    // Set before the lookups, because those return early without a shader and would otherwise
    // leave the handles undefined.
    for (int32_t& h : m_commonHandles) h = -1;
    GetCommonShaderConstants();
    GetCustomShaderConstants();
}

FilterHost::~FilterHost()
{
    if (m_slot >= 0) {
        g_slotObjects.freeSlot(m_slot);
        m_slot = -1;
    }
    MemoryManager::Free(m_pParamHandles);
    MemoryManager::Free(m_pDimensionHandles);
    MemoryManager::Free(m_pTexelSizeHandles);
}

void FilterHost::Free(bool final)
{
    // The members are released while the object is still whole; the destructor then returns the
    // slot and the handle arrays.
    FreeVars(this, final, nullptr);
    delete this;
}

void FilterHost::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

void FilterHost::GetCommonShaderConstants()
{
    if (m_pShader == nullptr) return;
    // The order must match the eCommon_ constants: the position in this list is the index at which
    // LayerEnd fetches the handle.
    static const char* const kNames[eCommon_Count] = {"hv_vTime",          "hv_pTime",
                                                      "hv_pSurfaceDimensions", "hv_pSurfaceTexelSize",
                                                      "hv_pCamOffset",     "hv_pPreMultiplyAlpha"};
    for (int i = 0; i < eCommon_Count; ++i) m_commonHandles[i] = Shader_Get_Uniform_Handle(m_pShader, kNames[i]);
}

void FilterHost::GetCustomShaderConstants()
{
    if (m_pShader == nullptr || m_pInfo == nullptr || m_pInfo->m_numParams <= 0) return;
    const size_t bytes = sizeof(int32_t) * size_t(m_pInfo->m_numParams);
    // The three arrays run parallel to the parameter list, so entry i in them belongs to parameter
    // i.
    m_pParamHandles = static_cast<int32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
    m_pDimensionHandles = static_cast<int32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
    m_pTexelSizeHandles = static_cast<int32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
    // Some of the arrays may be null after this return, which is why LayerEnd tests all three
    // before it sends parameters.
    if (m_pParamHandles == nullptr || m_pDimensionHandles == nullptr || m_pTexelSizeHandles == nullptr) return;
    for (int i = 0; i < m_pInfo->m_numParams; ++i) {
        const EffectParameterInfo& p = m_pInfo->m_pParams[i];
        const std::string name = p.m_pName != nullptr ? p.m_pName : "";
        // A sampler has a texture stage and two companion uniforms: for a parameter named Noise
        // they are NoiseDimensions and NoiseTexelSize.
        if (p.m_type == eEffectParam_Sampler) {
            m_pParamHandles[i] = Shader_Get_Sampler_Index(m_pShader, name.c_str());
            m_pDimensionHandles[i] = Shader_Get_Uniform_Handle(m_pShader, (name + "Dimensions").c_str());
            m_pTexelSizeHandles[i] = Shader_Get_Uniform_Handle(m_pShader, (name + "TexelSize").c_str());
        } else {
            m_pParamHandles[i] = Shader_Get_Uniform_Handle(m_pShader, name.c_str());
            // Other types have no companion uniforms and are marked with -1.
            m_pDimensionHandles[i] = m_pTexelSizeHandles[i] = -1;
        }
    }
}

void FilterHost::Step()
{
    const int64_t now = Timing_Time();
    // The first step only sets the zero point. If it comes at 5000000 and a later one at 7500000,
    // the elapsed time is 2500000 microseconds, which the shader gets as 2.5 seconds.
    if (m_startTime < 0) m_startTime = now;
    else m_elapsed = now - m_startTime;
}

// Forgets the surface without freeing it, so a LayerEnd after this no longer treats a layer as
// open.
void FilterHost::Cleanup() { m_tempSurface = -1; }

void FilterHost::RoomStart() {}

void FilterHost::RoomEnd()
{
    // Frees a surface still held when the room ends, that is, when LayerBegin was not followed by
    // LayerEnd.
    if (m_tempSurface >= 0) GR_Surface_Free(m_tempSurface, false);
    m_tempSurface = -1;
}

void FilterHost::LayerBegin(int)
{
    // LayerEnd makes the same test, so the pair either both act or both do nothing within one
    // event.
    if (Current_Event_Type != kDrawEvent || Current_Event_Number != 0) return;
    // Returning here leaves m_tempSurface below zero, by which LayerEnd knows to filter the whole
    // target.
    if (!MemberIsTrue(this, "hvAffectsSingleLayerOnly")) return;
    const int target = ZTHVL_surface_get_target();
    // With no surface set as target the device size is used, so the temporary surface matches what
    // the layer would have drawn on.
    int width = g_DeviceWidth, height = g_DeviceHeight;
    if (target >= 0) {
        width = GR_Surface_Get_Width(target);
        height = GR_Surface_Get_Height(target);
    }
    m_tempSurface = g_EffectsManager.AcquireTempSurface(width, height);
    CCamera* active = g_CM.GetActiveCamera();
    // The view is copied before the target changes, because setting a target alters the active
    // camera.
    CCamera* clone = active != nullptr ? g_CM.CloneCamera(active->GetID()) : nullptr;
    ZTHVL_surface_set_target_ext(0, m_tempSurface);
    // Starts fully transparent, so places the layer does not draw on stay empty when it is
    // composited.
    GR_Draw_Clear_Alpha(0, 0.0f);
    if (clone != nullptr) {
        // The layer draws with the view it had before the target changed.
        active->SetViewX(clone->GetViewX());
        active->SetViewY(clone->GetViewY());
        active->SetViewWidth(clone->GetViewWidth());
        active->SetViewHeight(clone->GetViewHeight());
        active->SetViewAngle(clone->GetViewAngle());
        // The matrices are applied from the copy, which is destroyed right after as it served only
        // to carry the view across the switch.
        clone->ApplyMatrices();
        g_CM.DestroyCamera(clone->GetID());
    }
    // Matched by the RestoreStates in the single-layer branch of LayerEnd; the alpha settings
    // below last for the layer's own drawing.
    g_States.SaveStates();
    // The surface's alpha gathers coverage, so the pass can composite it premultiplied.
    if (g_States.GetRenderState(eRS_SeparateAlphaBlendEnable) == 0 && g_States.GetRenderState(eRS_SrcBlend) == 5 &&
        g_States.GetRenderState(eRS_DestBlend) == 6) {
        // Separate alpha factors are set only for the blend pair tested above; a layer drawn with
        // other blend settings keeps them.
        g_States.SetRenderState(eRS_SeparateAlphaBlendEnable, 1);
        g_States.SetRenderState(eRS_SrcBlendAlpha, 8);
        g_States.SetRenderState(eRS_DestBlendAlpha, 2);
    }
}

void FilterHost::LayerEnd(int)
{
    if (Current_Event_Type != kDrawEvent || Current_Event_Number != 0) return;
    const int source = ZTHVL_surface_get_target();
    // The pass reads its input from a surface, so without one as the current target there is
    // nothing to filter.
    if (source < 0) return;
    const int W = GR_Surface_Get_Width(source), H = GR_Surface_Get_Height(source);
    // Decided once here, because m_tempSurface is reset before the function ends.
    const bool singleLayer = m_tempSurface >= 0;
    int destination = -1;
    if (singleLayer) {
        // Undoes the SaveStates of LayerBegin and returns to the target beneath the layer before
        // the state of this pass is saved.
        g_States.RestoreStates();
        ZTHVL_surface_reset_target();
    } else {
        // A surface cannot be read and drawn to in one pass, so the filtered picture goes to a
        // second surface and is copied back at the end.
        destination = g_EffectsManager.AcquireTempSurface(W, H);
    }

    Shader* savedShader = g_ActiveUserShader;
    g_States.SaveStates();
    // Matrices, depth and camera position are taken before the target is switched below, since the
    // switch changes the view.
    float world[16], view[16], projection[16];
    Graphics::GetMatrix(eMatrix_World, world);
    Graphics::GetMatrix(eMatrix_View, view);
    Graphics::GetMatrix(eMatrix_Projection, projection);
    const float savedDepth = GR_Depth;
    const CCamera* camera = g_CM.GetActiveCamera();
    const double camX = camera != nullptr ? camera->GetViewX() : 0.0, camY = camera != nullptr ? camera->GetViewY() : 0.0;

    if (!singleLayer) ZTHVL_surface_set_target_ext(0, destination);
    // Set before the uniforms, as the handles stored in the host belong to this shader.
    Shader_Set(m_pShader);
    FlushShader();
    g_States.SetRenderState(eRS_ZEnable, 0);
    g_States.SetRenderState(eRS_ZWriteEnable, 0);
    // With blending off the shader's output replaces what is in the target; the single-layer case
    // turns it on again before drawing.
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_ColorWriteEnable, 0xFFFFFFFFu);
    g_States.SetRenderState(eRS_CullMode, 0);
    SetIdentityMatrices();

    // The elapsed time is in microseconds, hence the division by one million.
    const double seconds = double(m_elapsed) / 1000000.0;
    const double time[4] = {seconds, 0, 0, 0};
    const double dimensions[4] = {double(W), double(H), 0, 0};
    // For a 320 by 200 surface the texel size is 0.003125 by 0.005.
    const double texel[4] = {SizeInverse(W), SizeInverse(H), 0, 0};
    const double offset[4] = {camX, camY, 0, 0};
    // Tells the shader whether its result will be composited as premultiplied colour, which is the
    // case for a single layer.
    const double premultiply[4] = {singleLayer ? 1.0 : 0.0, 0, 0, 0};
    Shader_Set_Uniform_F(m_commonHandles[eCommon_VTime], 1, time);
    Shader_Set_Uniform_F(m_commonHandles[eCommon_PTime], 1, time);
    Shader_Set_Uniform_F(m_commonHandles[eCommon_SurfaceDimensions], 2, dimensions);
    Shader_Set_Uniform_F(m_commonHandles[eCommon_SurfaceTexelSize], 2, texel);
    Shader_Set_Uniform_F(m_commonHandles[eCommon_CamOffset], 2, offset);
    Shader_Set_Uniform_F(m_commonHandles[eCommon_PreMultiplyAlpha], 1, premultiply);

    if (m_pInfo != nullptr && m_pParamHandles != nullptr && m_pDimensionHandles != nullptr &&
        m_pTexelSizeHandles != nullptr) {
        for (int i = 0; i < m_pInfo->m_numParams; ++i) {
            const EffectParameterInfo& p = m_pInfo->m_pParams[i];
            // Read from the host's members on each pass, so a value changed by a script shows in
            // the next draw. A missing member sends nothing.
            const RValue* value = GetObjectVar(this, p.m_pName, nullptr);
            if (value == nullptr) continue;
            const int handle = m_pParamHandles[i];
            if (p.m_type == eEffectParam_Sampler) {
                CSprite* sprite = Sprite_Data(INT32_RValue(value));
                // Sprites that are not bitmaps, unknown sprite indices and samplers the shader
                // lacks are skipped, leaving that stage as it was.
                if (handle < 0 || sprite == nullptr || sprite->GetKind() != SPRITE_KIND_BITMAP) continue;
                const ZTTPageEntry* page = sprite->m_ppTPE != nullptr ? sprite->GetPageEntry(0) : nullptr;
                // The texture comes from the page entry of frame 0 if the sprite has one, else
                // from the sprite's own texture.
                const int id = page != nullptr ? page->textureId : int(sprite->GetTexture(0));
                const TextureTableEntry* entry = id >= 0 ? GR_Texture_Get(id, false, false, false, true) : nullptr;
                // Waiting draws are sent first, so they still use the texture bound until now.
                Graphics::Flush();
                Graphics::SetTexture(handle, entry != nullptr ? entry->texture : nullptr);
                // The size is that of the sprite, not of the texture page that may hold it.
                const double size[4] = {double(sprite->GetWidth()), double(sprite->GetHeight()), 0, 0};
                const double inverse[4] = {SizeInverse(size[0]), SizeInverse(size[1]), 0, 0};
                Shader_Set_Uniform_F(m_pDimensionHandles[i], 2, size);
                Shader_Set_Uniform_F(m_pTexelSizeHandles[i], 2, inverse);
                const uint32_t wrap = p.m_repeat ? 0 : 1, filter = p.m_filter ? 1 : 0;
                g_States.SetSamplerState(handle, eSamp_AddressU, wrap);
                g_States.SetSamplerState(handle, eSamp_AddressV, wrap);
                g_States.SetSamplerState(handle, eSamp_MagFilter, filter);
                g_States.SetSamplerState(handle, eSamp_MinFilter, filter);
                continue;
            }
            if (EffectInstanceKindOf(*value) == VALUE_ARRAY && value->pRefArray != nullptr) {
                RefDynamicArrayOfRValue* array = value->pRefArray;
                // A parameter may hold more values than its uniform (fx_set_parameter
                // stores what it is given): only those that fit are sent, so that
                // nothing fails between the pass's changes and their restoring.
                const int n = std::min(Array_GetLength(array), Shader_Get_Uniform_Size(handle));
                if (p.m_type == eEffectParam_Int || p.m_type == eEffectParam_Bool) {
                    // Padded with three zeros like the floats below: 5 values take 8 slots, two
                    // full rows of four.
                    std::vector<int32_t> ints(size_t(n) + 3, 0);
                    for (int k = 0; k < n; ++k) ints[size_t(k)] = INT32_RValue(Array_GetEntry(array, k));
                    Shader_Set_Uniform_IA(handle, n, ints.data());
                } else if (p.m_type == eEffectParam_Float) {
                    // The uniform setter reads up to a row past the values.
                    std::vector<float> floats(size_t(n) + 3, 0.0f);
                    for (int k = 0; k < n; ++k) floats[size_t(k)] = float(REAL_RValue(Array_GetEntry(array, k)));
                    Shader_Set_Uniform_FA(handle, n, floats.data());
                }
                continue;
            }
            // A lone value goes through the scalar setters; the remaining three components are
            // zero.
            const double one[4] = {REAL_RValue(value), 0, 0, 0};
            if (p.m_type == eEffectParam_Int || p.m_type == eEffectParam_Bool) Shader_Set_Uniform_I(handle, 1, one);
            else if (p.m_type == eEffectParam_Float) Shader_Set_Uniform_F(handle, 1, one);
        }
    }

    if (singleLayer) {
        // The layer's surface is premultiplied: composite it over the target.
        g_States.SetRenderState(eRS_AlphaBlendEnable, 1);
        // Colour and alpha share one pair of blend factors here, because the layer's alpha is
        // already gathered in its surface.
        g_States.SetRenderState(eRS_SeparateAlphaBlendEnable, 0);
        g_States.SetRenderState(eRS_SrcBlend, 2);
        g_States.SetRenderState(eRS_DestBlend, 6);
    }
    GR_Depth = 0.0f;
    // The filter itself happens in this draw: the source passes through the shader to the current
    // target.
    DrawOverTarget(source, float(W), float(H));

    if (singleLayer) {
        g_EffectsManager.ReleaseTempSurface(m_tempSurface);
        // Closes the layer, so the next LayerEnd does not take a released surface for an open one.
        m_tempSurface = -1;
    } else {
        ZTHVL_surface_reset_target();
        // Set again because going back to the earlier target changes the matrices.
        SetIdentityMatrices();
        // The copy back uses no user shader, so the filter is not applied twice; blending is still
        // off, so it replaces the unfiltered picture.
        Shader_Set(nullptr);
        FlushShader();
        DrawOverTarget(destination, float(W), float(H));
        g_EffectsManager.ReleaseTempSurface(destination);
    }

    // Restored after the last draw has been flushed, so the pass is not drawn with the caller's
    // states. The shader, depth and matrices are not left to RestoreStates and are put back by
    // hand.
    g_States.RestoreStates();
    Shader_Set(savedShader);
    FlushShader();
    GR_Depth = savedDepth;
    Graphics::SetMatrix(eMatrix_World, world);
    // Follows each matrix change here as in SetIdentityMatrices, so extents derived from the old
    // matrix are not kept.
    DirtyRoomExtents();
    Graphics::SetMatrix(eMatrix_View, view);
    DirtyRoomExtents();
    Graphics::SetMatrix(eMatrix_Projection, projection);
    DirtyRoomExtents();
}
