// The in-window panel host and the open and save panels built on it, driven
// by scripts of steps; with a window, what a panel draws and what it leaves.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "macos/Mac_FilePanels.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTPanel.h"
#include "shell/panel_window.h"
#include "shell/view_window.h"
#include "support/temp_folder.h"

namespace panel_unit {

namespace {

using Steps = std::vector<ZTPanelStep>;

// These helpers build script steps in the order kind, target, text. Rows always belong to the list
// "files", so Choose("c.txt") becomes {kChoose, "files", "c.txt"}; a press names a button and
// needs no text.
ZTPanelStep Type(const char* field, const char* text) { return {ZTPanelStep::kType, field, text}; }
ZTPanelStep Choose(const char* row) { return {ZTPanelStep::kChoose, "files", row}; }
ZTPanelStep Activate(const char* row) { return {ZTPanelStep::kActivate, "files", row}; }
ZTPanelStep Press(const char* button) { return {ZTPanelStep::kPress, button, ""}; }

// No window is opened here: the panels run from the installed script alone, over a temporary
// folder that each test fills afresh.
class FilePanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The set covers what the cases need: a second type to filter out, a folder to enter and
        // leave, and a dot file that must stay unlisted.
        for (const char* name : {"a.txt", "b.png", "sub/c.txt", "sub/d.dat", ".hidden.txt"}) m_folder.Write(name, "x");
    }
    // The script is global, so it is emptied to keep leftover steps from driving a later test's
    // panel.
    void TearDown() override { ZTPanel_SetScript({}); }

    // Installs the script before opening the panel, since the call returns only once the panel has
    // closed. A cancelled panel returns null, which becomes "(null)" so that both outcomes compare
    // as strings.
    std::string Run(bool save, const char* filter, const char* name, const Steps& steps)
    {
        ZTPanel_SetScript(steps);
        char* chosen = save ? ZTGetSaveFileName(filter, name, m_folder.path().c_str(), "Pick a file")
                            : ZTGetOpenFileName(filter, name, m_folder.path().c_str(), "Pick a file");
        // Steps that achieve nothing must be used up too, such as choosing a row the filter hides;
        // a leftover step means the panel closed earlier than the case intended.
        EXPECT_EQ(ZTPanel_ScriptRemaining(), 0u);
        // The text is copied first because the returned buffer is released on the next line.
        const std::string result = chosen != nullptr ? chosen : "(null)";
        ZTFree(chosen);
        return result;
    }

    TempFolder m_folder;
};

TEST_F(FilePanelTest, ScriptedPanelsChooseOrCancel)
{
    struct Case {
        const char* name;
        bool save;
        const char* filter;
        const char* defaultName;
        Steps steps;
        // Relative, because the temporary folder's path is known only at run time; the loop below
        // puts the folder in front.
        const char* chosen;  // under the folder; null when cancelled
    };
    // Activating a file ends the panel by itself, so "back out of a folder" needs no press of OK.
    // Where OK cannot be honoured, the panel stays open and is cancelled when the steps run out,
    // hence the null results.
    const Case kCases[] = {
        {"open: into a folder, a file, OK", false, "Text|*.txt", nullptr,
         {Activate("sub/"), Choose("c.txt"), Press("OK")}, "sub/c.txt"},
        {"open: back out of a folder", false, "*.txt", nullptr, {Activate("sub/"), Activate("../"), Activate("a.txt")},
         "a.txt"},
        {"open: Cancel", false, nullptr, nullptr, {Choose("a.txt"), Press("Cancel")}, nullptr},
        {"open: a type the filter leaves out is not listed", false, "Text|*.txt", nullptr,
         {Choose("b.png"), Press("OK")}, nullptr},
        {"open: hidden files are not listed", false, nullptr, nullptr, {Choose(".hidden.txt"), Press("OK")}, nullptr},
        {"open: every type with *.*", false, "*.*", nullptr, {Choose("b.png"), Press("OK")}, "b.png"},
        {"open: OK with no file stays open until the script ends", false, "", nullptr, {Press("OK")}, nullptr},
        {"open: a typed name", false, nullptr, nullptr, {Type("name", "sub/d.dat"), Press("OK")}, "sub/d.dat"},
        {"save: a typed name takes the first type", true, "Text|*.txt|Images|*.png", nullptr,
         {Type("name", "report"), Press("OK")}, "report.txt"},
        {"save: a name of an allowed type keeps it", true, "Text|*.txt|Images|*.png", nullptr,
         {Type("name", "pic.png"), Press("OK")}, "pic.png"},
        {"save: the default name", true, nullptr, "notes.md", {Press("OK")}, "notes.md"},
        {"save: a folder's name goes there", true, nullptr, nullptr,
         {Type("name", "sub"), Press("OK"), Type("name", "e.dat"), Press("OK")}, "sub/e.dat"},
        {"save: no folder of that name", true, nullptr, nullptr, {Type("name", "none/e.dat"), Press("OK")}, nullptr},
    };
    for (const Case& c : kCases) {
        const std::string expected = c.chosen != nullptr ? m_folder / c.chosen : "(null)";
        EXPECT_EQ(Run(c.save, c.filter, c.defaultName, c.steps), expected) << c.name;
    }
}

TEST_F(FilePanelTest, WithoutAWindowOrAScriptThePanelIsCancelledAtOnce)
{
    // With a delegate present the panel might have a window to show in, and the empty script would
    // then no longer lead to an immediate cancel.
    ASSERT_EQ(macRunnerDelegate, nullptr);
    EXPECT_EQ(Run(false, nullptr, nullptr, {}), "(null)");
}

TEST(FileFilters, PatternListsGiveTheTypes)
{
    struct Case {
        const char* filter;
        std::optional<std::vector<std::string>> types;
    };
    using List = std::vector<std::string>;
    // Pieces between bars alternate between label and patterns, so "Text|*.txt|Other" ends in a
    // label that adds no type. No value means no list of types was made: a lone "*.*" gives none,
    // whereas "All|*.*" gives a list holding "*". In the last row 0xC3 opens a two-byte UTF-8
    // character that 0x28 cannot continue, so the text is malformed.
    const Case kCases[] = {
        {"Text files|*.txt|Images|*.png;*.jpg", List{"txt", "png", "jpg"}},
        {"*.txt", List{"txt"}},
        {"*.*", std::nullopt},
        {"*", std::nullopt},
        {"*.", std::nullopt},
        {".*", std::nullopt},
        {"All|*.*", List{"*"}},
        {"Text|*.txt|Other", List{"txt"}},
        {"", List{""}},
        {"Bad|\xC3\x28", std::nullopt},
    };
    for (const Case& c : kCases) EXPECT_EQ(parseFilterString(c.filter), c.types) << c.filter;
}

// A panel over a view of 200 x 200 points, the delegate's.
class PanelWindowTest : public shell_test::PanelWindowFixture {
protected:
    PanelWindowTest() : PanelWindowFixture(200) {}

    // The mask drops the top byte, so only the three colour channels are compared.
    static uint32_t Pixel(int x, int y) { return shell_test::WindowPixel(x, y, 200) & 0xFFFFFF; }
};

TEST_F(PanelWindowTest, APanelIsDrawnCentredOverTheShadedWindow)
{
    // A panel of 100 x 60 points sits at (50, 70).
    ZTPanel panel("Title", 100, 60);
    const int ok = panel.addButton({10, 30, 80, 24}, "OK", 1);
    uint32_t face = 0, border = 0, shade = 0, button = 0;
    // The pixels are read inside the callback because the panel is still on screen then; after
    // runModal returns it would be too late. Returning false leaves the press to its normal
    // course, which ends the panel with the button's response, 1.
    panel.onEvent = [&](ZTPanel&, int id, ZTPanelEvent event) {
        if (id == ok && event == ZTPanelEvent::kPressed) {
            // Window points: the face is sampled 3 in from the panel's corner at (50, 70), the
            // border on that corner, the shade well outside. The button starts at (50 + 10, 70 +
            // 30) = (60, 100), so (62, 102) lies just within it.
            face = Pixel(53, 73), border = Pixel(50, 70), shade = Pixel(5, 5), button = Pixel(62, 102);
        }
        return false;
    };
    ZTPanel_SetScript({Press("OK")});
    EXPECT_EQ(panel.runModal(), 1);
    EXPECT_EQ(face, 0xECECECu);
    EXPECT_EQ(border, 0x8C8C8Cu);
    EXPECT_EQ(shade, 0x262626u);
    EXPECT_EQ(button, 0xFAFAFAu);
}

// Events as the host's queue carries them, for panels that serve the user.
namespace user {

// SDL_PushEvent copies the event into the queue, so a local one is enough. Only the press is sent,
// with no release.
void Key(SDL_Scancode scancode, SDL_Keycode sym)
{
    SDL_Event e{};
    e.type = e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
}

// Sends a key press and then a text event for each character, as real typing does; a field that
// took both would hold every letter twice. It suits plain ASCII only, where the character code is
// also the SDL key code.
void Text(const char* text)
{
    for (const char* c = text; *c != '\0'; ++c) {
        Key(SDL_GetScancodeFromKey(SDL_Keycode(*c)), SDL_Keycode(*c));
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The event was zeroed, so the single character is already terminated.
        e.text.text[0] = *c;
        SDL_PushEvent(&e);
    }
}

// Coordinates are in window points, not relative to the panel. The button going down is all that
// is sent, so a panel must act on that alone.
void Click(int x, int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// The window code matters only for SDL_WINDOWEVENT; SDL_QUIT is pushed with the default.
void Push(Uint32 type, Uint8 windowEvent = 0)
{
    SDL_Event e{};
    e.type = type;
    e.window.event = windowEvent;
    SDL_PushEvent(&e);
}

}  // namespace user

TEST_F(PanelWindowTest, APanelServesTheUsersKeysAndClicks)
{
    // A panel of 120 x 140 points at (40, 30): a field, a list of three rows,
    // Cancel (0) and OK (1); a row activated ends it with 2.
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*events)();
        int response;
        const char* text;
        int selection;
    };
    static const Case kCases[] = {
        {"typing and Backspace edit the field, Return presses OK",
         [] {
             user::Text("ab");
             user::Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
             user::Key(SDL_SCANCODE_RETURN, SDLK_RETURN);
         },
         1, "a", -1},
        {"Escape presses Cancel", [] { user::Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE); }, 0, "", -1},
        {"Tab reaches the list, arrows choose, Return activates",
         [] {
             // The field has the focus at first, so Tab moves on to the list. Two Downs go from no
             // row (-1) to 0 and then 1. The "z" must not reach the field, and Return activates
             // the row instead of pressing OK, giving 2.
             user::Key(SDL_SCANCODE_TAB, SDLK_TAB);
             user::Key(SDL_SCANCODE_DOWN, SDLK_DOWN);
             user::Key(SDL_SCANCODE_DOWN, SDLK_DOWN);
             user::Text("z");
             user::Key(SDL_SCANCODE_RETURN, SDLK_RETURN);
         },
         2, "", 1},
        {"Up from no row chooses the last",
         [] {
             // Up from -1 goes to the last of three rows, index 2. Escape then cancels, yet the
             // selection remains readable.
             user::Key(SDL_SCANCODE_TAB, SDLK_TAB);
             user::Key(SDL_SCANCODE_UP, SDLK_UP);
             user::Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
         },
         0, "", 2},
        {"a click chooses the first row, a click on OK presses it",
         [] {
             // The list's top is at 30 + 55 = 85, so 3 points below it falls in the first row. The
             // second click is at (80, 115) within the panel, inside OK, which spans 65 to 115
             // across and 110 to 130 down.
             user::Click(40 + 20, 30 + 55 + 3);
             user::Click(40 + 80, 30 + 115);
         },
         1, "", 0},
        {"a click beside the panel does nothing; closing the window cancels",
         [] {
             user::Click(5, 5);
             user::Push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE);
         },
         0, "", -1},
    };
    for (const Case& c : kCases) {
        ZTPanel panel("Keys", 120, 140);
        const int field = panel.addTextField({10, 30, 100, 20}, "name", "");
        const int list = panel.addList({10, 55, 100, 50}, "files");
        panel.setItems(list, {"one", "two", "three"});
        panel.setCancelButton(panel.addButton({10, 110, 50, 20}, "Cancel", 0));
        panel.setDefaultButton(panel.addButton({65, 110, 50, 20}, "OK", 1));
        // Activating a row has no response of its own here; the callback supplies 2, distinct from
        // both buttons.
        panel.onEvent = [&](ZTPanel& p, int id, ZTPanelEvent event) {
            if (id == list && event == ZTPanelEvent::kActivated) p.stopModal(2);
            return false;
        };
        // Opening the window or an earlier case may have left events queued; they would reach this
        // panel ahead of the case's own.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        c.events();
        // Should the panel outlive its events, the application's end closes it.
        user::Push(SDL_QUIT);
        EXPECT_EQ(panel.runModal(), c.response) << c.name;
        EXPECT_EQ(panel.widget(field).text, c.text) << c.name;
        EXPECT_EQ(panel.widget(list).selection, c.selection) << c.name;
    }
    // A panel that ended by itself leaves the SDL_QUIT unread, and it would otherwise close the
    // next thing that reads the queue.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(PanelWindowTest, APanelLeavesTheGraphicsStateAsItFoundIt)
{
    uint32_t texture = 0, frameBuffer = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(zgl::TEXTURE_2D, texture);
    // Null data only allocates the 4 x 4 texture, which is enough to attach it to the framebuffer.
    gl.TexImage2D(zgl::TEXTURE_2D, 0, int32_t(zgl::RGBA), 4, 4, 0, zgl::RGBA, zgl::UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffersEXT(1, &frameBuffer);
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, frameBuffer);
    gl.FramebufferTexture2DEXT(zgl::FRAMEBUFFER, zgl::COLOR_ATTACHMENT0, zgl::TEXTURE_2D, texture, 0);
    // The values from here on differ from those of a fresh context or from what flat, blended
    // drawing would set, so a state the panel changes and does not restore shows up below.
    gl.Viewport(1, 2, 3, 4);
    gl.Enable(zgl::DEPTH_TEST);
    gl.Disable(zgl::BLEND);

    ZTPanel panel("State", 120, 80);
    panel.addTextField({10, 30, 100, 20}, "name", "");
    panel.addButton({10, 55, 60, 20}, "OK", 1);
    ZTPanel_SetScript({Type("name", "typed"), Press("OK")});
    EXPECT_EQ(panel.runModal(), 1);
    EXPECT_EQ(panel.widget(panel.find("name")).text, "typed");

    // Starting at -1 makes a query that writes nothing fail its comparison, instead of passing by
    // chance as 0.
    int32_t binding = -1, bound = -1, depth = -1, blend = -1, viewport[4] = {};
    gl.GetIntegerv(zgl::FRAMEBUFFER_BINDING, &binding);
    gl.GetIntegerv(zgl::TEXTURE_BINDING_2D, &bound);
    gl.GetIntegerv(zgl::DEPTH_TEST, &depth);
    gl.GetIntegerv(zgl::BLEND, &blend);
    gl.GetIntegerv(zgl::VIEWPORT, viewport);
    EXPECT_EQ(uint32_t(binding), frameBuffer);
    EXPECT_EQ(uint32_t(bound), texture);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(blend, 0);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[3], 4);
    // OpenGL keeps an error until it is read, so this also covers the setup and the panel's
    // drawing above.
    EXPECT_EQ(gl.GetError(), zgl::NO_ERROR);

    // Returns to the window's own framebuffer before the objects are deleted, then undoes the
    // depth test and the tiny viewport set above.
    gl.BindFramebufferEXT(zgl::FRAMEBUFFER, 0);
    gl.DeleteFramebuffersEXT(1, &frameBuffer);
    gl.DeleteTextures(1, &texture);
    gl.Disable(zgl::DEPTH_TEST);
    gl.Viewport(0, 0, 200, 200);
}

}  // namespace

}  // namespace panel_unit
