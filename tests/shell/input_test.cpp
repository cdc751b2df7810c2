// The view's keyboard and mouse input as it lands in the input mailbox, and
// the road of a host key through the key tables to the runner's key code.
#include <gtest/gtest.h>

#include <SDL_keyboard.h>

#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "macos/ZTGLView.h"

namespace {

// An empty string leaves characterCount at 0, which is how a test makes a key event that carries
// no text.
HostEvent Key(HostEventKind kind, int keyCode, std::u16string characters, uint32_t modifiers = 0)
{
    HostEvent e;
    e.kind = kind;
    e.keyCode = keyCode;
    e.modifiers = modifiers;
    e.characterCount = int(characters.size());
    for (size_t i = 0; i < characters.size(); ++i) e.characters[i] = characters[i];
    return e;
}

// The flags describe the state after the change, while down tells about this one key. They can
// differ: releasing one Shift while the other is held has down false and HOST_MOD_SHIFT still set.
HostEvent Modifier(int keyCode, bool down, uint32_t modifiers)
{
    HostEvent e;
    e.kind = HostEventKind::kModifierChanged;
    e.keyCode = keyCode;
    e.keyWentDown = down;
    e.modifiers = modifiers;
    return e;
}

// held is a bit mask with bit 0 for button 0, so a drag with the left button passes 1. It is
// separate from button, which names the button that a press or release is about.
HostEvent Pointer(HostEventKind kind, int button, double x, double y, uint32_t modifiers = 0, uint32_t held = 0)
{
    HostEvent e;
    e.kind = kind;
    e.button = button;
    e.x = x;
    e.y = y;
    e.modifiers = modifiers;
    e.buttonsHeld = held;
    return e;
}

// Host key-position codes used below.
constexpr int kKeyA = 0, kKeyDelete = 51;
constexpr int kLeftShift = 56, kRightShift = 60, kLeftCommand = 55, kRightCommand = 54;

// Calls the view's handlers directly and reads the outcome from the global mailbox, with no window
// or SDL queue involved. As that state is global, it is cleared before and after a test.
class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clear();
        // A mapping left by another test would move key codes to other slots of the mailbox.
        IO_Keymap_Clear();
        m_view.setFrame(ZTRect{0, 0, 100, 50});
        // The drawable is twice the frame on both axes, so a coordinate that missed its scaling
        // shows up as half the expected value.
        g_DeviceWidth = 200;
        g_DeviceHeight = 100;
    }
    void TearDown() override { Clear(); }

    // Also called between cases inside a test. It leaves the pointer position, the published input
    // events and the touch bits alone, so a test that depends on those must set them itself.
    static void Clear()
    {
        std::memset(g_mac_keysDown, 0, sizeof g_mac_keysDown);
        std::memset(g_mac_keysDownEdge, 0, sizeof g_mac_keysDownEdge);
        std::memset(g_mac_keysUpEdge, 0, sizeof g_mac_keysUpEdge);
        std::memset(g_mac_keysTapsWaiting, 0, sizeof g_mac_keysTapsWaiting);
        std::memset(g_DoMouseButtonTapsWaiting, 0, sizeof g_DoMouseButtonTapsWaiting);
        std::memset(g_mac_IO_String, 0, sizeof g_mac_IO_String);
        g_mac_curkey = g_mac_lastkey = g_mac_lastchar = 0;
        g_IO_String_Curr = 0;
        g_DoMouseButton = 0;
        g_DoMouseButtonDownEdge = g_DoMouseButtonUpEdge = 0;
        g_MouseWheelUp = g_MouseWheelDown = 0;
    }

    // Stops at the first zero or at the end of the array, so a string that fills the array is not
    // read past its end.
    static std::u32string Typed()
    {
        std::u32string s;
        for (int i = 0; i < MAC_IO_STRING_LENGTH && g_mac_IO_String[i] != 0; ++i) s += char32_t(g_mac_IO_String[i]);
        return s;
    }

    // Goes straight to the typed string, so no key is marked as down.
    void Type(const std::u32string& text)
    {
        for (char32_t c : text) m_view.appendToIOString(c);
    }

    ZTGLView m_view;
};

TEST(KeyTables, HostKeysReachTheRunnersKeyCodes)
{
    struct Case {
        SDL_Scancode scancode;
        int runner;
    };
    // Several host keys may share one runner code: Return and keypad Enter give 13, both minus
    // keys give 109. F13 shows the fold described below: its position code 105 less 32 is 73.
    static const Case kCases[] = {
        {SDL_SCANCODE_A, 65},          {SDL_SCANCODE_Z, 90},          {SDL_SCANCODE_0, 48},
        {SDL_SCANCODE_9, 57},          {SDL_SCANCODE_RETURN, 13},     {SDL_SCANCODE_KP_ENTER, 13},
        {SDL_SCANCODE_BACKSPACE, 8},   {SDL_SCANCODE_DELETE, 46},     {SDL_SCANCODE_ESCAPE, 27},
        {SDL_SCANCODE_TAB, 9},         {SDL_SCANCODE_SPACE, 32},      {SDL_SCANCODE_LEFT, 37},
        {SDL_SCANCODE_UP, 38},         {SDL_SCANCODE_RIGHT, 39},      {SDL_SCANCODE_DOWN, 40},
        {SDL_SCANCODE_HOME, 36},       {SDL_SCANCODE_END, 35},        {SDL_SCANCODE_PAGEUP, 33},
        {SDL_SCANCODE_PAGEDOWN, 34},   {SDL_SCANCODE_INSERT, 45},     {SDL_SCANCODE_F1, 112},
        {SDL_SCANCODE_F10, 121},       {SDL_SCANCODE_F11, 128},       {SDL_SCANCODE_F12, 129},
        {SDL_SCANCODE_MINUS, 109},     {SDL_SCANCODE_LEFTBRACKET, 219}, {SDL_SCANCODE_RIGHTBRACKET, 221},
        {SDL_SCANCODE_SEMICOLON, 186}, {SDL_SCANCODE_APOSTROPHE, 222}, {SDL_SCANCODE_BACKSLASH, 220},
        {SDL_SCANCODE_COMMA, 188},     {SDL_SCANCODE_PERIOD, 190},    {SDL_SCANCODE_SLASH, 191},
        {SDL_SCANCODE_KP_0, 96},       {SDL_SCANCODE_KP_9, 105},      {SDL_SCANCODE_KP_MULTIPLY, 106},
        {SDL_SCANCODE_KP_PLUS, 107},   {SDL_SCANCODE_KP_MINUS, 109},  {SDL_SCANCODE_KP_PERIOD, 110},
        {SDL_SCANCODE_KP_DIVIDE, 111},
        // Keys the overlay leaves to the base table keep their position code,
        // or lose 32 when it falls on a lower-case letter.
        {SDL_SCANCODE_EQUALS, 24},     {SDL_SCANCODE_GRAVE, 50},      {SDL_SCANCODE_NONUSBACKSLASH, 10},
        {SDL_SCANCODE_F13, 73},        {SDL_SCANCODE_F14, 75},        {SDL_SCANCODE_F15, 81},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
        const int code = Host_KeyCodeOfScancode(c.scancode);
        // A dropped key must stop the test here. The lookup reads just the low eight bits, so -1
        // would quietly be looked up as entry 255.
        ASSERT_GE(code, 0);
        EXPECT_EQ(ZTGLView::getVirtualKeyEquivalent(code), c.runner);
    }
}

TEST(KeyTables, KeysWithoutAPositionCodeAreDropped)
{
    // -1 is the answer for a key without a position code, and also for a number outside SDL's
    // range, as the two checks after the loop show.
    for (SDL_Scancode s : {SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_SCROLLLOCK, SDL_SCANCODE_PAUSE,
                           SDL_SCANCODE_APPLICATION, SDL_SCANCODE_AUDIOPLAY, SDL_SCANCODE_CAPSLOCK,
                           SDL_SCANCODE_UNKNOWN})
        EXPECT_EQ(Host_KeyCodeOfScancode(s), -1) << SDL_GetScancodeName(s);
    EXPECT_EQ(Host_KeyCodeOfScancode(-1), -1);
    // This constant is one past the last valid scancode, so it tests the upper bound exactly.
    EXPECT_EQ(Host_KeyCodeOfScancode(SDL_NUM_SCANCODES), -1);
}

TEST(KeyTables, BaseTableFoldsLowerCaseOnly)
{
    int32_t table[MAC_KEY_COUNT];
    ZTGLView::createSimpleKeyLookUps(table);
    // 96 and 123 lie just outside the lower-case letters 97 to 122 and map to themselves, while
    // both ends of the range lose 32.
    EXPECT_EQ(table[96], 96);
    EXPECT_EQ(table[97], 65);
    EXPECT_EQ(table[122], 90);
    EXPECT_EQ(table[123], 123);
    EXPECT_EQ(table[255], 255);
    // Entry 0 now gives the A key's 65 in place of 0, while entry 102 still holds the base value
    // 102 - 32 = 70.
    ZTGLView::createVKeyLookUps(table);
    EXPECT_EQ(table[0], 65) << "the A key";
    EXPECT_EQ(table[102], 70) << "unlisted codes keep the base entry";
    // A lookup reads the low eight bits of the code.
    EXPECT_EQ(ZTGLView::getVirtualKeyEquivalent(256 + 36), 13);
}

TEST_F(MailboxTest, AHeldKeyTypesOnceAndEdgesOnce)
{
    const HostEvent a = Key(HostEventKind::kKeyDown, kKeyA, u"a");
    m_view.keyDown(a);
    EXPECT_EQ(g_mac_keysDownEdge[65], 1);
    // The edge is taken away by hand so that a second one, raised by the repeat, would be seen.
    // The repeat finds the key already down and adds neither an edge nor a character.
    g_mac_keysDownEdge[65] = 0;  // the runner read the mailbox
    m_view.keyDown(a);            // auto-repeat
    EXPECT_EQ(Typed(), U"a");
    EXPECT_EQ(g_mac_keysDownEdge[65], 0);
    EXPECT_EQ(g_mac_keysDown[65], 1);
    EXPECT_EQ(g_mac_curkey, 65);
    // The last character keeps the typed case, 97, while the key slots use the runner's code 65.
    EXPECT_EQ(g_mac_lastchar, 'a');

    m_view.keyUp(Key(HostEventKind::kKeyUp, kKeyA, u"a"));
    EXPECT_EQ(g_mac_keysDown[65], 0);
    EXPECT_EQ(g_mac_keysUpEdge[65], 1);
    // A real release resets the current key but keeps the last key. A synthetic release, tested
    // further down, leaves the current key as well.
    EXPECT_EQ(g_mac_curkey, 0);
    EXPECT_EQ(g_mac_lastkey, 65);
}

TEST_F(MailboxTest, AKeyEventWithoutCharactersRegistersNothing)
{
    // The key is not even marked as down, so an event has to carry a character to count. The host
    // tests below show that keys without text are given one of their own.
    m_view.keyDown(Key(HostEventKind::kKeyDown, kKeyA, u""));
    EXPECT_EQ(g_mac_keysDown[65], 0);
    EXPECT_EQ(g_mac_lastkey, 0);
}

TEST_F(MailboxTest, TypedTextErasesOnlyWithDeleteAndBackspace)
{
    struct Case {
        const char* name;
        std::u32string before;
        char32_t typed;
        std::u32string after;
        int lastChar;
    };
    // Both erasing characters shorten a string, but they differ on an empty one: 127 is stored, 8
    // is not. A last character of 0 after "ab" means that the refused or erasing character
    // replaced the 'b' left by the typing before it.
    static const Case kCases[] = {
        {"delete erases the last character", U"ab", 127, U"a", 127},
        {"delete on an empty string is stored", U"", 127, U"\x7f", 127},
        {"backspace erases", U"ab", 8, U"a", 0},
        {"backspace on an empty string does nothing", U"", 8, U"", 0},
        {"an opening parenthesis is typed", U"ab", '(', U"ab(", '('},
        {"a character past Latin-1 is not typed", U"ab", 0x263A, U"ab", 0},
        {"a control character is not typed", U"ab", 13, U"ab", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Clear();
        Type(c.before);
        m_view.appendToIOString(c.typed);
        EXPECT_EQ(Typed(), c.after);
        // The cursor is the count of stored characters, so it has to follow an erase as well as an
        // append.
        EXPECT_EQ(g_IO_String_Curr, int(c.after.size()));
        EXPECT_EQ(g_mac_lastchar, c.lastChar);
    }
}

TEST_F(MailboxTest, AFullStringRestartsWithItsLastCharacter)
{
    for (int i = 0; i < 1022; ++i) m_view.appendToIOString('x');
    m_view.appendToIOString('y');
    // Checked with ASSERT because the next step tests the restart, which needs the string to be
    // full: 1022 x's and one y.
    ASSERT_EQ(g_IO_String_Curr, 1023);
    m_view.appendToIOString('z');
    // The y moves to the front and z follows it. Reading exactly two characters back also shows
    // that a zero ends the string before the old x's.
    EXPECT_EQ(Typed(), U"yz");
    EXPECT_EQ(g_IO_String_Curr, 2);
}

TEST_F(MailboxTest, TheDeleteKeyErasesThroughAKeyPress)
{
    Type(U"ab");
    // One press has two effects: the character 127 erases the b, and position code 51 marks key 8,
    // the runner's code for Backspace.
    m_view.keyDown(Key(HostEventKind::kKeyDown, kKeyDelete, u"\x7f"));
    EXPECT_EQ(Typed(), U"a");
    EXPECT_EQ(g_mac_keysDown[8], 1);
}

TEST_F(MailboxTest, EachShiftKeyIsReleasedByItsOwnRelease)
{
    m_view.flagsChanged(Modifier(kLeftShift, true, HOST_MOD_SHIFT));
    m_view.flagsChanged(Modifier(kRightShift, true, HOST_MOD_SHIFT));
    // 16 is Shift on either side, 160 the left key and 161 the right. The sum of 3 means that all
    // three are down.
    EXPECT_EQ(g_mac_keysDown[16] + g_mac_keysDown[160] + g_mac_keysDown[161], 3);

    // Right Shift goes up while Left Shift is still held: the flag stays set.
    m_view.flagsChanged(Modifier(kRightShift, false, HOST_MOD_SHIFT));
    // The flag cannot tell which Shift went up, so the side key follows the event's own down
    // value. The shared code 16 stays down for as long as the flag is set.
    EXPECT_EQ(g_mac_keysDown[161], 0);
    EXPECT_EQ(g_mac_keysUpEdge[161], 1);
    EXPECT_EQ(g_mac_keysDown[16], 1);
    EXPECT_EQ(g_mac_keysDown[160], 1);

    m_view.flagsChanged(Modifier(kLeftShift, false, 0));
    // With the flag gone, the last release lets go of the shared code together with the left key,
    // and both get an up edge.
    EXPECT_EQ(g_mac_keysDown[16], 0);
    EXPECT_EQ(g_mac_keysDown[160], 0);
    EXPECT_EQ(g_mac_keysUpEdge[16], 1);
    EXPECT_EQ(g_mac_keysUpEdge[160], 1);
}

TEST_F(MailboxTest, CommandKeysHaveSideCodesOnly)
{
    m_view.flagsChanged(Modifier(kLeftCommand, true, HOST_MOD_COMMAND));
    m_view.flagsChanged(Modifier(kRightCommand, true, HOST_MOD_COMMAND));
    // Left Command is 92 and right Command 91. The right one was pressed last, which is why it is
    // the current key below.
    EXPECT_EQ(g_mac_keysDown[92], 1);
    EXPECT_EQ(g_mac_keysDown[91], 1);
    for (int generic : {16, 17, 18}) EXPECT_EQ(g_mac_keysDown[generic], 0);
    EXPECT_EQ(g_mac_curkey, 91);
}

TEST_F(MailboxTest, SyntheticKeysOutsideTheTableAreIgnored)
{
    m_view.fakeKeyDown(70);
    EXPECT_EQ(g_mac_keysDown[70], 1);
    EXPECT_EQ(g_mac_keysDownEdge[70], 1);
    m_view.fakeKeyUp(70);
    EXPECT_EQ(g_mac_keysDown[70], 0);
    EXPECT_EQ(g_mac_keysUpEdge[70], 1);
    EXPECT_EQ(g_mac_curkey, 70) << "a synthetic release leaves the current key";

    // -1 and 256 are the nearest values on either side of the valid 0 to 255. Used as an index
    // they would write outside the key arrays, so the calls must return without storing anything;
    // the last key staying 70 confirms it.
    for (int key : {-1, 256, 100000}) {
        m_view.fakeKeyDown(key);
        m_view.fakeKeyUp(key);
        clearkey(key);
    }
    EXPECT_EQ(g_mac_lastkey, 70);
}

TEST_F(MailboxTest, SyntheticAndTypedKeysGoThroughTheScriptsKeyMap)
{
    // From here on a press of 70 is recorded as 71, and its release has to go through the same map
    // or 71 would stay down.
    IO_Keymap_Set(70, 71);
    m_view.fakeKeyDown(70);
    EXPECT_EQ(g_mac_keysDown[71], 1);
    m_view.fakeKeyUp(70);
    EXPECT_EQ(g_mac_keysUpEdge[71], 1);
    // Position code 3 becomes 70 in the key tables and then 71 in the map. The map changes the key
    // code only: the typed text is still "f".
    m_view.keyDown(Key(HostEventKind::kKeyDown, 3 /* the F key */, u"f"));
    IO_Keymap_Clear();
    EXPECT_EQ(g_mac_keysDown[70], 0);
    EXPECT_EQ(g_mac_keysDown[71], 1);
    EXPECT_EQ(Typed(), U"f");
}

TEST_F(MailboxTest, AControlClickIsTheRightButtonThroughout)
{
    m_view.handleInputEvent(Pointer(HostEventKind::kButtonDown, 0, 10, 10, HOST_MOD_CONTROL));
    EXPECT_EQ(g_DoMouseButton, 2);
    // The held mask names the left button, bit 0, yet the result must stay 2. Were Control ignored
    // during a drag, the button would change from right to left halfway through.
    m_view.handleInputEvent(Pointer(HostEventKind::kPointerMoved, 0, 12, 10, HOST_MOD_CONTROL, 1));
    EXPECT_EQ(g_DoMouseButton, 2);
    m_view.handleInputEvent(Pointer(HostEventKind::kButtonUp, 0, 12, 10, HOST_MOD_CONTROL));
    EXPECT_EQ(g_DoMouseButton, 0);
}

TEST_F(MailboxTest, ButtonsSetTheirBits)
{
    struct Case {
        int button;
        int bit;
    };
    // Button n sets bit n, so button 3 gives 1 << 3 = 8. Button 5 is outside the five known ones
    // and sets nothing.
    for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{2, 4}, Case{3, 8}, Case{4, 16}, Case{5, 0}}) {
        SCOPED_TRACE(c.button);
        m_view.handleInputEvent(Pointer(HostEventKind::kButtonDown, c.button, 1, 1));
        EXPECT_EQ(g_DoMouseButton, c.bit);
        m_view.handleInputEvent(Pointer(HostEventKind::kButtonUp, c.button, 1, 1));
        EXPECT_EQ(g_DoMouseButton, 0);
    }
}

TEST_F(MailboxTest, ThePointerIsInDevicePixelsFromTheTopLeft)
{
    // The view is 100 x 50 points over a drawable of 200 x 100 pixels.
    m_view.updateMousePos(25, 10);
    EXPECT_EQ(g_MouseX, 50);
    EXPECT_EQ(g_MouseY, 20);
    // Outside the view the scale still applies: -5 * 2 = -10 and 60 * 2 = 120, although the
    // drawable is 100 pixels high.
    m_view.updateMousePos(-5, 60);
    EXPECT_EQ(g_MouseX, -10) << "a drag beyond the view is not clamped";
    EXPECT_EQ(g_MouseY, 120);
}

TEST_F(MailboxTest, ThePointerIsPublishedOnceAFrame)
{
    m_view.updateEvents();
    EXPECT_EQ(g_InputEvents[0].m_state, 0);
    m_view.handleInputEvent(Pointer(HostEventKind::kButtonDown, 0, 25, 10));
    m_view.updateEvents();
    // The cast makes the comparison unsigned, as the top bit is set. Publishing uses up the press:
    // the next call, with the button still held, gives the same value without bit 0.
    EXPECT_EQ(uint32_t(g_InputEvents[0].m_state), 0x80000003u) << "a press since the last frame";
    EXPECT_EQ(g_InputEvents[0].m_x, 50);
    EXPECT_EQ(g_InputEvents[0].m_y, 20);
    m_view.updateEvents();
    EXPECT_EQ(uint32_t(g_InputEvents[0].m_state), 0x80000002u) << "held";
}

TEST_F(MailboxTest, TheWheelFlagsItsDirection)
{
    HostEvent wheel;
    wheel.kind = HostEventKind::kWheel;
    wheel.wheelY = 0;
    m_view.handleInputEvent(wheel);
    // A wheel event without vertical movement sets neither direction.
    EXPECT_EQ(g_MouseWheelUp + g_MouseWheelDown, 0);
    wheel.wheelY = 1;
    m_view.handleInputEvent(wheel);
    wheel.wheelY = -2;
    m_view.handleInputEvent(wheel);
    // The flags record that the wheel turned, not how far: -2 still gives 1. One direction does
    // not cancel the other.
    EXPECT_EQ(g_MouseWheelUp, 1);
    EXPECT_EQ(g_MouseWheelDown, 1);
}

TEST_F(MailboxTest, ClearingKeysKeepsTheTypedString)
{
    m_view.keyDown(Key(HostEventKind::kKeyDown, kKeyA, u"a"));
    // Drops held keys and waiting edges, but text already typed and the last key survive.
    m_view.clearKeys();
    EXPECT_EQ(g_mac_keysDown[65] + g_mac_keysDownEdge[65], 0);
    EXPECT_EQ(Typed(), U"a");
    EXPECT_EQ(g_mac_lastkey, 65);
}

}  // namespace

// --- the host's events as the shell reads them

namespace {

// Puts made-up SDL events in SDL's own queue and reads them back through Host_PollEvent, so the
// translation into host events is tested without a real keyboard or mouse.
class HostEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here keeps the test body from running, but GoogleTest still calls TearDown, so
        // Host_Video_Quit also runs after a failed start.
        if (!Host_Video_Init()) GTEST_SKIP() << "no video driver";
        // Starting video can queue events of its own, which would upset the exact counts the tests
        // expect.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override { Host_Video_Quit(); }

    static void PushKey(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = 0)
    {
        SDL_Event e{};
        e.type = type;
        e.key.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        // SDL copies the event into its queue, so a local variable is enough.
        SDL_PushEvent(&e);
    }
    static void PushText(const char* text)
    {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // Copying one byte less than the array holds leaves the final zero of the cleared event in
        // place; longer text is cut.
        std::strncpy(e.text.text, text, sizeof e.text.text - 1);
        SDL_PushEvent(&e);
    }
    // Reads until the queue gives nothing more. The result can be shorter than the number of
    // events pushed, since some are merged and others dropped.
    static std::vector<HostEvent> Drain()
    {
        std::vector<HostEvent> events;
        for (HostEvent e; Host_PollEvent(&e);) events.push_back(e);
        return events;
    }
    static std::u16string Characters(const HostEvent& e) { return std::u16string(e.characters, e.characters + e.characterCount); }
};

TEST_F(HostEventsTest, AKeyPressCarriesTheTextItTyped)
{
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a);
    PushText("a");
    PushKey(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a);
    const std::vector<HostEvent> events = Drain();
    // Three SDL events become two: the text is folded into the press before it. The release
    // carries a character too, although no text was pushed for it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, HostEventKind::kKeyDown);
    EXPECT_EQ(events[0].keyCode, 0);
    EXPECT_EQ(Characters(events[0]), u"a");
    EXPECT_EQ(events[1].kind, HostEventKind::kKeyUp);
    EXPECT_EQ(events[1].characterCount, 1);
}

TEST_F(HostEventsTest, KeysWithoutTextTypeTheirOwnCharacter)
{
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode sym;
        Uint16 mod;
        char16_t character;
    };
    // Backspace gives 127, the character that erases in the typed string. The arrow and function
    // keys use the private codes that macOS gives them, which are past Latin-1 and so are never
    // typed. Control with A gives 1, the letter's place in the alphabet.
    static const Case kCases[] = {
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 127}, {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 13},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, 0, 0xF702},        {SDL_SCANCODE_F1, SDLK_F1, 0, 0xF704},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, 0, 0xF728},    {SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
        PushKey(SDL_KEYDOWN, c.scancode, c.sym, c.mod);
        const std::vector<HostEvent> events = Drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, HostEventKind::kKeyDown);
        EXPECT_EQ(Characters(events[0]), std::u16string(1, c.character));
    }
}

// Caps Lock's position code is the one the runner's key table reads as the 9
// key: it raises no key event and leaves the typed text alone.
TEST_F(HostEventsTest, CapsLockRaisesNoKeyEvent)
{
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_CAPS);
    PushKey(SDL_KEYUP, SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_CAPS);
    const std::vector<HostEvent> events = Drain();
    // The message is evaluated only when the check fails, and then the list has a first element,
    // so front() is not called on an empty one.
    EXPECT_TRUE(events.empty()) << "key " << events.front().keyCode;
}

TEST_F(HostEventsTest, ModifierKeysAndTextOfTheirOwnAreReportedApart)
{
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT);
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN);
    // The text comes right after a dropped key, so there is no press to attach it to and it
    // becomes an event of its own. Its six bytes are two characters but three UTF-16 units, as the
    // second needs a surrogate pair.
    PushText("\xC3\xA9\xF0\x9F\x98\x80");
    const std::vector<HostEvent> events = Drain();
    ASSERT_EQ(events.size(), 2u) << "a key without a position code is dropped";
    EXPECT_EQ(events[0].kind, HostEventKind::kModifierChanged);
    EXPECT_EQ(events[0].keyCode, 60);
    EXPECT_TRUE(events[0].keyWentDown);
    EXPECT_EQ(events[0].modifiers, HOST_MOD_SHIFT);
    EXPECT_EQ(events[1].kind, HostEventKind::kText);
    EXPECT_EQ(Characters(events[1]), u"\u00E9\U0001F600");
}

TEST_F(HostEventsTest, AClickWithinOneStepIsPressedAndReleasedInTheNextStep)
{
    // Follows a click the whole way: SDL queue, host event, view, mailbox, and then the step that
    // turns the mailbox into what scripts ask for.
    IO_Init();
    g_DoMouseButton = g_DoMouseButton_Last = 0;
    g_DoMouseButtonDownEdge = g_DoMouseButtonUpEdge = 0;
    ZTGLView view;
    view.setFrame(ZTRect{0, 0, 100, 50});
    // The drawable has the same size as the frame here, so the position 30, 20 arrives unscaled.
    g_DeviceWidth = 100;
    g_DeviceHeight = 50;
    struct Case {
        Uint8 sdlButton;
        int button;  // as scripts number it
    };
    // SDL counts the middle button as 2 and the right one as 3; scripts number them the other way
    // round.
    for (const Case& c : {Case{SDL_BUTTON_LEFT, 1}, Case{SDL_BUTTON_RIGHT, 2}, Case{SDL_BUTTON_MIDDLE, 3}}) {
        SCOPED_TRACE(c.button);
        // A tap: press and release reach the queue before the next step.
        for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
            SDL_Event e{};
            e.type = type;
            e.button.button = c.sdlButton;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.x = 30;
            e.button.y = 20;
            SDL_PushEvent(&e);
        }
        for (const HostEvent& e : Drain()) view.handleInputEvent(e);
        // By now the release has been handled and the button is up again. The step must therefore
        // work from the recorded edges, since the current state alone would lose the tap.
        IO_Start_Step();
        EXPECT_TRUE(IO_Button_Pressed(c.button, 0));
        EXPECT_TRUE(IO_Button_Released(c.button, 0));
        EXPECT_FALSE(IO_Button_Down(c.button, 0));
        EXPECT_EQ(g_MousePosX[0], 30);
        EXPECT_EQ(g_MousePosY[0], 20);
        // Pressed and released last for one step, so a second step without new events has to clear
        // both.
        IO_Start_Step();
        EXPECT_FALSE(IO_Button_Pressed(c.button, 0));
        EXPECT_FALSE(IO_Button_Released(c.button, 0));
        EXPECT_FALSE(IO_Button_Down(c.button, 0));
    }
    IO_Quit();
}

TEST_F(HostEventsTest, PointerEventsNameTheirButtons)
{
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_MIDDLE;
    e.button.x = 5;
    e.button.y = 6;
    SDL_PushEvent(&e);
    // The members of an SDL event share storage, so it is cleared to keep the button's values from
    // being read as motion fields.
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_X2MASK;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseY = 1.0f;
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    SDL_PushEvent(&e);
    const std::vector<HostEvent> events = Drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].button, 2);
    EXPECT_EQ(events[0].x, 5.0);
    // SDL's mask for the left and the second extra button becomes bits 0 and 4, the same numbering
    // the view uses for its buttons.
    EXPECT_EQ(events[1].buttonsHeld, (1u << 0) | (1u << 4));
    EXPECT_LT(events[2].wheelY, 0.0) << "a flipped wheel turns the other way";
}

}  // namespace

namespace {

// The finger number ties a finger's events together. It is not the device number: the view picks a
// free slot when the finger goes down.
HostEvent FingerEvent(HostEventKind kind, int64_t finger, double x, double y)
{
    HostEvent e;
    e.kind = kind;
    e.finger = finger;
    e.x = x;
    e.y = y;
    return e;
}

// Fingers fill the pointer devices: the first is device 0's left button,
// the next ones button 1 of devices 1, 2, ... in the lowest free slot.
TEST_F(MailboxTest, FingersFillThePointerDevices)
{
    // The fixture's Clear does not cover the touch bits, so the test resets them here and again at
    // its end.
    g_TouchDown = g_TouchDownEdge = g_TouchUpEdge = 0;
    m_view.handleInputEvent(FingerEvent(HostEventKind::kFingerDown, 7, 10, 10));
    m_view.handleInputEvent(FingerEvent(HostEventKind::kFingerDown, 8, 20, 5));
    m_view.handleInputEvent(FingerEvent(HostEventKind::kFingerDown, 9, 30, 5));
    EXPECT_EQ(g_DoMouseButton, 1);
    // Bits 1 and 2 stand for fingers 8 and 9. Finger 7 is absent because it acts as the left mouse
    // button.
    EXPECT_EQ(g_TouchDown, 0b110);
    EXPECT_EQ(g_TouchDownEdge, 0b110);
    // Positions and button answers can be checked only after this call has taken them over from
    // the mailbox.
    IO_UpdateM();
    // The view is half the device's size.
    EXPECT_EQ(g_MousePosX[0], 20);
    EXPECT_EQ(g_MousePosX[1], 40);
    EXPECT_EQ(g_MousePosY[2], 10);
    EXPECT_TRUE(IO_Button_Down(1, 1));
    EXPECT_TRUE(IO_Button_Pressed(1, 2));
    m_view.handleInputEvent(FingerEvent(HostEventKind::kFingerMoved, 8, 25, 6));
    m_view.handleInputEvent(FingerEvent(HostEventKind::kFingerUp, 8, 26, 6));
    // Slot 1 is free again: a new finger takes it.
    m_view.handleInputEvent(FingerEvent(HostEventKind::kFingerDown, 11, 1, 1));
    // The mask looks unchanged because finger 11 took the bit that finger 8 gave up; the up edge
    // is what still records the release.
    EXPECT_EQ(g_TouchDown, 0b110);
    EXPECT_EQ(g_TouchUpEdge, 0b10);
    m_view.handleInputEvent(FingerEvent(HostEventKind::kFingerUp, 7, 10, 10));
    EXPECT_EQ(g_DoMouseButton, 0);
    IO_UpdateM();
    // The position is the new finger's, 1 * 2 = 2, not the 52 where finger 8 was lifted. The
    // release is still reported although the slot is in use again.
    EXPECT_EQ(g_MousePosX[1], 2);
    EXPECT_TRUE(IO_Button_Released(1, 1));
    g_TouchDown = g_TouchDownEdge = g_TouchUpEdge = 0;
}

}  // namespace
