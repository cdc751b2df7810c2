// Vertex buffers drawn on a real context: submitted through the batch, split
// when too large for it, and frozen into GPU buffers that survive the
// device's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"
#include "support/console_copy.h"
#include "support/gl_window.h"
#include "vertex_fixture.h"

namespace submit_unit {

namespace {

using Messages = std::vector<std::string>;
using test_support::GLWindow;

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0;

// Fixture for drawing buffers in the shared window. Deriving from VertexBuiltins lets the tests
// call the script functions directly by name.
class SubmitTest : public ::testing::Test, protected VertexBuiltins {
protected:
    static void SetUpTestSuite() { s_open = s_window.Open(); }
    static void TearDownTestSuite()
    {
        if (s_open) s_window.Close();
    }

    void SetUp() override
    {
        if (!s_open) GTEST_SKIP() << "no OpenGL 2.1 context on this host";
        s_window.Reset();
        // Two floats and a packed colour make 12 bytes per vertex; later tests count on that size.
        m_format = Format({"vertex_format_add_position", "vertex_format_add_colour"});
    }
    void TearDown() override
    {
        // Anything still in the batch is drawn now, so it cannot appear in the next test's window.
        if (s_open) Graphics::Flush();
    }

    // Two triangles covering x1..x2, y1..y2 (room pixels) in one colour (0xBBGGRR).
    static void Quad(int buffer, float x1, float y1, float x2, float y2, uint32_t colour)
    {
        const float corners[6][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x2, y2}, {x1, y2}, {x1, y1}};
        // Position before colour for every corner, which is the order of the elements in the
        // format.
        for (const auto& c : corners) {
            Call("vertex_position", {N(buffer), N(c[0]), N(c[1])});
            Call("vertex_colour", {N(buffer), N(colour), N(1)});
        }
    }

    int QuadBuffer(float x1, float y1, float x2, float y2, uint32_t colour)
    {
        const int buffer = int(Real("vertex_create_buffer"));
        Call("vertex_begin", {N(buffer), N(m_format)});
        Quad(buffer, x1, y1, x2, y2, colour);
        Call("vertex_end", {N(buffer)});
        return buffer;
    }

    static GLWindow s_window;
    static bool s_open;
    int m_format = -1;
};

GLWindow SubmitTest::s_window;
bool SubmitTest::s_open = false;

TEST_F(SubmitTest, ASubmittedBufferDrawsItsVerticesWithTheirColoursAndTexture)
{
    const int buffer = QuadBuffer(8, 8, 24, 24, kRed);
    EXPECT_EQ(Real("vertex_submit", {N(buffer), N(ePrim_TriangleList), N(-1)}), -1);
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(16, 16), kRed);
    // The quad ends at 24, so (30, 30) must keep the cleared colour.
    EXPECT_EQ(GLWindow::Rgb(30, 30), kBlack);

    // A white quad through a one-texel green texture.
    const uint32_t green = 0xFF00FF00;
    const int texture = GR_Texture_Create_And_Fill(1, 1, &green, 4);
    ASSERT_GE(texture, 0);
    const int textured = Format({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    const int quad = int(Real("vertex_create_buffer"));
    Call("vertex_begin", {N(quad), N(textured)});
    for (const auto& c : {std::pair{32, 32}, {48, 32}, {48, 48}, {48, 48}, {32, 48}, {32, 32}}) {
        Call("vertex_position", {N(quad), N(c.first), N(c.second)});
        Call("vertex_colour", {N(quad), N(0xFFFFFF), N(1)});
        // All corners sample the middle of the single texel. White times green gives green, so the
        // pixel shows that the texture was used.
        Call("vertex_texcoord", {N(quad), N(0.5), N(0.5)});
    }
    Call("vertex_end", {N(quad)});
    Call("vertex_submit", {N(quad), N(ePrim_TriangleList), N(texture)});
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(40, 40), kGreen);
    GR_Texture_Free(texture);
}

TEST_F(SubmitTest, SubmitReportsMisuseWithItsOwnMessages)
{
    // Created but never begun or ended, for the row that expects the vertex_end message.
    const int open = int(Real("vertex_create_buffer"));
    const int ended = QuadBuffer(0, 0, 4, 4, kRed);
    const int orphan = Format({"vertex_format_add_position"});
    const int orphaned = int(Real("vertex_create_buffer"));
    Call("vertex_begin", {N(orphaned), N(orphan)});
    Call("vertex_position", {N(orphaned), N(1), N(1)});
    Call("vertex_end", {N(orphaned)});
    // The format is deleted only after the buffer was finished with it, so the buffer itself is
    // complete and only its format is gone.
    Call("vertex_format_delete", {N(orphan)});
    struct Case {
        std::vector<ZTRValue> args;
        const char* message;
    };
    // Primitive types 0 and 7 are both refused. Each row has one thing wrong, and exactly one
    // message is expected for it.
    const Case cases[] = {
        {{N(99), N(4), N(-1)}, "vertex_submit: Illegal vertex buffer specified."},
        {{N(open), N(4), N(-1)}, "vertex_submit: Must finish with vertex_end() before submitting."},
        {{N(ended), N(0), N(-1)}, "vertex_submit: Primitive type error."},
        {{N(ended), N(7), N(-1)}, "vertex_submit: Primitive type error."},
        {{N(orphaned), N(4), N(-1)}, "vertex_submit: vertex format invalid"},
        {{N(ended), N(4)}, "vertex_submit: Illegal argument count"},
    };
    for (const Case& c : cases) EXPECT_EQ(Errors("vertex_submit", c.args), Messages{c.message}) << c.message;
}

// 20,000 vertices of 32 bytes: pieces of 16,383 (16,384 rounded down to whole
// triangles) and 3,617. Only the first and the last whole triangle have area.
TEST_F(SubmitTest, ALargeTriangleListIsDrawnInPiecesOfWholeTriangles)
{
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    Call("vertex_format_add_colour");
    // 16 and 4 bytes more, on top of 8 for the position and 4 for the colour, bring the vertex to
    // 32. At that size 16,384 vertices take 524,288 bytes.
    Call("vertex_format_add_custom", {N(eVT_Float4), N(9)});
    Call("vertex_format_add_custom", {N(eVT_Float1), N(10)});
    const int format = int(Real("vertex_format_end"));
    ASSERT_EQ(GetVertexFormat(format)->m_ByteSize, 32);
    const int buffer = int(Real("vertex_create_buffer"));
    ZTHVL_vertex_begin(buffer, format);
    // Writes all four elements in format order. Leaving one out would shift every vertex after it.
    auto vertex = [&](float x, float y, uint32_t colour) {
        ZTHVL_vertex_position(buffer, x, y);
        ZTHVL_vertex_colour(buffer, colour, 1);
        ZTHVL_vertex_float4(buffer, 0, 0, 0, 0);
        ZTHVL_vertex_float1(buffer, 0);
    };
    for (int i = 0; i < 20000; ++i) {
        // 20,000 vertices make 6,666 whole triangles, numbered 0 to 6665, and two vertices over.
        // Those two, like all the triangles in between, sit at (0, 0) and cover nothing.
        const int triangle = i / 3, corner = i % 3;
        const float corners[3][2] = {{0, 0}, {32, 0}, {0, 32}};
        float x = 0, y = 0;
        if (triangle == 0) x = corners[corner][0], y = corners[corner][1];
        // Moved by 32 pixels each way, so the last triangle covers (36, 36) and cannot touch the
        // pixel checked for the first. It falls in the second piece, so its green shows that the
        // piece was drawn.
        if (triangle == 6665) x = 32 + corners[corner][0], y = 32 + corners[corner][1];
        vertex(x, y, triangle == 0 ? kRed : kGreen);
    }
    ZTHVL_vertex_end(buffer);
    ASSERT_EQ(Real("vertex_get_number", {N(buffer)}), 20000);

    // An empty batch buffer grows to exactly the first piece, so the second
    // must go into a batch of its own.
    Graphics::Flush();
    // The flush before this empties the batch, so no waiting vertices are lost with the memory.
    // Pointer, sizes and vertex limit are cleared together, since a limit left over from the old
    // buffer would describe memory that is gone.
    MemoryManager::Free(SrcVerts);
    SrcVerts = nullptr;
    g_sizeSrcVerts = g_maxSrcVerts = 0;
    g_MaxVertCount = 0;
    Call("vertex_submit", {N(buffer), N(ePrim_TriangleList), N(-1)});
    // 16,383 is 5,461 triangles of three. The buffer was sized for that piece, and the 3,617
    // vertices left are still waiting in the batch until the flush.
    EXPECT_EQ(g_MaxVertCount, 16383);
    EXPECT_EQ(g_CurrentVertexCount, 3617);
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(4, 4), kRed);
    EXPECT_EQ(GLWindow::Rgb(36, 36), kGreen);

    // A strip cannot be split: nothing is drawn and the console says why.
    s_window.Reset();
    // The copy starts after the list was drawn, so the text searched below belongs to the strip
    // alone.
    ConsoleCopy console;
    Call("vertex_submit", {N(buffer), N(ePrim_TriangleStrip), N(-1)});
    Graphics::Flush();
    EXPECT_EQ(GLWindow::Rgb(4, 4), kBlack);
    EXPECT_NE(console.Text().find("vertex_submit()::size exceeds maximum allowable size\n"), std::string::npos);
}

TEST_F(SubmitTest, AFrozenBufferDrawsFromItsGpuCopyAndSurvivesTheDeviceEnd)
{
    const int buffer = QuadBuffer(8, 8, 24, 24, kBlue);
    // 0 reports success here; further down, a refused freeze gives -1.
    EXPECT_EQ(Real("vertex_freeze", {N(buffer)}), 0);
    const Buffer_Vertex* vb = GetBufferVertex(buffer);
    ASSERT_TRUE(vb->m_Frozen);
    ASSERT_NE(vb->m_pVB, nullptr);
    Call("vertex_submit", {N(buffer), N(ePrim_TriangleList), N(-1)});
    // Read without a flush: a frozen buffer is drawn at once from its GPU copy and does not wait
    // in the batch.
    EXPECT_EQ(GLWindow::Rgb(16, 16), kBlue);

    // Drops the GPU copy but leaves the buffer marked as frozen. The next submit has to make the
    // copy again from the vertices kept in memory.
    InvalidateFrozenVBs();
    EXPECT_EQ(vb->m_pVB, nullptr);
    EXPECT_TRUE(vb->m_Frozen);
    s_window.Reset();
    Call("vertex_submit", {N(buffer), N(ePrim_TriangleList), N(-1)});
    EXPECT_EQ(GLWindow::Rgb(16, 16), kBlue) << "made again from the kept vertices";
    EXPECT_EQ(GLWindow::Rgb(30, 30), kBlack);

    struct Case {
        const char* name;
        std::vector<ZTRValue> args;
        const char* message;
    };
    // Once frozen, a buffer refuses to be written, begun, ended or frozen again, and a triangle
    // fan is refused as a primitive type. Each function has its own wording, down to the full
    // stop.
    const Case cases[] = {
        {"vertex_submit", {N(buffer), N(ePrim_TriangleFan), N(-1)}, "vertex_submit: Primitive type error."},
        {"vertex_freeze", {N(buffer)}, "vertex_freeze: Illegal vertex buffer specified."},
        {"vertex_begin", {N(buffer), N(m_format)}, "Illegal vertex buffer specified"},
        {"vertex_position", {N(buffer), N(1), N(1)}, "VERTEX BUILDER: Illegal vertex buffer specified."},
        {"vertex_end", {N(buffer)}, "Illegal vertex buffer specified."},
    };
    for (const Case& c : cases) EXPECT_EQ(Errors(c.name, c.args), Messages{c.message}) << c.name;
    // Questions about a frozen buffer are still answered. The size is that of the memory held, not
    // of the vertices: six of 12 bytes fill only 72.
    EXPECT_EQ(Real("vertex_get_number", {N(buffer)}), 6);
    EXPECT_EQ(Real("vertex_get_buffer_size", {N(buffer)}), 32768);

    // A buffer still being written cannot be frozen; the fast set freezes without asking.
    const int open = int(Real("vertex_create_buffer"));
    Call("vertex_begin", {N(open), N(m_format)});
    EXPECT_EQ(Errors("vertex_freeze", {N(open)}), Messages{"vertex_freeze: must end the vertex builder first"});
    // From here on the fast set of functions answers. A buffer already frozen and an unknown id
    // both give -1, while the unfinished one is now accepted.
    SetDebugMode(0);
    EXPECT_EQ(Real("vertex_freeze", {N(buffer)}), -1);
    EXPECT_EQ(Real("vertex_freeze", {N(99)}), -1);
    EXPECT_EQ(Real("vertex_freeze", {N(open)}), 0);
}

TEST_F(SubmitTest, BuffersOfAnEmptyFormatOrOfPartVerticesDrawOnlyWholeVertices)
{
    // An empty format with a huge count: no bytes, nothing to draw, no division by its size.
    const int empty = Format({});
    const int source = int(Real("buffer_create", {N(16), N(eBuffer_Format_Grow), N(1)}));
    // The vertex count is taken as given, because no number of vertices of size zero can exceed
    // the 16-byte source.
    const int hollow =
        int(Real("vertex_create_buffer_from_buffer_ext", {N(source), N(empty), N(0), N(2000000000)}));
    ASSERT_NE(GetBufferVertex(hollow), nullptr);
    EXPECT_EQ(Real("vertex_get_number", {N(hollow)}), 2000000000);
    // The count of batches is compared after the flush, so even an empty batch added by these
    // submits would be noticed.
    const int batches = g_numVertexBatches;
    for (int primitive : {ePrim_TriangleList, ePrim_TriangleStrip}) {
        EXPECT_TRUE(Errors("vertex_submit", {N(hollow), N(primitive), N(-1)}).empty());
        EXPECT_EQ(g_CurrentVertexCount, 0);
    }
    Graphics::Flush();
    EXPECT_EQ(g_numVertexBatches, batches);

    // The fast writers count a vertex per element count, whatever the sizes
    // written: only the vertices whose bytes are there go to the batch.
    SetDebugMode(0);
    const int buffer = int(Real("vertex_create_buffer"));
    Call("vertex_begin", {N(buffer), N(m_format)});
    // Two colours per pass match the two elements of the format, so six passes count as six
    // vertices. They write only 8 bytes each, 48 in all, where six full vertices would need 72.
    for (int i = 0; i < 6; ++i) {
        Call("vertex_colour", {N(buffer), N(kRed), N(1)});
        Call("vertex_colour", {N(buffer), N(kRed), N(1)});
    }
    Call("vertex_end", {N(buffer)});
    EXPECT_EQ(GetBufferVertex(buffer)->m_NumVerts, 6);
    // Points need no grouping, so the count in the batch is the number of whole vertices and is
    // not rounded to lines or triangles.
    Call("vertex_submit", {N(buffer), N(ePrim_PointList), N(-1)});
    EXPECT_EQ(g_CurrentVertexCount, 4) << "48 bytes hold four 12-byte vertices";
}

}  // namespace

}  // namespace submit_unit
