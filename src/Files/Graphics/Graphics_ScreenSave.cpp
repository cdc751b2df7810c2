// Screenshots of the window and the pixel helpers they use.
#include "Files/Graphics/Graphics_ScreenSave.h"

#include <algorithm>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Platform/MemoryManager.h"
#include "macos/Mac_Window.h"

namespace {

// Grabs the rectangle from the current frame and writes it at the size the
// grab gives.
bool SaveScreenRect(const char* name, int x, int y, int width, int height)
{
    if (!g_GraphicsInitialised) return false;
    int grabbedWidth = width, grabbedHeight = height;
    uint8_t* pixels = Graphics::GrabScreenRect(width, height, x, y, &grabbedWidth, &grabbedHeight);
    if (pixels == nullptr) return false;
    SetImageALPHA(pixels, grabbedWidth, grabbedHeight);
    const bool written = WritePNG32(name, pixels, grabbedWidth, grabbedHeight);
    MemoryManager::Free(pixels);
    return written;
}

// Moves a negative start to 0, taking it off the length, and limits the
// length to what remains of the window past the start.
void ClipSpan(int64_t& at, int64_t& length, int64_t window)
{
    if (at < 0) {
        length += at;
        at = 0;
    }
    length = std::min(length, window - at);
}

}  // namespace

void SetImageALPHA(void* pixels, int width, int height)
{
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    auto* p = static_cast<uint8_t*>(pixels);
    const int64_t count = int64_t{width} * height;
    for (int64_t i = 0; i < count; ++i) p[i * 4 + 3] = 0xFF;
}

void ImageBGRAtoRGBA(void* pixels, int width, int height)
{
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    auto* p = static_cast<uint8_t*>(pixels);
    const int64_t count = int64_t{width} * height;
    for (int64_t i = 0; i < count; ++i) std::swap(p[i * 4], p[i * 4 + 2]);
}

bool ScreenSave(const char* name)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    if (g_CurrentFrameBuffer != 0) {
        // While a surface is bound (the application surface, as the game
        // draws) the game's picture is that surface whole: the window's bars
        // and scale lie outside it.
        right = g_CurrFBOWidth;
        bottom = g_CurrFBOHeight;
    } else {
        Get_FullScreenOffset(left, top, right, bottom);
    }
    return SaveScreenRect(name, left, top, right - left, bottom - top);
}

bool ScreenSavePart(const char* name, int x, int y, int width, int height)
{
    int64_t left = x, top = y, w = width, h = height;
    ClipSpan(left, w, GR_Window_Get_Width());
    ClipSpan(top, h, GR_Window_Get_Height());
    if (w < 1 || h < 1) return false;
    return SaveScreenRect(name, int(left), int(top), int(w), int(h));
}
