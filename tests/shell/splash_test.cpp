// The splash and texture tools drawn into the view's window on the host's
// driver and read back, the render target's PNG export, and PowerVR uploads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "macos/ZTGLView.h"
#include "macos/ZTOpenGLUtility.h"
#include "shell/view_window.h"
#include "support/image_makers.h"
#include "support/pvrtc_blocks.h"
#include "support/temp_folder.h"

namespace {

using test_support::Bytes;

// The row and column numbers in the tables below are worked out for this side, so a change here
// means recomputing them.
constexpr int kSide = 200;
// Red is the lowest byte and alpha the highest, so 0xFF0000FF is opaque red. Stored as a uint32_t
// on a little-endian host, the bytes in memory run R, G, B, A, the order in which Solid() hands
// them to the texture loader.
constexpr uint32_t kRed = 0xFF0000FFu, kBlack = 0xFF000000u;

// A view of 200 x 200 points with its window and context.
class SplashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // gl.Begin is needed because some cases draw through the fixed pipeline. A skip here
        // leaves out the test body but TearDown() still runs, which is why that method checks its
        // gl pointers before calling them.
        if (!shell_test::OpenViewWindow(m_view, kSide, kSide) || gl.Begin == nullptr) GTEST_SKIP() << "no OpenGL window";
        // The tests switch this global to pick a drawing path, so it is saved before any of them
        // can change it.
        m_savedMode = g_UsingGL2;
        Clear();
    }
    void TearDown() override
    {
        g_UsingGL2 = m_savedMode;
        if (gl.DeleteTextures != nullptr)
            for (uint32_t name : m_textures) gl.DeleteTextures(1, &name);
        if (gl.UseProgram != nullptr) BindShader(0);
    }

    // Resets the states that would disturb the next case. The scissor test has to be off before
    // gl.Clear, which it would otherwise confine to the scissor box, and blending off so that a
    // drawn colour replaces the clear colour.
    static void Clear()
    {
        gl.Viewport(0, 0, kSide, kSide);
        gl.Disable(zgl::SCISSOR_TEST);
        gl.Disable(zgl::BLEND);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(zgl::COLOR_BUFFER_BIT);
    }

    // A texture of one colour (0xAABBGGRR) of the given size.
    _tTexture Solid(int width, int height, uint32_t colour)
    {
        // A size of 0 x 0 gives an empty vector, which is how a texture without any pixels is made
        // further down.
        std::vector<uint32_t> pixels(size_t(width) * size_t(height), colour);
        _tTexture t;
        // EXPECT is used because a fatal ASSERT returns without a value and cannot stand in a
        // function that returns a texture.
        EXPECT_TRUE(ZTOpenGLUtility::loadTextureData(reinterpret_cast<const uint8_t*>(pixels.data()), width, height, 4, &t));
        // Recording the name hands the texture to TearDown(), so a case can pass the result
        // straight to a drawing call and forget it.
        m_textures.push_back(t.tid);
        return t;
    }

    // The window's pixel at (x, y) from the top, 0xAABBGGRR.
    static uint32_t Pixel(int x, int y) { return shell_test::WindowPixel(x, y, kSide); }

    // The texel at (0, 0) of a texture, read through a frame buffer.
    static uint32_t Texel(uint32_t texture)
    {
        // The texture is attached to a temporary frame buffer because gl.ReadPixels reads from the
        // bound frame buffer, not from a texture. The array starts at zero, so a read that writes
        // nothing returns 0.
        uint32_t frameBuffer = 0;
        uint8_t rgba[4] = {};
        gl.GenFramebuffersEXT(1, &frameBuffer);
        gl.BindFramebufferEXT(zgl::FRAMEBUFFER, frameBuffer);
        gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0, zgl::TEXTURE_2D, texture, 0);
        gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, 1, 1, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba);
        // Binding 0 makes the window the target again. Without it the next Clear() or Pixel()
        // would not work on the window.
        gl.BindFramebufferEXT(zgl::FRAMEBUFFER, 0);
        gl.DeleteFramebuffersEXT(1, &frameBuffer);
        // Shifts build the value independently of the host's byte order: bytes 10, 20, 30, 40 give
        // 0x281E140A.
        return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 | uint32_t(rgba[3]) << 24;
    }

    ZTGLView m_view;
    // Starts at 1 because TearDown() writes it back even when SetUp() skipped before saving the
    // real mode.
    int32_t m_savedMode = 1;
    std::vector<uint32_t> m_textures;
};

// Draws a solid red texture in both drawing modes, then checks the edge pixels inside and the
// pixels just outside them. Together they pin each edge to one exact row or column.
TEST_F(SplashTest, FittedDrawingKeepsTheTexturesAspect)
{
    struct Case {
        const char* name;
        int mode;
        int width, height;
        bool inView;
        // Where the texture ends: first and last covered row and column.
        int top, bottom, left, right;
    };
    // A pixel is covered when its centre is. At 300 x 100 the height becomes 200 / 3 = 66.7,
    // centred from 66.7 to 133.3. Row 66 has its centre at 66.5 and stays black, row 67 at 67.5 is
    // red, row 132 at 132.5 is the last red one.
    static const Case kCases[] = {
        {"2:1 in 1:1, shaders: y from 0.5 to -0.5", 1, 2, 1, true, 50, 149, 0, 199},
        {"1:2 in 1:1, shaders: the middle half of the width", 1, 1, 2, true, 0, 199, 50, 149},
        {"300 x 100 in 200 x 200, fixed: y 67 to 133", 0, 300, 100, true, 67, 132, 0, 199},
        {"100 x 300 in 200 x 200, fixed", 0, 100, 300, true, 0, 199, 67, 132},
        {"no view, shaders: the whole clip space", 1, 2, 1, false, 0, 199, 0, 199},
    };
    for (const Case& c : kCases) {
        Clear();
        g_UsingGL2 = c.mode;
        ZTOpenGLUtility::renderFullScreenProportional(Solid(c.width, c.height, kRed), c.inView ? &m_view : nullptr);
        EXPECT_EQ(gl.GetError(), zgl::NO_ERROR) << c.name;
        // Row 100 and column 100 cross the texture in every case, so each edge can be sampled
        // along one of them.
        EXPECT_EQ(Pixel(100, c.top), kRed) << c.name;
        EXPECT_EQ(Pixel(100, c.bottom), kRed) << c.name;
        EXPECT_EQ(Pixel(c.left, 100), kRed) << c.name;
        EXPECT_EQ(Pixel(c.right, 100), kRed) << c.name;
        // Just outside the texture the view keeps its clear colour.
        EXPECT_TRUE(c.top == 0 || Pixel(100, c.top - 1) == kBlack) << c.name;
        // An edge that lies on the window's border has no pixel beyond it. The first half of the
        // condition then ends the test before Pixel() is asked for a place outside the window.
        EXPECT_TRUE(c.bottom == kSide - 1 || Pixel(100, c.bottom + 1) == kBlack) << c.name;
        EXPECT_TRUE(c.left == 0 || Pixel(c.left - 1, 100) == kBlack) << c.name;
        EXPECT_TRUE(c.right == kSide - 1 || Pixel(c.right + 1, 100) == kBlack) << c.name;
    }
}

TEST_F(SplashTest, OtherDrawingsFillTheViewOrNothing)
{
    struct Case {
        const char* name;
        // A function pointer lets both drawing functions share one table and one loop.
        void (*draw)(const _tTexture&, const ZTGLView*);
        int mode;
        bool inView;
        uint32_t centre, corner;
    };
    static const Case kCases[] = {
        {"stretched", ZTOpenGLUtility::renderFullScreen, 1, true, kRed, kRed},
        {"fitted, fixed, no view: a quad of no size", ZTOpenGLUtility::renderFullScreenProportional, 0, false, kBlack,
         kBlack},
        {"fitted in another drawing mode: nothing", ZTOpenGLUtility::renderFullScreenProportional, 2, true, kBlack,
         kBlack},
    };
    for (const Case& c : kCases) {
        Clear();
        g_UsingGL2 = c.mode;
        // With 300 x 100 a fitted drawing would leave the corner black, since it covers rows 67 to
        // 132 only. A red corner therefore shows that the texture was stretched.
        c.draw(Solid(300, 100, kRed), c.inView ? &m_view : nullptr);
        EXPECT_EQ(Pixel(100, 100), c.centre) << c.name;
        EXPECT_EQ(Pixel(0, 0), c.corner) << c.name;
    }
}

// A view whose splash has no image gives the frames that drawing its empty
// texture gave (opaque black sampled over the whole view), under the states a
// frame may start with: the frame's colours and its depth are compared with
// those of the same texture drawn, read back before the end of the frame.
TEST_F(SplashTest, ASplashWithoutAnImageShowsWhatDrawingItsEmptyTextureShowed)
{
    if (gl.BlendFuncSeparate == nullptr || gl.DepthFunc == nullptr) GTEST_SKIP() << "no separate blending";
    ASSERT_FALSE(m_view.hasSplash()) << "a splash image was found";
    // The view's own empty texture is used when it has a name, otherwise one is made without
    // pixels. The colour passed then has no effect.
    const _tTexture empty = m_view.splash.tid != 0 ? m_view.splash : Solid(0, 0, kRed);
    struct Case {
        const char* name;
        float clearRed;
        bool blend;
        uint32_t src, dst;
        bool depthTest;
        uint32_t depthFunc;
        bool cull;
    };
    // The states differ in what they let through. With ONE, ONE the sampled black adds nothing to
    // a red background, which stays red, while with ONE, ZERO the black replaces it.
    static const Case kCases[] = {
        {"the start-up state", 0, false, zgl::ONE, zgl::ZERO, false, zgl::LESS, false},
        {"a red clear colour", 1, false, zgl::ONE, zgl::ZERO, false, zgl::LESS, false},
        {"alpha blending over red", 1, true, zgl::SRC_ALPHA, zgl::ONE_MINUS_SRC_ALPHA, false, zgl::LESS, false},
        {"plain blending with the depth test", 1, true, zgl::ONE, zgl::ZERO, true, zgl::LESS, false},
        {"adding over red", 1, true, zgl::ONE, zgl::ONE, false, zgl::LESS, false},
        {"a depth test nothing passes", 1, false, zgl::ONE, zgl::ZERO, true, zgl::GREATER, false},
        {"back faces culled", 1, false, zgl::ONE, zgl::ZERO, false, zgl::LESS, true},
    };
    struct Frame {
        uint32_t colour[5];
        float depth[5];
    };
    // Renders one frame with the given splash and samples its four corners and centre. The states
    // are set before beginRender() so that the frame starts with them, and the reads come before
    // endRender() because a back buffer's content is undefined once it has been presented.
    auto frame = [&](const Case& c, const _tTexture& splash) {
        m_view.splash = splash;
        gl.ClearColor(c.clearRed, 0, 0, 1);
        (c.blend ? gl.Enable : gl.Disable)(zgl::BLEND);
        gl.BlendFuncSeparate(c.src, c.dst, c.src, c.dst);
        (c.depthTest ? gl.Enable : gl.Disable)(zgl::DEPTH_TEST);
        gl.DepthFunc(c.depthFunc);
        (c.cull ? gl.Enable : gl.Disable)(zgl::CULL_FACE);
        m_view.beginRender(true);
        Frame f{};
        const int points[5][2] = {{0, 0}, {kSide - 1, 0}, {100, 100}, {0, kSide - 1}, {kSide - 1, kSide - 1}};
        for (int i = 0; i < 5; ++i) {
            f.colour[i] = Pixel(points[i][0], points[i][1]);
            // gl.ReadPixels counts rows from the bottom while the points count from the top, so y
            // = 0 reads row 199.
            gl.ReadPixels(points[i][0], kSide - 1 - points[i][1], 1, 1, zgl::DEPTH_COMPONENT, zgl::FLOAT, &f.depth[i]);
        }
        m_view.endRender(ZTSize{}, false, false);
        return f;
    };
    g_UsingGL2 = 1;
    for (const Case& c : kCases) {
        // The empty texture drawn: the view is told it has an image of 1 x 1,
        // which in a square view is drawn over all of it.
        const Frame drawn = frame(c, _tTexture{1, 1, empty.tid});
        // Both frames use the same states and the same texture name. What differs is the size the
        // view is told.
        const Frame shown = frame(c, empty);
        for (int i = 0; i < 5; ++i) {
            // Exact comparison, for the depth floats too, is intended: the two ways of showing the
            // splash must give identical results.
            EXPECT_EQ(shown.colour[i], drawn.colour[i]) << c.name << ", point " << i;
            EXPECT_EQ(shown.depth[i], drawn.depth[i]) << c.name << ", point " << i;
        }
        // The loop above only shows that both frames agree. This case fixes the actual value: over
        // a red clear colour the centre has to be black, so two frames that both stayed red would
        // fail.
        if (std::strcmp(c.name, "a red clear colour") == 0) {
            EXPECT_EQ(shown.colour[2], kBlack);
        }
    }
    m_view.splash = empty;
    // Clear() does not touch the depth test, culling or the blend and depth functions, so they go
    // back to OpenGL's defaults here.
    gl.Disable(zgl::BLEND);
    gl.Disable(zgl::DEPTH_TEST);
    gl.Disable(zgl::CULL_FACE);
    gl.BlendFuncSeparate(zgl::ONE, zgl::ZERO, zgl::ONE, zgl::ZERO);
    gl.DepthFunc(zgl::LESS);
}

// A frame that need not wait presents with the context's swap interval off;
// the next frame that waits presents with the interval asked for, and one
// asked for in between takes over.
TEST_F(SplashTest, AFrameThatNeedNotWaitPresentsWithTheSwapIntervalOff)
{
    HostWindow* context = m_view.getContext();
    // Setting an interval and reading it back finds out whether the host keeps one at all. If it
    // does not, the comparisons below mean nothing.
    m_view.setWaitForVBlank(1);
    if (Host_Window_GetSwapInterval(context) != 1) GTEST_SKIP() << "the host keeps no swap interval";
    // Presents one empty frame and returns the interval the context was left with.
    auto present = [&](bool wait) {
        m_view.beginRender(false);
        m_view.endRender(ZTSize{}, false, wait);
        return Host_Window_GetSwapInterval(context);
    };
    struct Frame {
        bool wait;
        int interval;   // the context's after the present
    };
    for (int asked : {1, 0}) {
        SCOPED_TRACE(asked);
        m_view.setWaitForVBlank(asked);
        // For an interval of 1 the context should go 0, 0, 1, 1, 0, 1. The two frames in a row
        // that need not wait check that the second does not take the 0 of the first as the
        // interval to return to. For 0 every entry is 0.
        for (const Frame& f : {Frame{false, 0}, Frame{false, 0}, Frame{true, asked}, Frame{true, asked},
                               Frame{false, 0}, Frame{true, asked}})
            EXPECT_EQ(present(f.wait), f.interval) << (f.wait ? "waits" : "need not wait");
    }
    m_view.setWaitForVBlank(1);
    // This present turns the interval off while 1 is the one to return to. Asking for 2 before the
    // next waiting frame must replace that 1.
    EXPECT_EQ(present(false), 0);
    m_view.setWaitForVBlank(2);
    EXPECT_EQ(present(true), 2) << "the interval asked for last, not the one held";
    m_view.setWaitForVBlank(0);
}

TEST_F(SplashTest, AnImageQuadCoversItsRectangleInTheCurrentMatrices)
{
    // Without a shader the quad goes through the fixed pipeline and its matrices. The rectangle
    // starts at (-1, -1), is 1 wide and 2 high, and so fills the left half of the view: column 50
    // is red and column 150 is not.
    BindShader(0);
    ZTOpenGLUtility::renderImage(Solid(1, 1, kRed).tid, ZTRect{-1, -1, 1, 2});
    EXPECT_EQ(Pixel(50, 100), kRed);
    EXPECT_EQ(Pixel(150, 100), kBlack);
}

TEST_F(SplashTest, TexturesTakeTheirPixelFormatFromTheBytesPerPixel)
{
    // One pixel of up to five bytes; each case uses as many of them as it has bytes per pixel.
    const uint8_t bytes[5] = {10, 20, 30, 40, 50};
    struct Case {
        int bytesPerPixel;
        uint32_t texel;
    };
    // One byte is a grey with full alpha: 10 gives 0xFF0A0A0A. Two are grey and alpha, so 20
    // becomes the 0x14 on top. Three are RGB and four RGBA. Five falls back to RGB from the first
    // three bytes, hence the same texel as three.
    static const Case kCases[] = {
        {1, 0xFF0A0A0Au}, {2, 0x140A0A0Au}, {3, 0xFF1E140Au}, {4, 0x281E140Au}, {5, 0xFF1E140Au},
    };
    for (const Case& c : kCases) {
        _tTexture t;
        EXPECT_TRUE(ZTOpenGLUtility::loadTextureData(bytes, 1, 1, c.bytesPerPixel, &t));
        m_textures.push_back(t.tid);
        EXPECT_EQ(t.width, 1);
        EXPECT_NE(t.tid, 0u);
        EXPECT_EQ(Texel(t.tid), c.texel) << c.bytesPerPixel << " bytes a pixel";
    }
}

TEST_F(SplashTest, FilesAndEncodedImagesLoadThroughTheTextureDecoders)
{
    TempFolder folder;
    const Bytes png = test_support::EncodeRGBA(3, 2, test_support::Gradient(3, 2));
    folder.Write("splash.png", std::string(png.begin(), png.end()));
    folder.Write("broken.png", "not an image");
    const Bytes jpeg = test_support::EncodeJPEG(4, 5, 3, Bytes(4 * 5 * 3, 200));
    struct Case {
        const char* name;
        int width, height;
    };
    _tTexture fromFile, broken, missing, fromJpeg;
    EXPECT_TRUE(ZTOpenGLUtility::loadTextureFile((folder / "splash.png").c_str(), &fromFile));
    // Loading reports true even for a file that cannot be decoded or found. The outcome shows in
    // the texture instead, which has a name but a size of 0 x 0.
    EXPECT_TRUE(ZTOpenGLUtility::loadTextureFile((folder / "broken.png").c_str(), &broken));
    EXPECT_TRUE(ZTOpenGLUtility::loadTextureFile((folder / "missing.png").c_str(), &missing));
    // This overload takes encoded bytes and their length, unlike the one with width, height and
    // bytes per pixel, which takes raw pixels.
    EXPECT_TRUE(ZTOpenGLUtility::loadTextureData(jpeg.data(), jpeg.size(), &fromJpeg));
    const std::pair<const _tTexture*, Case> kCases[] = {
        {&fromFile, {"a PNG file", 3, 2}},
        {&broken, {"a file nothing reads: an empty texture", 0, 0}},
        {&missing, {"no file and no such resource", 0, 0}},
        {&fromJpeg, {"encoded JPEG bytes", 4, 5}},
    };
    for (const auto& [texture, c] : kCases) {
        m_textures.push_back(texture->tid);
        EXPECT_EQ(texture->width, c.width) << c.name;
        EXPECT_EQ(texture->height, c.height) << c.name;
        EXPECT_NE(texture->tid, 0u) << c.name;
    }
    EXPECT_EQ(Texel(fromFile.tid), 0xFF000000u) << "the gradient's first pixel";
}

TEST_F(SplashTest, TheRenderTargetExportsTheFrameTopRowFirst)
{
    // Frame buffer rows from the bottom: red, green, blue.
    const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // With the scissor test on, gl.Clear fills just the scissor box, so three clears paint three
    // one-pixel rows without any drawing code.
    gl.Enable(zgl::SCISSOR_TEST);
    for (int row = 0; row < 3; ++row) {
        gl.Scissor(0, row, 3, 1);
        gl.ClearColor(colours[row][0], colours[row][1], colours[row][2], 1);
        gl.Clear(zgl::COLOR_BUFFER_BIT);
    }
    gl.Disable(zgl::SCISSOR_TEST);

    GLRenderTarget target;
    // The stripes are already in the window's frame buffer and nothing is drawn into the target,
    // so the exported picture has to come from that frame buffer.
    target.initWithCGSize(3, 3);
    ASSERT_TRUE(target.isOk());
    EXPECT_NE(target.textureName, 0u);
    EXPECT_NE(target.depthTextureName, 0u);
    EXPECT_NE(target.renderBuffer, 0u);
    TempFolder folder;
    ASSERT_TRUE(target.saveToPNGNamed((folder / "frame.png").c_str()));

    const std::string file = folder.Read("frame.png");
    int w = 0, h = 0;
    const uint8_t* pixels = ReadPNGFile(file.data(), uint32_t(file.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 3);
    // Row 0 of a frame buffer is its bottom row and row 0 of a PNG its top one. The red stripe
    // painted first is therefore expected last, and the blue one first.
    const uint8_t expected[3][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(0, std::memcmp(pixels + (row * 3 + x) * 4, expected[row], 4)) << "image row " << row;
    // The decoder's pixels are released without passing the pointer, so every comparison has to
    // come before this call.
    FreePNGFile();
}

TEST_F(SplashTest, RenderTargetsKeepTheirSize)
{
    GLRenderTarget target;
    target.initWithCGSize(1024, 768);
    EXPECT_EQ(target.width(), 1024.0f);
    EXPECT_EQ(target.height(), 768.0f);
    // 1024 / 768 is 1.333..., and the literal is the nearest float, so an exact comparison holds.
    EXPECT_EQ(target.aspectWbyH(), 1.3333334f);
}

TEST_F(SplashTest, PowerVRTexturesUploadDecoded)
{
    using namespace test_support;
    // 8 x 8 texels in blocks of 4 x 4 make the four blocks given. All have the same colour, so
    // blending between neighbouring blocks changes nothing and each texel decodes to it.
    const std::vector<uint8_t> file =
        PvrFile(8, 8, 4, PvrBlocks(std::vector<PvrBlock>(4, PvrBlock{0, PvrSolid(0, 31, 0)})));
    uint32_t texture = 0;
    gl.GenTextures(1, &texture);
    m_textures.push_back(texture);
    // The upload is given no texture name and goes to the bound texture, so this bind has to come
    // first.
    gl.BindTexture(zgl::TEXTURE_2D, texture);
    GLUploadPVRTTexture(0, 0, file.data());
    // A green of 31, the largest five-bit value, widens to 255.
    EXPECT_EQ(Texel(texture), 0xFF00FF00u);
}

}  // namespace
