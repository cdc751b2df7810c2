// The frame walk, the header in both readers, and damaged files.
#include <cstring>

#include "loader_fixture.h"
#include "support/blocks_in_use.h"

namespace {

using gamedata::GameDataWriter;

// Each case edits a default header, loads the built file and reads the globals back. Fields are
// grouped by the rule that ties them together, so a failure names the rule through its trace text.
TEST_F(LoaderTest, HeaderFieldsReachTheirGlobals)
{
    // edit and check are plain function pointers, so the lambdas in the table cannot capture
    // anything; they work only on the header passed in and on globals.
    struct Case {
        const char* what;
        void (*edit)(gamedata::Header&);
        bool inAWindow;
        void (*check)();
    };
    // Several rows expect something other than the stored value. With -inawindow, flags 0x3 load
    // as 0x2, so only the lowest bit is dropped. The old version ignores the stored
    // classifications 5 and reads -1, all bits set. A header with no configuration name gives
    // "Default", while the project name next to it is read as written.
    static const Case kCases[] = {
        {"window size and flags", [](gamedata::Header& h) { h.windowWidth = 1024; h.windowHeight = 768; h.windowFlags = 0x201; }, false,
         [] {
             EXPECT_EQ(g_InitialScreenSizeX, 1024);
             EXPECT_EQ(g_InitialScreenSizeY, 768);
             EXPECT_EQ(g_InitialScreenFlags, 0x201u);
             EXPECT_EQ(g_ApplicationWidth, 1024);
             EXPECT_EQ(g_IDE_Version, 1);
         }},
        {"-inawindow clears full screen", [](gamedata::Header& h) { h.windowFlags = 0x3; }, true,
         [] { EXPECT_EQ(g_InitialScreenFlags, 0x2u); }},
        {"target kind 4 and workshop", [](gamedata::Header& h) { h.windowFlags = 0x1600; }, false,
         [] {
             EXPECT_EQ(g_IDE_Version, 4);
             EXPECT_TRUE(g_SteamWorkshop);
         }},
        {"display name for kind 2", [](gamedata::Header& h) { h.windowFlags = 0x400; h.displayName = "Shown"; }, false,
         [] { EXPECT_STREQ(g_pGameDisplayName, "Shown"); }},
        {"ids, port, classifications", [](gamedata::Header& h) { h.gameId = -7; h.debuggerPort = 7000; h.functionClassifications = 0x1234; h.steamAppId = 99; }, false,
         [] {
             EXPECT_EQ(Game_Id, -7);
             EXPECT_EQ(g_DebuggerServerPort, 7000u);
             EXPECT_EQ(g_FunctionClassifications, 0x1234);
             EXPECT_EQ(g_SteamAppID, 99u);
         }},
        {"old version sets every classification", [](gamedata::Header& h) { h.version = 11; h.functionClassifications = 5; }, false,
         [] {
             EXPECT_EQ(g_FunctionClassifications, -1);
             EXPECT_FALSE(g_subFunctionsOption);
         }},
        {"no configuration name reads Default", [](gamedata::Header& h) { h.configName.reset(); h.projectName = "Proj"; }, false,
         [] {
             EXPECT_STREQ(g_pGameConfigName, "Default");
             EXPECT_STREQ(g_pGameProjectName, "Proj");
             EXPECT_TRUE(g_subFunctionsOption);
             EXPECT_TRUE(g_isVarnel);
         }},
        {"digest and write time", [](gamedata::Header& h) { h.digestCrc = 0xABCD; h.digest[0] = 0x42; h.writeTime = 1600000000; h.gameSpeed = 30.0f; }, false,
         [] {
             EXPECT_EQ(g_MD5CRC, 0xABCDu);
             EXPECT_EQ(g_MD5[0], 0x42);
             EXPECT_EQ(g_WadDateTime, 1600000000);
             EXPECT_FLOAT_EQ(g_WadGameSpeed, 30.0f);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        c.edit(w.header);
        // Assigned before every load, because the load consults it, and in every case, so that the
        // one true value does not carry over into the next row.
        g_fInAWindow = c.inAWindow;
        ASSERT_TRUE(LoadBoth(w.Build()));
        c.check();
        FINALIZE_Runner_Form();
    }
}

// A GEN8 chunk of length zero is accepted and writes no field, unlike a header that is present but
// holds a refused version, which fails the load.
TEST_F(LoaderTest, EmptyHeaderChunkKeepsDefaults)
{
    // Earlier loads may have changed them; the program starts with these.
    g_InitialScreenSizeX = 800;
    g_InitialScreenSizeY = 480;
    g_InitialScreenFlags = 2;
    g_DebuggerServerPort = 6502;
    ASSERT_TRUE(LoadBoth(Frame({{"GEN8", {}}})));
    EXPECT_EQ(g_InitialScreenSizeX, 800);
    EXPECT_EQ(g_InitialScreenSizeY, 480);
    EXPECT_EQ(g_InitialScreenFlags, 2u);
    EXPECT_EQ(g_DebuggerServerPort, 6502u);
}

TEST_F(LoaderTest, ReversedFormTagLoadsLikeForm)
{
    GameDataWriter w;
    w.formTag = "MROF";
    w.header.gameId = 77;
    std::vector<uint8_t> image = w.Build();
    // Makes sure the writer really produced the reversed tag; otherwise the test would pass on an
    // ordinary FORM file. The game id then shows that the chunks inside were read, not just the
    // frame accepted.
    ASSERT_EQ(std::memcmp(image.data(), "MROF", 4), 0);
    EXPECT_TRUE(LoadBoth(image));
    EXPECT_EQ(Game_Id, 77);
}

// A false result does not mean that nothing was loaded: the unknown tag is remembered as a
// failure, yet the feature list is still registered. Callers must therefore still finalize after a
// failed load.
TEST_F(LoaderTest, FullLoadRefusesUnknownTagsButTheWalkGoesOn)
{
    GameDataWriter w;
    w.AddRawChunk("ZZZZ", Words({1, 2}));
    w.features = {"after"};
    EXPECT_FALSE(LoadBoth(w.Build()));
    EXPECT_TRUE(IsFeatureEnabled("after"));

    GameDataWriter old;
    old.header.tag = "GEN7";
    // The two readers are called one by one here because they are expected to disagree, which a
    // single result from LoadBoth could not show.
    uint8_t* image = Keep(old.Build());
    EXPECT_TRUE(GetResolution(image, Size())) << "the pre-read takes GEN7";
    EXPECT_FALSE(LoadGameData(image, Size())) << "the full load does not";
}

TEST_F(LoaderTest, ListsFeaturesAndImageBounds)
{
    GameDataWriter w;
    w.features = {"alpha", "beta"};
    w.gameEndScripts = {4, 9};
    ASSERT_TRUE(LoadBoth(w.Build()));
    EXPECT_TRUE(IsFeatureEnabled("beta"));
    // "bet" is the start of "beta"; names must match in full. A null name is answered with false.
    EXPECT_FALSE(IsFeatureEnabled("bet"));
    EXPECT_FALSE(IsFeatureEnabled(nullptr));
    ASSERT_EQ(g_numGameEndScripts, 2);
    EXPECT_EQ(g_pGameEndScripts[1], 9);

    EXPECT_TRUE(MemoryInWad(g_pWADBaseAddress));
    EXPECT_TRUE(MemoryInWad(g_pWADEndAddress)) << "the end address counts as inside";
    EXPECT_FALSE(MemoryInWad(g_pWADEndAddress + 1));
    EXPECT_FALSE(MemoryInWad(g_pWADBaseAddress - 1));
}

TEST_F(LoaderTest, DamagedFramesFailWithoutReadingOutside)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    };
    GameDataWriter good;
    const std::vector<uint8_t> valid = good.Build();
    // The frame's tag and length take 8 bytes and the chunk's tag 4 more, so its little-endian
    // length sits at bytes 12 to 15. Setting the lowest byte to 0xFF and the highest to 0x7F gives
    // at least 0x7F0000FF, still positive as a signed 32-bit number.
    std::vector<uint8_t> overlong = valid;
    overlong[12] = 0xFF;  // first chunk's length byte 0
    overlong[15] = 0x7F;
    // Three data bytes put the second chunk at 8 + 8 + 3 = 19, which is not a multiple of 4.
    std::vector<uint8_t> unaligned = Frame({{"FEAT", {0, 0, 0}}, {"FEAT", Words({0})}});
    std::vector<uint8_t> notForm = valid;
    notForm[0] = 'X';
    std::vector<uint8_t> oldVersion = Frame({{"GEN8", Words({0x0500})}});
    std::vector<uint8_t> badText = Frame({{"GEN8", Words({0x1100, 0, 0xFFFFFF0})}});
    // The count is chosen so that its size in bytes wraps: 0x40000000 words of 4 bytes are 2^32,
    // which is 0 in 32 bits. A check that multiplies in 32 bits would let it through.
    std::vector<uint8_t> hugeCount = Frame({{"FEAT", Words({0x40000000})}});
    std::vector<uint8_t> featOutside = Frame({{"FEAT", Words({1, 0xFFFFFF00})}});
    const Case kCases[] = {
        {"chunk length past the end", overlong},
        {"misaligned chunk", unaligned},
        {"not FORM", notForm},
        {"header version 5", oldVersion},
        {"header text outside the file", badText},
        {"count far past the chunk", hugeCount},
        {"feature name outside the file", featOutside},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ZTErrorCapture capture;
        EXPECT_FALSE(LoadBoth(c.image));
        // Needed after a failed load too, since the chunks before the damage may already have
        // filled globals that the next case would inherit.
        FINALIZE_Runner_Form();
    }
}

// Cuts a file with many kinds of chunk at each word boundary, from 0 bytes up to one word short of
// the whole. The result of each load is not compared; the test passes if every attempt either
// returns or ends through ProgramEnded, without a crash or another exception.
TEST_F(LoaderTest, EveryTruncationOfARichFileFailsCleanly)
{
    GameDataWriter w;
    w.header.displayName = "D";
    w.header.windowFlags = 0x400;
    w.options.constants = {{"a", "1"}, {"@@DrawColour", "255"}};
    w.languageStrings = {"hello"};
    w.languages = {{"en", "GB", {"Hello"}}};
    w.features = {"f"};
    w.globalScripts = {0};
    // Sixteen bytes are just enough for the variable's two uses at 0 and 8: each keeps its
    // reference word 4 bytes in, at 4 and 12.
    w.code = {{"gml_Script_a", std::vector<uint8_t>(16, 0)}};
    w.variables = {{"score", -5, 0, {{0, 0}, {0, 8}}}};
    const std::vector<uint8_t> full = w.Build();
    for (size_t n = 0; n < full.size(); n += 4) {
        SCOPED_TRACE(n);
        ZTErrorCapture capture;
        try {
            // Some load errors end the program rather than return false; the fixture turns that
            // into ProgramEnded, which counts as an acceptable outcome here.
            LoadBoth(gamedata::Truncate(full, n));
        } catch (const ProgramEnded&) {
        }
        // Placed after the try block so that it runs whether the load returned or threw.
        FINALIZE_Runner_Form();
    }
}

TEST_F(LoaderTest, DebugDataIsCheckedBeforeUse)
{
    gamedata::DebugDataWriter d;
    // Entry 0 has two pairs, so its record starts with the count 4, in words and not in pairs.
    // Entry 1 has none and reads as null, just like the indexes 2 and -1 outside the table.
    d.code = {{{{0, 1}, {4, 2}}, std::string("x = 1;")}, {{}, std::nullopt}};
    d.instanceNames = {"inst_a"};
    std::vector<uint8_t> bytes = d.Build();
    ASSERT_TRUE(LoadDebugInfo(bytes.data(), static_cast<uint32_t>(bytes.size())));
    const uint32_t* record = GetDebugInfo(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record[0], 4u) << "two pairs of words";
    EXPECT_EQ(GetDebugInfo(1), nullptr);
    EXPECT_EQ(GetDebugInfo(2), nullptr);
    EXPECT_EQ(GetDebugInfo(-1), nullptr);
    ASSERT_EQ(g_DebugInstNameCount, 1);
    EXPECT_STREQ(g_ppDebugInstNames[0], "inst_a");

    std::vector<uint8_t> longer = bytes;
    // A single byte after the last chunk is enough for the whole file to be refused.
    longer.push_back(0);
    // Drops the first table, so the null at the end shows that the refused load left no table of
    // its own.
    FINALIZE_Runner_Form();
    EXPECT_FALSE(LoadDebugInfo(longer.data(), static_cast<uint32_t>(longer.size())));
    EXPECT_EQ(GetDebugInfo(0), nullptr);
}

// Texture records are seven words; page entries are rewritten only when they
// lie inside the page chunk, with offsets near 2^32 computed without wrapping.
TEST_F(LoaderTest, TexturePagesAndTexturesStayInsideTheirChunks)
{
    struct Case {
        const char* what;
        void (*edit)(GameDataWriter&);
    };
    // Both files are expected to load: unlike a damaged frame, a page or texture that points
    // outside is passed over and does not fail the load. In the first, 0xFFFFFFF0 + 16 is 0 in 32
    // bits, so an end computed that way would seem to lie before the chunk. In the second, one
    // page exists while the texture carries 0x10000000.
    const Case kCases[] = {
        {"page entry at 0xFFFFFFF0, no textures",
         [](GameDataWriter& w) {
             w.AddRawChunk("TPAG", Words({1, 0xFFFFFFF0u}));
             w.AddRawChunk("TXTR", Words({0}));
         }},
        {"texture outside the file whose group page is a large number",
         [](GameDataWriter& w) {
             w.texturePages = {gamedata::TexturePageEntry{}};
             w.textures = {gamedata::Texture{0, 0, 64, 32, 0x10000000u, {}}};
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GameDataWriter w;
        c.edit(w);
        ZTErrorCapture capture;
        EXPECT_TRUE(LoadBoth(w.Build()));
        FINALIZE_Runner_Form();
    }
}

// A debug file may hold a kind of chunk twice; the later one replaces the
// earlier, and nothing of the earlier stays allocated.
TEST_F(LoaderTest, RepeatedDebugNameChunksReplaceEachOther)
{
    // INST grows from one name to two and SCPT shrinks from two to one, so the counts below can
    // only come from the later chunk of each kind, not from a sum or a maximum.
    const std::vector<uint8_t> bytes =
        Frame({{"INST", Words({1, 0})}, {"SCPT", Words({2, 0, 0})}, {"INST", Words({2, 0, 0})},
               {"SCPT", Words({1, 0})}});
    // Clears what earlier tests left before the baseline is taken; otherwise the later finalize
    // would free those blocks as well and the two counts would differ. The byte vector already
    // exists by then, so it is in both counts.
    FINALIZE_Runner_Form();
    const int64_t before = test_support::BlocksInUse();
    ASSERT_TRUE(LoadDebugInfo(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(g_DebugInstNameCount, 2);
    EXPECT_EQ(g_DebugScriptCount, 1);
    FINALIZE_Runner_Form();
    EXPECT_EQ(test_support::BlocksInUse(), before);

    // A name chunk too short for its count word is damage, not a table.
    const std::vector<uint8_t> shortChunk = Frame({{"INST", {}}, {"SCPT", Words({0})}});
    // An empty INST fails although an empty GEN8 is accepted, and the well-formed SCPT after it
    // does not change the result.
    EXPECT_FALSE(LoadDebugInfo(shortChunk.data(), static_cast<uint32_t>(shortChunk.size())));
    FINALIZE_Runner_Form();
}

}  // namespace
