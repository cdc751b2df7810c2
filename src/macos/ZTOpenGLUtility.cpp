/*
 * Turns image data into OpenGL textures, draws a texture over the whole view, and handles an
 * off-screen render target and PowerVR uploads. Encoded bytes are recognised by their signature,
 * decoded to four bytes per pixel and handed to loadTextureData, which creates the texture. Fitted
 * drawing goes through shaders or the fixed-function pipeline, depending on g_UsingGL2; the
 * shaders are built on first use and kept in one shared cache. That cache belongs to a context, so
 * releaseContextObjects has to run while that context is still current. Code here that binds a
 * texture also calls SetLastTextureDirty, since the bind bypasses the renderer's own tracking.
 */
#include "macos/ZTOpenGLUtility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Platform/MemoryManager.h"
#include "host/host_pvrtc.h"
#include "macos/Mac_Paths.h"
#include "macos/ZTGLView.h"

namespace {

// ---------------------------------------------------------------------------
// Images

// Copies decoded pixels into the image when the decoder gave any.
void Adopt(ZTImage& image, const uint8_t* pixels, int width, int height)
{
    // A failed decode leaves the image as it was.
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    image.width = width;
    image.height = height;
    // The pixels are copied, so the decoder's buffer can be freed right afterwards. Widening each
    // factor to size_t keeps a large image's byte count from overflowing int.
    image.pixels.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
}

bool IsJPEG(const uint8_t* data, size_t length)
{
    return length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// The four characters common to GIF87a and GIF89a.
bool IsGIF(const uint8_t* data, size_t length) { return length >= 4 && std::memcmp(data, "GIF8", 4) == 0; }

// A whole file, refused past the decoders' 32-bit lengths.
std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    // Opening at the end makes the first tellg return the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    // A failed tellg gives -1, so this test catches it along with empty files.
    if (size <= 0 || uint64_t(size) > MAX_DECODED_IMAGE_BYTES) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    // A short read gives an empty result, never a partly filled one.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

// ---------------------------------------------------------------------------
// The splash shaders, built at the first fitted drawing in shader mode

const char* const kSplashVertexShader =
    "#version 120\n"
    "attribute vec2 i_vPosition;\n"
    "attribute vec2 i_vTexcoord;\n"
    "varying vec2 o_vTexcoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = vec4(i_vPosition, 0.0, 1.0);\n"
    "    o_vTexcoord = i_vTexcoord;\n"
    "}\n";

const char* const kSplashPixelShader =
    "#version 120\n"
    "uniform sampler2D s_TexSampler;\n"
    "varying vec2 o_vTexcoord;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(s_TexSampler, o_vTexcoord);\n"
    "}\n";

// Object names and locations of the one splash program. A location of -1 means that the linked
// program has no such active variable.
struct SplashShaderCache {
    uint32_t vertexShader = 0;
    uint32_t pixelShader = 0;
    uint32_t program = 0;
    int32_t linked = 0;
    int32_t position = -1;
    int32_t texcoord = -1;
    int32_t sampler = -1;
};
SplashShaderCache s_splash;

bool BuildSplashShaders()
{
    SplashShaderCache& c = s_splash;
    // Shaders of an earlier attempt whose program did not link are made again.
    for (uint32_t* shader : {&c.vertexShader, &c.pixelShader}) {
        if (*shader != 0) gl.DeleteShader(*shader);
        *shader = 0;
    }
    c.vertexShader = LoadShader(zgl::VERTEX_SHADER, kSplashVertexShader, nullptr);
    c.pixelShader = LoadShader(zgl::FRAGMENT_SHADER, kSplashPixelShader, nullptr);
    c.program = gl.CreateProgram();
    if (c.program == 0) return false;
    if (c.vertexShader != 0) gl.AttachShader(c.program, c.vertexShader);
    if (c.pixelShader != 0) gl.AttachShader(c.program, c.pixelShader);
    gl.LinkProgram(c.program);
    gl.GetProgramiv(c.program, zgl::LINK_STATUS, &c.linked);
    // On failure the program's name goes back to 0, which makes the next fitted drawing try again;
    // the shaders stay in the cache until that attempt deletes them.
    if (c.linked == 0) {
        int32_t length = 0;
        gl.GetProgramiv(c.program, zgl::INFO_LOG_LENGTH, &length);
        if (length > 1) {
            std::vector<char> log(static_cast<size_t>(length));
            gl.GetProgramInfoLog(c.program, length, nullptr, log.data());
        }
        gl.DeleteProgram(c.program);
        c.program = 0;
        return false;
    }
    c.position = gl.GetAttribLocation(c.program, "i_vPosition");
    c.texcoord = gl.GetAttribLocation(c.program, "i_vTexcoord");
    c.sampler = gl.GetUniformLocation(c.program, "s_TexSampler");
    return true;
}

ZTSize ViewSize(const ZTGLView* view)
{
    if (view == nullptr) return {};
    const ZTRect frame = view->frame();
    return ZTSize{frame.width, frame.height};
}

void BindSplashTexture(const _tTexture& texture)
{
    gl.BindTexture(zgl::TEXTURE_2D, texture.tid);
    SetLastTextureDirty();
}

void FittedWithShaders(const _tTexture& texture, const ZTGLView* view)
{
    SplashShaderCache& c = s_splash;
    // If the build fails, nothing is drawn in this call.
    if ((c.vertexShader == 0 || c.pixelShader == 0 || c.program == 0 || c.linked == 0) && !BuildSplashShaders())
        return;
    BindShader(c.program);
    GLErrorCheck("RenderSplash 3");
    const ZTSize size = ViewSize(view);
    const float vw = float(size.width), vh = float(size.height);
    BindSplashTexture(texture);
    // Compares the aspect ratios and shrinks one axis of the full -1 to 1 square. A 1600x800
    // texture has ta = 2; in a 1000x1000 view va = 1, so top becomes 0.5 and bottom -0.5, which
    // leaves bands above and below. With ta = 1 and va = 2, the quad runs from -0.5 to 0.5 across
    // instead.
    const float ta = float(texture.width) / float(texture.height), va = vw / vh;
    float left = -1, right = 1, top = 1, bottom = -1;
    if (ta > va) {
        top = va / ta;
        bottom = -top;
    } else if (ta < va) {
        right = ta / va;
        left = -right;
    }
    // Strip order: top left, top right, bottom left, bottom right; position then texture coordinate.
    const float vertices[16] = {left, top, 0, 0, right, top, 1, 0, left, bottom, 0, 1, right, bottom, 1, 1};
    // The vertices are in client memory. With a buffer still bound, OpenGL would read the pointers
    // below as offsets into that buffer.
    gl.BindBuffer(zgl::ARRAY_BUFFER, 0);
    ForgetVertexArrayPointers();
    for (int32_t location : {c.position, c.texcoord}) {
        if (location < 0) continue;
        // Each vertex takes 16 bytes: two floats of position, then two of texture coordinate,
        // hence the offset of 2 floats. The array is local, so the draw has to happen before this
        // function returns.
        gl.VertexAttribPointer(uint32_t(location), 2, zgl::FLOAT, 0, 16, vertices + (location == c.position ? 0 : 2));
        gl.EnableVertexAttribArray(uint32_t(location));
    }
    GLErrorCheck("RenderSplash 4");
    // The sampler reads texture unit 0, so that unit has to be the active one when the splash
    // texture is bound.
    gl.Uniform1i(c.sampler, 0);
    gl.DrawArrays(zgl::TRIANGLE_STRIP, 0, 4);
    // The renderer enables only the arrays of its own draws; none of these may stay on.
    for (int32_t location : {c.position, c.texcoord})
        if (location >= 0) gl.DisableVertexAttribArray(uint32_t(location));
}

// The entry points are null where the context offers no fixed-function pipeline; each fixed
// drawing path tests this first.
bool HasFixedFunction() { return gl.Begin != nullptr && gl.MatrixMode != nullptr && gl.Ortho != nullptr; }

// Texture row 0 lands on y0. With y growing downwards, as DrawFixed sets it up, the image's first
// row is at the top. The matrices are the caller's business.
void Quad(double x0, double y0, double x1, double y1)
{
    gl.Begin(zgl::QUADS);
    gl.TexCoord2f(0, 0), gl.Vertex2f(float(x0), float(y0));
    gl.TexCoord2f(1, 0), gl.Vertex2f(float(x1), float(y0));
    gl.TexCoord2f(1, 1), gl.Vertex2f(float(x1), float(y1));
    gl.TexCoord2f(0, 1), gl.Vertex2f(float(x0), float(y1));
    gl.End();
}

void FixedState(const _tTexture& texture)
{
    // A program left in use would replace the fixed pipeline's processing, so program 0 is bound
    // first.
    if (gl.UseProgram != nullptr) BindShader(0);
    gl.Disable(zgl::DEPTH_TEST);
    gl.Enable(zgl::TEXTURE_2D);
    BindSplashTexture(texture);
}

// The texture in the fixed-function pipeline over the view, in points with y
// growing downwards: fitted inside it with its aspect kept, or stretched.
void DrawFixed(const _tTexture& texture, const ZTGLView* view, bool fitted)
{
    const ZTSize size = ViewSize(view);
    const double vw = size.width, vh = size.height;
    // Without a view the quad has no size.
    if (!HasFixedFunction() || vw <= 0 || vh <= 0) return;
    FixedState(texture);
    gl.MatrixMode(zgl::PROJECTION);
    gl.PushMatrix();
    gl.LoadIdentity();
    // Passing the height as bottom and 0 as top is what makes y grow downwards.
    gl.Ortho(0, vw, vh, 0, -1, 1);
    gl.MatrixMode(zgl::MODELVIEW);
    gl.PushMatrix();
    gl.LoadIdentity();
    const float ta = float(texture.width) / float(texture.height), va = float(vw / vh);
    // A texture wider than the view keeps the full width. In an 800x400 view (va = 2), a texture
    // with ta = 4 gets h = 2 * 400 / 4 = 200 and y0 = 100, so the quad spans y 100 to 300.
    // Truncation keeps the edges on whole points when the view's size is whole.
    if (fitted && ta > va) {
        const double h = std::trunc(va * vh / ta), y0 = std::trunc((vh - h) * 0.5);
        Quad(0, y0, vw, vh - y0);
    } else if (fitted && va > ta) {
        // The narrower case in the same view: with ta = 1, w = 1 * 800 / 2 = 400 and x0 = 200, so
        // the quad spans x 200 to 600.
        const double w = std::trunc(ta * vw / va), x0 = std::trunc((vw - w) * 0.5);
        Quad(x0, 0, vw - x0, vh);
    } else {
        Quad(0, 0, vw, vh);
    }
    // Both matrices are restored and modelview is left as the current mode. The rest of FixedState
    // stays in force: no depth test, texturing on, no program.
    gl.PopMatrix();
    gl.MatrixMode(zgl::PROJECTION);
    gl.PopMatrix();
    gl.MatrixMode(zgl::MODELVIEW);
}

uint32_t LE32(const uint8_t* p)
{
    // Assembling the value from bytes works at any alignment and on any byte order. The casts come
    // before the shifts so that a high top byte cannot overflow a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the bound frame buffer is complete; when not, its status goes to
// standard output in the message's format (the status twice).
bool IsComplete(const char* message)
{
    const uint32_t status = gl.CheckFramebufferStatusEXT(zgl::FRAMEBUFFER);
    if (status == zgl::FRAMEBUFFER_COMPLETE) return true;
    std::printf(message, status, status);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// ZTImage

ZTImage ZTImage::fromData(const uint8_t* data, size_t length)
{
    ZTImage image;
    // The decoders take 32-bit lengths, so longer data is refused instead of being cut short.
    if (data == nullptr || length == 0 || length > UINT32_MAX) return image;
    const uint32_t n = uint32_t(length);
    int w = 0, h = 0;
    // The signature alone picks the decoder. Each branch copies the pixels first and then releases
    // the decoder's memory in the way that decoder requires. Data of another kind returns the
    // image empty.
    if (IsPNGData(data, n)) {
        ztPNGFile state{};
        Adopt(image, ReadPNGFileCustomContext(&state, data, n, &w, &h, false), w, h);
        FreePNG(&state, true);
    } else if (IsQOIFData(data, n)) {
        uint8_t* pixels = ReadQOIFFile(data, n, &w, &h, false);
        Adopt(image, pixels, w, h);
        FreeQOIFFile(pixels);
    } else if (IsJPEG(data, length) || IsGIF(data, length)) {
        uint8_t* pixels = IsJPEG(data, length) ? ReadJPEGFile(data, n, &w, &h, false) : ReadGIFFile(data, n, &w, &h, false);
        Adopt(image, pixels, w, h);
        MemoryManager::Free(pixels);
    }
    return image;
}

// ---------------------------------------------------------------------------
// ZTOpenGLUtility

bool ZTOpenGLUtility::loadTextureData(const uint8_t* pixels, int width, int height, int bytesPerPixel,
                                      _tTexture* into)
{
    // The result is true on each path, so it does not tell whether pixels arrived; callers have to
    // look at the texture's name and size.
    if (into == nullptr) return true;
    *into = _tTexture{width, height, 0};
    // Without a context the size is recorded and the name stays 0.
    if (gl.GenTextures == nullptr) return true;
    gl.GenTextures(1, &into->tid);
    gl.BindTexture(zgl::TEXTURE_2D, into->tid);
    // RGB stands for three bytes per pixel and for any count not listed below.
    uint32_t format = zgl::RGB;
    switch (bytesPerPixel) {
    case 1: format = zgl::LUMINANCE; break;
    case 2: format = zgl::LUMINANCE_ALPHA; break;
    case 4: format = zgl::RGBA; break;
    default: break;
    }
    // Rows are packed whatever their width.
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 1);
    // Null pixels are allowed: the storage is made with undefined contents. The 4 is OpenGL's old
    // way of asking for four components.
    gl.TexImage2D(zgl::TEXTURE_2D, 0, 4, width, height, 0, format, zgl::UNSIGNED_BYTE, pixels);
    // 4 is OpenGL's default, put back for uploads that rely on it.
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 4);
    // The default minifying filter expects mipmaps; without this setting the texture would be
    // incomplete, since only level 0 exists.
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, int32_t(zgl::LINEAR));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, int32_t(zgl::LINEAR));
    SetLastTextureDirty();
    return true;
}

bool ZTOpenGLUtility::loadTextureImage(const ZTImage& image, _tTexture* into)
{
    // An empty image still gets a texture name, only without pixels.
    return loadTextureData(image.pixels.empty() ? nullptr : image.pixels.data(), image.width, image.height, 4, into);
}

bool ZTOpenGLUtility::loadTextureData(const uint8_t* data, size_t length, _tTexture* into)
{
    return loadTextureImage(ZTImage::fromData(data, length), into);
}

bool ZTOpenGLUtility::loadTextureFile(const char* path, _tTexture* into)
{
    std::string file = path != nullptr ? path : "";
    std::error_code error;
    // The bundle's resource of the name and type: the same relative path under its resources.
    if (!std::filesystem::exists(file, error)) file = Mac_BundleResourcesFolder() + "/" + file;
    const std::vector<uint8_t> bytes = ReadWholeFile(file);
    int w = 0, h = 0;
    // PNG goes straight from the decoder to the texture. For anything else this gives null and
    // fromData tries the other formats; a file that could not be read ends there as an empty
    // image.
    const uint8_t* pixels =
        bytes.empty() ? nullptr : ReadPNGFile(bytes.data(), uint32_t(bytes.size()), &w, &h, true);
    if (pixels != nullptr)
        loadTextureData(pixels, w, h, 4, into);
    else
        loadTextureImage(ZTImage::fromData(bytes.data(), bytes.size()), into);
    // The decoder's memory is released only after the upload has read the pixels.
    FreePNGFile();
    return true;
}

void ZTOpenGLUtility::renderFullScreenProportional(const _tTexture& texture, const ZTGLView* view)
{
    // Any value other than 0 or 1 draws nothing.
    if (g_UsingGL2 == 1)
        FittedWithShaders(texture, view);
    else if (g_UsingGL2 == 0)
        DrawFixed(texture, view, true);
}

void ZTOpenGLUtility::renderFullScreen(const _tTexture& texture, const ZTGLView* view)
{
    // Stretching exists only in the fixed-function pipeline; a context without it draws nothing
    // here.
    DrawFixed(texture, view, false);
}

void ZTOpenGLUtility::setFullScreenState(const _tTexture& texture)
{
    if (HasFixedFunction()) FixedState(texture);
}

ZTImage ZTOpenGLUtility::image(const ZTImage& source, const ZTSize& resizeTo)
{
    ZTImage out;
    const double tw = std::floor(resizeTo.width), th = std::floor(resizeTo.height);
    // Written as a negated test so that NaN is refused along with sizes below 1.
    if (!(tw >= 1 && th >= 1) || !ImageSizeAllowed(int64_t(tw), int64_t(th))) return out;
    out.width = int32_t(tw);
    out.height = int32_t(th);
    // The zero fill is the result when the source has too few pixels: a fully transparent image of
    // the requested size.
    out.pixels.assign(size_t(out.width) * size_t(out.height) * 4, 0);
    if (source.width <= 0 || source.height <= 0 || source.pixels.size() < size_t(source.width) * source.height * 4)
        return out;
    // Bilinear samples of the source at each target pixel's centre, weighted
    // by alpha so that transparent pixels lend no colour.
    const double sx = double(source.width) / out.width, sy = double(source.height) / out.height;
    auto at = [&](int x, int y) { return &source.pixels[(size_t(y) * size_t(source.width) + size_t(x)) * 4]; };
    for (int y = 0; y < out.height; ++y) {
        // Maps the target pixel's centre into the source. Going from 4 rows to 2, sy is 2, so row
        // 0 gives 0.5 * 2 - 0.5 = 0.5, an equal mix of source rows 0 and 1. The clamp, with the
        // limit on y1, repeats the edge row instead of reading past it.
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(source.height - 1));
        const int y0 = int(fy), y1 = std::min(y0 + 1, source.height - 1);
        const double wy = fy - y0;
        for (int x = 0; x < out.width; ++x) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(source.width - 1));
            const int x0 = int(fx), x1 = std::min(x0 + 1, source.width - 1);
            const double wx = fx - x0;
            const uint8_t* corner[4] = {at(x0, y0), at(x1, y0), at(x0, y1), at(x1, y1)};
            const double weight[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
            double sum[4] = {};
            for (int k = 0; k < 4; ++k) {
                // The four weights add up to 1, so the alpha sum stays within 0 to 255.
                const double alpha = corner[k][3] * weight[k];
                for (int c = 0; c < 3; ++c) sum[c] += corner[k][c] * alpha;
                sum[3] += alpha;
            }
            uint8_t* o = &out.pixels[(size_t(y) * size_t(out.width) + size_t(x)) * 4];
            // Dividing by the alpha sum undoes the weighting. Opaque red mixed half and half with
            // a transparent pixel keeps red at 255 and gets alpha 128. Where all the corners are
            // transparent the colour is 0, which avoids a division by zero.
            for (int c = 0; c < 3; ++c) o[c] = sum[3] > 0 ? uint8_t(std::lround(sum[c] / sum[3])) : 0;
            o[3] = uint8_t(std::lround(sum[3]));
        }
    }
    return out;
}

void ZTOpenGLUtility::renderImage(uint32_t textureName, const ZTRect& toRect)
{
    if (!HasFixedFunction()) return;
    gl.Disable(zgl::DEPTH_TEST);
    gl.Enable(zgl::TEXTURE_2D);
    gl.BindTexture(zgl::TEXTURE_2D, textureName);
    SetLastTextureDirty();
    // No matrix is set here, so the rectangle is in the units of whatever projection the caller
    // has in place.
    Quad(toRect.x, toRect.y, toRect.x + toRect.width, toRect.y + toRect.height);
}

void ZTOpenGLUtility::releaseContextObjects()
{
    SplashShaderCache& c = s_splash;
    // Without the entry points nothing can be deleted, and the names are merely forgotten.
    if (gl.DeleteProgram != nullptr) {
        if (c.program != 0) gl.DeleteProgram(c.program);
        for (uint32_t shader : {c.vertexShader, c.pixelShader})
            if (shader != 0) gl.DeleteShader(shader);
    }
    // Clearing the cache makes the next fitted drawing build the shaders anew; old names would
    // mean nothing in another context.
    c = SplashShaderCache{};
}

// ---------------------------------------------------------------------------
// GLRenderTarget

GLRenderTarget* GLRenderTarget::initWithCGSize(double width, double height)
{
    size = ZTSize{width, height};
    // The object is returned even if creation failed; bOk holds the outcome.
    create();
    return this;
}

GLRenderTarget::~GLRenderTarget()
{
    // The frame buffer goes before the depth buffer and texture attached to it. Names that are
    // still 0 or entry points that were never loaded are skipped.
    if (renderBuffer != 0 && gl.DeleteFramebuffersEXT != nullptr) gl.DeleteFramebuffersEXT(1, &renderBuffer);
    if (depthTextureName != 0 && gl.DeleteRenderbuffersEXT != nullptr) gl.DeleteRenderbuffersEXT(1, &depthTextureName);
    if (textureName != 0 && gl.DeleteTextures != nullptr) gl.DeleteTextures(1, &textureName);
    renderBuffer = depthTextureName = textureName = 0;
    bOk = false;
}

bool GLRenderTarget::create()
{
    bOk = false;
    // Leaves before any name is generated. Past this point, the names of a target that turns out
    // incomplete stay until the destructor deletes them.
    if (!g_GLInfo.framebufferObjects || gl.GenTextures == nullptr) return false;
    const int32_t w = int32_t(size.width), h = int32_t(size.height);
    gl.GenTextures(1, &textureName);
    gl.BindTexture(zgl::TEXTURE_2D, textureName);
    SetLastTextureDirty();
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_WRAP_S, int32_t(zgl::CLAMP_TO_EDGE));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_WRAP_T, int32_t(zgl::CLAMP_TO_EDGE));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, int32_t(zgl::LINEAR));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, int32_t(zgl::LINEAR));
    // Null pixels reserve the storage without filling it.
    gl.TexImage2D(zgl::TEXTURE_2D, 0, int32_t(zgl::RGBA8), w, h, 0, zgl::RGBA, zgl::UNSIGNED_BYTE, nullptr);

    gl.GenRenderbuffersEXT(1, &depthTextureName);
    gl.BindRenderbufferEXT(zgl::RENDERBUFFER, depthTextureName);
    // One buffer serves both depth and stencil, at the colour texture's size so that the
    // attachments match.
    gl.RenderbufferStorageEXT(zgl::RENDERBUFFER, zgl::DEPTH24_STENCIL8, w, h);

    gl.GenFramebuffersEXT(1, &renderBuffer);
    DBG_BIND_FRAMEBUFFER(int(renderBuffer));
    gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0, zgl::TEXTURE_2D, textureName, 0);
    // This first check shows by its message whether colour alone already fails; the one after the
    // depth attachment sets the final bOk.
    bOk = IsComplete("Frame buffer error prior to depth generation 0x%04x (%d)\n");

    AttachDepthStencilBuffer(depthTextureName);
    bOk = IsComplete("Ooops frame buffer Kaput 0x%04x (%d)\n");

    // Frame buffer 0 is bound again whatever the outcome, so later drawing does not land in this
    // target.
    DBG_BIND_FRAMEBUFFER(0);
    return bOk;
}

// Frames are drawn into the view's own frame buffer: nothing to bind.
void GLRenderTarget::bindRenderTarget() {}

void GLRenderTarget::unbindRenderTarget()
{
    if (bOk) bindFBO(0, -1, -1);
}

void GLRenderTarget::bindTexture()
{
    // An incomplete target leaves the current binding untouched, here and in unbindTexture.
    if (!bOk) return;
    gl.BindTexture(zgl::TEXTURE_2D, textureName);
    SetLastTextureDirty();
}

void GLRenderTarget::unbindTexture()
{
    if (!bOk) return;
    gl.BindTexture(zgl::TEXTURE_2D, 0);
    SetLastTextureDirty();
}

bool GLRenderTarget::saveToPNGNamed(const char* path)
{
    // Since bindRenderTarget binds nothing, the pixels come from the frame buffer that is bound
    // when this is called.
    bindRenderTarget();
    const int64_t w = int64_t(size.width), h = int64_t(size.height);
    if (w <= 0 || h <= 0 || !ImageSizeAllowed(w, h) || gl.ReadPixels == nullptr) return false;
    const size_t row = size_t(w) * 4;
    auto* pixels = static_cast<uint8_t*>(MemoryManager::Alloc(row * size_t(h), __FILE__, __LINE__, false));
    auto* image = static_cast<uint8_t*>(MemoryManager::Alloc(row * size_t(h), __FILE__, __LINE__, false));
    // Packs the rows without padding, which the row copies below depend on.
    gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, int32_t(w), int32_t(h), zgl::RGBA, zgl::UNSIGNED_BYTE, pixels);
    // The frame buffer's first row is its bottom one: the image's last.
    for (int64_t y = 0; y < h; ++y) std::memcpy(image + size_t(h - 1 - y) * row, pixels + size_t(y) * row, row);
    const bool written = WritePNGFile(path, image, int(w), int(h));
    MemoryManager::Free(pixels);
    MemoryManager::Free(image);
    unbindRenderTarget();
    return written;
}

// ---------------------------------------------------------------------------
// Legacy PowerVR textures

uint8_t* DecodePVRTexture(const void* data, int* width, int* height)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // No length is passed in, so the caller must supply a complete header: the mark alone reaches
    // up to byte 48.
    if (bytes == nullptr || std::memcmp(bytes + 44, "PVR!", 4) != 0) return nullptr;
    // The height is stored before the width.
    const uint32_t headerLength = LE32(bytes), h = LE32(bytes + 4), w = LE32(bytes + 8);
    // Any value other than 2 is treated as the four-bit form.
    const bool twoBits = LE32(bytes + 24) == 2;
    // The texture code's size check has counted exactly these bytes after the header.
    const uint64_t length = PVRTC_DataLength(w, h, twoBits);
    // Both refusals come before the allocation, so there is nothing to free.
    if (length == 0 || !ImageSizeAllowed(w, h)) return nullptr;
    auto* pixels = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(w) * size_t(h) * 4, __FILE__, __LINE__, false));
    // The compressed data starts where the header's own length field says. The width and height
    // outputs are written only on success.
    if (!PVRTC_Decompress(bytes + headerLength, size_t(length), twoBits, int(w), int(h), pixels)) {
        MemoryManager::Free(pixels);
        return nullptr;
    }
    *width = int(w);
    *height = int(h);
    // The caller owns the pixels and releases them with MemoryManager::Free, as
    // GLUploadPVRTTexture does.
    return pixels;
}

// The two size arguments are ignored; the header's dimensions count. The decoded pixels replace
// level 0 of the texture bound at the time, and a failed decode leaves that texture unchanged.
void GLUploadPVRTTexture(int, int, const void* data)
{
    int w = 0, h = 0;
    uint8_t* pixels = DecodePVRTexture(data, &w, &h);
    if (pixels == nullptr) return;
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(zgl::TEXTURE_2D, 0, int32_t(zgl::RGBA), w, h, 0, zgl::RGBA, zgl::UNSIGNED_BYTE, pixels);
    MemoryManager::Free(pixels);
}
