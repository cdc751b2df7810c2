// The effect objects of layers: the effect instance scripts hold (object kind
// 22), which names its definition and wraps the object that does the work,
// and the filter host (object kind 21), the wrapped object of a filter, which
// runs the filter's shader over the whole render target or over one layer
// drawn into a temporary surface.
#pragma once

#include <cstdint>

#include "Files/Instance/ObjectBase.h"

class EffectInfo;
class GCContext;
struct Shader;

class EffectInstance : public ZTObjectBase {
public:
    EffectInstance(ZTObjectBase* object, EffectInfo* info, bool fromLayer);
    ~EffectInstance() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;
    void PreFree() override;

    // Sets the wrapped object's member from count typed values (float,
    // int32, byte or sprite-name text by type); two or more make an array.
    void SetParam(const char* name, int type, int count, const void* data);
    void SetDefaultValues();
    RValue* GetVar(const char* name);
    // The member of a parameter of the definition (made undefined when
    // absent); null for a name that is no parameter.
    RValue* GetParamVar(const char* name);
    // result = a new "EffectParameterObject" struct of copies of the
    // parameters' members; false (result untouched) without object,
    // definition or parameters.
    bool GetParamVars(RValue& result);
    // result = the parameter names in definition order; untouched without them.
    void GetParamNames(RValue& result);
    bool SetParamVar(const char* name, RValue* value);
    bool SetParamVars(ZTObjectBase* values);

    ZTObjectBase* m_pObject;
    EffectInfo* m_pInfo;  // the effects manager's table owns it
    int32_t m_effectID;
    int32_t m_stepStamp;  // the manager's frame counter when "step" last ran; -1 never
};

class FilterHost : public ZTObjectBase {
public:
    FilterHost(Shader* shader, EffectInfo* info);
    ~FilterHost() override;

    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    void GetCommonShaderConstants();
    void GetCustomShaderConstants();
    void Step();
    void Cleanup();
    void RoomStart();
    void RoomEnd();
    // Single-layer mode: the layer draws into a cleared temporary surface.
    void LayerBegin(int layerId);
    // Runs the shader pass over the target (or the layer's surface onto it).
    void LayerEnd(int layerId);

    // Common uniforms, in this order.
    enum {
        eCommon_VTime,
        eCommon_PTime,
        eCommon_SurfaceDimensions,
        eCommon_SurfaceTexelSize,
        eCommon_CamOffset,
        eCommon_PreMultiplyAlpha,
        eCommon_Count
    };

    Shader* m_pShader;
    EffectInfo* m_pInfo;
    int32_t m_tempSurface = -1;
    int64_t m_startTime = -1;
    int64_t m_elapsed = 0;
    int32_t m_commonHandles[eCommon_Count];
    // Per parameter: the uniform handle, or a sampler's texture stage.
    int32_t* m_pParamHandles = nullptr;
    // Per parameter: the "<name>Dimensions" and "<name>TexelSize" uniforms of samplers, else -1.
    int32_t* m_pDimensionHandles = nullptr;
    int32_t* m_pTexelSizeHandles = nullptr;

    static ZTObjectBase* ms_pPrototype;
};

// The "@@Dispose@@" member of script effect objects: runs their "cleanup".
void F_Effect_dispose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
