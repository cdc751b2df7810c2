/*
 * Drives the vertex batcher through its request, write and flush cycle and checks what reaches a
 * recording OpenGL table. A test asks Graphics::AllocVerts for room, writes vertices there, and
 * calls Graphics::Flush, because the last batch stays open until something closes it. The fake
 * driver copies vertex data when a draw is made, so results can be read from g_fake after the
 * batch memory has been reused. Batch globals such as g_CurrentVertexCount, g_LastPrimType and
 * SrcVerts are checked directly as well. Tests that change a global switch or the function table
 * put it back, since later tests share it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Platform/MemoryManager.h"
#include "graphics/renderer_fixture.h"

namespace {

using fakegl::Call;
using fakegl::g_fake;

using BatcherTest = RendererTest;

// Takes the vertex count of each recorded draw in drawing order, so one comparison checks both how
// requests were grouped and how many vertices each group ended with. It covers the draws since the
// last fakegl::ClearLog.
std::vector<int> DrawCounts()
{
    std::vector<int> counts;
    for (const fakegl::Draw& d : g_fake.draws) counts.push_back(d.count);
    return counts;
}

// x of every vertex of a draw (the position attribute of its program).
std::vector<float> DrawnX(const fakegl::Draw& d)
{
    // The location is looked up in the program that was current at the draw. A program without
    // this attribute gives -1, which the cast turns into a huge location, and the lookup in Float
    // then throws instead of reading wrong data.
    const int32_t position = fakegl::AttribLocation(d.program, "in_Position");
    std::vector<float> xs;
    for (int v = 0; v < d.count; ++v) xs.push_back(d.Float(uint32_t(position), v, 0));
    return xs;
}

// A request joins the open batch when primitive type, texture and format all match. Returning to
// an earlier texture does not reopen its batch: a, b, a gives three draws of 6.
TEST_F(BatcherTest, OneKeyIsOneDrawAndAnyKeyChangeStartsAnother)
{
    Texture* a = FakeTexture(1);
    Texture* b = FakeTexture(2);
    struct Request {
        ePrimType prim;
        Texture* texture;
        int format;
        int count;
    };
    // With joining on, a fan of n vertices becomes n - 2 triangles and a line strip of n becomes n
    // - 1 segments. So strips of 3 around a list of 2 give 4 + 2 + 4 = 10 vertices, and fans of 4
    // and 5 around a list of 3 give 6 + 3 + 9 = 18. A fan of 2 has no triangle to spread and keeps
    // a draw of its own.
    struct Case {
        const char* name;
        bool joined;   // fans and strips join the open batch as lists
        std::vector<Request> requests;
        std::vector<int> draws;
    } const kCases[] = {
        {"two quads of one texture", true, {{ePrim_TriangleList, a, 24, 6}, {ePrim_TriangleList, a, 24, 6}}, {12}},
        {"another texture between", true,
         {{ePrim_TriangleList, a, 24, 6}, {ePrim_TriangleList, b, 24, 6}, {ePrim_TriangleList, a, 24, 6}},
         {6, 6, 6}},
        {"another format", true, {{ePrim_TriangleList, a, 24, 3}, {ePrim_TriangleList, a, 36, 3}}, {3, 3}},
        {"another type", true, {{ePrim_TriangleList, a, 16, 3}, {ePrim_LineList, a, 16, 2}}, {3, 2}},
        {"line strips apart", false, {{ePrim_LineStrip, a, 16, 3}, {ePrim_LineStrip, a, 16, 3}}, {3, 3}},
        {"fans apart", false, {{ePrim_TriangleFan, a, 16, 4}, {ePrim_TriangleFan, a, 16, 4}}, {4, 4}},
        {"line strips as one line list", true,
         {{ePrim_LineStrip, a, 16, 3}, {ePrim_LineList, a, 16, 2}, {ePrim_LineStrip, a, 16, 3}}, {10}},
        {"fans as one triangle list", true,
         {{ePrim_TriangleFan, a, 16, 4}, {ePrim_TriangleList, a, 16, 3}, {ePrim_TriangleFan, a, 16, 5}}, {6 + 3 + 9}},
        {"a fan after another key", true, {{ePrim_LineList, a, 16, 2}, {ePrim_TriangleFan, a, 16, 3}}, {2, 3}},
        {"a fan with too few vertices", true, {{ePrim_TriangleList, a, 16, 3}, {ePrim_TriangleFan, a, 16, 2}}, {3, 2}},
        {"point lists join", true, {{ePrim_PointList, a, 16, 1}, {ePrim_PointList, a, 16, 1}}, {2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Drops the draws of the previous case so that the counts below belong to this one.
        fakegl::ClearLog();
        // Has to be set before the first request, as it decides whether a fan or strip is treated
        // as a list when it is requested.
        g_BatchJoinsFansAndStrips = c.joined;
        for (const Request& r : c.requests) {
            // Vertices at distinct places: x counts up from 1.
            auto* room = static_cast<uint8_t*>(Graphics::AllocVerts(r.prim, r.texture, r.format, r.count));
            const int stride = GetVertexFormatStride(r.format);
            std::memset(room, 0, size_t(r.count) * size_t(stride));
            // x is the first float of the vertex. Were the vertices left equal, the last vertex of
            // a fan would match its first, and the closing triangle would be left out of the
            // count.
            for (int v = 0; v < r.count; ++v) *reinterpret_cast<float*>(room + v * stride) = float(v + 1);
        }
        // The last batch is still open here and has produced no draw yet.
        Graphics::Flush();
        EXPECT_EQ(DrawCounts(), c.draws);
    }
    // The switch is global, so it goes back to on for the tests that follow.
    g_BatchJoinsFansAndStrips = true;
}

// A fan spreads over the list of its triangles (0, i + 1, i + 2) and a strip
// over its segments (i, i + 1), written where the caller left them, and
// whatever the batch held before and receives after keeps its place.
TEST_F(BatcherTest, FansAndStripsSpreadOverTheirListsInTheirOrder)
{
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 100);
    // Five vertices make the triangles 0 1 2, 0 2 3 and 0 3 4, so this piece grows from 5 to 9
    // vertices and the list requested next has to land behind all nine.
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleFan, nullptr, 16, 5), 5, 0);
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 200);
    // Lines cannot share a batch with triangles, so the second draw starts here. Strips of 4 and 2
    // give 3 + 1 segments, which is 8 vertices.
    WriteXYZC(Graphics::AllocVerts(ePrim_LineStrip, nullptr, 16, 4), 4, 10);
    WriteXYZC(Graphics::AllocVerts(ePrim_LineStrip, nullptr, 16, 2), 2, 20);
    Graphics::Flush();
    // Stops the test on a wrong count, because the lines below index both draws.
    ASSERT_EQ(g_fake.draws.size(), 2u);
    EXPECT_EQ(g_fake.draws[0].mode, zgl::TRIANGLES);
    EXPECT_EQ(DrawnX(g_fake.draws[0]), (std::vector<float>{100, 101, 102, 0, 1, 2, 0, 2, 3, 0, 3, 4, 200, 201, 202}));
    EXPECT_EQ(g_fake.draws[1].mode, zgl::LINES);
    EXPECT_EQ(DrawnX(g_fake.draws[1]), (std::vector<float>{10, 11, 11, 12, 12, 13, 20, 21}));
}

// A fan that ends on its first vertex ends in a triangle with no area, which
// is left out; giving back vertices of a fan not yet spread shortens the fan.
TEST_F(BatcherTest, AClosedFanLosesItsEmptyTriangleAndGivenBackVerticesShortenIt)
{
    auto* v = static_cast<SVertexXYZC*>(Graphics::AllocVerts(ePrim_TriangleFan, nullptr, 16, 5));
    WriteXYZC(v, 4, 0);
    // The fifth vertex repeats the first, so the triangles would be 0 1 2, 0 2 3 and 0 3 0. The
    // last has no area and is dropped, leaving 6 vertices.
    v[4] = v[0];
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleFan, nullptr, 16, 6), 6, 10);
    // Takes 2 of the 6 vertices off the fan just written. The remaining 10 to 13 spread into 10 11
    // 12 and 10 12 13.
    Graphics::FreeVerts(2);
    Graphics::Flush();
    ASSERT_EQ(g_fake.draws.size(), 1u);
    EXPECT_EQ(DrawnX(g_fake.draws[0]), (std::vector<float>{0, 1, 2, 0, 2, 3, 10, 11, 12, 10, 12, 13}));

    // More than the fan holds: the rest comes off what lies before it.
    fakegl::ClearLog();
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 6), 6, 0);
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleFan, nullptr, 16, 4), 4, 10);
    // Ten vertices are open, 6 of the list and 4 of the unspread fan. Giving back 7 uses up the
    // fan and takes 3 from the list, so 3 remain and no piece is left waiting to be spread.
    Graphics::FreeVerts(7);
    EXPECT_EQ(g_CurrentVertexCount, 3);
    EXPECT_EQ(g_PendingPieceCount, 0);
}

// Strips are joined by repeating the last vertex of the first piece and the first vertex of the
// second, which makes triangles without area. The second piece must begin at an even index to keep
// its winding. After 4 vertices two repeats put it at index 6; after 5 a third repeat is needed,
// which puts it at 8 instead of 7.
TEST_F(BatcherTest, SuccessiveStripsJoinWithDegenerateTriangles)
{
    struct Case {
        int first, second;
        std::vector<float> x;   // first piece counts from 0, second from 100
    } const kCases[] = {
        {4, 4, {0, 1, 2, 3, 3, 100, 100, 101, 102, 103}},
        {5, 4, {0, 1, 2, 3, 4, 4, 100, 100, 100, 101, 102, 103}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.first);
        fakegl::ClearLog();
        WriteXYZC(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, 16, c.first), c.first, 0);
        WriteXYZC(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, 16, c.second), c.second, 100);
        Graphics::Flush();
        ASSERT_EQ(g_fake.draws.size(), 1u);
        EXPECT_EQ(g_fake.draws[0].mode, zgl::TRIANGLE_STRIP);
        EXPECT_EQ(DrawnX(g_fake.draws[0]), c.x);
    }
}

// Both joins here follow an even number of vertices, so each adds two: 4 + 2 + 4 + 2 + 3 = 15. The
// second join repeats 103, the last vertex written for the middle piece, so it depends on that
// piece's data being in place by then.
TEST_F(BatcherTest, ThreeStripPiecesJoinEachOnceItsNextIsWritten)
{
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, 16, 4), 4, 0);
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, 16, 4), 4, 100);
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleStrip, nullptr, 16, 3), 3, 200);
    Graphics::Flush();
    ASSERT_EQ(g_fake.draws.size(), 1u);
    EXPECT_EQ(DrawnX(g_fake.draws[0]),
              (std::vector<float>{0, 1, 2, 3, 3, 100, 100, 101, 102, 103, 103, 200, 200, 201, 202}));
}

TEST_F(BatcherTest, PendingStateSplitsTheBatchAndIsSentBetweenTheDraws)
{
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 0);
    // Changing the state sends nothing by itself. If it did, Enable would be logged before the
    // first draw, as the first three vertices are still waiting in the open batch.
    g_States.SetRenderState(eRS_ZEnable, 1);
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 0);
    Graphics::Flush();
    // Calls returns entries in the order they were logged, whatever the order of the names given,
    // so this comparison proves that the state change falls between the two draws.
    EXPECT_EQ(fakegl::Calls({"DrawArrays", "Enable"}),
              (std::vector<std::string>{Call("DrawArrays", zgl::TRIANGLES, 0, 3), Call("Enable", zgl::DEPTH_TEST),
                                        Call("DrawArrays", zgl::TRIANGLES, 0, 3)}));
}

TEST_F(BatcherTest, AStateChangedBackBeforeADrawCostsNothing)
{
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 0);
    GR_D3D_Set_Blend(1);
    // Going back to the earlier value clears the dirty mark, so the next request finds nothing
    // pending and joins the open batch: 3 + 3 = 6 vertices in one draw and no blend call.
    GR_D3D_Set_Blend(0);
    EXPECT_EQ(g_States.m_AnyDirty, 0u);
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 0);
    Graphics::Flush();
    EXPECT_EQ(DrawCounts(), (std::vector<int>{6}));
    EXPECT_TRUE(fakegl::Calls({"BlendFuncSeparate", "BlendFunc"}).empty());
}

TEST_F(BatcherTest, FreeVertsGivesBackTheLastRequest)
{
    Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 6);
    // The count before the second request is what FreeVerts has to restore.
    const int open = g_CurrentVertexCount;
    Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 9);
    Graphics::FreeVerts(9);
    EXPECT_EQ(g_CurrentVertexCount, open);

    // Too many is reported and leaves an empty batch.
    static std::string reported;
    // The hook is a plain function pointer, so the lambda cannot capture anything. That is why the
    // text it stores goes into a static string.
    g_pAssertFunc = [](const char* condition, const char*, int) {
        reported = condition;
        return 0;
    };
    // One more than is open would leave -1. The check reports this and the count ends at 0, so
    // later requests do not write ahead of the buffer.
    Graphics::FreeVerts(open + 1);
    g_pAssertFunc = nullptr;
    EXPECT_EQ(reported, "(g_CurrentVertexCount-_FreeCount)>=0");
    EXPECT_EQ(g_CurrentVertexCount, 0);
}

TEST_F(BatcherTest, ALargeRequestGrowsTheBufferToAPowerOfTwoPastTheOpenVertices)
{
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 24, 3), 3, 0);
    const int before = g_sizeSrcVerts;
    // The buffer holds before / 24 whole vertices of this format, so 100 more cannot fit whatever
    // size it had at the start.
    const int count = before / 24 + 100;
    uint8_t* room = static_cast<uint8_t*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 24, count));
    // Past what was there: a new batch, with room for the old count ahead.
    EXPECT_EQ(room, SrcVerts);
    // The new size covers the 3 open vertices as well as the request, rounded up to a power of
    // two. From 4096 bytes, for example, count is 170 + 100 = 270, needed is 273 * 24 = 6552, size
    // is 8192 and the vertex limit is 8192 / 24 = 341.
    uint32_t needed = uint32_t(3 + count) * 24, size = 1;
    while (size < needed) size <<= 1;
    EXPECT_EQ(g_sizeSrcVerts, int(size));
    EXPECT_EQ(g_maxSrcVerts, int(size) / 24);

    // Within the room: the pointer follows the open vertices.
    uint8_t* next = static_cast<uint8_t*>(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 24, 3));
    // The large request opened a new batch at the start of the buffer, so the following one begins
    // count vertices in. SrcVerts is read again here because growing the buffer may have moved it.
    EXPECT_EQ(next, SrcVerts + size_t(count) * 24);
}

// Quads of one key, as sprites send them, end up in one batch after the
// first frames whatever size the buffer started from.
TEST_F(BatcherTest, AStreamOfQuadsGrowsTheBatchUntilOneFrameIsOneDraw)
{
    // A frame needs 500 * 6 * 24 = 72000 bytes, far more than these starts provide. 6144 is not a
    // power of two, so growth is also tried from an uneven size.
    for (int startBytes : {1024, 4096, 6144}) {
        SCOPED_TRACE(startBytes);
        SrcVerts = static_cast<uint8_t*>(MemoryManager::ReAlloc(SrcVerts, size_t(startBytes), __FILE__, __LINE__, false));
        g_sizeSrcVerts = startBytes;
        // Pointer, byte size and vertex limit describe the same buffer and must be changed
        // together. For 1024 bytes the limit is 42 vertices, which is 7 quads.
        g_maxSrcVerts = startBytes / 24;
        int draws = 0;
        for (int frame = 0; frame < 12; ++frame) {
            // The batch counter runs on from frame to frame, so a frame's draws are the
            // difference.
            const int before = g_numVertexBatches;
            for (int quad = 0; quad < 500; ++quad) WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 24, 6), 6, 0);
            Graphics::Flush();
            // Overwritten each frame, so the check after the loop sees the twelfth frame, when the
            // buffer has had time to grow.
            draws = g_numVertexBatches - before;
        }
        EXPECT_EQ(draws, 1);
    }
}

TEST_F(BatcherTest, UserFormatsTakeTheirByteSizeAsStride)
{
    testing::internal::CaptureStdout();
    // An identifier with the user bit that was not added prints a message and gives a stride of 1,
    // which keeps divisions by the stride defined.
    EXPECT_EQ(GetVertexFormatStride(VERTEX_FORMAT_USER_BIT | 0xABC), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid vertex format: 0x1000abc"), std::string::npos);

    auto* format = new VertexFormat();
    // Two floats take 8 bytes and a colour takes 4, hence the stride of 12 expected below.
    format->Add(eVT_Float2, eVU_Position, 1);
    format->Add(eVT_Colour, eVU_Colour, 2);
    AddVertexFormat(format);
    EXPECT_EQ(GetVertexFormatStride(format->m_ID), 12);

    // A format ended without elements must not give a stride of 0.
    auto* empty = new VertexFormat();
    AddVertexFormat(empty);
    EXPECT_EQ(GetVertexFormatStride(empty->m_ID), 1);
    Graphics::AllocVerts(ePrim_TriangleList, nullptr, empty->m_ID, 3);
    // Closes the batch without drawing it, so that no open batch still refers to the empty format
    // when it is deleted below.
    Graphics::ResetVBuffers();

    // For some fixed formats the number equals the stride, but not for this one: format 20 has a
    // stride of 36. Code must therefore ask for the stride and not use the format number.
    EXPECT_EQ(GetVertexFormatStride(20), 36);
    DeleteVertexFormat(format);
    DeleteVertexFormat(empty);
}

// Each row draws three vertices. Types 1, 4, 5 and 6 raise the counter by 3, while 2, 3 and 9
// leave it at 0, although 9 is drawn with the triangle mode.
TEST_F(BatcherTest, PrimitiveTypesMapToModesAndCountTriangles)
{
    struct Case {
        int prim;
        uint32_t mode;
        int counted;
    } const kCases[] = {
        {1, zgl::POINTS, 3},         {2, zgl::LINES, 0},          {3, zgl::LINE_STRIP, 0},
        {4, zgl::TRIANGLES, 3},      {5, zgl::TRIANGLE_STRIP, 3}, {6, zgl::TRIANGLE_FAN, 3},
        {9, zgl::TRIANGLES, 0},
    };
    SVertexXYZC v[3] = {};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.prim);
        fakegl::ClearLog();
        // The counter adds up over draws, so it starts from zero for each row.
        g_TrianglesDrawn = 0;
        Graphics::DrawArrayEx(ePrimType(c.prim), 3, v, 16);
        EXPECT_EQ(fakegl::Calls({"DrawArrays"}), (std::vector<std::string>{Call("DrawArrays", c.mode, 0, 3)}));
        EXPECT_EQ(g_TrianglesDrawn, c.counted);
    }
    // The end of a scene closes the batch unseen and zeroes the count.
    Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3);
    Graphics::ResetVBuffers();
    // -1 is the mark for no open batch, the same value that Flush leaves behind.
    EXPECT_EQ(g_LastPrimType, -1);
    EXPECT_EQ(g_CurrentVertexCount, 0);
    EXPECT_EQ(g_TrianglesDrawn, 0);
}

// Position fills bytes 0 to 11 in these formats. In 16 and 24 the colour follows at 12, and 24 has
// its texture coordinates at 16. In 36 the colour sits at 24 and the coordinates at 28, so bytes
// 12 to 23 are bound to nothing.
TEST_F(BatcherTest, FixedFormatsBindTheirFieldsAtTheirOffsets)
{
    struct Case {
        int format;
        std::vector<std::string> pointers;   // (location, size, type, normalised, stride)
    };
    // Locations follow the order of the attributes in each built-in shader.
    const Case kCases[] = {
        {16, {Call("VertexAttribPointer", 0, 3, zgl::FLOAT, 0, 16),
              Call("VertexAttribPointer", 1, 4, zgl::UNSIGNED_BYTE, 1, 16)}},
        {24, {Call("VertexAttribPointer", 0, 3, zgl::FLOAT, 0, 24),
              Call("VertexAttribPointer", 1, 4, zgl::UNSIGNED_BYTE, 1, 24),
              Call("VertexAttribPointer", 2, 2, zgl::FLOAT, 0, 24)}},
        {36, {Call("VertexAttribPointer", 0, 3, zgl::FLOAT, 0, 36),
              Call("VertexAttribPointer", 1, 4, zgl::UNSIGNED_BYTE, 1, 36),
              Call("VertexAttribPointer", 2, 2, zgl::FLOAT, 0, 36)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        fakegl::ClearLog();
        // Three whole vertices, since the stride equals the number for these formats. The memory
        // must really exist, because the fake draw copies the bytes of each enabled attribute.
        std::vector<uint8_t> data(size_t(3 * c.format));
        Graphics::DrawArrayEx(ePrim_TriangleList, 3, data.data(), c.format);
        EXPECT_EQ(fakegl::Calls({"VertexAttribPointer"}), c.pointers);
        // Every array enabled for the draw is disabled after it.
        EXPECT_TRUE(g_fake.enabledAttribs.empty());
        ASSERT_EQ(g_fake.draws.size(), 1u);
        // Bindings are recorded at the moment of the draw, so they can still be examined after the
        // arrays have been disabled.
        const auto& bindings = g_fake.draws[0].bindings;
        const uint8_t* base = data.data();
        EXPECT_EQ(bindings.at(0).pointer, base);
        EXPECT_EQ(bindings.at(1).pointer, base + (c.format == 36 ? 24 : 12));
        if (c.format != 16) {
            EXPECT_EQ(bindings.at(2).pointer, base + (c.format == 36 ? 28 : 16));
        }
    }
}

TEST_F(BatcherTest, FlushReportsOpenGLErrorsAndClosesTheBatchAnyway)
{
    Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3);
    // The fake GetError hands this code out once and then reports zero, so code that reads errors
    // until there are none comes to an end.
    g_fake.pendingError = 0x0502;
    testing::internal::CaptureStdout();
    Graphics::Flush();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("OpenGL Error: Graphics::Flush(1): 0x0502"),
              std::string::npos);
    // An error does not keep the batch open: it is closed and counted as usual, so its vertices
    // are not drawn a second time.
    EXPECT_EQ(g_LastPrimType, -1);
    EXPECT_EQ(g_numVertexBatches, 1);
}

TEST_F(BatcherTest, FrozenBuffersUploadWithTheirUsageAndDrawFromOffsetZero)
{
    // Flag 0 uploads as static. Flag 2 asks for a buffer that changes often, which is stream usage
    // with g_UsingGL2 set and dynamic usage without it.
    struct Case {
        int flags;
        int usingGL2;
        uint32_t usage;
    } const kCases[] = {
        {0, 1, zgl::STATIC_DRAW},
        {2, 1, zgl::STREAM_DRAW},
        {2, 0, zgl::DYNAMIC_DRAW},
    };
    for (const Case& c : kCases) {
        fakegl::ClearLog();
        g_UsingGL2 = c.usingGL2;
        VertexBuffer vb;
        vb.Init(24, 3, c.flags);
        ASSERT_TRUE(vb.IsValid());
        EXPECT_EQ(vb.m_Stride, 24);
        uint8_t bytes[72] = {};
        // 72 bytes are exactly 3 vertices of stride 24. The upload must unbind the buffer
        // afterwards, or client memory pointers set later would be taken as offsets into it.
        vb.UpdateFromBuffer(bytes, 72);
        const uint32_t name = *vb.m_pBufferName;
        EXPECT_EQ(fakegl::Calls({"BindBuffer", "BufferData"}),
                  (std::vector<std::string>{Call("BindBuffer", zgl::ARRAY_BUFFER, name),
                                            Call("BufferData", zgl::ARRAY_BUFFER, 72, c.usage),
                                            Call("BindBuffer", zgl::ARRAY_BUFFER, 0)}));
    }
    g_UsingGL2 = 1;

    VertexBuffer vb;
    vb.Init(16, 3, 0);
    fakegl::ClearLog();
    // A count of zero and a missing buffer both return before touching OpenGL, which is why the
    // log is cleared first and expected to be empty.
    Graphics::DrawArrayFromVB(ePrim_TriangleList, 0, 0, 16, nullptr, &vb);
    Graphics::DrawArrayFromVB(ePrim_TriangleList, 3, 0, 16, nullptr, nullptr);
    EXPECT_TRUE(g_fake.log.empty());
    Graphics::DrawArrayFromVB(ePrim_TriangleList, 3, 0, 16, nullptr, &vb);
    EXPECT_EQ(fakegl::Calls({"BindBuffer", "DrawArrays"}),
              (std::vector<std::string>{Call("BindBuffer", zgl::ARRAY_BUFFER, *vb.m_pBufferName),
                                        Call("DrawArrays", zgl::TRIANGLES, 0, 3),
                                        Call("BindBuffer", zgl::ARRAY_BUFFER, 0)}));
    // Offsets into the buffer, not client memory: positions at 0, colours after 3 floats.
    EXPECT_EQ(g_fake.pointers.at(0).pointer, nullptr);
    // With a buffer bound, the pointer argument is a byte offset, so the cast turns it back into a
    // number: 3 floats * 4 bytes = 12.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g_fake.pointers.at(1).pointer), 12u);
    EXPECT_EQ(g_fake.pointers.at(1).stride, 16);
}

// Steps run in sequence on the same driver state, so each row depends on the ones before it.
// Format 16 has two attributes and 24 has three, which are the counts seen when the pointers are
// sent; zero means the earlier pointers were kept.
TEST_F(BatcherTest, AttributePointersAreSentAgainOnlyWhenWhatTheyPointAtChanged)
{
    VertexBuffer vb;
    vb.Init(24, 3, 0);
    uint8_t bytes[72] = {};
    vb.UpdateFromBuffer(bytes, 72);
    enum Before { kNothing, kVertexBufferDraw, kOwnDrawing };
    struct Step {
        const char* name;
        Before before;
        int format;
        size_t pointers;   // VertexAttribPointer calls of the batch's draw
    } const kSteps[] = {
        {"the first batch", kNothing, 16, 2},
        {"the same memory and layout", kNothing, 16, 0},
        {"another stride", kNothing, 24, 3},
        {"again", kNothing, 24, 0},
        {"after a vertex buffer's draw", kVertexBufferDraw, 24, 3},
        {"after a drawing that points arrays itself", kOwnDrawing, 24, 3},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        // This draw points the arrays at offsets in a buffer, so the next batch has to send its
        // own pointers even though its memory and layout are the same as before.
        if (step.before == kVertexBufferDraw) Graphics::DrawArrayFromVB(ePrim_TriangleList, 3, 0, 24, nullptr, &vb);
        if (step.before == kOwnDrawing) ForgetVertexArrayPointers();
        // Cleared after the preparation, so pointer calls made by the vertex buffer's draw are not
        // counted. The fake keeps its current pointers, which lets a draw that sends none still
        // show what it reads.
        fakegl::ClearLog();
        std::memset(Graphics::AllocVerts(ePrim_TriangleList, nullptr, step.format, 3), 0, size_t(3 * step.format));
        Graphics::Flush();
        EXPECT_EQ(fakegl::Calls({"VertexAttribPointer"}).size(), step.pointers);
        // Whatever was sent, the draw reads the batch's own memory.
        ASSERT_EQ(g_fake.draws.size(), 1u);
        const auto& bindings = g_fake.draws[0].bindings;
        EXPECT_EQ(bindings.at(0).pointer, SrcVerts);
        EXPECT_EQ(bindings.at(1).pointer, SrcVerts + 12);
        EXPECT_EQ(bindings.at(0).stride, step.format);
    }
}

TEST_F(BatcherTest, WithoutAContextTheBatchClosesUnseenAndStatesStayPending)
{
    const OpenGLInterface fake = gl;
    // Empties the function table, so a call through it would go to a null pointer. Flush has to
    // notice that before drawing or sending states.
    gl = {};
    WriteXYZC(Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 3), 3, 0);
    g_States.SetRenderState(eRS_ZEnable, 1);
    Graphics::Flush();
    EXPECT_EQ(g_LastPrimType, -1);
    EXPECT_NE(g_States.m_AnyDirty, 0u);
    gl = fake;
    // No batch is open now, yet the pending state is sent. The whole log is compared, which also
    // shows that the vertices dropped earlier do not turn up late.
    Graphics::Flush();
    EXPECT_EQ(g_fake.log, (std::vector<std::string>{Call("Enable", zgl::DEPTH_TEST)}));
}

}  // namespace
