// Vertex buffers without drawing: the table, the checked and the fast
// writers, growth, begin and end, and buffers made from buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "support/console_copy.h"
#include "vertex_fixture.h"

namespace {

using Messages = std::vector<std::string>;

// Drives the vertex writers through the built-ins by name, and some through their ZTHVL_
// functions, then checks the bytes, counters and messages that result. SetUp leaves one buffer
// begun and empty, so a test can write at once. The writers come in two sets: the checked one
// places each value at its element's offset and reports misuse, the fast one appends in call order
// and stays silent. SetDebugMode and hvl_release_mode choose the set that calls by name reach, so
// a test must switch before it writes.
class WriterTest : public ::testing::Test, protected VertexBuiltins {
protected:
    // A buffer begun with the position, colour and texture coordinate format.
    void SetUp() override
    {
        // Position takes 8 bytes, colour 4 and texture coordinate 8: offsets 0, 8 and 12, and 20
        // bytes a vertex. Most sizes in the tests below come from this.
        m_format = Format({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_textcoord"});
        m_buffer = int(Real("vertex_create_buffer"));
        Call("vertex_begin", {N(m_buffer), N(m_format)});
    }

    Buffer_Vertex* VB() const { return GetBufferVertex(m_buffer); }

    int m_format = -1;
    int m_buffer = -1;
};

TEST_F(WriterTest, TheTableTakesTheLowestFreeSlotAndDoubles)
{
    // SetUp's buffer already holds slot 0, so the loop below fills 1 to 31 and the next create
    // finds the table full.
    EXPECT_EQ(m_buffer, 0);
    EXPECT_EQ(g_VertexBuffers.m_Size, 32);
    for (int i = 1; i < 32; ++i) Call("vertex_create_buffer");
    EXPECT_EQ(Real("vertex_create_buffer"), 32);
    EXPECT_EQ(g_VertexBuffers.m_Size, 64);
    // Delete returns -1 on success too; only the message tells it from the failed delete of buffer
    // 99 below.
    EXPECT_EQ(Real("vertex_delete_buffer", {N(5)}), -1);
    EXPECT_EQ(Real("vertex_create_buffer"), 5);

    struct Case {
        const char* name;
        std::vector<ZTRValue> args;
        double result;
        Messages messages;
    };
    // The rows depend on their order and on the steps above: with slots 0 to 32 taken again, the
    // new buffer gets id 33, and the next row reads that buffer's size. The 10 bytes asked for
    // become 256, the smallest block this call makes, while a plain create gives 32768.
    const Case cases[] = {
        {"vertex_get_buffer_size", {N(0)}, 32768, {}},
        {"vertex_create_buffer_ext", {N(10)}, 33, {}},
        {"vertex_get_buffer_size", {N(33)}, 256, {}},
        {"vertex_get_buffer_size", {N(99)}, -1, {"Vertex Buffer index is out of range"}},
        {"vertex_get_number", {N(99)}, 0, {"vertex_get_number: specified vertex buffer doesn't exists"}},
        {"vertex_delete_buffer", {N(99)}, -1, {"vertex_delete_buffer: Invalid vertex buffer specified"}},
        {"vertex_create_buffer", {N(1)}, -1, {"vertex_create_buffer: Illegal argument count"}},
    };
    for (const Case& c : cases) {
        ZTErrorCapture capture;
        EXPECT_EQ(Real(c.name, c.args), c.result) << c.name;
        EXPECT_EQ(capture.messages(), c.messages) << c.name;
    }
}

TEST_F(WriterTest, CheckedWritersPlaceValuesAtTheirOffsetsInAnyOrder)
{
    // Has to exist before the first write, as the warnings are read back from it at the end.
    ConsoleCopy console;
    Call("vertex_texcoord", {N(m_buffer), N(0.25), N(0.75)});
    Call("vertex_position", {N(m_buffer), N(3), N(4)});
    // Two of the three elements are in; the vertex counts only once the last one arrives,
    // whichever that is.
    EXPECT_EQ(VB()->m_NumVerts, 0);
    Call("vertex_colour", {N(m_buffer), N(0x123456), N(0.5)});
    EXPECT_EQ(VB()->m_NumVerts, 1);
    // The mask of written elements is cleared with the whole vertex, so the next vertex can take
    // each element again.
    EXPECT_EQ(VB()->m_WrittenMask, 0u);
    EXPECT_EQ(VB()->m_WritePos, 20u);
    const std::vector<uint8_t> bytes = Bytes(m_buffer);
    EXPECT_EQ(FloatAt(bytes, 0), 3.0f);
    EXPECT_EQ(FloatAt(bytes, 4), 4.0f);
    // Alpha is 0.5 x 255 = 127.5, cut to 127, or 0x7F, in the top byte; the colour keeps the low
    // three bytes.
    EXPECT_EQ(WordAt(bytes, 8), 0x7F123456u);
    EXPECT_EQ(FloatAt(bytes, 12), 0.25f);
    EXPECT_EQ(FloatAt(bytes, 16), 0.75f);
    // The texture coordinate came before position and colour: one warning each.
    const std::string warning =
        "warning - vertex_texcoord - vertex buffer is being filled out of order, should be filled in same order as "
        "format declaration\n";
    const std::string text = console.Text();
    size_t count = 0;
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << text;
    // Position is the first element of the format, so writing it can't leave an earlier one
    // unfilled.
    EXPECT_EQ(text.find("warning - vertex_position"), std::string::npos);
}

TEST_F(WriterTest, ColoursClampAlphaAndArgbSwapsRedAndBlue)
{
    const int format = Format({"vertex_format_add_colour"});
    struct Case {
        const char* writer;
        std::vector<double> values;
        uint32_t word;
    };
    // Alpha is clamped to 0..1, multiplied by 255 and cut: 1.5 gives 0xFF, -0.2 gives 0, and 0.999
    // gives 254.745, so 0xFE. The argb writer takes alpha from the top byte of its one value and
    // swaps the lowest byte with the third: 0x80112233 becomes 0x80332211.
    const Case cases[] = {
        {"vertex_colour", {0xFFFFFF, 1.5}, 0xFFFFFFFFu},
        {"vertex_colour", {0x0000FF, -0.2}, 0x000000FFu},
        {"vertex_color", {0xAB123456, 1.0}, 0xFF123456u},   // the colour's top byte is not alpha
        {"vertex_colour", {0x010203, 0.999}, 0xFE010203u},  // truncated toward zero
        {"vertex_argb", {0x80112233}, 0x80332211u},
        {"vertex_argb", {0xFF0000FF}, 0xFFFF0000u},
    };
    for (const Case& c : cases) {
        // Beginning again sends writing back to offset 0, where this row's word is read, and
        // replaces the format SetUp began with.
        Call("vertex_begin", {N(m_buffer), N(format)});
        std::vector<ZTRValue> args = {N(m_buffer)};
        for (double v : c.values) args.push_back(N(v));
        EXPECT_TRUE(Errors(c.writer, args).empty()) << c.writer;
        EXPECT_EQ(WordAt(Bytes(m_buffer), 0), c.word) << std::hex << c.values[0];
    }
}

TEST_F(WriterTest, CheckedWritersReportMisuse)
{
    // Exists but is never begun, so a write passes the id check and stops at the begin check.
    const int frozenless = int(Real("vertex_create_buffer"));
    struct Case {
        const char* name;
        std::vector<ZTRValue> args;
        const char* message;
    };
    // Every row must leave m_buffer begun with its format and with no element written, because the
    // steps after the loop go on filling the same vertex.
    const Case cases[] = {
        {"vertex_normal", {N(m_buffer), N(0), N(0), N(1)}, "VERTEX BUILDER: Vertex format does not contain selected type.\n\n"},
        {"vertex_float4", {N(m_buffer), N(0), N(0), N(0), N(0)}, "VERTEX BUILDER: Vertex format does not contain selected type.\n\n"},
        {"vertex_position", {N(m_buffer), N(1)}, "VERTEX BUILDER: Illegal argument count"},
        {"vertex_position", {N(77), N(1), N(2)}, "VERTEX BUILDER: Illegal vertex buffer specified."},
        {"vertex_position", {N(frozenless), N(1), N(2)}, "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"},
        {"vertex_begin", {N(77), N(m_format)}, "Illegal vertex buffer specified"},
        {"vertex_begin", {N(m_buffer), N(12345)}, "Illegal vertex format specified"},
        {"vertex_end", {N(77)}, "Illegal vertex buffer specified."},
    };
    for (const Case& c : cases) EXPECT_EQ(Errors(c.name, c.args), Messages{c.message}) << c.name;

    // An element written twice before the vertex is whole.
    Call("vertex_position", {N(m_buffer), N(1), N(2)});
    EXPECT_EQ(Errors("vertex_position", {N(m_buffer), N(5), N(6)}),
              Messages{"VERTEX BUILDER: element already written, must write the whole vertex first\n\n"});
    // Reads the block itself rather than through Bytes, which stops at the write position, as the
    // vertex isn't whole yet.
    EXPECT_EQ(FloatAt(std::vector<uint8_t>(VB()->m_pData, VB()->m_pData + 4), 0), 1.0f) << "the first write stays";
    // A refused end leaves the buffer begun, so the two missing elements can still be written and
    // the second end succeeds.
    EXPECT_EQ(Errors("vertex_end", {N(m_buffer)}), Messages{"Must finish writing vertex before end."});
    Call("vertex_colour", {N(m_buffer), N(0), N(1)});
    Call("vertex_texcoord", {N(m_buffer), N(0), N(0)});
    EXPECT_TRUE(Errors("vertex_end", {N(m_buffer)}).empty());
    // End moves the format from m_Format to m_CommittedFormat; the buffer then needs a new begin
    // before it takes writes.
    EXPECT_EQ(VB()->m_CommittedFormat, m_format);
    EXPECT_EQ(VB()->m_Format, -1);
    EXPECT_EQ(Real("vertex_get_number", {N(m_buffer)}), 1);
}

TEST_F(WriterTest, FloatAndByteWritersTakeTheFirstFreeElementOfTheirTypeWhateverItsUsage)
{
    Call("vertex_format_begin");
    // The three usages differ, yet the writers below name only a type. The elements lie at 0, 8
    // and 12, 20 bytes in all.
    Call("vertex_format_add_custom", {N(eVT_Float2), N(9)});
    Call("vertex_format_add_custom", {N(eVT_UByte4), N(10)});
    Call("vertex_format_add_custom", {N(eVT_Float2), N(11)});
    const int format = int(Real("vertex_format_end"));
    Call("vertex_begin", {N(m_buffer), N(format)});
    Call("vertex_float2", {N(m_buffer), N(1), N(2)});
    // The first pair is already filled, so this one goes to offset 12, past the byte element that
    // is still empty.
    Call("vertex_float2", {N(m_buffer), N(3), N(4)});
    Call("vertex_ubyte4", {N(m_buffer), N(0x101), N(2), N(3), N(0xFF)});
    const std::vector<uint8_t> bytes = Bytes(m_buffer);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(FloatAt(bytes, 0), 1.0f);
    // Each argument keeps its low byte, so 0x101 is stored as 1; the first argument is the lowest
    // byte of the word.
    EXPECT_EQ(WordAt(bytes, 8), 0xFF030201u);
    EXPECT_EQ(FloatAt(bytes, 12), 3.0f);
    EXPECT_EQ(FloatAt(bytes, 16), 4.0f);
}

TEST_F(WriterTest, FastWritersAppendInCallOrderAndGrowByHalfPlusAVertex)
{
    SetDebugMode(0);
    // Asking for 0 bytes still gives a block of 256, which holds twelve vertices of 20 bytes with
    // 16 to spare.
    const int small = int(Real("vertex_create_buffer_ext", {N(0)}));
    Call("vertex_begin", {N(small), N(m_format)});
    EXPECT_EQ(GetBufferVertex(small)->m_Capacity, 256u);
    // The fast writers check nothing: the colour goes where it is written.
    for (int v = 0; v < 13; ++v) {
        Call("vertex_colour", {N(small), N(0x0000FF), N(1)});
        Call("vertex_position", {N(small), N(v), N(-v)});
        Call("vertex_texcoord", {N(small), N(0.5), N(0.5)});
    }
    const Buffer_Vertex* vb = GetBufferVertex(small);
    EXPECT_EQ(vb->m_NumVerts, 13);
    EXPECT_EQ(vb->m_WritePos, 260u);
    // 256 + 128 + 20 once the thirteenth vertex no longer fitted.
    EXPECT_EQ(vb->m_Capacity, 404u);
    const std::vector<uint8_t> bytes = Bytes(small);
    // The thirteenth vertex starts at 12 x 20 = 240. Its colour was written first and so lies
    // there, with the position after it at 244, although the format puts position first.
    EXPECT_EQ(WordAt(bytes, 240), 0xFF0000FFu);
    EXPECT_EQ(FloatAt(bytes, 244), 12.0f);
    EXPECT_EQ(FloatAt(bytes, 248), -12.0f);

    // Ids that name no buffer, and buffers not begun, take nothing.
    Call("vertex_end", {N(small)});
    Call("vertex_position", {N(small), N(1), N(1)});
    Call("vertex_position", {N(999), N(1), N(1)});
    EXPECT_EQ(GetBufferVertex(small)->m_WritePos, 260u);
    // Back to the checked set.
    SetDebugMode(1);
    // The write ignored a moment ago is reported now: the same buffer, still ended, but the other
    // set of writers.
    EXPECT_EQ(Errors("vertex_position", {N(small), N(1), N(1)}),
              Messages{"VERTEX BUILDER: Must use vertex_begin() before writing to buffer"});
}

TEST_F(WriterTest, FastWritersGrowForAnElementLargerThanTheVertexAndIgnoreADeletedFormat)
{
    SetDebugMode(0);
    const int tiny = Format({"vertex_format_add_colour"});  // 4 bytes a vertex
    const int buffer = int(Real("vertex_create_buffer_ext", {N(256)}));
    Call("vertex_begin", {N(buffer), N(tiny)});
    // 63 x 4 = 252 bytes, which leaves 4.
    for (int i = 0; i < 63; ++i) Call("vertex_colour", {N(buffer), N(1), N(1)});
    // 252 of 256 bytes used: a 16-byte element needs more room than a vertex.
    Call("vertex_float4", {N(buffer), N(1), N(2), N(3), N(4)});
    const Buffer_Vertex* vb = GetBufferVertex(buffer);
    EXPECT_EQ(vb->m_WritePos, 268u);
    // Growth adds half the capacity and then the larger of the vertex and the element: here 16
    // rather than 4, in the test above 20 rather than 8.
    EXPECT_EQ(vb->m_Capacity, 256u + 128u + 16u);
    EXPECT_EQ(FloatAt(Bytes(buffer), 264), 4.0f);

    // The buffer is still begun with the format that goes away here. Neither a call by name nor a
    // ZTHVL_ function may append after that, so the write position stays at 268.
    Call("vertex_format_delete", {N(tiny)});
    Call("vertex_colour", {N(buffer), N(1), N(1)});
    ZTHVL_vertex_position(buffer, 1, 1);
    EXPECT_EQ(GetBufferVertex(buffer)->m_WritePos, 268u);
}

TEST_F(WriterTest, CompiledWritersAreTheFastOnes)
{
    const int buffer = int(Real("vertex_create_buffer"));
    // Debug mode is still on here: these functions are the fast writers whatever set the names
    // reach.
    ZTHVL_vertex_begin(buffer, m_format);
    ZTHVL_vertex_position(buffer, 1, 2);
    ZTHVL_vertex_argb(buffer, 0xFF112233);
    ZTHVL_vertex_texcoord(buffer, 0.5, 1);
    ZTHVL_vertex_position_3d(buffer, 1, 2, 3);  // not in the format: appended all the same
    ZTHVL_vertex_ubyte4(buffer, 1, 2, 3, 4);
    ZTHVL_vertex_normal(buffer, 0, 0, 1);
    ZTHVL_vertex_end(buffer);
    const Buffer_Vertex* vb = GetBufferVertex(buffer);
    // The bytes run 8 + 4 + 8 = 20, then 12, 4 and 12 more, 48 in all. That is two whole vertices
    // of 20; the 8 bytes left over aren't counted, and end doesn't object to them.
    EXPECT_EQ(vb->m_NumVerts, 2);
    EXPECT_EQ(vb->m_WritePos, 48u);
    EXPECT_EQ(vb->m_CommittedFormat, m_format);
    const std::vector<uint8_t> bytes = Bytes(buffer);
    EXPECT_EQ(WordAt(bytes, 8), 0xFF332211u);
    // The 3D position starts at 20, right after the first vertex, so its third float is at 28 and
    // the four bytes follow at 32.
    EXPECT_EQ(FloatAt(bytes, 28), 3.0f);
    EXPECT_EQ(WordAt(bytes, 32), 0x04030201u);
    // Begin checks as the built-in does.
    ZTErrorCapture capture;
    ZTHVL_vertex_begin(buffer, 42);
    EXPECT_EQ(capture.messages(), Messages{"Illegal vertex format specified"});
}

TEST_F(WriterTest, ReleaseModeSwitchesTheWritersToTheUncheckedSet)
{
    Function_Add("hvl_release_mode", F_HVLReleaseMode, 1, true);
    const int unbegun = int(Real("vertex_create_buffer"));
    const std::vector<ZTRValue> misuse = {N(unbegun), N(1), N(2)};
    Call("hvl_release_mode", {N(1)});
    EXPECT_TRUE(Errors("vertex_position", misuse).empty()) << "release writers ignore a buffer not begun";
    Call("vertex_position", {N(m_buffer), N(1), N(2)});
    // The fast position writer moves the write position by its own 8 bytes at once, without
    // waiting for the rest of the vertex.
    EXPECT_EQ(VB()->m_WritePos, 8u);
    // 0.4 counts as false although it isn't zero, so this brings the checked writers back.
    Call("hvl_release_mode", {N(0.4)});
    EXPECT_EQ(Errors("vertex_position", misuse),
              Messages{"VERTEX BUILDER: Must use vertex_begin() before writing to buffer"});
}

TEST_F(WriterTest, WithoutADeviceAFreezeFailsAndLeavesTheBufferAsItWas)
{
    // The flag is global and is put back on the last line. A failed EXPECT carries on to that
    // line; an ASSERT would return before it and leave the flag off for later tests.
    const bool saved = g_GraphicsInitialised;
    g_GraphicsInitialised = false;
    Call("vertex_position", {N(m_buffer), N(1), N(2)});
    Call("vertex_colour", {N(m_buffer), N(0xFF), N(1)});
    Call("vertex_texcoord", {N(m_buffer), N(0), N(0)});
    Call("vertex_end", {N(m_buffer)});
    EXPECT_EQ(Real("vertex_freeze", {N(m_buffer)}), -1);
    EXPECT_FALSE(VB()->m_Frozen);
    // Submitting without a device raises no message, and the vertex's 20 bytes stay in the buffer.
    EXPECT_TRUE(Errors("vertex_submit", {N(m_buffer), N(ePrim_PointList), N(-1)}).empty());
    EXPECT_EQ(Bytes(m_buffer).size(), 20u);
    g_GraphicsInitialised = saved;
}

TEST_F(WriterTest, ABufferMadeFromABufferHoldsItsBytesAsCommittedVertices)
{
    const int source = int(Real("buffer_create", {N(64), N(eBuffer_Format_Grow), N(1)}));
    IBuffer* bytes = GetIBuffer(source);
    for (int i = 0; i < 64; ++i) bytes->GetData()[i] = uint8_t(i);
    // The bytes were stored through the pointer, so the used size is set by hand. Of 44 bytes two
    // vertices of 20 count; the last 4 are copied but not counted.
    bytes->m_UsedSize = 44;
    const int made = int(Real("vertex_create_buffer_from_buffer", {N(source), N(m_format)}));
    const Buffer_Vertex* vb = GetBufferVertex(made);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(vb->m_Capacity, 256u);
    EXPECT_EQ(vb->m_WritePos, 44u);
    EXPECT_EQ(vb->m_NumVerts, 2);
    EXPECT_EQ(vb->m_CommittedFormat, m_format);
    EXPECT_EQ(Bytes(made)[43], 43);

    // One vertex from offset 60 makes a block of exactly 20 bytes, not 256. The offset lies beyond
    // the used size of 44, so this call reads the source's whole block, not just its used part.
    const int ext = int(Real("vertex_create_buffer_from_buffer_ext", {N(source), N(m_format), N(60), N(1)}));
    ASSERT_NE(GetBufferVertex(ext), nullptr);
    EXPECT_EQ(GetBufferVertex(ext)->m_Capacity, 20u);
    EXPECT_EQ(GetBufferVertex(ext)->m_NumVerts, 1);
    // Bytes 60 to 63, then nothing: the source does not wrap. A wrapping one runs on from its start.
    EXPECT_EQ(Bytes(ext), (std::vector<uint8_t>{60, 61, 62, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const int ring = int(Real("buffer_create", {N(64), N(eBuffer_Format_Wrap), N(1)}));
    // Values from 100 up can't be taken for the zeros that fill the rest when a source doesn't
    // wrap.
    for (int i = 0; i < 64; ++i) GetIBuffer(ring)->GetData()[i] = uint8_t(100 + i);
    const int wrapped = int(Real("vertex_create_buffer_from_buffer_ext", {N(ring), N(m_format), N(62), N(1)}));
    const std::vector<uint8_t> expected = {162, 163, 100, 101, 102, 103, 104, 105, 106, 107,
                                           108, 109, 110, 111, 112, 113, 114, 115, 116, 117};
    EXPECT_EQ(Bytes(wrapped), expected);

    struct Case {
        const char* name;
        std::vector<ZTRValue> args;
        const char* message;
    };
    // A count of 0 is refused as well. In the last row 2000000000 x 20 is 40000000000; cut to 32
    // bits it would be 1345294336, which could pass for a real size.
    const Case cases[] = {
        {"vertex_create_buffer_from_buffer", {N(99), N(m_format)},
         "vertex_create_buffer_from_buffer: specified buffer doesn't exists"},
        {"vertex_create_buffer_from_buffer", {N(source), N(5)},
         "vertex_create_buffer_from_buffer: specified vertex format doesn't exist"},
        {"vertex_create_buffer_from_buffer_ext", {N(source), N(m_format), N(0), N(0)},
         "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        // count x stride passes what a block may hold: computed in 64 bits, refused.
        {"vertex_create_buffer_from_buffer_ext", {N(source), N(m_format), N(0), N(2000000000)},
         "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
    };
    for (const Case& c : cases) {
        ZTErrorCapture capture;
        EXPECT_EQ(Real(c.name, c.args), -1) << c.message;
        EXPECT_EQ(capture.messages(), Messages{c.message});
    }
}

}  // namespace
