// The shell's small graphics tools: a texture record, the loader and drawer
// of the splash picture, and the view's render target.
#pragma once

#include <cstddef>
#include <cstdint>

class ZTGLView;

// A loaded texture; tid 0 is none.
struct _tTexture {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t tid = 0;
};

class ZTOpenGLUtility {
public:
    static bool loadTextureData(const uint8_t* pixels, int width, int height, int bytesPerPixel, _tTexture* into);
    // Encoded image bytes (PNG).
    static bool loadTextureData(const uint8_t* data, size_t length, _tTexture* into);
    static bool loadTextureFile(const char* path, _tTexture* into);
    // The texture fitted inside the view with its aspect kept.
    static void renderFullScreenProportional(const _tTexture& texture, const ZTGLView* view);
    // The texture stretched over the whole view.
    static void renderFullScreen(const _tTexture& texture, const ZTGLView* view);
};

// A frame buffer of a given size with a colour texture and a depth-stencil buffer.
class GLRenderTarget {
public:
    GLRenderTarget* initWithCGSize(double width, double height);
    ~GLRenderTarget();
    bool create();
    void bindRenderTarget();
    void unbindRenderTarget();
    float width() const { return float(m_width); }
    float height() const { return float(m_height); }
    float aspectWbyH() const { return float(m_width / m_height); }
    bool isOk() const { return bOk; }

    uint32_t textureName = 0;
    uint32_t depthTextureName = 0;
    uint32_t renderBuffer = 0;
    bool bOk = false;

private:
    double m_width = 0;
    double m_height = 0;
};
