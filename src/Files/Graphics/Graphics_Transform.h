// The renderer's current matrices, the drawing depth, projections, the world
// transform with its stack, and the eight lights the built-in shaders read.
// Angles are in degrees.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Matrix.h"

enum eMatrix : int {
    eMatrix_View = 0,
    eMatrix_Projection = 1,
    eMatrix_World = 2,
    eMatrix_WorldView = 3,            // derived
    eMatrix_WorldViewProjection = 4,  // derived
    eMatrix_MAX = 5,
};

// Counts matrix changes; shaders remember the count they last received.
extern int32_t g_MatrixSetID;

namespace Graphics {
extern ztMatrix m_CurrentMatrix[eMatrix_MAX];
extern bool m_ViewFrustumDirty;
extern ztFrustum m_ViewFrustum;

void GetMatrix(eMatrix kind, float* out);
// Flushes the batch, stores the matrix and keeps the products current.
// Nothing before the device is initialised.
void SetMatrix(eMatrix kind, const float* m);
// Any of the three may be null.
void SetMatrices(const float* world, const float* view, const float* projection);
// The frustum of view x projection, rebuilt only after either changed.
const ztFrustum& GetViewFrustum();
}  // namespace Graphics

void HV_GetMatrix(eMatrix kind);

// The world matrix; setting it marks the transformed room extents dirty.
ztMatrix GR_3D_GetWorld();
void GR_3D_SetWorld(const ztMatrix& world);

// Depth of 2D drawing.
float ClampDepth(float z);
void GR_3D_Set_Depth(float z);

void GR_3D_Projection_LookAt(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp,
                             float yUp, float zUp);
void GR_3D_Projection_LookAt_Ext(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp,
                                 float yUp, float zUp, float angle, float aspect, float znear, float zfar);
// The 2D view of a room area: an eye above its centre, rolled by angle, and an
// orthographic projection flipped to the target (y down on the window).
void Build2DView(ztMatrix& view, ztMatrix& projection, float x, float y, float w, float h, float angle);
void GR_3D_Projection_Ortho(float x, float y, float w, float h, float angle);
void GR_3D_Projection_Perspective(float x, float y, float w, float h, float angle);

void GR_3D_Transform_Set_Identity();
void GR_3D_Transform_Set_Translation(float x, float y, float z);
void GR_3D_Transform_Set_Scaling(float x, float y, float z);
void GR_3D_Transform_Set_Rotation_X(float angle);
void GR_3D_Transform_Set_Rotation_Y(float angle);
void GR_3D_Transform_Set_Rotation_Z(float angle);
void GR_3D_Transform_Set_Rotation_Axis(float x, float y, float z, float angle);
// The added transform applies after the current one.
void GR_3D_Transform_Add_Translation(float x, float y, float z);
void GR_3D_Transform_Add_Scaling(float x, float y, float z);
void GR_3D_Transform_Add_Rotation_X(float angle);
void GR_3D_Transform_Add_Rotation_Y(float angle);
void GR_3D_Transform_Add_Rotation_Z(float angle);
void GR_3D_Transform_Add_Rotation_Axis(float x, float y, float z, float angle);

constexpr int TRANSFORM_STACK_SIZE = 51;
extern ztMatrix mstack[TRANSFORM_STACK_SIZE];
extern int32_t mstacktop;  // -1 when empty
void GR_3D_Transform_Stack_Clear();
bool GR_3D_Transform_Stack_Empty();
bool GR_3D_Transform_Stack_Push();
bool GR_3D_Transform_Stack_Pop();
bool GR_3D_Transform_Stack_Top();
bool GR_3D_Transform_Stack_Discard();
// Transforms a point by the world matrix (the fourth column is ignored).
void GR_3D_TransformVertex(float& x, float& y, float& z);

// Lights: the index is taken modulo 8, colours are engine colours.
constexpr int MAX_LIGHTS = 8;
extern float g_LightAmbient[4];
extern float g_LightColour[MAX_LIGHTS][4];
extern float g_LightPos[MAX_LIGHTS][4];     // direction (x, y, z, 0) or position (x, y, z, 1)
extern float g_LightRange[MAX_LIGHTS];
extern int32_t g_LightTypes[MAX_LIGHTS];    // 0 directional, 1 point
extern int32_t g_LightFlags;                // bit i: light i enabled
extern int32_t g_HighestUsedLight;
extern int32_t g_NumUsedDirectionalLights;
extern int32_t g_NumUsedPointLights;
extern int32_t g_MaxUsedLights;

void GR_3D_Set_Ambient(uint32_t colour);
void GR_3D_Light_Define_Direction(int i, float dx, float dy, float dz, uint32_t colour);
void GR_3D_Light_Define_Point(int i, float x, float y, float z, float range, uint32_t colour);
void GR_3D_Light_Enable(int i, bool on);
void GR_3D_Light_Set_Ambient();
void GR_3D_Light_Update(int i);
void GR_3D_Light_Process();
void GR_D3D_Lights_Resume();
