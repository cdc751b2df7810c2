// The OpenGL side of the graphics device: opening it on the shell's context,
// what the context reports, scenes, the viewport, clearing and reading the
// screen back.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Readback.h"
#include "macos/Mac_Window.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Support/Support_DS_Map.h"
#include "Platform/MemoryManager.h"
#include "host/host_gl.h"

namespace {

// Null both before the entry points are loaded and when the driver has no string for the name, so
// callers that need text put an empty string in its place.
const char* GLString(uint32_t name)
{
    const uint8_t* text = gl.GetString != nullptr ? gl.GetString(name) : nullptr;
    return text != nullptr ? reinterpret_cast<const char*>(text) : nullptr;
}

void Check(const char* tag) { GLErrorCheck(tag); }

}  // namespace

// Loads the entry points if need be, sets the starting GL state, records what the context can do
// and then creates the GL resources. On failure it returns before g_GraphicsInitialised is set,
// and SceneBegin and Clear do nothing while that flag is false.
bool Graphics::OpenWindow(void*, int, int, int flags)
{
    // A filled gl.Enable means the table is already loaded, and the test below then skips both the
    // context check and OpenGL_Init. This call must come first, since OpenGL_Init needs a current
    // context.
    CreateOpenGLContext();
    // The entry points come from the context the shell made current.
    if (gl.Enable == nullptr && (!Host_GL_HasContext() || !OpenGL_Init())) {
        dbg_csol->Output("OpenGL: no usable context, drawing is off\n");
        return false;
    }
    if (g_DeviceWidth <= 0 || g_DeviceHeight <= 0) {
        // The context starts with a viewport over the whole drawable.
        int32_t viewport[4] = {};
        // GL returns x, y, width, height in that order, hence indices 2 and 3 below. A size that
        // was already set is kept.
        gl.GetIntegerv(zgl::VIEWPORT, viewport);
        g_DeviceWidth = viewport[2];
        g_DeviceHeight = viewport[3];
    }
    g_GraphicsInitialised = true;
    Check("GLError  #1");
    gl.DepthRange(0.0, 1.0);
    Check("GLError  #2");
    gl.Enable(zgl::SCISSOR_TEST);
    Check("GLError  #3");
    gl.Disable(zgl::BLEND);
    gl.Disable(zgl::CULL_FACE);
    gl.Disable(zgl::STENCIL_TEST);
    gl.Disable(zgl::DITHER);
    Check("GLError  #4");
    // A fragment at the same depth as the stored one passes. With a strict less-than, a second
    // quad at equal depth, such as two from DrawQuad at z 0, would be rejected where they overlap.
    gl.DepthFunc(zgl::LEQUAL);
    Check("GLError  #5");
    GetOpenGLInfo();
    Check("GLError  #6");
    // The two options are single bits of flags: 24 (8 + 16) turns both on, 8 only the
    // interpolation.
    g_InterpolatePixels = (flags & 8) != 0;
    g_KeepAspectRatio = (flags & 16) != 0;
    Check("GLError  #7");
    if (g_UsingGL2 == 1) {
        Check("GLError  #13");
        InitOGLResources();
        Check("GLError  #14");
    }
    return true;
}

// Fills the capability globals from the version and extension strings. Apart from the GLSL string,
// a capability that isn't found leaves its global as it was instead of clearing it.
void GetOpenGLInfo()
{
    const char* version = GLString(zgl::VERSION);
    const char* extensions = GLString(zgl::EXTENSIONS);
    dbg_csol->Output("OpenGL: version string %s\n", version ? version : "");
    dbg_csol->Output("OpenGL: vendor string %s\n", GLString(zgl::VENDOR) ? GLString(zgl::VENDOR) : "");
    int32_t maxSize = 0;
    gl.GetIntegerv(zgl::MAX_TEXTURE_SIZE, &maxSize);
    // maxSize starts at 0, so a query that writes nothing leaves the earlier MAX_TEXTURE_SIZE in
    // place.
    if (maxSize > 0) MAX_TEXTURE_SIZE = maxSize;
    if (const char* glsl = GLString(zgl::SHADING_LANGUAGE_VERSION)) {
        // The driver's text goes in as an argument, not as the format, so a percent sign in it is
        // harmless; text longer than the buffer is cut and still terminated.
        std::snprintf(g_GLSLVersionString, sizeof(g_GLSLVersionString), "%s", glsl);
        dbg_csol->Output("OpenGL GLSL: version string %s\n", g_GLSLVersionString);
    } else {
        dbg_csol->Output("Error finding GLSL version, using 0\n");
        std::snprintf(g_GLSLVersionString, sizeof(g_GLSLVersionString), "0");
    }

    bool es = false;
    if (version != nullptr) {
        static constexpr struct {
            const char* text;
            int major, minor;
        } kVersions[] = {{"OpenGL ES-CM 1.1", 1, 1}, {"OpenGL ES 2.0", 2, 0}, {"OpenGL ES 3.2", 3, 2}};
        // Only these three texts mark the context as ES. A desktop version string matches none of
        // them, so es stays false and the branches below that ask for it are skipped.
        for (const auto& v : kVersions) {
            if (std::strstr(version, v.text) == nullptr) continue;
            g_GLVersionMajor = v.major;
            g_GLVersionMinor = v.minor;
            es = true;
        }
    }
    if (es && CheckGLVersion(1, 1)) {
        g_SupportVBOs = true;
        dbg_csol->Output("OpenGL: VBOs supported\n");
    }
    if (es && CheckGLVersion(2, 0)) {
        g_SupportNPOT = true;
        dbg_csol->Output("OpenGL: Non-power-of-two textures supported\n");
    } else if (HasExtension(extensions, "GL_OES_texture_npot")) {
        g_SupportNPOT = true;
        dbg_csol->Output("OpenGL: Non-power-of-two textures supported (through extension)\n");
    }
    if (HasExtension(extensions, "GL_OES_depth24")) {
        g_Support24bitDepth = true;
        dbg_csol->Output("OpenGL: 24bit depth supported\n");
    }
    if (HasExtension(extensions, "GL_OES_packed_depth_stencil")) {
        g_SupportPackedDepthStencil = true;
        dbg_csol->Output("OpenGL: packed 24bit depth/8bit stencil supported\n");
    }
    if (HasExtension(extensions, "GL_OES_stencil8")) {
        g_SupportSeparate8bitStencil = true;
        dbg_csol->Output("OpenGL: seperate 8bit stencil supported\n");
    }
    if (es && g_GLVersionMajor == 1 && g_GLVersionMinor >= 1 && HasExtension(extensions, "GL_EXT_texture_lod_bias")) {
        g_SupportLODBiasExt = true;
        gl.GetFloatv(0x84FD /* MAX_TEXTURE_LOD_BIAS */, &g_MaxLODBias);
        dbg_csol->Output("Max mip bias = %f\n", double(g_MaxLODBias));
    } else if (!es && CheckGLVersion(1, 4)) {
        g_MaxLODBias = 16.0f;
    }
    if (HasExtension(extensions, "GL_EXT_texture_filter_anisotropic") && g_GLInfo.maxAnisotropy >= 1.0f) {
        g_SupportAniso = true;
        // The conversion drops any fraction, and the test above makes the result at least 1: a
        // limit of 16.0 gives 16.
        g_MaxAniso = int32_t(g_GLInfo.maxAnisotropy);
        dbg_csol->Output("Anisotropic filtering supported, max aniso %d\n", g_MaxAniso);
    }
}

// Adds the context's strings and its texture limit to the caller's map. It also works with no
// entry points loaded: the strings are then empty and the size is the 1024 default.
void AddGraphicsInfo(CDS_Map* map)
{
    if (map == nullptr) return;
    // A non-null text picks a string value, a null one the number. Key and value are set to
    // undefined before they are written and released after the add, so each call cleans up its own
    // pair.
    auto add = [map](const char* name, const char* text, double number) {
        RValue key, value;
        SetUndefined(&key);
        SetUndefined(&value);
        ZTCreateString(&key, name);
        if (text != nullptr) ZTCreateString(&value, text);
        else MakeReal(&value, number);
        map->Add(&key, &value);
        FREE_RValue(&key);
        FREE_RValue(&value);
    };
    // Never returns null, because add would take a null text as a request to store the number, and
    // a missing string would turn into 0.
    auto string = [](uint32_t name) {
        const char* text = GLString(name);
        return text != nullptr ? text : "";
    };
    add("GL_VERSION", string(zgl::VERSION), 0);
    add("GL_VENDOR", string(zgl::VENDOR), 0);
    add("GL_RENDERER", string(zgl::RENDERER), 0);
    add("GL_EXTENSIONS", string(zgl::EXTENSIONS), 0);
    add("GL_SHADING_LANGUAGE_VERSION", g_UsingGL2 == 1 ? string(zgl::SHADING_LANGUAGE_VERSION) : "0", 0);
    int32_t maxSize = 1024;
    if (gl.GetIntegerv != nullptr) gl.GetIntegerv(zgl::MAX_TEXTURE_SIZE, &maxSize);
    add("GL_MAX_TEXTURE_SIZE", nullptr, maxSize);
}

void InitOGLResources()
{
    InitTextureResources();
    InitShaderManagerResources();
    InitVertexBuilderResources();
}

// Releases in the reverse order of InitOGLResources, then flushes the textures with
// g_bForceSurfaceFlush raised. The flag's earlier value is put back afterwards, so the forcing
// covers this one flush only.
void InvalidateOGLResources()
{
    FreeVertexBuilderResources();
    FreeShaderManagerResources();
    FreeTextureResources();
    const bool force = g_bForceSurfaceFlush;
    g_bForceSurfaceFlush = true;
    Graphics::TextureFlush(true);
    g_bForceSurfaceFlush = force;
}

void DeleteOGLResources()
{
    DeleteVertexBuilderResources();
    DeleteShaderManagerResources();
}

// ---------------------------------------------------------------------------
// Scenes

void Graphics::SceneBegin()
{
    // A second begin without an end is ignored, so the counter, the toggle and the perf frame
    // advance once per scene.
    if (begin_end || !g_GraphicsInitialised) return;
    ++g_SceneBegin;
    FrameToggle ^= 1;
    g_LastVerts = 0;
    begin_end = true;
    GraphicsPerf::BeginFrame();
    g_fFlip = false;
    _InvalidateTextureState();
}

void Graphics::SceneEnd()
{
    if (!begin_end) return;
    GraphicsPerf::EndFrame();
    if (g_GraphicsInitialised) {
        // Queued vertices have to be drawn before the buffers holding them are reset.
        Flush();
        ResetVBuffers();
        // The next scene starts from texture unit 0. g_CurrActiveTexture mirrors the GL state and
        // has to change together with it.
        if (g_UsingGL2 == 1 && g_CurrActiveTexture != 0) {
            gl.ActiveTexture(zgl::TEXTURE0);
            g_CurrActiveTexture = 0;
        }
    }
    begin_end = false;
}

// Only raises a flag, which the next SceneBegin lowers; nothing is presented here.
void Graphics::Flip() { g_fFlip = true; }

// ---------------------------------------------------------------------------
// Viewport and clearing

void Graphics::SetViewPort(int x, int y, int w, int h)
{
    // Kept as the caller gave them, before the flip below, because Clear compares them with the
    // size of the target.
    old_view_port_x = x, old_view_port_y = y, old_view_port_w = w, old_view_port_h = h;
    // The window's rows run bottom-up in OpenGL.
    const int glY = g_RenderTargetActive == 1 ? GR_Window_Get_Height() - y - h : y;
    // glClear ignores the viewport but obeys the scissor, so both get the same rectangle to
    // confine clears too. For a window 720 high, y 100 and h 200 give glY = 720 - 100 - 200 = 420.
    gl.Enable(zgl::SCISSOR_TEST);
    gl.Viewport(x, glY, w, h);
    gl.Scissor(x, glY, w, h);
}

namespace {

// Clears by drawing a quad over the current viewport instead of calling glClear. Matrices, render
// states and the user shader are saved first and put back at the end, so the caller's drawing
// carries on unchanged.
void ManualClear(uint32_t colour, float depth, int flags)
{
    ztMatrix saved[3];
    for (int kind = 0; kind < 3; ++kind) Graphics::GetMatrix(eMatrix(kind), saved[kind].m);
    g_States.SaveStates();
    const int userShader = g_NextActiveUserShaderM;
    Shader* activeShader = g_ActiveUserShader;
    Shader_SetM(-1);
    g_ActiveUserShader = nullptr;
    g_States.SetRenderState(eRS_ZEnable, 0);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_AlphaTestEnable, 0);
    g_States.SetRenderState(eRS_Lighting, 0);
    g_States.SetRenderState(eRS_CullMode, 0);
    // 15 sets all four channel bits; 0 keeps the colours untouched when only depth and stencil
    // were asked for.
    g_States.SetRenderState(eRS_ColorWriteEnable, (flags & eClear_Colour) ? 15 : 0);
    g_States.SetRenderState(eRS_ZWriteEnable, (flags & eClear_DepthStencil) ? 1 : 0);
    ztMatrix identity;
    identity.SetIdentity();
    // With identity matrices the vertex positions are already clip coordinates, so corners at -1
    // and 1 reach the viewport's edges whatever its size.
    Graphics::SetMatrices(identity.m, identity.m, identity.m);
    auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, eVF_XYZC, 4));
    v[0] = {-1, -1, depth, colour};
    v[1] = {-1, 1, depth, colour};
    v[2] = {1, -1, depth, colour};
    v[3] = {1, 1, depth, colour};
    // Must come before the restore: the quad is only queued so far and has to be drawn under the
    // states set above.
    Graphics::Flush();
    g_States.RestoreStates();
    // SetMatrices takes the matrix of kind 2 first, then kinds 0 and 1, so the saved array is not
    // passed in index order.
    Graphics::SetMatrices(saved[2].m, saved[0].m, saved[1].m);
    Shader_SetM(userShader);
    g_ActiveUserShader = activeShader;
}

}  // namespace

void Graphics::Clear(uint32_t colour, float depth, int stencil, int flags)
{
    if (!g_GraphicsInitialised || flags == 0) return;
    // Drawing queued before the clear must reach the target first, or it would land on top of the
    // cleared pixels.
    Flush();
    ++g_NumClears;
    if (g_bManualClear) {
        ManualClear(colour, depth, flags);
        return;
    }
    g_States.SaveStates();
    // glClear obeys the colour, depth and stencil write masks, so they are opened fully here; a
    // mask left by earlier drawing would otherwise keep parts of the buffers from being cleared.
    g_States.SetRenderState(eRS_ColorWriteEnable, 15);
    g_States.SetRenderState(eRS_AlphaBlendEnable, 0);
    g_States.SetRenderState(eRS_StencilWriteMask, 0xFFFFFFFF);
    g_States.SetRenderState(eRS_ZWriteEnable, 1);
    g_States.SetRenderState(eRS_StencilEnable, 1);
    uint32_t mask = 0;
    if (flags & eClear_Colour) {
        g_LastColour = colour;
        // Red is the lowest byte and alpha the highest: 0xFF0080FF gives red 1.0, green 128/255
        // (about 0.5), blue 0 and alpha 1.0.
        gl.ClearColor(float(colour & 0xFF) / 255.0f, float(colour >> 8 & 0xFF) / 255.0f,
                      float(colour >> 16 & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
        mask |= zgl::COLOR_BUFFER_BIT;
    }
    if (flags & eClear_DepthStencil) {
        gl.ClearDepth(1.0);
        gl.ClearStencil(stencil);
        mask |= zgl::DEPTH_BUFFER_BIT | zgl::STENCIL_BUFFER_BIT;
    }
    // gl.Clear below is called directly and not through g_States, so the states set above have to
    // be in GL by now.
    g_States.Flush();
    GraphicsPerf::Push(0xFF808080, "Clear");
    // Width and height may each match either side of the target, so on a 1280x720 target a
    // 720x1280 viewport at the origin counts as whole too. The scissor is then lifted for the
    // clear and turned on again right after it.
    const bool wholeTarget = old_view_port_x == 0 && old_view_port_y == 0 &&
                             (old_view_port_w == g_CurrFBOWidth || old_view_port_w == g_CurrFBOHeight) &&
                             (old_view_port_h == g_CurrFBOHeight || old_view_port_h == g_CurrFBOWidth);
    if (wholeTarget) gl.Disable(zgl::SCISSOR_TEST);
    gl.Clear(mask);
    if (wholeTarget) gl.Enable(zgl::SCISSOR_TEST);
    GraphicsPerf::Pop();
    g_States.RestoreStates();
}

uint8_t* Graphics::GrabScreenRect(int, int, int x, int y, int* w, int* h)
{
    // Queued drawing has to be on the target before its pixels are read.
    Flush();
    // The size is only read through w and h, never changed. A negative length means no block can
    // be made for it, and the caller gets null.
    const int64_t length = PixelBlockLength(*w, *h);
    if (length < 0) return nullptr;
    const int64_t width = *w, height = *h;
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(length), __FILE__, __LINE__, true));
    // The window's frame buffer holds its bottom row first. A surface (the
    // application surface while the game draws) is drawn with a flipped
    // projection: its first row is its top one.
    const bool surface = g_CurrentFrameBuffer != 0;
    const int64_t targetWidth = surface ? g_CurrFBOWidth : GR_Window_Get_Width();
    const int64_t targetHeight = surface ? g_CurrFBOHeight : GR_Window_Get_Height();
    // Only the part on the target is read (GL leaves pixels outside it
    // undefined); the rest of the block stays 0.
    const int64_t left = std::max<int64_t>(x, 0), right = std::min<int64_t>(int64_t{x} + width, targetWidth);
    // For y -10 and h 100 on a window 720 high, top is 0 and bottom 90. The read then starts at GL
    // row 720 - 90 = 630, and its last row, 89, lands in row 10 of the block.
    const int64_t top = std::max<int64_t>(y, 0), bottom = std::min<int64_t>(int64_t{y} + height, targetHeight);
    // A rectangle wholly off the target yields a zeroed block, not null, and reads nothing.
    if (right <= left || bottom <= top) return block;
    const int64_t columns = right - left, rows = bottom - top;
    const size_t rowBytes = size_t(columns) * 4;
    auto* read = static_cast<uint8_t*>(MemoryManager::Alloc(rowBytes * size_t(rows), __FILE__, __LINE__, true));
    // Four-byte pixels make every row a multiple of 4, so GL adds no padding and rowBytes is the
    // true stride. An alignment of 8 would pad a 3-pixel row from 12 to 16 bytes.
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 4);
    gl.ReadPixels(int(left), int(surface ? top : targetHeight - bottom), int(columns), int(rows), zgl::RGBA,
                  zgl::UNSIGNED_BYTE, read);
    for (int64_t row = 0; row < rows; ++row) {
        // Window rows are taken from the last to the first to put the top row first; surface rows
        // already come in that order.
        const uint8_t* from = read + size_t(surface ? row : rows - 1 - row) * rowBytes;
        std::memcpy(block + size_t((top - y + row) * width + (left - x)) * 4, from, rowBytes);
    }
    MemoryManager::Free(read);
    // The block now belongs to the caller; only the temporary read buffer is freed here.
    return block;
}

// Fills two triangles that share the diagonal from (x1, y1) to (x2, y2), with one colour and z 0
// throughout. The vertices are only queued, and the next Flush draws them.
void Graphics::DrawQuad(Texture* texture, float x1, float y1, float x2, float y2, float u1, float v1, float u2,
                        float v2, uint32_t colour)
{
    auto* v = static_cast<SVertexXYZCUV*>(AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, 6));
    v[0] = {x1, y1, 0, colour, u1, v1};
    v[1] = {x2, y1, 0, colour, u2, v1};
    v[2] = {x2, y2, 0, colour, u2, v2};
    v[3] = {x2, y2, 0, colour, u2, v2};
    v[4] = {x1, y2, 0, colour, u1, v2};
    v[5] = {x1, y1, 0, colour, u1, v1};
}
