// Vertex formats: ids, element layout, the builder's messages, deletion and
// the byte-order conversion of formatted vertex data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vertex_fixture.h"

namespace {

// The protected base supplies the helpers that run built-ins by name and collect the errors they
// report.
class FormatTest : public ::testing::Test, protected VertexBuiltins {};

// Kept first in the program: the id counter runs over the program's life.
TEST_F(FormatTest, IdsCountFromBit24AndAreNeverReused)
{
    // 0x1000000 is 1 << 24, the first id handed out. The exact ids below hold only if no other
    // test has created a format before this one.
    const int first = Format({"vertex_format_add_position"});
    EXPECT_EQ(first, 0x1000000);
    Call("vertex_format_delete", {N(first)});
    EXPECT_EQ(GetVertexFormat(first), nullptr);
    // The deleted format's id is not given out again: the counter has moved on to the next number.
    EXPECT_EQ(Format({"vertex_format_add_position"}), 0x1000001);
    // An empty format can be ended; its byte size is 0.
    const int empty = Format({});
    EXPECT_EQ(empty, 0x1000002);
    EXPECT_EQ(GetVertexFormat(empty)->m_ByteSize, 0);
}

// Each element starts where the previous one ends: 8 + 4 + 8 = 20 bytes for the first format, 12 +
// 12 + 4 + 8 = 36 for the second. Element bits follow the order of adding (1, 2, 4, 8), whereas
// the usage mask has one bit per usage: 0x16 sets bits 1, 2 and 4, and the normal adds bit 3 to
// give 0x1E.
TEST_F(FormatTest, ElementsArePackedWithTheirBitsAndUsages)
{
    struct Case {
        std::vector<const char*> adders;
        std::vector<VertexElement> elements;
        int size;
        uint32_t usageMask;
    };
    const Case cases[] = {
        {{"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_textcoord"},
         {{0, eVT_Float2, eVU_Position, 1}, {8, eVT_Colour, eVU_Colour, 2}, {12, eVT_Float2, eVU_TexCoord, 4}},
         20,
         0x16},
        {{"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_color",
          "vertex_format_add_texcoord"},
         {{0, eVT_Float3, eVU_Position, 1},
          {12, eVT_Float3, eVU_Normal, 2},
          {24, eVT_Colour, eVU_Colour, 4},
          {28, eVT_Float2, eVU_TexCoord, 8}},
         36,
         0x1E},
    };
    for (const Case& c : cases) {
        Call("vertex_format_begin");
        for (const char* adder : c.adders) Call(adder);
        const VertexFormat* format = GetVertexFormat(int(Real("vertex_format_end")));
        ASSERT_NE(format, nullptr);
        ASSERT_EQ(format->m_NumElements, int(c.elements.size()));
        // Collects the bits of the expected elements: 1 | 2 | 4 = 7 for the first format and 15
        // for the second.
        uint32_t combined = 0;
        for (size_t e = 0; e < c.elements.size(); ++e) {
            const VertexElement& got = format->m_pElements[e];
            EXPECT_EQ(got.m_Offset, c.elements[e].m_Offset) << e;
            EXPECT_EQ(got.m_Type, c.elements[e].m_Type) << e;
            EXPECT_EQ(got.m_Usage, c.elements[e].m_Usage) << e;
            EXPECT_EQ(got.m_Bit, c.elements[e].m_Bit) << e;
            combined |= c.elements[e].m_Bit;
        }
        EXPECT_EQ(format->m_CombinedBits, combined);
        EXPECT_EQ(format->m_ByteSize, c.size);
        EXPECT_EQ(format->m_UsageMask, c.usageMask);
        EXPECT_NE(format->m_pNative, nullptr) << "ending builds the GPU description";
    }
}

TEST_F(FormatTest, CustomElementsCheckTypeAndUsageAndFoldTexCoordUsages)
{
    struct Case {
        int type, usage;
        const char* message;  // null: added
        int storedUsage;
    };
    // Usages 5 and 6 are stored as texture coordinates, while 7 and 14 are kept as given. The
    // refused rows sit just outside the accepted ranges and leave storedUsage at 0, which is not
    // read for them.
    const Case cases[] = {
        {eVT_Float4, 5, nullptr, eVU_TexCoord}, {eVT_UByte4, 6, nullptr, eVU_TexCoord},
        {eVT_Float1, 14, nullptr, 14},         {eVT_Colour, 7, nullptr, 7},
        {0, 1, "vertex_format_add_custom(): illegal types"},
        {7, 1, "vertex_format_add_custom(): illegal types"},
        {eVT_Float1, 0, "vertex_format_add_custom(): illegal usage"},
        {eVT_Float1, 15, "vertex_format_add_custom(): illegal usage"},
    };
    for (const Case& c : cases) {
        Call("vertex_format_begin");
        EXPECT_EQ(Errors("vertex_format_add_custom", {N(c.type), N(c.usage)}),
                  c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        const VertexFormat* format = GetVertexFormat(int(Real("vertex_format_end")));
        ASSERT_NE(format, nullptr);
        // A refused element adds nothing but leaves the format under construction, so it can still
        // be ended, with no elements.
        ASSERT_EQ(format->m_NumElements, c.message ? 0 : 1);
        if (c.message == nullptr) {
            EXPECT_EQ(format->m_pElements[0].m_Usage, c.storedUsage);
        }
    }
}

TEST_F(FormatTest, AThirtyThirdElementIsRefusedByNameAndAddedWithBitZeroByCustom)
{
    Call("vertex_format_begin");
    // Fills the 32 bits of the element mask: element i gets the bit 1 << i, up to 0x80000000 for
    // element 31.
    for (int i = 0; i < 32; ++i) Call("vertex_format_add_custom", {N(eVT_Float1), N(10)});
    EXPECT_EQ(Errors("vertex_format_add_normal"),
              std::vector<std::string>{"vertex_format_add_normal(): Too many elements"});
    // The custom adder has no such limit. Its 33rd element takes up space, 33 * 4 = 132 bytes in
    // all, but has no bit left, so the combined bits do not show it.
    EXPECT_TRUE(Errors("vertex_format_add_custom", {N(eVT_Float1), N(10)}).empty());
    const VertexFormat* format = GetVertexFormat(int(Real("vertex_format_end")));
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->m_NumElements, 33);
    EXPECT_EQ(format->m_pElements[31].m_Bit, 0x80000000u);
    EXPECT_EQ(format->m_pElements[32].m_Bit, 0u);
    EXPECT_EQ(format->m_CombinedBits, 0xFFFFFFFFu);
    EXPECT_EQ(format->m_ByteSize, 33 * 4);
}

TEST_F(FormatTest, TheBuilderReportsMisuse)
{
    struct Case {
        const char* name;
        const char* message;
    };
    // These calls need g_NewFormat to be null. Both spellings of colour and of texcoord report
    // under one name, so the message can differ from the name that was called.
    const Case notStarted[] = {
        {"vertex_format_end", "vertex_format_end(): Can't end format, you haven't started one yet."},
        {"vertex_format_add_position", "vertex_format_add_position(): haven't started a new format."},
        {"vertex_format_add_position_3d", "vertex_format_add_position_3d(): haven't started a new format."},
        {"vertex_format_add_normal", "vertex_format_add_normal(): haven't started a new format."},
        {"vertex_format_add_colour", "vertex_format_add_colour(): haven't started a new format."},
        {"vertex_format_add_color", "vertex_format_add_colour(): haven't started a new format."},
        {"vertex_format_add_textcoord", "vertex_format_add_textcoord(): haven't started a new format."},
        {"vertex_format_add_texcoord", "vertex_format_add_textcoord(): haven't started a new format."},
    };
    for (const Case& c : notStarted) EXPECT_EQ(Errors(c.name), std::vector<std::string>{c.message}) << c.name;
    // A custom element without a format under construction is ignored quietly.
    EXPECT_TRUE(Errors("vertex_format_add_custom", {N(1), N(1)}).empty());

    Call("vertex_format_begin");
    // The refused second begin leaves the first format under construction, which is why the end
    // that follows has something to finish.
    EXPECT_EQ(Errors("vertex_format_begin"),
              std::vector<std::string>{"vertex_format_begin(): Can't start a new format, still creating another one."});
    Call("vertex_format_end");
    EXPECT_EQ(Errors("vertex_format_begin", {N(1)}),
              std::vector<std::string>{"vertex_format_begin(): Illegal argument count"});
    // The argument count is checked before anything is built, so the failed call leaves no format
    // behind.
    EXPECT_EQ(g_NewFormat, nullptr);
}

TEST_F(FormatTest, DeletingAnUnknownIdDoesNothingAndTheCacheForgetsADeletedFormat)
{
    const int kept = Format({"vertex_format_add_position"});
    const int gone = Format({"vertex_format_add_colour"});
    EXPECT_NE(GetVertexFormat(gone), nullptr);  // now in the one-entry cache
    // Ids that were never handed out, negative ones included, are passed over without an error.
    EXPECT_TRUE(Errors("vertex_format_delete", {N(0x1FFFFFF)}).empty());
    EXPECT_TRUE(Errors("vertex_format_delete", {N(-1)}).empty());
    Call("vertex_format_delete", {N(gone)});
    // The lookup above left this format in the cache. Deleting has to empty that entry too, or
    // this call would return a pointer to a format that is gone.
    EXPECT_EQ(GetVertexFormat(gone), nullptr);
    EXPECT_FALSE(VertexFormatExists(gone));
    EXPECT_TRUE(VertexFormatExists(kept));
}

TEST_F(FormatTest, ClearingForgetsEveryFormatAndTheBuilder)
{
    const int id = Format({"vertex_format_add_position"});
    Call("vertex_format_begin");
    // Makes the format active while another is half built, so the clearing has three things to let
    // go of: the registered format, the builder and the active pointer.
    VertexFormat_Set(GetVertexFormat(id));
    ClearVertexFormats();
    EXPECT_EQ(GetVertexFormat(id), nullptr);
    EXPECT_EQ(g_NewFormat, nullptr);
    EXPECT_EQ(g_FormatBit, 0u);
    EXPECT_EQ(g_ActiveVertexFormat, nullptr);
    // The builder starts afresh.
    EXPECT_TRUE(Errors("vertex_format_begin").empty());
}

// Words of the elements are reversed; bytes of other types and outside the
// vertices stay.
TEST_F(FormatTest, EndianSwapReversesEveryWordOfTheVerticesItReaches)
{
    // Built directly, without the built-ins or an id, because the conversion needs only the
    // elements and their stride of 8 + 4 = 12 bytes.
    VertexFormat format;
    format.Add(eVT_Float2, eVU_Position, 1);
    format.Add(eVT_Colour, eVU_Colour, 2);  // stride 12: three words
    auto pattern = [](int n) {
        std::vector<uint8_t> bytes(static_cast<size_t>(n), 0);
        // Every byte holds its own position, so a moved byte shows where it came from.
        for (int i = 0; i < n; ++i) bytes[size_t(i)] = uint8_t(i);
        return bytes;
    };
    struct Case {
        int count, start, size;
        bool wrap;
        std::vector<int> swappedWords;  // word starts (modulo the size) that are reversed
    };
    // A vertex that does not fit whole is left alone unless wrapping is on: from 4, the first
    // covers bytes 4 to 15 and the second would need 16 to 27 of 24. With wrapping, positions are
    // taken modulo the size: from 18, the words start at 18, 22 and 2, and the second vertex at
    // (18 + 12) % 24 = 6.
    const Case cases[] = {
        {2, 0, 24, false, {0, 4, 8, 12, 16, 20}},
        {2, 4, 24, false, {4, 8, 12}},             // the second vertex would run past the end
        {2, 0, -1, false, {0, 4, 8, 12, 16, 20}},  // no limit
        {1, 12, 24, true, {12, 16, 20}},           // fits without wrapping
        {2, 12, 24, true, {12, 16, 20, 0, 4, 8}},  // runs on from the start
        {2, 18, 24, true, {18, 22, 2, 6, 10, 14}}, // wraps round the end
        {0, 0, 24, false, {}},
        {2, 0, -1, true, {}},                      // no limit and wrap: refused
        {1, -4, 24, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = pattern(24);
        format.EndianSwapBuffer(bytes.data(), c.count, c.start, c.size, c.wrap);
        std::vector<uint8_t> expected = pattern(24);
        // Byte b of a word receives byte 3 - b, modulo 24 because a word may itself cross the end:
        // for the word at 22, positions 22, 23, 0, 1 come to hold 1, 0, 23, 22.
        for (int w : c.swappedWords)
            for (int b = 0; b < 4; ++b) expected[size_t((w + b) % 24)] = uint8_t((w + 3 - b) % 24);
        EXPECT_EQ(bytes, expected) << c.count << " from " << c.start << " in " << c.size;
    }
    // Null data with otherwise valid arguments must return without touching memory; getting past
    // this call is the check.
    format.EndianSwapBuffer(nullptr, 2, 0, 24, false);
}

}  // namespace
