// The high-score table: sorting of added scores, the bytes of "hiscore.dat"
// written at shut-down only after a change, and the checked reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Run/Run_Score.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace {

// Writes the number low byte first whatever the machine's own byte order, and goes through
// unsigned so that shifting a negative value is well defined: -4 gives FC FF FF FF.
std::string ScoreFileInt(int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    // The braces list the characters one by one, so zero bytes stay in the string: 100 becomes 64
    // 00 00 00.
    return std::string{char(u & 0xFF), char(u >> 8 & 0xFF), char(u >> 16 & 0xFF), char(u >> 24 & 0xFF)};
}

std::string ScoreEntry(const std::string& name, int32_t score)
{
    // The outer remainder turns a full four into none: 5 bytes take 3 of padding, 8 bytes take (4
    // - 0) % 4 = 0. The length field holds the size without padding.
    std::string padding((4 - name.size() % 4) % 4, char(0xF0));
    return ScoreFileInt(int32_t(name.size())) + name + padding + ScoreFileInt(score);
}

std::string ScoreFile(const std::vector<std::pair<std::string, int32_t>>& entries, int extraLength = 0)
{
    std::string body;
    for (const auto& [name, score] : entries) body += ScoreEntry(name, score);
    // The stated length covers the 8 header bytes as well as the entries. A sole {"AB", 100} gives
    // a body of 4 + 2 + 2 + 4 = 12 and a length of 20; extraLength makes the header disagree with
    // the real size.
    return "HISC" + ScoreFileInt(int32_t(8 + body.size()) + extraLength) + body;
}

// A null name becomes "(none)", because a std::string must not be built from a null pointer and
// the checks need to tell it from "<nobody>".
std::string NameAt(int entry)
{
    const char* name = nullptr;
    HighScore_Name(&name, entry);
    return name != nullptr ? name : "(none)";
}

class HighScoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table and its changed flag are global, so both are reset on either side of a test.
        INITIALIZE_Score();
        g_HighScore_Changed = false;
    }
    void TearDown() override
    {
        INITIALIZE_Score();
        g_HighScore_Changed = false;
    }

    // The folder must stay declared before the roots: they are built from its paths, and members
    // are destroyed in reverse order.
    TempFolder m_folder;
    FileRoots m_roots{m_folder / "game", m_folder / "save"};
};

TEST_F(HighScoreTest, AddedScoresGoBelowEqualOnesAndLowOnesAreRefused)
{
    HighScore_Add("first", 100);
    HighScore_Add("second", 50);
    HighScore_Add("third", 100);
    HighScore_Add("zero", 0);
    HighScore_Add("negative", -5);
    const std::vector<std::pair<std::string, int>> expected = {{"first", 100}, {"third", 100}, {"second", 50}};
    for (int entry = 1; entry <= kHiScoreEntries; ++entry) {
        // Places 4 to 10 are expected to hold the placeholder, which also shows that the zero and
        // negative scores were refused.
        const auto want = entry <= 3 ? expected[size_t(entry - 1)] : std::pair<std::string, int>{"<nobody>", 0};
        EXPECT_EQ(NameAt(entry), want.first) << entry;
        EXPECT_EQ(HighScore_Value(entry), want.second) << entry;
    }
    // Entry 11 would be the eleventh: the table drops its last entry.
    for (int i = 0; i < 8; ++i) HighScore_Add("filler", 10);
    // Three scores and eight fillers compete for ten places. Seven fillers land in 4 to 10, and
    // the eighth ranks below its equals and falls off.
    EXPECT_EQ(NameAt(10), "filler");
    HighScore_Add("one more", 10);
    EXPECT_EQ(NameAt(10), "filler");
    // Entry numbers outside 1 to 10 touch nothing.
    EXPECT_EQ(HighScore_Value(0), 0);
    EXPECT_EQ(HighScore_Value(11), 0);
}

TEST_F(HighScoreTest, ShutDownWritesTheTableOnlyAfterAnAdd)
{
    HighScore_Clear();
    FINALIZE_Score();
    // Clearing the table does not count as a change, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "save/hiscore.dat"));

    HighScore_Add("AB", 100);
    FINALIZE_Score();
    std::vector<std::pair<std::string, int32_t>> entries = {{"AB", 100}};
    // The file holds the unused places too. Here that is 8 + 12 + 9 * 16 = 164 bytes, as
    // "<nobody>" needs no padding.
    for (int i = 0; i < 9; ++i) entries.push_back({"<nobody>", 0});
    EXPECT_EQ(m_folder.Read("save/hiscore.dat"), ScoreFile(entries));
    EXPECT_FALSE(g_HighScore_Changed);

    // Five bytes take three of padding, four none; the file reads back whole.
    HighScore_Add("ABCDE", 300);
    HighScore_Add("ABCD", 200);
    FINALIZE_Score();
    entries = {{"ABCDE", 300}, {"ABCD", 200}, {"AB", 100}};
    for (int i = 0; i < 7; ++i) entries.push_back({"<nobody>", 0});
    EXPECT_EQ(m_folder.Read("save/hiscore.dat"), ScoreFile(entries));
    // Emptying the table first means the names checked next can come from nowhere but the file.
    HighScore_Clear();
    HighScore_InitLoad();
    EXPECT_EQ(NameAt(1), "ABCDE");
    EXPECT_EQ(HighScore_Value(3), 100);
    EXPECT_EQ(NameAt(4), "<nobody>");
}

TEST_F(HighScoreTest, ANameTooLongForTheReaderIsWrittenCutBetweenCharacters)
{
    // 255 bytes of "a" then a two-byte character: 257 bytes in all.
    const std::string name = std::string(255, 'a') + "\xC3\xA9";
    HighScore_Add(name.c_str(), 9);
    // A second entry shows that length and padding still agree after the cut; otherwise the reader
    // would look for it at the wrong offset.
    HighScore_Add("second", 8);
    FINALIZE_Score();
    INITIALIZE_Score();
    HighScore_InitLoad();
    // The reader's limit is 256 bytes, but a cut there would split the two-byte character, so the
    // whole character goes and 255 bytes remain.
    EXPECT_EQ(NameAt(1), std::string(255, 'a'));
    EXPECT_EQ(NameAt(2), "second");
}

TEST_F(HighScoreTest, TheReaderTakesOnlyWhatTheBytesHold)
{
    std::vector<std::pair<std::string, int32_t>> good = {{"ok", 7}, {"", 5}};
    for (int i = 0; i < 8; ++i) good.push_back({"x", 1});
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
        std::string name1, name2;
        int score2;
    };
    const std::string long_name(257, 'n');
    // The one-entry file is exactly 20 bytes long, so this appends a second entry with length -4
    // and reaches 28 bytes. The header still says 20 here; the case below rewrites it to 28.
    const std::string bad_length = ScoreFile({{"ok", 7}}).substr(0, 20) + ScoreFileInt(-4) + ScoreFileInt(9);
    const Case cases[] = {
        {"a good file; an empty name reads as none", ScoreFile(good), true, "ok", "(none)", 5},
        {"a header 8 bytes too long", ScoreFile(good, 8), false, "<nobody>", "<nobody>", 0},
        {"no magic", "HISX" + ScoreFile(good).substr(4), false, "<nobody>", "<nobody>", 0},
        {"shorter than a header", "HISC", false, "<nobody>", "<nobody>", 0},
        {"a name above 256 bytes ends the read", ScoreFile({{"ok", 7}, {long_name, 3}}), true, "ok", "(none)", 0},
        {"a negative name length ends the read", bad_length.substr(0, 4) + ScoreFileInt(int32_t(bad_length.size())) +
                                                     bad_length.substr(8),
         true, "ok", "(none)", 0},
        {"a name running past the bytes", ScoreFile({{"ok", 7}}) + ScoreFileInt(200) + "abc", true, "ok", "(none)", 0},
    };
    for (const Case& c : cases) {
        // Without this reset, entries from the case before could pass for the result of a refused
        // file.
        INITIALIZE_Score();
        m_folder.Write("save/hiscore.dat", c.bytes);
        HighScore_InitLoad();
        // Loading must not count as a change, or shut-down would rewrite a file that nobody added
        // to.
        EXPECT_FALSE(g_HighScore_Changed) << c.what;
        EXPECT_EQ(NameAt(1), c.name1) << c.what;
        EXPECT_EQ(NameAt(2), c.name2) << c.what;
        EXPECT_EQ(HighScore_Value(2), c.score2) << c.what;
        if (c.taken) {
            EXPECT_EQ(HighScore_Value(1), 7) << c.what;
        }
    }
}

}  // namespace
