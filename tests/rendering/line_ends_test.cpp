// Lines and outlined rectangles that join the open triangle batch as the
// triangles over their pixels light exactly the pixels they light drawn as
// lines of their own, wherever their ends lie: swept over a pixel in
// twentieths, about pixel centres in 1024ths, at random for faint outlines,
// and out across the viewport's edge along pixel-centre rows and columns; in
// the window, in a viewport inside it and on a surface. Each page of cases
// is drawn both ways and compared pixel by pixel.
#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "surface_fixture.h"

namespace line_ends_unit {
namespace {

constexpr int kSurfaceSize = 256;
constexpr int kInset = 9;

enum class Target { Window, Inset, Surface };

const char* NameOf(Target t) { return t == Target::Window ? "window" : t == Target::Inset ? "inset viewport" : "surface"; }

// One case: a line or an outline in room coordinates, which are the
// target's pixels (y down), after a small filled triangle of the same key
// that lights the pixel (openX, openY) alone, so that the case may join an
// open triangle batch.
struct Case {
    enum Kind { kDrawLine, kUserLine, kOutline } kind;
    float x1, y1, x2, y2;
    float alpha;
    int openX, openY;
};

std::string Describe(const Case& c)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s (%.6f, %.6f) to (%.6f, %.6f), alpha %.1f",
                  c.kind == Case::kDrawLine ? "draw_line" : c.kind == Case::kUserLine ? "user line list" : "outline",
                  c.x1, c.y1, c.x2, c.y2, c.alpha);
    return text;
}

void UserVertices(int kind, std::initializer_list<std::array<float, 2>> points)
{
    GR_Draw_Primitive_Begin(kind, -1);
    for (const auto& p : points) GR_Draw_Vertex(p[0], p[1]);
    GR_Draw_Primitive_End();
}

void DrawCase(const Case& c)
{
    const float x = float(c.openX) + 0.1f, y = float(c.openY) + 0.1f;
    ZTHVL_draw_set_alpha(1);
    if (c.kind == Case::kUserLine) UserVertices(ePrim_TriangleList, {{x, y}, {x + 0.85f, y}, {x, y + 0.85f}});
    else GR_Draw_Triangle(x, y, x + 0.85f, y, x, y + 0.85f, false);
    ZTHVL_draw_set_alpha(c.alpha);
    switch (c.kind) {
    case Case::kDrawLine: GR_Draw_Line(c.x1, c.y1, c.x2, c.y2); break;
    case Case::kUserLine: UserVertices(ePrim_LineList, {{c.x1, c.y1}, {c.x2, c.y2}}); break;
    case Case::kOutline: ZTHVL_draw_rectangle(c.x1, c.y1, c.x2, c.y2, true); break;
    }
}

// How far the pixel's centre lies from the box of a case's corners.
float Distance(const Case& c, int px, int py)
{
    const auto along = [](float a, float b, int p) {
        const float centre = float(p) + 0.5f, lo = std::min(a, b), hi = std::max(a, b);
        return centre < lo ? lo - centre : centre > hi ? centre - hi : 0.0f;
    };
    return std::max(along(c.x1, c.x2, px), along(c.y1, c.y2, py));
}

using Page = std::vector<Case>;

class LineEndsTest : public SurfaceDeviceTest {
protected:
    void TearDown() override
    {
        g_BatchJoinsFansAndStrips = true;
        SurfaceDeviceTest::TearDown();
    }

    static int Side(Target t) { return t == Target::Surface ? kSurfaceSize : kSize; }
    // The room span the viewport shows: [lo, hi) on both axes.
    static int Lo(Target t) { return t == Target::Inset ? kInset : 0; }
    static int Hi(Target t) { return t == Target::Inset ? kSize - kInset : Side(t); }

    struct Drawn {
        std::vector<uint32_t> pixels;  // rows top first
        int batches = 0;
    };

    Drawn DrawOneWay(Target target, const Page& page, bool fast)
    {
        g_BatchJoinsFansAndStrips = fast;
        Graphics::ResetVBuffers();
        g_States.Reset();
        GR_D3D_Settings_Init();
        GR_D3D_Set_View_Port(0, 0, kSize, kSize);
        GR_D3D_Set_View_Area(0, 0, kSize, kSize, 0);
        Draw_Alpha = 255;
        Draw_Color = 0xFFFFFFFF;
        if (target == Target::Surface) {
            if (m_surface < 0) m_surface = GR_Surface_Create(kSurfaceSize, kSurfaceSize, -1);
            EXPECT_TRUE(ZTHVL_surface_set_target_ext(0, m_surface));
        }
        GR_Draw_Clear(0xFF000000);
        if (target == Target::Inset) {
            const int inner = kSize - 2 * kInset;
            GR_D3D_Set_View_Port(kInset, kInset, inner, inner);
            GR_D3D_Set_View_Area(kInset, kInset, inner, inner, 0);
        }
        Graphics::Flush();
        Drawn drawn;
        const int before = g_numVertexBatches;
        for (const Case& c : page) DrawCase(c);
        Graphics::Flush();
        drawn.batches = g_numVertexBatches - before;
        if (target == Target::Surface) {
            EXPECT_TRUE(ZTHVL_surface_reset_target());
            drawn.pixels = Read(m_surface, 0, 0, kSurfaceSize, kSurfaceSize);
        } else {
            drawn.pixels.resize(size_t(kSize) * kSize);
            gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
            std::vector<uint32_t> bottomUp(drawn.pixels.size());
            gl.ReadPixels(0, 0, kSize, kSize, zgl::RGBA, zgl::UNSIGNED_BYTE, bottomUp.data());
            for (int row = 0; row < kSize; ++row)
                std::copy_n(&bottomUp[size_t(kSize - 1 - row) * kSize], kSize, &drawn.pixels[size_t(row) * kSize]);
        }
        return drawn;
    }

    // Every page drawn both ways; the pixels must agree. Returns the share
    // of the cases that joined the triangles (the batches saved over the
    // cases drawn).
    double ExpectSamePixels(Target target, const std::vector<Page>& pages)
    {
        SCOPED_TRACE(NameOf(target));
        const int side = Side(target);
        int saved = 0, cases = 0, failures = 0;
        for (const Page& page : pages) {
            const Drawn plain = DrawOneWay(target, page, false);
            const Drawn fast = DrawOneWay(target, page, true);
            saved += plain.batches - fast.batches;
            cases += int(page.size());
            int differing = 0, first = -1;
            for (size_t p = 0; p < plain.pixels.size(); ++p)
                if (plain.pixels[p] != fast.pixels[p]) {
                    if (first < 0) first = int(p);
                    ++differing;
                }
            if (differing == 0) continue;
            const int x = first % side, y = first / side;
            const Case* nearest = &page[0];
            for (const Case& c : page)
                if (Distance(c, x, y) < Distance(*nearest, x, y)) nearest = &c;
            char pixel[96];
            std::snprintf(pixel, sizeof pixel, "(%d, %d): %08x as lines, %08x as triangles", x, y,
                          plain.pixels[size_t(first)], fast.pixels[size_t(first)]);
            ADD_FAILURE() << differing << " pixels differ, the first at " << pixel << ", by the " << Describe(*nearest);
            // A fault shows in many pages alike: a few tell it.
            if (++failures == 4) break;
        }
        return cases == 0 ? 0 : double(saved) / (2.0 * cases);
    }

    // Cases laid out one to a cell of cell x cell pixels, the triangle in
    // the cell's corner at (cell - 2, cell - 2); make(i, x, y) gives case i
    // at the cell's origin (x, y).
    template <typename Make>
    static std::vector<Page> InCells(Target target, int cell, int count, Make make)
    {
        const int lo = Lo(target), per = (Hi(target) - lo) / cell;
        std::vector<Page> pages;
        for (int i = 0; i < count; ++i) {
            if (i % (per * per) == 0) pages.emplace_back();
            const int k = i % (per * per);
            const int x = lo + k % per * cell, y = lo + k / per * cell;
            Case c = make(i, float(x), float(y));
            c.openX = x + cell - 2, c.openY = y + cell - 2;
            pages.back().push_back(c);
        }
        return pages;
    }

    int m_surface = -1;
};

constexpr Target kTargets[] = {Target::Window, Target::Surface};

// Segments four pixels long in each of the four directions, from a near end
// to a far end, along a row or column at a set fraction: case i of a
// direction-major table of ends (a, b) and cross fractions.
Case Directed(Case::Kind kind, int direction, float x, float y, float a, float b, float cross)
{
    // Ends and the cross position relative to the cell; along runs 1 + a to 5 + b.
    const float nearEnd = 1 + a, farEnd = 5 + b, at = 3 + cross;
    switch (direction) {
    case 0: return {kind, x + nearEnd, y + at, x + farEnd, y + at, 1, 0, 0};   // right
    case 1: return {kind, x + farEnd, y + at, x + nearEnd, y + at, 1, 0, 0};   // left
    case 2: return {kind, x + at, y + nearEnd, x + at, y + farEnd, 1, 0, 0};   // down
    default: return {kind, x + at, y + farEnd, x + at, y + nearEnd, 1, 0, 0};  // up
    }
}

TEST_F(LineEndsTest, LineEndsSweptOverAPixelInTwentiethsLightTheSamePixels)
{
    // draw_line moves each end by a hundredth: the ends land on k / 20.
    const float crosses[] = {0.5f, 0.25f};
    constexpr int kSteps = 20, kPerDirection = kSteps * kSteps * 2;
    for (const Target target : kTargets) {
        const auto pages = InCells(target, 8, 4 * kPerDirection, [&](int i, float x, float y) {
            const int direction = i / kPerDirection, j = i % kPerDirection;
            const float a = float(j % kSteps) / kSteps, b = float(j / kSteps % kSteps) / kSteps;
            return Directed(Case::kDrawLine, direction, x - 0.01f, y - 0.01f, a, b, crosses[j / (kSteps * kSteps)]);
        });
        EXPECT_GT(ExpectSamePixels(target, pages), 0.5) << "most of these lines join the triangles";
    }
}

TEST_F(LineEndsTest, LineEndsAboutPixelCentresLightTheSamePixels)
{
    // Both ends at 1/2 + k / 1024 for k from -8 to 8, exactly (user
    // primitives move no end), along a pixel-centre row or off it.
    const float crosses[] = {0.5f, 0.3f};
    constexpr int kSpan = 17, kPerDirection = kSpan * kSpan * 2;
    for (const Target target : kTargets) {
        const auto pages = InCells(target, 8, 4 * kPerDirection, [&](int i, float x, float y) {
            const int direction = i / kPerDirection, j = i % kPerDirection;
            const float a = 0.5f + float(j % kSpan - 8) / 1024, b = 0.5f + float(j / kSpan % kSpan - 8) / 1024;
            return Directed(Case::kUserLine, direction, x, y, a, b, crosses[j / (kSpan * kSpan)]);
        });
        ExpectSamePixels(target, pages);
    }
}

TEST_F(LineEndsTest, FaintOutlinesAtRandomCornersLightAndBlendTheSamePixels)
{
    // Half the corners anywhere, half within 1/100 of a pixel centre (after
    // the hundredth that outlines add).
    std::mt19937 random(20261219);
    std::uniform_real_distribution<float> anywhere(1, 13), nearCentre(-0.01f, 0.01f);
    std::uniform_int_distribution<int> pixel(1, 12);
    for (const Target target : kTargets) {
        const auto pages = InCells(target, 16, 2000, [&](int i, float x, float y) {
            float corner[4];
            for (float& v : corner) v = i % 2 == 0 ? anywhere(random) : float(pixel(random)) + 0.49f + nearCentre(random);
            return Case{Case::kOutline, x + corner[0], y + corner[1], x + corner[2], y + corner[3], 0.3f, 0, 0};
        });
        ExpectSamePixels(target, pages);
    }
}

TEST_F(LineEndsTest, LinesAlongPixelCentresOutAcrossTheViewportsEdgeLightTheSamePixels)
{
    // One line to a pixel-centre row (or column) of the viewport, from 20.3
    // pixels inside towards an edge to a far end 1 to 140 pixels past it,
    // whole or not; the triangle before it on the row's own sixth pixel.
    for (const Target target : {Target::Window, Target::Inset, Target::Surface}) {
        const float lo = float(Lo(target)), hi = float(Hi(target));
        const int rows = Hi(target) - Lo(target);
        std::vector<Page> pages;
        for (int direction = 0; direction < 4; ++direction)
            for (int i = 0; i < 280; ++i) {
                if (i % rows == 0) pages.emplace_back();
                const float row = lo + float(i % rows) + 0.49f;
                const float past = float(1 + i / 2) + (i % 2 == 0 ? 0.37f : 0.0f);
                const float from = direction % 2 == 0 ? lo + 20.3f : hi - 20.3f;
                const float to = direction % 2 == 0 ? hi + past : lo - past;
                const int open = int(direction % 2 == 0 ? lo + 5 : hi - 6), on = int(row);
                pages.back().push_back(direction < 2 ? Case{Case::kDrawLine, from, row, to, row, 1, open, on}
                                                     : Case{Case::kDrawLine, row, from, row, to, 1, on, open});
            }
        ExpectSamePixels(target, pages);
    }
}

}  // namespace
}  // namespace line_ends_unit
