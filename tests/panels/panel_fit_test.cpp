// Every kind of panel the shell shows, in games from 200 x 150 to 1800 x 1000:
// read back by pixels, the panel lies whole inside the window with its title,
// all of its text and every button; a text the window cannot hold shows as
// many lines as fit, a mark that it goes on, and Copy.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Run/Run_Global.h"
#include "macos/Mac_FilePanels.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTPanel.h"
#include "shell/view_window.h"

namespace panel_fit {

namespace {

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{200, 150}, {320, 240}, {640, 480}, {1800, 1000}};
constexpr Size kLargest = kSizes[3];

// The panel host's flat colours; anything else inside a panel is text.
constexpr uint32_t kFace = 0xECECEC, kBorder = 0x8C8C8C, kButtonFace = 0xFAFAFA, kAccent = 0xD66F2F, kWhite = 0xFFFFFF,
                   kShade = 0x262626;

ZTPanelStep Press(const char* button) { return {ZTPanelStep::kPress, button, ""}; }

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// What a window's pixels show of the panel in it.
struct Seen {
    bool whole = false;         // the panel's outline lies complete inside the window
    Box panel;                  // its outline
    std::vector<Box> buttons;   // filled button faces, left to right
    long titleInk = 0;          // text pixels in the title's band
    long textInk = 0;           // text pixels between it and the buttons
    long buttonInk = 0;         // text pixels of the buttons' row
    std::vector<Box> lines;     // bands of text rows between the title and the buttons
    std::vector<long> lineInk;  // the text pixels of each
    std::string Describe() const
    {
        return "panel " + std::to_string(panel.width()) + "x" + std::to_string(panel.height()) + " at (" +
               std::to_string(panel.left) + ", " + std::to_string(panel.top) + ")" + (whole ? "" : " cut") + ", " +
               std::to_string(buttons.size()) + " buttons, title ink " + std::to_string(titleInk) + ", text ink " +
               std::to_string(textInk) + ", " + std::to_string(lines.size()) + " lines";
    }
};

// The window's pixels; of a wide window only the middle 400 columns, where a
// panel at most 360 points wide is drawn centred (one drawn elsewhere would
// be seen cut).
class Picture {
public:
    Picture(int windowWidth, int height)
        : m_width(std::min(windowWidth, 400)), m_height(height), m_pixels(size_t(m_width) * height)
    {
        std::vector<uint8_t> rgba(m_pixels.size() * 4);
        gl.PixelStorei(zgl::PACK_ALIGNMENT, 1);
        gl.ReadPixels((windowWidth - m_width) / 2, 0, m_width, height, zgl::RGBA, zgl::UNSIGNED_BYTE, rgba.data());
        // Rows from the top, 0xBBGGRR.
        for (int y = 0; y < height; ++y) {
            const uint8_t* p = &rgba[size_t(height - 1 - y) * m_width * 4];
            uint32_t* to = &m_pixels[size_t(y) * m_width];
            for (int x = 0; x < m_width; ++x, p += 4) to[x] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        }
    }
    uint32_t at(int x, int y) const { return m_pixels[size_t(y) * m_width + x]; }

    Seen Look() const
    {
        Seen seen;
        // The outermost outline colour is the panel's border.
        Box& b = seen.panel;
        b = {m_width, m_height, -1, -1};
        for (int y = 0; y < m_height; ++y) {
            const uint32_t* row = &m_pixels[size_t(y) * m_width];
            int x = 0;
            while (x < m_width && row[x] != kBorder) ++x;
            if (x == m_width) continue;
            int last = m_width - 1;
            while (row[last] != kBorder) --last;
            b.left = std::min(b.left, x), b.right = std::max(b.right, last);
            b.top = std::min(b.top, y), b.bottom = y;
        }
        if (b.right < 0) return seen;
        seen.whole = true;
        for (int x = b.left; x <= b.right; ++x)
            seen.whole = seen.whole && at(x, b.top) == kBorder && at(x, b.bottom) == kBorder;
        for (int y = b.top; y <= b.bottom; ++y)
            seen.whole = seen.whole && at(b.left, y) == kBorder && at(b.right, y) == kBorder;
        seen.buttons = Buttons(b);
        const int buttonsTop = seen.buttons.empty() ? b.bottom : seen.buttons.front().top;
        // The title's glyphs start 8 points down.
        const int kTitleBand = 8 + ZTPanel::lineHeight() + 1;
        int inLine = -1;
        for (int y = b.top + 1; y < b.bottom; ++y) {
            long ink = 0;
            for (int x = b.left + 1; x < b.right; ++x) ink += IsInk(at(x, y)) ? 1 : 0;
            if (y < b.top + kTitleBand) {
                seen.titleInk += ink;
                continue;
            }
            if (y >= buttonsTop) {
                seen.buttonInk += ink;
                continue;
            }
            seen.textInk += ink;
            if (ink > 0 && inLine < 0) {
                inLine = y;
                seen.lineInk.push_back(0);
            }
            if (ink > 0) seen.lineInk.back() += ink;
            if (ink == 0 && inLine >= 0) {
                seen.lines.push_back({b.left, inLine, b.right, y - 1});
                inLine = -1;
            }
        }
        return seen;
    }

private:
    static bool IsInk(uint32_t c)
    {
        return c != kFace && c != kBorder && c != kButtonFace && c != kAccent && c != kWhite && c != kShade;
    }

    // Filled rectangles of a button's face (the default button's accent or the
    // others' face) on the panel's bottom rows: found along the row above
    // their lower outline.
    std::vector<Box> Buttons(const Box& panel) const
    {
        std::vector<Box> found;
        for (int y = panel.bottom - 1; y > panel.top && found.empty(); --y) {
            for (int x = panel.left + 1; x < panel.right; ++x) {
                const uint32_t c = at(x, y);
                if (c != kButtonFace && c != kAccent) continue;
                Box box{x, y, x, y};
                while (box.right + 1 < panel.right && at(box.right + 1, y) == c) ++box.right;
                while (box.top - 1 > panel.top && at(x, box.top - 1) == c) --box.top;
                if (box.width() >= 8 && box.height() >= 8) found.push_back(box);
                x = box.right;
            }
        }
        return found;
    }

    int m_width, m_height;
    std::vector<uint32_t> m_pixels;
};

// The game's window and the delegate around it, at one size.
class Game {
public:
    explicit Game(Size size) : m_size(size)
    {
        m_view = std::make_unique<ZTGLView>();
        if (!shell_test::OpenViewWindow(*m_view, size.width, size.height) || gl.Begin == nullptr) return;
        m_delegate.window = m_view->getContext();
        m_delegate.glView = m_delegate.view = m_view.get();
        macRunnerDelegate = &m_delegate;
        // The game's name titles the modal message, the notices and About.
        m_delegate.propagateGameName("Tide");
        m_delegate.propagateCopyright("(c) Tide");
        g_pWindowCaption = m_caption;
        m_open = true;
    }
    ~Game()
    {
        g_pWindowCaption = nullptr;
        macRunnerDelegate = nullptr;
        ZTPanel_SetScript({});
    }
    bool open() const { return m_open; }
    Mac_RunnerAppDelegate& delegate() { return m_delegate; }

    // Shows a panel that the script's steps answer, and reads what it showed.
    Seen Show(const std::vector<ZTPanelStep>& steps, const std::function<void(Game&)>& show)
    {
        ZTPanel_SetScript(steps);
        show(*this);
        EXPECT_EQ(ZTPanel_ScriptRemaining(), 0u) << "a step found no button";
        return Picture(m_size.width, m_size.height).Look();
    }

private:
    Size m_size;
    std::unique_ptr<ZTGLView> m_view;
    Mac_RunnerAppDelegate m_delegate;
    bool m_open = false;
    char m_caption[5] = "Tide";
};

const std::string kFatal =
    "ERROR in\r\naction number 1\r\nof Create Event\r\nfor object obj_grid:\r\n\r\nREAL argument is unset\r\n"
    " at gml_Script_scr_total (line 12)\r\n";

// Every panel and dialog kind, with texts each window can hold whole.
struct Kind {
    const char* name;
    std::vector<ZTPanelStep> steps;
    std::function<void(Game&)> show;
    size_t buttons;
};

std::vector<Kind> Kinds()
{
    return {
        {"message (show_message)", {Press("OK")}, [](Game&) { ShowMessage("Saved to slot three, done"); }, 1},
        {"message dialog (show_message_async)",
         {Press("OK")},
         [](Game&) {
             showMessage("Dose", "Saved to slot three", -1);
             Mac_ServePanels();
         },
         1},
        {"question",
         {Press("Yes")},
         [](Game&) {
             DisplayQuestionView("Overwrite slot 3?");
             Mac_ServePanels();
         },
         2},
        {"get-string",
         {Press("OK")},
         [](Game&) {
             DisplayMessageView("Dose", "Your name:", "Ann");
             Mac_ServePanels();
         },
         2},
        {"get-integer",
         {Press("OK")},
         [](Game&) {
             DisplayMessageView("Dose", "Hours:", "42");
             Mac_ServePanels();
         },
         2},
        {"login",
         {Press("OK")},
         [](Game&) {
             loginDialogAsync("ann", "pw", -1);
             Mac_ServePanels();
         },
         2},
        {"notice with an address",
         {Press("OK")},
         [](Game&) {
             Mac_ShowNotice("Not opened.", "https://x.io/a_b");
             Mac_ServePanels();
         },
         2},
        {"notice",
         {Press("OK")},
         [](Game&) {
             Mac_ShowNotice("Nothing is kept.");
             Mac_ServePanels();
         },
         1},
        {"error window", {Press("OK")}, [](Game&) { ShowMessage("ERROR in\r\nobj_grid:\r\nREAL is unset"); }, 1},
        {"About", {Press("OK")}, [](Game& game) { game.delegate().showAboutWindow(); }, 1},
    };
}

TEST(PanelsFitTheWindow, EveryKindShowsItsTitleTextAndButtonsWholeAtEverySize)
{
    const std::vector<Kind> kinds = Kinds();
    // What each kind shows in the largest window, where there is room for all of it.
    std::vector<Seen> whole;
    for (const Size size : {kSizes[3], kSizes[2], kSizes[1], kSizes[0]}) {
        Game game(size);
        if (!game.open()) GTEST_SKIP() << "no OpenGL window";
        for (size_t k = 0; k < kinds.size(); ++k) {
            const Kind& kind = kinds[k];
            SCOPED_TRACE(std::string(kind.name) + " in " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            const Seen seen = game.Show(kind.steps, kind.show);
            if (whole.size() < kinds.size()) whole.push_back(seen);
            EXPECT_TRUE(seen.whole) << seen.Describe();
            EXPECT_EQ(seen.buttons.size(), kind.buttons) << seen.Describe();
            EXPECT_GT(seen.titleInk, 0) << seen.Describe();
            EXPECT_EQ(seen.titleInk, whole[k].titleInk) << seen.Describe();
            EXPECT_EQ(seen.textInk, whole[k].textInk) << seen.Describe();
            EXPECT_EQ(seen.buttonInk, whole[k].buttonInk) << seen.Describe();
        }
    }
}

// A message longer than the window holds: the lines that fit, the last of
// them marked "...", and Copy beside OK; drawn as the text of those lines
// with the mark would be where it all fits.
TEST(PanelsFitTheWindow, ALongMessageShowsWhatFitsAMarkAndCopy)
{
    std::string text;
    for (int i = 1; i <= 100; ++i) text += std::to_string(i) + "\n";
    std::vector<Seen> seen;
    for (const Size size : kSizes) {
        Game game(size);
        if (!game.open()) GTEST_SKIP() << "no OpenGL window";
        seen.push_back(game.Show({Press("Copy"), Press("OK")}, [&](Game&) { ShowMessage(text.c_str()); }));
        const Seen& s = seen.back();
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ": " + s.Describe());
        EXPECT_TRUE(s.whole);
        ASSERT_EQ(s.buttons.size(), 2u);
        ASSERT_FALSE(s.lines.empty());
        // No room was left for one more line.
        const int line = std::max(20, ZTPanel::lineHeight() + 2);
        EXPECT_LT(s.buttons.front().top - s.lines.back().bottom, 2 * line + 12);
        EXPECT_LT(s.lines.size(), 100u);
    }
    Game game(kLargest);
    for (size_t i = 0; i < seen.size(); ++i) {
        std::string shown;
        const size_t n = seen[i].lines.size();
        for (size_t line = 1; line < n; ++line) shown += std::to_string(line) + "\n";
        shown += std::to_string(n) + " ...";
        const Seen expected = game.Show({Press("OK")}, [&](Game&) { ShowMessage(shown.c_str()); });
        EXPECT_EQ(seen[i].lineInk, expected.lineInk)
            << "the first " << n << " lines and the mark, in " << kSizes[i].width << "x" << kSizes[i].height;
    }
}

// A text of 10 MB in one line: cut with the mark, measured no further than shown.
TEST(PanelsFitTheWindow, AHugeTextIsCutWithoutMeasuringItAll)
{
    Game game({320, 240});
    if (!game.open()) GTEST_SKIP() << "no OpenGL window";
    const std::string text(10 << 20, 'x');
    const Seen seen = game.Show({Press("OK")}, [&](Game&) {
        showMessage("Dose", text.c_str(), -1);
        Mac_ServePanels();
    });
    EXPECT_TRUE(seen.whole) << seen.Describe();
    EXPECT_EQ(seen.buttons.size(), 2u) << seen.Describe();
}

// Get-string prompts and questions wrap as a message does: the same lines,
// above the field or the buttons.
TEST(PanelsFitTheWindow, PromptsAndQuestionsWrapAsMessagesDo)
{
    const std::string prompt =
        "Enter the name of the substance profile that your character will take at the first dose";
    for (const Size size : {Size{320, 240}, Size{640, 480}}) {
        Game game(size);
        if (!game.open()) GTEST_SKIP() << "no OpenGL window";
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Seen message = game.Show({Press("OK")}, [&](Game&) {
            showMessage("Input", prompt.c_str(), -1);
            Mac_ServePanels();
        });
        ASSERT_GE(message.lines.size(), 3u) << message.Describe();
        const Seen input = game.Show({Press("OK")}, [&](Game&) {
            DisplayMessageView("Dose", prompt.c_str(), "");
            Mac_ServePanels();
        });
        ASSERT_GE(input.lineInk.size(), message.lineInk.size()) << input.Describe();
        EXPECT_EQ(std::vector<long>(input.lineInk.begin(), input.lineInk.begin() + long(message.lineInk.size())),
                  message.lineInk);
        const Seen question = game.Show({Press("No")}, [&](Game&) {
            DisplayQuestionView(prompt.c_str());
            Mac_ServePanels();
        });
        EXPECT_EQ(question.lineInk, message.lineInk) << question.Describe();
    }
}

// A panel of a fixed size larger than the window (the debug window, the file
// panels) is drawn whole at a smaller scale, and a click lands on the button
// drawn under it.
TEST(PanelsFitTheWindow, APanelLargerThanTheWindowIsDrawnWholeAndSmaller)
{
    for (const Size size : {Size{200, 150}, Size{320, 240}}) {
        Game game(size);
        if (!game.open()) GTEST_SKIP() << "no OpenGL window";
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Seen debug = game.Show({Press("OK")}, [](Game&) { debugWindowOpen(); });
        EXPECT_TRUE(debug.whole) << debug.Describe();
        ASSERT_EQ(debug.buttons.size(), 5u) << debug.Describe();
        const Seen open =
            game.Show({Press("Cancel")}, [](Game&) { ZTFree(ZTGetOpenFileName(nullptr, nullptr, "/", "")); });
        EXPECT_TRUE(open.whole) << open.Describe();
        EXPECT_EQ(open.buttons.size(), 2u) << open.Describe();

        // Pause, the second button, clicked where it is drawn; should the click
        // miss, the application's end closes the window without pausing.
        Run_Paused = false;
        const Box pause = debug.buttons[1];
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = SDL_PRESSED;
        e.button.x = (pause.left + pause.right) / 2;
        e.button.y = (pause.top + pause.bottom) / 2;
        SDL_PushEvent(&e);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        debugWindowOpen();
        EXPECT_TRUE(Run_Paused);
        Run_Paused = false;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
}

}  // namespace

}  // namespace panel_fit
