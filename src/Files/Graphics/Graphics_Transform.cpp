/*
 * Builds view, projection and world matrices and stores them through Graphics::SetMatrix, and
 * fills the global light arrays. The Set transforms replace the world matrix, while the Add
 * transforms read it back, multiply and store the product; both go through GR_3D_SetWorld, so the
 * room extents are marked dirty either way. The stack holds copies of the world matrix alone,
 * never the view or projection. Light functions only write globals, and the light counts are
 * worked out in GR_3D_Light_Enable, so a light's type should be defined before it is enabled.
 */
#include "Files/Graphics/Graphics_Transform.h"

#include <cmath>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Sprite/Sprite_Class.h"

ztMatrix mstack[TRANSFORM_STACK_SIZE];
int32_t mstacktop = -1;

float g_LightAmbient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
float g_LightColour[MAX_LIGHTS][4] = {{1.0f, 0.0f, 0.0f, 0.0f}};
float g_LightPos[MAX_LIGHTS][4] = {};
float g_LightRange[MAX_LIGHTS] = {};
int32_t g_LightTypes[MAX_LIGHTS] = {};
int32_t g_LightFlags = 0;
int32_t g_HighestUsedLight = 0;
int32_t g_NumUsedDirectionalLights = 0;
int32_t g_NumUsedPointLights = 0;
int32_t g_MaxUsedLights = 0;

ztMatrix GR_3D_GetWorld()
{
    ztMatrix world;
    Graphics::GetMatrix(eMatrix_World, world.m);
    return world;
}

void GR_3D_SetWorld(const ztMatrix& world)
{
    Graphics::SetMatrix(eMatrix_World, world.m);
    DirtyRoomExtents();
}

namespace {

constexpr float kFarDepthLimit = 16000.0f;

// The current world is the left factor, and points are row vectors, so the new transform acts on
// the result of the old one. With a world that scales by 2, adding a translation of 5 in x takes x
// = 1 to 1 * 2 + 5 = 7; the other order would give 12.
void AddToWorld(const ztMatrix& transform)
{
    ztMatrix world;
    ztMatrix::Multiply(world, GR_3D_GetWorld(), transform);
    GR_3D_SetWorld(world);
}

void StoreViewAndProjection(const ztMatrix& view, const ztMatrix& projection)
{
    Graphics::SetMatrix(eMatrix_View, view.m);
    DirtyRoomExtents();
    Graphics::SetMatrix(eMatrix_Projection, projection.m);
    DirtyRoomExtents();
}

// The 2D view about (x + w/2, y + h/2), rolled by angle.
ztMatrix View2D(float x, float y, float w, float h, float angle, float eyeZ)
{
    const float a = -angle * ZT_DEG_TO_RAD;
    const ztVector3 eye{x + w * 0.5f, y + h * 0.5f, eyeZ};
    const ztVector3 target{eye.x, eye.y, 0.0f};
    // Eye and target share x and y, so the view runs straight along z and only this up vector
    // carries the roll. Angle 0 gives (0, 1, 0); angle 90 makes a minus a quarter turn and gives
    // (-1, 0, 0).
    const ztVector3 up{std::sin(a), std::cos(a), 0.0f};
    ztMatrix view;
    ztMatrix::LookAtLH(view, eye, target, up);
    return view;
}

ztMatrix Translation(float x, float y, float z)
{
    ztMatrix m;
    m.SetIdentity();
    // Elements 12 to 14 hold the translation, the layout GR_3D_TransformVertex reads.
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

ztMatrix Scaling(float x, float y, float z)
{
    ztMatrix m;
    m.SetIdentity();
    m.m[0] = x, m.m[5] = y, m.m[10] = z;
    return m;
}

// The builder is passed in so that one helper serves the X, Y and Z axes; unlike in AxisRotation,
// the angle goes to it with its sign unchanged.
ztMatrix Rotation(void (*build)(ztMatrix&, float), float angle)
{
    ztMatrix m;
    build(m, angle);
    return m;
}

// Turns the way the other rotations of the engine turn: the axis builder's
// angle is negated.
ztMatrix AxisRotation(float x, float y, float z, float angle)
{
    ztVector3 axis{x, y, z};
    ztMatrix m;
    ztMatrix::CreateRotationAxis(m, axis, -angle);
    return m;
}

// An engine colour as red, green, blue from 0 to 1 and an alpha of 1.
void ColourToFloats(uint32_t colour, float out[4])
{
    // Red is the lowest byte, so 0x0000FF gives (1, 0, 0, 1) and 0xFF0000 gives (0, 0, 1, 1). The
    // top byte of the colour is ignored.
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float(colour >> 8 & 0xFF) / 255.0f;
    out[2] = float(colour >> 16 & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

}  // namespace

// Limits z to -16000 to 16000, both ends included. A NaN fails both comparisons and comes back
// unchanged.
float ClampDepth(float z)
{
    if (z < -kFarDepthLimit) return -kFarDepthLimit;
    if (z > kFarDepthLimit) return kFarDepthLimit;
    return z;
}

void GR_3D_Set_Depth(float z) { GR_Depth = ClampDepth(z); }

// Replaces the view only: the projection, the recorded near and far distances and the sprite cull
// flag stay as the last projection call left them.
void GR_3D_Projection_LookAt(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp,
                             float yUp, float zUp)
{
    ztMatrix view;
    ztMatrix::LookAtLH(view, {xFrom, yFrom, zFrom}, {xTo, yTo, zTo}, {xUp, yUp, zUp});
    Graphics::SetMatrix(eMatrix_View, view.m);
    DirtyRoomExtents();
}

void GR_3D_Projection_LookAt_Ext(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp,
                                 float yUp, float zUp, float angle, float aspect, float znear, float zfar)
{
    ztMatrix view, projection;
    ztMatrix::LookAtLH(view, {xFrom, yFrom, zFrom}, {xTo, yTo, zTo}, {xUp, yUp, zUp});
    // A surface's image is upside down relative to the window's.
    const float r = float(g_RenderTargetActive);
    // The factor goes into both the field of view and the aspect. When it is -1 the vertical scale
    // changes sign, but the horizontal scale, which is the vertical one divided by the aspect, has
    // the two signs cancel, so the image flips in y alone.
    ztMatrix::PerspectiveFovLH(projection, angle * ZT_DEG_TO_RAD * r, aspect * r, znear, zfar);
    StoreViewAndProjection(view, projection);
    g_ProjIsOrtho = false;
    g_ProjNear = znear;
    g_ProjFar = zfar;
    CSprite::ms_ignoreCull = false;
}

void Build2DView(ztMatrix& view, ztMatrix& projection, float x, float y, float w, float h, float angle)
{
    view = View2D(x, y, w, h, angle, -kFarDepthLimit);
    // Measured from the eye at z = -16000, near 1 and far 32000 cover z from -15999 to 16000,
    // which matches the range ClampDepth allows almost exactly.
    ztMatrix::OrthoLH(projection, w, -h * float(g_RenderTargetActive), 1.0f, 32000.0f);
}

void GR_3D_Projection_Ortho(float x, float y, float w, float h, float angle)
{
    ztMatrix view, projection;
    Build2DView(view, projection, x, y, w, h, angle);
    StoreViewAndProjection(view, projection);
    // These globals describe the projection just stored and have to change together with it.
    g_ProjIsOrtho = true;
    g_ProjNear = 1.0f;
    g_ProjFar = 32000.0f;
    CSprite::ms_ignoreCull = true;
}

void GR_3D_Projection_Perspective(float x, float y, float w, float h, float angle)
{
    ztMatrix projection;
    ztMatrix::PerspectiveLH(projection, 1.0f, float(g_RenderTargetActive) * h / w, 1.0f, 32000.0f);
    // The frustum is 1 wide at distance 1, so it is w wide and h high at distance w. Placing the
    // eye at z = -w therefore makes the plane z = 0 show exactly the requested area: for 640 x 480
    // the eye is 640 away, where the frustum measures 640 x 480.
    StoreViewAndProjection(View2D(x, y, w, h, angle, -w), projection);
    g_ProjIsOrtho = false;
    g_ProjNear = 1.0f;
    g_ProjFar = 32000.0f;
    CSprite::ms_ignoreCull = false;
}

void GR_3D_Transform_Set_Identity() { GR_3D_SetWorld(Translation(0, 0, 0)); }
void GR_3D_Transform_Set_Translation(float x, float y, float z) { GR_3D_SetWorld(Translation(x, y, z)); }
void GR_3D_Transform_Set_Scaling(float x, float y, float z) { GR_3D_SetWorld(Scaling(x, y, z)); }
void GR_3D_Transform_Set_Rotation_X(float angle) { GR_3D_SetWorld(Rotation(ztMatrix::SetXRotation, angle)); }
void GR_3D_Transform_Set_Rotation_Y(float angle) { GR_3D_SetWorld(Rotation(ztMatrix::SetYRotation, angle)); }
void GR_3D_Transform_Set_Rotation_Z(float angle) { GR_3D_SetWorld(Rotation(ztMatrix::SetZRotation, angle)); }
void GR_3D_Transform_Set_Rotation_Axis(float x, float y, float z, float angle)
{
    GR_3D_SetWorld(AxisRotation(x, y, z, angle));
}

void GR_3D_Transform_Add_Translation(float x, float y, float z) { AddToWorld(Translation(x, y, z)); }
void GR_3D_Transform_Add_Scaling(float x, float y, float z) { AddToWorld(Scaling(x, y, z)); }
void GR_3D_Transform_Add_Rotation_X(float angle) { AddToWorld(Rotation(ztMatrix::SetXRotation, angle)); }
void GR_3D_Transform_Add_Rotation_Y(float angle) { AddToWorld(Rotation(ztMatrix::SetYRotation, angle)); }
void GR_3D_Transform_Add_Rotation_Z(float angle) { AddToWorld(Rotation(ztMatrix::SetZRotation, angle)); }
void GR_3D_Transform_Add_Rotation_Axis(float x, float y, float z, float angle)
{
    AddToWorld(AxisRotation(x, y, z, angle));
}

// Forgets the saved matrices without touching the current world matrix.
void GR_3D_Transform_Stack_Clear() { mstacktop = -1; }
bool GR_3D_Transform_Stack_Empty() { return mstacktop < 0; }

bool GR_3D_Transform_Stack_Push()
{
    // The top is an index, so 50 means all 51 slots are taken; the push is then refused and
    // nothing is stored.
    if (mstacktop >= TRANSFORM_STACK_SIZE - 1) return false;
    ++mstacktop;
    mstack[mstacktop] = GR_3D_GetWorld();
    return true;
}

// Makes the last pushed matrix current and removes it. Top restores it but keeps it on the stack,
// and Discard removes it but leaves the world alone; all three return false on an empty stack.
bool GR_3D_Transform_Stack_Pop()
{
    if (mstacktop < 0) return false;
    GR_3D_SetWorld(mstack[mstacktop]);
    --mstacktop;
    return true;
}

bool GR_3D_Transform_Stack_Top()
{
    if (mstacktop < 0) return false;
    GR_3D_SetWorld(mstack[mstacktop]);
    return true;
}

bool GR_3D_Transform_Stack_Discard()
{
    if (mstacktop < 0) return false;
    --mstacktop;
    return true;
}

void GR_3D_TransformVertex(float& x, float& y, float& z)
{
    const float* m = Graphics::m_CurrentMatrix[eMatrix_World].m;
    // The inputs are also the outputs, so they are copied first; otherwise y and z would be worked
    // out from an already transformed x.
    const float px = x, py = y, pz = z;
    x = px * m[0] + py * m[4] + pz * m[8] + m[12];
    y = px * m[1] + py * m[5] + pz * m[9] + m[13];
    z = px * m[2] + py * m[6] + pz * m[10] + m[14];
}

void GR_3D_Set_Ambient(uint32_t colour) { ColourToFloats(colour, g_LightAmbient); }

void GR_3D_Light_Define_Direction(int i, float dx, float dy, float dz, uint32_t colour)
{
    // Masking works as a modulo because MAX_LIGHTS is a power of two, and it keeps negative
    // indices in range too: 8 becomes 0 and -1 becomes 7.
    i &= MAX_LIGHTS - 1;
    ColourToFloats(colour, g_LightColour[i]);
    // Unless g_UsingGL2 is 1, only the colour is stored; a point light stores its position and
    // range as well, and leaves out just the type.
    if (g_UsingGL2 != 1) return;
    g_LightPos[i][0] = dx, g_LightPos[i][1] = dy, g_LightPos[i][2] = dz, g_LightPos[i][3] = 0.0f;
    g_LightRange[i] = 1000000.0f;
    g_LightTypes[i] = 0;
}

void GR_3D_Light_Define_Point(int i, float x, float y, float z, float range, uint32_t colour)
{
    i &= MAX_LIGHTS - 1;
    ColourToFloats(colour, g_LightColour[i]);
    g_LightPos[i][0] = x, g_LightPos[i][1] = y, g_LightPos[i][2] = z, g_LightPos[i][3] = 1.0f;
    // A range of zero or below, or NaN, becomes 0.001, so the stored range is positive.
    g_LightRange[i] = range > 0.0f ? range : 0.001f;
    if (g_UsingGL2 == 1) g_LightTypes[i] = 1;
}

void GR_3D_Light_Enable(int i, bool on)
{
    if (g_UsingGL2 != 1) return;
    i &= MAX_LIGHTS - 1;
    if (on) g_LightFlags |= 1 << i;
    else g_LightFlags &= ~(1 << i);
    // The totals are rebuilt from all the flags rather than adjusted, so enabling a light twice
    // does not count it twice.
    g_HighestUsedLight = 0;
    g_NumUsedDirectionalLights = 0;
    g_NumUsedPointLights = 0;
    for (int l = 0; l < MAX_LIGHTS; ++l) {
        if (!(g_LightFlags & 1 << l)) continue;
        // The result is 0 both when no light is on and when only light 0 is; with lights 0 and 2
        // on it is 2.
        if (l >= 1) g_HighestUsedLight = l;
        if (g_LightTypes[l] == 0) ++g_NumUsedDirectionalLights;
        else if (g_LightTypes[l] == 1) ++g_NumUsedPointLights;
    }
    // The larger of the two counts, not their sum: two directional lights and one point light give
    // 2.
    g_MaxUsedLights = g_NumUsedDirectionalLights > g_NumUsedPointLights ? g_NumUsedDirectionalLights
                                                                         : g_NumUsedPointLights;
}

void GR_3D_Light_Set_Ambient() {}
void GR_3D_Light_Update(int) {}
void GR_3D_Light_Process() {}
void GR_D3D_Lights_Resume() {}
