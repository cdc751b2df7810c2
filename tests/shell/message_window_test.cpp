// The in-window message and get-string windows through a recording draw fake:
// the default rectangle, button slots and widths, the click rule (a release
// over a button that follows a press anywhere), the caret one drawing in
// three, typing one character a press, and the high-score typing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Global.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "support/console_copy.h"

namespace {

// What the window drew, in order.
struct DrawnThing {
    std::string kind;  // "fill", "outline", "text"
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string text;
};
std::vector<DrawnThing> g_drawn;

void RecordColor(int, int, int, float) {}
void RecordRectangle(float x1, float y1, float x2, float y2, bool outline)
{
    g_drawn.push_back({outline ? "outline" : "fill", x1, y1, x2, y2, ""});
}
// Every character is 8 units wide.
int RecordTextWidth(const char* text, int, int) { return int(std::strlen(text)) * 8; }
void RecordText(float x, float y, const char* text, int, int) { g_drawn.push_back({"text", x, y, 0, 0, text}); }
void RecordBackground(CBackground*, const SMessageRect&) {}
void RecordSprite(CSprite*, int, const SMessageRect&) {}

class MessageWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedDraw = g_MessageDraw;
        g_MessageDraw = {RecordColor, RecordRectangle, RecordTextWidth, RecordText, RecordBackground, RecordSprite};
        m_view.renderSize = ZTSize{800, 600};
        m_delegate.glView = &m_view;
        g_drawn.clear();
        Pointer(0, 0, false);
        std::memset(g_mac_keysDownEdge, 0, sizeof g_mac_keysDownEdge);
    }
    void TearDown() override
    {
        g_MessageDraw = m_savedDraw;
        m_delegate.glView = nullptr;
        Run_Paused = false;
        Pointer(0, 0, false);
        std::memset(g_mac_keysDownEdge, 0, sizeof g_mac_keysDownEdge);
        std::memset(_IO_InputString, 0, sizeof _IO_InputString);
    }

    static void Pointer(int x, int y, bool down)
    {
        g_MouseX = x;
        g_MouseY = y;
        g_DoMouseButton = down ? 1 : 0;
    }

    // Puts the window up with these labels, as Message_ShowMessage does before its loop.
    void Show(int mode, const char* b0, const char* b1, const char* b2)
    {
        m_delegate.releaseOldMessageData();
        m_delegate.windowMessage.message = "Hello";
        m_delegate.windowMessage.button[0].text = b0;
        m_delegate.windowMessage.button[1].text = b1;
        m_delegate.windowMessage.button[2].text = b2;
        m_delegate.enterMessageWindowMode(mode);
    }

    // The filled rectangles drawn by the last step for buttons (20 high).
    std::vector<DrawnThing> Buttons() const
    {
        std::vector<DrawnThing> found;
        for (const DrawnThing& d : g_drawn)
            if (d.kind == "fill" && d.y2 - d.y1 == 20 && d.y1 == 150 + 300 - 40) found.push_back(d);
        return found;
    }

    void Step()
    {
        g_drawn.clear();
        m_delegate.updateRenderMessageWindow();
    }

    SMessageDraw m_savedDraw{};
    ZTGLView m_view;
    Mac_RunnerAppDelegate m_delegate;
};

TEST_F(MessageWindowTest, TheDefaultWindowIsCentredAtHalfTheRenderSize)
{
    const SMessageRect r = m_delegate.getMesageWindowRect();
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 150);
    EXPECT_EQ(r.x + r.w, 600);
    EXPECT_EQ(r.y + r.h, 450);
    Show(0, "OK", "", "");
    EXPECT_TRUE(Run_Paused);
    Step();
    ASSERT_FALSE(g_drawn.empty());
    EXPECT_EQ(g_drawn[0].kind, "fill");
    EXPECT_EQ(g_drawn[0].x1, 200);
    EXPECT_EQ(g_drawn[0].y2, 450);
}

TEST_F(MessageWindowTest, ButtonsTakeTheSlotsOfTheirNonEmptyLabels)
{
    struct Case {
        const char *b0, *b1, *b2;
        std::vector<float> lefts;  // of the shown buttons, in slot order
        float width;
    };
    // Wd 400: one button is 200 wide and centred; two sit at Wd/3 and 2Wd/3
    // (99 wide), three at Wd/4 steps (75 wide).
    const Case cases[] = {
        {"A", "", "", {300}, 200},
        {"A", "", "C", {200 + 133 - 49, 200 + 266 - 49}, 99},
        {"", "B", "C", {200 + 133 - 49, 200 + 266 - 49}, 99},
        {"A", "B", "C", {200 + 100 - 37, 200 + 200 - 37, 200 + 300 - 37}, 75},
    };
    for (const Case& c : cases) {
        Show(0, c.b0, c.b1, c.b2);
        Step();
        const std::vector<DrawnThing> buttons = Buttons();
        ASSERT_EQ(buttons.size(), c.lefts.size()) << c.b0 << c.b1 << c.b2;
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i].x1, c.lefts[i]) << c.b0 << c.b1 << c.b2 << " slot " << i;
            EXPECT_EQ(buttons[i].x2 - buttons[i].x1, c.width);
        }
    }
    // In the get-string window the "Ok" button covers the right half.
    Show(1, "Ok", "", "");
    Step();
    ASSERT_EQ(Buttons().size(), 1u);
    EXPECT_EQ(Buttons()[0].x1, 400);
}

TEST_F(MessageWindowTest, AClickIsAReleaseOverAButtonAfterAPress)
{
    Show(0, "A", "", "C");
    // Button 2 spans 417 to 516 across, 410 to 430 down.
    Pointer(100, 100, true);  // pressed outside the window
    Step();
    Pointer(450, 420, true);  // moved onto button 2, still held
    Step();
    EXPECT_TRUE(m_delegate.windowMessage.bIsInMessageMode);
    Pointer(450, 420, false);
    Step();
    EXPECT_FALSE(m_delegate.windowMessage.bIsInMessageMode);
    EXPECT_EQ(m_delegate.windowMessage.nButtonHit, 2);
    EXPECT_FALSE(Run_Paused);

    Show(0, "A", "", "C");
    Pointer(450, 420, true);  // pressed on the button, released outside
    Step();
    Pointer(100, 100, false);
    Step();
    EXPECT_TRUE(m_delegate.windowMessage.bIsInMessageMode);
}

TEST_F(MessageWindowTest, TheCaretShowsEveryThirdDrawingAndKeysTypeOnce)
{
    Show(1, "Ok", "", "");
    m_delegate.windowMessage.getStringText = "";
    std::vector<int> withCaret;
    for (int i = 1; i <= 6; ++i) {
        Step();
        for (const DrawnThing& d : g_drawn)
            if (d.kind == "fill" && d.x2 - d.x1 == 2) withCaret.push_back(i);
    }
    // The counter belongs to the delegate: a new one starts at the first drawing.
    EXPECT_EQ(withCaret, (std::vector<int>{3, 6}));

    g_mac_keysDownEdge[46] = 1;  // Delete on an empty text
    g_mac_keysDownEdge['B'] = 1;
    g_mac_keysDownEdge['A'] = 1;
    g_mac_keysDownEdge['7'] = 1;
    g_mac_keysDownEdge[' '] = 1;
    Step();
    Step();
    EXPECT_EQ(m_delegate.windowMessage.getStringText, "AB7 ");
    g_mac_keysDownEdge[46] = 1;
    Step();
    EXPECT_EQ(m_delegate.windowMessage.getStringText, "AB7");
    g_mac_keysDownEdge[13] = 1;
    Step();
    EXPECT_FALSE(m_delegate.windowMessage.bIsInMessageMode);
}

TEST_F(MessageWindowTest, HighScoreTypingStopsAt1024Characters)
{
    for (int i = 0; i < IO_STRING_MAX; ++i) _IO_InputString[i] = 'x';
    _IO_InputString[IO_STRING_MAX] = 0;
    g_mac_keysDownEdge['Q'] = 1;
    m_delegate.processHighScoreChars();
    EXPECT_EQ(_IO_InputString[IO_STRING_MAX], 0u);
    EXPECT_EQ(g_mac_keysDownEdge['Q'], 0);
    g_mac_keysDownEdge[46] = 1;
    m_delegate.processHighScoreChars();
    EXPECT_EQ(_IO_InputString[IO_STRING_MAX - 1], 0u);
    g_mac_keysDownEdge['Q'] = 1;
    m_delegate.processHighScoreChars();
    EXPECT_EQ(_IO_InputString[IO_STRING_MAX - 1], uint32_t('Q'));
}

TEST_F(MessageWindowTest, EntryPointsWhileTheGameQuits)
{
    macRunnerDelegate = &m_delegate;
    Run_Running = false;
    {
        ConsoleCopy console;
        EXPECT_EQ(Message_ShowMessage("Bye", "OK", nullptr, nullptr), 0);
        EXPECT_NE(console.Text().find("Messages are disabled whilst game is quitting on Mac (Bye)"), std::string::npos);
    }
    // The get-string window closes at once and leaves the default, cut
    // between characters to fit the destination.
    char dest[4] = "xyz";
    Message_GetString("Name?", "h\xC3\xA9llo", dest, 3);
    EXPECT_STREQ(dest, "h");
    Message_GetString("Name?", "h\xC3\xA9llo", dest, 4);
    EXPECT_STREQ(dest, "h\xC3\xA9");
    EXPECT_FALSE(m_delegate.windowMessage.bIsInMessageMode);
    // A window with no labels still has a button to close it.
    EXPECT_EQ(m_delegate.Message_ShowMessage("No buttons", "", "", ""), 0);
    EXPECT_EQ(m_delegate.windowMessage.button[0].text, "OK");
    macRunnerDelegate = nullptr;
}

}  // namespace
