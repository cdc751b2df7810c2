// Reuse of an unchanged frame on the real device: frames drawn into a surface
// as the room draw draws the application surface, with reuse on and off. The
// pixels must be the same both ways after every sequence; identical frames
// are reused, and a frame that differs in any way the surface can show is
// drawn.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Readback.h"
#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Shader/Shader_Main.h"
#include "surface_fixture.h"

namespace {

constexpr uint32_t kBlue = 0xFFFF0000, kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF;

// What a sequence draws with: the target standing for the application
// surface, a surface drawn into it as a texture, and one drawn outside it.
struct Surfaces {
    int target;
    int source;
    int other;
};

void Frame(const Surfaces& s, const std::function<void()>& draw);

// Frames 0 to frames - 1 each call draw(s, frame) inside the stretch and
// between(s, frame) after it.
struct Sequence {
    int frames;
    std::function<void(const Surfaces&, int frame)> draw;
    std::function<void(const Surfaces&, int frame)> between;
};

class FrameReuseTest : public SurfaceDeviceTest {
protected:
    void TearDown() override
    {
        FrameReuse::g_Enabled = true;
        SurfaceDeviceTest::TearDown();
    }

    // Draws the sequence with reuse off, then on, on surfaces made for each
    // run: the target's pixels after each frame must match. How many of the
    // frames from `from` on were reused with it on.
    static int64_t ReusedOnAndOff(const Sequence& q, int from)
    {
        std::vector<Pixels> pixels[2];
        int64_t reused = 0;
        for (int reuse = 0; reuse < 2; ++reuse) {
            FrameReuse::g_Enabled = reuse == 1;
            const Surfaces s{Filled(16, 16, kBlue), Filled(16, 16, kRed), Filled(16, 16, 0xFF000000)};
            int64_t before = FrameReuse::FramesReused();
            for (int f = 0; f < q.frames; ++f) {
                if (f == from) before = FrameReuse::FramesReused();
                Frame(s, [&] { q.draw(s, f); });
                pixels[reuse].push_back(Read(s.target, 0, 0, 16, 16));
                if (q.between) q.between(s, f);
            }
            if (reuse == 1) reused = FrameReuse::FramesReused() - before;
            GR_Surface_FreeAll();
        }
        for (int f = 0; f < q.frames; ++f) {
            EXPECT_EQ(pixels[0][size_t(f)].size(), 16u * 16u) << "frame " << f;
            EXPECT_EQ(pixels[1][size_t(f)], pixels[0][size_t(f)]) << "frame " << f;
        }
        return reused;
    }
};

void Rectangle(float x1, float y1, float x2, float y2, uint32_t colour)
{
    GR_Draw_Rectangle_Ext(x1, y1, x2, y2, colour, colour, colour, colour, false);
}

// A rectangle drawn as a batch of its own whose vertices are vouched for with
// the token; `at` is where the vouch says they lie (null: where they do).
void VouchedRectangle(float x1, float y1, float x2, float y2, uint32_t colour, uint64_t token,
                      const void* at = nullptr)
{
    Graphics::Flush();
    Rectangle(x1, y1, x2, y2, colour);
    const size_t bytes = size_t(g_CurrentVertexCount) * size_t(g_LastVertexSize);
    FrameReuse::VouchNextDraw(token, at != nullptr ? at : SrcVerts, bytes);
    Graphics::Flush();
    FrameReuse::ClearVouch();
}

// One frame: the stretch around drawing the target, which it clears first.
void Frame(const Surfaces& s, const std::function<void()>& draw)
{
    FrameReuse::Segment segment(true);
    ZTHVL_surface_set_target_ext(0, s.target);
    GR_Draw_Clear(kBlue);
    draw();
    ZTHVL_surface_reset_target();
}

// A surface filled with one colour through the upload path, as a buffer
// written into a surface is.
void Upload(int surface, uint32_t colour)
{
    std::vector<uint32_t> pixels(16 * 16, colour);
    Graphics::Surface_SetRect(pixels.data(), GR_Texture_Get_Surface(GR_Surface_Get_Texture(surface)), 0, 0, 16, 16);
}

struct Case {
    const char* name;
    // Frames 0 to kFrames - 1 each call draw(s, frame) inside the stretch and
    // between(s, frame) after it.
    std::function<void(const Surfaces&, int frame)> draw;
    std::function<void(const Surfaces&, int frame)> between;
    bool lastReused;   // the last frame repeats the ones before it
};

constexpr int kFrames = 6;

const Case kCases[] = {
    {"identical frames",
     [](const Surfaces&, int) { Rectangle(2, 2, 9, 9, kRed); }, nullptr, true},
    {"one colour changed in the last frame",
     [](const Surfaces&, int f) { Rectangle(2, 2, 9, 9, f == kFrames - 1 ? kGreen : kRed); }, nullptr, false},
    {"a texture redrawn between frames under the same id",
     [](const Surfaces& s, int) { GR_Surface_Draw(s.source, 0, 0, 1, 1, 0, 0xFFFFFF, 1); },
     [](const Surfaces& s, int f) {
         if (f != kFrames - 2) return;
         ZTHVL_surface_set_target_ext(0, s.source);
         GR_Draw_Clear(kGreen);
         ZTHVL_surface_reset_target();
     },
     false},
    {"a texture uploaded between frames under the same id",
     [](const Surfaces& s, int) { GR_Surface_Draw(s.source, 0, 0, 1, 1, 0, 0xFFFFFF, 1); },
     [](const Surfaces& s, int f) {
         if (f == kFrames - 2) Upload(s.source, kGreen);
     },
     false},
    {"the target drawn on between frames",
     [](const Surfaces&, int) { Rectangle(2, 2, 9, 9, kRed); },
     [](const Surfaces& s, int f) {
         if (f != kFrames - 2) return;
         ZTHVL_surface_set_target_ext(0, s.target);
         Rectangle(10, 10, 13, 13, kWhite);
         ZTHVL_surface_reset_target();
     },
     false},
    {"another surface blended on in every frame",
     [](const Surfaces& s, int) {
         ZTHVL_surface_set_target_ext(0, s.other);
         Draw_Alpha = 64;
         Rectangle(0, 0, 15, 15, kWhite);
         Draw_Alpha = 255;
         ZTHVL_surface_reset_target();
         GR_Surface_Draw(s.other, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
     },
     nullptr, false},
    // Three draws: the third of the last frame differs, or is left out, or
    // is followed by a fourth.
    {"the last of several draws changed in the last frame",
     [](const Surfaces& s, int f) {
         Rectangle(2, 2, 5, 5, kRed);
         GR_Surface_Draw(s.source, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
         Rectangle(10, 10, 12, 12, f == kFrames - 1 ? kGreen : kWhite);
     },
     nullptr, false},
    {"the last frame draws less",
     [](const Surfaces& s, int f) {
         Rectangle(2, 2, 5, 5, kRed);
         GR_Surface_Draw(s.source, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
         if (f != kFrames - 1) Rectangle(10, 10, 12, 12, kWhite);
     },
     nullptr, false},
    {"the last frame draws more",
     [](const Surfaces& s, int f) {
         Rectangle(2, 2, 5, 5, kRed);
         GR_Surface_Draw(s.source, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
         Rectangle(10, 10, 12, 12, kWhite);
         if (f == kFrames - 1) GR_Surface_Draw(s.other, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
     },
     nullptr, false},
    // The first call that differs sets state, between two draws that repeat.
    {"a colour mask set between the draws of the last frame",
     [](const Surfaces& s, int f) {
         Rectangle(2, 2, 5, 5, kRed);
         GR_Surface_Draw(s.source, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
         if (f == kFrames - 1) g_States.SetRenderState(eRS_ColorWriteEnable, 0xD);
         Rectangle(10, 10, 12, 12, kWhite);
         if (f == kFrames - 1) g_States.SetRenderState(eRS_ColorWriteEnable, 0xF);
     },
     nullptr, false},
    // Vouched vertices are known by their token, and only those.
    {"draws vouched for with the same token",
     [](const Surfaces&, int) { VouchedRectangle(2, 2, 9, 9, kRed, 7); }, nullptr, true},
    {"the same vertices vouched for with another token in the last frame",
     [](const Surfaces&, int f) { VouchedRectangle(2, 2, 9, 9, kRed, f == kFrames - 1 ? 8 : 7); }, nullptr, false},
    {"a vouch for other bytes, and the draw's own changed in the last frame",
     [](const Surfaces&, int f) {
         static const uint8_t elsewhere[4096] = {};
         VouchedRectangle(2, 2, 9, 9, f == kFrames - 1 ? kGreen : kRed, 7, elsewhere);
     },
     nullptr, false},
    {"a vouch no draw took, before a draw changed in the last frame",
     [](const Surfaces&, int f) {
         Graphics::Flush();
         FrameReuse::VouchNextDraw(7, SrcVerts, size_t(g_sizeSrcVerts));
         FrameReuse::ClearVouch();
         Rectangle(2, 2, 9, 9, f == kFrames - 1 ? kGreen : kRed);
     },
     nullptr, false},
    {"the target read in every frame",
     [](const Surfaces& s, int) {
         Rectangle(2, 2, 9, 9, kRed);
         uint32_t pixel = 0;
         EXPECT_TRUE(GR_Surface_GetPixel(s.target, 3, 3, &pixel));
         EXPECT_EQ(pixel, kRed);
         Rectangle(4, 4, 5, 5, pixel == kRed ? kGreen : kWhite);
     },
     nullptr, false},
};

}  // namespace

TEST_F(FrameReuseTest, PixelsMatchDrawingEveryFrameAndOnlyRepeatsAreReused)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Pixels pixels[2];
        int64_t reusedLast = 0, reusedAll = 0;
        for (int reuse = 0; reuse < 2; ++reuse) {
            FrameReuse::g_Enabled = reuse == 1;
            const Surfaces s{Filled(16, 16, kBlue), Filled(16, 16, kRed), Filled(16, 16, 0xFF000000)};
            const int64_t before = FrameReuse::FramesReused();
            int64_t beforeLast = before;
            for (int f = 0; f < kFrames; ++f) {
                if (f == kFrames - 1) beforeLast = FrameReuse::FramesReused();
                Frame(s, [&] { c.draw(s, f); });
                if (c.between) c.between(s, f);
            }
            pixels[reuse] = Read(s.target, 0, 0, 16, 16);
            if (reuse == 1) {
                reusedLast = FrameReuse::FramesReused() - beforeLast;
                reusedAll = FrameReuse::FramesReused() - before;
            } else {
                EXPECT_EQ(FrameReuse::FramesReused(), before) << "reuse off draws every frame";
            }
            GR_Surface_FreeAll();
        }
        ASSERT_EQ(pixels[0].size(), 16u * 16u);
        EXPECT_EQ(pixels[1], pixels[0]);
        EXPECT_EQ(reusedLast, c.lastReused ? 1 : 0);
        if (c.lastReused) {
            EXPECT_GE(reusedAll, 2) << "every repeat after the first two frames";
        }
    }
}

// What a frame changes shows: the changed colour, the new contents of a
// texture under its old id, and not what was drawn over the target between
// frames.
TEST_F(FrameReuseTest, AChangedFrameAfterReusedOnesShowsTheChange)
{
    const Surfaces s{Filled(16, 16, kBlue), Filled(16, 16, kRed), Filled(16, 16, 0xFF000000)};
    const auto frames = [&](int n, const std::function<void()>& draw) {
        for (int f = 0; f < n; ++f) Frame(s, draw);
    };
    const int64_t before = FrameReuse::FramesReused();
    frames(4, [] { Rectangle(2, 2, 9, 9, kRed); });
    EXPECT_GE(FrameReuse::FramesReused() - before, 1);
    frames(1, [] { Rectangle(2, 2, 9, 9, kGreen); });
    EXPECT_EQ(At(s.target, 3, 3), kGreen);
    EXPECT_EQ(At(s.target, 12, 12), kBlue);

    frames(4, [&] { GR_Surface_Draw(s.source, 0, 0, 1, 1, 0, 0xFFFFFF, 1); });
    Upload(s.source, kGreen);
    frames(1, [&] { GR_Surface_Draw(s.source, 0, 0, 1, 1, 0, 0xFFFFFF, 1); });
    EXPECT_EQ(At(s.target, 8, 8), kGreen);
}

// After a reused stretch the window's own drawing is held up to the present:
// a window that would show the image it shows is not presented again, unless
// it was uncovered, and a changed frame is drawn and presented.
TEST_F(FrameReuseTest, AWindowThatWouldShowItsImageIsNotPresentedAgain)
{
    const Surfaces s{Filled(16, 16, kBlue), Filled(16, 16, kRed), Filled(16, 16, 0xFF000000)};
    const auto frame = [&](uint32_t colour, bool uncovered) {
        Frame(s, [&] { Rectangle(2, 2, 9, 9, colour); });
        GR_Draw_Clear(0xFF000000);
        GR_Surface_Draw(s.target, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        Graphics::Flush();
        return FrameReuse::PresentRepeats(uncovered);
    };
    int left = 0;
    bool last = false;
    for (int f = 0; f < 6; ++f) left += (last = frame(kRed, false)) ? 1 : 0;
    EXPECT_GE(left, 2);
    EXPECT_TRUE(last);
    EXPECT_FALSE(frame(kRed, true)) << "an uncovered window is presented";
    EXPECT_TRUE(frame(kRed, false));
    EXPECT_FALSE(frame(kGreen, false));
    EXPECT_EQ(Rgb(4, 4), 0x00FF00u);
    EXPECT_EQ(Rgb(12, 12), 0xFF0000u);
}

// The in-window panels paint between two frames inside the whole attribute
// stack, and what the stack brings back is asked of the context: once a
// panel has been painted, idle frames are reused again, whatever the
// bracket bound or switched inside.
TEST_F(FrameReuseTest, IdleFramesAreReusedAfterAPanelsAttributeBracket)
{
    struct Case {
        const char* name;
        void (*inside)(uint32_t texture);
    } const kCases[] = {
        {"the bracket alone", [](uint32_t) {}},
        {"a panel's painting, as the panel host paints",
         [](uint32_t texture) {
             gl.MatrixMode(zgl::PROJECTION);
             gl.PushMatrix();
             gl.LoadIdentity();
             gl.Ortho(0, kSize, kSize, 0, -1, 1);
             gl.BindFramebufferEXT(zgl::FRAMEBUFFER, 0);
             gl.UseProgram(0);
             gl.ActiveTexture(zgl::TEXTURE0);
             gl.DrawBuffer(zgl::BACK);
             gl.Viewport(0, 0, kSize, kSize);
             for (uint32_t cap : {zgl::DEPTH_TEST, zgl::STENCIL_TEST, zgl::SCISSOR_TEST}) gl.Disable(cap);
             gl.ColorMask(1, 1, 1, 1);
             gl.Enable(zgl::BLEND);
             gl.ClearColor(0.15f, 0.15f, 0.15f, 1.0f);
             gl.Clear(zgl::COLOR_BUFFER_BIT);
             gl.BindTexture(zgl::TEXTURE_2D, texture);
             gl.Begin(zgl::QUADS);
             gl.TexCoord2f(0, 0), gl.Vertex2f(8, 8), gl.TexCoord2f(1, 0), gl.Vertex2f(40, 8);
             gl.TexCoord2f(1, 1), gl.Vertex2f(40, 40), gl.TexCoord2f(0, 1), gl.Vertex2f(8, 40);
             gl.End();
             gl.MatrixMode(zgl::PROJECTION);
             gl.PopMatrix();
         }},
        {"other units bound and tests switched on",
         [](uint32_t texture) {
             for (uint32_t unit : {1u, 3u, 7u}) {
                 gl.ActiveTexture(zgl::TEXTURE0 + unit);
                 gl.BindTexture(zgl::TEXTURE_2D, texture);
             }
             gl.Enable(zgl::SCISSOR_TEST);
             gl.ColorMask(1, 0, 1, 0);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Sequence q{40, [](const Surfaces& s, int) { GR_Surface_Draw(s.source, 2, 2, 0.5, 0.5, 0, 0xFFFFFF, 1); },
                         [&](const Surfaces& s, int f) {
                             if (f != 4) return;
                             Graphics::Flush();
                             int32_t program = 0, frameBuffer = 0;
                             gl.GetIntegerv(zgl::CURRENT_PROGRAM, &program);
                             gl.GetIntegerv(zgl::FRAMEBUFFER_BINDING, &frameBuffer);
                             gl.PushAttrib(zgl::ALL_ATTRIB_BITS);
                             c.inside(TextureOf(s.other)->m_GLTexture);
                             gl.UseProgram(uint32_t(program));
                             gl.BindFramebufferEXT(zgl::FRAMEBUFFER, uint32_t(frameBuffer));
                             gl.PopAttrib();
                             gl.ActiveTexture(zgl::TEXTURE0 + uint32_t(g_CurrActiveTexture));
                             SetLastTextureDirty(0);
                         }};
        EXPECT_GE(ReusedOnAndOff(q, 10), 25);
    }
}

// A driver that never hands a freed name out again reaches names past any
// table after a long run (a surface made and freed each frame for hours):
// textures named that high are reused as any others.
TEST_F(FrameReuseTest, TexturesOfAnyNameAreReused)
{
    // Binding a name never handed out makes an object of it, and such a
    // driver hands out names past it from then on, as after those hours. On
    // the driver itself, leaving the binding as it was.
    constexpr uint32_t kHigh = 1u << 20;
    const auto bind = reinterpret_cast<void (*)(uint32_t, uint32_t)>(Host_GL_GetProcAddress("glBindTexture"));
    const auto remove = reinterpret_cast<void (*)(int32_t, const uint32_t*)>(Host_GL_GetProcAddress("glDeleteTextures"));
    const auto get = reinterpret_cast<void (*)(uint32_t, int32_t*)>(Host_GL_GetProcAddress("glGetIntegerv"));
    ASSERT_TRUE(bind != nullptr && remove != nullptr && get != nullptr);
    int32_t bound = 0;
    get(zgl::TEXTURE_BINDING_2D, &bound);
    bind(zgl::TEXTURE_2D, kHigh);
    bind(zgl::TEXTURE_2D, uint32_t(bound));
    remove(1, &kHigh);
    const Sequence q{12, [&](const Surfaces& s, int) {
                         if (TextureOf(s.source)->m_GLTexture < kHigh) GTEST_SKIP() << "this driver hands out low names again";
                         GR_Surface_Draw(s.source, 2, 2, 0.5, 0.5, 0, 0xFFFFFF, 1);
                     },
                     nullptr};
    EXPECT_GE(ReusedOnAndOff(q, 2), 8);
}

// A shader's uniform looked up in the frame that sets it, as scripts write
// shader_set_uniform_f(shader_get_uniform(sh, "u_F"), ...) in a draw event:
// asking a program where its uniform lies changes nothing held, so repeated
// frames are reused as with a handle looked up once.
TEST_F(FrameReuseTest, ALookedUpUniformLeavesRepeatedFramesReused)
{
    const char* attributes[] = {"in_Position"};
    const int index = Shader_Add(
        "#version 120\nattribute vec3 in_Position;\n"
        "void main() { gl_Position = vec4(in_Position.xy / 8.0 - 1.0, 0.0, 1.0); }\n",
        "#version 120\nuniform vec4 u_F;\nvoid main() { gl_FragColor = u_F; }\n", nullptr, nullptr, 1, attributes);
    ASSERT_GE(index, 0);
    Shader record{};
    record.m_CompiledShaderIndex = index;
    record.m_BaseTextureStage = -1;
    record.m_hMatrices = record.m_hLightsDirection = record.m_hLightsPosRange = record.m_hLightsColour =
        record.m_hAmbientColour = record.m_hLightingEnabled = -1;
    ShaderRequest(&record);
    const int once = Shader_Get_Uniform_Handle(&record, "u_F");
    ShaderReset();
    ASSERT_GE(once, 0);
    const double green[4] = {0, 1, 0, 1};
    for (bool lookUpEachFrame : {false, true}) {
        SCOPED_TRACE(lookUpEachFrame ? "looked up in each frame" : "looked up once");
        const Sequence q{10, [&](const Surfaces&, int) {
                             ShaderRequest(&record);
                             Shader_Set_Uniform_F(lookUpEachFrame ? Shader_Get_Uniform_Handle(&record, "u_F") : once, 4,
                                                  green);
                             Rectangle(2, 2, 9, 9, kRed);
                             ShaderReset();
                         },
                         nullptr};
        EXPECT_GE(ReusedOnAndOff(q, 2), 6);
    }
}

// A frame that records more than the layer keeps for one is sent as it is
// drawn and not reused; the memory it took goes back once frames are light
// again, and those are reused.
TEST_F(FrameReuseTest, HeavyFramesAreSentAsDrawnAndTheirMemoryGoesBack)
{
    // Over 9 MiB of vertices a frame: the same small triangle, many times.
    constexpr int kChunk = 4095, kChunks = 150;
    const auto heavy = [] {
        for (int c = 0; c < kChunks; ++c) {
            auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, eVF_XYZC, kChunk));
            for (int i = 0; i < kChunk; i += 3) {
                v[i] = {1, 1, 0, kRed};
                v[i + 1] = {7, 1, 0, kRed};
                v[i + 2] = {1, 7, 0, kRed};
            }
        }
    };
    constexpr int kHeavy = 5, kLight = 130;
    size_t peak = 0;
    int64_t runStart = 0, reusedHeavy = -1;
    const Sequence q{kHeavy + kLight,
                     [&](const Surfaces&, int f) {
                         if (f == 0) runStart = FrameReuse::FramesReused();
                         if (f < kHeavy) heavy();
                         Rectangle(9, 9, 12, 12, kGreen);
                     },
                     [&](const Surfaces&, int f) {
                         peak = std::max(peak, FrameReuse::BytesKept());
                         if (f == kHeavy - 1) reusedHeavy = FrameReuse::FramesReused() - runStart;
                     }};
    EXPECT_GE(ReusedOnAndOff(q, kHeavy), kLight - 3);
    EXPECT_EQ(reusedHeavy, 0) << "no heavy frame is reused";
    EXPECT_LE(peak, size_t(24) << 20);
    EXPECT_LE(FrameReuse::BytesKept(), size_t(1) << 20);
}
