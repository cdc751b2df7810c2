/*
 * Draws modal panels of labels, text fields, buttons, lists and scrolling texts over a shaded
 * window, and runs them. runModal loops over painting, host events and, when a script waits, its
 * steps, until stopModal clears m_running; the stored response is its result. Keys, clicks and
 * script steps end in the same few actions (choose, activate, press, scroll), and the first three
 * report to the panel's handler through tell. Painting stores the scale and origin it used in the
 * panel, and the mouse handlers undo them to find the widget hit, so a paint has to come before
 * the first click. display and takeEvent offer painting and input to a caller that keeps its own
 * loop.
 */
#include "macos/ZTPanel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "Files/Base/Common.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "macos/ZTApplication.h"
#include "macos/ZTGLView.h"
#include "macos/ZTPanelBidi.h"
#include "macos/ZTPanelGlyphs.h"

namespace {

// One queue for all panels. performStep takes steps from its front, so a second panel goes on
// where the first one left off.
std::deque<ZTPanelStep> s_script;

// Two clicks on the same row of the same list, less than this apart, activate the row.
constexpr double kDoubleClickSeconds = 0.4;
// Added to the line height for a list's row; half of it lies above the text.
constexpr int kRowPadding = 4;
constexpr int kInset = 4;
constexpr int kTitleTop = 8;
// Rows moved for a wheel amount of 1. The product is cut towards zero, so an amount of 0.3 gives
// int(0.9) and moves nothing.
constexpr int kWheelRows = 3;
constexpr int kScrollBarWidth = 7;
constexpr int kScrollBarGap = 4;
// Keeps the thumb visible when a text has very many lines.
constexpr int kLeastThumb = 6;
// Glyphs that do not advance drawn at one place, at most: more of them
// (megabytes of one combining mark) only darken the same pixels.
constexpr int kMostStacked = 8;

struct Colour {
    uint8_t r, g, b, a;
};
// Fills the window around the panel. Its alpha is not read: the clear passes 1.
constexpr Colour kShade{0x26, 0x26, 0x26, 0xFF};
constexpr Colour kFace{0xEC, 0xEC, 0xEC, 0xFF};
constexpr Colour kBorder{0x8C, 0x8C, 0x8C, 0xFF};
constexpr Colour kInk{0x14, 0x14, 0x14, 0xFF};
constexpr Colour kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Colour kButtonFace{0xFA, 0xFA, 0xFA, 0xFF};
constexpr Colour kAccent{0x2F, 0x6F, 0xD6, 0xFF};

// A steady clock, so that setting the system's time cannot make or break a double click.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The panels' glyph of a character: the compiled-in font's, one rasterised
// from an installed font, or the box of its code point.
ZTPanelGlyph Glyph(uint32_t ch) { return ZTPanelGlyphs_Find(ch); }

int LineHeight() { return ZTPanelGlyphs_LineHeight(); }

// The step of a list's rows; the lines of a text widget go by textLineStep instead.
int RowHeight() { return LineHeight() + kRowPadding; }

// Moves p past the character it reads, which is how the loops here advance.
uint32_t NextCodePoint(const char*& p) { return ZTPanelGlyphs_NextCodePoint(p); }

double TextWidth(const char* text) { return ZTPanelGlyphs_TextWidth(text); }

// One a point and a few: more than any script's text sets on a line, so that
// only a run of characters that hardly advance (combining marks) meets it.
size_t MostCharacters(double width) { return size_t(std::max(width, 0.0)) + 16; }

// Where the character before byte `end` of the text starts, as the decoder
// steps: a whole sequence that ends there, else the one byte before it.
size_t LastCharacterStart(const std::string& text, size_t end)
{
    // A UTF-8 sequence has at most 4 bytes, so the search goes no further back. For C3 A9 with end
    // 2, byte 1 continues a sequence and is passed over, byte 0 decodes up to 2, and the result is
    // 0.
    for (size_t start = end; start-- > 0 && end - start <= 4;) {
        if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
        const char* p = text.c_str() + start;
        NextCodePoint(p);
        // The lead byte counts only if decoding from it stops exactly at end. A sequence cut
        // short, or stray continuation bytes after a whole one, fall through to the single byte.
        if (p == text.c_str() + end) return start;
        break;
    }
    // An end of 0 stays 0, where the subtraction would wrap round.
    return end > 0 ? end - 1 : 0;
}

// How much of a text's head fits in width points and in the characters a
// line of that width shows: where it ends, its width, whether it ended
// because the next character would pass the width, and whether it holds
// right-to-left or Arabic text.
struct Head {
    // Points into the text that was measured, so it holds only while that text lives unchanged.
    const char* end;
    double width;
    // False when the text ended and also when the limit on characters stopped it; only a lack of
    // width sets it.
    bool overflows;
    bool reorders;
};

// Adds up the glyphs' advances until the next would pass the width. With a width of 20 and
// advances of 8, two characters fit: the width is 16 and overflows is set, since 24 is more than
// 20.
Head FittingHead(const char* p, double width)
{
    const size_t most = MostCharacters(width);
    double pen = 0;
    bool reorders = false;
    for (size_t n = 0; *p != '\0' && n < most; ++n) {
        const char* next = p;
        const uint32_t ch = NextCodePoint(next);
        const double shift = Glyph(ch).shift;
        // Tested before the advance is added, so the width given never passes the limit. A mark
        // without an advance still fits on a line that is exactly full.
        if (pen + shift > width) return {p, pen, true, reorders};
        // The comparison spares the lookup for Latin, Greek and Cyrillic text, which lies below
        // the Hebrew block at U+0590.
        reorders = reorders || (ch >= 0x590 && ZTPanelBidi_Affects(ch));
        pen += shift;
        p = next;
    }
    return {p, pen, false, reorders};
}

// Where the longest tail of a text that fits as FittingHead's heads do starts.
size_t FittingTail(const std::string& text, double width)
{
    // Walks back from the end and moves start only past characters that fit. For "abcd" with
    // advances of 8 and a width of 20, d and c fit, b would make 24, and the result is 2. The
    // text's size means that nothing fits, 0 that all of it does.
    const size_t most = MostCharacters(width);
    size_t start = text.size();
    double rest = 0;
    for (size_t n = 0; start > 0 && n < most; ++n) {
        const size_t before = LastCharacterStart(text, start);
        const char* p = text.c_str() + before;
        const double shift = Glyph(NextCodePoint(p)).shift;
        if (rest + shift > width) break;
        rest += shift;
        start = before;
    }
    return start;
}

// The text, or as much of its head as fits in width points followed by "...".
std::string FittedText(const std::string& text, double width)
{
    // A text stopped by the limit on characters does not end here either, so it gets the dots too.
    if (*FittingHead(text.c_str(), width).end == '\0') return text;
    // The dots stay even where they alone are wider than the room: the width left is then
    // negative, the head is empty and the result is "...".
    const Head head = FittingHead(text.c_str(), width - TextWidth("..."));
    return std::string(text.c_str(), head.end) + "...";
}

// The scroll bar's thumb of a text that shows rows of its lines.
void Thumb(const ZTPanelWidget& text, int rows, double* top, double* height)
{
    const ZTPanelRect& f = text.frame;
    // The thumb's share of the bar is the share of lines shown: 10 rows of 40 lines in a frame 200
    // high give 50. It is held between kLeastThumb and the frame's height.
    const int lines = int(text.items.size());
    *height = std::min<double>(std::max<double>(double(f.height) * rows / std::max(lines, 1), kLeastThumb), f.height);
    const int last = std::max(1, lines - rows);
    *top = f.y + (f.height - *height) * std::clamp(text.firstShown, 0, last) / last;
}

// Writes one to four bytes by the size of the value: U+20AC gives E2 82 AC, from its top 4, middle
// 6 and low 6 bits. Surrogates are not caught here; handleText drops them first.
void AppendUTF8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Takes the last character off as the panels show it: a whole sequence, or
// the one byte that begins none.
void PopCodePoint(std::string& text) { text.resize(LastCharacterStart(text, text.size())); }

// Does nothing while there is no application object.
void Forward(const HostEvent& event)
{
    if (ZTApplication* app = ZTApplication::sharedApplication()) app->sendEvent(event);
}

}  // namespace

// ---------------------------------------------------------------------------
// Drawing: the panel over a shaded window, in the fixed-function pipeline,
// with every state it touches restored afterwards so that the renderer's own
// record of the state stays true.

class ZTPanel::Painter {
public:
    // The window is borrowed and may be null, as when a script runs a panel without one; paint
    // then returns at once.
    explicit Painter(HostWindow* window) : m_window(window) {}
    ~Painter()
    {
        // Texture names belong to a context, so the window's must be current for the deletion. A
        // painter that never made its texture leaves the context alone.
        if (m_texture != 0 && gl.DeleteTextures != nullptr) {
            Host_Window_MakeCurrent(m_window);
            gl.DeleteTextures(1, &m_texture);
        }
    }
    // A copy would delete the same texture a second time.
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    void paint(ZTPanel& panel);

private:
    // When this fails nothing is drawn, but the panel still runs: runModal does not ask whether a
    // paint took place.
    bool canPaint() const
    {
        return m_window != nullptr && gl.Begin != nullptr && gl.PushAttrib != nullptr && gl.Ortho != nullptr &&
               gl.Clear != nullptr;
    }
    void makeGlyphTexture();
    // Brings the texture up to the glyph cache's glyphs.
    void updateGlyphTexture();
    // Takes points from the panel's top left corner, as the other drawing methods do; the origin
    // in the window is added inside.
    void fill(double x, double y, double w, double h, Colour c);
    void outline(double x, double y, double w, double h, Colour c);
    // What of a text shows: its head, its tail, or (a line of a panel's
    // text, laid out to fit) all of it, at the right when it reads from the
    // right.
    enum class Flow { kHead, kTail, kLine };
    // Writes text from (x, y) (its top) within width points, and no more
    // characters than a line of that width shows, in the order it reads.
    // Gives the width written.
    double write(double x, double y, double width, const std::string& text, Colour c, Flow flow = Flow::kHead);
    // A line of right-to-left or Arabic text: shaped, cut, then reordered.
    double writeReordered(double x, double y, double width, const char* text, Colour c, bool whole);
    // Leaves a gl.Begin open, which the caller has to close with gl.End after its quads.
    void beginQuads(Colour c);
    void quad(double x, double y, double pen, const ZTPanelGlyph& g);
    void clip(double x, double y, double w, double h);
    void paintWidget(const ZTPanel& panel, int id);

    HostWindow* m_window;
    uint32_t m_texture = 0;
    // Set before the attempt, so that a painter makes its texture at most once, even if that gives
    // none.
    bool m_triedTexture = false;
    int m_sheetWidth = 1, m_sheetHeight = 1;
    // The state of the glyph cache that the texture holds; a different version there means glyphs
    // to upload.
    uint64_t m_glyphVersion = 0;
    // Drawable pixels to one panel point. The scissor needs them, as no matrix applies to it;
    // m_scale is in window points instead.
    double m_scaleX = 1, m_scaleY = 1;
    double m_scale = 1;  // of the panel's points to the window's
    int m_drawableHeight = 0;
    // The panel's top left corner in the window, in panel points.
    double m_originX = 0, m_originY = 0;
};

void ZTPanel::Painter::makeGlyphTexture()
{
    m_triedTexture = true;
    const int w = ZTPanelGlyphs_TextureWidth(), h = ZTPanelGlyphs_TextureHeight();
    // Read before the pixels: a glyph added later has a newer version and is found by the next
    // update.
    m_glyphVersion = ZTPanelGlyphs_Version();
    const std::vector<uint8_t> pixels = ZTPanelGlyphs_TextureImage();
    // Coverage alone: drawing modulates the ink's colour by it.
    gl.GenTextures(1, &m_texture);
    gl.BindTexture(zgl::TEXTURE_2D, m_texture);
    // Rows of one byte a pixel are packed. With the default alignment of 4, a sheet whose width is
    // no multiple of 4 would be read askew.
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(zgl::TEXTURE_2D, 0, int32_t(zgl::ALPHA), w, h, 0, zgl::ALPHA, zgl::UNSIGNED_BYTE, pixels.data());
    // Back to GL's default by hand, since the attribute stack that paint uses does not hold pixel
    // storage.
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 4);
    // The default filter wants mipmaps, and without them the texture would be incomplete and not
    // be drawn. Nearest also keeps the glyphs' pixels sharp.
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MIN_FILTER, int32_t(zgl::NEAREST));
    gl.TexParameteri(zgl::TEXTURE_2D, zgl::TEXTURE_MAG_FILTER, int32_t(zgl::NEAREST));
    m_sheetWidth = w;
    m_sheetHeight = h;
}

void ZTPanel::Painter::updateGlyphTexture()
{
    // Without TexSubImage2D the texture keeps the glyphs it was made with.
    if (m_glyphVersion == ZTPanelGlyphs_Version() || gl.TexSubImage2D == nullptr) return;
    gl.BindTexture(zgl::TEXTURE_2D, m_texture);
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 1);
    // Uploads just the rectangles that changed since the version held. GL allows no upload between
    // Begin and End, so this has to run before the quads are opened.
    for (const ZTPanelGlyphUpdate& u : ZTPanelGlyphs_UpdatesSince(m_glyphVersion))
        gl.TexSubImage2D(zgl::TEXTURE_2D, 0, u.x, u.y, u.w, u.h, zgl::ALPHA, zgl::UNSIGNED_BYTE, u.coverage.data());
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 4);
    m_glyphVersion = ZTPanelGlyphs_Version();
}

void ZTPanel::Painter::fill(double x, double y, double w, double h, Colour c)
{
    // With texturing left on from a text, the fill would be modulated by whatever glyph the last
    // texture coordinate met.
    gl.Disable(zgl::TEXTURE_2D);
    gl.Color4ub(c.r, c.g, c.b, c.a);
    const float x0 = float(m_originX + x), y0 = float(m_originY + y), x1 = float(x0 + w), y1 = float(y0 + h);
    gl.Begin(zgl::QUADS);
    gl.Vertex2f(x0, y0);
    gl.Vertex2f(x1, y0);
    gl.Vertex2f(x1, y1);
    gl.Vertex2f(x0, y1);
    gl.End();
}

// One pixel of the window wide, however small the panel is drawn.
void ZTPanel::Painter::outline(double x, double y, double w, double h, Colour c)
{
    // In panel points: at a scale of 0.5 a line is 2 points thick, which the projection brings
    // back to 1.
    const double line = 1 / m_scale;
    fill(x, y, w, line, c);
    fill(x, y + h - line, w, line, c);
    fill(x, y, line, h, c);
    fill(x + w - line, y, line, h, c);
}

void ZTPanel::Painter::beginQuads(Colour c)
{
    // The last moment for an upload. Callers look up their glyphs before this call, so those
    // rasterised for this text are in the texture when it is drawn.
    updateGlyphTexture();
    gl.Enable(zgl::TEXTURE_2D);
    gl.BindTexture(zgl::TEXTURE_2D, m_texture);
    gl.Color4ub(c.r, c.g, c.b, c.a);
    gl.Begin(zgl::QUADS);
}

void ZTPanel::Painter::quad(double x, double y, double pen, const ZTPanelGlyph& g)
{
    // Nothing to draw, but the caller still moves the pen by the glyph's shift.
    if (g.w <= 0) return;
    // The text's origin is rounded down, 10.5 to 10 for a centred title, because nearest sampling
    // between pixels would drop or double parts of the glyphs.
    const float x0 = float(std::floor(m_originX + x) + pen + g.offset), y0 = float(std::floor(m_originY + y));
    const float x1 = x0 + float(g.w), y1 = y0 + float(g.h);
    // The glyph's place on the sheet as a fraction of it: x 32 on a sheet 256 wide gives 0.125.
    const float s0 = float(g.x) / float(m_sheetWidth), t0 = float(g.y) / float(m_sheetHeight);
    const float s1 = float(g.x + g.w) / float(m_sheetWidth), t1 = float(g.y + g.h) / float(m_sheetHeight);
    gl.TexCoord2f(s0, t0), gl.Vertex2f(x0, y0);
    gl.TexCoord2f(s1, t0), gl.Vertex2f(x1, y0);
    gl.TexCoord2f(s1, t1), gl.Vertex2f(x1, y1);
    gl.TexCoord2f(s0, t1), gl.Vertex2f(x0, y1);
}

double ZTPanel::Painter::write(double x, double y, double width, const std::string& text, Colour c, Flow flow)
{
    // Without a glyph texture the quads would come out as solid boxes, so no text is written.
    if (m_texture == 0) return 0;
    const char* p = text.c_str() + (flow == Flow::kTail ? FittingTail(text, width) : 0);
    // Every glyph drawn is found before the quads start, so that those
    // rasterised now reach the texture first.
    const Head head = FittingHead(p, width);
    // Once any character of the head needs reordering, the whole line takes the other path. For a
    // tail, p already stands at its start.
    if (head.reorders) return writeReordered(x, y, width, p, c, flow == Flow::kLine);
    beginQuads(c);
    double pen = 0;
    // Counts glyphs without an advance in a row. After kMostStacked of them the rest are measured
    // but not drawn, until a glyph that advances sets the count back to 0.
    for (int stacked = 0; p < head.end;) {
        const ZTPanelGlyph g = Glyph(NextCodePoint(p));
        stacked = g.shift == 0 ? stacked + 1 : 0;
        if (stacked <= kMostStacked) quad(x, y, pen, g);
        pen += g.shift;
    }
    gl.End();
    // The text field places its caret by this.
    return pen;
}

double ZTPanel::Painter::writeReordered(double x, double y, double width, const char* p, Colour c, bool whole)
{
    // Shaping changes the letters' advances: where it is cut, it is cut after.
    std::vector<uint32_t> line;
    // Decodes no more than a line can show, so a huge text costs no more than a short one.
    for (const size_t most = MostCharacters(width); *p != '\0' && line.size() < most;) line.push_back(NextCodePoint(p));
    ZTPanelBidi_Shape(line);
    // A text's line was laid out in the forms it is drawn in: it is never
    // cut, though a word broken over lines may pass the width by a little.
    double pen = 0;
    size_t fits = 0;
    // Measured in reading order and after shaping, as a joined form may have another advance than
    // the letter it replaces.
    for (; fits < line.size(); ++fits) {
        const double shift = Glyph(line[fits]).shift;
        if (pen + shift > width && !whole) break;
        pen += shift;
    }
    // Cut before the reordering, so that what is lost is the end of the text as it is read, not
    // whatever stands at the right edge.
    line.resize(fits);
    // From here the line is in the order it is drawn, left to right, which lets the loop below run
    // the pen forwards as write does.
    const bool rightToLeft = ZTPanelBidi_Reorder(line);
    // Mirrored brackets are found before the quads too.
    for (uint32_t ch : line) Glyph(ch);
    // Sets the line against the right edge: 150 points of text in a width of 200 move by 50. A
    // line slightly too wide gets a negative shift and sticks out at the left.
    if (rightToLeft && whole) x += std::floor(width - pen);
    beginQuads(c);
    pen = 0;
    int stacked = 0;
    for (uint32_t ch : line) {
        const ZTPanelGlyph g = Glyph(ch);
        stacked = g.shift == 0 ? stacked + 1 : 0;
        if (stacked <= kMostStacked) quad(x, y, pen, g);
        pen += g.shift;
    }
    gl.End();
    return pen;
}

void ZTPanel::Painter::clip(double x, double y, double w, double h)
{
    gl.Enable(zgl::SCISSOR_TEST);
    // The scissor counts pixels from the bottom of the drawable, while the panel counts down from
    // the top. With 600 pixels, a scale of 1, an origin of 100, y 50 and h 200, the bottom is 600
    // - 350 = 250.
    const double left = (m_originX + x) * m_scaleX, bottom = m_drawableHeight - (m_originY + y + h) * m_scaleY;
    // Adding 0.5 rounds the size to the nearest pixel; the corner is cut down.
    gl.Scissor(int32_t(left), int32_t(bottom), int32_t(w * m_scaleX + 0.5), int32_t(h * m_scaleY + 0.5));
}

void ZTPanel::Painter::paintWidget(const ZTPanel& panel, int id)
{
    const ZTPanelWidget& w = panel.widget(id);
    const ZTPanelRect& f = w.frame;
    const bool focused = panel.focused() == id;
    const double textTop = f.y + (f.height - LineHeight()) / 2;
    switch (w.kind) {
    case ZTPanelWidgetKind::kLabel:
        write(f.x, textTop, f.width, w.text, kInk, w.showTail ? Flow::kTail : Flow::kHead);
        break;
    case ZTPanelWidgetKind::kTextField: {
        fill(f.x, f.y, f.width, f.height, kWhite);
        outline(f.x, f.y, f.width, f.height, focused ? kAccent : kBorder);
        // The 2 points beyond the insets leave space for the caret. In a field 100 wide the room
        // is 90, and a caret after a full field stands at 4 + 90 + 1 = 95, inside the border.
        const double room = f.width - 2 * kInset - 2;
        // One '*' a character as the field shows it (a byte that begins no
        // sequence is one), as many as the field can show.
        std::string masked;
        // The stars replace the text before it is measured or drawn, so the caret follows their
        // width and not that of the secret. The count runs from the end and stops once the field
        // is full.
        if (w.secret) {
            size_t stars = 0;
            for (size_t end = w.text.size(); end > 0 && stars < MostCharacters(room); ++stars)
                end = LastCharacterStart(w.text, end);
            masked.assign(stars, '*');
        }
        const std::string& shown = w.secret ? masked : w.text;
        // True when no part of the head had to be left out.
        const bool whole = FittingTail(shown, room) == 0;
        // Shows the tail, because typing and backspace work at the end of the text.
        const double written = write(f.x + kInset, textTop, room, shown, kInk, Flow::kTail);
        // After a text shown whole the caret follows its last character. After a cut one it stands
        // at the end of the room, so it does not jump with the width of whichever characters fit.
        if (focused) fill(f.x + kInset + (whole ? written : room) + 1, textTop, 1, LineHeight(), kInk);
        break;
    }
    case ZTPanelWidgetKind::kButton: {
        const bool isDefault = id == panel.m_defaultButton;
        fill(f.x, f.y, f.width, f.height, isDefault ? kAccent : kButtonFace);
        outline(f.x, f.y, f.width, f.height, focused ? kInk : kBorder);
        const double room = f.width - 2 * kInset;
        // Measured first to centre the title: 40 points in a button 100 wide start at 30. A title
        // too long takes the whole room of 92 and starts at the inset of 4, with its end cut.
        const Head head = FittingHead(w.text.c_str(), room);
        const double width = head.overflows ? room : head.width;
        // The extra point keeps rounding in the sum of advances from cutting the last character.
        write(f.x + (f.width - width) / 2, textTop, width + 1, w.text, isDefault ? kWhite : kInk);
        break;
    }
    case ZTPanelWidgetKind::kList: {
        fill(f.x, f.y, f.width, f.height, kWhite);
        outline(f.x, f.y, f.width, f.height, focused ? kAccent : kBorder);
        // Stays inside the border of 1 point. visibleRows gives at least one row, so in a very low
        // list that row would otherwise run past the frame.
        clip(f.x + 1, f.y + 1, f.width - 2, f.height - 2);
        const int rows = panel.visibleRows(w);
        for (int i = 0; i < rows && w.firstShown + i < int(w.items.size()); ++i) {
            const int row = w.firstShown + i;
            // handleClick takes off the same point of border; the two have to agree for a click to
            // hit the row it points at.
            const double top = f.y + 1 + i * RowHeight();
            const bool chosen = row == w.selection;
            if (chosen) fill(f.x + 1, top, f.width - 2, RowHeight(), kAccent);
            write(f.x + kInset, top + kRowPadding / 2, f.width - 2 * kInset, w.items[size_t(row)],
                  chosen ? kWhite : kInk);
        }
        // Otherwise the widgets painted after the list would be clipped to it.
        gl.Disable(zgl::SCISSOR_TEST);
        break;
    }
    case ZTPanelWidgetKind::kText: {
        const int step = ZTPanel::textLineStep(), rows = panel.visibleRows(w);
        const bool scrolls = int(w.items.size()) > rows;
        // The bar takes its width from the lines only when there are more than fit. Lines without
        // right-to-left text are still cut at this width, so the caller has to break them for the
        // narrower one if they will scroll.
        const double width = scrolls ? ZTPanel::textWidthBesideScrollBar(f.width) : f.width;
        for (int i = 0; i < rows && w.firstShown + i < int(w.items.size()); ++i)
            write(f.x, f.y + i * step + (step - LineHeight()) / 2, width, w.items[size_t(w.firstShown + i)], kInk,
                  Flow::kLine);
        if (!scrolls) break;
        const double barX = f.x + f.width - kScrollBarWidth;
        double thumbTop = 0, thumbHeight = 0;
        Thumb(w, rows, &thumbTop, &thumbHeight);
        fill(barX, f.y, kScrollBarWidth, f.height, kWhite);
        outline(barX, f.y, kScrollBarWidth, f.height, kBorder);
        fill(barX, thumbTop, kScrollBarWidth, thumbHeight, kBorder);
        break;
    }
    }
}

void ZTPanel::Painter::paint(ZTPanel& panel)
{
    if (!canPaint()) return;
    Host_Window_MakeCurrent(m_window);
    int drawableWidth = 0, drawableHeight = 0;
    Host_Window_DrawableSize(m_window, &drawableWidth, &drawableHeight);
    // The content's size is in window points and the drawable's in pixels; on a high-density
    // display they differ. Without a content size the pixels serve as points.
    const HostRect content = Host_Window_Content(m_window);
    const double width = content.width > 0 ? content.width : drawableWidth;
    const double height = content.height > 0 ? content.height : drawableHeight;
    if (drawableWidth <= 0 || drawableHeight <= 0 || width <= 0 || height <= 0) return;
    // A panel larger than the window is drawn smaller, whole, rather than cut
    // at the window's edges.
    const double scale = std::min({1.0, width / std::max(1, panel.m_width), height / std::max(1, panel.m_height)});
    // The window's size in panel points. A panel of 1000 x 500 in a window of 800 x 600 has a
    // scale of 0.8, spans of 1000 x 750 and an origin of 0, 125.
    const double spanX = width / scale, spanY = height / scale;
    // The panel keeps the scale and, below, the origin too, for the mouse handlers to turn window
    // points back into its own.
    panel.m_scale = m_scale = scale;
    m_scaleX = drawableWidth / spanX;
    m_scaleY = drawableHeight / spanY;
    m_drawableHeight = drawableHeight;
    m_originX = panel.m_originX = std::max(0.0, std::floor((spanX - panel.m_width) / 2));
    m_originY = panel.m_originY = std::max(0.0, std::floor((spanY - panel.m_height) / 2));

    int32_t program = 0, frameBuffer = 0;
    // The attribute stack holds neither the program nor the frame buffer binding, so both are read
    // here and set back by hand at the end.
    gl.GetIntegerv(zgl::CURRENT_PROGRAM, &program);
    gl.GetIntegerv(zgl::FRAMEBUFFER_BINDING, &frameBuffer);
    // Has to come before the first state change below, matrix mode included, for PopAttrib to
    // bring back what was there.
    gl.PushAttrib(zgl::ALL_ATTRIB_BITS);
    gl.MatrixMode(zgl::PROJECTION);
    gl.PushMatrix();
    gl.LoadIdentity();
    // The top is 0 and y grows downwards, in panel points.
    gl.Ortho(0, spanX, spanY, 0, -1, 1);
    gl.MatrixMode(zgl::MODELVIEW);
    gl.PushMatrix();
    gl.LoadIdentity();
    // A render target may be bound; 0 is the window's own frame buffer.
    if (gl.BindFramebufferEXT != nullptr) gl.BindFramebufferEXT(zgl::FRAMEBUFFER, 0);
    // Without a program the fixed-function pipeline draws, which the matrices, the colour and the
    // alpha texture rely on.
    gl.UseProgram(0);
    gl.ActiveTexture(zgl::TEXTURE0);
    gl.DrawBuffer(zgl::BACK);
    gl.Viewport(0, 0, drawableWidth, drawableHeight);
    for (uint32_t cap : {zgl::DEPTH_TEST, zgl::CULL_FACE, zgl::STENCIL_TEST, zgl::SCISSOR_TEST})
        gl.Disable(cap);
    gl.ColorMask(1, 1, 1, 1);
    gl.Enable(zgl::BLEND);
    gl.BlendFunc(zgl::SRC_ALPHA, zgl::ONE_MINUS_SRC_ALPHA);
    if (!m_triedTexture) makeGlyphTexture();
    ZTPanelGlyphs_BeginFrame();

    // A clear obeys the scissor and the colour mask, so it covers the whole window only because
    // both were reset above.
    gl.ClearColor(kShade.r / 255.0f, kShade.g / 255.0f, kShade.b / 255.0f, 1.0f);
    gl.Clear(zgl::COLOR_BUFFER_BIT);
    fill(0, 0, panel.m_width, panel.m_height, kFace);
    outline(0, 0, panel.m_width, panel.m_height, kBorder);
    const double titleRoom = panel.m_width - 2 * kInset;
    const std::string title = FittedText(panel.m_title, titleRoom);
    // Measured after the cut, so that a shortened title is centred with its dots.
    const double titleWidth = TextWidth(title.c_str());
    write(std::floor((panel.m_width - titleWidth) / 2), kTitleTop, titleWidth + 1, title, kInk);
    for (int id = 0; id < int(panel.m_widgets.size()); ++id) paintWidget(panel, id);

    // Each stack is popped in its own matrix mode; PopAttrib then puts back the mode itself.
    gl.MatrixMode(zgl::MODELVIEW);
    gl.PopMatrix();
    gl.MatrixMode(zgl::PROJECTION);
    gl.PopMatrix();
    gl.UseProgram(uint32_t(program));
    if (gl.BindFramebufferEXT != nullptr) gl.BindFramebufferEXT(zgl::FRAMEBUFFER, uint32_t(frameBuffer));
    gl.PopAttrib();
    // Comes after PopAttrib, so that the unit the renderer has on record is the one left active.
    gl.ActiveTexture(zgl::TEXTURE0 + uint32_t(g_CurrActiveTexture));
    SetLastTextureDirty(0);
    Host_Window_Present(m_window);
}

// ---------------------------------------------------------------------------
// The panel

ZTPanel::ZTPanel(std::string title, int width, int height)
    : m_title(std::move(title)), m_width(width), m_height(height)
{
}

// Defined here because m_painter can only destroy a Painter where that class is complete.
ZTPanel::~ZTPanel() = default;

// For a panel shown outside runModal. The painter, and with it the glyph texture, is kept from
// call to call and stays with the window of the first.
void ZTPanel::display()
{
    HostWindow* window = GetOglContext();
    if (window == nullptr) return;
    if (m_painter == nullptr) m_painter = std::make_unique<Painter>(window);
    m_painter->paint(*this);
}

// True means the event was meant for the panel, even if nothing came of it, as with a press of
// another button than the first. Wheel and pointer events are left to the caller.
bool ZTPanel::takeEvent(const HostEvent& e)
{
    switch (e.kind) {
    case HostEventKind::kKeyDown: handleKey(e); return true;
    case HostEventKind::kText: handleText(e.characters, e.characterCount); return true;
    case HostEventKind::kButtonDown:
        if (e.button == 0) handleClick(e.x, e.y);
        return true;
    default: return false;
    }
}

namespace {

ZTPanelWidget MakeWidget(ZTPanelWidgetKind kind, const ZTPanelRect& frame, const std::string& name,
                         const std::string& text)
{
    ZTPanelWidget w;
    w.kind = kind;
    w.frame = frame;
    w.name = name;
    w.text = text;
    return w;
}

}  // namespace

// The id given back is the widget's index. Widgets are only appended here, so an id stays good
// while the panel lives.
int ZTPanel::addLabel(const ZTPanelRect& frame, const std::string& text)
{
    m_widgets.push_back(MakeWidget(ZTPanelWidgetKind::kLabel, frame, "", text));
    return int(m_widgets.size()) - 1;
}

int ZTPanel::addTextField(const ZTPanelRect& frame, const std::string& name, const std::string& text)
{
    m_widgets.push_back(MakeWidget(ZTPanelWidgetKind::kTextField, frame, name, text));
    // The first text field or list added gets the focus, so that typing works at once.
    if (m_focus < 0) m_focus = int(m_widgets.size()) - 1;
    return int(m_widgets.size()) - 1;
}

int ZTPanel::addButton(const ZTPanelRect& frame, const std::string& title, int response)
{
    // The title is also the name, by which a script's step finds the button.
    m_widgets.push_back(MakeWidget(ZTPanelWidgetKind::kButton, frame, title, title));
    m_widgets.back().response = response;
    return int(m_widgets.size()) - 1;
}

int ZTPanel::addText(const ZTPanelRect& frame, std::vector<std::string> lines)
{
    // Named "text" for the scripts; with several of them, find gives the first.
    m_widgets.push_back(MakeWidget(ZTPanelWidgetKind::kText, frame, "text", ""));
    m_widgets.back().items = std::move(lines);
    return int(m_widgets.size()) - 1;
}

int ZTPanel::addList(const ZTPanelRect& frame, const std::string& name)
{
    m_widgets.push_back(MakeWidget(ZTPanelWidgetKind::kList, frame, name, ""));
    if (m_focus < 0) m_focus = int(m_widgets.size()) - 1;
    return int(m_widgets.size()) - 1;
}

// Drops the choice without telling the handler. Choosing row 0 afterwards therefore counts as a
// change, even if row 0 was chosen before.
void ZTPanel::setItems(int list, std::vector<std::string> items)
{
    ZTPanelWidget& w = widget(list);
    w.items = std::move(items);
    w.selection = -1;
    w.firstShown = 0;
}

// A row of -1 means no choice, and rows out of range are pulled in: 7 of 3 items becomes 2, and an
// empty list always gives -1. The selection is stored before the handler is told, so the handler
// can read it; an unchanged row tells nothing.
void ZTPanel::choose(int list, int row)
{
    ZTPanelWidget& w = widget(list);
    row = std::clamp(row, -1, int(w.items.size()) - 1);
    if (row == w.selection) return;
    w.selection = row;
    scrollIntoView(list);
    tell(list, ZTPanelEvent::kChosen);
}

// A handler that returns true has dealt with the press and the panel stays up, unless it stopped
// the panel itself. Otherwise the button's response ends it.
void ZTPanel::press(int button)
{
    if (!tell(button, ZTPanelEvent::kPressed)) stopModal(widget(button).response);
}

// The handler hears of the choice, if it changed, before the activation. With no items there is no
// selection and no activation.
void ZTPanel::activate(int list, int row)
{
    choose(list, row);
    if (widget(list).selection >= 0) tell(list, ZTPanelEvent::kActivated);
}

// Only marks the end: runModal returns once the current event or step is done. A later call
// replaces the response.
void ZTPanel::stopModal(int response)
{
    m_response = response;
    m_running = false;
}

// Labels are passed over, and of equal names the widget added first wins.
int ZTPanel::find(const std::string& name) const
{
    for (size_t i = 0; i < m_widgets.size(); ++i)
        if (m_widgets[i].kind != ZTPanelWidgetKind::kLabel && m_widgets[i].name == name) return int(i);
    return -1;
}

int ZTPanel::cancelResponse() const { return m_cancelButton >= 0 ? widget(m_cancelButton).response : 0; }

// At least 1, so that paging moves even where the frame is lower than a row. With a line height of
// 16, a list 100 high shows 98 / 20 = 4 rows.
int ZTPanel::visibleRows(const ZTPanelWidget& w) const
{
    if (w.kind == ZTPanelWidgetKind::kText) return std::max(1, w.frame.height / textLineStep());
    return std::max(1, (w.frame.height - 2) / RowHeight());
}

// Positive rows go towards the end. The sum is made in 64 bits because Home and End pass steps of
// about half the int range; the clamp then stops at the first or last page.
void ZTPanel::scroll(int text, int rows)
{
    ZTPanelWidget& w = widget(text);
    const int last = std::max(0, int(w.items.size()) - visibleRows(w));
    w.firstShown = int(std::clamp<int64_t>(int64_t(w.firstShown) + rows, 0, last));
}

// Only a text with more lines than it shows counts; -1 tells handleKey that there is nothing to
// scroll.
int ZTPanel::scrolledText() const
{
    for (size_t i = 0; i < m_widgets.size(); ++i)
        if (m_widgets[i].kind == ZTPanelWidgetKind::kText && int(m_widgets[i].items.size()) > visibleRows(m_widgets[i]))
            return int(i);
    return -1;
}

void ZTPanel::scrollIntoView(int list)
{
    ZTPanelWidget& w = widget(list);
    const int rows = visibleRows(w);
    // Moves by the least that shows the selection. With 4 rows from 0 and row 6 chosen, the first
    // row becomes 6 - 4 + 1 = 3 and rows 3 to 6 show.
    if (w.selection >= 0 && w.selection < w.firstShown) w.firstShown = w.selection;
    if (w.selection >= w.firstShown + rows) w.firstShown = w.selection - rows + 1;
    w.firstShown = std::clamp(w.firstShown, 0, std::max(0, int(w.items.size()) - rows));
}

int ZTPanel::widgetAt(double x, double y) const
{
    for (size_t i = 0; i < m_widgets.size(); ++i) {
        const ZTPanelRect& f = m_widgets[i].frame;
        // The right and bottom edges belong to the neighbour, so widgets that touch do not share a
        // point. Where frames overlap, the one added first gets the hit.
        if (m_widgets[i].kind != ZTPanelWidgetKind::kLabel && x >= f.x && x < f.x + f.width && y >= f.y &&
            y < f.y + f.height)
            return int(i);
    }
    return -1;
}

void ZTPanel::moveFocus()
{
    const int n = int(m_widgets.size());
    for (int step = 1; step <= n; ++step) {
        // Wraps round after the last widget: with 5 widgets and the focus on 3, the steps try 4,
        // then 0. Without a focus the search starts at 0. The last step comes back to the present
        // widget, and an empty panel never reaches the remainder by 0.
        const int id = (std::max(m_focus, -1) + step + n) % n;
        const ZTPanelWidgetKind kind = m_widgets[size_t(id)].kind;
        // A text takes no focus: the keys that scroll it reach it from any widget but a list.
        if (kind != ZTPanelWidgetKind::kLabel && kind != ZTPanelWidgetKind::kText) {
            m_focus = id;
            return;
        }
    }
}

void ZTPanel::handleText(const uint16_t* units, int count)
{
    if (m_focus < 0 || widget(m_focus).kind != ZTPanelWidgetKind::kTextField) return;
    std::string& text = widget(m_focus).text;
    // Text is only appended below, so the size alone shows whether anything was typed.
    const size_t before = text.size();
    for (int i = 0; i < count; ++i) {
        uint32_t c = units[i];
        // Joins a surrogate pair into one character and takes its second unit: D83D DE00 gives
        // 10000 + F400 + 200 = 1F600, all in hexadecimal.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        // Control characters and the private-use characters of function keys type nothing.
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000) || (c >= HOST_CHAR_FUNCTION_FIRST && c < HOST_CHAR_FUNCTION_END)) continue;
        AppendUTF8(text, c);
    }
    // Told once for the whole input, not for each character.
    if (text.size() != before) tell(m_focus, ZTPanelEvent::kEdited);
}

void ZTPanel::handleKey(const HostEvent& event)
{
    // Keys held with Control or Command are shortcuts and must not end up in a text field.
    if (event.characterCount < 1 || (event.modifiers & (HOST_MOD_CONTROL | HOST_MOD_COMMAND)) != 0) return;
    const uint16_t c = event.characters[0];
    const bool onList = m_focus >= 0 && widget(m_focus).kind == ZTPanelWidgetKind::kList;
    switch (c) {
    case HOST_CHAR_RETURN:
    case HOST_CHAR_ENTER:
        // On a list with a chosen row Return stands for a double click on it; in any other case it
        // presses the default button.
        if (onList && widget(m_focus).selection >= 0)
            activate(m_focus, widget(m_focus).selection);
        else if (m_defaultButton >= 0)
            press(m_defaultButton);
        return;
    case HOST_CHAR_ESCAPE:
        // Pressing the cancel button lets the handler keep the panel open; without such a button
        // the panel ends with 0.
        if (m_cancelButton >= 0)
            press(m_cancelButton);
        else
            stopModal(0);
        return;
    case HOST_CHAR_TAB: moveFocus(); return;
    case HOST_CHAR_BACKSPACE:
        if (m_focus >= 0 && widget(m_focus).kind == ZTPanelWidgetKind::kTextField && !widget(m_focus).text.empty()) {
            PopCodePoint(widget(m_focus).text);
            tell(m_focus, ZTPanelEvent::kEdited);
        }
        return;
    case HOST_CHAR_UP:
    case HOST_CHAR_DOWN:
    case HOST_CHAR_PAGE_UP:
    case HOST_CHAR_PAGE_DOWN:
    case HOST_CHAR_HOME:
    case HOST_CHAR_END: {
        // A list with the focus keeps these keys for its selection; otherwise they scroll the
        // first text that has more lines than it shows.
        const int text = onList ? -1 : scrolledText();
        if (text >= 0) {
            const int page = visibleRows(widget(text));
            const int rows = c == HOST_CHAR_UP          ? -1
                             : c == HOST_CHAR_DOWN      ? 1
                             : c == HOST_CHAR_PAGE_UP   ? -page
                             : c == HOST_CHAR_PAGE_DOWN ? page
                             : c == HOST_CHAR_HOME      ? INT32_MIN / 2
                                                        : INT32_MAX / 2;
            scroll(text, rows);
            return;
        }
        if (!onList) return;
        const ZTPanelWidget& w = widget(m_focus);
        const int page = visibleRows(w), last = int(w.items.size()) - 1;
        int row = w.selection;
        // With nothing chosen, Up starts at the last row and Down at the first. Steps past either
        // end are pulled in below: Page Down from row 7 by 4 in a list of 10 gives 11, then 9.
        if (c == HOST_CHAR_UP) row = row < 0 ? last : row - 1;
        if (c == HOST_CHAR_DOWN) row = row + 1;
        if (c == HOST_CHAR_PAGE_UP) row -= page;
        if (c == HOST_CHAR_PAGE_DOWN) row += page;
        if (c == HOST_CHAR_HOME) row = 0;
        if (c == HOST_CHAR_END) row = last;
        // An empty list has last -1, and a clamp whose upper bound is below its lower one is
        // undefined.
        if (last >= 0) choose(m_focus, std::clamp(row, 0, last));
        return;
    }
    default: handleText(event.characters, event.characterCount); return;
    }
}

void ZTPanel::handleClick(double x, double y)
{
    // Undoes paint's scale and origin. With a scale of 0.8 and an origin of 0, 125, a click at
    // 400, 300 lands on 500, 250.
    const double px = x / m_scale - m_originX, py = y / m_scale - m_originY;
    const int id = widgetAt(px, py);
    if (id < 0) return;
    const ZTPanelWidget& w = widget(id);
    // Returns before the focus moves, so a click on a button leaves it in the field or list that
    // had it.
    if (w.kind == ZTPanelWidgetKind::kButton) return press(id);
    if (w.kind == ZTPanelWidgetKind::kText) {
        // A click on the scroll bar above or below its thumb turns a page.
        const int rows = visibleRows(w);
        // Only the bar reacts, and it exists only while there are more lines than rows.
        if (int(w.items.size()) <= rows || px < w.frame.x + w.frame.width - kScrollBarWidth) return;
        double thumbTop = 0, thumbHeight = 0;
        Thumb(w, rows, &thumbTop, &thumbHeight);
        if (py < thumbTop) scroll(id, -rows);
        if (py >= thumbTop + thumbHeight) scroll(id, rows);
        return;
    }
    m_focus = id;
    if (w.kind != ZTPanelWidgetKind::kList) return;
    // With rows 20 high and row 3 first, a click 45 points below the list's top gives 3 + 44 / 20
    // = 5. A click under the last item is ignored and keeps the selection.
    const int row = w.firstShown + int(py - w.frame.y - 1) / RowHeight();
    if (row < 0 || row >= int(w.items.size())) return;
    const double now = Now();
    const bool twice = id == m_lastClickList && row == m_lastClickRow && now - m_lastClickTime < kDoubleClickSeconds;
    m_lastClickList = id;
    // Forgets the row after a double click, so that a quick third click starts a new pair and does
    // not activate again.
    m_lastClickRow = twice ? -1 : row;
    m_lastClickTime = now;
    if (twice)
        activate(id, row);
    else
        choose(id, row);
}

void ZTPanel::handleWheel(double x, double y, double amount)
{
    const int id = widgetAt(x / m_scale - m_originX, y / m_scale - m_originY);
    // A positive amount goes towards the start. The widget under the pointer scrolls, whether or
    // not it has the focus.
    if (id >= 0 && widget(id).kind == ZTPanelWidgetKind::kText) return scroll(id, -int(amount * kWheelRows));
    if (id < 0 || widget(id).kind != ZTPanelWidgetKind::kList) return;
    ZTPanelWidget& w = widget(id);
    const int rows = visibleRows(w);
    // Only the view moves: the selection stays, even when it leaves the rows shown, until choose
    // brings a new one into view.
    w.firstShown = std::clamp(w.firstShown - int(amount * kWheelRows), 0, std::max(0, int(w.items.size()) - rows));
}

bool ZTPanel::performStep()
{
    // A script that runs out ends the panel as if cancelled, so a scripted run does not wait for
    // input.
    if (s_script.empty()) {
        stopModal(cancelResponse());
        return false;
    }
    // Copied and taken off before it acts, since the handler it calls may run another panel, which
    // goes on with the steps that follow.
    const ZTPanelStep step = s_script.front();
    s_script.pop_front();
    const int id = find(step.target);
    const ZTPanelWidgetKind wanted = step.kind == ZTPanelStep::kType     ? ZTPanelWidgetKind::kTextField
                                     : step.kind == ZTPanelStep::kPress  ? ZTPanelWidgetKind::kButton
                                     : step.kind == ZTPanelStep::kScroll ? ZTPanelWidgetKind::kText
                                                                         : ZTPanelWidgetKind::kList;
    int row = -1;
    if (id >= 0 && wanted == ZTPanelWidgetKind::kList) {
        const auto& items = widget(id).items;
        // The step names an item by its exact text; the first equal one is taken.
        const auto at = std::find(items.begin(), items.end(), step.value);
        if (at != items.end()) row = int(at - items.begin());
    }
    if (id < 0 || widget(id).kind != wanted || (wanted == ZTPanelWidgetKind::kList && row < 0)) {
        dbg_csol->Output("Panel \"%s\": the script's step on \"%s\" (\"%s\") finds nothing to act on\n",
                         m_title.c_str(), step.target.c_str(), step.value.c_str());
        // The remaining steps go too, so no later panel acts on them.
        s_script.clear();
        stopModal(cancelResponse());
        return false;
    }
    switch (step.kind) {
    case ZTPanelStep::kType:
        setText(id, step.value);
        // Told here as a typed edit would be, so that the handler reacts to the new text.
        tell(id, ZTPanelEvent::kEdited);
        break;
    case ZTPanelStep::kChoose: choose(id, row); break;
    case ZTPanelStep::kActivate: activate(id, row); break;
    case ZTPanelStep::kPress: press(id); break;
    case ZTPanelStep::kScroll:
        // A value that is no number reads as 0 and scrolls nothing. The clamp comes before the
        // conversion because a long may not fit an int.
        scroll(id, int(std::clamp(std::strtol(step.value.c_str(), nullptr, 10), -65536L, 65536L)));
        break;
    }
    return true;
}

int ZTPanel::runModal()
{
    m_running = true;
    // The result should the panel end before anything sets another.
    m_response = cancelResponse();
    // Settled once at the start: using up the script must not turn the panel over to the user
    // halfway.
    const bool scripted = !s_script.empty();
    HostWindow* window = GetOglContext();
    // Without a window no input can come, so only a script could ever end the panel.
    if (!scripted && window == nullptr) {
        dbg_csol->Output("Panel \"%s\": no window to show it in\n", m_title.c_str());
        m_running = false;
        return m_response;
    }
    // Lives as long as this call, and its glyph texture goes with it.
    Painter painter(window);
    // The application hears of a quit or a closed window once the panel is gone.
    std::vector<HostEvent> afterwards;
    // The wheel is handled at the last place a move or a press reported.
    double pointerX = 0, pointerY = 0;
    auto dispatch = [&](const HostEvent& e) {
        switch (e.kind) {
        case HostEventKind::kQuit:
        case HostEventKind::kWindowClose:
            afterwards.push_back(e);
            stopModal(cancelResponse());
            return;
        // Passed on at once, as the application has to follow its window while the panel is up.
        case HostEventKind::kWindowResized:
        case HostEventKind::kWindowMoved:
        case HostEventKind::kWindowFocusGained:
        case HostEventKind::kWindowFocusLost:
        case HostEventKind::kPointerEntered:
        case HostEventKind::kPointerLeft: Forward(e); return;
        default: break;
        }
        // During a script the user's keys and clicks are dropped, so that they cannot disturb its
        // steps; closing and quitting still work above.
        if (scripted) return;
        switch (e.kind) {
        case HostEventKind::kKeyDown: handleKey(e); break;
        case HostEventKind::kText: handleText(e.characters, e.characterCount); break;
        case HostEventKind::kPointerMoved:
            pointerX = e.x, pointerY = e.y;
            break;
        case HostEventKind::kButtonDown:
            pointerX = e.x, pointerY = e.y;
            if (e.button == 0) handleClick(e.x, e.y);
            break;
        case HostEventKind::kWheel: handleWheel(pointerX, pointerY, e.wheelY); break;
        default: break;
        }
    };
    while (m_running) {
        // A termination signal ends the panel as its window's close would; the
        // application then hears of it in its own loop.
        if (g_QuitSignalled != 0) {
            stopModal(cancelResponse());
            break;
        }
        // Comes first in the loop, which shows the last turn's changes and sets the scale and
        // origin before any click is handled.
        painter.paint(*this);
        HostEvent e;
        bool any = false;
        // Takes all events waiting before the next paint, but stops once one of them ends the
        // panel; the rest stay queued for whoever polls next.
        while (m_running && Host_PollEvent(&e)) {
            dispatch(e);
            any = true;
        }
        if (!m_running) break;
        if (scripted) {
            // One step a turn, so the panel is painted between steps.
            performStep();
        } else if (!any && Host_WaitEvent(&e, 50)) {
            // The wait is skipped when events were handled, so their effect is painted right away.
            // It has a limit so that the loop comes round to g_QuitSignalled even without input.
            dispatch(e);
        }
    }
    for (const HostEvent& e : afterwards) Forward(e);
    return m_response;
}

// This and the functions below give callers the measures the painter uses, so that a layout made
// with them matches what is drawn.
double ZTPanel::textWidth(const std::string& text) { return TextWidth(text.c_str()); }

std::string ZTPanel::fittedText(const std::string& text, double width) { return FittedText(text, width); }

int ZTPanel::lineHeight() { return LineHeight(); }

// 20 points, more for a font whose glyphs are taller.
int ZTPanel::textLineStep() { return std::max(20, LineHeight() + 2); }

// The width to break lines at when the text will scroll: 200 leaves 200 - 7 - 4 = 189.
int ZTPanel::textWidthBesideScrollBar(int width) { return std::max(1, width - kScrollBarWidth - kScrollBarGap); }

size_t ZTPanel::mostCharactersShown(double width) { return MostCharacters(width); }

// Measured as paint does, in window points with the drawable's pixels as fallback. The outputs are
// left untouched without a window; an empty window sets them but gives false.
bool ZTPanel::windowSize(int* width, int* height)
{
    const HostWindow* window = GetOglContext();
    if (window == nullptr) return false;
    int drawableWidth = 0, drawableHeight = 0;
    Host_Window_DrawableSize(window, &drawableWidth, &drawableHeight);
    const HostRect content = Host_Window_Content(window);
    *width = int(content.width > 0 ? content.width : drawableWidth);
    *height = int(content.height > 0 ? content.height : drawableHeight);
    return *width > 0 && *height > 0;
}

// ---------------------------------------------------------------------------
// Scripts

void ZTPanel_SetScript(std::vector<ZTPanelStep> steps) { s_script.assign(steps.begin(), steps.end()); }

// Also 0 after a step that found nothing dropped the rest, so 0 alone does not show that every
// step acted.
size_t ZTPanel_ScriptRemaining() { return s_script.size(); }
