// The shell's small graphics tools: a texture record with the loader and
// drawer of the splash picture, the platform's image, and the view's render
// target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ZTGLView;

struct ZTSize {
    double width = 0, height = 0;
};

struct ZTRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A loaded texture; tid 0 is none.
struct _tTexture {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t tid = 0;
};

// The platform's image: decoded pixels of 4 bytes (red, green, blue, alpha),
// rows top first. An image nothing could be read from has no pixels.
struct ZTImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    // Any encoding the texture decoders read: PNG, JPEG, GIF, QOIF.
    static ZTImage fromData(const uint8_t* data, size_t length);
};

class ZTOpenGLUtility {
public:
    // Creates a texture of width x height pixels of bytesPerPixel bytes (1
    // luminance, 2 luminance and alpha, 3 RGB, 4 RGBA, others read as RGB),
    // rows packed, into the record; always true.
    static bool loadTextureData(const uint8_t* pixels, int width, int height, int bytesPerPixel, _tTexture* into);
    static bool loadTextureImage(const ZTImage& image, _tTexture* into);
    // Encoded image bytes.
    static bool loadTextureData(const uint8_t* data, size_t length, _tTexture* into);
    // A file (else the bundle's resource of that name and type), PNG first.
    // A file nothing reads gives a texture of 0 x 0.
    static bool loadTextureFile(const char* path, _tTexture* into);
    // The texture fitted inside the view with its aspect kept; the rest of the
    // view is left as it is.
    static void renderFullScreenProportional(const _tTexture& texture, const ZTGLView* view);
    // The texture stretched over the whole view.
    static void renderFullScreen(const _tTexture& texture, const ZTGLView* view);
    // The state that drawing the texture over the view in the fixed-function
    // pipeline leaves, without drawing.
    static void setFullScreenState(const _tTexture& texture);
    // A new image of the given size with the source drawn scaled into it.
    static ZTImage image(const ZTImage& source, const ZTSize& resizeTo);
    // One quad of the texture over the rectangle, in the current matrices.
    static void renderImage(uint32_t textureName, const ZTRect& toRect);
    // The splash shaders belong to the current context, which is about to go;
    // the next context builds its own.
    static void releaseContextObjects();
};

// A frame buffer of a given size with a colour texture and a depth-stencil
// render buffer. Frames are drawn into the view's own frame buffer.
class GLRenderTarget {
public:
    GLRenderTarget* initWithCGSize(double width, double height);
    // Deletes the frame buffer, the render buffer and the texture.
    ~GLRenderTarget();
    // Makes the frame buffer and its attachments; whether it is complete.
    bool create();
    void bindRenderTarget();
    void unbindRenderTarget();
    void bindTexture();
    void unbindTexture();
    float width() const { return float(size.width); }
    float height() const { return float(size.height); }
    float aspectWbyH() const { return float(size.width / size.height); }
    // Writes the current frame buffer's pixels of the target's size as a PNG
    // file at the path, top row first; false when the file was not written.
    bool saveToPNGNamed(const char* path);
    bool isOk() const { return bOk; }

    ZTSize size;
    uint32_t textureName = 0;
    uint32_t depthTextureName = 0;  // the depth-stencil render buffer
    uint32_t renderBuffer = 0;      // the frame buffer
    bool bOk = false;
};

// The pixels of a legacy PowerVR texture whose header and blocks the texture
// code's size check (PVRLayout) found complete, decoded to RGBA in a new
// memory-manager block, with its size; null when the header is not one.
uint8_t* DecodePVRTexture(const void* data, int* width, int* height);
