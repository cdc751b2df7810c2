/*
 * Delays full clears of depth and stencil until something may read or change those buffers, so
 * that repeated clears of one framebuffer reach the driver as one. Install copies the gl table
 * into s_driver and puts wrappers in its place; they forward to the driver and mirror the relevant
 * state in s_state. WClear uses that record to decide whether a clear can wait in s_held, and
 * SendHeld issues the waiting ones before a draw that tests, a depth or stencil read, or an
 * attachment change. Install needs a current context, and tracked state must be changed through
 * gl, or the record goes stale.
 */
#include "Files/Graphics_API/CommonOpenGL/HeldClearsM.h"

#include <algorithm>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"

namespace HeldClears {

// Turning this off only stops new clears from being held. Those already waiting still go out at
// the next event that sends them.
bool g_Enabled = true;

namespace {

constexpr uint32_t kDepthStencil = zgl::DEPTH_BUFFER_BIT | zgl::STENCIL_BUFFER_BIT;
constexpr uint32_t kClearBits = zgl::COLOR_BUFFER_BIT | kDepthStencil;
// Every stencil buffer the renderer or the window has holds 8 bits; a write
// mask is read back clamped to the int range.
constexpr uint32_t kStencilBits = 0xFF;

// The driver's own entry points, which every wrapper and every held clear
// sends through.
OpenGLInterface s_driver;
// Stays false when a required entry point is null; the gl table is then left as it was.
bool s_installed = false;

// The context's state that decides whether a clear reaches all of depth and
// stencil, and whether a draw reads them.
struct State {
    bool depthTest, stencilTest, scissorTest, depthMask;
    uint32_t stencilMask;
    double clearDepth;
    int32_t clearStencil;
    uint32_t drawFramebuffer, readFramebuffer;
};
State s_state;

// Keeps the clear values in force when the clear was asked for, since they may change before it is
// sent.
struct Held {
    uint32_t framebuffer;
    double depth;
    int32_t stencil;
};
// One at most per framebuffer; a frame holds one for each target it clears.
std::vector<Held> s_held;
// Framebuffers given a texture as depth or stencil: a texture can be sampled
// by draws anywhere, so their clears are always sent.
std::vector<uint32_t> s_texturedDepth;

// Gives the fallback value if the driver reports an error. The loop that drains further errors is
// bounded, so a driver that keeps reporting them cannot hang it.
int32_t Query(uint32_t name, int32_t otherwise)
{
    int32_t value = otherwise;
    s_driver.GetIntegerv(name, &value);
    if (s_driver.GetError() != zgl::NO_ERROR) {
        // A name the driver does not know: the error is not left for the
        // renderer's next check to report.
        for (int i = 0; i < 8 && s_driver.GetError() != zgl::NO_ERROR; ++i) {
        }
        return otherwise;
    }
    return value;
}

// The fallbacks lean towards sending: unknown tests count as on, so draws release held clears, and
// unknown write masks count as off, so clears are not held.
void ReadState()
{
    s_state.depthTest = Query(zgl::DEPTH_TEST, 1) != 0;
    s_state.stencilTest = Query(zgl::STENCIL_TEST, 1) != 0;
    s_state.scissorTest = Query(zgl::SCISSOR_TEST, 1) != 0;
    s_state.depthMask = Query(zgl::DEPTH_WRITEMASK, 0) != 0;
    s_state.stencilMask = uint32_t(Query(zgl::STENCIL_WRITEMASK, 0));
    float depth = 1.0f;
    s_driver.GetFloatv(zgl::DEPTH_CLEAR_VALUE, &depth);
    s_state.clearDepth = depth;
    s_state.clearStencil = Query(zgl::STENCIL_CLEAR_VALUE, 0);
    s_state.drawFramebuffer = uint32_t(Query(zgl::FRAMEBUFFER_BINDING, 0));
    s_state.readFramebuffer = uint32_t(Query(zgl::READ_FRAMEBUFFER_BINDING, int32_t(s_state.drawFramebuffer)));
}

void Bind(uint32_t target, uint32_t framebuffer)
{
    (s_driver.BindFramebufferEXT != nullptr ? s_driver.BindFramebufferEXT : s_driver.BindFramebuffer)(target,
                                                                                                    framebuffer);
}

// Clears what each held clear stands for, with the state it was asked under,
// and puts the context's state back.
void SendHeld()
{
    if (s_held.empty()) return;
    // The calls below go to s_driver and bypass the wrappers, so this record does not change and
    // still holds the values to restore at the end.
    const State& s = s_state;
    // The scissor and the write masks would limit a clear, and they may have changed since it was
    // asked for, so they are opened first.
    if (s.scissorTest) s_driver.Disable(zgl::SCISSOR_TEST);
    if (!s.depthMask) s_driver.DepthMask(zgl::TRUE_);
    if (s.stencilMask != 0xFFFFFFFFu) s_driver.StencilMask(0xFFFFFFFFu);
    // These locals follow what the driver has now, so a value or binding is sent only when the
    // next held clear differs from it.
    double depth = s.clearDepth;
    int32_t stencil = s.clearStencil;
    uint32_t bound = s.drawFramebuffer;
    bool rebound = false;
    for (const Held& h : s_held) {
        if (h.framebuffer != bound) {
            Bind(zgl::FRAMEBUFFER, bound = h.framebuffer);
            rebound = true;
        }
        if (h.depth != depth) s_driver.ClearDepth(depth = h.depth);
        if (h.stencil != stencil) s_driver.ClearStencil(stencil = h.stencil);
        s_driver.Clear(kDepthStencil);
    }
    s_held.clear();
    if (rebound) {
        // Binding to FRAMEBUFFER sets both draw and read, so it can restore them only when they
        // were the same.
        if (s.drawFramebuffer == s.readFramebuffer) {
            Bind(zgl::FRAMEBUFFER, s.drawFramebuffer);
        } else {
            Bind(zgl::DRAW_FRAMEBUFFER, s.drawFramebuffer);
            Bind(zgl::READ_FRAMEBUFFER, s.readFramebuffer);
        }
    }
    if (depth != s.clearDepth) s_driver.ClearDepth(s.clearDepth);
    if (stencil != s.clearStencil) s_driver.ClearStencil(s.clearStencil);
    if (s.stencilMask != 0xFFFFFFFFu) s_driver.StencilMask(s.stencilMask);
    if (!s.depthMask) s_driver.DepthMask(zgl::FALSE_);
    if (s.scissorTest) s_driver.Enable(zgl::SCISSOR_TEST);
}

bool TexturedDepth(uint32_t framebuffer)
{
    return std::find(s_texturedDepth.begin(), s_texturedDepth.end(), framebuffer) != s_texturedDepth.end();
}

bool IsDepthOrStencilAttachment(uint32_t attachment)
{
    return attachment == zgl::DEPTH_ATTACHMENT || attachment == zgl::STENCIL_ATTACHMENT ||
           attachment == zgl::DEPTH_STENCIL_ATTACHMENT;
}

// Gives the recorded flag for a tracked capability and null for others, which WEnable and WDisable
// then simply forward.
bool* Capability(uint32_t cap)
{
    switch (cap) {
    case zgl::DEPTH_TEST: return &s_state.depthTest;
    case zgl::STENCIL_TEST: return &s_state.stencilTest;
    case zgl::SCISSOR_TEST: return &s_state.scissorTest;
    default: return nullptr;
    }
}

void WEnable(uint32_t cap)
{
    s_driver.Enable(cap);
    if (bool* known = Capability(cap)) *known = true;
}

void WDisable(uint32_t cap)
{
    s_driver.Disable(cap);
    if (bool* known = Capability(cap)) *known = false;
}

void WDepthMask(uint8_t flag)
{
    s_driver.DepthMask(flag);
    s_state.depthMask = flag != 0;
}

void WStencilMask(uint32_t mask)
{
    s_driver.StencilMask(mask);
    s_state.stencilMask = mask;
}

void WClearDepth(double depth)
{
    s_driver.ClearDepth(depth);
    // OpenGL clamps the clear depth to this range, so the record does too: 1.5 is kept as 1.0, as
    // the driver would have it.
    s_state.clearDepth = std::clamp(depth, 0.0, 1.0);
}

void WClearStencil(int32_t value)
{
    s_driver.ClearStencil(value);
    s_state.clearStencil = value;
}

// A clear of colour, depth and stencil is split: colour goes out at once and the rest is recorded.
// If the same framebuffer is cleared again before anything sends the record, the new values
// replace the old and the driver sees one depth and stencil clear.
void WClear(uint32_t mask)
{
    const State& s = s_state;
    // Only a clear that sets all of depth and stencil makes earlier contents irrelevant. A
    // scissor, a closed depth mask or a stencil mask such as 0x7F leaves part of them standing, so
    // that clear is sent in order instead.
    const bool whole = (mask & kDepthStencil) == kDepthStencil && (mask & ~kClearBits) == 0 && !s.scissorTest &&
                       s.depthMask && (s.stencilMask & kStencilBits) == kStencilBits;
    if (g_Enabled && whole && !TexturedDepth(s.drawFramebuffer)) {
        auto held = std::find_if(s_held.begin(), s_held.end(),
                                 [&](const Held& h) { return h.framebuffer == s.drawFramebuffer; });
        // The zeros are placeholders; both values are filled in just below, for new and existing
        // entries alike.
        if (held == s_held.end()) held = s_held.insert(s_held.end(), Held{s.drawFramebuffer, 0.0, 0});
        held->depth = s.clearDepth;
        held->stencil = s.clearStencil;
        if (mask & zgl::COLOR_BUFFER_BIT) s_driver.Clear(zgl::COLOR_BUFFER_BIT);
        return;
    }
    // A clear of part of them lands on what the held ones leave.
    if (mask & kDepthStencil) SendHeld();
    s_driver.Clear(mask);
}

// A draw that tests depth or stencil reads them. Buffers may be shared
// between framebuffers, so whatever is held anywhere is sent.
void WDrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    // With the depth test off OpenGL does not write depth either, and with the stencil test off it
    // leaves stencil alone, so such a draw can go ahead of the held clears.
    if (s_state.depthTest || s_state.stencilTest) SendHeld();
    s_driver.DrawArrays(mode, first, count);
}

// Nothing can be cleared between Begin and End.
void WBegin(uint32_t mode)
{
    if (s_state.depthTest || s_state.stencilTest) SendHeld();
    s_driver.Begin(mode);
}

void WReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type, void* pixels)
{
    // Reading colour does not depend on depth or stencil, so it leaves the held clears waiting.
    if (format == zgl::DEPTH_COMPONENT || format == zgl::STENCIL_INDEX || format == zgl::DEPTH_STENCIL) SendHeld();
    s_driver.ReadPixels(x, y, width, height, format, type, pixels);
}

// FRAMEBUFFER stands for both bindings, so it updates both records; the other two targets update
// one each.
void NoteBinding(uint32_t target, uint32_t framebuffer)
{
    if (target == zgl::FRAMEBUFFER || target == zgl::DRAW_FRAMEBUFFER) s_state.drawFramebuffer = framebuffer;
    if (target == zgl::FRAMEBUFFER || target == zgl::READ_FRAMEBUFFER) s_state.readFramebuffer = framebuffer;
}

void WBindFramebuffer(uint32_t target, uint32_t framebuffer)
{
    s_driver.BindFramebuffer(target, framebuffer);
    NoteBinding(target, framebuffer);
}

void WBindFramebufferEXT(uint32_t target, uint32_t framebuffer)
{
    s_driver.BindFramebufferEXT(target, framebuffer);
    NoteBinding(target, framebuffer);
}

void WFramebufferTexture2DEXT(uint32_t target, uint32_t attachment, uint32_t textarget, uint32_t texture,
                              int32_t level)
{
    if (IsDepthOrStencilAttachment(attachment)) {
        // The held clear was asked for with the old attachment in place, so it has to be sent
        // before that is replaced.
        SendHeld();
        const uint32_t framebuffer = target == zgl::READ_FRAMEBUFFER ? s_state.readFramebuffer : s_state.drawFramebuffer;
        // The mark stays until the framebuffer is deleted or Install runs again, even if the
        // texture is detached in the meantime.
        if (texture != 0 && !TexturedDepth(framebuffer)) s_texturedDepth.push_back(framebuffer);
    }
    s_driver.FramebufferTexture2DEXT(target, attachment, textarget, texture, level);
}

void WFramebufferRenderbufferEXT(uint32_t target, uint32_t attachment, uint32_t renderbufferTarget,
                                 uint32_t renderbuffer)
{
    if (IsDepthOrStencilAttachment(attachment)) SendHeld();
    s_driver.FramebufferRenderbufferEXT(target, attachment, renderbufferTarget, renderbuffer);
}

void WRenderbufferStorageEXT(uint32_t target, uint32_t format, int32_t width, int32_t height)
{
    // New storage replaces the old contents, so clears asked for earlier are sent first to keep
    // their place in the order.
    SendHeld();
    s_driver.RenderbufferStorageEXT(target, format, width, height);
}

void WDeleteRenderbuffersEXT(int32_t n, const uint32_t* renderbuffers)
{
    SendHeld();
    s_driver.DeleteRenderbuffersEXT(n, renderbuffers);
}

void WDeleteFramebuffersEXT(int32_t n, const uint32_t* framebuffers)
{
    // SendHeld binds each framebuffer by name, so the names must still exist when it runs.
    SendHeld();
    s_driver.DeleteFramebuffersEXT(n, framebuffers);
    for (int32_t i = 0; i < n && framebuffers != nullptr; ++i) {
        const uint32_t gone = framebuffers[i];
        // OpenGL ignores name 0 in this call, so the window's framebuffer keeps its records.
        if (gone == 0) continue;
        // A deleted bound framebuffer leaves the window's bound.
        if (s_state.drawFramebuffer == gone) s_state.drawFramebuffer = 0;
        if (s_state.readFramebuffer == gone) s_state.readFramebuffer = 0;
        // The driver may hand out the same name again, and a leftover mark would stop the new
        // framebuffer's clears from being held.
        s_texturedDepth.erase(std::remove(s_texturedDepth.begin(), s_texturedDepth.end(), gone),
                              s_texturedDepth.end());
    }
}

// The attribute stack puts back state behind the record: it is read again.
void WPopAttrib()
{
    s_driver.PopAttrib();
    ReadState();
}

}  // namespace

// The gl table must hold the driver's own functions when this runs. If the wrappers were still in
// it, they would be copied into s_driver and call themselves without end.
void Install()
{
    s_driver = gl;
    // Old records are dropped without being sent, and the state is read afresh below.
    s_held.clear();
    s_texturedDepth.clear();
    // These are the functions that the wrappers and SendHeld call without a null test of their
    // own; either of the two bind functions is enough.
    s_installed = gl.Enable && gl.Disable && gl.DepthMask && gl.StencilMask && gl.ClearDepth && gl.ClearStencil &&
                  gl.Clear && gl.DrawArrays && gl.GetIntegerv && gl.GetFloatv && gl.GetError &&
                  (gl.BindFramebufferEXT || gl.BindFramebuffer);
    if (!s_installed) return;
    ReadState();
    gl.Enable = &WEnable;
    gl.Disable = &WDisable;
    gl.DepthMask = &WDepthMask;
    gl.StencilMask = &WStencilMask;
    gl.ClearDepth = &WClearDepth;
    gl.ClearStencil = &WClearStencil;
    gl.Clear = &WClear;
    gl.DrawArrays = &WDrawArrays;
    // From here on the entry points are optional. A null one stays null, so code that tests for it
    // still finds it absent.
    if (gl.Begin) gl.Begin = &WBegin;
    if (gl.ReadPixels) gl.ReadPixels = &WReadPixels;
    if (gl.BindFramebuffer) gl.BindFramebuffer = &WBindFramebuffer;
    if (gl.BindFramebufferEXT) gl.BindFramebufferEXT = &WBindFramebufferEXT;
    if (gl.FramebufferTexture2DEXT) gl.FramebufferTexture2DEXT = &WFramebufferTexture2DEXT;
    if (gl.FramebufferRenderbufferEXT) gl.FramebufferRenderbufferEXT = &WFramebufferRenderbufferEXT;
    if (gl.RenderbufferStorageEXT) gl.RenderbufferStorageEXT = &WRenderbufferStorageEXT;
    if (gl.DeleteRenderbuffersEXT) gl.DeleteRenderbuffersEXT = &WDeleteRenderbuffersEXT;
    if (gl.DeleteFramebuffersEXT) gl.DeleteFramebuffersEXT = &WDeleteFramebuffersEXT;
    if (gl.PopAttrib) gl.PopAttrib = &WPopAttrib;
}

// Sends the waiting clears on request, for work that the wrappers do not notice. It does nothing
// if Install did not succeed.
void SendAll()
{
    if (s_installed) SendHeld();
}

// Counts framebuffers with a clear waiting, not the clears asked for: three in a row on one
// framebuffer count as 1.
int HeldCount() { return int(s_held.size()); }

}  // namespace HeldClears
