// Surfaces: off-screen images in a table of ids, each a render-target
// texture with its own frame buffer; the script-visible surface stack and the
// render-buffer stack beneath it that mirrors frame-buffer bindings.
#pragma once

#include <cstdint>

class Texture;

struct RSurface {
    int32_t id;
    int32_t textureId;  // -1 while the texture is freed
    int32_t width, height;
};

constexpr int32_t SURFACE_STACK_LIMIT = 16;  // StackSP above this refuses another set
extern int32_t StackSP;
extern int32_t currenttargets[4];
extern int32_t g_CurrentFrameBuffer;

// Whether new surfaces get a depth buffer.
extern bool g_createsurfacedepthbuffers;
// Gives a render-target texture its frame buffer (and depth where flagged).
void _SetupRenderTargetFBO(Texture* texture, int width, int height);
// The texture is a colour target of the frame buffer bound now.
bool IsBoundAsRenderTarget(const Texture* texture);
void GR_Surface_FreeAll();
// The size of the surface on target slot 0 and of its texture; false when
// the window is the target.
bool GR_Surface_CurrentTargetSize(int* width, int* height, int* textureWidth, int* textureHeight);

bool GR_Surface_Exists(int id);
int GR_Surface_Create(int width, int height, int id);
RSurface* GR_Surface_Get(int id);
int GR_Surface_Get_Width(int id);
int GR_Surface_Get_Height(int id);
int GR_Surface_Get_Texture(int id);
void GR_Surface_Free(int id, bool force);
bool GR_Texture_Free_Only(int id);
bool GR_Surface_Resize(int id, int width, int height);
bool FindActiveSurface(int id);
void GR_Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha);

bool ZTHVL_surface_set_target_ext(int slot, int id);
bool ZTHVL_surface_reset_target();
int ZTHVL_surface_get_target();
int ZTHVL_surface_get_target_ext(int slot);

namespace Graphics {
bool SaveRenderTarget();
bool RestoreRenderTarget();
bool SetRenderTarget(int slot, Texture* texture);
}  // namespace Graphics

void initRenderBufferStack();
int countRenderBufferStack();
// One more level holding what the current one holds; false when the stack is full.
bool pushRenderBufferStack();
// Drops the top level (never the base); the count before.
int popRenderBufferStack();
// Binds a framebuffer of that size at the current level.
void bindFBO(int frameBuffer, int width, int height);
