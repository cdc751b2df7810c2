// The draw colour and alpha, and untextured 2D shapes: points, lines, thick
// lines, triangles, rectangles, circles, ellipses, rounded rectangles,
// arrows, buttons, health bars and user primitives built vertex by vertex.
// Shapes go into the vertex batch with the solid white texture, so shapes of
// one primitive type batch together.
#pragma once

#include <cstdint>

#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"

struct ZTTPageEntry;

extern uint32_t Draw_Color;           // 0xAABBGGRR, alpha = Draw_Alpha
// The game's own starting colour (its options); game end and the text reset go back to it.
extern uint32_t g_InitialDrawColor;
extern int32_t Draw_Alpha;            // 0-255
extern float GR_Depth;                // z of every vertex written here
extern float g_CoordFixScaleX, g_CoordFixScaleY;
extern int32_t g_circle_steps;
constexpr int MAX_CIRCLE_STEPS = 64;
extern float g_circle_cos[MAX_CIRCLE_STEPS + 1];
extern float g_circle_sin[MAX_CIRCLE_STEPS + 1];
constexpr int MAX_PRIM_VERTICES = 1001;
extern SVertexXYZCUV prim_v[MAX_PRIM_VERTICES];
extern int32_t g_NumPrims;
extern int32_t g_PrimType;
extern int32_t g_PrimTexture;
extern ZTTPageEntry* g_pPrimTPE;
extern int32_t g_PrimTexturewidth, g_PrimTextureheight;
// Quad colours carry their corner number in bit 0 (red) and bit 16 (blue).
extern bool g_MarkVerts;
extern float ColArrayAlpha;
extern uint32_t UnMarkedColArray[4], MarkedColArray[4], CustomColArray[4];

void INITIALIZE_Graphics_Draw();

// --- colour state (red in the low byte throughout)
void ZTHVL_draw_set_colour(int colour);
void ZTHVL_draw_set_alpha(float a);
void GR_Draw_Set_Color3(int red, int green, int blue);
void GR_Draw_Set_Color4(int red, int green, int blue, float alpha);
uint32_t GR_Draw_Get_Color();
uint32_t GR_Draw_Get_D3DColor();
float GR_Draw_Get_Alpha();
int GR_Draw_Get_Color_Red();
int GR_Draw_Get_Color_Green();
int GR_Draw_Get_Color_Blue();
namespace Graphics {
// The four corner colours of a quad (top-left, top-right, bottom-right,
// bottom-left); the array is the module's and changes with the next call.
const uint32_t* GetColourArray(uint32_t colour, float alpha);
}

// --- clearing
void GR_Draw_Clear(uint32_t colour);
void GR_Draw_Clear_Alpha(uint32_t colour, float alpha);

// --- shapes
void ZTHVL_draw_point(float x, float y);
void ZTHVL_draw_point_ext(float x, float y, uint32_t colour);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_Line_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void GR_Draw_Line_Width(float x1, float y1, float x2, float y2, float width);
void GR_Draw_Line_Width_Ext(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void GR_Draw_Triangle_Ext(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                          uint32_t c3, bool outline);
void ZTHVL_draw_rectangle(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_Rectangle_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, bool outline);
void GR_Draw_Circle(float x, float y, float r, bool outline);
void GR_Draw_Circle_Ext(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_Ellipse_Ext(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline);
void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline);
void GR_Draw_RoundRect_Ext(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                           bool outline);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up);
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                       uint32_t midColour, uint32_t maxColour, int direction, bool showBack, bool showBorder);
void GR_Draw_Circle_Precision(int n);
int GR_Draw_Get_Circle_Precision();

// --- user primitives
// texture: a texture id, -1 for none, or (above 16384 or below -1) a page entry's address.
void GR_Draw_Primitive_Begin(int kind, int64_t texture);
void GR_Draw_Vertex(float x, float y);
void GR_Draw_Vertex_Color(float x, float y, uint32_t colour, float alpha);
void GR_Draw_Vertex_Texture(float x, float y, float u, float v);
void GR_Draw_Vertex_Texture_Color(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Draw_Primitive_End();
