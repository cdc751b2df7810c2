// Debug information of bytecode: the pair that covers an offset, line
// numbers with "#line" directives, and line texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VMBuffer.h"

namespace {

// A debug buffer over pairs {offset, source index}; the pairs stay the caller's.
struct Pairs {
    explicit Pairs(std::vector<uint32_t> words) : m_words(std::move(words))
    {
        m_buffer.m_pCode = reinterpret_cast<unsigned char*>(m_words.data());
        m_buffer.m_size = static_cast<int32_t>(m_words.size() * 4);
    }
    ~Pairs() { m_buffer.m_pCode = nullptr; }
    VMBuffer* buffer() { return &m_buffer; }

    std::vector<uint32_t> m_words;
    VMBuffer m_buffer;
};

TEST(DebugInfo, CoveringPairIsTheLastAtOrBeforeTheOffset)
{
    Pairs pairs({8, 100, 16, 200, 16, 300});
    EXPECT_EQ(VM::DebugInfo(pairs.buffer(), 4), nullptr);
    ASSERT_NE(VM::DebugInfo(pairs.buffer(), 8), nullptr);
    EXPECT_EQ(VM::DebugInfo(pairs.buffer(), 8)->sourceIndex, 100u);
    EXPECT_EQ(VM::DebugInfo(pairs.buffer(), 12)->sourceIndex, 100u);
    EXPECT_EQ(VM::DebugInfo(pairs.buffer(), 16)->sourceIndex, 300u) << "equal offsets resolve to the later pair";
    EXPECT_EQ(VM::DebugInfo(nullptr, 8), nullptr);
    EXPECT_STREQ(VM::DebugLine(nullptr, "x"), "<unknown source line>");
}

TEST(DebugInfo, LinesFollowFeedsAndLineDirectives)
{
    static const char kText[] = "a\nb\n #line obj_x_Step_0 40\nc\nd";
    struct Case {
        uint32_t index;
        int line;
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, nullptr, "a"},
        {1, 2, nullptr, "a"},  // a line feed counts in the line it opens, its text in the one it ends
        {2, 2, nullptr, "b"},
        {4, 40, "obj_x_Step_0", " #line obj_x_Step_0 40"},
        {27, 41, "obj_x_Step_0", "c"},
        {29, 42, "obj_x_Step_0", "d"},
        {200, -1, nullptr, "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        VMDebugInfo pair{0, c.index};
        char* file = nullptr;
        EXPECT_EQ(VM::DebugLineNumber(&pair, kText, &file), c.line);
        EXPECT_EQ(file != nullptr ? std::string(file) : std::string("-"), c.file != nullptr ? c.file : "-");
        ZTFree(file);
        EXPECT_STREQ(VM::DebugLine(&pair, kText), c.text);
    }
    // A directive at the first byte of its line is no directive.
    static const char kPlain[] = "a\n#line f 9\nb";
    VMDebugInfo third{0, 12};
    EXPECT_EQ(VM::DebugLineNumber(&third, kPlain, nullptr), 3);
    VMDebugInfo any{0, 0};
    EXPECT_EQ(VM::DebugLineNumber(&any, "", nullptr), -1) << "an empty text has no lines";
}

TEST(DebugInfo, LongLinesAreCutAtACharacterBoundary)
{
    std::string text;
    for (int i = 0; i < 150; ++i) text += "\xC3\xA9";  // 300 bytes of two-byte characters
    VMDebugInfo pair{0, 3};
    const std::string line = VM::DebugLine(&pair, text.c_str());
    EXPECT_EQ(line.size(), 254u);
    EXPECT_EQ(ParamSize(0x12), 4);
    EXPECT_EQ(ParamSize(0x13), 8);
    EXPECT_EQ(ParamSize(7), 0);
}

}  // namespace
