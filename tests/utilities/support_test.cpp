/*
 * Checks the path, bit, hash and line-counting helpers by direct calls, and CSV loading through
 * real files in temporary folders. For the CSV tests, Load writes a text into the save folder, has
 * LoadCSV make a grid of it and turns the cells back into strings, so a test compares nested
 * vectors. Grids stay allocated until the fixture's TearDown frees all data structures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Various.h"
#include "Platform/CHashMap.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace {

std::string Path(const char* path, bool keep)
{
    char* out = ExtractFilePath(path, keep);
    std::string text = out;
    // ExtractFilePath hands over a buffer that the caller must free, so the text is copied out
    // first.
    ZTFree(out);
    return text;
}

class CsvFiles : public ::testing::Test {
protected:
    void TearDown() override { FreeAllDataStructures(); }

    // The grid LoadCSV made of the text, as rows of cell texts ("-" for a cell no string was written to).
    std::vector<std::vector<std::string>> Load(const std::string& text)
    {
        save.Write("data.csv", text);
        const int id = LoadCSV("data.csv");
        std::vector<std::vector<std::string>> rows;
        // A failed load gives a negative id, which must not be used as an index, and comes back as
        // no rows.
        if (id < 0) return rows;
        int count = 0;
        CDS_Grid* grid = GetTheGrids(count)[id];
        for (int y = 0; y < grid->m_Height; ++y) {
            rows.emplace_back();
            for (int x = 0; x < grid->m_Width; ++x) {
                const RValue* cell = grid->Cell(x, y);
                rows.back().push_back(cell->kind == VALUE_STRING ? cell->pRefString->get() : "-");
            }
        }
        return rows;
    }

    TempFolder save;
    TempFolder bundle;
    // This must stay after the two folders: members are built in order and destroyed in reverse,
    // so the paths exist before the roots take them and outlast them.
    FileRoots roots{bundle.path(), save.path()};
};

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

// The last separator of either kind ends the folder part. With keep set it stays as written, so a
// backslash is not turned into a slash.
TEST(SupportUtilities, FolderPartOfAPath)
{
    struct Case {
        const char* path;
        std::string without, with;
    };
    const Case cases[] = {
        {"dir/sub/file.txt", "dir/sub", "dir/sub/"},
        {"file.txt", "", ""},
        {"a\\b/c.txt", "a\\b", "a\\b/"},
        {"dir\\file", "dir", "dir\\"},
        {"/file", "", "/"},
        {"", "", ""},
        {"d\xC3\xA9j\xC3\xA0/x", "d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Path(c.path, false), c.without);
        EXPECT_EQ(Path(c.path, true), c.with);
    }
}

// The power is the next one at or above the value, the logarithm is rounded down: 1000 gives 1024
// and 9. Above 0x80000000 the power no longer fits in 32 bits and comes out as 0.
TEST(SupportUtilities, BitTricksAndHash)
{
    struct Case {
        uint32_t v, power, log;
    };
    const Case cases[] = {
        {0, 0, 0},           {1, 1, 0},           {2, 2, 1},      {3, 4, 1},
        {1000, 1024, 9},     {1024, 1024, 10},    {1025, 2048, 10}, {0x80000000u, 0x80000000u, 31},
        {0xFFFFFFFFu, 0, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(NextPowerOfTwo(c.v), c.power);
        EXPECT_EQ(FastLog2(c.v), c.log);
    }
    EXPECT_FALSE(IsBigEndian());
    EXPECT_EQ(murmurhash("", 0, 0), 0u);
    EXPECT_EQ(murmurhash("hello", 5, 0), 0x248bfa47u);
}

// Runs of line ends count once and a last line needs none, so both longer texts hold 3 lines. A
// comma between paired quotes does not separate fields, but after a single unpaired quote it does.
TEST(SupportUtilities, LineCountingAndFields)
{
    const char text[] = "a\r\nb\n\n\nc";
    EXPECT_EQ(_CountLinesInText(text, int(sizeof text - 1)), 3);
    EXPECT_EQ(_CountLinesInText("a\r\nb\n\n\nc\n", 9), 3);
    EXPECT_EQ(_CountLinesInText("\r\n\n", 3), 0);

    struct Case {
        const char* line;
        int fields;
    };
    const Case cases[] = {{"a", 1}, {"a,b,c", 3}, {"", 1}, {",", 2}, {"\"x,y\",z", 2}, {"a\"b,c", 2}};
    for (const Case& c : cases) EXPECT_EQ(_GetNumEntriesInLine(c.line), c.fields) << c.line;
}

TEST_F(CsvFiles, EveryCellIsAString)
{
    EXPECT_EQ(Load("name,dose\nx,1\n"), (Rows{{"name", "dose"}, {"x", "1"}}));
}

TEST_F(CsvFiles, QuotedFieldsKeepCommasAndDoubledQuotes)
{
    EXPECT_EQ(Load("a,\"b,c\",d\n\"\"\"hi\"\"\",e,f"), (Rows{{"a", "b,c", "d"}, {"\"hi\"", "e", "f"}}));
    // Stray quotes pair up over the whole line: the first of each pair is dropped, the second kept.
    EXPECT_EQ(Load("a\"b,c\"d\"e,f"), (Rows{{"ab", "c\"de", "f"}}));
}

// The third field of the second row is dropped, and the cell missing from the third row stays
// without a string.
TEST_F(CsvFiles, TheFirstLineSetsTheWidth)
{
    EXPECT_EQ(Load("a,b\n1,2,3\n4\n"), (Rows{{"a", "b"}, {"1", "2"}, {"4", "-"}}));
}

TEST_F(CsvFiles, BlankLinesAreNoRowsAndLineEndsAgree)
{
    const Rows expected{{"a", "b"}, {"c", "d"}};
    EXPECT_EQ(Load("a,b\n\n\nc,d"), expected);
    EXPECT_EQ(Load("a,b\r\nc,d\r\n"), expected);
    EXPECT_EQ(Load("a,b\rc,d"), expected);
}

TEST_F(CsvFiles, MissingEmptyAndOutsideFilesGiveMinusOne)
{
    EXPECT_EQ(LoadCSV("missing.csv"), -1);
    save.Write("empty.csv", "");
    EXPECT_EQ(LoadCSV("empty.csv"), -1);
    save.Write("blank.csv", "\r\n\n\r");
    EXPECT_EQ(LoadCSV("blank.csv"), -1);

    TempFolder outside;
    outside.Write("x.csv", "secret");
    // The file does exist, so the -1 comes from its place outside both roots.
    EXPECT_EQ(LoadCSV((outside / "x.csv").c_str()), -1);
    EXPECT_EQ(LoadCSV("../x.csv"), -1);

    // The bundle serves what the save folder lacks, under its lower-case name.
    bundle.Write("shipped.csv", "from,bundle");
    EXPECT_GE(LoadCSV("Shipped.csv"), 0);
}
