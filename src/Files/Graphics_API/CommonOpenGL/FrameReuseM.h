// Reuse of an unchanged frame. Every call through `gl` passes a thin layer
// that knows which calls only set state, which write pixels and which read
// them back. The drawing of the application surface is a stretch of that
// stream: while it repeats the previous frame's stretch call for call (the
// same arguments, the same vertex bytes, textures of the same contents), the
// calls are held back instead of sent. When the stretch ends identical to the
// last one, the surface already holds its pixels: the held state calls are
// sent and the draws and clears are dropped. Anything the layer cannot prove
// identical (a difference, a query or readback, an upload, a surface written
// outside the stretch, a draw that depends on pixels from before it) sends
// everything held, in order, and the rest of the frame draws as usual. After
// a reused stretch the window's drawing is held the same way up to the
// present, which is left out when the window would show what it shows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace FrameReuse {

// Off: every stretch is drawn (the plain twin of benchmarks, and tests that
// count draws). On by default.
extern bool g_Enabled;

// Wraps the table `gl` holds, which must be the driver's own just filled
// (OpenGL_Init calls it). Forgets every earlier frame.
void Install();

// The application surface's drawing starts and ends. A stretch left open (a
// script error) is sent at the next begin or at End.
void BeginSegment();
void EndSegment();

// The window is about to be presented. True when its image would be the one
// it shows: the stretch was reused and every call since repeats the last
// frame's up to its present; the held calls that set state are then sent and
// the caller presents nothing. Uncovered: the window's contents may have been
// lost (shown again, uncovered), so it is drawn and presented.
bool PresentRepeats(bool uncovered);

// Stretches whose draws were dropped, stretches ended (reused or not), and
// presents left out, since Install.
int64_t FramesReused();
int64_t FramesSeen();
int64_t PresentsSkipped();

// The next draw's vertex bytes vouched for by their maker: the `bytes` bytes
// at `vertices` are the same whenever a draw is made with this token (never
// 0, never used for other bytes). A draw whose arrays lie inside them is
// then recorded with the token, which is compared in place of its bytes.
// The draw call takes it; ClearVouch drops one no draw took.
void VouchNextDraw(uint64_t token, const void* vertices, size_t bytes);
void ClearVouch();

// The bytes of the blocks the layer keeps for what it records.
size_t BytesKept();

// Begins a stretch and ends it when it goes, whatever way the frame leaves.
class Segment {
public:
    explicit Segment(bool open)
        : m_open(open)
    {
        if (m_open) BeginSegment();
    }
    ~Segment() { End(); }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    void End()
    {
        if (m_open) EndSegment();
        m_open = false;
    }

private:
    bool m_open;
};

}  // namespace FrameReuse
