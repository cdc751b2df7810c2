// Surfaces: off-screen images in a table of ids, each a render-target
// texture with its own frame buffer; the script-visible surface stack and the
// render-buffer stack beneath it that mirrors frame-buffer bindings.
#pragma once

#include <cstdint>

class Texture;
class IBitmap;

struct RSurface {
    int32_t id;
    int32_t textureId;  // -1 while the texture is freed
    int32_t width, height;
};

constexpr int32_t SURFACE_STACK_LIMIT = 16;  // StackSP above this refuses another set
extern int32_t StackSP;
extern int32_t currenttargets[4];
extern int32_t g_CurrentFrameBuffer;
// The frame buffer the shell draws the window through when it has one of its
// own (0: the window's own); colour slots 1-3 are never attached to it.
extern int32_t g_defaultFramebuffer;

// Whether new surfaces get a depth buffer.
extern bool g_createsurfacedepthbuffers;
// A packed depth-stencil buffer is attached at the one combined point.
extern bool g_SupportDepthStencilAttachment;
// Gives a render-target texture its frame buffer (and depth where flagged).
void _SetupRenderTargetFBO(Texture* texture, int width, int height);
// The texture is a colour target of the frame buffer bound now.
bool IsBoundAsRenderTarget(const Texture* texture);
// One of the eight stage textures last bound has this frame buffer (names
// of 0 or less, the window and "none", never match).
bool isSurfaceBoundAsTexture(int frameBuffer);
void GR_Surface_FreeAll();
// The size of the surface on target slot 0 and of its texture; false when
// the window is the target.
bool GR_Surface_CurrentTargetSize(int* width, int* height, int* textureWidth, int* textureHeight);

bool GR_Surface_Exists(int id);
// The number of surfaces in the table.
int GR_Surface_Count();
// Visits every surface of the table in its hash order.
void GR_Surface_ForEach(void (*visit)(const RSurface* surface, void* context), void* context);
int GR_Surface_Create(int width, int height, int id);
// As GR_Surface_Create, with the texture's special type and format.
int GR_Surface_Create_Special(int width, int height, int id, int formatType);
RSurface* GR_Surface_Get(int id);
int GR_Surface_Get_Width(int id);
int GR_Surface_Get_Height(int id);
int GR_Surface_Get_Texture(int id);
void GR_Surface_Free(int id, bool force);
bool GR_Texture_Free_Only(int id);
// Frees the surface's texture, keeping the record and its size; its texture
// id becomes -1. The record, or null.
RSurface* _FreeSurfaceData(int id);
bool GR_Surface_Resize(int id, int width, int height);
// The id is a current target or a target saved on the surface stack.
bool FindActiveSurface(int id);

// Drawing a surface's texture; angles in degrees. A surface that does not
// exist, or has no texture, draws nothing.
void GR_Surface_DrawSimple(int id, float x, float y);
void GR_Surface_Draw(int id, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
void GR_Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha);
// False, with the script error, for a surface that does not exist.
bool ZTHVL_draw_surface_part_ext(int id, float left, float top, float width, float height, float x, float y,
                                 float xscale, float yscale, uint32_t colour, float alpha);
void GR_Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xscale,
                            float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha);
void GR_Surface_DrawTiled(int id, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                          float regionLeft, float regionTop, float regionWidth, float regionHeight, uint32_t colour,
                          float alpha);
// The rectangle of a surface as a new 32-bit image owned by the caller; the
// part outside the surface reads as 0. Null before the device, for a surface
// without texture or for a width or height of 0 or less.
IBitmap* GR_Surface_Screenshot_Part(int id, int x, int y, int width, int height);

// The pixel at (x, y) of a surface's frame buffer as 0xAABBGGRR (red
// lowest); false for a surface without texture or a position outside it.
bool GR_Surface_GetPixel(int id, int x, int y, uint32_t* pixel);
// The whole surface, or the part of the rectangle that lies on it, written
// as a 32-bit PNG file at the size grabbed; false when nothing was grabbed
// or written.
bool GR_Surface_Save(int id, const char* name);
bool GR_Surface_SavePart(int id, const char* name, int x, int y, int width, int height);
// Replaces the pixels of the destination at (x, y) with the rectangle
// (left, top, width, height) of the source, alpha included: the copy never
// blends. The destination is the target for the copy and is reset after
// it; false when either surface has no texture or the target can't be set.
bool GR_Surface_Copy(int destination, int x, int y, int source, int left, int top, int width, int height);

bool ZTHVL_surface_set_target_ext(int slot, int id);
bool ZTHVL_surface_reset_target();
int ZTHVL_surface_get_target();
int ZTHVL_surface_get_target_ext(int slot);

namespace Graphics {
bool SaveRenderTarget();
bool RestoreRenderTarget();
bool SetRenderTarget(int slot, Texture* texture);
}  // namespace Graphics

// One level of the render-buffer stack: a frame-buffer binding.
struct RenderBufferEntry {
    int32_t frameBuffer;     // 0: the default frame buffer
    int32_t attachments[4];  // GL texture names on colour slots 1-3 (0 none)
    int32_t width, height;
};

void initRenderBufferStack();
int countRenderBufferStack();
// One more level holding what the current one holds; false when the stack is full.
bool pushRenderBufferStack();
// Drops the top level (never the base); the count before.
int popRenderBufferStack();
// The level a restore returns to; frame buffer 0 of -1 x -1 when none is saved.
RenderBufferEntry topRenderBufferStack();
// Binds a frame buffer of that size at the current level.
void bindFBO(int frameBuffer, int width, int height);
// Attaches a packed depth-stencil render buffer to the bound frame buffer.
void AttachDepthStencilBuffer(uint32_t renderBuffer);
// Selects the current level's colour attachments as the draw buffers.
void _UpdateActiveDrawBuffers();

// Every frame-buffer bind goes through here, recording where it was made
// from; a bind of -1 (no frame buffer) first prints that place.
void DBG_BindFramebufferAt(int frameBuffer, const char* file, int line);
#define DBG_BIND_FRAMEBUFFER(frameBuffer) DBG_BindFramebufferAt((frameBuffer), __FILE__, __LINE__)
