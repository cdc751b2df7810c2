// Reading the script chunk and binding scripts to compiled functions.
#include "scripts/scripts_fixture.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Run/Run_Main.h"

extern ZTObjectBase* g_pGlobal;

using namespace scripts_test;

namespace {

// Corrupt spans: each must give a clear load error, no scripts and no read
// outside the bytes handed over (the sanitizer build checks the last part).
struct CorruptCase {
    const char* what;
    // Builds the image; gives {chunk offset, chunk length}; the image may be cut after.
    std::pair<uint32_t, uint32_t> (*build)(ImageBuilder& image);
    size_t cutImageTo;  // 0 = keep the whole image
};

const CorruptCase kCorrupt[] = {
    {"no room for the count",
     [](ImageBuilder& image) { return std::make_pair(image.Word(1), 3u); }, 0},
    {"count larger than the chunk",
     [](ImageBuilder& image) {
         const uint32_t record = image.Script("hvl_Script_a", 0);
         const uint32_t chunk = image.Chunk({record});
         image.bytes()[chunk] = 0xFF;  // count 255 with one offset word
         return std::make_pair(chunk, 8u);
     },
     0},
    {"huge count does not wrap",
     [](ImageBuilder& image) {
         const uint32_t chunk = image.Word(0x40000001u);
         image.Word(0);
         return std::make_pair(chunk, 8u);
     },
     0},
    {"record offset past the image",
     [](ImageBuilder& image) {
         const uint32_t chunk = image.Chunk({0x7FFFFFF0u});
         return std::make_pair(chunk, 8u);
     },
     0},
    {"record cut by the image end",
     [](ImageBuilder& image) {
         const uint32_t chunk = image.Chunk({0});
         const uint32_t record = image.Word(0);  // the name offset only
         image.bytes()[chunk + 4] = static_cast<uint8_t>(record);
         return std::make_pair(chunk, 8u);
     },
     0},
    {"name offset past the image",
     [](ImageBuilder& image) {
         image.Word(0);  // offset 0 would mean "no script"
         const uint32_t record = image.Word(0xFFFFFF00u);
         image.Word(0);
         const uint32_t chunk = image.Chunk({record});
         return std::make_pair(chunk, 8u);
     },
     0},
    {"name without terminator",
     [](ImageBuilder& image) {
         const uint32_t record = image.Script("hvl_Script_a", 0);
         const uint32_t chunk = image.Chunk({record});
         image.Word(0);
         const uint32_t name = image.Word(0x41414141u);  // "AAAA" up to the image end
         image.bytes()[record] = static_cast<uint8_t>(name);
         image.bytes()[record + 1] = static_cast<uint8_t>(name >> 8);
         return std::make_pair(chunk, 8u);
     },
     0},
};

}  // namespace

TEST_F(ScriptsTest, CorruptScriptChunksGiveALoadErrorAndNoScripts)
{
    for (const CorruptCase& c : kCorrupt) {
        SCOPED_TRACE(c.what);
        ImageBuilder image;
        const auto [chunk, length] = c.build(image);
        std::vector<uint8_t>& bytes = image.bytes();
        // The span handed over is a heap block of exactly the image's size.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        ZTErrorCapture capture;
        EXPECT_FALSE(Script_Load(exact.data() + chunk, length, exact.data(), exact.size()));
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0].rfind("Error on load\nScript chunk: ", 0), 0u) << capture.messages()[0];
        EXPECT_EQ(Script_Number(), 0);
        EXPECT_EQ(Script_Data(0), nullptr);
    }
}

TEST_F(ScriptsTest, GoodChunkLoadsNamesEmptySlotsAndTheConstructorMark)
{
    ImageBuilder image;
    const uint32_t a = image.Script("hvl_Script_scr_sum", kFnSum);
    const uint32_t b = image.Script("hvl_Script_scr_throw", kFnThrow | SCRIPT_CONSTRUCTOR_BIT);
    const uint32_t chunk = image.Chunk({a, 0, b});
    std::vector<uint8_t>& bytes = image.bytes();
    ASSERT_TRUE(Script_Load(bytes.data() + chunk, 16, bytes.data(), bytes.size()));

    EXPECT_EQ(Script_Number(), 3);
    EXPECT_STREQ(Script_Name(0), "hvl_Script_scr_sum");
    EXPECT_STREQ(Script_Name(1), "<undefined>");
    EXPECT_STREQ(Script_Name(3), "<undefined>");
    EXPECT_STREQ(Script_Id_Name(SCRIPT_ID_BASE + 2), "scr_throw");
    EXPECT_EQ(Script_Data(2)->m_codeIndex, kFnThrow | SCRIPT_CONSTRUCTOR_BIT);
    EXPECT_FALSE(Script_Exists(-1));
    EXPECT_FALSE(Script_Exists(SCRIPT_ID_BASE + 1));
    EXPECT_TRUE(Script_Exists(SCRIPT_ID_BASE));

    // An empty chunk is no error.
    ImageBuilder empty;
    const uint32_t none = empty.Chunk({});
    EXPECT_TRUE(Script_Load(empty.bytes().data() + none, 4, empty.bytes().data(), empty.bytes().size()));
    EXPECT_EQ(Script_Number(), 0);
}

TEST_F(ScriptsTest, PrepareBindsScriptsToTheirCompiledFunctionsAndNamesResolve)
{
    LoadProject();
    ASSERT_NE(Script_Data(0)->m_pFunc, nullptr);
    EXPECT_EQ(Script_Data(0)->m_pFunc->pFunc, hvl_Script_scr_sum);
    EXPECT_EQ(Script_Data(2)->m_pFunc->pFunc, hvl_Script_scr_throw);
    EXPECT_EQ(Script_FindCallZTC(reinterpret_cast<void*>(hvl_Script_scr_throw)), Script_Data(2));
    EXPECT_EQ(Script_FindCallZTC(reinterpret_cast<void*>(hvl_GlobalScript_init_more)), nullptr);

    EXPECT_EQ(Script_Find("hvl_Script_scr_throw"), 2);
    EXPECT_EQ(Script_Find("scr_throw"), -1);
    EXPECT_EQ(Script_Find_Id("scr_throw"), SCRIPT_ID_BASE + 2);
    EXPECT_EQ(Script_Find_Id("hvl_Script_scr_sum"), SCRIPT_ID_BASE);
    EXPECT_EQ(Script_Find_Id("missing"), -1);

    // The registry reaches the scripts by name, ahead of any built-in.
    int id = 0;
    EXPECT_TRUE(Code_Function_Find("hvl_Script_scr_throw", &id));
    EXPECT_EQ(id, SCRIPT_ID_BASE + 2);
}

TEST_F(ScriptsTest, TheHighestOfTwoEqualNamesIsFound)
{
    ImageBuilder image;
    const uint32_t a = image.Script("hvl_Script_twin", kFnSum);
    const uint32_t b = image.Script("hvl_Script_twin", kFnThrow);
    const uint32_t chunk = image.Chunk({a, b});
    ASSERT_TRUE(Script_Load(image.bytes().data() + chunk, 12, image.bytes().data(), image.bytes().size()));
    EXPECT_EQ(Script_Find("hvl_Script_twin"), 1);
}

TEST_F(ScriptsTest, AScriptBoundOutsideTheFunctionTableFailsPreparation)
{
    ImageBuilder image;
    const uint32_t good = image.Script("hvl_Script_scr_sum", kFnSum);
    const uint32_t bad = image.Script("hvl_Script_lost", kFnCount + 3);
    const uint32_t chunk = image.Chunk({good, bad});
    ASSERT_TRUE(Script_Load(image.bytes().data() + chunk, 12, image.bytes().data(), image.bytes().size()));

    ZTErrorCapture capture;
    EXPECT_FALSE(Script_Prepare());
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "COMPILATION ERROR in Script: hvl_Script_lost\n");
    // Nothing can be called through the unbound script.
    ZTRValue result;
    EXPECT_TRUE(Script_Perform(SCRIPT_ID_BASE + 1, nullptr, nullptr, 0, result, nullptr));
    EXPECT_EQ(g_seen.calls, 0);
}

// In the real start-up the variable tables exist and errors are shown: the
// compilation error is reported, and preparation fails on its own path.
TEST_F(ScriptsTest, AFailedBindingStopsTheStartUpWithItsMessage)
{
    ImageBuilder image;
    const uint32_t bad = image.Script("hvl_Script_lost", kFnCount + 3);
    const uint32_t chunk = image.Chunk({bad});
    ASSERT_TRUE(Script_Load(image.bytes().data() + chunk, 8, image.bytes().data(), image.bytes().size()));
    Code_Variable_Init(0, 0, 0);
    g_fSuppressErrors = false;
    g_fNoErrorWindow = true;
    aborterror = false;

    bool prepared = true;
    EXPECT_NO_THROW(prepared = PrepareGame());
    EXPECT_FALSE(prepared);
    ASSERT_NE(Display_Error_Message, nullptr);
    EXPECT_NE(std::string(Display_Error_Message->m_thing).find("COMPILATION ERROR in Script: hvl_Script_lost\n"),
              std::string::npos);
    EXPECT_TRUE(aborterror);
    aborterror = false;
    Display_Error_Occurred = false;
}

TEST_F(ScriptsTest, GlobalScriptInitialisersRunInOrderUntilTheGameEnds)
{
    LoadProject();
    int32_t initialisers[] = {kFnInitMore, kFnInitEnd, kFnInitMore};
    g_pGlobalScripts = initialisers;
    g_numGlobalScripts = 3;
    New_Room = -1;
    ASSERT_TRUE(Script_Prepare());
    // The second asks the game to end, so the third never runs.
    EXPECT_EQ(g_initialisersRun, 2);
    EXPECT_EQ(g_seen.function, "init_end");
    EXPECT_EQ(g_seen.argc, 0);
    // Initialisers run on the global object, which holds what they bind.
    EXPECT_EQ(g_seen.self, reinterpret_cast<CInstance*>(g_pGlobal));
    EXPECT_EQ(g_seen.other, reinterpret_cast<CInstance*>(g_pGlobal));
    EXPECT_EQ(g_ppGlobalScripts[2], nullptr);

    g_numGlobalScripts = 0;
    g_initialisersRun = 0;
    EXPECT_TRUE(Script_Prepare());
    EXPECT_EQ(g_initialisersRun, 0);
}
