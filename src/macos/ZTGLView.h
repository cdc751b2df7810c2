// The main window's OpenGL view: it owns the context, keeps the drawable's
// size in the runner's size globals, brackets every frame, and records the
// keyboard, typed text, pointer, buttons and wheel into the input mailbox that
// the runner's input update copies once a frame.
#pragma once

#include <cstdint>
#include <mutex>

#include "Files/IO/IO_Main.h"
#include "macos/ZTOpenGLUtility.h"

struct HostEvent;
struct HostWindow;

// The input mailbox: the g_mac_ part is the view's own (defined with its
// input half), the rest the runner's input layer's.
constexpr int MAC_KEY_COUNT = IO_KEY_COUNT;
constexpr int MAC_IO_STRING_LENGTH = IO_STRING_MAX + 1;

class ZTGLView {
public:
    // A view with no context; initWithFrame makes one.
    ZTGLView() = default;
    ~ZTGLView();
    ZTGLView(const ZTGLView&) = delete;
    ZTGLView& operator=(const ZTGLView&) = delete;

    // --- rendering
    bool initWithFrame(const ZTRect& frame);
    void initOpenGL();
    void prepareGL(const ZTRect& frame);
    void setRenderSize(const ZTSize& size);
    void beginRender(bool drawSplash);
    // Finishes the frame and presents it, after the vertical-sync wait unless
    // waitForVBlank is false (a frame that shows nothing new need not wait):
    // then neither our wait nor the swap interval's holds the present.
    void endRender(const ZTSize& size, bool flip, bool waitForVBlank = true);
    // A splash image was handed over and can be drawn: a file or data nothing
    // could be read from leaves a texture without pixels.
    bool hasSplash() const { return splash.tid != 0 && splash.width > 0 && splash.height > 0; }
    void setSplashData(const uint8_t* data, size_t length);
    void setSplashFile(const char* path);
    void setWaitForVBlank(int interval);
    HostWindow* getContext() const { return oglContext; }
    void lockFocus();
    void drawRect(const ZTRect& rect);
    void reshape() { bRequiresClear = true; }
    void updateTrackingAreas();
    void mouseEntered(const HostEvent& event);
    void mouseExited(const HostEvent& event);
    ZTRect getTrackingFillRect() const;
    void setHidden(bool hidden);

    // The view's frame in the window (points); it fills the window's content.
    void setFrame(const ZTRect& frame) { m_frame = frame; }
    ZTRect frame() const;
    ZTRect bounds() const
    {
        const ZTRect f = frame();
        return ZTRect{0, 0, f.width, f.height};
    }
    // The bounds in pixels of the drawable.
    ZTRect convertRectToBacking(const ZTRect& rect) const;

    // --- input
    void updateMousePos(double x, double y);
    void setMousePos(const HostEvent& event);
    void mouseMoved(const HostEvent& event) { setMousePos(event); }
    void mouseDown(const HostEvent& event);
    void mouseDragged(const HostEvent& event);
    void mouseUp(const HostEvent& event);
    void rightMouseDown(const HostEvent& event);
    void rightMouseDragged(const HostEvent& event);
    void rightMouseUp(const HostEvent& event);
    void otherMouseDown(const HostEvent& event);
    void otherMouseDragged(const HostEvent& event);
    void otherMouseUp(const HostEvent& event);
    void scrollWheel(const HostEvent& event);
    void keyDown(const HostEvent& event);
    void keyUp(const HostEvent& event);
    void flagsChanged(const HostEvent& event);
    // Fingers take the lowest free slot: the first is the left button of
    // device 0, slot n holds button 1 of device n; fingers beyond ten are ignored.
    void touchDown(const HostEvent& event);
    void touchMoved(const HostEvent& event);
    void touchUp(const HostEvent& event);
    // Routes one input event to the method of its kind.
    void handleInputEvent(const HostEvent& event);

    static void createSimpleKeyLookUps(int32_t* table);
    static void createVKeyLookUps(int32_t* table);
    static int32_t getVirtualKeyEquivalent(int keyCode);
    void appendToIOString(uint32_t character);
    void updateMouseEvents();
    void updateKeyEvents() {}
    void updateEvents();
    void clearKeys();
    // Synthetic keys touch only the mailbox, so they work without a window too.
    static void fakeKeyDown(int key);
    static void fakeKeyUp(int key);

    // --- state
    HostWindow* oglContext = nullptr;
    bool bNewMouseDown = false;
    // A button went down since the pointer was last published, even if it
    // went up again: a click between two frames still touches what it hit.
    bool m_pressedSincePublished = false;
    int64_t m_fingers[10] = {};
    bool m_fingerDown[10] = {};
    bool bTrackWindowSize = false;
    bool bRequiresClear = false;
    bool bSupportRetina = false;
    bool bContextCreated = false;
    ZTRect renderArea;
    ZTSize renderSize;
    GLRenderTarget* primaryRenderTarget = nullptr;
    _tTexture splash;
    std::recursive_mutex lock;

private:
    // Presents with the context's swap interval off when the frame need not
    // wait; the next frame that waits puts the interval back.
    void present(bool waitForVBlank);

    ZTRect m_frame;
    // Set while a frame that did not wait left the context's swap interval at
    // 0: the interval a frame that waits presents with.
    bool m_swapIntervalHeld = false;
    int m_heldSwapInterval = 0;
};

void setWaitForVBlank(int interval);
HostWindow* GetWindow();
HostWindow* GetOglContext();
void FakeKeyDown(int key);
void FakeKeyUp(int key);
// Releases one key in the mailbox.
void clearkey(int key);
