// Animated GIF recordings: a table of giflib writers, each encoding into a
// growable buffer of the buffer table; frames mapped onto a fixed 3-3-2
// palette or given a palette of their own by the quantiser; the whole
// animation written out when the recording is finished.
#pragma once

#include <cstdint>

struct GifFileType;

// The table: a recording's id is its slot; an empty slot is null.
extern GifFileType** g_GifWriters;
extern int g_GifCount;
// giflib's error code of the last writer that failed to open.
extern int giferror;

// Frames larger than this many pixels are refused before anything is allocated.
constexpr int64_t kGifMaxPixels = int64_t{1} << 28;
// A frame this small or smaller cannot be quantised from a sample of one pixel in 30.
constexpr int64_t kGifMinQuantisedPixels = 503;
// Width and height are 16-bit fields of the file.
constexpr int kGifMaxSide = 65535;

// The first empty slot; a full table doubles (one slot at first) and the
// first new slot is taken. -1 when memory runs out.
int AllocGif();
// giflib's output function: appends to the buffer whose handle
// (BufferHandle) is the writer's user data, while it stands, and reports
// every byte as written.
int WriteGif(GifFileType* writer, const uint8_t* bytes, int length);

// Palette index of a colour on the fixed palette.
inline int Gif_FixedIndex(uint32_t red, uint32_t green, uint32_t blue)
{
    return static_cast<int>((red >> 5) * 32 + (green >> 5) * 4 + (blue >> 6));
}

// A new recording of width x height whose background is palette index
// background; its id, or -1 when the sides are outside 1 to 65535 or the
// writer cannot be opened.
int Gif_Open(int width, int height, int background);
// The writer of a recording, or null.
GifFileType* Gif_Get(int id);
// Appends the surface's current pixels as one frame; see Gif_AddFrame. 0 also
// when the surface cannot be read back (no frame is added then); -1 for an
// id with no recording, a missing surface or a frame too large to allocate.
// Quantising a frame of fewer than 503 pixels reports "Gif too small".
int Gif_AddSurface(int id, int surface, int delay, int xOffset, int yOffset, bool quantise);
// Appends a frame made from a block of surface pixels (32-bit, red in the low
// byte, rows top first): frame pixel (x, y) is surface pixel (x + xOffset,
// y + yOffset); pixels outside the surface are the background index (fixed
// palette) or black (quantised). delay is in hundredths of a second. 0, or -1
// when the id has no recording or memory runs out.
int Gif_AddFrame(int id, const uint32_t* pixels, int surfaceWidth, int surfaceHeight, int delay, int xOffset,
                 int yOffset, bool quantise);
// Encodes the whole animation into the recording's buffer (a new one when
// that buffer was deleted meanwhile), closes the writer and empties the slot;
// the buffer's id (the caller owns it), or -1 for an id with no recording.
int Gif_Finish(int id);
