// The in-window message and get-string windows, drawn by the runner over the
// game view while the game is paused, and the high-score name typing.
#include <chrono>
#include <cstring>
#include <thread>

#include "Files/Background/Background_Class.h"
#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Class.h"
#include "host/host_events.h"
#include "macos/Mac_Runner.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"

namespace {

// Longest texts drawn, terminator included.
constexpr size_t kMessageBytes = 250;
// Counts the terminator as well, so a button label shows at most 99 bytes of its text.
constexpr size_t kLabelBytes = 100;
constexpr int kMessageSeparation = 20;
constexpr int kLabelSeparation = 10;
constexpr uint32_t kMessageWhite = 0xFFFFFFFFu;
constexpr int kKeyReturn = 13;
constexpr int kKeySpace = 32;
constexpr int kKeyDelete = 46;
// Upper bound on one wait, not a fixed period: an event ends the wait early, so steps come faster
// while the user is active.
constexpr int kWindowStepMs = 50;

// The limit includes a terminator, so utf8_cut_length is given one byte less: with 250, at most
// 249 bytes are kept. The caller's string is left whole.
std::string Cut(const std::string& text, size_t bytes) { return text.substr(0, utf8_cut_length(text.c_str(), bytes - 1)); }

// Works on UTF-8, where a character can take several bytes and removing only the last byte would
// leave a broken sequence.
void RemoveLastCharacter(std::string& text)
{
    if (text.empty()) return;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "aé", bytes 61 C3 A9, it
    // starts at A9, stops at C3 and the erase leaves "a". The end > 0 test keeps the index from
    // wrapping below zero.
    size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.erase(end);
}

// Reads and consumes a key's press, so that one press types one character.
bool TakeKeyEdge(int key) { return IO_Mailbox_TakeKeyPress(key); }

// The texture page entry wins over the plain texture handle. With no entry and a negative handle
// nothing is drawn.
void DrawStretched(ZTTPageEntry* entry, int64_t handle, const SMessageRect& r)
{
    // The corners go round the rectangle in order: top left, top right, bottom right, bottom left.
    // Another order would twist the picture.
    if (entry != nullptr)
        GR_Texture_Draw_Pos(entry, r.x, r.y, r.x + r.w, r.y, r.x + r.w, r.y + r.h, r.x, r.y + r.h, kMessageWhite, 1.0f);
    else if (handle >= 0)
        GR_Texture_Draw_Stretched(int(handle), r.x, r.y, r.w, r.h, kMessageWhite, 1.0f);
}

void DrawBackground(CBackground* background, const SMessageRect& r)
{
    DrawStretched(background->GetPageEntry(), background->GetTexture(), r);
}

void DrawSpriteFrame(CSprite* sprite, int frame, const SMessageRect& r)
{
    DrawStretched(sprite->GetPageEntry(frame), sprite->GetTexture(frame), r);
}

// The pointer in render-size units (the pointer globals are device pixels).
void PointerPosition(float& x, float& y)
{
    // A scale of zero or below counts as 1, which avoids a division by zero. At a scale of 2,
    // device pixel 300 becomes 150.
    const double scale = g_backingScaleFactor > 0 ? g_backingScaleFactor : 1.0;
    x = float(g_MouseX / scale);
    y = float(g_MouseY / scale);
}

// Each of the three signs is enough on its own. runWindowLoop asks on every pass, so that an open
// window cannot hold up the end of the program.
bool Quitting(const Mac_RunnerAppDelegate& delegate)
{
    return !Run_Running || delegate.engineState >= kStateEnding || Mac_QuitRequested();
}

// Waits for the next window step while the host's events reach the view.
void ServeEventsBetweenSteps()
{
    ZTApplication* app = ZTApplication::sharedApplication();
    // Without an application there is nobody to give events to, but the wait must remain or the
    // window loop would spin at full speed.
    if (app == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowStepMs));
        return;
    }
    HostEvent event;
    // A timeout is not an error: the caller still does its step, which keeps the caret blinking
    // and the buttons drawn.
    if (!Host_WaitEvent(&event, kWindowStepMs)) return;
    // The event that ended the wait is delivered first, then all that are queued behind it, so a
    // burst of input costs one step and not one step per event.
    app->sendEvent(event);
    while (Host_PollEvent(&event)) app->sendEvent(event);
}

}  // namespace

// The window code below draws through this table and not by direct calls, so replacing an entry
// changes how every window is drawn. The initialiser is positional: the functions must stay in the
// order of SMessageDraw's fields.
SMessageDraw g_MessageDraw = {GR_Draw_Set_Color4, ZTHVL_draw_rectangle, GR_Text_Width, GR_Text_Draw, DrawBackground,
                              DrawSpriteFrame};

// ---------------------------------------------------------------------------
// Showing

int Mac_RunnerAppDelegate::Message_ShowMessage(const std::string& message, const std::string& but1,
                                               const std::string& but2, const std::string& but3)
{
    releaseOldMessageData();
    windowMessage.message = message;
    windowMessage.button[0].text = but1;
    windowMessage.button[1].text = but2;
    windowMessage.button[2].text = but3;
    // A window without buttons could never close.
    if (but1.empty() && but2.empty() && but3.empty()) windowMessage.button[0].text = "OK";
    // Blocks until the window is closed. The result is the index of the button pressed, 0 to 2,
    // counted by argument position even when an earlier text was empty.
    return showMessageWindow();
}

std::string Mac_RunnerAppDelegate::Message_GetString(const std::string& message, const std::string& def)
{
    // Needed here because only the first button is set below: texts left in the other two by an
    // earlier message would show up as extra buttons.
    releaseOldMessageData();
    windowMessage.message = message;
    windowMessage.button[0].text = "Ok";
    windowMessage.getStringText = def;
    showGetStringWindow();
    // There is no cancel: Return, the button and a quitting program all end here, and the text is
    // handed back as it stands at that moment.
    return windowMessage.getStringText;
}

// Clears texts only. Background, button sprite, position and size stay, so they carry over to the
// next window.
void Mac_RunnerAppDelegate::releaseOldMessageData()
{
    windowMessage.message.clear();
    windowMessage.getStringText.clear();
    for (_button& b : windowMessage.button) b.text.clear();
}

// Mode 0 is a plain message, mode 1 adds the text field and key handling.
void Mac_RunnerAppDelegate::enterMessageWindowMode(int32_t mode)
{
    windowMessage.messageMode = mode;
    windowMessage.bIsInMessageMode = true;
    // -1 stands for no button yet; without the reset, the last window's answer could be returned
    // for this one.
    windowMessage.nButtonHit = -1;
    Run_Paused = true;
}

// Leaves nButtonHit and the typed text alone, because the callers read them after the loop has
// ended.
void Mac_RunnerAppDelegate::exitMessageWindowMode()
{
    windowMessage.bIsInMessageMode = false;
    Run_Paused = false;
}

// A nested loop that runs until bIsInMessageMode is cleared, either here on quitting or by
// updateRenderMessageWindow on a button or Return. Quitting is tested before the wait, so no
// further step is drawn once the program is ending.
void Mac_RunnerAppDelegate::runWindowLoop()
{
    while (windowMessage.bIsInMessageMode) {
        if (Quitting(*this)) {
            exitMessageWindowMode();
            break;
        }
        ServeEventsBetweenSteps();
        performMessageStep();
    }
}

int Mac_RunnerAppDelegate::showMessageWindow()
{
    enterMessageWindowMode(0);
    runWindowLoop();
    // When the program quits with the window open no button was hit, and the -1 is turned into 0,
    // the same answer as the first button.
    return windowMessage.nButtonHit >= 0 ? windowMessage.nButtonHit : 0;
}

void Mac_RunnerAppDelegate::showGetStringWindow()
{
    enterMessageWindowMode(1);
    runWindowLoop();
    dbg_csol->Output("Exiting message loop\n");
}

// ---------------------------------------------------------------------------
// One step

void Mac_RunnerAppDelegate::updateRenderMessageWindow()
{
    // Keeps the drawing and, above all, the key reading below out of normal play, where it would
    // swallow the game's key presses.
    if (!windowMessage.bIsInMessageMode) return;
    const SMessageRect r = getMesageWindowRect();
    messageRenderBackground(r);
    // The text area is inset by 30 at the sides and 50 at top and bottom: a window of 512 by 384
    // leaves 452 by 284.
    messageRenderMessage(SMessageRect{r.x + 30, r.y + 50, r.w - 60, r.h - 100});
    bool done = false;
    if (windowMessage.messageMode == 1) {
        // The field is drawn before the keys are read, so a character typed now appears at the
        // next step.
        messageRenderGetString(r);
        done = messageUpdateGetStringChars();
    }
    // Kept in its own statement: inside the condition below, a Return press would short-circuit it
    // and the buttons would not be drawn in that step.
    const bool hit = messageRenderButtons(r);
    if (done || hit) {
        exitMessageWindowMode();
        // Drops the key state left from the window, so that the Return that closed it does not act
        // in the game as well.
        if (glView != nullptr) glView->clearKeys();
    }
}

// Each value that is 0 falls back on its own to a default, which together give half the view,
// centred. For a view of 1024 by 768 that is x 256, y 192, width 512, height 384. As 0 means
// unset, a window cannot be placed at exactly 0.
SMessageRect Mac_RunnerAppDelegate::getMesageWindowRect() const
{
    const float w = glView != nullptr ? glView->renderSize.width : 0.0f;
    const float h = glView != nullptr ? glView->renderSize.height : 0.0f;
    const _windowMessage& m = windowMessage;
    SMessageRect r;
    r.x = m.positionX != 0 ? float(m.positionX) : w * 0.5f - w * 0.5f * 0.5f;
    r.y = m.positionY != 0 ? float(m.positionY) : h * 0.5f - h * 0.5f * 0.5f;
    r.w = m.width != 0 ? float(m.width) : w * 0.5f;
    r.h = m.height != 0 ? float(m.height) : h * 0.5f;
    return r;
}

void Mac_RunnerAppDelegate::messageRenderBackground(const SMessageRect& r)
{
    if (windowMessage.backgroundTexture != nullptr) {
        g_MessageDraw.background(windowMessage.backgroundTexture, r);
        return;
    }
    // Without a background sprite or texture a filled grey plate is drawn. The rectangle call
    // takes two corners, not a corner and a size.
    g_MessageDraw.setColor(128, 128, 128, 1.0f);
    g_MessageDraw.rectangle(r.x, r.y, r.x + r.w, r.y + r.h, false);
}

void Mac_RunnerAppDelegate::messageRenderMessage(const SMessageRect& r)
{
    const std::string text = Cut(windowMessage.message, kMessageBytes);
    g_MessageDraw.setColor(0, 0, 0, 1.0f);
    const int width = int(r.w);
    // Measured with the same separation and width as the drawing call, so that the result belongs
    // to the text as laid out. Half of it is taken off the middle: in an area 452 wide, a text 100
    // wide starts 176 from the left.
    const int tw = g_MessageDraw.textWidth(text.c_str(), kMessageSeparation, width);
    g_MessageDraw.text(r.x + r.w * 0.5f - float(tw / 2), r.y, text.c_str(), kMessageSeparation, width);
}

// The field is 20 high around the window's middle and keeps 40 free on either side. In a window
// 512 wide it is 432 wide, with 412 left for the text.
void Mac_RunnerAppDelegate::messageRenderGetString(const SMessageRect& r)
{
    const float fy = r.y + r.h * 0.5f - 10;
    const float fx = r.x + 40;
    const float fw = r.w - 80;
    g_MessageDraw.setColor(192, 192, 192, 1.0f);
    g_MessageDraw.rectangle(fx, fy, fx + fw, fy + 20, false);
    // Only the drawn copy is cut; getStringText itself keeps everything typed.
    const std::string text = Cut(windowMessage.getStringText, kMessageBytes);
    const int lw = int(fw - 20);
    const int tw = g_MessageDraw.textWidth(text.c_str(), kMessageSeparation, lw);
    g_MessageDraw.setColor(0, 0, 0, 1.0f);
    g_MessageDraw.text(fx + 10, fy, text.c_str(), kMessageSeparation, lw);
    // The caret shows on one step in three, which makes it blink. It is drawn in the black set for
    // the text, directly after the text's measured width.
    if (++m_caretCounter % 3 == 0) {
        const float cx = fx + 10 + float(tw);
        g_MessageDraw.rectangle(cx, fy + 2, cx + 2, fy + 18, false);
    }
}

// Returns true when Return was pressed, which closes the window. Only capital letters, digits and
// spaces can be added. Presses that fall in one step are appended in the order of the checks, not
// in the order of typing.
bool Mac_RunnerAppDelegate::messageUpdateGetStringChars()
{
    if (windowMessage.messageMode != 1) return false;
    std::string& text = windowMessage.getStringText;
    if (TakeKeyEdge(kKeyDelete)) RemoveLastCharacter(text);
    for (int key = 'A'; key <= 'Z'; ++key)
        if (TakeKeyEdge(key)) text += char(key);
    for (int key = '0'; key <= '9'; ++key)
        if (TakeKeyEdge(key)) text += char(key);
    if (TakeKeyEdge(kKeySpace)) text += ' ';
    // Return is read last, so characters pressed in the same step still get into the result.
    return TakeKeyEdge(kKeyReturn);
}

// ---------------------------------------------------------------------------
// Buttons

int Mac_RunnerAppDelegate::messageGetInterButtonDist(int count, int width) const
{
    // For a width of 600 this gives 150 for one button, 200 for two and 150 for three. With two or
    // three it equals the distance between centres used in messageGetButtonCentreX; the two must
    // change together.
    return count == 1 ? width / 4 : width / (count + 1);
}

int Mac_RunnerAppDelegate::messageGetButtonWidth(int count, int width, int spacing) const
{
    // A sprite is drawn at its own width, whatever the number of buttons or the room in the
    // window.
    if (windowMessage.buttonSprite != nullptr) return windowMessage.buttonSprite->GetWidth();
    // With a spacing of a quarter of the width, a single button takes the middle half: 512 gives
    // 512 - 2 * 128 = 256.
    if (count <= 1) return width - 2 * spacing;
    // Side by side the buttons' centres are one spacing apart: each takes
    // three quarters of it, leaving a gap between neighbours.
    return spacing * 3 / 4;
}

// The result is relative to the window's left edge. The slot counts visible buttons from the left
// and is not the button's index.
int Mac_RunnerAppDelegate::messageGetButtonCentreX(int slot, int count, int width) const
{
    // The get-string window has its one button at three quarters of the width. At 512 the centre
    // is 384, and the 256 wide button reaches from 256 to 512.
    if (windowMessage.messageMode == 1) return (3 * width) / 4;
    switch (count) {
    case 2: return (width / 3) * (slot + 1);
    // At a width of 600 the centres are 150, 300 and 450; each button is 112 wide, which leaves 38
    // between neighbours. Dividing first keeps the distances equal when the width does not divide
    // evenly.
    case 3: return (width / 4) * (slot + 1);
    default: return width / 2;
    }
}

int Mac_RunnerAppDelegate::messageGetButtonHeight() const
{
    return windowMessage.buttonSprite != nullptr ? windowMessage.buttonSprite->GetHeight() : 20;
}

bool Mac_RunnerAppDelegate::messageRenderButtons(const SMessageRect& r)
{
    // Maps a visible slot to its button index, so empty buttons leave no hole. With texts "Yes",
    // "" and "No" it holds 0 and 2, and a click on the right-hand button reports 2.
    int slots[3];
    int n = 0;
    for (int k = 0; k < 3; ++k)
        if (!windowMessage.button[k].text.empty()) slots[n++] = k;
    if (n == 0) return false;
    const int wd = int(r.w);
    const int gap = messageGetInterButtonDist(n, wd);
    const int bw = messageGetButtonWidth(n, wd, gap);
    const int bh = messageGetButtonHeight();
    bool any = false;
    for (int i = 0; i < n; ++i) {
        const SMessageRect b{r.x + float(messageGetButtonCentreX(i, n, wd) - bw / 2), r.y + r.h - 20 - float(bh),
                             float(bw), float(bh)};
        // The call must stay left of the && so that each button is drawn and its mouse state
        // updated even after a hit. The first hit wins.
        if (messageRenderButton(slots[i], b) && !any) {
            any = true;
            windowMessage.nButtonHit = slots[i];
        }
    }
    return any;
}

bool Mac_RunnerAppDelegate::messageRenderButton(int k, const SMessageRect& b)
{
    _button& button = windowMessage.button[k];
    float px = 0, py = 0;
    PointerPosition(px, py);
    // Left and top edges belong to the button, right and bottom do not, so a point on a shared
    // edge is never inside two buttons.
    const bool inside = px >= b.x && px < b.x + b.w && py >= b.y && py < b.y + b.h;
    const bool down = g_DoMouseButton != 0;
    // bMouseWasDownOver holds the mouse button's state at the previous step. A click is therefore
    // the one step in which the mouse goes up with the pointer inside.
    const bool clicked = !down && button.bMouseWasDownOver && inside;
    if (CSprite* sprite = windowMessage.buttonSprite) {
        // Frame 0 is for the pointer elsewhere, 1 for hovering and 2 for pressed. A sprite with
        // too few frames falls back to frame 0.
        int frame = !inside ? 0 : down ? 2 : 1;
        if (frame >= sprite->GetCount()) frame = 0;
        g_MessageDraw.spriteFrame(sprite, frame, b);
    } else {
        if (!inside) g_MessageDraw.setColor(64, 64, 64, 1.0f);
        else if (!down) g_MessageDraw.setColor(192, 192, 255, 1.0f);
        else g_MessageDraw.setColor(192, 192, 192, 1.0f);
        g_MessageDraw.rectangle(b.x, b.y, b.x + b.w, b.y + b.h, false);
        // Black serves the outline and also the label drawn after it.
        g_MessageDraw.setColor(0, 0, 0, 1.0f);
        g_MessageDraw.rectangle(b.x, b.y, b.x + b.w, b.y + b.h, true);
    }
    const std::string label = Cut(button.text, kLabelBytes);
    const int width = int(b.w);
    const int tw = g_MessageDraw.textWidth(label.c_str(), kLabelSeparation, width);
    g_MessageDraw.text(b.x + b.w * 0.5f - float(tw / 2), b.y, label.c_str(), kLabelSeparation, width);
    // Must come after clicked is worked out, since that needs the state from the previous step.
    button.bMouseWasDownOver = down;
    return clicked;
}

// ---------------------------------------------------------------------------
// High-score name typing

void Mac_RunnerAppDelegate::processHighScoreChars()
{
    // _IO_InputString holds one 32-bit code per character and ends with 0. The scan stops at
    // IO_STRING_MAX even if no 0 is found.
    size_t length = 0;
    while (length < size_t(IO_STRING_MAX) && _IO_InputString[length] != 0) ++length;
    for (int key = 28; key <= 127; ++key) {
        // The press is consumed before the length is looked at, so keys pressed while the string
        // is full are lost and do not appear later.
        if (!TakeKeyEdge(key)) continue;
        if (key == kKeyDelete) {
            if (length > 0) _IO_InputString[--length] = 0;
        } else if (length < size_t(IO_STRING_MAX)) {
            _IO_InputString[length++] = uint32_t(key);
            // At full length the terminator lands at index IO_STRING_MAX, so the buffer needs one
            // element more than that.
            _IO_InputString[length] = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Entry points

int Message_ShowMessage(const char* message, const char* but1, const char* but2, const char* but3)
{
    // While quitting no window is opened: the text goes to the console and the caller gets 0, as
    // if the first button had been chosen.
    if (!Run_Running) {
        dbg_csol->Output("Messages are disabled whilst game is quitting on Mac (%s)\n", message != nullptr ? message : "");
        return 0;
    }
    if (macRunnerDelegate == nullptr) return 0;
    // A null text becomes an empty one, and an empty button text means that the button is not
    // shown.
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    return macRunnerDelegate->Message_ShowMessage(text(message), text(but1), text(but2), text(but3));
}

void Message_GetString(const char* message, const char* def, char* dest, int capacity)
{
    if (dest == nullptr || capacity <= 0) return;
    // Written before anything can fail, so the caller has a valid empty string even without a
    // delegate.
    dest[0] = '\0';
    if (macRunnerDelegate == nullptr) return;
    const std::string result =
        macRunnerDelegate->Message_GetString(message != nullptr ? message : "", def != nullptr ? def : "");
    // One byte of the capacity is kept for the terminator; a capacity of 1 gives an empty string.
    const size_t length = utf8_cut_length(result.c_str(), size_t(capacity) - 1);
    std::memcpy(dest, result.data(), length);
    dest[length] = '\0';
}

// From here on the free functions only pass the call to the delegate and do nothing while there is
// none.
void Message_SetBackground(CBackground* background)
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->Message_SetBackground(background);
}

void Message_SetButtonSprite(CSprite* sprite)
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->Message_SetButtonSprite(sprite);
}

void beginFrameHighScore()
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->beginFrameHighScore();
}

void endFrameHighScore()
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->endFrameHighScore();
}

void processHighScoreChars()
{
    if (macRunnerDelegate != nullptr) macRunnerDelegate->processHighScoreChars();
}
