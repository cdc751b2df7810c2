// Every kind of panel the shell shows, in games from 200 x 150 to 1800 x 1000:
// read back by pixels, the panel lies whole inside the window with its title,
// all of its text and every button; a text the window cannot hold shows as
// many lines as fit beside a scroll bar, and scrolls to the rest of it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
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
ZTPanelStep Scroll(int rows) { return {ZTPanelStep::kScroll, "text", std::to_string(rows)}; }

int LineStep() { return std::max(20, ZTPanel::lineHeight() + 2); }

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
    std::vector<long> rowInk;   // the text pixels of each of the text's rows in view, by their places
    bool scrollBar = false;     // beside them
    long marginInk = 0;         // text pixels of those rows in the panel's side margins
    std::vector<uint32_t> bar;  // the scroll bar's middle column down those rows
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
        // The text's rows start under the title and end at a field's white or the buttons.
        const int step = LineStep(), textTop = b.top + 10 + step;
        int textBottom = buttonsTop;
        for (int y = textTop; y < buttonsTop; ++y)
            if (at(b.left + 13, y) == kWhite) {
                textBottom = y;
                break;
            }
        for (int row = 0; textTop + (row + 1) * step <= textBottom; ++row) {
            long ink = 0;
            for (int y = textTop + row * step; y < textTop + (row + 1) * step; ++y)
                for (int x = b.left + 1; x < b.right; ++x) {
                    ink += IsInk(at(x, y)) ? 1 : 0;
                    // A glyph may reach a pixel or two past its advance.
                    if (x < b.left + 9 || x >= b.right - 8) seen.marginInk += IsInk(at(x, y)) ? 1 : 0;
                }
            seen.rowInk.push_back(ink);
        }
        // The bar's track and thumb, from the text's top to its bottom.
        seen.scrollBar = !seen.rowInk.empty();
        for (int y = textTop; y < textTop + int(seen.rowInk.size()) * step; ++y) {
            seen.bar.push_back(at(b.right - 15, y));
            seen.scrollBar = seen.scrollBar && (seen.bar.back() == kWhite || seen.bar.back() == kBorder);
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

// The text pixels of every line of a panel's text, each once: the rows in
// view, then those that scrolling a row at a time brings in, until neither
// they nor the scroll bar's thumb move. Each turn is the panel shown again,
// scrolled.
struct Read {
    Seen first;
    std::vector<long> lineInk;
    double slowest = 0;  // seconds of the slowest showing
};

Read ReadThrough(Game& game, const std::vector<ZTPanelStep>& answer, const std::function<void(Game&)>& show)
{
    Read read;
    Seen last;
    for (int rows = 0; rows < 400; ++rows) {
        std::vector<ZTPanelStep> steps = {Scroll(rows)};
        steps.insert(steps.end(), answer.begin(), answer.end());
        const auto start = std::chrono::steady_clock::now();
        const Seen seen = game.Show(steps, show);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        read.slowest = std::max(read.slowest, seconds);
        if (rows == 0) {
            read.first = seen;
            read.lineInk = seen.rowInk;
            if (!seen.scrollBar) break;
        } else if (seen.rowInk == last.rowInk && seen.bar == last.bar) {
            break;
        } else if (!seen.rowInk.empty()) {
            read.lineInk.push_back(seen.rowInk.back());
        }
        last = seen;
    }
    return read;
}

long Sum(const std::vector<long>& v)
{
    long sum = 0;
    for (long x : v) sum += x;
    return sum;
}

// A message longer than the window holds: the lines that fit beside a scroll
// bar, with OK alone; scrolled to its end it shows its last lines, drawn as
// they are where it all fits.
TEST(PanelsFitTheWindow, ALongMessageScrollsToItsEnd)
{
    std::string text;
    for (int i = 1; i <= 100; ++i) text += std::to_string(i) + "\n";
    text.pop_back();
    std::vector<long> whole;
    std::vector<std::vector<long>> ends;
    {
        Game game(kLargest);
        if (!game.open()) GTEST_SKIP() << "no OpenGL window";
        std::string shortText;
        for (int i = 1; i <= 40; ++i) shortText += std::to_string(i) + "\n";
        shortText.pop_back();
        whole = game.Show({Press("OK")}, [&](Game&) { ShowMessage(shortText.c_str()); }).rowInk;
        ASSERT_EQ(whole.size(), 40u);
    }
    for (const Size size : kSizes) {
        Game game(size);
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Seen top = game.Show({Press("OK")}, [&](Game&) { ShowMessage(text.c_str()); });
        EXPECT_TRUE(top.whole) << top.Describe();
        EXPECT_EQ(top.buttons.size(), 1u) << top.Describe();
        EXPECT_TRUE(top.scrollBar) << top.Describe();
        ASSERT_FALSE(top.rowInk.empty());
        // No room was left for one more line.
        EXPECT_LT(top.buttons.front().top - top.lines.back().bottom, 2 * LineStep() + 12);
        const size_t rows = top.rowInk.size();
        const long shared = long(std::min(rows, whole.size()));
        EXPECT_EQ(std::vector<long>(top.rowInk.begin(), top.rowInk.begin() + shared),
                  std::vector<long>(whole.begin(), whole.begin() + shared));
        ends.push_back(game.Show({Scroll(1000), Press("OK")}, [&](Game&) { ShowMessage(text.c_str()); }).rowInk);
        ASSERT_EQ(ends.back().size(), rows);
    }
    // The last lines, drawn as they are where they fit whole.
    Game game(kLargest);
    for (const std::vector<long>& end : ends) {
        std::string tail;
        for (size_t i = 100 - end.size() + 1; i <= 100; ++i) tail += std::to_string(i) + (i < 100 ? "\n" : "");
        EXPECT_EQ(end, game.Show({Press("OK")}, [&](Game&) { ShowMessage(tail.c_str()); }).rowInk);
    }
}

// A get-string prompt in a small game: wrapped to two lines beside its field
// and scrolled to the rest, so that two prompts differing only in their last
// word show differently.
TEST(PanelsFitTheWindow, AGetStringPromptIsShownWholeInASmallGame)
{
    Game game({200, 150});
    if (!game.open()) GTEST_SKIP() << "no OpenGL window";
    const std::string kPrompt = "Enter the name of the substance profile for the ";
    std::vector<Read> reads;
    for (const char* last : {"first dose", "second dose"}) {
        const std::string prompt = kPrompt + last;
        reads.push_back(ReadThrough(game, {Press("OK")}, [&](Game&) {
            DisplayMessageView("Dose", prompt.c_str(), "Ann");
            Mac_ServePanels();
        }));
        const Seen& first = reads.back().first;
        EXPECT_TRUE(first.whole) << first.Describe();
        EXPECT_EQ(first.buttons.size(), 2u) << first.Describe();
        EXPECT_EQ(first.rowInk.size(), 2u) << first.Describe();
        EXPECT_TRUE(first.scrollBar) << first.Describe();
    }
    EXPECT_NE(reads[0].lineInk, reads[1].lineInk) << "the prompts look the same";
    EXPECT_EQ(reads[0].first.rowInk, reads[1].first.rowInk);
}

// Every kind with a long text, CJK, right-to-left and combining text, in the
// smallest windows: all of the text's lines can be scrolled to, together the
// same ink as where the text fits whole, and no showing stalls.
TEST(PanelsFitTheWindow, EveryKindShowsAnyTextWholeBySizeAndScript)
{
    const std::vector<std::string> kTexts = {
        "Enter the name of the substance profile that the calculator takes for the second dose of the evening, "
        "then press OK to keep it in the slot",
        "服用量を入力してください。日本語の説明がここに続きます。本日の二回目の服用です",
        "\u05D4\u05D6\u05DF \u05D0\u05EA \u05E9\u05DD \u05D4\u05E4\u05E8\u05D5\u05E4\u05D9\u05DC \u05E9\u05DC "
        "\u05D4\u05DE\u05E0\u05D4 \u05D4\u05E9\u05E0\u05D9\u05D9\u05D4 \u0627\u0644\u062C\u0631\u0639\u0629 "
        "\u0627\u0644\u062B\u0627\u0646\u064A\u0629 \u05D1\u05E2\u05E8\u05D1 "
        // Joined forms wider than the letters alone.
        "\u0647\u0647\u0647\u0647\u0647 \u0647\u0647\u0647\u0647\u0647 \u0647\u0647\u0647\u0647\u0647 "
        "\u0647\u0647\u0647\u0647\u0647 \u0647\u0647\u0647\u0647\u0647 \u0647\u0647\u0647\u0647\u0647",
        "Z\u0301\u0308a\u0300\u0301l\u0303g\u0301o\u0308 t\u0301e\u0302x\u0303t\u0304: e\u0301 n\u0303 "
        "a\u0308 o\u0302 u\u0306 c\u0327 s\u030C y\u0301 i\u0308 w\u030A e\u0323\u0302 a\u0301\u0301\u0301",
    };
    struct Kind {
        const char* name;
        std::vector<ZTPanelStep> answer;
        std::function<void(const std::string&)> show;
    };
    const std::vector<Kind> kKinds = {
        {"message", {Press("OK")}, [](const std::string& t) { ShowMessage(t.c_str()); }},
        {"message dialog", {Press("OK")},
         [](const std::string& t) {
             showMessage("Dose", t.c_str(), -1);
             Mac_ServePanels();
         }},
        {"question", {Press("Yes")},
         [](const std::string& t) {
             DisplayQuestionView(t.c_str());
             Mac_ServePanels();
         }},
        {"get-string", {Press("OK")},
         [](const std::string& t) {
             DisplayMessageView("Dose", t.c_str(), "Ann");
             Mac_ServePanels();
         }},
        {"get-integer", {Press("OK")},
         [](const std::string& t) {
             DisplayMessageView("Dose", t.c_str(), "42");
             Mac_ServePanels();
         }},
        {"notice", {Press("OK")},
         [](const std::string& t) {
             Mac_ShowNotice(t);
             Mac_ServePanels();
         }},
        {"notice with an address", {Press("OK")},
         [](const std::string& t) {
             Mac_ShowNotice("Not opened:", t);
             Mac_ServePanels();
         }},
        {"error window", {Press("OK")},
         [](const std::string& t) { errorWindowOpenWithMessage("ERROR in obj_grid", t.c_str(), true); }},
    };
    // What each shows where it fits whole.
    std::vector<long> whole;
    {
        Game game(kLargest);
        if (!game.open()) GTEST_SKIP() << "no OpenGL window";
        for (const Kind& kind : kKinds)
            for (const std::string& text : kTexts) {
                const Read read = ReadThrough(game, kind.answer, [&](Game&) { kind.show(text); });
                EXPECT_FALSE(read.first.scrollBar) << kind.name;
                whole.push_back(Sum(read.lineInk));
            }
    }
    for (const Size size : {kSizes[0], kSizes[1]}) {
        Game game(size);
        size_t k = 0;
        for (const Kind& kind : kKinds)
            for (size_t t = 0; t < kTexts.size(); ++t, ++k) {
                SCOPED_TRACE(std::string(kind.name) + ", text " + std::to_string(t) + ", " +
                             std::to_string(size.width) + "x" + std::to_string(size.height));
                const Read read = ReadThrough(game, kind.answer, [&](Game&) { kind.show(kTexts[t]); });
                EXPECT_TRUE(read.first.whole) << read.first.Describe();
                EXPECT_GT(read.first.titleInk, 0) << read.first.Describe();
                EXPECT_EQ(Sum(read.lineInk), whole[k]) << read.first.Describe();
                EXPECT_EQ(read.first.marginInk, 0) << "text past its width: " << read.first.Describe();
                EXPECT_LT(read.slowest, 2.0);
            }
    }
}

// The login panel's fields show the tail of a name of any script.
TEST(PanelsFitTheWindow, TheLoginPanelShowsAnyName)
{
    for (const Size size : {kSizes[0], kSizes[1]}) {
        Game game(size);
        if (!game.open()) GTEST_SKIP() << "no OpenGL window";
        long before = -1;
        for (const char* name : {"ann", "服用量を入力してください",
                                 "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
                                 "Z\u0301\u0308a\u0300l\u0303g\u0301o\u0308"}) {
            SCOPED_TRACE(std::string(name) + " in " + std::to_string(size.width) + "x" + std::to_string(size.height));
            const Seen seen = game.Show({Press("OK")}, [&](Game&) {
                loginDialogAsync(name, "pw", -1);
                Mac_ServePanels();
            });
            EXPECT_TRUE(seen.whole) << seen.Describe();
            EXPECT_EQ(seen.buttons.size(), 2u) << seen.Describe();
            EXPECT_NE(seen.textInk, before) << seen.Describe();
            before = seen.textInk;
        }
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

// A text of megabytes in any part of a panel (the message, its caption, a
// prompt, a field's text), of letters or of combining marks that never
// advance the pen: shown in about the time of a short one, and each paint
// costs about what a short text's does, since only what can be seen is
// measured and drawn.
TEST(PanelsFitTheWindow, AHugeTextShowsAndPaintsAsCheaplyAsAShortOne)
{
    Game game({320, 240});
    if (!game.open()) GTEST_SKIP() << "no OpenGL window";
    std::string marks;
    for (size_t i = 0; i < (10u << 20) / 2; ++i) marks += "\u0301";
    const std::string letters(10u << 20, 'x');
    struct Case {
        const char* name;
        std::function<void(const std::string&)> show;
    };
    const Case kCases[] = {
        {"message", [](const std::string& t) { showMessage("Dose", t.c_str(), -1), Mac_ServePanels(); }},
        {"caption", [](const std::string& t) { showMessage(t.c_str(), "Saved", -1), Mac_ServePanels(); }},
        {"prompt", [](const std::string& t) { DisplayMessageView("Dose", t.c_str(), ""), Mac_ServePanels(); }},
        {"field", [](const std::string& t) { DisplayMessageView("Dose", "Name:", t.c_str()), Mac_ServePanels(); }},
    };
    // Seconds to show it with one paint, and what 40 paints more add.
    const auto cost = [&](const Case& c, const std::string& text) {
        std::pair<double, double> seconds;
        for (int paints : {1, 41}) {
            std::vector<ZTPanelStep> steps(size_t(paints - 1), Scroll(0));
            steps.push_back(Press("OK"));
            const auto start = std::chrono::steady_clock::now();
            game.Show(steps, [&](Game&) { c.show(text); });
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (paints == 1 ? seconds.first : seconds.second) = s;
        }
        seconds.second -= seconds.first;
        return seconds;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto brief = cost(c, "Saved to slot three");
        const auto ofLetters = cost(c, letters);
        const auto ofMarks = cost(c, marks);
        // The margins leave room for a loaded machine: a text walked whole
        // costs seconds a paint here, far past them.
        EXPECT_LT(ofMarks.first, 3 * ofLetters.first + 1.0) << "10 MB of marks shown in " << ofMarks.first
                                                            << " s, of letters in " << ofLetters.first << " s";
        for (const auto& [what, huge] : {std::pair("letters", ofLetters), std::pair("marks", ofMarks)})
            EXPECT_LT(huge.second, 3 * std::max(brief.second, 0.0) + 2.0)
                << "40 paints of 10 MB of " << what << ": " << huge.second << " s, of a short text: " << brief.second
                << " s";
    }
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
