// Names of the file bound to the registries, and the patching of their uses.
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "loader_fixture.h"
#include "support/console_copy.h"

namespace {

using gamedata::GameDataWriter;

void NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}

// Bytecode the load accepts: calls of a built-in (the id at +4 of each
// call), their results discarded.
constexpr uint32_t kCallBuiltin = 0x59020000;  // call, int32 id, no arguments
constexpr uint32_t kPopValue = 0x1E050000;     // discard one value

std::vector<uint8_t> Calls(int count)
{
    std::vector<uint32_t> words;
    for (int i = 0; i < count; ++i) words.insert(words.end(), {kCallBuiltin, 0});
    for (int i = 0; i < count; ++i) words.push_back(kPopValue);
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Offset in the image of the data of the first chunk with the tag.
size_t ChunkData(const std::vector<uint8_t>& image, const char* tag)
{
    size_t offset = 8;
    while (offset + 8 <= image.size()) {
        if (std::memcmp(&image[offset], tag, 4) == 0) break;
        offset += 8 + WordAt(&image[offset + 4]);
    }
    return offset + 8;
}

void PutWord(std::vector<uint8_t>& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Offset in the image of byte `at` of code entry 0's bytecode.
size_t CodeByte(const std::vector<uint8_t>& image, size_t at)
{
    // The first code record's bytecode offset field is relative to itself.
    const size_t data = ChunkData(image, "CODE");
    const size_t record = WordAt(&image[data + 4]);
    const size_t rel = record + 12;
    return rel + static_cast<int32_t>(WordAt(&image[rel])) + at;
}

TEST_F(LoaderTest, VariableUsesTakeTheirIndexAndKeepTheirTopBits)
{
    GameDataWriter w;
    // Two reads of a variable, the second with its scope (0) pushed before
    // it; the top bits of the reference words are kept.
    w.code = {{"gml_Script_a", Words({0x4005FFFF, 0xE0000000, 0x40020000, 0, 0x4005FFFF, 0x80000000, kPopValue,
                                      kPopValue})}};
    w.variables = {{"score", -5, 0, {{0, 0}, {0, 16}}}};
    ASSERT_TRUE(LoadBoth(w.Build()));
    const int index = Code_Variable_Find_Set("score", -5, 0);
    ASSERT_GE(index, 0);
    const size_t at = CodeByte(m_image, 0);
    EXPECT_EQ(WordAt(&m_image[at + 4]), 0xE0000000u | static_cast<uint32_t>(index));
    EXPECT_EQ(WordAt(&m_image[at + 20]), 0x80000000u | static_cast<uint32_t>(index));
    EXPECT_EQ(WordAt(&m_image[at + 12]), 0u) << "words between uses are not touched";
}

TEST_F(LoaderTest, FunctionUsesTakeTheBuiltInIndex)
{
    Function_Add("loader_test_fn", NoOp, 0, false);
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("loader_test_fn", &id));
    GameDataWriter w;
    w.code = {{"gml_Script_a", Calls(3)}};
    w.functions = {{"loader_test_fn", {{0, 0}, {0, 8}, {0, 16}}}};
    ASSERT_TRUE(LoadBoth(w.Build()));
    const size_t at = CodeByte(m_image, 0);
    for (size_t use : {0, 8, 16}) EXPECT_EQ(WordAt(&m_image[at + use + 4]), static_cast<uint32_t>(id)) << use;
}

TEST_F(LoaderTest, UnknownFunctionEndsTheLoadWithTheSpecifiedMessage)
{
    GameDataWriter w;
    w.code = {{"gml_Script_a", std::vector<uint8_t>(8, 0)}};
    w.functions = {{"no_such_function_anywhere", {{0, 0}}}};
    ZTErrorCapture capture;
    try {
        LoadBoth(w.Build());
        FAIL() << "the program should have ended";
    } catch (const ProgramEnded& e) {
        EXPECT_EQ(e.status, 1);
    }
    ASSERT_FALSE(capture.messages().empty());
    EXPECT_NE(capture.messages().back().find("Error on load\nUnable to find function no_such_function_anywhere\n"),
              std::string::npos)
        << capture.messages().back();
}

TEST_F(LoaderTest, ChainsStayInsideTheCodeAndStopAtTheirCount)
{
    Function_Add("loader_chain_fn", NoOp, 0, false);
    GameDataWriter w;
    w.code = {{"gml_Script_a", Calls(2)}};
    w.functions = {{"loader_chain_fn", {{0, 0}, {0, 8}}}};
    const std::vector<uint8_t> good = w.Build();

    // A distance that leaves the code: the load fails before writing there.
    std::vector<uint8_t> escaping = good;
    const size_t at = CodeByte(escaping, 0);
    const uint32_t outward = 0x7FFFFF00u;
    for (int i = 0; i < 4; ++i) escaping[at + 4 + i] = static_cast<uint8_t>(outward >> (8 * i));
    {
        ZTErrorCapture capture;
        EXPECT_FALSE(LoadBoth(escaping));
    }
    FINALIZE_Runner_Form();

    // A chain that loops back on itself is followed only count times.
    std::vector<uint8_t> looping = good;
    const uint32_t back = static_cast<uint32_t>(-8);
    for (int i = 0; i < 4; ++i) looping[at + 12 + i] = static_cast<uint8_t>(back >> (8 * i));
    EXPECT_TRUE(LoadBoth(looping));
}

TEST_F(LoaderTest, DamagedUseChainsFailTheLoadAtOnce)
{
    Function_Add("loader_damaged_fn", NoOp, 0, false);
    // Each case rewrites the chain of a well-formed file: its count in the
    // chunk and the distances held in the uses' words (0 stays in place).
    struct Case {
        const char* what;
        bool variable;
        uint32_t count;
        std::vector<std::pair<size_t, uint32_t>> distances;  // code byte of the word, its new value
        const char* reason;
    };
    const Case kCases[] = {
        {"a function use that stays put, counted 2^32 - 1 times", false, 0xFFFFFFFFu, {{4, 0}},
         "Function loader_damaged_fn has more uses than the code has words"},
        {"a variable use that stays put, counted 2^32 - 1 times", true, 0xFFFFFFFFu, {{4, 0xE0000000u}},
         "Variable loader_damaged_var has more uses than the code has words"},
        {"a function use that stays put, counted twice", false, 2, {{4, 0}},
         "Function loader_damaged_fn has a chain of uses that comes back to a word"},
        {"function uses that step there and back", false, 3, {{4, 8}, {12, static_cast<uint32_t>(-8)}},
         "Function loader_damaged_fn has a chain of uses that comes back to a word"},
        {"variable uses that step there and back", true, 3, {{4, 0xE0000010u}, {20, 0x8FFFFFF0u}},
         "Variable loader_damaged_var has a chain of uses that comes back to a word"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        if (c.variable) {
            // Two reads of the variable, at 0 and 16; their operands hold the chain.
            w.code = {{"gml_Script_a", Words({0x4005FFFF, 0xE0000000, 0x40020000, 0, 0x4005FFFF, 0x80000000,
                                              kPopValue, kPopValue})}};
            w.variables = {{"loader_damaged_var", -5, 0, {{0, 0}}}};
        } else {
            w.code = {{"gml_Script_a", Calls(2)}};
            w.functions = {{"loader_damaged_fn", {{0, 0}}}};
        }
        std::vector<uint8_t> image = w.Build();
        // The count word: new-layout variable entries follow three counts and
        // hold {name, kind, id, count, first}; function entries follow one
        // count and hold {name, count, first}.
        PutWord(image, c.variable ? ChunkData(image, "VARI") + 12 + 12 : ChunkData(image, "FUNC") + 4 + 4, c.count);
        for (const auto& [at, value] : c.distances) PutWord(image, CodeByte(image, at), value);
        ConsoleCopy console;
        EXPECT_FALSE(LoadBoth(image));
        EXPECT_NE(console.Text().find(std::string("Error on load\n") + c.reason), std::string::npos)
            << console.Text();
        FINALIZE_Runner_Form();
    }
}

TEST_F(LoaderTest, ShortVariableChunkRegistersNothing)
{
    std::vector<uint8_t> vari(28, 0);
    ASSERT_TRUE(LoadBoth(Frame({{"GEN8", Words({0x1100})}, {"VARI", vari}})));
    EXPECT_EQ(g_pVARIChunk, m_image.data() + 8 + 8 + 4 + 8) << "kept, with its word count";
    EXPECT_EQ(g_VARIWords, 7);
}

}  // namespace

namespace {

TEST_F(LoaderTest, MalformedBytecodeFailsTheLoadNamingTheEntry)
{
    const struct {
        std::vector<uint8_t> code;
        const char* reason;
    } cases[] = {
        {Words({0x16000040}), "the branch at offset 0 lands at 256, not on an instruction of the code"},
        {Words({0x40060000, 5000, 0x1E060000}), "the string push at offset 0 names string 5000 of "},
        {Words({0x1E050000}), "the instruction at offset 0 takes 16 bytes from a stack that holds 0"},
        {Words({0x40000000, 0}), "the instruction at offset 0 runs past the end of the code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        GameDataWriter w;
        w.code = {{"gml_Script_broken", c.code}};
        ConsoleCopy console;
        EXPECT_FALSE(LoadBoth(w.Build()));
        const std::string expected = std::string("Error on load\nThe bytecode of gml_Script_broken is malformed: ") + c.reason;
        EXPECT_NE(console.Text().find(expected), std::string::npos) << console.Text();
        FINALIZE_Runner_Form();
    }
    // The same entry, well formed, loads.
    GameDataWriter w;
    w.code = {{"gml_Script_fine", Words({0x000F0001, 0x1E020000})}};  // push a short, discard it
    EXPECT_TRUE(LoadBoth(w.Build()));
}

TEST_F(LoaderTest, StringTableEntriesOutsideTheFileFailTheLoad)
{
    // STRG data starts at byte 28: the count, two offsets, then entry 0 at 40
    // ("hi"). The second offset varies.
    const struct {
        uint32_t offset;
        bool loads;
    } cases[] = {
        {40, true},
        {0x7FFFFFF0u, false},  // far outside
        {44, false},           // its length word fits; its text would start at the end of the file
        {0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> strings = Words({2, 40, c.offset, 2});
        strings.insert(strings.end(), {'h', 'i', 0, 0});
        ConsoleCopy console;
        EXPECT_EQ(LoadBoth(Frame({{"GEN8", Words({0x1100})}, {"STRG", strings}})), c.loads);
        if (!c.loads) {
            EXPECT_NE(console.Text().find("Error on load\nString 1 of the STRG chunk lies outside the file"),
                      std::string::npos)
                << console.Text();
        }
        FINALIZE_Runner_Form();
    }
}

TEST_F(LoaderTest, ACallLoadsWithAnyCountOfTheValuesItPushed)
{
    Function_Add("loader_two_args", NoOp, 2, false);
    Function_Add("loader_one_arg", NoOp, 1, false);
    Function_Add("loader_any_args", NoOp, -1, false);
    // One value pushed, then the call at offset 12 bound to the function
    // (push.i 1, conv.i.v, call, discard the result). A built-in's recorded
    // count is not compared with the call's; a count above the values pushed is.
    const auto program = [](uint32_t count) {
        return Words({0x40020000, 1, 0x07520000, 0x59020000 | count, 0, kPopValue});
    };
    const struct {
        const char* function;
        uint32_t count;
        const char* reason;  // null: the load succeeds
    } cases[] = {
        {"loader_two_args", 1, nullptr},
        {"loader_one_arg", 1, nullptr},
        {"loader_any_args", 1, nullptr},
        {"loader_one_arg", 3, "the instruction at offset 12 takes 48 bytes from a stack that holds 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        GameDataWriter w;
        w.code = {{"gml_Script_call", program(c.count)}};
        w.functions = {{c.function, {{0, 12}}}};
        ConsoleCopy console;
        EXPECT_EQ(LoadBoth(w.Build()), c.reason == nullptr) << console.Text();
        if (c.reason != nullptr) {
            const std::string expected =
                std::string("Error on load\nThe bytecode of gml_Script_call is malformed: ") + c.reason;
            EXPECT_NE(console.Text().find(expected), std::string::npos) << console.Text();
        }
        FINALIZE_Runner_Form();
    }
}

}  // namespace
