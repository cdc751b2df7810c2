/*
 * Raises errors through the reporting functions and reads back what they leave in globals: the
 * flags, New_Room and the stored message text. Tests that touch the game-ending state share a
 * fixture that resets those globals around each test. The plain tests at the end cover the form's
 * text layout, the line and column of code errors, and the growth and cutting of console output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"

// Game-loop state that the error heading reads.
extern int Current_Event_Type;
extern int Current_Event_Number;
extern int Current_Object;
extern int Current_Room;
extern int Current_Action_Index;
extern int New_Room;
extern bool g_ShaderVorP;
extern const char* g_ShaderErrorName;

namespace {

// A null record or null string reads as empty, because building a std::string from a null pointer
// is undefined.
std::string Text(const RefString* record) { return record && record->m_thing ? record->m_thing : ""; }

// Error state as at start, headless so that nothing opens a window.
class ErrorPath : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Also called inside the table loops: a report that ends the game leaves aborterror set, which
    // would silence the next case and leave the previous message in place.
    static void Reset()
    {
        g_fSuppressErrors = false;
        Code_Error_Occured = false;
        Display_Error_Occurred = false;
        aborterror = false;
        option_aborterrors = false;
        option_displayerrors = true;
        g_fNoErrorWindow = true;
        Current_Event_Type = 0;
        Current_Event_Number = 0;
        Current_Object = -1;
        Current_Room = -1;
        Current_Action_Index = 0;
        New_Room = -1;
        g_ShaderVorP = false;
        g_ShaderErrorName = nullptr;
    }
};

TEST_F(ErrorPath, SuppressedErrorOnlySetsTheFlag)
{
    // Suppression hides the display and prevents the abort, but the error still counts as having
    // occurred.
    g_fSuppressErrors = true;
    ZTError("hidden %d", 1);
    EXPECT_TRUE(Code_Error_Occured);
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_FALSE(aborterror);
}

TEST_F(ErrorPath, MessagesAreCutAt1023CharactersAndCTextIsNoFormat)
{
    ZTErrorCapture capture;
    std::string longText(3000, 'x');
    ZTError("%s", longText.c_str());
    // The text has conversions but no arguments, so it must be stored as it stands and never reach
    // a formatter.
    ZTErrorC("100%s %d");
    VMError(nullptr, "DoAdd :%d: illegal array use", 1);
    ASSERT_EQ(capture.messages().size(), 3u);
    EXPECT_EQ(capture.messages()[0], std::string(1023, 'x'));
    EXPECT_EQ(capture.messages()[1], "100%s %d");
    EXPECT_EQ(capture.messages()[2], "DoAdd :1: illegal array use");
    EXPECT_TRUE(Code_Error_Occured);
}

TEST_F(ErrorPath, ErrorBeforeLoadIsShownAndEndsTheGame)
{
    // The index counts from zero and the heading from one, so 2 is shown as action number 3.
    Current_Action_Index = 2;
    ZTError("bad value %d", 5);
    EXPECT_TRUE(Display_Error_Occurred);
    EXPECT_TRUE(aborterror);
    EXPECT_EQ(New_Room, -400);
    EXPECT_EQ(Text(Display_Error_Message),
              "ERROR in\naction number 3\nof Create Event\nfor object <undefined>:\n\n\nbad value 5\n");

    // Once the game is ending, later reports show nothing.
    Display_Error_Occurred = false;
    // aborterror is still set from the first report, so the flag cleared by hand must stay false
    // and the first message must survive.
    ZTError("second");
    EXPECT_FALSE(Display_Error_Occurred);
    EXPECT_EQ(Text(Display_Error_Message).find("second"), std::string::npos);
}

TEST_F(ErrorPath, HeadingNamesWhereTheErrorHappened)
{
    struct Case {
        int eventType;
        int eventNumber;
        bool pixelShader;
        const char* expected;
    };
    // Event type picks the heading: 100000 is a time line with the event number as its step, -1 a
    // shader chosen by g_ShaderVorP, and -2 room creation code. Strings are compared exactly, so
    // spacing matters, as does the extra closing newline of the fatal forms.
    const Case kCases[] = {
        {100000, 12, false, "ERROR in\naction number 1\nat time step12\nof time line <undefined>:\n\n\nmsg\n"},
        {-1, 0, true, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh\n\n\nmsg\n\n"},
        {-1, 0, false, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh\n\n\nmsg\n\n"},
        {-2, 0, false, "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nmsg\n\n"},
        {3, 0, false, "ERROR in\naction number 1\nof  Step Event0\nfor object <undefined>:\n\n\nmsg\n"},
    };
    for (const Case& c : kCases) {
        Reset();
        Current_Event_Type = c.eventType;
        Current_Event_Number = c.eventNumber;
        g_ShaderVorP = c.pixelShader;
        g_ShaderErrorName = "sh";
        Error_Show_Action("msg", true, true);
        EXPECT_EQ(Text(Display_Error_Message), c.expected) << "event type " << c.eventType;
    }
}

TEST_F(ErrorPath, AbortDependsOnTheCallerAndTheAbortOption)
{
    struct Case {
        bool abort;
        bool abortOption;
        bool ends;
    };
    // Either the caller's argument or the option is enough to end the game; with neither, New_Room
    // keeps its -1.
    const Case kCases[] = {{false, false, false}, {false, true, true}, {true, false, true}};
    for (const Case& c : kCases) {
        Reset();
        // With display off, Error_Show must still record that an error occurred.
        option_displayerrors = false;
        option_aborterrors = c.abortOption;
        Error_Show("text", c.abort);
        EXPECT_TRUE(Display_Error_Occurred);
        EXPECT_EQ(aborterror, c.ends) << c.abort << c.abortOption;
        EXPECT_EQ(New_Room, c.ends ? -400 : -1);
    }
}

TEST(ErrorForm, LayoutJoinsLineBreaksAndExpandsTabs)
{
    const std::string rule = "\r\n" + std::string(43, '_') + "\r\n";
    struct Case {
        const char* text;
        const char* body;
    };
    // Two adjacent line break characters, in whatever mix is listed, collapse into one break, so
    // three newlines give two. The tab after one character becomes seven spaces, filling eight
    // columns. Empty text leaves the rule alone.
    const Case kCases[] = {
        {"one\r\ntwo", "one\r\ntwo"},
        {"one\n\ntwo", "one\r\ntwo"},
        {"one\n\rtwo", "one\r\ntwo"},
        {"one\n\n\ntwo", "one\r\n\r\ntwo"},
        {"a\tb", "a       b"},
        {"last\n", "last\r\n"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        ShowForm(c.text, true);
        EXPECT_EQ(ErrorForm.text, rule + c.body) << c.text;
        EXPECT_TRUE(ErrorForm.canContinue);
    }
}

TEST(CodeReportError, NamesLineAndColumnOfThePosition)
{
    struct Case {
        const char* entry;
        int kind;
        int position;
        const char* expected;
    };
    const Case kCases[] = {
        {"x = 1;\ny = ;", 1, 0, "Error in code at line 1:\n   x = 1;\n\nat position 1: bad"},
        {"x = 1;\r\ny = ;\nz", 1, 12, "Error in code at line 2:\n   y = ;\n\nat position 5: bad"},
        {"abc", 1, 99, "Error in code at line 1:\n   abc\n\nat position 4: bad"},
        {"abc", 1, -5, "Error in code at line 1:\n   abc\n\nat position 1: bad"},
        {"a + ", 0, 4, "Error in expression: a + \n position 5: bad"},
    };
    for (const Case& c : kCases) {
        // Without this, every report after the first would be ignored.
        Code_Error_Occured = false;
        Code_Report_Error(c.entry, c.kind, c.position, "bad");
        EXPECT_TRUE(Code_Error_Occured);
        EXPECT_EQ(Text(Code_Error_String), c.expected) << c.entry << " @" << c.position;
    }
    // The first report since the flag was cleared wins.
    Code_Report_Error("other", 1, 0, "later");
    EXPECT_EQ(Text(Code_Error_String), kCases[4].expected);
    // No fixture resets the flag here, so it is cleared for whatever test runs next.
    Code_Error_Occured = false;
}

TEST(ErrStreamConsole, GrowsPastItsFirstBlockAndCutsEachOutput)
{
    TErrStreamConsole console;
    std::string piece(10000, 'a');
    // Fifteen pieces of 10000 characters must all be kept, so the limit checked below applies to a
    // single call and not to the total.
    for (int i = 0; i < 15; ++i) console.Output("%s", piece.c_str());
    EXPECT_EQ(std::strlen(console.Text()), 150000u);
    TErrStreamConsole cut;
    std::string big(20000, 'b');
    cut.Output("%s", big.c_str());
    EXPECT_EQ(std::strlen(cut.Text()), 16383u);
}

}  // namespace
